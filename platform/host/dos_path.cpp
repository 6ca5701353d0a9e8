/*
 * Works on the text of paths alone, without asking a disk whether anything exists. SplitDosPath
 * takes off the drive and leaves the rest to SplitParts; FollowParts can then apply such parts to
 * a directory held as a list of names.
 */
#include "platform/host/dos_path.h"

#include <string.h>

namespace host {

std::vector<std::string> SplitParts(const std::string& text, const char* separators, size_t from) {
    std::vector<std::string> parts;
    size_t start = from;
    // Runs one step past the text, so that its end closes the last piece as a separator would.
    for (size_t i = from; i <= text.size(); ++i) {
        if (i < text.size() && !strchr(separators, text[i])) continue;
        if (i > start) parts.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

DosPath SplitDosPath(const std::string& path, int currentDrive, uint8_t (*upper)(uint8_t)) {
    DosPath p;
    size_t at = 0;
    p.Drive = currentDrive;
    if (path.size() >= 2 && path[1] == ':') {
        uint8_t letter = upper(static_cast<uint8_t>(path[0]));
        p.Drive = letter >= 'A' && letter <= 'Z' ? letter - 'A' : 26;
        p.DriveGiven = true;
        at = 2;
    }
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    p.Absolute = at < path.size() && separator(path[at]);
    p.Parts = SplitParts(path, "\\/", at);
    // "C:\" has no parts, so its separator counts as the root and not as trailing.
    p.Trailing = !p.Parts.empty() && separator(path.back());
    return p;
}

void SplitLastPart(const std::string& path, std::string& directory, std::string& last) {
    size_t cut = path.find_last_of("\\/");
    // Without a separator the cut falls after the colon: "D:*.TXT" gives "D:" and "*.TXT".
    if (cut == std::string::npos && path.size() >= 2 && path[1] == ':') cut = 1;
    directory = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    last = cut == std::string::npos ? path : path.substr(cut + 1);
}

// An empty list is the root: from GAMES, the parts "..", "..", "TMP" lead to TMP.
void FollowParts(std::vector<std::string>& at, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        if (part == "..") {
            if (!at.empty()) at.pop_back();
        } else if (part != ".") {
            at.push_back(part);
        }
    }
}

}  // namespace host
