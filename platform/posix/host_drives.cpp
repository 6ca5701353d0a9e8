#include "platform/posix/host_drives.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/posix/cp437.h"

namespace posix {

const char* const DriveMapVariable = "KESTO_DRIVES";
const char* const CurrentDriveVariable = "KESTO_DRIVE";
const char* const DirVariablePrefix = "KESTO_DIR_";
const char* const StateFdVariable = "KESTO_STATE_FD";

namespace {

std::string Canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return "";
    return buffer;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> SplitHost(const std::string& rest) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += rest[i];
        }
    }
    return parts;
}

std::string JoinHost(const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? "/" : "") + parts[i];
    return s;
}

uint8_t UpperByte(uint8_t b) {
    switch (b) {
    case 0x84: return 0x8E;
    case 0x94: return 0x99;
    case 0x81: return 0x9A;
    }
    return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b;
}

bool ShortNameChar(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c >= 0x80) return c != 0xFF;
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p)
        if (c == static_cast<uint8_t>(*p)) return true;
    return false;
}

std::string CleanField(const std::string& field, size_t most) {
    std::string out;
    for (char ch : field) {
        if (out.size() == most) break;
        uint8_t c = static_cast<uint8_t>(ch);
        if (c == '.') continue;
        out += ShortNameChar(c) ? ch : '_';
    }
    return out;
}

// An upper-case CP437 form of a host name, '_' for what the code page lacks.
std::string HostNameUpper(const std::string& host) { return DosUpper(Utf8ToCp437(host, '_')); }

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

std::string DosUpper(const std::string& cp437) {
    std::string s = cp437;
    for (char& c : s) c = static_cast<char>(UpperByte(static_cast<uint8_t>(c)));
    return s;
}

bool IsValidShortName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return false;
    for (char c : base + ext)
        if (!ShortNameChar(static_cast<uint8_t>(c))) return false;
    return true;
}

std::string CutToShortName(const std::string& name) {
    if (name == "." || name == "..") return name;
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext;
    if (dot != std::string::npos) {
        ext = name.substr(dot + 1);
        ext = ext.substr(0, ext.find('.'));
    }
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    return ext.empty() ? base : base + "." + ext;
}

std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames) {
    std::vector<size_t> order(hostNames.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return hostNames[a] < hostNames[b]; });
    std::vector<std::string> result(hostNames.size());
    std::set<std::string> taken;
    std::vector<bool> done(hostNames.size(), false);
    // Valid names first, so that no alias takes a name a file really has.
    for (size_t i : order) {
        bool lossy = false;
        std::string upper = DosUpper(Utf8ToCp437(hostNames[i], '_', &lossy));
        if (lossy || !IsValidShortName(upper) || taken.count(upper)) continue;
        taken.insert(upper);
        result[i] = upper;
        done[i] = true;
    }
    for (size_t i : order) {
        if (done[i]) continue;
        std::string upper = HostNameUpper(hostNames[i]);
        size_t start = 0;
        while (start < upper.size() && upper[start] == '.') ++start;
        std::string text;
        for (size_t k = start; k < upper.size(); ++k)
            if (upper[k] != ' ') text += upper[k];
        size_t dot = text.rfind('.');
        std::string base = CleanField(dot == std::string::npos ? text : text.substr(0, dot), 8);
        std::string ext = dot == std::string::npos ? "" : CleanField(text.substr(dot + 1), 3);
        if (base.empty()) base = "_";
        for (unsigned n = 1;; ++n) {
            std::string suffix = "~" + std::to_string(n);
            std::string candidate = base.substr(0, 8 - suffix.size()) + suffix;
            if (!ext.empty()) candidate += "." + ext;
            if (taken.insert(candidate).second) {
                result[i] = candidate;
                break;
            }
        }
    }
    return result;
}

uint32_t PackedTime(long seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (!localtime_r(&t, &tm)) return (1u << 5 | 1u) << 16;
    int year = tm.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;
    if (year > 2107) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

uint8_t HostAttributes(const std::string& path, const std::string& name, bool isDir) {
    uint8_t attr = isDir ? 0x10 : 0x20;
    if (!name.empty() && name[0] == '.') attr |= 0x02;
    if (access(path.c_str(), W_OK) != 0) attr |= 0x01;
    return attr;
}

bool ListDirectory(const std::string& hostDir, std::vector<HostEntry>& entries) {
    entries.clear();
    DIR* dir = opendir(hostDir.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (struct dirent* d = readdir(dir)) {
        std::string n = d->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    std::vector<std::string> dos = AssignShortNames(names);
    std::string prefix = hostDir == "/" ? "/" : hostDir + "/";
    for (size_t i = 0; i < names.size(); ++i) {
        HostEntry e;
        e.Host = names[i];
        e.Dos = dos[i];
        std::string full = prefix + names[i];
        struct stat st;
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
        e.IsDir = S_ISDIR(st.st_mode);
        e.Attr = HostAttributes(full, names[i], e.IsDir);
        e.Time = PackedTime(static_cast<long>(st.st_mtime));
        e.Size = e.IsDir ? 0 : st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(st.st_size);
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.Dos < b.Dos; });
    return true;
}

std::string DosMaskPattern(const std::string& last) {
    std::string pattern(11, ' ');
    size_t i = 0;
    std::string name, ext;
    while (i < last.size() && last[i] == '.') name += last[i++];
    size_t dot = last.find('.', i);
    name += last.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (dot != std::string::npos) {
        ext = last.substr(dot + 1);
        ext = ext.substr(0, ext.find('.'));
    }
    auto fill = [&](const std::string& field, size_t start, size_t width) {
        for (size_t k = 0, at = 0; k < field.size() && at < width; ++k) {
            if (field[k] == '*') {
                while (at < width) pattern[start + at++] = '?';
                break;
            }
            pattern[start + at++] = static_cast<char>(UpperByte(static_cast<uint8_t>(field[k])));
        }
    };
    fill(name, 0, 8);
    fill(ext, 8, 3);
    return pattern;
}

bool NameFitsMask(const std::string& name, const std::string& pattern) {
    std::string fields(11, ' ');
    size_t dot = name == "." || name == ".." ? std::string::npos : name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (size_t i = 0; i < base.size() && i < 8; ++i) fields[i] = base[i];
    for (size_t i = 0; i < ext.size() && i < 3; ++i) fields[8 + i] = ext[i];
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != fields[i]) return false;
    return true;
}

std::string LabelSearchName(const std::string& label) {
    std::string l = label;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (l.size() <= 8) return l;
    std::string rest = l.substr(8);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    return l.substr(0, 8) + "." + rest;
}

bool HasWildcard(const std::string& text) {
    return text.find_first_of("*?") != std::string::npos;
}

int FindEntry(const std::vector<HostEntry>& entries, const std::string& part) {
    if (part.empty() || HasWildcard(part)) return -1;
    std::string upper = DosUpper(part);
    std::string cut = CutToShortName(upper);
    std::string host = Cp437ToUtf8(part);
    for (const std::string* key : {&upper, &cut})
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].Dos == *key) return static_cast<int>(i);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].Host == host) return static_cast<int>(i);
    for (size_t i = 0; i < entries.size(); ++i)
        if (AsciiSameIgnoringCase(entries[i].Host, host)) return static_cast<int>(i);
    return -1;
}

std::string HostPath(const HostDrive& drive, const std::vector<std::string>& parts) {
    if (parts.empty()) return drive.Root;
    std::string rest = JoinHost(parts);
    return drive.Root == "/" ? "/" + rest : drive.Root + "/" + rest;
}

bool ParseDriveMap(const std::string& text, DriveTable& table, std::string& error) {
    DriveTable t;
    bool any = false;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(at, end - at);
        at = end + 1;
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
        size_t lead = entry.find_first_not_of(" \t");
        if (lead == std::string::npos) continue;
        entry = entry.substr(lead);
        char letter = entry[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != '=') {
            error = "not a drive entry (letter=directory|label): \"" + entry + "\"";
            return false;
        }
        std::string dir = entry.substr(2);
        std::string label;
        size_t bar = dir.find('|');
        if (bar != std::string::npos) {
            label = dir.substr(bar + 1);
            dir = dir.substr(0, bar);
        }
        HostDrive& d = t.Drives[letter - 'A'];
        if (d.Present) {
            error = std::string("drive ") + letter + ": is mapped twice";
            return false;
        }
        d.Root = Canonical(dir);
        if (d.Root.empty() || !IsDirectory(d.Root)) {
            error = std::string("drive ") + letter + ": no such directory: " + dir;
            return false;
        }
        d.Present = true;
        d.Label = DosUpper(Utf8ToCp437(label, '_'));
        if (d.Label.size() > 11) d.Label.resize(11);
        any = true;
    }
    if (!any) {
        error = "no drive is mapped";
        return false;
    }
    for (int i = 0; i < 26; ++i)
        if (t.Drives[i].Present) { t.CurrentDrive = i; break; }
    table = t;
    return true;
}

std::string DriveMapText(const DriveTable& table) {
    std::string text;
    for (int i = 0; i < 26; ++i) {
        const HostDrive& d = table.Drives[i];
        if (!d.Present) continue;
        if (!text.empty()) text += ";";
        text += std::string(1, static_cast<char>('A' + i)) + "=" + d.Root;
        if (!d.Label.empty()) text += "|" + Cp437ToUtf8(d.Label);
    }
    return text;
}

bool LocateHostPath(const DriveTable& table, const std::string& host, int& drive,
                    std::vector<std::string>& parts) {
    size_t best = 0;
    drive = -1;
    for (int i = 0; i < 26; ++i) {
        const HostDrive& d = table.Drives[i];
        if (!d.Present) continue;
        const std::string& r = d.Root;
        bool inside = r == "/" || host == r ||
                      (host.size() > r.size() && host.compare(0, r.size(), r) == 0 && host[r.size()] == '/');
        if (inside && (drive < 0 || r.size() > best)) {
            drive = i;
            best = r.size();
        }
    }
    if (drive < 0) return false;
    parts = SplitHost(host.substr(table.Drives[drive].Root == "/" ? 0 : best));
    return true;
}

bool LoadDriveTable(DriveTable& table, std::string& error) {
    const char* map = getenv(DriveMapVariable);
    if (!ParseDriveMap(map && *map ? map : "C=/", table, error)) return false;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        int drive;
        std::vector<std::string> parts;
        if (LocateHostPath(table, cwd, drive, parts)) {
            table.CurrentDrive = drive;
            table.Drives[drive].Current = parts;
        }
    }
    for (int i = 0; i < 26; ++i) {
        HostDrive& d = table.Drives[i];
        if (!d.Present) continue;
        std::string name = std::string(DirVariablePrefix) + static_cast<char>('A' + i);
        const char* dir = getenv(name.c_str());
        if (!dir) continue;
        std::vector<std::string> parts = SplitHost(dir);
        bool ok = true;
        for (const std::string& p : parts) ok = ok && p != "." && p != "..";
        if (ok && IsDirectory(HostPath(d, parts))) d.Current = parts;
    }
    const char* current = getenv(CurrentDriveVariable);
    if (current && current[0]) {
        char letter = current[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        if (letter >= 'A' && letter <= 'Z' && table.Drives[letter - 'A'].Present)
            table.CurrentDrive = letter - 'A';
    }
    RepairCurrentDirs(table);
    return true;
}

std::vector<std::string> DriveTableEnvironment(const DriveTable& table) {
    std::vector<std::string> env;
    env.push_back(std::string(DriveMapVariable) + "=" + DriveMapText(table));
    env.push_back(std::string(CurrentDriveVariable) + "=" + static_cast<char>('A' + table.CurrentDrive));
    for (int i = 0; i < 26; ++i) {
        if (!table.Drives[i].Present) continue;
        env.push_back(std::string(DirVariablePrefix) + static_cast<char>('A' + i) + "=" +
                      JoinHost(table.Drives[i].Current));
    }
    return env;
}

std::string EncodeState(const DriveTable& table) {
    std::string s(1, static_cast<char>('A' + table.CurrentDrive));
    s += '\0';
    for (int i = 0; i < 26; ++i) {
        if (!table.Drives[i].Present) continue;
        s += static_cast<char>('A' + i);
        s += ':';
        s += JoinHost(table.Drives[i].Current);
        s += '\0';
    }
    return s;
}

void AdoptState(DriveTable& table, const std::string& state) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < state.size()) {
        size_t end = state.find('\0', at);
        if (end == std::string::npos) break;  // a cut-off field is not taken
        fields.push_back(state.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.size() < 2 || f[0] < 'A' || f[0] > 'Z' || f[1] != ':') continue;
        HostDrive& d = table.Drives[f[0] - 'A'];
        if (!d.Present) continue;
        std::vector<std::string> parts = SplitHost(f.substr(2));
        bool ok = true;
        for (const std::string& p : parts) ok = ok && p != "." && p != "..";
        if (ok && IsDirectory(HostPath(d, parts))) d.Current = parts;
    }
    if (!fields.empty() && fields[0].size() == 1 && fields[0][0] >= 'A' && fields[0][0] <= 'Z' &&
        table.Drives[fields[0][0] - 'A'].Present)
        table.CurrentDrive = fields[0][0] - 'A';
}

std::string DosPathOfHost(const DriveTable& table, const std::string& host) {
    int drive;
    std::vector<std::string> parts;
    if (!LocateHostPath(table, host, drive, parts)) return "";
    return DosDirectoryText(table, drive, parts);
}

void RepairCurrentDirs(DriveTable& table) {
    for (HostDrive& d : table.Drives) {
        if (!d.Present) continue;
        while (!d.Current.empty() && !IsDirectory(HostPath(d, d.Current))) d.Current.pop_back();
    }
}

DosPath SplitDosPath(const DriveTable& table, const std::string& path) {
    DosPath p;
    size_t at = 0;
    p.Drive = table.CurrentDrive;
    if (path.size() >= 2 && path[1] == ':') {
        char letter = static_cast<char>(UpperByte(static_cast<uint8_t>(path[0])));
        p.Drive = letter >= 'A' && letter <= 'Z' ? letter - 'A' : 26;
        p.DriveGiven = true;
        at = 2;
    }
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (at < path.size() && separator(path[at])) p.Absolute = true;
    std::string part;
    for (size_t i = at; i <= path.size(); ++i) {
        if (i == path.size() || separator(path[i])) {
            if (!part.empty()) p.Parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    p.Trailing = path.size() > at && separator(path.back()) && !(p.Absolute && p.Parts.empty());
    return p;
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
    if (ListDirectory(dir, entries)) {
        int i = FindEntry(entries, part);
        if (i < 0 || !entries[static_cast<size_t>(i)].IsDir) return false;
        at.push_back(entries[static_cast<size_t>(i)].Host);
        return true;
    }
    // A directory that may be entered but not read: only the exact name.
    std::string host = Cp437ToUtf8(part);
    if (HasWildcard(part) || !IsDirectory(dir + "/" + host)) return false;
    at.push_back(host);
    return true;
}
}  // namespace

int WalkDirectories(const DriveTable& table, const DosPath& path, int count,
                    std::vector<std::string>& hostParts) {
    if (path.Drive < 0 || path.Drive >= 26 || !table.Drives[path.Drive].Present) return 15;
    const HostDrive& drive = table.Drives[path.Drive];
    std::vector<std::string> at;
    if (!path.Absolute) at = drive.Current;
    if (!IsDirectory(HostPath(drive, at))) return 3;
    size_t n = count < 0 ? path.Parts.size() : std::min(path.Parts.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < n; ++i)
        if (!StepInto(drive, at, path.Parts[i])) return 3;
    hostParts = at;
    return 0;
}

std::string DosDirectoryText(const DriveTable& table, int drive, const std::vector<std::string>& parts) {
    std::string text = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    if (drive < 0 || drive >= 26) return text;
    const HostDrive& d = table.Drives[drive];
    std::vector<std::string> at;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string name;
        std::vector<HostEntry> entries;
        if (ListDirectory(HostPath(d, at), entries))
            for (const HostEntry& e : entries)
                if (e.Host == parts[i]) name = e.Dos;
        if (name.empty()) name = CutToShortName(HostNameUpper(parts[i]));
        text += (i ? "\\" : "") + name;
        at.push_back(parts[i]);
    }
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
    if (ListDirectory(t.HostDir, entries)) {
        int i = FindEntry(entries, last);
        if (i >= 0) {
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
