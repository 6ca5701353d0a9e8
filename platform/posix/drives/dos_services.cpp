#include "platform/posix/drives/dos_services.h"

#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/dos.h"
#include "platform/host/dos_mask.h"
#include "platform/posix/terminal/cp437.h"
#include "platform/posix/drives/installation.h"
#include "platform/posix/drives/settings_text.h"
#include "platform/posix/terminal/terminal.h"

extern char** environ;

namespace posix {

DriveTable HostDrives;

namespace {

std::string ProgramFile;  // the running executable's host path
bool InSystemMode = false;

std::string Cut(const ShortString& s, size_t most) {
    return std::string(reinterpret_cast<const char*>(s.Text), s.Length > most ? most : s.Length);
}

ShortString Short(const std::string& s) {
    ShortString r;
    r.Length = static_cast<uint8_t>(s.size() > 255 ? 255 : s.size());
    for (size_t i = 0; i < r.Length; ++i) r.Text[i] = static_cast<uint8_t>(s[i]);
    return r;
}

// A host error as the DOS code a program of the time would have seen.
uint16_t DosCode(int e, uint16_t notFound = 2) {
    switch (e) {
    case ENOENT: return notFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EMFILE: case ENFILE: return 4;
    case EBADF: return 6;
    case EXDEV: return 17;
    case EROFS: return 150;  // write-protected
    case ENXIO: case ENODEV: case ENOMEDIUM: return 152;  // drive not ready
    case EIO: return 162;  // general failure
    case ENOSPC: case EDQUOT: case EFBIG: return 101;
    }
    return 5;
}

void SyncHostDirectory() {
    const HostDrive& d = HostDrives.Drives[HostDrives.CurrentDrive];
    if (d.Present && chdir(HostPath(d, d.Current).c_str()) != 0) {
        // Left where it was; the next walk reports the missing directory.
    }
}

// --- Directory searches -------------------------------------------------

struct Found {
    std::string Name;
    uint8_t Attr;
    uint32_t Time;
    uint32_t Size;
};

struct Search {
    uint32_t Id = 0;
    std::vector<Found> Entries;
};

// A search lives in one of these slots until later searches reuse it; the
// caller's record holds the slot, its id and the position.
const int SearchSlots = 16;
Search Searches[SearchSlots];
uint32_t NextSearchId = 1;
const uint8_t SearchMagic = 0x5A;

uint32_t ModifiedTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? PackedTime(static_cast<long>(st.st_mtime)) : PackedTime(0);
}

// The entry of exactly that host name (CP437 `name`), with its details,
// as the one element of `entries`; false when the directory has none.
bool ExactEntry(const std::string& hostDir, const std::string& name, std::vector<HostEntry>& entries) {
    std::string host = Cp437ToUtf8(name);
    struct stat st;
    // Most names asked for are DOS names that no host name spells: one
    // look-up tells, before the directory's names are gone through.
    if (host == "." || host == ".." || lstat((hostDir + "/" + host).c_str(), &st) != 0) return false;
    if (!ListDirectory(hostDir, entries, nullptr, EntryDetails::None)) return false;
    for (HostEntry& e : entries)
        if (e.Host == host) {
            HostEntry found = std::move(e);
            entries.clear();
            if (!LookUpEntry(hostDir, found)) return false;
            entries.push_back(std::move(found));
            return true;
        }
    entries.clear();
    return false;
}

uint16_t Step(FindRecord& record) {
    uint8_t* b = record.SearchState;
    if (b[0] != SearchMagic || b[1] >= SearchSlots) return 18;
    Search& s = Searches[b[1]];
    uint32_t id = static_cast<uint32_t>(b[2] | b[3] << 8 | b[4] << 16 | static_cast<uint32_t>(b[5]) << 24);
    size_t next = static_cast<size_t>(b[6] | b[7] << 8);
    if (s.Id != id || next >= s.Entries.size()) return 18;
    const Found& f = s.Entries[next++];
    b[6] = static_cast<uint8_t>(next);
    b[7] = static_cast<uint8_t>(next >> 8);
    record.Attr = f.Attr;
    record.Time = f.Time;
    record.Size = f.Size;
    record.Name[0] = static_cast<uint8_t>(f.Name.size() > 12 ? 12 : f.Name.size());
    memcpy(record.Name + 1, f.Name.data(), record.Name[0]);
    return 0;
}

// --- Program runs --------------------------------------------------------

bool OurVariable(const char* entry) {
    for (const char* prefix : {DriveMapVariable, CurrentDriveVariable, StateFdVariable, ShortNamesFdVariable}) {
        size_t n = strlen(prefix);
        if (strncmp(entry, prefix, n) == 0 && entry[n] == '=') return true;
    }
    return strncmp(entry, DirVariablePrefix, strlen(DirVariablePrefix)) == 0;
}

std::string ReadAvailable(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            if (text.size() > 65536) break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return text;
}

// --- Settings files in a host folder ---------------------------------------
// Settings files kept elsewhere than beside the program in a drive are
// named to the shell by their host folder in CP437, shortened with "..."
// to leave room for the name within a file name's 127 characters.
std::string SettingsFolderText(const char* extension) {
    const Installation& in = ThisInstallation();
    int drive;
    std::vector<std::string> parts;
    // Beside a program in a drive they have DOS names; with no program
    // path at all they are looked for in the current directory.
    if (in.Beside && (in.Program.empty() || (LocateHostPath(HostDrives, in.Program, drive, parts) && !parts.empty())))
        return "";
    std::string text = Utf8ToCp437(SettingsHostFolder(extension), '?');
    if (text.empty() || text.back() != '/') text += '/';
    const size_t most = 127 - 9;  // "Kesto.hst"
    if (text.size() > most) text = "/..." + text.substr(text.find('/', text.size() - (most - 4)));
    return text;
}

// The host file a settings file name given out by SettingsFolder stands for.
bool PlacedSettingsFile(const std::string& name, std::string& host) {
    for (const char* extension : {".hst", ".als", ".col"}) {
        std::string text = SettingsFolderText(extension);
        if (text.empty() || name != text + "Kesto" + extension) continue;
        host = SettingsHostFolder(extension) + "/Kesto" + extension;
        return true;
    }
    return false;
}

// LocateFile, and the settings files in host folders.
FileTarget Locate(const std::string& name) {
    std::string host;
    if (!PlacedSettingsFile(name, host)) return LocateFile(HostDrives, name);
    FileTarget t;
    size_t slash = host.rfind('/');
    t.HostDir = slash ? host.substr(0, slash) : "/";
    t.HostName = host.substr(slash + 1);
    struct stat st;
    t.Exists = stat(host.c_str(), &st) == 0;
    t.IsDir = t.Exists && S_ISDIR(st.st_mode);
    t.Code = t.Exists ? 0 : IsHostDirectory(t.HostDir) ? 2 : 3;
    return t;
}

// A DOS handle holds 15 bits: a descriptor beyond them is closed again
// (too many open files, for the caller).
bool FitsHandle(int fd) {
    if (fd <= 0x7FFF) return true;
    close(fd);
    return false;
}

}  // namespace

bool StartHostDos(std::string& error) {
    if (!LoadDriveTable(HostDrives, error)) return false;
    char buffer[PATH_MAX];
    if (realpath("/proc/self/exe", buffer)) ProgramFile = buffer;
    SyncHostDirectory();
    return true;
}

int ReadCurrentDirectoryAhead() {
    const HostDrive& d = HostDrives.Drives[HostDrives.CurrentDrive];
    return d.Present ? ReadAhead(HostPath(d, d.Current)) : -1;
}

}  // namespace posix

using namespace posix;

uint16_t SearchFirst(const ShortString& mask, uint8_t attributes, FindRecord& record) {
    memset(record.SearchState, 0, sizeof record.SearchState);
    // Host paths have no DOS buffer to fit: the whole mask counts.
    std::string m = Cut(mask, 255);
    std::string dirText, last;
    host::SplitLastPart(m, dirText, last);
    DosPath p = SplitDosPath(HostDrives, dirText);
    std::vector<std::string> dir;
    if (WalkDirectories(HostDrives, p, -1, dir)) return 3;
    const HostDrive& drive = HostDrives.Drives[p.Drive];
    std::string hostDir = HostPath(drive, dir);
    std::string pattern = DosMaskPattern(last);

    static int nextSlot = 0;
    int slot = nextSlot;
    nextSlot = (nextSlot + 1) % SearchSlots;
    Search& s = Searches[slot];
    s.Id = NextSearchId++;
    if (NextSearchId == 0) NextSearchId = 1;
    s.Entries.clear();
    if (dir.empty()) {
        std::string label = drive.Label;
        label.resize(11, ' ');
        bool fits = !drive.Label.empty() && (attributes & 0x08);
        for (size_t i = 0; fits && i < 11; ++i) fits = pattern[i] == '?' || pattern[i] == label[i];
        if (fits) s.Entries.push_back(Found{LabelSearchName(drive.Label), 0x08, ModifiedTime(hostDir), 0});
    }
    if (attributes != 0x08) {
        if (!dir.empty() && (attributes & 0x10)) {
            std::vector<std::string> up = dir;
            up.pop_back();
            if (NameFitsDosPattern(".", pattern)) s.Entries.push_back(Found{".", 0x10, ModifiedTime(hostDir), 0});
            if (NameFitsDosPattern("..", pattern))
                s.Entries.push_back(Found{"..", 0x10, ModifiedTime(HostPath(drive, up)), 0});
        }
        std::vector<HostEntry> entries;
        // A name without wildcards that a host entry has exactly is that
        // entry, not the one whose DOS name it spells.
        if (!HasWildcard(last) && !last.empty() && ExactEntry(hostDir, last, entries)) {
            HostEntry& e = entries[0];
            if (!(e.Attr & 0x16 & ~attributes)) s.Entries.push_back(Found{std::move(e.Dos), e.Attr, e.Time, e.Size});
        } else if (!ListDirectory(hostDir, entries, &pattern,
                                  attributes & SearchNamesOnly ? EntryDetails::Kind : EntryDetails::All, false)) {
            // A directory that cannot be read is a failed search, not an
            // empty directory.
            s.Entries.clear();
            return 3;
        } else {
            s.Entries.reserve(s.Entries.size() + entries.size());
            for (HostEntry& e : entries) {
                if (e.Attr & 0x16 & ~attributes) continue;
                s.Entries.push_back(Found{std::move(e.Dos), e.Attr, e.Time, e.Size});
            }
        }
    }
    if (s.Entries.size() > 0xFFFF) s.Entries.resize(0xFFFF);
    uint8_t* b = record.SearchState;
    b[0] = SearchMagic;
    b[1] = static_cast<uint8_t>(slot);
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(s.Id >> (8 * i));
    uint16_t code = Step(record);
    if (code == 18 && !HasWildcard(last)) return 2;
    return code;
}

uint16_t SearchNext(FindRecord& record) { return Step(record); }

ShortString GetCurrentDir(uint8_t drive) {
    int d = drive == 0 ? HostDrives.CurrentDrive : drive - 1;
    if (d < 0 || d >= 26 || !HostDrives.Drives[d].Present)
        return Short(std::string(1, static_cast<char>('A' + (d < 0 || d >= 26 ? 0 : d))) + ":\\");
    return Short(DirectoryTextFor(HostDrives, d, HostDrives.Drives[d].Current, 255));
}

uint16_t ChangeDir(const ShortString& path) {
    std::string s = Cut(path, 255);
    DosPath p = SplitDosPath(HostDrives, s);
    if (p.DriveGiven) {
        if (p.Drive >= 26 || !HostDrives.Drives[p.Drive].Present) return 15;
        HostDrives.CurrentDrive = p.Drive;
        SyncHostDirectory();
        if (s.size() == 2) return 0;
    }
    for (const std::string& part : p.Parts)
        if (HasWildcard(part)) return 3;
    if (!p.Absolute && p.Parts.empty()) return 3;
    std::vector<std::string> dir;
    if (WalkDirectories(HostDrives, p, -1, dir)) return 3;
    HostDrive& d = HostDrives.Drives[p.Drive];
    if (access(HostPath(d, dir).c_str(), X_OK) != 0) return 5;
    d.Current = dir;
    SyncHostDirectory();
    return 0;
}

ShortString ExpandPath(const ShortString& text) {
    DosPath p = SplitDosPath(HostDrives, Cut(text, 255));
    int drive = p.Drive < 26 ? p.Drive : HostDrives.CurrentDrive;
    std::vector<std::string> parts;
    if (!p.Absolute) parts = host::SplitParts(Cut(GetCurrentDir(static_cast<uint8_t>(drive + 1)), 255), "\\", 3);
    host::FollowParts(parts, p.Parts);
    std::string result = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    for (size_t i = 0; i < parts.size(); ++i) result += (i ? "\\" : "") + parts[i];
    if ((p.Parts.empty() || p.Trailing) && !parts.empty()) result += "\\";
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return Short(result);
}

ShortString GetEnvVar(const ShortString& name) {
    std::string n = Cut(name, 31);
    for (char& c : n)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (n.empty()) return Short("");
    const char* value = getenv(n.c_str());
    // Without an interpreter a line still reaches RunProgram, which says so.
    if (!value && InterpreterMissing && n == "COMSPEC") value = "hostcmd";
    std::string text = value ? Utf8ToCp437(value, '?') : "";
    // A value too long to hold reads as none: cut, it would name another
    // program or directory.
    return Short(text.size() > 255 ? "" : text);
}

// The settings files are named after the program's directory: it is made
// to fit with room for any 8.3 name within the 127 characters of a file
// name, and the Known list leads a shortened one back to the directory.
ShortString ProgramPath() {
    int drive;
    std::vector<std::string> parts;
    if (!LocateHostPath(HostDrives, ProgramFile, drive, parts) || parts.empty()) return Short("");
    std::string full = DosDirectoryText(HostDrives, drive, parts);
    std::string name = full.substr(full.find_last_of('\\') + 1);
    parts.pop_back();
    std::string dir = DirectoryTextFor(HostDrives, drive, parts, 114);
    if (dir.back() != '\\') dir += '\\';
    return Short(dir + name);
}

ShortString SettingsFolder(const char* extension) { return Short(SettingsFolderText(extension)); }

ShortString SwapPlace() { return Short(""); }

// The host's exec refuses what is no program by itself.
uint8_t CheckProgramFile(const ShortString&) { return ProgramCheckRuns; }

void RunProgram(const ShortString& path, const ShortString& tail) {
    if (InterpreterMissing) {
        static bool told = false;
        if (!told) fprintf(stderr, "kesto: no COMSPEC and no hostcmd installed: only built-in commands run\n");
        told = true;
        return;
    }
    std::string program = Cut(path, 255);
    std::string host;
    if (!program.empty() && program[0] == '/') {
        host = Cp437ToUtf8(program);
    } else {
        FileTarget t = LocateFile(HostDrives, program);
        if (t.Code || t.IsDir) return;
        host = t.Full();
    }
    if (access(host.c_str(), X_OK) != 0) return;
    std::string argument = Cp437ToUtf8(Cut(tail, 126));

    int state[2];
    if (pipe2(state, O_CLOEXEC) != 0) state[0] = state[1] = -1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!OurVariable(*e)) env.push_back(*e);
    for (const std::string& v : DriveTableEnvironment(HostDrives)) env.push_back(v);
    if (state[1] >= 0) env.push_back(std::string(StateFdVariable) + "=" + std::to_string(state[1]));
    int names = HandShortNames();
    if (names >= 0) env.push_back(std::string(ShortNamesFdVariable) + "=" + std::to_string(names));
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {host.data(), argument.data(), nullptr};

    pid_t pid = fork();
    if (pid == 0) {
        RestoreChildSignals();
        if (state[1] >= 0) fcntl(state[1], F_SETFD, 0);
        if (names >= 0) fcntl(names, F_SETFD, 0);
        const HostDrive& d = HostDrives.Drives[HostDrives.CurrentDrive];
        if (chdir(HostPath(d, d.Current).c_str()) != 0) {
        }
        execve(host.c_str(), argv, envp.data());
        _exit(127);
    }
    if (state[1] >= 0) close(state[1]);
    if (names >= 0) close(names);
    if (pid > 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (state[0] >= 0) {
        std::string handed = ReadAvailable(state[0]);
        close(state[0]);
        if (pid > 0 && !handed.empty()) AdoptState(HostDrives, handed);
    }
    // A program may have removed a current directory, which DOS never
    // allows: the drive still stands there, and the prompt shows it,
    // rather than moving anywhere the user did not go.
    SyncHostDirectory();
}

void SwapSystemHandlers() {
    InSystemMode = !InSystemMode;
    if (InSystemMode) EnterSystemMode();
    else LeaveSystemMode();
}

// --- Files ---------------------------------------------------------------

uint16_t BackendOpenRead(const char* name, int16_t& handle) {
    FileTarget t = Locate(name);
    if (t.Code) return t.Code;
    if (t.IsDir) return 5;
    struct stat st;
    // Only plain files: a pipe or device would hold the shell up.
    if (stat(t.Full().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return 5;
    int fd = open(t.Full().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DosCode(errno);
    if (!FitsHandle(fd)) return 4;
    StartDecoding(fd, t.Full());
    handle = static_cast<int16_t>(fd);
    return 0;
}

uint16_t BackendCreate(const char* name, int16_t& handle) {
    FileTarget t = Locate(name);
    if (t.Code == 3) return 3;
    if (t.IsDir) return 5;
    int fd = open(t.Full().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return DosCode(errno, 3);
    if (!FitsHandle(fd)) return 4;
    StartEncoding(fd, t.Full());
    handle = static_cast<int16_t>(fd);
    return 0;
}

uint16_t BackendRead(int16_t handle, uint8_t* buffer, uint16_t count, uint16_t& got) {
    got = 0;
    int error = 0;
    if (ReadDecoded(handle, buffer, count, got, error)) return !error ? 0 : error == EIO ? 161 : DosCode(error);
    for (;;) {
        ssize_t n = read(handle, buffer, count);
        if (n >= 0) {
            got = static_cast<uint16_t>(n);
            return 0;
        }
        if (errno == EINTR) continue;
        return errno == EIO ? 161 : DosCode(errno);  // 161: read fault
    }
}

uint16_t BackendWriteFile(int16_t handle, const uint8_t* buffer, uint16_t count) {
    int error = 0;
    if (WriteEncoded(handle, buffer, count, error)) return !error ? 0 : error == EIO ? 160 : DosCode(error);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(handle, buffer + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return 101;
        return errno == EIO ? 160 : DosCode(errno);  // 160: write fault
    }
    return 0;
}

uint16_t BackendClose(int16_t handle) {
    if (int error = FinishText(handle)) {
        close(handle);
        return error == EIO ? 160 : DosCode(error);
    }
    if (close(handle) == 0 || errno == EINTR) return 0;
    return DosCode(errno);
}

uint16_t BackendDelete(const char* name) {
    FileTarget t = Locate(name);
    if (t.Code) return t.Code;
    if (t.IsDir) return 5;
    if (unlink(t.Full().c_str()) != 0) return DosCode(errno);
    return 0;
}

uint16_t BackendAttributes(const char* name, uint8_t& attr) {
    FileTarget t = Locate(name);
    if (t.Code) return t.Code;
    struct stat st;
    if (stat(t.Full().c_str(), &st) != 0) return DosCode(errno);
    attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    // No write bit for anyone protects a file even from root; a file system
    // mounted read-only is a write-protected disk instead.
    if (!S_ISDIR(st.st_mode) &&
        ((st.st_mode & 0222) == 0 || (access(t.Full().c_str(), W_OK) != 0 && errno != EROFS)))
        attr |= 0x01;
    return 0;
}

// The time to the nanosecond and the file's number folded together: a
// save by an editor makes a new file, a change in place a new time.
uint16_t BackendFileStamp(const char* name, uint32_t& time, int32_t& size) {
    FileTarget t = Locate(name);
    if (t.Code) return t.Code;
    struct stat st;
    if (stat(t.Full().c_str(), &st) != 0) return DosCode(errno);
    if (S_ISDIR(st.st_mode)) return 2;
    uint64_t h = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000007u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    h = h * 1000000009u + st.st_ino;
    time = static_cast<uint32_t>(h ^ (h >> 32));
    size = static_cast<int32_t>(st.st_size ^ (st.st_size >> 31));
    return 0;
}

namespace {
// Linux replaces a file in one step (rename), so a save writes a temporary
// of its own in the directory of the real file and renames it over that.
// The temporary's name holds the file's name and the session's process
// number: ".Kesto.hst.kesto-save-PID-N".
const char SaveTag[] = ".kesto-save-";

struct {
    std::string Temporary;  // host path
    std::string Target;     // the real file it replaces
} Save;

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a settings name stands for: symbolic links are followed to the
// file they name (which need not exist yet), so that a link stays a link.
bool RealFile(const std::string& path, std::string& real) {
    real = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        ssize_t n = readlink(real.c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        std::string next(link, static_cast<size_t>(n));
        real = next[0] == '/' ? next : DirectoryOf(real) + "/" + next;
    }
    return false;
}

// A history file is the user's alone from the moment it is made.
bool IsHistory(const char* target) {
    size_t n = strlen(target);
    return n >= 4 && strcasecmp(target + n - 4, ".hst") == 0;
}

bool LocateSaved(const char* target, std::string& real, uint16_t& code) {
    FileTarget t = Locate(target);
    code = t.Code == 3 ? 3 : t.IsDir ? 5 : 0;
    if (code) return false;
    if (!RealFile(t.Full(), real)) code = 3;
    return code == 0;
}

// The folder last tidied, as it was right after: a temporary appears in
// it only by a change to it, so it is read again only once it changed
// (start-up tidies the program's folder for each of the three files).
struct Tidied {
    std::string Dir;
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
} LastTidied;

bool Unchanged(const std::string& dir, struct stat& st) {
    if (stat(dir.c_str(), &st) != 0) return false;
    return dir == LastTidied.Dir && st.st_dev == LastTidied.Device && st.st_ino == LastTidied.Inode &&
           st.st_mtim.tv_sec == LastTidied.Modified.tv_sec && st.st_mtim.tv_nsec == LastTidied.Modified.tv_nsec;
}

// Removes the temporaries of sessions that ended before their save did.
void RemoveStaleTemporaries(const std::string& real) {
    std::string dir = DirectoryOf(real), prefix = "." + NameOf(real) + SaveTag;
    struct stat st;
    if (Unchanged(dir, st)) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        char* end = nullptr;
        long pid = strtol(e->d_name + prefix.size(), &end, 10);
        if (pid <= 0 || *end != '-') continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
    if (stat(dir.c_str(), &st) == 0) LastTidied = Tidied{dir, st.st_dev, st.st_ino, st.st_mtim};
}
}  // namespace

void BackendTidySave(const char* target) {
    std::string real;
    uint16_t code;
    if (LocateSaved(target, real, code)) RemoveStaleTemporaries(real);
}

uint16_t BackendCreateTemporary(const char* target, int16_t& handle, uint32_t& room) {
    room = 0xFFFFFFFF;  // the host reports a full disk at the write or the close
    std::string real;
    uint16_t code;
    // A user's own settings folder is made on the first save, private.
    if (PlacedSettingsFile(target, real))
        if (int e = MakePrivateFolder(DirectoryOf(real))) return DosCode(e, 3);
    if (!LocateSaved(target, real, code)) return code;
    RemoveStaleTemporaries(real);
    struct stat old;
    bool had = stat(real.c_str(), &old) == 0;
    std::string stem = DirectoryOf(real) + "/." + NameOf(real) + SaveTag + std::to_string(getpid()) + "-";
    for (int n = 0; n < 100; ++n) {
        std::string name = stem + std::to_string(n);
        // Never through a link or onto a name that is there: a name planted
        // in the way is passed over.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, IsHistory(target) ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return DosCode(errno, 3);
        if (had) {
            // The new file keeps the owner and mode of the old one (a
            // private history stays private); the owner first, as a change
            // of owner clears the set-id bits.
            if (fchown(fd, old.st_uid, old.st_gid) != 0) {
                // Only root may give a file away; the mode still holds.
            }
            fchmod(fd, old.st_mode & 07777);
        }
        if (!FitsHandle(fd)) {
            unlink(name.c_str());
            return 4;
        }
        Save.Temporary = name;
        Save.Target = real;
        StartEncoding(fd, real);
        handle = static_cast<int16_t>(fd);
        return 0;
    }
    return 80;
}

uint16_t BackendPutTemporaryInPlace(const char*, uint32_t) {
    // On the disk before the name changes, so that a crash leaves the old
    // file or the whole new one.
    int fd = open(Save.Temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    if (rename(Save.Temporary.c_str(), Save.Target.c_str()) != 0) return DosCode(errno, 3);
    return 0;
}

void BackendDropTemporary(const char*) { unlink(Save.Temporary.c_str()); }
