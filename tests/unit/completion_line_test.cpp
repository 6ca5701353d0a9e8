#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "input/completion.h"
#include "platform/console.h"
#include "platform/sim/sim_machine.h"
#include "test_support.h"

// One Tab, without the listing, on a line and cursor of its own, in a
// current directory of FOO (a directory), ONLY.TXT and RUN.BAT: the split
// at the cursor, the place of the word, and the line put together again.
TEST(CompleteName, LineAroundTheCursor) {
    const std::string longLine = "type " + std::string(244, 'a') + " on";
    struct {
        std::string line;
        int cursor;  // 0: the end of the line
        std::string result;
        int bells;
    } cases[] = {
        {"", 0, "", 1},                                   // FOO and RUN.BAT
        {"r", 0, "RUN.BAT", 0},
        {"f", 0, "FOO/", 0},
        {"o", 0, "o", 1},                                 // ONLY.TXT is no program
        {" o", 0, " ONLY.TXT", 0},
        {"type ", 0, "type ", 1},                         // three candidates, empty last part
        {"type on", 0, "type ONLY.TXT", 0},
        {"cd ", 0, "cd FOO/", 0},
        {"CD o", 0, "CD ONLY.TXT", 0},
        {"echo abcd ", 0, "echo abcd FOO/", 0},
        {"x rmdir y ", 0, "x rmdir y FOO/", 0},          // anywhere in the words before
        {"type c:\\o", 0, "type c:\\ONLY.TXT", 0},
        {"type c:o", 0, "type c:ONLY.TXT", 0},
        {"type .\\o", 0, "type .\\ONLY.TXT", 0},
        {"type zz", 0, "type zz", 1},
        {"cd ..", 0, "cd ../", 1},                        // the root has no ".."
        // On a blank inside the line the word is empty, and that blank
        // stands both in the words before and in the rest: one name goes
        // in between two blanks, and no name leaves the line as it was.
        {"cd x.txt b", 9, "cd x.txt FOO/ b", 0},
        {"type x.txt b", 11, "type x.txt b", 1},
        {"type on b", 5, "type on b", 1},
        {"type on b", 7, "type on b", 0},                 // on a non-blank: nothing
        {"type on b", 1, "type on b", 0},
        {longLine, 0, (longLine.substr(0, 250) + "ONLY.TXT").substr(0, 255), 0},  // cut to 255
    };
    for (auto& c : cases) {
        sim::Reset();
        OpenConsole();
        sim::MakeDirectory("C:\\FOO", 0x10, 0);
        sim::MakeFile("C:\\ONLY.TXT", "", 0x20, 0);
        sim::MakeFile("C:\\RUN.BAT", "", 0x20, 0);
        EditState edit{};
        edit.LineText = S(c.line);
        edit.CursorPos = static_cast<uint16_t>(c.cursor ? c.cursor : c.line.size() + 1);
        edit.ListingMode = false;
        CompleteName(edit);
        EXPECT_EQ(Str(edit.LineText), c.result) << c.line;
        EXPECT_EQ(sim::M.bells, c.bells) << c.line;
        EXPECT_EQ(sim::M.row, 1) << c.line;  // no listing without a Tab before
    }
}
