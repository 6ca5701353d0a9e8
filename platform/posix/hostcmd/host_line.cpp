#include "platform/posix/hostcmd/host_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/terminal/cp437.h"

namespace posix {

const char* const InterpreterName = "hostcmd";

namespace {

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Typed text (UTF-8 of code page 437) as kesto's screen would show it.
std::string Shown(const std::string& typed) { return ShownText(Utf8ToCp437(typed, '?')); }

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool SafeForShell(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (std::string("_./+,:=@%^-").find(static_cast<char>(c)) != std::string::npos) continue;
        return false;
    }
    return true;
}

std::string Quote(const std::string& s) {
    if (SafeForShell(s)) return s;
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool IsOperator(char c) { return std::string("|&;<>()\n").find(c) != std::string::npos; }

struct Word {
    std::string Raw;
    std::string Value;       // quotes taken away
    bool Expands = false;    // $ or ` outside single quotes
    bool Quoted = false;
    bool SingleQuoted = false;  // some of it in single quotes: never a host path
    bool Glob = false;       // * or ? outside quotes
    bool Unclosed = false;   // a quote not closed before the end
};

// From `at`, one word up to a blank or operator outside quotes.
Word ReadWord(const std::string& line, size_t& at) {
    Word w;
    char quote = 0;
    while (at < line.size()) {
        char c = line[at];
        if (!quote && (c == ' ' || c == '\t' || IsOperator(c))) break;
        w.Raw += c;
        ++at;
        if (quote) {
            if (c == quote) {
                quote = 0;
                continue;
            }
            if (quote == '"' && (c == '$' || c == '`')) w.Expands = true;
            w.Value += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            w.Quoted = true;
            w.SingleQuoted = w.SingleQuoted || c == '\'';
            continue;
        }
        if (c == '$' || c == '`') w.Expands = true;
        if (c == '*' || c == '?' || c == '[') w.Glob = true;
        w.Value += c;
    }
    w.Unclosed = quote != 0;
    return w;
}

const char NullDevice[] = "/dev/null";

// DOS's null device: NUL in any case, with any extension, in any folder.
bool NamesNul(const std::string& path) {
    std::string last = path.substr(path.find_last_of("/:") == std::string::npos ? 0 : path.find_last_of("/:") + 1);
    return Lower(last.substr(0, last.find('.'))) == "nul";
}

bool IsAssignment(const std::string& v) {
    size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (size_t i = 0; i < eq; ++i) {
        char c = v[i];
        bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// Entries of a host directory that a DOS wildcard part matches, hidden
// ones left out as DOS does.
std::vector<std::string> MatchWildcard(const std::string& hostDir, const std::string& part) {
    std::vector<std::string> names;
    std::vector<HostEntry> entries;
    std::string pattern = DosMaskPattern(Utf8ToCp437(part, '_'));
    if (!ListDirectory(hostDir, entries, &pattern)) return names;
    for (const HostEntry& e : entries)
        if (!(e.Attr & 0x02)) names.push_back(e.Host);
    return names;
}

// A word that holds a path: the host form, or `value` itself when it
// names nothing known. Several results for a wildcard.
std::vector<std::string> ConvertPath(const DriveTable& table, const std::string& value, bool glob,
                                     bool& changed) {
    changed = false;
    DosPath path = SplitDosPath(table, value);
    if (path.Drive >= 26 || !table.Drives[path.Drive].Present) return {value};
    const HostDrive& drive = table.Drives[path.Drive];
    const std::vector<std::string>& parts = path.Parts;
    bool relative = !path.DriveGiven && !path.Absolute;
    std::vector<std::string> at = path.Absolute ? std::vector<std::string>() : drive.Current;
    std::vector<std::string> out;  // the relative form, part by part
    std::vector<std::string> rest;  // parts that name nothing, as typed
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (!rest.empty()) {
            rest.push_back(part);
            continue;
        }
        if (part == ".") {
            out.push_back(part);
            continue;
        }
        if (part == "..") {
            // Never above the drive's root.
            if (at.empty()) {
                relative = false;
            } else {
                at.pop_back();
                out.push_back(part);
            }
            continue;
        }
        std::string dir = HostPath(drive, at);
        if (glob && i + 1 == parts.size() && HasWildcard(part)) {
            std::vector<std::string> names = MatchWildcard(dir, part);
            if (names.empty()) {
                rest.push_back(part);
                continue;
            }
            std::vector<std::string> results;
            std::string prefix;
            for (const std::string& o : out) prefix += o + "/";
            for (const std::string& n : names) {
                std::string r = relative ? prefix + n : Join(dir, n);
                // Not an option to the program: DOS's "del *.txt" takes
                // every name it matches as a file.
                results.push_back(r[0] == '-' ? "./" + r : r);
            }
            changed = true;
            return results;
        }
        std::string name = LookupPart(dir, part);
        if (name.empty()) {
            if (i == 0 && relative) return {value};
            rest.push_back(part);
            continue;
        }
        at.push_back(name);
        out.push_back(name);
    }
    std::string result;
    if (relative) {
        for (const std::string& p : out) result += (result.empty() ? "" : "/") + p;
        for (const std::string& p : rest) result += (result.empty() ? "" : "/") + p;
        if (result.empty()) result = ".";
    } else {
        result = HostPath(drive, at);
        for (const std::string& p : rest) result = Join(result, p);
    }
    if (path.Trailing && result.back() != '/') result += "/";
    changed = result != value;
    return {result};
}

}  // namespace

std::string LookupPart(const std::string& hostDir, const std::string& part) {
    if (part.empty()) return "";
    std::vector<HostEntry> entries;
    if (!ListDirectory(hostDir, entries, nullptr, EntryDetails::None)) return Exists(Join(hostDir, part)) ? part : "";
    // The host's own name first, byte for byte; then the name the shell
    // shows, so that a word means what ls listed. No 8.3 cutting: a long
    // host name typed in full must not land on a different file.
    for (const HostEntry& e : entries)
        if (e.Host == part) return part;
    bool lossy = false;
    std::string upper = DosUpper(Utf8ToCp437(part, '_', &lossy));
    if (!lossy && !HasWildcard(upper))
        for (const HostEntry& e : entries)
            if (e.Dos == upper) return e.Host;
    // Another case only when no other name is the same in that case.
    std::string found;
    for (const HostEntry& e : entries)
        if (Lower(e.Host) == Lower(part)) {
            if (!found.empty()) return "";
            found = e.Host;
        }
    return found;
}

LineKind ClassifyLine(const std::string& text, std::string& argument) {
    std::string line = Trim(text);
    argument.clear();
    if (line.empty()) return LineKind::Empty;
    if (line.size() == 2 && line[1] == ':' && ((line[0] | 0x20) >= 'a' && (line[0] | 0x20) <= 'z'))
        return LineKind::ChangeDrive;
    std::string low = Lower(line);
    for (const char* name : {"chdir", "cd"}) {
        std::string n = name;
        if (low.compare(0, n.size(), n) != 0) continue;
        if (low.size() > n.size() && std::string(" \t\\/.").find(low[n.size()]) == std::string::npos) continue;
        std::string arg = Trim(line.substr(n.size()));
        // One word is the name with its quotes of either kind taken away.
        size_t at = 0;
        Word w = ReadWord(arg, at);
        if (at == arg.size() && !w.Expands && !w.Unclosed) {
            argument = w.Value;
            return LineKind::ChangeDir;
        }
        // A cd inside a compound line belongs to /bin/sh; several plain
        // words are one name, as DOS takes them.
        if (arg.find_first_of(";&|<>()`$\n\"'") != std::string::npos) return LineKind::Shell;
        argument = arg;
        return LineKind::ChangeDir;
    }
    return LineKind::Shell;
}

bool ChangeDrive(DriveTable& table, const std::string& text, std::string& message) {
    std::string line = Trim(text);
    DosPath path = SplitDosPath(table, line);
    if (path.Drive >= 26 || !table.Drives[path.Drive].Present) {
        message = std::string(InterpreterName) + ": no such drive: " + Shown(line);
        return false;
    }
    table.CurrentDrive = path.Drive;
    return true;
}

bool ChangeDirectory(DriveTable& table, const std::string& argument, std::string& message) {
    DosPath path = SplitDosPath(table, argument);
    if (path.DriveGiven && (path.Drive >= 26 || !table.Drives[path.Drive].Present)) {
        message = std::string(InterpreterName) + ": no such drive: " + Shown(argument.substr(0, 2));
        return false;
    }
    HostDrive& drive = table.Drives[path.Drive];
    if (!path.Absolute && path.Parts.empty()) {
        // "cd" or "cd D:": says where that drive stands.
        message = ShownText(DosDirectoryText(table, path.Drive, drive.Current));
        return true;
    }
    std::vector<std::string> at = path.Absolute ? std::vector<std::string>() : drive.Current;
    for (const std::string& part : path.Parts) {
        if (part == "." || part == "..") {
            host::FollowParts(at, {part});
            continue;
        }
        std::string name = LookupPart(HostPath(drive, at), part);
        if (name.empty() || !IsDirectory(Join(HostPath(drive, at), name)) || HasWildcard(part)) {
            message = std::string(InterpreterName) + ": cd: no such directory: " + Shown(argument);
            return false;
        }
        at.push_back(name);
    }
    // A drive whose folder has gone (or is now a file) has no root to go to.
    if (!IsDirectory(HostPath(drive, at))) {
        message = std::string(InterpreterName) + ": cd: no such directory: " + Shown(argument);
        return false;
    }
    if (access(HostPath(drive, at).c_str(), X_OK) != 0) {
        message = std::string(InterpreterName) + ": cd: cannot enter: " + Shown(argument);
        return false;
    }
    drive.Current = at;
    return true;
}

std::string ConvertLine(const DriveTable& table, const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\\') c = '/';
    std::string out;
    bool commandPosition = true;
    bool redirectTarget = false;
    size_t at = 0;
    while (at < line.size()) {
        char c = line[at];
        if (c == ' ' || c == '\t') {
            out += c;
            ++at;
            continue;
        }
        if (IsOperator(c)) {
            out += c;
            ++at;
            bool redirect = c == '<' || c == '>' ||
                            (c == '&' && at >= 2 && (line[at - 2] == '<' || line[at - 2] == '>'));
            if (redirect) {
                redirectTarget = true;
            } else {
                commandPosition = true;
                redirectTarget = false;
            }
            continue;
        }
        if (c == '#') {
            out += line.substr(at);
            break;
        }
        Word w = ReadWord(line, at);
        // The number of a redirection ("2>") is no word.
        if (at < line.size() && (line[at] == '<' || line[at] == '>') && !w.Quoted &&
            w.Raw.find_first_not_of("0123456789") == std::string::npos) {
            out += w.Raw;
            continue;
        }
        bool isCommand = commandPosition && !redirectTarget;
        if (isCommand && IsAssignment(w.Value) && !w.Expands) {
            out += w.Raw;
            continue;
        }
        bool target = redirectTarget;
        if (!redirectTarget) commandPosition = false;
        redirectTarget = false;
        const std::string& v = w.Value;
        if (w.Expands || w.SingleQuoted || v == NullDevice) {
            out += w.Raw;
            continue;
        }
        if (target && NamesNul(v)) {
            out += NullDevice;
            continue;
        }
        bool glob = w.Glob && !w.Quoted;
        bool pathLike = v.find('/') != std::string::npos ||
                        (v.size() >= 2 && v[1] == ':' && ((v[0] | 0x20) >= 'a' && (v[0] | 0x20) <= 'z'));
        std::vector<std::string> results;
        bool changed = false;
        if (pathLike) {
            results = ConvertPath(table, v, glob, changed);
        } else if (!isCommand && !v.empty() && v[0] != '-') {
            results = ConvertPath(table, v, glob, changed);
        }
        if (!changed) {
            out += w.Raw;
            continue;
        }
        for (size_t i = 0; i < results.size(); ++i) out += (i ? " " : "") + Quote(results[i]);
    }
    return out;
}

}  // namespace posix
