// The drive map: which host directory is which DOS drive, each drive's
// current directory, and how they are handed to and from the programs the
// shell runs.
#include "platform/posix/drives/host_drives.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/terminal/cp437.h"

namespace posix {

// Turns the text of the drive map into a drive table and back, and translates host paths to drive
// positions. At start LoadDriveTable parses the map, places the current drive from the host's
// working directory, then lets the handed variables overrule that. DriveTableEnvironment writes
// the table as variables in the form that LoadDriveTable reads. EncodeState and AdoptState carry
// the same variables, less the map, as one block of bytes. Both ways in end in TakeHanded, so
// handed values meet the same checks.
const char* const DriveMapVariable = "KESTO_DRIVES";
const char* const CurrentDriveVariable = "KESTO_DRIVE";
const char* const DirVariablePrefix = "KESTO_DIR_";
const char* const StateFdVariable = "KESTO_STATE_FD";

namespace {
// Resolves links and dots to an absolute path; empty when realpath fails, as for a missing
// directory.
std::string Canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return "";
    return buffer;
}

std::vector<std::string> SplitHost(const std::string& rest) { return host::SplitParts(rest, "/"); }

std::string JoinHost(const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? "/" : "") + parts[i];
    return s;
}
}  // namespace

// stat follows links, so a link to a directory counts as one.
bool IsHostDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HostPath(const HostDrive& drive, const std::vector<std::string>& parts) {
    if (parts.empty()) return drive.Root;
    std::string rest = JoinHost(parts);
    // The root "/" already ends in the separator: "/" with home and u gives "/home/u", not
    // "//home/u".
    return drive.Root == "/" ? "/" + rest : drive.Root + "/" + rest;
}

namespace {
// What keeps a root from going through the map's text exactly as it is;
// empty when nothing does.
std::string Uncarried(const std::string& root) {
    for (unsigned char c : root) {
        // Both separate parts of the map's text, ';' the entries and '|' the label, and the text
        // has no way to escape them.
        if (c == ';' || c == '|') return std::string("\"") + static_cast<char>(c) + "\"";
        if (c < 0x20 || c == 0x7F) return "a control character";
    }
    // ParseDriveMap strips blanks from the end of an entry, so a root without a label would come
    // back shorter. The root must not be empty here; ParseDriveMap refuses an empty one before it
    // asks.
    if (root.back() == ' ' || root.back() == '\t') return "a blank at its end";
    return "";
}

std::string Shown(const std::string& host) { return ShownText(Utf8ToCp437(host, '?')); }

// A handed directory: names below the root, no "." or "..", and there
// unless one that has gone is asked for.
bool TakeDirectory(HostDrive& d, const std::string& text, bool keepGone) {
    std::vector<std::string> parts = SplitHost(text);
    for (const std::string& p : parts)
        if (p == "." || p == "..") return false;
    // On refusal the drive's Current stays as it was, since it is assigned only after the checks.
    if (!keepGone && !IsHostDirectory(HostPath(d, parts))) return false;
    d.Current = parts;
    return true;
}

// The current drive and directories from the handed variables, as
// `value` gives them (null for one not handed).
template <typename Lookup>
void TakeHanded(DriveTable& table, Lookup value, bool keepGone) {
    for (int i = 0; i < 26; ++i) {
        HostDrive& d = table.Drives[i];
        // A directory handed for a letter that is not mapped is ignored.
        if (!d.Present) continue;
        const char* dir = value(std::string(DirVariablePrefix) + static_cast<char>('A' + i));
        if (dir) TakeDirectory(d, dir, keepGone);
    }
    const char* current = value(CurrentDriveVariable);
    // Only a value of exactly one character is taken, in either case. Anything else, or a letter
    // without a drive, leaves CurrentDrive as the caller set it.
    if (current && current[0] && !current[1]) {
        uint8_t letter = UpperByte(static_cast<uint8_t>(current[0]));
        if (letter >= 'A' && letter <= 'Z' && table.Drives[letter - 'A'].Present) table.CurrentDrive = letter - 'A';
    }
}
}  // namespace

bool ParseDriveMap(const std::string& text, DriveTable& table, std::string& error, bool handed) {
    // Built apart and copied at the end, so a map that fails leaves the caller's table untouched.
    DriveTable t;
    bool any = false;
    size_t at = 0;
    // The last entry sets `at` to size + 1, which ends the loop. A ';' at the very end gives one
    // more, empty entry, which is skipped like other blank ones.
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
        // The shortest entry that passes has three characters, as "C=/"; "C=" alone is refused.
        if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != '=') {
            error = "not a drive entry (letter=directory|label): \"" + Shown(entry) + "\"";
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
        // Letters are compared in upper case, so "c=/a;C=/b" fails here.
        if (d.Present) {
            error = std::string("drive ") + letter + ": is mapped twice";
            return false;
        }
        // A map handed down by the shell holds its roots as they are: one
        // that has gone since is a drive whose paths lead nowhere, and one
        // that became a link must not lead somewhere else than the shell's.
        if (handed && dir[0] == '/') {
            d.Root = dir;
        } else {
            // LocateHostPath compares paths as plain text, and getcwd gives a path with its links
            // resolved, so a root kept as a link would not match it.
            d.Root = Canonical(dir);
            if (d.Root.empty() || !IsHostDirectory(d.Root)) {
                error = std::string("drive ") + letter + ": no such directory: " + Shown(dir);
                return false;
            }
        }
        std::string why = Uncarried(d.Root);
        if (!why.empty()) {
            error = std::string("drive ") + letter + ": the directory's path holds " + why +
                    ", which cannot be handed on to programs: " + Shown(d.Root);
            return false;
        }
        d.Present = true;
        d.Label = DosUpper(Utf8ToCp437(label, '_'));
        // Cut after the conversion, so the limit counts code page bytes and splits no UTF-8
        // character.
        if (d.Label.size() > 11) d.Label.resize(11);
        any = true;
    }
    if (!any) {
        error = "no drive is mapped";
        return false;
    }
    // The lowest mapped letter is the current drive until something better is known: "F=/y;D=/x"
    // gives index 3, D.
    for (int i = 0; i < 26; ++i)
        if (t.Drives[i].Present) { t.CurrentDrive = i; break; }
    table = t;
    return true;
}

// The inverse of ParseDriveMap. Roots go in unescaped, which relies on Uncarried having refused
// those that hold a separator.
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
        // The character after the root must be '/', or a root "/home/u" would also claim
        // "/home/user".
        bool inside = r == "/" || host == r ||
                      (host.size() > r.size() && host.compare(0, r.size(), r) == 0 && host[r.size()] == '/');
        // The longest root wins: with C=/ and D=/home/u, "/home/u/docs" is on D with the part
        // docs. Of equal roots the lowest letter stays, as only a longer one replaces it.
        if (inside && (drive < 0 || r.size() > best)) {
            drive = i;
            best = r.size();
        }
    }
    if (drive < 0) return false;
    parts = SplitHost(host.substr(table.Drives[drive].Root == "/" ? 0 : best));
    return true;
}

bool LoadDriveTable(DriveTable& table, std::string& error, bool keepGone) {
    const char* map = getenv(DriveMapVariable);
    // An unset or empty variable maps the whole host as C. keepGone also serves as `handed`, so
    // roots and directories that have gone are kept together.
    if (!ParseDriveMap(map && *map ? map : "C=/", table, error, keepGone)) return false;
    char cwd[PATH_MAX];
    // When this fails, or the directory lies on no drive, the choice of ParseDriveMap stands.
    if (getcwd(cwd, sizeof cwd)) {
        int drive;
        std::vector<std::string> parts;
        if (LocateHostPath(table, cwd, drive, parts)) {
            table.CurrentDrive = drive;
            table.Drives[drive].Current = parts;
        }
    }
    // Must come after the working directory is placed, so that the handed drive and directories
    // win over it.
    TakeHanded(table, [](const std::string& name) { return getenv(name.c_str()); }, keepGone);
    return true;
}

std::vector<std::string> DriveTableEnvironment(const DriveTable& table) {
    std::vector<std::string> env;
    env.push_back(std::string(DriveMapVariable) + "=" + DriveMapText(table));
    env.push_back(std::string(CurrentDriveVariable) + "=" + static_cast<char>('A' + table.CurrentDrive));
    for (int i = 0; i < 26; ++i) {
        if (!table.Drives[i].Present) continue;
        // The directory is written relative to the root, without a leading '/'; a drive at its
        // root gets an empty value.
        env.push_back(std::string(DirVariablePrefix) + static_cast<char>('A' + i) + "=" +
                      JoinHost(table.Drives[i].Current));
    }
    return env;
}

// The same variables as handed down, each ended by a NUL, which no name
// holds; the map itself is not handed back.
std::string EncodeState(const DriveTable& table) {
    std::string s;
    // The '=' belongs to the comparison: KESTO_DRIVE begins like KESTO_DRIVES and must stay in.
    for (const std::string& v : DriveTableEnvironment(table))
        if (v.compare(0, strlen(DriveMapVariable) + 1, std::string(DriveMapVariable) + "=") != 0) s += v + '\0';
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
    // The pointers returned lead into `fields`, which must outlive TakeHanded. Of two fields with
    // the same name the first counts.
    auto value = [&](const std::string& name) -> const char* {
        for (const std::string& f : fields)
            if (f.size() > name.size() && f.compare(0, name.size(), name) == 0 && f[name.size()] == '=')
                return f.c_str() + name.size() + 1;
        return nullptr;
    };
    // With keepGone false, a directory that is no longer there is passed over and the drive keeps
    // the one it had.
    TakeHanded(table, value, false);
}

std::string DosPathOfHost(const DriveTable& table, const std::string& host) {
    int drive;
    std::vector<std::string> parts;
    // An empty result means that no mapped drive holds the path.
    if (!LocateHostPath(table, host, drive, parts)) return "";
    return DosDirectoryText(table, drive, parts);
}

}  // namespace posix
