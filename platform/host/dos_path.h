// DOS paths taken apart, for the hosted backends (simulated PC and Linux
// terminal): one set of rules for drive letters, separators, "." and "..".
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace host {

struct DosPath {
    int Drive = 0;            // 0 is A:; 26 for a letter that is no drive letter
    bool DriveGiven = false;  // began with a letter and ":"
    bool Absolute = false;    // began at the root
    std::vector<std::string> Parts;  // as typed, empty ones left out; "." and ".." kept
    bool Trailing = false;    // ended in a separator after a part
};

// "\" and "/" both separate; a leading character and ":" names the drive
// (the character upper-cased through `upper`); without one the drive is
// `currentDrive`.
DosPath SplitDosPath(const std::string& path, int currentDrive, uint8_t (*upper)(uint8_t));
// A path cut before its last part, as a search takes its mask: the
// directory ("C:\\GAMES\\", "D:", or empty) and the last part ("*.TXT").
void SplitLastPart(const std::string& path, std::string& directory, std::string& last);
// The non-empty pieces of text between any of the separators, from `from`.
std::vector<std::string> SplitParts(const std::string& text, const char* separators, size_t from = 0);
// Goes from the directory `at` along the parts: "." stays, ".." goes up
// but never above the root, every other part goes down.
void FollowParts(std::vector<std::string>& at, const std::vector<std::string>& parts);

}  // namespace host
