// Inside the simulated DOS: paths split and walked over the in-memory drives.
#pragma once
#include <string>
#include <vector>
#include "platform/sim/sim_machine.h"

namespace sim {

// A path taken apart: drive (0 = A:), whether it began at the root, its
// parts in upper-case 8.3 form ("." and ".." kept), and whether it ended
// in a separator.
struct PathParts {
    int drive = 0;
    bool driveGiven = false;
    bool absolute = false;
    std::vector<std::string> parts;
    bool trailingSeparator = false;
};

PathParts SplitPath(const std::string& path);
// One part in the form DOS keeps it: upper case, name cut to 8, extension
// to 3, "." between them only when there is an extension.
std::string NormalName(const std::string& part);
bool HasWildcard(const std::string& text);

// The directory node that the first `count` parts lead to (all of them when
// count is negative), or a DOS code: 3 when a directory is missing, 15 when
// there is no such drive, 152 when the drive is not ready.
int WalkDirectories(const PathParts& p, int count, int& dirNode);
// The entry called `name` in the directory, -1 if none.
int FindChild(int dirNode, const std::string& name);
// The full path of a directory node: "C:\DOS\UTIL", the root "C:\".
std::string DirectoryPath(int drive, int dirNode);
// The parts of a directory node's path below the root.
std::vector<std::string> DirectoryParts(int dirNode);
// A node that is appended to the directory.
int AddNode(int dirNode, const std::string& name, uint8_t attr, uint32_t time);
// Takes a node out of its directory; its bytes go back to the drive's free space.
void RemoveNode(int drive, int node);

std::string ToStd(const uint8_t* text, int length);

}  // namespace sim
