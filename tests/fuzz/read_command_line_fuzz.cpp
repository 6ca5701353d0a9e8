// Key streams into the line editor, with Tab completion over a random
// directory tree, a random history and colour table and a volume label.
// Each line that no Tab touched must come out as the editing rules give
// it; every line must stand on the screen after its prompt with nothing
// left over from earlier drawing; between lines the tables, the heap and
// the cursor must be sound. The lines are recorded as the shell would, so
// that Up and Down have entries to show.
#include "fuzz_support.h"
#include "input/line_editor.h"
#include "listing/file_colors.h"
#include "memory/history.h"

using namespace fuzz;
using sim::M;

namespace {
enum Named : uint16_t {
    Enter = 0x1C0D, Tab = 0x0F09, Backspace = 0x0E08, Escape = 0x011B,
    Left = 0x4BE0, Right = 0x4DE0, Up = 0x48E0, Down = 0x50E0,
    CtrlC = 0x2E03, CtrlD = 0x2004, Space = 0x3920, CtrlA = 0x1E01,
};

// One byte of the input as a key: 0xF0 and up are the keys the editor
// knows, every other byte is typed as it stands (so the zeros that
// mutations are full of are keys that do nothing, not line ends).
void AddKeys(Input& in, std::vector<sim::KeyEvent>& keys) {
    static const uint16_t named[] = {Enter, Tab, Backspace, Escape, Left, Right, Up, Down, CtrlC, CtrlD};
    static const uint16_t others[] = {0x47E0, 0x4FE0, 0x5300, 0x3B00, 0x8600, 0x0F00};
    while (!in.Done()) {
        uint8_t b = in.Byte();
        sim::KeyEvent k;
        if (b < 0xF0) k.word = b;
        else if (b < 0xFA) k.word = named[b - 0xF0];
        else if (b == 0xFA) k.word = others[in.Byte() % 6];
        else if (b == 0xFB) k.word = static_cast<uint16_t>(in.Byte() | in.Byte() << 8);
        else if (b == 0xFC && in.Byte() == 'B') k.kind = sim::KeyEvent::Break;
        else if (b == 0xFC) k.word = Tab;
        else if (b == 0xFD) k.word = Space;
        else if (b == 0xFE) k.word = Tab;
        else k.word = CtrlA;
        keys.push_back(k);
    }
}

// The bell, backspace, line feed and carriage return act on the console
// rather than show; a line holding them is drawn out of place.
bool MovesTheCursor(const std::string& s) { return s.find_first_of(std::string("\x07\x08\x0a\x0d", 4)) != std::string::npos; }

// The editor as its rules describe it, for lines without Tab. It reads
// the history table as it stands: nothing changes it while a line is read.
struct EditorModel {
    std::string text;
    size_t pos = 1;
    int cursor = 0;  // HistoryCursor
    bool tabbed = false;
    bool garbled = false;  // a text was drawn whose bytes move the cursor

    void Show() {
        text = Str(HistoryText(cursor));
        pos = text.size() + 1;
        garbled = garbled || MovesTheCursor(text);
    }
    // False when the key ends the line.
    bool Key(uint8_t ascii, uint8_t scan, bool extended) {
        int count = HistoryCount;
        if (extended) {
            if (scan == 75 && pos > 1) --pos;
            if (scan == 77 && pos <= text.size()) ++pos;
            if (scan == 72 && count) {
                if (cursor == 0) cursor = count;
                Show();
                --cursor;
            }
            if (scan == 80 && count) {
                if (cursor == 0) cursor = 1;
                Show();
                if (++cursor > count) cursor = 0;
            }
            return true;
        }
        switch (ascii) {
        case 3: text = "exit"; tabbed = false; return false;
        case 4: text = "logout"; tabbed = false; return false;
        case 13: return false;
        case 8:
            if (pos > 1) text.erase(--pos - 1, 1);
            return true;
        case 9: tabbed = true; return true;
        case 27: text.clear(); pos = 1; return true;
        }
        if (ascii < 32 || pos > 255) return true;
        if (text.size() == 255) text.pop_back();
        text.insert(pos - 1, 1, static_cast<char>(ascii));
        ++pos;
        return true;
    }
};

// The prompt as its rules build it from the label and the current directory.
std::string ExpectedPrompt() {
    std::string dir = sim::CurrentDirOf(0);
    const sim::Drive& d = M.drives[M.currentDrive];
    std::string label = dir.substr(0, 2);
    if (d.hasLabel) {
        auto trimmed = [](std::string t) {
            while (!t.empty() && t.back() == ' ') t.pop_back();
            return t;
        };
        label = "\\" + (d.label.size() <= 8 ? trimmed(d.label) : d.label.substr(0, 8) + trimmed(d.label.substr(8)));
    }
    std::string prompt = LowerGerman(label + dir.substr(2));
    if (prompt.back() != '\\') prompt += '\\';
    prompt += "# ";
    for (char& c : prompt)
        if (c == '\\') c = '/';
    return prompt;
}

// Prompt and line on the rows above the cursor, the prompt in colour 11,
// the line and the rest of its rows blank in 7.
void CheckScreen(const std::string& prompt, const std::string& line) {
    const char* where = "ReadCommandLine's screen";
    FUZZ_CHECK(M.column == 1, where, "the cursor is not in column 1 after the line");
    if (MovesTheCursor(prompt) || MovesTheCursor(line)) return;
    std::string all = prompt + DisplayForm(line);
    size_t rows = (all.size() + sim::Columns - 1) / sim::Columns;
    // A text that ends in the last column leaves the cursor on the next row
    // without a line end, except for an empty line after a prompt that does.
    bool extraRow = all.size() % sim::Columns == 0 && line.empty();
    int first = M.row - static_cast<int>(rows) - (extraRow ? 1 : 0);
    if (first < 1) return;  // the start has scrolled away
    for (size_t r = 0; r < rows; ++r) {
        std::string expected = all.substr(r * sim::Columns, sim::Columns);
        expected.resize(sim::Columns, ' ');
        int row = first + static_cast<int>(r);
        FUZZ_CHECK(sim::ScreenRow(row) == expected, where,
               "row " + std::to_string(row) + " reads \"" + sim::ScreenRow(row) + "\", not \"" + expected + "\"");
        for (int c = 0; c < sim::Columns; ++c) {
            size_t at = r * sim::Columns + static_cast<size_t>(c);
            uint8_t attr = at < prompt.size() ? 0x0B : 0x07;
            FUZZ_CHECK(M.screen[row - 1][c].Attr == attr, where,
                   "row " + std::to_string(row) + " column " + std::to_string(c + 1) + " has attribute " +
                       std::to_string(M.screen[row - 1][c].Attr));
        }
    }
}

struct Session {
    std::vector<sim::KeyEvent> keys;
    size_t next = 0;  // the first key of the next line
    bool record = true;
};

void CheckLine(Session& s, const ShortString& result) {
    const char* where = "ReadCommandLine";
    std::string got = Str(result);
    if (Tracing()) Trace("line \"" + got + "\"", true);
    EditorModel model;
    // The keys of this line: up to the one that ended it.
    bool ended = false;
    while (s.next < s.keys.size() && !ended) {
        const sim::KeyEvent& k = s.keys[s.next++];
        uint8_t ascii = static_cast<uint8_t>(k.word), scan = static_cast<uint8_t>(k.word >> 8);
        bool extended = ascii == 0 || (ascii == 0xE0 && scan != 0);
        ended = !model.Key(ascii, scan, extended);
        if (Tracing()) Trace("key " + std::to_string(k.word >> 8) + ":" + std::to_string(k.word & 0xFF), false);
    }
    FUZZ_CHECK(ended, where, "a line ended on no key that ends a line");
    if (!model.tabbed) FUZZ_CHECK(got == model.text, where, "the line is \"" + got + "\", not \"" + model.text + "\"");
    if (!model.garbled) CheckScreen(ExpectedPrompt(), got);
    CheckInvariants("after ReadCommandLine", true);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    uint8_t mode = in.Byte();
    FreshState(HeapSizeOf(mode));
    if (mode & 0x08) sim::SetLabel('C', DosNameBytes(in.Text().substr(0, 10)).append(1, 'L'));
    std::vector<std::string> dirs = BuildDirectory(in, in.Byte() % 24);
    sim::SetCurrent(dirs[in.Byte() % dirs.size()], true);
    if (Tracing()) Trace("current directory " + sim::CurrentDirOf(0), false);
    for (int n = in.Byte() % 8; n > 0; --n) {
        std::string extension = ColorFileExtension(in.Text());
        uint8_t color = in.Byte();
        ColorEntryRecord& entry = ColorTable[++ColorCount];
        SetExtension(entry, Short(extension));
        entry.Color = color;
    }
    for (int n = in.Byte() % 8; n > 0; --n) AddHistory(Short(ReachableHistoryLine(in.Text())));
    static Session s;
    s = Session();
    s.record = !(mode & 0x10);
    AddKeys(in, s.keys);
    for (const sim::KeyEvent& k : s.keys) M.keys.push_back(k);
    // A Ctrl-Break ends the model's keys where the editor stops.
    for (size_t i = 0; i < s.keys.size(); ++i)
        if (s.keys[i].kind == sim::KeyEvent::Break) s.keys.resize(i);

    Ending e = RunChecked("ReadCommandLine", [] {
        for (;;) {
            ShortString line = ReadCommandLine();
            CheckLine(s, line);
            if (s.record) AddHistory(line);
        }
    });
    FUZZ_CHECK(e.how == sim::SessionEnd::WaitedForKey || (e.how == sim::SessionEnd::Exited && e.exitCode == 255),
           "ReadCommandLine", "the editor ended other than by running out of keys or a Ctrl-Break: exit code " +
                                  std::to_string(e.exitCode) + ", " + M.standardOutput + " in " + sim::CurrentDirOf(0));
    CheckInvariants("at the end", false);
    ReleaseTablesAndCheck("at the end");
    return 0;
}
