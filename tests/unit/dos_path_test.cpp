// The DOS path splitter that the simulated PC and the Linux build share.
#include <gtest/gtest.h>

#include "platform/host/dos_path.h"

namespace {

// Passed to SplitDosPath as its case mapping. It also folds 0x84 to 0x8E, so a drive character of
// 0x84 is still outside A to Z after mapping.
uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c == 0x84 ? 0x8E : c; }

using Parts = std::vector<std::string>;

TEST(DosPathSplit, DriveRootPartsAndTrailingSeparator) {
    struct Case {
        const char* path;
        // Counted from A as 0: with the default of 2 passed below, "games" stays on C and "d:"
        // gives 3. Any other character before the colon gives 26, one past Z, with DriveGiven
        // still set.
        int drive;
        bool driveGiven, absolute;
        Parts parts;
        // Set only when a separator follows a part: "c:\games\saves\" has it, while "\" and "D:\"
        // name just the root and do not.
        bool trailing;
    } cases[] = {
        {"", 2, false, false, {}, false},
        {"games", 2, false, false, {"games"}, false},
        {"d:", 3, true, false, {}, false},
        {"D:\\", 3, true, true, {}, false},
        {"\\", 2, false, true, {}, false},
        {"z:x", 25, true, false, {"x"}, false},
        {"1:x", 26, true, false, {"x"}, false},  // no drive letter
        {"\x84:x", 26, true, false, {"x"}, false},
        {":x", 2, false, false, {":x"}, false},
        {"c:\\games\\saves\\", 2, true, true, {"games", "saves"}, true},
        {"a/b\\c", 2, false, false, {"a", "b", "c"}, false},
        {"\\\\a\\\\\\b//", 2, false, true, {"a", "b"}, true},
        {"..\\.\\x", 2, false, false, {"..", ".", "x"}, false},
        {"Adventure Of A Lifetime.txt", 2, false, false, {"Adventure Of A Lifetime.txt"}, false},
    };
    for (const Case& c : cases) {
        host::DosPath p = host::SplitDosPath(c.path, 2, Upper);
        EXPECT_EQ(p.Drive, c.drive) << c.path;
        EXPECT_EQ(p.DriveGiven, c.driveGiven) << c.path;
        EXPECT_EQ(p.Absolute, c.absolute) << c.path;
        EXPECT_EQ(p.Parts, c.parts) << c.path;
        EXPECT_EQ(p.Trailing, c.trailing) << c.path;
    }
}

TEST(DosPathSplit, DotsNeverLeaveTheRoot) {
    struct Case {
        Parts from, parts, at;
    } cases[] = {
        {{"a", "b"}, {".."}, {"a"}},
        {{"a"}, {"..", "..", "..", "x"}, {"x"}},
        {{}, {".", "x", ".", "y", ".."}, {"x"}},
        {{"a"}, {"b", "..", "c"}, {"a", "c"}},
    };
    for (const Case& c : cases) {
        Parts at = c.from;
        // Changes the position in place: ".." drops its last part, "." does nothing and other
        // parts are appended. From {a}, the first of three ".." reaches the root and the other two
        // have no effect, so "x" ends as {x}.
        host::FollowParts(at, c.parts);
        EXPECT_EQ(at, c.at);
    }
    EXPECT_EQ(host::SplitParts("/srv//dos/My Files/", "/"), (Parts{"srv", "dos", "My Files"}));
    // The last argument is the index where splitting starts: 3 skips "C:\", so the drive does not
    // become a part.
    EXPECT_EQ(host::SplitParts("C:\\GAMES\\SUB", "\\", 3), (Parts{"GAMES", "SUB"}));
}

TEST(DosPathSplit, MaskCutBeforeItsLastPart) {
    struct Case {
        const char* path;
        const char* directory;
        const char* last;
    } cases[] = {
        {"*.*", "", "*.*"},
        {"C:*.TXT", "C:", "*.TXT"},
        {"C:\\", "C:\\", ""},
        {"c:\\games\\*.com", "c:\\games\\", "*.com"},
        {"a/b\\c", "a/b\\", "c"},
        {"\\x", "\\", "x"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string directory, last;
        // The cut falls behind the last separator or the drive's colon, which stays with the
        // directory, so the two results joined give the path back unchanged.
        host::SplitLastPart(c.path, directory, last);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(last, c.last) << c.path;
    }
}

}  // namespace
