// ls command lines over a random directory tree and colour table, with a
// history sharing the heap (which may be small, so that the file list runs
// out of room) and searches that now and then fail. After every command
// the file list must be released, the heap hold the history alone, and
// the colour be 7.
#include "fuzz_support.h"
#include "listing/directory_listing.h"
#include "listing/file_colors.h"
#include "listing/ls_command.h"
#include "memory/history.h"

using namespace fuzz;
using sim::M;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    uint8_t mode = in.Byte();
    FreshState(HeapSizeOf(mode));
    std::vector<std::string> dirs = BuildDirectory(in, in.Byte() % 32);
    while (!in.Done()) {
        uint8_t kind = in.Byte();
        switch (kind % 8) {
        case 0:
            AddHistory(Short(in.Text()));
            break;
        case 1:
            sim::SetCurrent(dirs[in.Byte() % dirs.size()], true);
            break;
        case 2: {
            static const uint16_t codes[] = {2, 3, 18, 5, 152};
            AddFault(sim::Op::Search, codes[in.Byte() % 5], "", in.Byte() % 8);
            break;
        }
        case 3: {
            if (ColorCount == 255) break;
            std::string extension = ColorFileExtension(in.Text());
            ColorEntryRecord& entry = ColorTable[++ColorCount];
            SetExtension(entry, Short(extension));
            entry.Color = in.Byte();
            break;
        }
        default: {
            ShortString line = Short("ls" + in.Text());
            if (kind & 0x80) line.Text[1] = 'x';  // RunLs drops the first two characters, whatever they are
            Ending e = RunChecked("RunLs", [&] { RunLs(line); });
            FUZZ_CHECK(e.how == sim::SessionEnd::NotRun, "RunLs", "ls stopped the run");
            FUZZ_CHECK(FileList == nullptr, "RunLs", "the file list was not released");
            CheckInvariants("after RunLs", true);
            break;
        }
        }
    }
    ReleaseTablesAndCheck("at the end");
    return 0;
}
