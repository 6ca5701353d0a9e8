#include <gtest/gtest.h>
#include <string>
#include "platform/dos.h"
#include "platform/sim/sim_machine.h"
#include "test_support.h"

namespace {
// An .EXE header: signature, the last page's bytes and the pages, no
// relocations, the header's size in paragraphs.
std::string ExeHeader(uint16_t paragraphs, const char* signature = "MZ") {
    std::string h(28, '\0');
    h[0] = signature[0];
    h[1] = signature[1];
    h[4] = 1;
    h[8] = static_cast<char>(paragraphs);
    h[9] = static_cast<char>(paragraphs >> 8);
    return h;
}
}  // namespace

// Only what DOS loads as a program goes to it: an .EXE with a whole header
// the file holds, a .COM of 1 byte to FF00h bytes. Anything else would be
// loaded as a .COM image and jumped into.
TEST(ProgramFile, TheFormsDosCanRun) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t size;
        uint8_t expected;
    } cases[] = {
        {"C:\\COMMAND.COM", std::string(912, '\x90'), -1, ProgramCheckRuns},
        {"C:\\ONE.COM", "\xC3", -1, ProgramCheckRuns},
        {"C:\\LARGEST.COM", "", 0xFF00, ProgramCheckRuns},
        {"C:\\TOOBIG.COM", "", 0xFF01, ProgramCheckNoProgram},
        {"C:\\EMPTY.COM", "", -1, ProgramCheckNoProgram},
        {"C:\\lower.com", "\xC3", -1, ProgramCheckRuns},
        {"C:\\SHELL.EXE", ExeHeader(2) + std::string(100, '\0'), -1, ProgramCheckRuns},
        {"C:\\BACKWARD.EXE", ExeHeader(2, "ZM") + std::string(4, '\0'), -1, ProgramCheckRuns},
        {"C:\\FREECOM.COM", ExeHeader(32) + std::string(600, '\0'), -1, ProgramCheckRuns},
        {"C:\\CUT.EXE", ExeHeader(2).substr(0, 20), -1, ProgramCheckNoProgram},
        {"C:\\NOHEAD.EXE", ExeHeader(0), -1, ProgramCheckNoProgram},
        {"C:\\LONGHEAD.EXE", ExeHeader(64) + std::string(100, '\0'), -1, ProgramCheckNoProgram},
        {"C:\\TEXT.EXE", "this is no program\r\n", -1, ProgramCheckNoProgram},
        {"C:\\SHELL.BAT", "@echo off\r\n", -1, ProgramCheckNoProgram},
        {"C:\\NOEXT", "\xC3", -1, ProgramCheckNoProgram},
        {"C:\\HIDDEN.COM", "\xC3", -1, ProgramCheckRuns},
    };
    for (const Case& c : cases) {
        sim::Reset();
        sim::MakeFile(c.name, c.bytes, std::string(c.name) == "C:\\HIDDEN.COM" ? 0x06 : 0x20, 0, c.size);
        EXPECT_EQ(CheckProgramFile(S(c.name)), c.expected) << c.name;
    }
}

TEST(ProgramFile, DirectoriesMissingFilesAndDrivesNotReady) {
    sim::Reset();
    sim::MakeDirectory("C:\\DOS.COM", 0x10, 0);
    EXPECT_EQ(CheckProgramFile(S("C:\\DOS.COM")), ProgramCheckNoProgram);
    // Not there: the run fails by itself, silently, as it always did.
    EXPECT_EQ(CheckProgramFile(S("C:\\NONE.COM")), ProgramCheckRuns);
    EXPECT_EQ(CheckProgramFile(S("C:\\NODIR\\NONE.COM")), ProgramCheckRuns);
    sim::AddDrive('A');
    sim::M.drives['A' - 'A'].state = sim::DriveState::NotReady;
    EXPECT_EQ(CheckProgramFile(S("A:\\COMMAND.COM")), ProgramCheckUnreadable);
}
