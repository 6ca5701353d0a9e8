/*
 * Turns the text of a scenario file into a Scenario: queued machine steps, a stream of keys and
 * blocks of expectations. Parser::Parse reads line by line, and its mode decides whether Machine
 * or Expect gets a directive. Machine lines queue functions that RunScenario applies later, so
 * parsing leaves M alone. Each check puts a marker among the keys, which ties its expectations to
 * a point in the typing. Lines starting with | go to the function that the directive before them
 * left in blockSink. The helpers turn UTF-8 and escapes into CP437 bytes and, in Escape, bytes
 * into printable text.
 */
#include "scenario.h"
#include <memory>
#include <sstream>
#include "cp437.h"

namespace harness {

using sim::M;

namespace {
// Setting bit 0x20 folds capitals to small letters, so one range test covers both.
bool IsHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Expects a character that IsHex accepted, or a decimal digit; others give meaningless values.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Length of a UTF-8 character judged by its first byte alone. Whether the bytes that follow fit is
// left to ToCp437.
size_t Utf8Length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

// One literal character of scenario text (UTF-8) as its CP437 byte.
bool TakeLiteral(const std::string& text, size_t& i, std::string& bytes, std::string& error) {
    // At the end of the text substr may return fewer than n bytes; ToCp437 then fails, so `i`
    // moves on only past a complete character.
    size_t n = Utf8Length(static_cast<uint8_t>(text[i]));
    std::string out, bad;
    if (!ToCp437(text.substr(i, n), out, bad)) {
        error = "no code page 437 character for " + bad;
        return false;
    }
    bytes += out;
    i += n;
    return true;
}

// Takes \xNN with exactly two hex digits: \x1A adds the byte 1 * 16 + 10 = 26 and moves `i` by 4.
// On false nothing has changed, and the caller decides what the backslash means.
bool TakeHexEscape(const std::string& text, size_t& i, std::string& bytes) {
    if (i + 3 < text.size() + 0 && text[i + 1] == 'x' && IsHex(text[i + 2]) && IsHex(text[i + 3])) {
        bytes += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
        i += 4;
        return true;
    }
    return false;
}
}  // namespace

// For quoted texts, where each backslash must begin a known escape. `bytes` is cleared first and
// holds a partial result on failure.
bool Unescape(const std::string& text, std::string& bytes, std::string& error) {
    bytes.clear();
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            if (!TakeLiteral(text, i, bytes, error)) return false;
            continue;
        }
        // Tried before the table of single letters. Since x is not in that table, a malformed \x
        // ends as an unknown escape.
        if (TakeHexEscape(text, i, bytes)) continue;
        if (i + 1 >= text.size()) { error = "a lone \\ at the end of a quoted text"; return false; }
        char e = text[i + 1];
        // Two parallel tables: the character at a position in `from` stands for the byte at the
        // same position in `to`. They must grow together. The 0 in `from` is the digit, so it does
        // not end the loop.
        const char* from = "rntze0\\\"";
        const char to[] = {'\r', '\n', '\t', 26, 27, 0, '\\', '"'};
        bool known = false;
        for (int k = 0; from[k]; ++k)
            if (e == from[k]) { bytes += to[k]; known = true; }
        if (!known) {
            error = std::string("unknown escape \\") + e + " (write \\\\ for a backslash)";
            return false;
        }
        i += 2;
    }
    return true;
}

// For | lines, where only \xNN is special and other backslashes stand for themselves, so paths can
// be written without doubling them. A path part that begins with x and two hex digits is therefore
// read as a byte.
bool UnescapeBlockLine(const std::string& text, std::string& bytes, std::string& error) {
    bytes.clear();
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && TakeHexEscape(text, i, bytes)) continue;
        if (!TakeLiteral(text, i, bytes, error)) return false;
    }
    return true;
}

// The inverse of Unescape: whatever it writes can be pasted into a quoted text and gives the same
// bytes. Bytes without a short form here, such as 27, become \x1B.
std::string Escape(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        uint8_t c = static_cast<uint8_t>(ch);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case 26: out += "\\z"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            // Bytes from 0x7F up are written in hex too, which keeps the result plain ASCII.
            if (c < 0x20 || c >= 0x7F) {
                static const char digits[] = "0123456789ABCDEF";
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

namespace {
// US keyboard scan codes of the printable characters, as int 16h gives them.
uint8_t ScanCodeOf(uint8_t c) {
    // Each string follows neighbouring keys, so the code is the first key's plus the position: q
    // is 16, w is 17. The second four rows are the same keys with shift and must keep the same
    // order.
    static const struct { const char* keys; uint8_t first; } rows[] = {
        {"1234567890-=", 2}, {"qwertyuiop[]", 16}, {"asdfghjkl;'`", 30}, {"zxcvbnm,./", 44},
        {"!@#$%^&*()_+", 2}, {"QWERTYUIOP{}", 16}, {"ASDFGHJKL:\"~", 30}, {"ZXCVBNM<>?", 44}};
    for (const auto& r : rows)
        for (int i = 0; r.keys[i]; ++i)
            if (r.keys[i] == c) return static_cast<uint8_t>(r.first + i);
    if (c == '\\' || c == '|') return 0x2B;
    if (c == ' ') return 0x39;
    // Characters no key in the table produces, such as accented letters, get scan code 0 beside
    // their byte.
    return 0;
}

std::string Lower(std::string s) {
    for (char& c : s) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Translates the name between braces, in any case, into a key event. A word holds the scan code in
// the high byte and the character in the low one: enter is 1C and 0D.
bool NamedKey(const std::string& name, sim::KeyEvent& e) {
    static const struct { const char* name; uint16_t word; } table[] = {
        {"enter", 0x1C0D}, {"esc", 0x011B}, {"bs", 0x0E08}, {"backspace", 0x0E08}, {"tab", 0x0F09},
        {"shifttab", 0x0F00}, {"space", 0x3920}, {"up", 0x48E0}, {"down", 0x50E0}, {"left", 0x4BE0},
        {"right", 0x4DE0}, {"home", 0x47E0}, {"end", 0x4FE0}, {"pgup", 0x49E0}, {"pgdn", 0x51E0},
        {"ins", 0x52E0}, {"insert", 0x52E0}, {"del", 0x53E0}, {"delete", 0x53E0},
        {"f11", 0x8500}, {"f12", 0x8600}};
    std::string low = Lower(name);
    // Starts from a fresh event, so nothing of an earlier key is left in it.
    e = sim::KeyEvent();
    for (const auto& t : table)
        if (low == t.name) { e.word = t.word; return true; }
    // Not a key word but a kind of event of its own.
    if (low == "break") { e.kind = sim::KeyEvent::Break; return true; }
    if (low.size() >= 2 && low[0] == 'f') {
        int n = 0;
        for (size_t i = 1; i < low.size(); ++i) {
            if (low[i] < '0' || low[i] > '9') return false;
            n = n * 10 + low[i] - '0';
        }
        // F1 to F10 have consecutive codes, so F1 gives 0x3A + 1 = 0x3B in the high byte. F11 and
        // F12 do not continue that row and stand in the table above.
        if (n < 1 || n > 10) return false;
        e.word = static_cast<uint16_t>((0x3A + n) << 8);
        return true;
    }
    if (low.size() == 5 && low.compare(0, 4, "ctrl") == 0 && low[4] >= 'a' && low[4] <= 'z') {
        // The scan code of the letter with its control character: ctrlc gives 0x2E and 3, hence
        // 0x2E03.
        e.word = static_cast<uint16_t>(ScanCodeOf(static_cast<uint8_t>(low[4])) << 8 | (low[4] - 'a' + 1));
        return true;
    }
    // Allows any key word to be given directly, with one to four hex digits, so the value fits its
    // 16 bits.
    if (low.size() >= 3 && low.size() <= 6 && low.compare(0, 2, "0x") == 0) {
        uint32_t v = 0;
        for (size_t i = 2; i < low.size(); ++i) {
            if (!IsHex(low[i])) return false;
            v = v * 16 + static_cast<uint32_t>(HexValue(low[i]));
        }
        e.word = static_cast<uint16_t>(v);
        return true;
    }
    return false;
}
}  // namespace

// Appends to `keys` without clearing it, since the typing of a scenario is spread over several
// lines with check markers between them.
bool ParseKeys(const std::string& text, std::vector<sim::KeyEvent>& keys, std::string& error) {
    for (size_t i = 0; i < text.size();) {
        // Must come before the test for a single brace, or {{ would be taken as the start of a key
        // name. It types one {, with word 0x1A7B.
        if (text.compare(i, 2, "{{") == 0) {
            keys.push_back(sim::KeyEvent{sim::KeyEvent::Key, static_cast<uint16_t>(ScanCodeOf('{') << 8 | '{'), 0});
            i += 2;
            continue;
        }
        if (text[i] == '{') {
            size_t close = text.find('}', i);
            // A closing brace is special only after an opening one; elsewhere it is typed like
            // other characters.
            if (close == std::string::npos) { error = "a { without its }"; return false; }
            std::string name = text.substr(i + 1, close - i - 1);
            sim::KeyEvent e;
            if (!NamedKey(name, e)) { error = "unknown key {" + name + "}"; return false; }
            keys.push_back(e);
            i = close + 1;
            continue;
        }
        std::string byte;
        if (!TakeLiteral(text, i, byte, error)) return false;
        uint8_t c = static_cast<uint8_t>(byte[0]);
        // Scan code and character are joined as in NamedKey: a small a gives 0x1E61.
        keys.push_back(sim::KeyEvent{sim::KeyEvent::Key, static_cast<uint16_t>(ScanCodeOf(c) << 8 | c), 0});
    }
    return true;
}

namespace {
// One word of a directive, already in CP437. `quoted` lets the parser tell a text from a keyword
// of the same spelling.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits at blanks and tabs. A quote opens a text only at the start of a word; inside a bare word
// it is an ordinary character.
bool Tokenize(const std::string& s, std::vector<Token>& out, std::string& error) {
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') { ++i; continue; }
        Token t;
        if (s[i] == '"') {
            size_t j = i + 1;
            while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
            // The loop above steps over a backslash together with the character after it, so \"
            // does not close the text. It may thus land one past the end, hence >= here.
            if (j >= s.size()) { error = "a quoted text without its closing \""; return false; }
            if (!Unescape(s.substr(i + 1, j - i - 1), t.text, error)) return false;
            t.quoted = true;
            i = j + 1;
        } else {
            size_t j = i;
            while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
            std::string bad;
            // Bare words get no escape processing, so a path such as C:\NEW keeps its backslash.
            if (!ToCp437(s.substr(i, j - i), t.text, bad)) { error = "no code page 437 character for " + bad; return false; }
            i = j;
        }
        out.push_back(t);
    }
    return true;
}

// Reads a decimal or 0x number with an optional minus; the whole word must fit. `v` is written
// only on success, which lets callers keep a default in it.
bool Number(const std::string& s, long& v) {
    if (s.empty()) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    int base = 10;
    // Asks for at least one character after the prefix. A bare 0x is then read as decimal and
    // fails at the x.
    if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] | 0x20) == 'x') { base = 16; i += 2; }
    if (i >= s.size()) return false;
    long r = 0;
    for (; i < s.size(); ++i) {
        if (base == 16 ? !IsHex(s[i]) : (s[i] < '0' || s[i] > '9')) return false;
        r = r * base + HexValue(s[i]);
        // Tested after each digit, so a long row of digits is refused before a 64-bit long could
        // overflow.
        if (r > 0xFFFFFFFFL) return false;
    }
    v = s[0] == '-' ? -r : r;
    return true;
}

// "RHSA" letters, "-" for none, or a number.
bool Attribute(const std::string& s, uint8_t& attr) {
    // A number is tried first. A lone - fails there and means no attributes below; letters
    // combine, so RA gives 0x01 | 0x20 = 0x21.
    long v;
    if (Number(s, v)) {
        if (v < 0 || v > 255) return false;
        attr = static_cast<uint8_t>(v);
        return true;
    }
    attr = 0;
    if (s == "-") return true;
    for (char c : s) {
        switch (c | 0x20) {
        case 'r': attr |= 0x01; break;
        case 'h': attr |= 0x02; break;
        case 's': attr |= 0x04; break;
        case 'a': attr |= 0x20; break;
        default: return false;
        }
    }
    return true;
}

// Reads exactly n digits at a fixed place, without a sign. It checks the length itself, so callers
// may point past the end of a short text.
bool Digits(const std::string& s, size_t at, size_t n, int& v) {
    v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + s[i] - '0';
    }
    return true;
}

// Serves only to choose the better message in Parse. Words that are also expectations, such as
// file, cursor and current, are left out because they do not prove that the line is a machine
// line.
bool IsMachineWord(const std::string& w) {
    for (const char* m : {"sim-only", "allow", "drive", "dir", "files", "env", "noenv", "program", "heap", "clock",
                          "fill", "text", "on", "fault"})
        if (w == m) return true;
    return false;
}

// Holds the state between lines: the mode, the tokens of the current line and the receiver of |
// lines. It writes straight into the caller's Scenario and is used for a single text.
class Parser {
public:
    Parser(Scenario& s) : sc(s) {}
    bool Parse(const std::string& text, std::string& error);

private:
    // Parsing starts in MachineMode, and that mode is never entered again. Keys and checks may
    // alternate; EndMode is final, as Parse refuses keys, check and another end there.
    enum Mode { MachineMode, KeysMode, CheckMode, EndMode };
    Scenario& sc;
    Mode mode = MachineMode;
    int lineNo = 0;
    std::vector<Token> tok;
    std::string err;
    // Where `|` lines go.
    std::function<bool(const std::string&)> blockSink;
    // True once an env or noenv line was seen, so that only the first env line clears the default
    // environment.
    bool envGiven = false;

    // Returns false so that a caller can record the message and give up in one statement. Parse
    // adds the line number.
    bool Fail(const std::string& message) { err = message; return false; }
    // The directive itself is the first token, so Need(2, ...) asks for one argument.
    bool Need(size_t count, const char* usage) {
        if (tok.size() < count) return Fail(std::string("usage: ") + usage);
        return true;
    }
    bool NumberAt(size_t i, long& v, const char* what) {
        if (i >= tok.size() || !Number(tok[i].text, v)) return Fail(std::string("expected a number for ") + what);
        return true;
    }
    // Reads a time at token i and moves i past the one or two tokens it used.
    bool TimeAt(size_t& i, uint32_t& time);
    // Without an end line there must be a check already. Parse guarantees it by calling Expect
    // only after one of the two.
    CheckBlock& Current() { return mode == EndMode ? sc.end : sc.checks.back(); }

    bool Machine(const std::string& word, const std::string& rest);
    bool Expect(const std::string& word);
    bool Action(size_t at, sim::RunAction& a);
    // Keeps the line number with the function, since an error in a step shows up long after
    // parsing. What f needs must be captured by value: the tokens are replaced at the next line.
    void Step(std::function<std::string()> f) { sc.machine.push_back(MachineStep{lineNo, std::move(f)}); }
};

bool Parser::TimeAt(size_t& i, uint32_t& time) {
    if (i >= tok.size()) return Fail("expected a time: YYYY-MM-DD [HH:MM[:SS]] or a number");
    const std::string& d = tok[i].text;
    long raw;
    // A plain number is taken as the packed time itself. A date cannot pass for one because of its
    // inner hyphens.
    if (Number(d, raw)) { time = static_cast<uint32_t>(raw); ++i; return true; }
    int y, mo, day, h = 0, mi = 0, se = 0;
    // The length is tested first, which makes the fixed positions valid. The years 1980 to 2107
    // are those the seven bits of a DOS date can hold.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-' || !Digits(d, 0, 4, y) || !Digits(d, 5, 2, mo) ||
        !Digits(d, 8, 2, day) || y < 1980 || y > 2107 || mo < 1 || mo > 12 || day < 1 || day > 31)
        return Fail("not a date: " + d);
    ++i;
    // The time of day is optional: a next token without a colon in third place belongs to the
    // caller, and midnight is used.
    if (i < tok.size() && tok[i].text.size() >= 5 && tok[i].text[2] == ':') {
        const std::string& t = tok[i].text;
        // Accepts 10:30 and 10:30:15 by length, five or eight characters; seconds stay 0 when not
        // given.
        if (!Digits(t, 0, 2, h) || !Digits(t, 3, 2, mi) || h > 23 || mi > 59 ||
            (t.size() != 5 && (t.size() != 8 || t[5] != ':' || !Digits(t, 6, 2, se) || se > 59)))
            return Fail("not a time of day: " + t);
        ++i;
    }
    time = sim::PackTime(y, mo, day, h, mi, se);
    return true;
}

// Reads what a program run does to the machine, from token `at` on. `on run` and `on tail` share
// it, having filled in when it applies.
bool Parser::Action(size_t at, sim::RunAction& a) {
    if (at >= tok.size()) return Fail("an action is missing: cd, drive, rd, md, create, delete or print");
    const std::string& w = tok[at].text;
    auto arg = [&](size_t i) -> bool {
        if (i >= tok.size()) return Fail("the action " + w + " needs its argument");
        return true;
    };
    if (w == "cd") a.kind = sim::RunAction::ChangeDir;
    else if (w == "drive") a.kind = sim::RunAction::ChangeDrive;
    else if (w == "rd") a.kind = sim::RunAction::RemoveDir;
    else if (w == "md") a.kind = sim::RunAction::MakeDir;
    else if (w == "create") a.kind = sim::RunAction::CreateFile;
    else if (w == "delete") a.kind = sim::RunAction::DeleteFile;
    else if (w == "print") a.kind = sim::RunAction::Print;
    else return Fail("unknown action " + w);
    if (!arg(at + 1)) return false;
    // The text to print goes to `bytes`, like the content of a created file; the other actions
    // take their argument as a path.
    if (a.kind == sim::RunAction::Print) {
        a.bytes = tok[at + 1].text;
        return true;
    }
    a.path = tok[at + 1].text;
    if (a.kind == sim::RunAction::CreateFile && at + 2 < tok.size()) a.bytes = tok[at + 2].text;
    return true;
}

// Handles one setup line. The syntax is checked at once, while the effect is queued with Step and
// can still fail when RunScenario applies it. `rest` is the line after the directive, unsplit.
bool Parser::Machine(const std::string& word, const std::string& rest) {
    if (word == "sim-only") {
        // The rest of the line is kept as written; "yes" takes its place when there is none, so
        // the string is not empty once the directive was given.
        sc.simOnly = rest.empty() ? "yes" : rest;
        return true;
    }
    if (word == "allow") {
        if (!Need(2, "allow key-wait | allow unread-keys")) return false;
        if (tok[1].text == "key-wait") sc.allowKeyWait = true;
        else if (tok[1].text == "unread-keys") sc.allowUnreadKeys = true;
        else return Fail("allow takes key-wait or unread-keys");
        return true;
    }
    if (word == "drive") {
        if (!Need(2, "drive X [label NAME] [free BYTES] [drops] [readonly|writeprotected|notready]")) return false;
        std::string letter = tok[1].text;
        if (letter.empty() || letter.size() > 2 || (letter.size() == 2 && letter[1] != ':'))
            return Fail("not a drive letter: " + letter);
        char l = letter[0];
        // Queued before the options, so the steps that follow find the drive added. They index the
        // drives from 0: C gives 2 in either case.
        Step([l] { return sim::AddDrive(l); });
        for (size_t i = 2; i < tok.size(); ++i) {
            const std::string& k = tok[i].text;
            if (k == "label") {
                if (i + 1 >= tok.size()) return Fail("label needs its text");
                std::string label = tok[++i].text;
                // The label is a copy made above, because this function runs when the tokens are
                // gone.
                Step([l, label] { return sim::SetLabel(l, label); });
            } else if (k == "free") {
                long v;
                if (!NumberAt(++i, v, "free")) return false;
                Step([l, v] { M.drives[(l | 0x20) - 'a'].freeBytes = static_cast<uint64_t>(v); return std::string(); });
            } else if (k == "drops") {
                Step([l] { M.drives[(l | 0x20) - 'a'].dropsAtClose = true; return std::string(); });
            } else if (k == "readonly" || k == "writeprotected" || k == "notready") {
                sim::DriveState st = k == "readonly" ? sim::DriveState::ReadOnly
                                     : k == "writeprotected" ? sim::DriveState::WriteProtected
                                                             : sim::DriveState::NotReady;
                Step([l, st] { M.drives[(l | 0x20) - 'a'].state = st; return std::string(); });
            } else {
                return Fail("unknown word for drive: " + k);
            }
        }
        return true;
    }
    if (word == "dir" || word == "file") {
        if (!Need(2, word == "dir" ? "dir PATH [attr A] [time T]"
                                   : "file PATH [attr A] [time T] [size N] [lines N \"TEXT {n}\"] [\"BYTES\"]"))
            return false;
        // A file or directory in the making, shared between the queued step and the | lines that
        // may still follow.
        struct EntryMade {
            std::string path, bytes;
            uint8_t attr;
            uint32_t time;
            // Stays -1 when no size is given, so that the file's size is that of its bytes.
            int64_t size = -1;
            bool timeGiven = false;
            // The clock is read when the step runs, so a clock line counts for the entries after
            // it and not for those before.
            uint32_t Time() const { return timeGiven ? time : M.clock; }
        };
        auto entry = std::make_shared<EntryMade>();
        entry->path = tok[1].text;
        entry->attr = word == "dir" ? 0x10 : 0x20;
        entry->time = 0;
        for (size_t i = 2; i < tok.size();) {
            const std::string& k = tok[i].text;
            // Checked before the keywords, so a quoted text that spells attr or size is still
            // content. Several texts, lines and the | lines that follow are joined in the order
            // written.
            if (tok[i].quoted && word == "file") {
                entry->bytes += tok[i].text;
                ++i;
            } else if (k == "attr") {
                if (i + 1 >= tok.size() || !Attribute(tok[i + 1].text, entry->attr))
                    return Fail("attr takes letters of RHSA, - or a number");
                // An attr option replaces the default, so the directory bit is put back.
                if (word == "dir") entry->attr |= 0x10;
                i += 2;
            } else if (k == "time") {
                ++i;
                if (!TimeAt(i, entry->time)) return false;
                entry->timeGiven = true;
            } else if (k == "size" && word == "file") {
                long v;
                if (!NumberAt(i + 1, v, "size")) return false;
                entry->size = v;
                i += 2;
            } else if (k == "lines" && word == "file") {
                long n;
                if (!NumberAt(i + 1, n, "lines") || i + 2 >= tok.size() || !tok[i + 2].quoted)
                    return Fail("usage: lines N \"TEXT with {n}\"");
                const std::string pattern = tok[i + 2].text;
                for (long k2 = 1; k2 <= n; ++k2) {
                    std::string line = pattern;
                    // Replaces each {n} in the line; the digits put in hold no brace, so the loop
                    // ends. With 2 and "L{n}" the file gets L1 and L2, each closed by CR LF.
                    for (size_t at; (at = line.find("{n}")) != std::string::npos;)
                        line.replace(at, 3, std::to_string(k2));
                    entry->bytes += line + "\r\n";
                }
                i += 3;
            } else {
                return Fail("unknown word for " + word + ": " + k);
            }
        }
        if (word == "dir") {
            Step([entry] { return sim::MakeDirectory(entry->path, entry->attr, entry->Time()); });
        } else {
            // The step is queued now, but the content may still grow with the next lines. Both
            // functions hold the same entry through the shared pointer, so the step sees all of
            // it.
            blockSink = [entry](const std::string& line) { entry->bytes += line + "\r\n"; return true; };
            Step([entry] { return sim::MakeFile(entry->path, entry->bytes, entry->attr, entry->Time(), entry->size); });
        }
        return true;
    }
    if (word == "files") {
        // Many empty files at once: {n} in the path becomes 1..N, made in
        // that order, so they come back from a search in it.
        long count;
        // Tested here rather than with Need because the count has a range as well.
        if (tok.size() < 3 || !Number(tok[1].text, count) || count < 1 || count > 65535)
            return Fail("usage: files N PATH-WITH-{n} [attr A] [time T], N from 1 to 65535");
        std::string pattern = tok[2].text;
        // Without the placeholder all the files would have the same name.
        if (pattern.find("{n}") == std::string::npos) return Fail("the path of files needs {n}");
        uint8_t attr = 0x20;
        uint32_t time = 0;
        bool timeGiven = false;
        for (size_t i = 3; i < tok.size();) {
            if (tok[i].text == "attr" && i + 1 < tok.size() && Attribute(tok[i + 1].text, attr)) {
                i += 2;
            } else if (tok[i].text == "time") {
                ++i;
                if (!TimeAt(i, time)) return false;
                timeGiven = true;
            } else {
                return Fail("unknown word for files: " + tok[i].text);
            }
        }
        Step([count, pattern, attr, time, timeGiven] {
            for (long n = 1; n <= count; ++n) {
                std::string path = pattern;
                for (size_t at; (at = path.find("{n}")) != std::string::npos;) path.replace(at, 3, std::to_string(n));
                std::string problem = sim::MakeFile(path, "", attr, timeGiven ? time : M.clock);
                // The first file that cannot be made ends the step, and its message becomes the
                // setup error.
                if (!problem.empty()) return problem;
            }
            return std::string();
        });
        return true;
    }
    if (word == "current" || word == "curdir") {
        if (!Need(2, "current X:\\PATH | curdir X:\\PATH")) return false;
        std::string path = tok[1].text;
        bool drive = word == "current";
        Step([path, drive] { return sim::SetCurrent(path, drive); });
        return true;
    }
    if (word == "env") {
        // Works on the unsplit line, so blanks and quotes in the value stay as written.
        if (rest.find('=') == std::string::npos) return Fail("usage: env NAME=VALUE");
        std::string entry, bad;
        if (!ToCp437(rest, entry, bad)) return Fail("no code page 437 character for " + bad);
        // Settled while parsing and captured by value: the first env line replaces the environment
        // a fresh machine has, later ones add to it.
        bool first = !envGiven;
        envGiven = true;
        Step([entry, first] {
            if (first) M.environment.clear();
            M.environment.push_back(entry);
            return std::string();
        });
        return true;
    }
    if (word == "noenv") {
        // Counts as the first env line, because the environment is already emptied here.
        envGiven = true;
        Step([] { M.environment.clear(); return std::string(); });
        return true;
    }
    if (word == "program") {
        std::string path = tok.size() > 1 ? tok[1].text : "";
        Step([path] { M.programPath = path; return std::string(); });
        return true;
    }
    if (word == "heap") {
        long v;
        // The range is that of the 16-bit size the value is cast to.
        if (!NumberAt(1, v, "heap") || v < 0 || v > 65535) return Fail("heap takes a size from 0 to 65535");
        Step([v] { M.heapSize = static_cast<uint16_t>(v); return std::string(); });
        return true;
    }
    if (word == "clock") {
        size_t i = 1;
        uint32_t t;
        if (!TimeAt(i, t)) return false;
        Step([t] { M.clock = t; return std::string(); });
        return true;
    }
    if (word == "cursor") {
        long r, c;
        if (tok.size() != 5 || tok[1].text != "row" || (tok[3].text != "column" && tok[3].text != "col") ||
            !Number(tok[2].text, r) || !Number(tok[4].text, c) || r < 1 || r > sim::Rows || c < 1 || c > sim::Columns)
            return Fail("usage: cursor row R column C (1-25, 1-80)");
        Step([r, c] { M.row = static_cast<int>(r); M.column = static_cast<int>(c); return std::string(); });
        return true;
    }
    if (word == "fill") {
        long a;
        if (!NumberAt(1, a, "fill") || a < 0 || a > 255) return Fail("usage: fill ATTRIBUTE");
        Step([a] {
            for (auto& row : M.screen)
                for (auto& cell : row) cell = sim::Cell{' ', static_cast<uint8_t>(a)};
            return std::string();
        });
        return true;
    }
    if (word == "text") {
        // -1 means no attribute was given; the cells then keep theirs, for instance from an
        // earlier fill.
        long r, c, a = -1;
        if (tok.size() < 4 || !Number(tok[1].text, r) || !Number(tok[2].text, c) || !tok[3].quoted ||
            r < 1 || r > sim::Rows || c < 1 || c > sim::Columns)
            return Fail("usage: text ROW COLUMN \"TEXT\" [attr A]");
        if (tok.size() == 6 && tok[4].text == "attr") {
            if (!Number(tok[5].text, a) || a < 0 || a > 255) return Fail("attr takes a number");
        } else if (tok.size() != 4) {
            return Fail("usage: text ROW COLUMN \"TEXT\" [attr A]");
        }
        std::string text = tok[3].text;
        // A text may end in column 80 but not wrap: from column 76 five characters fit, as 75 + 5
        // = 80.
        if (c - 1 + static_cast<long>(text.size()) > sim::Columns) return Fail("the text runs past column 80");
        Step([r, c, a, text] {
            for (size_t i = 0; i < text.size(); ++i) {
                sim::Cell& cell = M.screen[r - 1][c - 1 + static_cast<long>(i)];
                cell.Char = static_cast<uint8_t>(text[i]);
                if (a >= 0) cell.Attr = static_cast<uint8_t>(a);
            }
            return std::string();
        });
        return true;
    }
    if (word == "on") {
        sim::RunAction a{};
        size_t at;
        if (tok.size() >= 3 && tok[1].text == "run") {
            long n = 0;
            // A star is stored as run 0, which no number can give since they start at 1.
            if (tok[2].text != "*" && (!Number(tok[2].text, n) || n < 1)) return Fail("on run takes a number from 1 or *");
            a.run = static_cast<int>(n);
            at = 3;
        } else if (tok.size() >= 3 && tok[1].text == "tail" && tok[2].quoted) {
            a.tail = tok[2].text;
            if (a.tail.empty()) return Fail("on tail needs a tail");
            at = 3;
        } else {
            return Fail("usage: on run N|* ACTION | on tail \"TAIL\" ACTION");
        }
        if (!Action(at, a)) return false;
        Step([a] { M.actions.push_back(a); return std::string(); });
        return true;
    }
    if (word == "fault") {
        sim::Fault f;
        long code;
        // The operation must be known while parsing, so a misspelt one is reported as a syntax
        // error instead of a fault that does not occur.
        if (tok.size() < 3 || !sim::OpFromName(tok[1].text, f.op))
            return Fail("usage: fault open|read|create|write|close|delete|rename|attr|chdir|search CODE [name PATTERN] [nth N]");
        if (!NumberAt(2, code, "the fault's code") || code < 1 || code > 255) return Fail("a fault's code is from 1 to 255");
        f.code = static_cast<uint16_t>(code);
        // Options come in pairs of a name and its value, in any order.
        for (size_t i = 3; i < tok.size(); i += 2) {
            if (i + 1 >= tok.size()) return Fail(tok[i].text + " needs its value");
            if (tok[i].text == "name") {
                f.pattern = tok[i + 1].text;
            } else if (tok[i].text == "nth") {
                long n;
                if (!NumberAt(i + 1, n, "nth") || n < 1) return Fail("nth takes a number from 1");
                f.nth = static_cast<int>(n);
            } else {
                return Fail("unknown word for fault: " + tok[i].text);
            }
        }
        Step([f] { M.faults.push_back(f); return std::string(); });
        return true;
    }
    return Fail("unknown machine line: " + word);
}

// Reads one expectation into the current check or the end block. Kinds that may take | lines are
// stored at once and return early, since the receiver needs their place in the list; the others
// are stored at the bottom.
bool Parser::Expect(const std::string& word) {
    Expectation e;
    e.line = lineNo;
    std::vector<Expectation>& list = Current().expectations;
    // Makes the | lines that follow go to the expectation at `index`: joined with CR LF as file
    // content, or kept as separate lines for rows and runs.
    auto blockInto = [&](std::vector<Expectation>& l, size_t index, bool crlf) {
        // Holds a reference to the list inside a check block, which a new check could move. Parse
        // drops the receiver before it handles the next directive, so the reference is not used
        // after that.
        blockSink = [&l, index, crlf](const std::string& line) {
            Expectation& x = l[index];
            x.hasBlock = true;
            if (crlf) x.text += line + "\r\n";
            else x.lines.push_back(line);
            return true;
        };
    };
    if (word == "row") {
        long r;
        if (tok.size() != 3 || !Number(tok[1].text, r) || r < 1 || r > sim::Rows || !tok[2].quoted)
            return Fail("usage: row N \"TEXT\"");
        // A longer text could not match any row.
        if (tok[2].text.size() > static_cast<size_t>(sim::Columns)) return Fail("a row has 80 columns");
        e.kind = Expectation::Row;
        e.row = static_cast<int>(r);
        e.text = tok[2].text;
    } else if (word == "screen" || word == "rows") {
        long r = 1;
        if (word == "rows" && (tok.size() != 2 || !Number(tok[1].text, r) || r < 1 || r > sim::Rows))
            return Fail("usage: rows N, then the rows as | lines");
        if (word == "screen" && tok.size() != 1) return Fail("usage: screen, then the rows as | lines");
        e.kind = word == "screen" ? Expectation::Screen : Expectation::Rows;
        // A screen is stored as starting at row 1, so the evaluator treats both kinds alike except
        // for the rows below.
        e.row = static_cast<int>(r);
        list.push_back(e);
        blockInto(list, list.size() - 1, false);
        return true;
    } else if (word == "attr") {
        long r, c1, c2, v;
        if (tok.size() != 4 || !Number(tok[1].text, r) || !Number(tok[3].text, v) || r < 1 || r > sim::Rows ||
            v < 0 || v > 255)
            return Fail("usage: attr ROW COLUMN[-COLUMN] VALUE");
        std::string cols = tok[2].text;
        size_t dash = cols.find('-');
        // Without a hyphen the position is npos and substr returns the whole word, so 5 means
        // column 5 alone and 5-9 a range.
        if (!Number(cols.substr(0, dash), c1)) return Fail("not a column: " + cols);
        c2 = c1;
        if (dash != std::string::npos && !Number(cols.substr(dash + 1), c2)) return Fail("not a column range: " + cols);
        // Keeps the evaluator's cell indexes within the screen and the range not empty.
        if (c1 < 1 || c2 > sim::Columns || c1 > c2) return Fail("columns are 1 to 80, the first not after the last");
        e.kind = Expectation::Attr;
        e.row = static_cast<int>(r);
        e.column = static_cast<int>(c1);
        e.lastColumn = static_cast<int>(c2);
        e.value = v;
    } else if (word == "cursor") {
        long r, c;
        if (tok.size() != 5 || tok[1].text != "row" || (tok[3].text != "column" && tok[3].text != "col") ||
            !Number(tok[2].text, r) || !Number(tok[4].text, c))
            return Fail("usage: cursor row R column C");
        e.kind = Expectation::Cursor;
        e.row = static_cast<int>(r);
        e.column = static_cast<int>(c);
    } else if (word == "bells" || word == "exit" || word == "swaps" || word == "heap-used") {
        long v;
        if (tok.size() != 2 || !Number(tok[1].text, v)) return Fail("usage: " + word + " N");
        e.kind = word == "bells" ? Expectation::Bells
                 : word == "exit" ? Expectation::Exit
                 : word == "swaps" ? Expectation::Swaps
                                   : Expectation::HeapUsed;
        e.value = v;
    } else if (word == "runs") {
        if (tok.size() != 1) return Fail("usage: runs, then one | line per run: PROGRAM TAIL");
        e.kind = Expectation::Runs;
        list.push_back(e);
        blockInto(list, list.size() - 1, false);
        return true;
    } else if (word == "file") {
        if (!Need(2, "file PATH [\"BYTES\" | lines N \"TEXT {n}\" | exists], or | lines")) return false;
        // The default, changed to FileExists below when only presence matters. A path with neither
        // content nor | lines leaves the text empty, which an empty file alone meets.
        e.kind = Expectation::File;
        e.path = tok[1].text;
        if (tok.size() == 3 && tok[2].quoted) {
            e.text = tok[2].text;
            e.hasBlock = true;
        } else if (tok.size() == 3 && tok[2].text == "exists") {
            e.kind = Expectation::FileExists;
        } else if (tok.size() == 5 && tok[2].text == "lines" && tok[4].quoted) {
            long n;
            if (!Number(tok[3].text, n)) return Fail("lines takes a number");
            for (long k = 1; k <= n; ++k) {
                std::string line = tok[4].text;
                for (size_t at; (at = line.find("{n}")) != std::string::npos;) line.replace(at, 3, std::to_string(k));
                e.text += line + "\r\n";
            }
            e.hasBlock = true;
        } else if (tok.size() != 2) {
            return Fail("usage: file PATH [\"BYTES\" | lines N \"TEXT {n}\" | exists], or | lines");
        }
        list.push_back(e);
        // Only the bare form takes | lines; after content on the line itself they are refused by
        // Parse.
        if (e.kind == Expectation::File && tok.size() == 2) blockInto(list, list.size() - 1, true);
        return true;
    } else if (word == "nofile") {
        if (tok.size() != 2) return Fail("usage: nofile PATH");
        e.kind = Expectation::NoFile;
        e.path = tok[1].text;
    } else if (word == "stdout") {
        e.kind = Expectation::Stdout;
        if (tok.size() == 2 && tok[1].quoted) {
            e.text = tok[1].text;
        } else if (tok.size() != 1) {
            return Fail("usage: stdout \"TEXT\", or stdout and | lines");
        }
        list.push_back(e);
        // With no | lines after it, a bare stdout expects no output.
        if (tok.size() == 1) blockInto(list, list.size() - 1, true);
        return true;
    } else if (word == "current" || word == "curdir") {
        if (tok.size() != 2) return Fail("usage: " + word + " X:\\PATH");
        e.kind = word == "current" ? Expectation::Current : Expectation::Curdir;
        e.path = tok[1].text;
    } else {
        return Fail("unknown expectation: " + word);
    }
    list.push_back(e);
    return true;
}

// Reads line by line until the end or the first error. The scenario may be partly filled when this
// returns false.
bool Parser::Parse(const std::string& text, std::string& error) {
    std::istringstream in(text);
    std::string line;
    bool ok = true;
    while (ok && std::getline(in, line)) {
        ++lineNo;
        // getline leaves the CR of a file with DOS line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // Skipped before the receiver is touched, so blank lines and comments may stand inside a
        // block of | lines.
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first);  // directives and | lines may be indented
        if (line[0] == '|') {
            std::string bytes;
            if (!blockSink) { ok = Fail("a | line belongs after file, screen, rows, runs or stdout"); break; }
            // Everything after the bar counts, trailing blanks included.
            if (!UnescapeBlockLine(line.substr(1), bytes, err)) { ok = false; break; }
            ok = blockSink(bytes);
            continue;
        }
        // Any other directive ends the block, so a stray | line later is an error instead of being
        // added to the wrong place.
        blockSink = nullptr;
        size_t space = line.find_first_of(" \t");
        std::string word = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        tok.clear();
        // Handled before the line is split, because quotes and inner blanks are keystrokes here.
        // Blanks at the end are dropped; {space} types one there.
        if (word == "keys") {
            if (mode == EndMode) { ok = Fail("no keys after end"); break; }
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
            if (rest.empty()) { ok = Fail("usage: keys TEXT{Enter}..."); break; }
            ok = ParseKeys(rest, sc.keys, err);
            mode = KeysMode;
            continue;
        }
        // These two use the raw rest of the line, where an unpaired quote is allowed.
        if (word != "env" && word != "sim-only" && !Tokenize(rest, tok, err)) { ok = false; break; }
        // Puts the directive in front, so that arguments start at index 1.
        tok.insert(tok.begin(), Token{word, false});
        if (word == "check" || word == "end") {
            if (tok.size() != 1) { ok = Fail("check and end stand alone on their line"); break; }
            if (mode == EndMode) { ok = Fail("nothing but expectations after end"); break; }
            if (word == "check") {
                CheckBlock b;
                // Numbers start at 1 and follow the order in the file; RunScenario takes 1 off to
                // find the block again.
                b.number = static_cast<int>(sc.checks.size() + 1);
                b.line = lineNo;
                sc.checks.push_back(b);
                sim::KeyEvent marker;
                marker.kind = sim::KeyEvent::Check;
                marker.check = b.number;
                // Placed after the keys typed so far, so the check is due once these have been
                // read.
                sc.keys.push_back(marker);
                mode = CheckMode;
            } else {
                sc.end.line = lineNo;
                mode = EndMode;
            }
            continue;
        }
        // In MachineMode the words belong to Machine, even those both sides know, such as file and
        // cursor. After keys nothing but a check, an end or more keys may follow.
        if (mode == MachineMode) ok = Machine(word, rest);
        else if (mode == KeysMode && IsMachineWord(word)) ok = Fail(word + " sets up the machine: it belongs before the first keys");
        else if (mode == KeysMode) ok = Fail("an expectation needs a check or end line before it");
        else ok = Expect(word);
    }
    if (!ok) {
        // Adds the line number in one place, for errors from Fail as well as from the helpers that
        // wrote to `err`.
        error = "line " + std::to_string(lineNo) + ": " + err;
        return false;
    }
    return true;
}
}  // namespace

bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error) {
    Parser p(scenario);
    return p.Parse(text, error);
}

}  // namespace harness
