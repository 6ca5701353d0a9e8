/*
 * Checks how file names get their colours: the lookup in the colour table, the writing of a name
 * in its colour, and the loading of the table from a colour file. The lookup and writing tests
 * fill the global table directly through SetTable, while the loading tests put a file on the
 * simulated machine and read the table and the screen back. Table, screen and text attribute are
 * global, so each case sets up what it depends on before the call.
 */
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include "listing/file_colors.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/sim/sim_machine.h"
#include "shell/shell_main.h"
#include "test_support.h"

namespace {
uint8_t arena[10000];

struct Entry {
    std::string extension;
    int color;
    bool operator==(const Entry& o) const { return extension == o.extension && color == o.color; }
};

// Entries count from 1, hence the increment before the index; Table reads them back from 1 to
// ColorCount. Nothing here checks the room in ColorTable.
void SetTable(const std::vector<Entry>& entries) {
    ColorCount = 0;
    for (const Entry& e : entries) {
        ColorEntryRecord& r = ColorTable[++ColorCount];
        SetExtension(r, S(e.extension));
        r.Color = static_cast<uint8_t>(e.color);
    }
}

std::vector<Entry> Table() {
    std::vector<Entry> entries;
    for (int i = 1; i <= ColorCount; ++i)
        entries.push_back({std::string(reinterpret_cast<const char*>(ColorTable[i].Extension), ExtensionLength(ColorTable[i])),
                           ColorTable[i].Color});
    return entries;
}

// On a blank row the search gives npos, and npos + 1 wraps to 0, so the result is empty. Leading
// blanks stay, which lets the tests see the padding before a name.
std::string Row(int row) {
    std::string text = sim::ScreenRow(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A fresh machine whose colour file beside the program holds these bytes.
void LoadFrom(const std::string& bytes) {
    // The reset has to come first, since it would take away the file made below. The directory and
    // the file must both be in place before LoadColors looks for them.
    sim::Reset();
    OpenConsole();
    InitHeap(arena, sizeof arena);
    ShellState.ExeDir = S("C:\\");
    sim::MakeFile("C:\\KESTO.COL", bytes, 0x20, 0);
    LoadColors();
}
}  // namespace

TEST(ColorOfName, MatchingRules) {
    // Without a match the colour is 7. A later entry that doesn't match leaves an earlier match
    // alone, and "/" matches directories only. A directory can match by extension too, so for
    // TOOLS.EXE the order decides: "/" before EXE gives 10, EXE before "/" gives 9.
    struct {
        std::vector<Entry> table;
        const char* name;
        bool directory;
        int color;
    } cases[] = {
        {{}, "README", false, 7},
        {{{"EXE", 10}}, "A.EXE", false, 10},
        {{{"EXE", 10}}, "EXE", false, 7},            // a name without extension
        {{{"EXE", 10}}, "A.EX", false, 7},
        {{{"EX", 5}}, "A.EXE", false, 7},             // must end the name
        {{{"C", 11}}, "FOO.C", false, 11},
        {{{"CO", 13}}, "FOO.C", false, 7},
        {{{"C", 11}, {"CO", 13}}, "FOO.CO", false, 13},
        {{{"TXT", 12}}, "A.TXT.TXT", false, 7},      // it may not occur earlier in the name
        {{{"TXT", 12}}, "a.txt", false, 7},          // exact bytes: no folding
        {{{"123", 4}}, "a.123", false, 4},
        {{{"EXE", 10}, {"EXE", 3}}, "A.EXE", false, 3},  // the last match wins
        {{{"EXE", 3}, {"TXT", 12}}, "A.EXE", false, 3},
        {{{"", 6}}, "README", false, 6},             // the empty extension
        {{{"", 6}}, "MAKEFILE", false, 6},
        {{{"", 6}}, "README.", false, 6},
        {{{"", 6}}, ".", true, 6},
        {{{"", 6}}, "..", true, 7},
        {{{"", 6}}, "A.TXT", false, 7},
        {{{"", 6}}, "DOS", true, 6},
        {{{"/", 9}}, "DOS", true, 9},
        {{{"/", 9}}, "DOS", false, 7},
        {{{"/", 9}}, "..", true, 9},
        {{{"/", 9}, {"EXE", 10}}, "TOOLS.EXE", true, 10},
        {{{"EXE", 10}, {"/", 9}}, "TOOLS.EXE", true, 9},
        {{{"EXE", 0x8F}}, "A.EXE", false, 0x8F},
    };
    for (auto& c : cases) {
        SetTable(c.table);
        EXPECT_EQ(ColorOfName(S(c.name), c.directory), c.color) << c.name << (c.directory ? " (directory)" : "");
    }
}

TEST(WriteColoredName, MarksDisplayFormFieldAndAttribute) {
    // The width counts the mark and pads on the left: COMMAND.COM with its star has 12 characters,
    // so width 14 puts two blanks in front, in the name's colour as well. A width that is too
    // small cuts nothing. The returned string has the mark but not the padding.
    struct {
        const char* name;
        int width;
        bool directory;
        const char* written;  // the row as it stands afterwards
        const char* result;
        int firstColumn, lastColumn;  // the cells in the name's colour
    } cases[] = {
        {"COMMAND.COM", 14, false, "  command.com*", "command.com*", 1, 14},
        {"COMMAND.COM", 0, false, "command.com*", "command.com*", 1, 12},
        {"COMMAND.COM", 5, false, "command.com*", "command.com*", 1, 12},
        {"AUTOEXEC.BAT", 14, false, " autoexec.bat*", "autoexec.bat*", 1, 14},
        {"SETUP.EXE", 0, false, "setup.exe*", "setup.exe*", 1, 10},
        {"EXE", 0, false, "exe", "exe", 1, 3},
        {"X.EXEC", 0, false, "x.exec*", "x.exec*", 1, 7},
        {"TOOLS.EXE", 14, true, "    tools.exe/", "tools.exe/", 1, 14},
        {"DOS", 0, true, "dos/", "dos/", 1, 4},
        {"..", 0, true, "../", "../", 1, 3},
        {"\x8EPFEL.TXT", 0, false, "\x8Epfel.txt", "\x8Epfel.txt", 1, 9},
    };
    for (auto& c : cases) {
        sim::Reset();
        OpenConsole();
        SetTable({{"COM", 14}, {"BAT", 12}, {"EXE", 10}, {"/", 9}, {"TXT", 0x1E}, {"EXEC", 3}});
        // Set to a known value so that the last check can tell that the call put the attribute
        // back.
        TextAttribute = 7;
        ShortString result = WriteColoredName(S(c.name), static_cast<uint8_t>(c.width), c.directory);
        EXPECT_EQ(Str(result), c.result) << c.name;
        EXPECT_EQ(Row(1), c.written) << c.name;
        uint8_t color = ColorOfName(S(c.name), c.directory);
        // Columns count from 1 here, but the screen array counts from 0.
        for (int col = c.firstColumn; col <= c.lastColumn; ++col)
            EXPECT_EQ(sim::M.screen[0][col - 1].Attr, color) << c.name << " column " << col;
        EXPECT_EQ(sim::M.column, c.lastColumn + 1) << c.name;
        EXPECT_EQ(TextAttribute, 7) << c.name;
    }
}

TEST(LoadColors, OneLineEach) {
    const char* bad = "Kesto: LoadColors: wrong color for ";
    // A value is cut to its low 8 bits: 266 is 256 + 10 and gives 10, -1 gives 255. Decimals may
    // go up to 2147483647 and hex up to $FFFFFFFF; a value beyond that or malformed still makes an
    // entry, with colour 7 and a message. Extensions are cut to three characters, so the blank in
    // "exe =" falls away while the one in "EX =" stays. The literal "\x84" "bcd" is split because
    // b, c and d would otherwise be read as hex digits of the escape.
    struct {
        const char* line;
        std::vector<Entry> entries;
        std::string message;
    } cases[] = {
        {"exe=10", {{"EXE", 10}}, ""},
        {"EXEC=3", {{"EXE", 3}}, ""},
        {"  exe = 10 # c", {{"EXE", 10}}, ""},
        {"com=blue", {{"COM", 7}}, std::string(bad) + "\"COM\"-Files"},
        {"EXE=", {{"EXE", 7}}, std::string(bad) + "\"EXE\"-Files"},
        {"EXE=+12", {{"EXE", 12}}, ""},
        {"EXE=$0C", {{"EXE", 12}}, ""},
        {"EXE=1 2", {{"EXE", 7}}, std::string(bad) + "\"EXE\"-Files"},
        {"=6", {{"", 6}}, ""},
        {"/=9", {{"/", 9}}, ""},
        {"EX =4", {{"EX ", 4}}, ""},
        {"x=266", {{"X", 10}}, ""},
        {"x=-1", {{"X", 255}}, ""},
        {"x=$1e", {{"X", 30}}, ""},
        {"x=-$1", {{"X", 255}}, ""},
        {"x=+$10F", {{"X", 15}}, ""},
        {"x=2147483647", {{"X", 255}}, ""},
        {"x=-2147483648", {{"X", 0}}, ""},
        {"x=2147483648", {{"X", 7}}, std::string(bad) + "\"X\"-Files"},
        {"x=$FFFFFFFF", {{"X", 255}}, ""},
        {"x=$100000000", {{"X", 7}}, std::string(bad) + "\"X\"-Files"},
        {"x=12a", {{"X", 7}}, std::string(bad) + "\"X\"-Files"},
        {"x=$", {{"X", 7}}, std::string(bad) + "\"X\"-Files"},
        {"x=+", {{"X", 7}}, std::string(bad) + "\"X\"-Files"},
        {"x=1\t", {{"X", 7}}, std::string(bad) + "\"X\"-Files"},  // a tab is no blank
        {"a=b=c", {{"A", 7}}, std::string(bad) + "\"A\"-Files"},
        {"\x84" "bcd=1", {{"\x8E" "BC", 1}}, ""},
        {"no equals sign", {}, ""},
        {"# TXT=12", {}, ""},
        {"   ", {}, ""},
    };
    for (auto& c : cases) {
        LoadFrom(std::string(c.line) + "\r\n");
        EXPECT_EQ(Table(), c.entries) << c.line;
        EXPECT_EQ(Row(1), c.message) << c.line;
        EXPECT_EQ(Row(2), "") << c.line;
    }
}

TEST(LoadColors, TableStartsEmptyEveryTime) {
    LoadFrom("TXT=12\r\n");
    EXPECT_EQ(ColorCount, 1);
    sim::Reset();
    OpenConsole();
    // A missing file is no error: the old entry goes and no message appears.
    LoadColors();  // no file now
    EXPECT_EQ(ColorCount, 0);
    EXPECT_EQ(Row(1), "");
}

// Lines that would add a 256th entry or more are ignored, bad values among
// them, and one line says so.
TEST(LoadColors, AtMost255Entries) {
    std::string bytes;
    for (int n = 1; n <= 254; ++n) bytes += "Q" + std::to_string(n % 100) + "=" + std::to_string(n) + "\r\n";
    // The line without an equals sign takes no entry, so TXT becomes the 255th and the three lines
    // after it find the table full.
    bytes += "no equals\r\nTXT=12\r\nDOC=13\r\nLOG=bad\r\nLST=14\r\n";
    LoadFrom(bytes);
    // Stops the test on a wrong count, as the indexes below rely on 255 entries.
    ASSERT_EQ(ColorCount, 255);
    EXPECT_EQ(Table()[0], (Entry{"Q1", 1}));
    EXPECT_EQ(Table()[253], (Entry{"Q54", 254}));
    EXPECT_EQ(Table()[254], (Entry{"TXT", 12}));
    // The prefix is 19 characters long. The wording after it is left open, but there must be some.
    EXPECT_EQ(Row(1).compare(0, 19, "Kesto: LoadColors: "), 0) << Row(1);
    EXPECT_EQ(Row(1).find("wrong color"), std::string::npos) << Row(1);
    EXPECT_GT(Row(1).size(), 19u);
    EXPECT_EQ(Row(2), "");
}

// The user's guide's sample colour file (the one the FreeDOS package ships)
// does what its comments say, directories included.
TEST(LoadColors, TheGuidesSample) {
    std::ifstream guide(KESTO_SOURCE_DIR "/docs/guide.md");
    ASSERT_TRUE(guide) << "docs/guide.md";
    std::string line, bytes;
    bool below = false;
    // Takes the first run of lines indented by four blanks below the heading. Other lines before
    // it are skipped while bytes is empty; after it, the first line without the indent ends the
    // sample, even an empty one.
    while (std::getline(guide, line)) {
        if (line.rfind("### Kesto.col", 0) == 0) below = true;
        else if (below && line.rfind("    ", 0) == 0) bytes += line.substr(4) + "\r\n";
        else if (below && !bytes.empty()) break;
    }
    ASSERT_FALSE(bytes.empty()) << "no sample below the Kesto.col heading";
    LoadFrom(bytes);
    EXPECT_EQ(Row(1), "") << "a line of the sample is refused";
    // TOOLS.EXE as a directory must get 9 and not the 10 of A.EXE, so the sample's order of
    // entries is tested too.
    struct {
        const char* name;
        bool directory;
        int color;
    } cases[] = {
        {"GAMES", true, 9},  {"TOOLS.EXE", true, 9}, {"README", false, 7}, {"A.EXE", false, 10},
        {"A.COM", false, 10}, {"A.BAT", false, 14},   {"A.TXT", false, 15}, {"A.DAT", false, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColorOfName(S(c.name), c.directory), c.color) << c.name << (c.directory ? " (directory)" : "");
}
