// The drive map: which host directory is which DOS drive, each drive's
// current directory, and how they are handed to and from the programs the
// shell runs.
#include "platform/posix/host_drives.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/cp437.h"

namespace posix {

// A DriveTable is filled from environment text by LoadDriveTable and turned back into variables by
// DriveTableEnvironment. Changes can also travel as one byte string, built by EncodeState and
// checked against an existing table by AdoptState. A directory is held as the list of host names
// below its drive's root; HostPath joins such a list to a full path and LocateHostPath finds the
// list again. That search compares plain text, so it relies on ParseDriveMap storing each root in
// resolved form.
const char* const DriveMapVariable = "KESTO_DRIVES";
const char* const CurrentDriveVariable = "KESTO_DRIVE";
const char* const DirVariablePrefix = "KESTO_DIR_";
const char* const StateFdVariable = "KESTO_STATE_FD";

namespace {
// realpath follows links and needs the path to exist, so an empty result means the directory could
// not be resolved.
std::string Canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return "";
    return buffer;
}

std::vector<std::string> SplitHost(const std::string& rest) {
    std::vector<std::string> parts;
    std::string part;
    // The index runs one past the end so that the last name is stored without a closing slash.
    // Empty names are dropped: "/a//b/" gives "a" and "b".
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
}  // namespace

bool IsHostDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HostPath(const HostDrive& drive, const std::vector<std::string>& parts) {
    if (parts.empty()) return drive.Root;
    std::string rest = JoinHost(parts);
    // A root of "/" already ends in the separator; joined the usual way, "usr" would become
    // "//usr".
    return drive.Root == "/" ? "/" + rest : drive.Root + "/" + rest;
}

// Entries are gathered in a local table that is copied out only on success, so a bad entry sets
// `error` and leaves the caller's table as it was.
bool ParseDriveMap(const std::string& text, DriveTable& table, std::string& error) {
    DriveTable t;
    bool any = false;
    size_t at = 0;
    // An empty text passes through once as an empty entry, is skipped and ends as "no drive is
    // mapped". A trailing ";" is harmless for the same reason.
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
        // The first bar ends the directory, so a directory with "|" in its name cannot be mapped;
        // further bars stay in the label.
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
        if (d.Root.empty() || !IsHostDirectory(d.Root)) {
            error = std::string("drive ") + letter + ": no such directory: " + dir;
            return false;
        }
        d.Present = true;
        d.Label = DosUpper(Utf8ToCp437(label, '_'));
        // Cut after the conversion, when each character is one byte; cutting the UTF-8 text could
        // split a character.
        if (d.Label.size() > 11) d.Label.resize(11);
        any = true;
    }
    if (!any) {
        error = "no drive is mapped";
        return false;
    }
    // The lowest mapped letter is the default, whatever the order of the text: "D=/x;C=/" starts
    // on C.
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

// The longest matching root wins: with C=/ and H=/home/me, "/home/me/docs" is on H with the one
// part "docs". If two drives share a root, the lower letter keeps it. On failure `drive` is -1.
bool LocateHostPath(const DriveTable& table, const std::string& host, int& drive,
                    std::vector<std::string>& parts) {
    size_t best = 0;
    drive = -1;
    for (int i = 0; i < 26; ++i) {
        const HostDrive& d = table.Drives[i];
        if (!d.Present) continue;
        const std::string& r = d.Root;
        // The slash after the root is checked so that /home/me does not claim /home/me2. "/" needs
        // its own case, as no second slash follows it.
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

// Later sources override earlier ones: the process's working directory first, then each drive's
// directory variable, then the current drive variable.
bool LoadDriveTable(DriveTable& table, std::string& error, bool keepGone) {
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
        // The parts are joined below the root, so ".." would lead out of the drive; such a value
        // is ignored as a whole.
        for (const std::string& p : parts) ok = ok && p != "." && p != "..";
        // An empty value gives no parts and so selects the root. A missing directory is accepted
        // only with keepGone; otherwise the drive keeps the directory it had.
        if (ok && (keepGone || IsHostDirectory(HostPath(d, parts)))) d.Current = parts;
    }
    const char* current = getenv(CurrentDriveVariable);
    if (current && current[0]) {
        char letter = current[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        if (letter >= 'A' && letter <= 'Z' && table.Drives[letter - 'A'].Present)
            table.CurrentDrive = letter - 'A';
    }
    return true;
}

std::vector<std::string> DriveTableEnvironment(const DriveTable& table) {
    std::vector<std::string> env;
    env.push_back(std::string(DriveMapVariable) + "=" + DriveMapText(table));
    env.push_back(std::string(CurrentDriveVariable) + "=" + static_cast<char>('A' + table.CurrentDrive));
    // A drive at its root still gets a variable, with an empty value; without it LoadDriveTable
    // could keep the directory taken from the working directory.
    for (int i = 0; i < 26; ++i) {
        if (!table.Drives[i].Present) continue;
        env.push_back(std::string(DirVariablePrefix) + static_cast<char>('A' + i) + "=" +
                      JoinHost(table.Drives[i].Current));
    }
    return env;
}

// With D current, C at its root and D in work/src, the bytes are "D", "C:" and "D:work/src", each
// ended by a NUL, which no host name can contain.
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
    // Field 0 is the current drive; the rest are directories, each judged alone, so one bad field
    // does not spoil the others. Drives absent from this table are skipped, and the map itself
    // never changes here.
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.size() < 2 || f[0] < 'A' || f[0] > 'Z' || f[1] != ':') continue;
        HostDrive& d = table.Drives[f[0] - 'A'];
        if (!d.Present) continue;
        std::vector<std::string> parts = SplitHost(f.substr(2));
        bool ok = true;
        for (const std::string& p : parts) ok = ok && p != "." && p != "..";
        if (ok && IsHostDirectory(HostPath(d, parts))) d.Current = parts;
    }
    if (!fields.empty() && fields[0].size() == 1 && fields[0][0] >= 'A' && fields[0][0] <= 'Z' &&
        table.Drives[fields[0][0] - 'A'].Present)
        table.CurrentDrive = fields[0][0] - 'A';
}

// A path below no mapped root gives an empty string.
std::string DosPathOfHost(const DriveTable& table, const std::string& host) {
    int drive;
    std::vector<std::string> parts;
    if (!LocateHostPath(table, host, drive, parts)) return "";
    return DosDirectoryText(table, drive, parts);
}

}  // namespace posix
