/*
 * Plays one scenario on the simulated machine and turns mismatches into report text. RunScenario
 * resets the global machine M, applies the setup steps, loads the keys and runs the session. Check
 * markers among the keys call back into an Evaluator while the session runs, and it compares M as
 * it stands at that moment. Afterwards come the runner's own checks and the end block, with
 * expectations for exit code and standard output added where the scenario gives none. Differences
 * and dumps gather in an Outcome, which Report prints and turns into an exit status.
 */
#include "check.h"
#include <cstdio>
#include <sstream>
#include "cp437.h"
#include "platform/heap.h"

namespace harness {

using sim::M;

namespace {
// The mask keeps the text at two digits even for a value outside a byte: -1 gives "FF".
std::string Hex2(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Used for display alone; the comparison in CompareRow works on the full width, so trailing blanks
// still count there.
std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Fills a short expected row with blanks to the screen's width, so a scenario need not write them.
// A longer text is left as it is and therefore differs.
std::string Padded(const std::string& s) {
    std::string r = s;
    if (r.size() < static_cast<size_t>(sim::Columns)) r.resize(sim::Columns, ' ');
    return r;
}

// Goes through Escape, so control bytes and bytes from 0x7F up appear in the report as escapes
// that can be copied back into a scenario.
std::string Quoted(const std::string& bytes) { return "\"" + Escape(bytes) + "\""; }

// Where two byte texts part, shown around that place.
std::string BytesDifference(const std::string& expected, const std::string& actual) {
    // After the loop this is the length of the common start. If one text is the beginning of the
    // other, it equals the shorter length.
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    std::ostringstream o;
    // Up to 400 bytes for both together are shown whole; beyond that a window is cut out around
    // the difference.
    if (expected.size() + actual.size() <= 400) {
        o << "    expected " << Quoted(expected) << "\n    actual   " << Quoted(actual);
        if (at < expected.size() || at < actual.size()) o << "\n    first difference at byte " << at;
        return o.str();
    }
    // The window starts 40 bytes before the difference: at byte 100 it shows bytes 60 to 179. It
    // never starts past `at`, which is within both texts, so both substr calls are valid.
    size_t from = at > 40 ? at - 40 : 0;
    o << "    " << expected.size() << " bytes expected, " << actual.size() << " found; first difference at byte "
      << at << "\n    expected ..." << Quoted(expected.substr(from, 120)) << "\n    actual   ..."
      << Quoted(actual.substr(from, 120));
    return o.str();
}

// Sums up a row, counted from 1, as runs of equal attributes. Ten cells of 07 followed by seventy
// of 1F give "1-10:07, 11-80:1F"; a run of one cell shows a single column.
std::string AttrRuns(int row) {
    std::string out;
    int c = 0;
    while (c < sim::Columns) {
        // The run's attribute is that of its first cell, so the inner loop moves on by at least
        // one column and the outer loop ends.
        int a = M.screen[row - 1][c].Attr, start = c;
        while (c < sim::Columns && M.screen[row - 1][c].Attr == a) ++c;
        if (!out.empty()) out += ", ";
        out += std::to_string(start + 1) + (c - 1 > start ? "-" + std::to_string(c) : "") + ":" + Hex2(a);
    }
    return out;
}

// Evaluates blocks of expectations against the current state of M. It holds references to the
// outcome and the options, so both must outlive it; one instance serves all checkpoints and the
// end.
class Evaluator {
public:
    Evaluator(Outcome& o, const RunOptions& opt) : out(o), options(opt) {}
    // True when it dumped the screen.
    bool Block(const CheckBlock& block, const std::string& where, bool atEnd);

private:
    Outcome& out;
    const RunOptions& options;
    std::string where;
    // Set when something visible on the screen differs; Block then adds a dump. Counters, files
    // and other invisible state leave it alone, as a picture would not explain them.
    bool screenWrong = false;

    // Records a difference under the place Block stored in `where`. An implied expectation has no
    // line of its own in the scenario, so the note tells the reader where it comes from.
    void Differ(const Expectation& e, const std::string& what) {
        out.differences.push_back(
            Difference{e.line, where, what + (e.implied ? "\n    (the end expects this unless it says otherwise)" : "")});
    }
    void One(const Expectation& e, bool atEnd);
    void CompareRow(const Expectation& e, int row, const std::string& expected);
};

// Compares the raw CP437 bytes and converts to glyphs just for the message.
void Evaluator::CompareRow(const Expectation& e, int row, const std::string& expected) {
    std::string actual = sim::ScreenRow(row);
    if (Padded(expected) == actual) return;
    screenWrong = true;
    Differ(e, "row " + std::to_string(row) + "\n    expected |" + ToGlyphs(TrimRight(expected)) +
                  "|\n    actual   |" + ToGlyphs(TrimRight(actual)) + "|");
}

// Tests one expectation. A failure is recorded and the evaluation goes on, so one run reports as
// much as it can; a block of rows may yield a difference for each row.
void Evaluator::One(const Expectation& e, bool atEnd) {
    switch (e.kind) {
    case Expectation::Row:
        CompareRow(e, e.row, e.text);
        break;
    case Expectation::Screen:
    case Expectation::Rows: {
        // Checked before any row is read: 7 lines from row 20 would end at 20 - 1 + 7 = 26, below
        // the screen.
        if (e.row - 1 + static_cast<int>(e.lines.size()) > sim::Rows) {
            Differ(e, "the expected rows run past row 25");
            break;
        }
        for (size_t i = 0; i < e.lines.size(); ++i) CompareRow(e, e.row + static_cast<int>(i), e.lines[i]);
        // A screen starts at row 1 and covers the whole display, so rows below the given lines
        // must be blank. For `rows` the rest of the screen is not looked at.
        if (e.kind == Expectation::Screen)
            for (int r = static_cast<int>(e.lines.size()) + 1; r <= sim::Rows; ++r) CompareRow(e, r, "");
        break;
    }
    case Expectation::Attr: {
        // Gathers the wrong columns, so that a range gives one difference instead of one for each
        // cell.
        std::string wrong;
        for (int c = e.column; c <= e.lastColumn; ++c) {
            int a = M.screen[e.row - 1][c - 1].Attr;
            if (a != e.value) wrong += " " + std::to_string(c) + ":" + Hex2(a);
        }
        if (!wrong.empty()) {
            screenWrong = true;
            Differ(e, "attribute of row " + std::to_string(e.row) + " columns " + std::to_string(e.column) + "-" +
                          std::to_string(e.lastColumn) + ": expected " + Hex2(static_cast<int>(e.value)) +
                          ", found (column:attribute)" + wrong);
        }
        break;
    }
    case Expectation::Cursor:
        if (M.row != e.row || M.column != e.column) {
            screenWrong = true;
            Differ(e, "cursor: expected row " + std::to_string(e.row) + " column " + std::to_string(e.column) +
                          ", found row " + std::to_string(M.row) + " column " + std::to_string(M.column));
        }
        break;
    case Expectation::Bells:
        if (M.bells != e.value)
            Differ(e, "bells: expected " + std::to_string(e.value) + ", rang " + std::to_string(M.bells));
        break;
    case Expectation::Swaps:
        if (M.swaps != e.value)
            Differ(e, "handler swaps: expected " + std::to_string(e.value) + ", counted " + std::to_string(M.swaps));
        break;
    case Expectation::HeapUsed:
        if (HeapInUse() != e.value)
            Differ(e, "heap in use: expected " + std::to_string(e.value) + " bytes, found " +
                          std::to_string(HeapInUse()));
        break;
    case Expectation::Runs: {
        std::vector<std::string> actual;
        for (const sim::ProgramRun& r : M.runs) actual.push_back(r.program + " " + r.tail);
        std::vector<std::string> expected;
        for (const std::string& l : e.lines) {
            size_t space = l.find(' ');
            // Actual runs are written as program, blank, tail. A line with the program alone gets
            // that blank added, so it matches a run with an empty tail.
            expected.push_back(space == std::string::npos ? l + " " : l);
        }
        // The whole lists are compared, so number and order of the runs matter too.
        if (actual != expected) {
            std::string what = "program runs differ\n    expected:";
            if (expected.empty()) what += " none";
            for (const std::string& x : expected) what += "\n      |" + ToGlyphs(x) + "|";
            what += "\n    actual:";
            if (actual.empty()) what += " none";
            for (const std::string& x : actual) what += "\n      |" + ToGlyphs(x) + "|";
            Differ(e, what);
        }
        break;
    }
    case Expectation::File:
    case Expectation::FileExists: {
        // A negative result means the path names nothing. For an `exists` expectation a node that
        // is not a directory is enough; for File the bytes must match as well.
        int node = sim::FindNode(e.path);
        if (node < 0) {
            Differ(e, "file " + e.path + " does not exist");
        } else if (M.nodes[static_cast<size_t>(node)].IsDir()) {
            Differ(e, e.path + " is a directory, not a file");
        } else if (e.kind == Expectation::File) {
            std::string actual = sim::FileContent(node);
            if (actual != e.text) Differ(e, "file " + e.path + " differs\n" + BytesDifference(e.text, actual));
        }
        break;
    }
    case Expectation::NoFile:
        if (sim::FindNode(e.path) >= 0) Differ(e, e.path + " exists but must not");
        break;
    case Expectation::Stdout:
        if (M.standardOutput != e.text) Differ(e, "standard output differs\n" + BytesDifference(e.text, M.standardOutput));
        break;
    case Expectation::Exit:
        // An exit code can hold only in the end block of a session that exited; at a checkpoint
        // the shell is still running, so this always differs there.
        if (!atEnd || M.end != sim::SessionEnd::Exited)
            Differ(e, "exit code: expected " + std::to_string(e.value) + ", but the shell has not exited");
        else if (M.exitCode != e.value)
            Differ(e, "exit code: expected " + std::to_string(e.value) + ", got " + std::to_string(M.exitCode));
        break;
    case Expectation::Current:
    case Expectation::Curdir: {
        std::string actual;
        if (e.kind == Expectation::Current) {
            // 0 asks for the current drive; the other branch passes the drive's number counted
            // from 1, so C: becomes 3.
            actual = sim::CurrentDirOf(0);
        } else {
            char letter = e.path.empty() ? '?' : static_cast<char>(sim::UpperCase(static_cast<uint8_t>(e.path[0])));
            // Refused here so that the number computed below stays within 1 to 26.
            if (letter < 'A' || letter > 'Z' || e.path.size() < 2 || e.path[1] != ':') {
                Differ(e, "curdir needs a drive letter: " + e.path);
                break;
            }
            actual = sim::CurrentDirOf(letter - 'A' + 1);
        }
        std::string expected = e.path;
        // Just the expected path is put in capitals, so a scenario may write it in either case.
        for (char& c : expected) c = static_cast<char>(sim::UpperCase(static_cast<uint8_t>(c)));
        if (actual != expected)
            Differ(e, std::string(e.kind == Expectation::Current ? "current directory" : "directory of the drive") +
                          ": expected " + expected + ", found " + actual);
        break;
    }
    }
}

bool Evaluator::Block(const CheckBlock& block, const std::string& w, bool atEnd) {
    where = w;
    // Reset for each block, or a wrong screen at one checkpoint would cause a dump at the next.
    screenWrong = false;
    for (const Expectation& e : block.expectations) One(e, atEnd);
    // Without a visible difference nothing is dumped unless the options ask for it. RunScenario
    // uses the result to avoid a second dump of the same screen.
    if (!screenWrong && !options.showScreens) return false;
    out.screens.push_back(ScreenDump("screen at " + where));
    return true;
}

std::string EndText(sim::SessionEnd end) {
    switch (end) {
    case sim::SessionEnd::WaitedForKey: return "the shell waited for a key after the script ended";
    case sim::SessionEnd::Runaway: return "the shell wrote without end to the screen and was stopped";
    case sim::SessionEnd::NotRun: return "the shell did not run";
    case sim::SessionEnd::PowerCut: return "the machine lost its power";
    case sim::SessionEnd::Exited: break;
    }
    // Reached for Exited, the one ending that needs no explanation.
    return "";
}
}  // namespace

std::string ScreenDump(const std::string& title) {
    std::ostringstream o;
    o << "  " << title << " (cursor row " << M.row << " column " << M.column << "):\n";
    o << "     +" << std::string(sim::Columns, '-') << "+\n";
    for (int r = 1; r <= sim::Rows; ++r) {
        char num[8];
        std::snprintf(num, sizeof num, "%4d", r);
        // The mark after the row number shows the cursor's row; its column is in the title.
        o << num << (r == M.row ? '>' : ' ') << '|' << ToGlyphs(sim::ScreenRow(r)) << "|\n";
        // Attributes are listed just for rows with a cell other than 07, which keeps the dump of
        // an ordinary screen short.
        bool plain = true;
        for (int c = 0; c < sim::Columns; ++c) plain = plain && M.screen[r - 1][c].Attr == 7;
        if (!plain) o << "      attr " << AttrRuns(r) << "\n";
    }
    o << "     +" << std::string(sim::Columns, '-') << "+\n";
    return o.str();
}

std::string MachineDump() {
    std::ostringstream o;
    o << "  program runs:" << (M.runs.empty() ? " none" : "") << "\n";
    for (const sim::ProgramRun& r : M.runs) o << "    |" << ToGlyphs(r.program + " " + r.tail) << "|\n";
    o << "  standard output: " << Quoted(M.standardOutput) << "\n";
    o << "  bells " << M.bells << ", handler swaps " << M.swaps << ", heap in use " << HeapInUse()
      << ", current directory " << sim::CurrentDirOf(0) << "\n";
    o << "  files:\n";
    for (int d = 0; d < 26; ++d) {
        if (!M.drives[d].present) continue;
        // Depth first, each directory in its search order.
        std::vector<std::pair<int, std::string>> todo{{M.drives[d].root, std::string(1, static_cast<char>('A' + d)) + ":"}};
        // Walks the tree with a stack instead of recursion. A directory's own files are printed
        // when it is popped, before those of its subdirectories.
        while (!todo.empty()) {
            // Copied out, because pop_back destroys the entry.
            auto [node, path] = todo.back();
            todo.pop_back();
            const std::vector<int>& children = M.nodes[static_cast<size_t>(node)].children;
            // Pushed in reverse, so the first subdirectory ends up on top of the stack and is
            // visited first.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                const sim::Node& n = M.nodes[static_cast<size_t>(*it)];
                if (n.removed) continue;
                if (n.IsDir()) todo.push_back({*it, path + "\\" + n.name});
            }
            for (int child : children) {
                const sim::Node& n = M.nodes[static_cast<size_t>(child)];
                if (n.removed || n.IsDir()) continue;
                o << "    " << ToGlyphs(path + "\\" + n.name) << "  attr " << Hex2(n.attr) << ", " << n.Size()
                  << " bytes";
                // Contents are shown up to 200 bytes, and not for a file whose size was declared
                // apart from its bytes.
                if (n.bytes.size() <= 200 && n.declaredSize < 0) o << ": " << Quoted(n.bytes);
                o << "\n";
            }
        }
    }
    return o.str();
}

Outcome RunScenario(const Scenario& scenario, const RunOptions& options) {
    Outcome out;
    sim::Reset();
    // Steps run in the order of the scenario's lines, since later ones may build on earlier ones.
    // The first error ends the run before the session starts.
    for (const MachineStep& step : scenario.machine) {
        std::string error = step.apply();
        if (!error.empty()) {
            out.setupError = "line " + std::to_string(step.line) + ": " + error;
            return out;
        }
    }
    // The check markers travel in the same queue as the keys, which is how a checkpoint falls
    // between two keystrokes.
    M.keys.assign(scenario.keys.begin(), scenario.keys.end());
    Evaluator eval(out, options);
    int reached = 0;
    // Called from inside RunSession with a check's number, counted from 1. It refers to locals of
    // this function and so is removed as soon as the session returns.
    M.onCheck = [&](int number) {
        reached = number;
        eval.Block(scenario.checks[static_cast<size_t>(number - 1)], "check " + std::to_string(number), false);
    };
    sim::SessionEnd end = sim::RunSession();
    M.onCheck = nullptr;

    auto own = [&](const std::string& what) { out.differences.push_back(Difference{0, "the end", what}); };
    if (end != sim::SessionEnd::Exited && !(end == sim::SessionEnd::WaitedForKey && scenario.allowKeyWait))
        own(EndText(end));
    // `reached` is the number of the last checkpoint passed, hence also the index of the first one
    // missed: with 3 checks and reached 1, checks 2 and 3 are reported.
    for (size_t i = static_cast<size_t>(reached); i < scenario.checks.size(); ++i)
        out.differences.push_back(Difference{scenario.checks[i].line, "check " + std::to_string(i + 1),
                                             "this checkpoint was never reached"});
    size_t unread = 0;
    // Markers left in the queue are not keys and are reported as checkpoints above.
    for (const sim::KeyEvent& k : M.keys) unread += k.kind != sim::KeyEvent::Check;
    if (unread && !scenario.allowUnreadKeys)
        own(std::to_string(unread) + " key(s) were never read (the shell ended first)");
    for (size_t i = 0; i < M.runs.size(); ++i)
        if (!M.runs[i].systemHandlers)
            own("program run " + std::to_string(i + 1) + " ran with the shell's handlers in place "
                "(SwapSystemHandlers not called before it)");
    // Swaps come in pairs, out and back in; an odd count at exit means the last one was not
    // undone.
    if (end == sim::SessionEnd::Exited && (M.swaps & 1))
        own("the shell ended with its handlers swapped out (an odd number of swaps: " + std::to_string(M.swaps) + ")");
    for (const std::string& e : M.actionErrors) own("a program run's action failed: " + e);

    // Unless the end says otherwise, a session ends by logout: exit code 0
    // and nothing on the standard output.
    CheckBlock final = scenario.end;
    // `final` is a copy, because the scenario is const and the implied expectations are added to
    // it below.
    bool exitGiven = false, stdoutGiven = false;
    for (const Expectation& e : final.expectations) {
        exitGiven = exitGiven || e.kind == Expectation::Exit;
        stdoutGiven = stdoutGiven || e.kind == Expectation::Stdout;
    }
    bool waited = end == sim::SessionEnd::WaitedForKey && scenario.allowKeyWait;
    // Exit code 0 is implied only for a session that exited. Other endings were either reported
    // above or allowed, and a missing exit code would just add noise.
    if (!exitGiven && !waited && end == sim::SessionEnd::Exited) {
        Expectation e;
        e.kind = Expectation::Exit;
        e.line = final.line;
        e.value = 0;
        e.implied = true;
        final.expectations.push_back(e);
    }
    // Implied for every ending: output that the scenario does not mention counts as a difference.
    if (!stdoutGiven) {
        Expectation e;
        e.kind = Expectation::Stdout;
        e.line = final.line;
        e.implied = true;
        final.expectations.push_back(e);
    }
    // A failed scenario always shows how the session ended.
    bool dumped = eval.Block(final, "the end", true);
    // Taken after the end block, so its differences count as well.
    bool failed = !out.differences.empty();
    if (failed && !dumped) out.screens.push_back(ScreenDump("screen at the end"));
    if (failed || options.showScreens) out.screens.push_back(MachineDump());
    return out;
}

int Report(const Scenario& scenario, const Outcome& outcome, std::ostream& out) {
    // A failed setup has its own status, 2, as the shell was not tested at all.
    if (!outcome.setupError.empty()) {
        out << scenario.file << ": cannot set up the machine: " << outcome.setupError << "\n";
        return 2;
    }
    for (const Difference& d : outcome.differences) {
        out << scenario.file;
        if (d.line) out << ":" << d.line;
        out << ": at " << d.where << ": " << d.what << "\n";
    }
    for (const std::string& s : outcome.screens) out << s;
    if (outcome.differences.empty()) {
        out << "ok " << scenario.file << "\n";
        return 0;
    }
    out << "FAILED " << scenario.file << ": " << outcome.differences.size() << " difference(s)\n";
    return 1;
}

}  // namespace harness
