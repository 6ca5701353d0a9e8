// Command lines through the interpreter with random history and alias
// tables sharing a heap that may be small. Each line must come out as the
// rules rewrite it (slashes, leading blanks, recall, aliases), be recorded
// unless it is a recall, be a built-in command exactly when the rules say
// so, and reach the command interpreter whole or not at all.
#include "fuzz_support.h"
#include "memory/aliases.h"
#include "memory/history.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "shell/interpreter.h"
#include "shell/shell_main.h"

using namespace fuzz;
using sim::M;

namespace {
std::vector<std::string> History() {
    std::vector<std::string> t;
    for (int i = 1; i <= HistoryCount; ++i) t.push_back(Str(HistoryText(i)));
    return t;
}

void AddAlias(const std::string& name, const std::string& value) {
    if (AliasCount == 255) return;
    bool nameOk, valueOk;
    HeapString n = NewHeapString(Short(name), nameOk);
    HeapString v = NewHeapString(Short(value), valueOk);
    if (!nameOk || !valueOk) {
        FreeHeapString(v);
        FreeHeapString(n);
        return;
    }
    ++AliasCount;
    AliasEntry[AliasCount].Name = n;
    AliasEntry[AliasCount].Value = v;
}

std::string Expand(std::string line) {
    for (int i = 1; i <= AliasCount; ++i) {
        std::string name = Str(HeapText(AliasEntry[i].Name));
        if ((line + " ").compare(0, name.size() + 1, name + " ") != 0) continue;
        line = (Str(HeapText(AliasEntry[i].Value)) + line.substr(name.size())).substr(0, 255);
    }
    return line;
}

bool IsBuiltIn(const std::string& line) {
    return line.rfind("ls", 0) == 0 || line == "logout" || line.rfind("alias", 0) == 0 ||
           line.rfind("history", 0) == 0 || line == "debug";
}

void CheckLine(const std::string& typed) {
    const char* where = "InterpretLine";
    std::string line = typed.substr(0, 255);
    for (char& c : line)
        if (c == '/') c = '\\';
    line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
    std::vector<std::string> before = History();
    bool recall = !line.empty() && line[0] == '!';
    bool known = true;
    if (recall) {
        int32_t n;
        if (!ParseNumber(line.substr(1), n)) n = static_cast<int32_t>(before.size());
        // Numbers outside the slots, and the newest of an empty history, are
        // left to the implementation.
        known = n >= 1 && n <= 255;
        if (known) line = static_cast<size_t>(n) <= before.size() ? before[static_cast<size_t>(n) - 1] : "";
    }
    std::string expected = Expand(line);
    if (Tracing()) {
        Trace("line \"" + typed + "\", rewritten \"" + line + "\", expanded \"" + expected + "\"", false);
        for (int i = 1; i <= AliasCount; ++i)
            Trace("  alias \"" + Str(HeapText(AliasEntry[i].Name)) + "\"=\"" + Str(HeapText(AliasEntry[i].Value)) + "\"", false);
    }

    ShortString text = Short(typed);
    bool handled = false;
    size_t runs = M.runs.size();
    ShellState.LoggedOut = false;
    Ending e = RunChecked(where, [&] {
        handled = InterpretLine(text);
        ShellState.CommandLine = text;
        if (!handled) RunExternal();
    });
    FUZZ_CHECK(e.how == sim::SessionEnd::NotRun, where, "the interpreter stopped the run");
    CheckInvariants("after InterpretLine", true);

    std::string got = Str(text);
    if (known)
        FUZZ_CHECK(got == expected, where,
                   "the line \"" + typed + "\" became \"" + got + "\", not \"" + expected + "\" (" +
                       std::to_string(before.size()) + " entries)");
    FUZZ_CHECK(handled == IsBuiltIn(got), where, "built-in or not, wrongly, for \"" + got + "\"");
    FUZZ_CHECK(ShellState.LoggedOut == (got == "logout"), where, "logout set wrongly");

    std::vector<std::string> after = History();
    if (recall) {
        FUZZ_CHECK(after == before, where, "a recall changed the history");
    } else if (after.empty() || after.back() != line) {
        // Only a line that the heap cannot hold goes unrecorded, and then
        // the history stays as it was: dropping entries would not help.
        void* b = line.empty() ? nullptr : AllocateBlock(static_cast<uint16_t>(line.size() + 1));
        if (b) ReleaseBlock(b, static_cast<uint16_t>(line.size() + 1));
        FUZZ_CHECK(!line.empty() && !b && after == before, where, "the line was not recorded");
    } else {
        // Room is made by dropping the oldest entries, never others.
        size_t kept = after.size() - 1;
        FUZZ_CHECK(kept <= before.size() && kept <= 254 &&
                   std::equal(after.begin(), after.end() - 1, before.end() - static_cast<long>(kept)),
               where, "recording dropped entries other than the oldest");
        if (before.size() < 255 && kept < before.size()) {
            FUZZ_CHECK(!line.empty(), where, "an empty line dropped entries");
        }
    }

    bool ran = M.runs.size() > runs;
    // The directory built may hold a COMMAND.COM that is no program (empty, a directory).
    bool program = ShellState.ComSpec.Length && CheckProgramFile(ShellState.ComSpec) == ProgramCheckRuns;
    if (handled || !program) {
        FUZZ_CHECK(!ran, where, "a built-in command, or a COMSPEC missing or no program, still ran the interpreter");
    } else if (got.size() + 3 <= 126) {
        FUZZ_CHECK(ran && M.runs.back().tail == "/C " + got, where, "the line did not reach the interpreter whole");
    } else {
        FUZZ_CHECK(!ran, where, "a line too long for the tail was run cut");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    uint8_t mode = in.Byte();
    FreshState(HeapSizeOf(mode));
    if (mode & 0x08) ShellState.ComSpec.Length = 0;
    BuildDirectory(in, in.Byte() % 8);
    while (!in.Done()) {
        uint8_t kind = in.Byte();
        switch (kind % 8) {
        case 0:
        case 1:
            AddHistory(Short(in.Text()));
            break;
        case 2: {
            std::string name = in.Text();
            AddAlias(name, in.Text());
            break;
        }
        case 3:
            // A string of one byte: many copies fill the history quickly.
            for (int n = kind >> 3; n >= 0; --n) AddHistory(Short(std::string(1, static_cast<char>(n + 'a'))));
            break;
        default:
            CheckLine(in.Text());
            break;
        }
    }
    Ending save = RunChecked("the saves", [] {
        SaveAliases();
        SaveHistory();
    });
    FUZZ_CHECK(save.how == sim::SessionEnd::NotRun, "the saves", "saving stopped the run");
    CheckInvariants("after the saves", true);
    FUZZ_CHECK(AliasCount == 0 && HistoryCount == 0, "the saves", "the tables were not emptied");
    ReleaseTablesAndCheck("after the saves");
    return 0;
}
