// DOS paths walked back to host paths: a typed part finds its entry by
// short name, cut name or host name.
#include "platform/posix/host_drives.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/posix/cp437.h"

namespace posix {

namespace {
bool AsciiSameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}
}  // namespace

bool HasWildcard(const std::string& text) {
    return text.find_first_of("*?") != std::string::npos;
}

int FindEntry(const std::vector<HostEntry>& entries, const std::string& part) {
    if (part.empty() || HasWildcard(part)) return -1;
    // The host's own name, byte for byte, before any DOS name: beside
    // Notes.txt, notes.txt is notes.txt.
    std::string host = Cp437ToUtf8(part);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].Host == host) return static_cast<int>(i);
    std::string upper = DosUpper(part);
    std::string cut = CutToShortName(upper);
    for (const std::string* key : {&upper, &cut})
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].Dos == *key) return static_cast<int>(i);
    // A host name in another case names the entry only when no other
    // name is the same in that case.
    int found = -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (AsciiSameIgnoringCase(entries[i].Host, host)) {
            if (found >= 0) return -1;
            found = static_cast<int>(i);
        }
    return found;
}

DosPath SplitDosPath(const DriveTable& table, const std::string& path) {
    return host::SplitDosPath(path, table.CurrentDrive, UpperByte);
}

namespace {
// One step down from a host directory by a typed part; false when no
// directory of that name is there.
bool StepInto(const HostDrive& drive, std::vector<std::string>& at, const std::string& part) {
    if (part == ".") return true;
    if (part == "..") {
        if (!at.empty()) at.pop_back();
        return true;
    }
    std::string dir = HostPath(drive, at);
    std::vector<HostEntry> entries;
    if (ListDirectory(dir, entries, nullptr, EntryDetails::None)) {
        int i = FindEntry(entries, part);
        if (i < 0) return false;
        HostEntry& e = entries[static_cast<size_t>(i)];
        if (!LookUpEntry(dir, e) || !e.IsDir) return false;
        at.push_back(e.Host);
        return true;
    }
    // A directory that may be entered but not read: only the exact name.
    std::string host = Cp437ToUtf8(part);
    if (HasWildcard(part) || !IsHostDirectory(dir + "/" + host)) return false;
    at.push_back(host);
    return true;
}

// The longest known directory text that the first of `n` parts of an
// absolute path spell; 0 parts when none.
size_t KnownStart(const DriveTable& table, const DosPath& path, size_t n, std::vector<std::string>& at) {
    size_t best = 0;
    for (const KnownDirectory& k : table.Known) {
        if (k.Drive != path.Drive || k.DosParts.size() > n || k.DosParts.size() <= best) continue;
        bool same = true;
        for (size_t i = 0; same && i < k.DosParts.size(); ++i) same = DosUpper(path.Parts[i]) == k.DosParts[i];
        if (!same) continue;
        best = k.DosParts.size();
        at = k.HostParts;
    }
    return best;
}
}  // namespace

int WalkDirectories(const DriveTable& table, const DosPath& path, int count,
                    std::vector<std::string>& hostParts) {
    if (path.Drive < 0 || path.Drive >= 26 || !table.Drives[path.Drive].Present) return 15;
    const HostDrive& drive = table.Drives[path.Drive];
    std::vector<std::string> at;
    if (!path.Absolute) at = drive.Current;
    size_t n = count < 0 ? path.Parts.size() : std::min(path.Parts.size(), static_cast<size_t>(count));
    size_t first = path.Absolute ? KnownStart(table, path, n, at) : 0;
    // Leading "." and ".." need no directory to stand in: from a current
    // directory that has gone, ".." still leads to its parent.
    for (; first < n && (path.Parts[first] == "." || path.Parts[first] == ".."); ++first)
        if (path.Parts[first] == ".." && !at.empty()) at.pop_back();
    if (!IsHostDirectory(HostPath(drive, at))) return 3;
    for (size_t i = first; i < n; ++i)
        if (!StepInto(drive, at, path.Parts[i])) return 3;
    hostParts = at;
    return 0;
}

namespace {
// The DOS name of each host part below a drive's root.
std::vector<std::string> DosNames(const DriveTable& table, int drive, const std::vector<std::string>& parts) {
    std::vector<std::string> names;
    const HostDrive& d = table.Drives[drive];
    std::vector<std::string> at;
    for (const std::string& part : parts) {
        std::string name;
        std::vector<HostEntry> entries;
        if (ListDirectory(HostPath(d, at), entries, nullptr, EntryDetails::None))
            for (const HostEntry& e : entries)
                if (e.Host == part) name = e.Dos;
        // Not listed (a parent that cannot be read, or gone): a form that
        // only the Known list can lead back from. No DOS name holds a
        // control byte (the prompt would act on it) or a backslash (it
        // would split the text in two parts).
        if (name.empty()) {
            name = CutToShortName(HostNameUpper(part));
            for (char& c : name)
                if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F || c == '\\') c = '_';
        }
        names.push_back(name);
        at.push_back(part);
    }
    return names;
}

std::string JoinDos(int drive, const std::vector<std::string>& names, size_t from) {
    std::string text = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    for (size_t i = from; i < names.size(); ++i) text += (i > from ? "\\" : "") + names[i];
    return text;
}
}  // namespace

std::string DosDirectoryText(const DriveTable& table, int drive, const std::vector<std::string>& parts) {
    if (drive < 0 || drive >= 26) return std::string(1, static_cast<char>('A' + drive)) + ":\\";
    return JoinDos(drive, DosNames(table, drive, parts), 0);
}

std::string DirectoryTextFor(DriveTable& table, int drive, const std::vector<std::string>& parts, size_t most) {
    if (drive < 0 || drive >= 26) return DosDirectoryText(table, drive, parts);
    std::vector<std::string> names = DosNames(table, drive, parts);
    std::string text = JoinDos(drive, names, 0);
    std::vector<std::string> dosParts = names;
    if (text.size() > most) {
        // "X:\...\" and as many of the last parts as fit.
        size_t from = 0;
        while (from < names.size() && JoinDos(drive, names, from).size() + 4 > most) ++from;
        text = JoinDos(drive, names, from);
        text.insert(3, from < names.size() ? "...\\" : "...");
        dosParts.assign(names.begin() + static_cast<long>(from), names.end());
        dosParts.insert(dosParts.begin(), "...");
    }
    std::vector<std::string> walked;
    if (WalkDirectories(table, SplitDosPath(table, text), -1, walked) == 0 && walked == parts) return text;
    // The first directory a text was handed out for keeps it: that is the
    // start directory, which logout goes back to.
    for (const KnownDirectory& k : table.Known)
        if (k.Drive == drive && k.DosParts == dosParts) return text;
    // Bounded: a start directory, the program's directory and a few more.
    if (table.Known.size() < 256) table.Known.push_back(KnownDirectory{drive, dosParts, parts});
    return text;
}

FileTarget LocateFile(const DriveTable& table, const std::string& dosPath) {
    FileTarget t;
    DosPath p = SplitDosPath(table, dosPath);
    t.Drive = p.Drive;
    std::vector<std::string> dir;
    if (p.Parts.empty() || p.Trailing) {
        t.Code = 3;
        return t;
    }
    int code = WalkDirectories(table, p, static_cast<int>(p.Parts.size()) - 1, dir);
    if (code) {
        t.Code = 3;
        return t;
    }
    const std::string& last = p.Parts.back();
    t.HostDir = HostPath(table.Drives[p.Drive], dir);
    if (last == "." || last == ".." || HasWildcard(last)) {
        t.Code = 3;
        return t;
    }
    std::vector<HostEntry> entries;
    if (ListDirectory(t.HostDir, entries, nullptr, EntryDetails::None)) {
        int i = FindEntry(entries, last);
        if (i >= 0 && LookUpEntry(t.HostDir, entries[static_cast<size_t>(i)])) {
            t.HostName = entries[static_cast<size_t>(i)].Host;
            t.Exists = true;
            t.IsDir = entries[static_cast<size_t>(i)].IsDir;
            return t;
        }
    }
    t.HostName = Cp437ToUtf8(last);
    struct stat st;
    if (stat(t.Full().c_str(), &st) == 0) {
        t.Exists = true;
        t.IsDir = S_ISDIR(st.st_mode);
        return t;
    }
    t.Code = 2;
    return t;
}

}  // namespace posix
