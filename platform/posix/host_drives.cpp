#include "platform/posix/host_drives.h"
#include "platform/host/dos_mask.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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

inline uint8_t UpperByte(uint8_t b) {
    if (b < 0x80) return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b;
    switch (b) {
    case 0x84: return 0x8E;
    case 0x94: return 0x99;
    case 0x81: return 0x9A;
    }
    return b;
}

void UpperInPlace(std::string& s) {
    for (char& c : s) c = static_cast<char>(UpperByte(static_cast<uint8_t>(c)));
}

constexpr bool IsShortNameChar(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c >= 0x80) return c != 0xFF;
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p)
        if (c == static_cast<uint8_t>(*p)) return true;
    return false;
}

// The same as a table: it is asked for every character of every name.
struct ShortNameChars {
    bool Allowed[256] = {};
    constexpr ShortNameChars() {
        for (int c = 0; c < 256; ++c) Allowed[c] = IsShortNameChar(static_cast<uint8_t>(c));
    }
};
constexpr ShortNameChars NameChars;

inline bool ShortNameChar(uint8_t c) { return NameChars.Allowed[c]; }

// Characters from..to of a name as a field of at most `most`: dots
// dropped, characters not allowed as '_'.
void CleanField(const std::string& name, size_t from, size_t to, size_t most, std::string& out) {
    out.clear();
    for (size_t i = from; i < to && out.size() < most; ++i) {
        uint8_t c = static_cast<uint8_t>(name[i]);
        if (c == '.') continue;
        out += ShortNameChar(c) ? static_cast<char>(c) : '_';
    }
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
    UpperInPlace(s);
    return s;
}

bool IsValidShortName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    size_t dot = name.find('.');
    size_t base = dot == std::string::npos ? name.size() : dot;
    size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (base == 0 || base > 8) return false;
    if (dot != std::string::npos && (ext == 0 || ext > 3)) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (i != dot && !ShortNameChar(static_cast<uint8_t>(name[i]))) return false;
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

namespace {
// The indices of the strings in byte order of the strings.
std::vector<uint32_t> ByteOrder(const std::vector<std::string>& strings) {
    std::vector<uint32_t> order(strings.size());
    for (size_t i = 0; i < strings.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return strings[a] < strings[b]; });
    return order;
}
}  // namespace

std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames) {
    std::vector<uint32_t> order = ByteOrder(hostNames);
    std::vector<std::string> result(hostNames.size());
    std::vector<std::string> upper(hostNames.size());
    std::unordered_set<std::string> taken(hostNames.size() * 2);
    std::vector<bool> done(hostNames.size(), false);
    // Valid names first, so that no alias takes a name a file really has.
    for (uint32_t i : order) {
        bool lossy = false;
        upper[i] = Utf8ToCp437(hostNames[i], '_', &lossy);
        UpperInPlace(upper[i]);
        if (lossy || !IsValidShortName(upper[i]) || !taken.insert(upper[i]).second) continue;
        result[i] = upper[i];
        done[i] = true;
    }
    std::unordered_map<std::string, unsigned> nextNumber;
    std::string text, base, ext, key, candidate;
    for (uint32_t i : order) {
        if (done[i]) continue;
        const std::string& u = upper[i];
        size_t start = 0;
        while (start < u.size() && u[start] == '.') ++start;
        text.clear();
        for (size_t k = start; k < u.size(); ++k)
            if (u[k] != ' ') text += u[k];
        size_t dot = text.rfind('.');
        CleanField(text, 0, dot == std::string::npos ? text.size() : dot, 8, base);
        CleanField(text, dot == std::string::npos ? text.size() : dot + 1, text.size(), 3, ext);
        if (base.empty()) base = "_";
        // The search for a free N goes on where the last one of the same
        // base and extension stopped: every lower N was taken then, and
        // names are only added. Starting at 1 each time is quadratic in a
        // directory of many similar long names.
        key = base;
        key += '.';
        key += ext;
        unsigned& n = nextNumber[key];
        if (n == 0) n = 1;
        for (;; ++n) {
            char suffix[12];
            size_t length = 0;
            for (unsigned v = n; v; v /= 10) suffix[11 - length++] = static_cast<char>('0' + v % 10);
            suffix[11 - length++] = '~';
            candidate.assign(base, 0, length < 8 ? 8 - length : 0);
            candidate.append(suffix + 12 - length, length);
            if (!ext.empty()) {
                candidate += '.';
                candidate += ext;
            }
            if (taken.insert(candidate).second) {
                result[i] = candidate;
                ++n;
                break;
            }
        }
    }
    return result;
}

namespace {
// The packed local time; `exact` when it is no stand-in for a time
// outside 1980 to 2107.
uint32_t ConvertTime(long seconds, bool& exact) {
    exact = false;
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (!localtime_r(&t, &tm)) return (1u << 5 | 1u) << 16;
    int year = tm.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;
    if (year > 2107) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    exact = true;
    return date << 16 | time;
}
}  // namespace

uint32_t PackedTime(long seconds) {
    // The files of a directory mostly share their minute, and since 1980
    // the offsets from UTC are whole minutes: one local-time conversion
    // serves the whole minute.
    static long cachedMinute = -1;
    static uint32_t cachedPacked = 0;
    if (seconds >= 0 && seconds / 60 == cachedMinute)
        return cachedPacked | static_cast<uint32_t>(seconds % 60 / 2);
    bool exact;
    uint32_t packed = ConvertTime(seconds, exact);
    if (exact && seconds >= 0 && (packed & 31) == static_cast<uint32_t>(seconds % 60 / 2)) {
        cachedMinute = seconds / 60;
        cachedPacked = packed & ~31u;
    }
    return packed;
}

namespace {
// What access(W_OK) says, without asking the kernel in the common cases:
// root may write everything on a writable file system, and for the owner
// only the owner's write bit counts (an ACL cannot widen it). Only the
// immutable flag is not seen this way.
bool Writable(int dirFd, const std::string& name, const struct stat& st, bool readOnlyFs, uid_t me) {
    if (readOnlyFs) return false;
    if (me == 0) return true;
    if (st.st_uid == me) return (st.st_mode & S_IWUSR) != 0;
    return faccessat(dirFd, name.c_str(), W_OK, 0) == 0;
}

// What the kernel tells of one entry, asked from the directory's handle
// (cheaper than by the whole path). Safe to run on several threads.
struct Probe {
    bool Found = false;
    bool Writable = false;
    bool IsDir = false;
    // A plain file with one link: every change to it is noticed in its
    // directory (a link, another name of the file or a subdirectory's
    // contents can change without it).
    bool Noticed = false;
    long Modified = 0;
    off_t Size = 0;
};

void ProbeEntry(int dirFd, bool readOnlyFs, uid_t me, const std::string& name, Probe& p) {
    struct stat st;
    p.Found = fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!p.Found) return;
    // A link is what it leads to; one that leads nowhere is itself.
    bool link = S_ISLNK(st.st_mode);
    struct stat target;
    if (link && fstatat(dirFd, name.c_str(), &target, 0) == 0) st = target;
    p.Noticed = !link && S_ISREG(st.st_mode) && st.st_nlink == 1;
    p.Writable = Writable(dirFd, name, st, readOnlyFs, me);
    p.IsDir = S_ISDIR(st.st_mode);
    p.Modified = static_cast<long>(st.st_mtime);
    p.Size = st.st_size;
}

void FillEntry(HostEntry& e, const Probe& p) {
    e.IsDir = p.IsDir;
    e.Attr = e.IsDir ? 0x10 : 0x20;
    if (e.Host[0] == '.') e.Attr |= 0x02;
    if (!p.Writable) e.Attr |= 0x01;
    e.Time = PackedTime(p.Modified);
    e.Size = e.IsDir ? 0 : p.Size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(p.Size);
}

// Every entry probed. A large directory is shared out among a few
// threads: each probe is a system call, and one after the other they make
// most of the time a listing takes. Each thread has a handle of its own to
// the directory: threads that share one contend for it in the kernel.
void ProbeAll(int dirFd, bool readOnlyFs, const std::vector<const std::string*>& names, std::vector<Probe>& probes) {
    probes.assign(names.size(), Probe());
    const size_t perThread = 1024;
    unsigned cores = std::thread::hardware_concurrency();
    size_t threads = std::min<size_t>({8, cores ? cores : 1, (names.size() + perThread - 1) / perThread});
    uid_t me = geteuid();
    auto probeRange = [&](size_t from, size_t to) {
        int fd = from == 0 ? dirFd : openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t i = from; i < to; ++i) ProbeEntry(fd < 0 ? dirFd : fd, readOnlyFs, me, *names[i], probes[i]);
        if (fd >= 0 && fd != dirFd) close(fd);
    };
    if (threads <= 1) {
        probeRange(0, names.size());
        return;
    }
    // The helpers take no signals: the shell's handlers run on its own thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::vector<std::thread> helpers;
    size_t share = (names.size() + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(probeRange, t * share, std::min(names.size(), (t + 1) * share));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    probeRange(0, share);
    for (std::thread& h : helpers) h.join();
}

bool ReadOnlyFileSystem(int fd) {
    struct statvfs fs;
    return fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_RDONLY);
}

// The names of a directory with their short names, sorted by short name,
// kept for the next read while the directory stays as it was: making,
// removing or renaming an entry changes its status-change time, which no
// program can set back (the modification time can be). The file system's
// clock is coarse, so a listing is kept only when that time lies well
// before the reading; a change made during or after it then cannot carry
// the same time.
//
// A kept directory on a local disk is also watched for changes (inotify),
// and the details of its plain files are kept until a change to one is
// noticed; the others are looked up at every listing.
struct DirectoryNames {
    bool Kept = false;
    std::string Dir;
    dev_t Device = 0;
    ino_t Inode = 0;
    struct timespec Changed = {};
    std::vector<std::string> Host, Dos;
    int Watch = -1;  // -1: not watched, no details are kept
    bool ReadOnlyFs = false;  // as when the details were taken
    std::vector<Probe> Details;
    std::vector<bool> Known;  // Details[i] holds
    std::unordered_map<std::string, uint32_t> Index;  // host name to i, made when first needed
};
const int KeptDirectories = 4;
const time_t KeepMarginSeconds = 2;
DirectoryNames Kept[KeptDirectories];
int NextKept = 0;
int Notices = -1;  // the inotify instance, made with the first watch

const uint32_t NoticedChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems on which every change made on this machine is noticed
// (not network or user-space ones).
bool LocalFileSystem(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
        return true;
    }
    return false;
}

void ForgetDetails(DirectoryNames& k) { k.Known.assign(k.Host.size(), false); }

void ForgetEntry(DirectoryNames& k, const char* name) {
    if (k.Index.empty())
        for (uint32_t i = 0; i < k.Host.size(); ++i) k.Index.emplace(k.Host[i], i);
    auto it = k.Index.find(name);
    if (it != k.Index.end()) k.Known[it->second] = false;
}

// The changes noticed since the last call, each forgetting what it may
// have made untrue.
void TakeNotices() {
    if (Notices < 0) return;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(Notices, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (char* at = buffer; at < buffer + n;) {
            const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(at);
            at += sizeof(struct inotify_event) + e->len;
            for (DirectoryNames& k : Kept) {
                if (!(e->mask & IN_Q_OVERFLOW) && k.Watch != e->wd) continue;
                if (e->mask & IN_IGNORED) k.Watch = -1;
                if (e->len && e->name[0] && !(e->mask & (IN_Q_OVERFLOW | IN_IGNORED))) ForgetEntry(k, e->name);
                else ForgetDetails(k);
            }
        }
    }
}

// Stops the watch of a slot that is given to another directory, unless
// another slot watches the same directory (a watch belongs to the inode).
void StopWatching(DirectoryNames& slot) {
    if (slot.Watch < 0) return;
    bool shared = false;
    for (const DirectoryNames& k : Kept) shared = shared || (&k != &slot && k.Watch == slot.Watch);
    if (!shared) inotify_rm_watch(Notices, slot.Watch);
    slot.Watch = -1;
}

// Watches the open directory of a kept slot, before any of its details
// are taken.
void StartWatching(DirectoryNames& slot, int fd) {
    if (!LocalFileSystem(fd)) return;
    if (Notices < 0) Notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Notices < 0) return;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    slot.Watch = inotify_add_watch(Notices, path, NoticedChanges);
}

// The names of the open directory `fd`; null when it cannot be read.
DirectoryNames* ReadNames(int fd, const std::string& hostDir, DirectoryNames& scratch) {
    struct stat st;
    if (fstat(fd, &st) != 0) return nullptr;
    for (DirectoryNames& k : Kept)
        if (k.Kept && k.Device == st.st_dev && k.Inode == st.st_ino && k.Changed.tv_sec == st.st_ctim.tv_sec &&
            k.Changed.tv_nsec == st.st_ctim.tv_nsec && k.Dir == hostDir)
            return &k;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int copy = dup(fd);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (!dir) {
        if (copy >= 0) close(copy);
        return nullptr;
    }
    std::vector<std::string> names;
    while (struct dirent* d = readdir(dir)) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names.emplace_back(n);
    }
    closedir(dir);
    std::vector<std::string> dos = AssignShortNames(names);
    DirectoryNames* into = &scratch;
    if (st.st_ctim.tv_sec + KeepMarginSeconds < now.tv_sec) {
        into = &Kept[NextKept];
        for (DirectoryNames& k : Kept)
            if (k.Kept && k.Dir == hostDir) into = &k;
        if (into == &Kept[NextKept]) NextKept = (NextKept + 1) % KeptDirectories;
        if (into->Watch >= 0 && (into->Device != st.st_dev || into->Inode != st.st_ino)) StopWatching(*into);
        if (into->Watch < 0) StartWatching(*into, fd);
    }
    into->Kept = into != &scratch;
    into->Dir = hostDir;
    into->Device = st.st_dev;
    into->Inode = st.st_ino;
    into->Changed = st.st_ctim;
    into->Host.clear();
    into->Dos.clear();
    into->Host.reserve(names.size());
    into->Dos.reserve(names.size());
    for (uint32_t i : ByteOrder(dos)) {
        into->Host.push_back(std::move(names[i]));
        into->Dos.push_back(std::move(dos[i]));
    }
    into->Details.assign(into->Host.size(), Probe());
    ForgetDetails(*into);
    into->Index.clear();
    return into;
}
}  // namespace

bool ListDirectory(const std::string& hostDir, std::vector<HostEntry>& entries, const std::string* pattern,
                   EntryDetails details) {
    entries.clear();
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DirectoryNames scratch;
    DirectoryNames* names = ReadNames(fd, hostDir, scratch);
    if (!names) {
        close(fd);
        return false;
    }
    // Every name takes part in the short names; only those that fit the
    // pattern are looked up.
    std::vector<uint32_t> at;  // the index of each entry in `names`
    for (uint32_t i = 0; i < names->Host.size(); ++i)
        if (!pattern || NameFitsDosPattern(names->Dos[i], *pattern)) at.push_back(i);
    if (details == EntryDetails::All) {
        bool readOnlyFs = ReadOnlyFileSystem(fd);
        TakeNotices();
        bool keep = names->Watch >= 0;
        if (keep && names->ReadOnlyFs != readOnlyFs) {
            ForgetDetails(*names);
            names->ReadOnlyFs = readOnlyFs;
        }
        std::vector<const std::string*> unknown;
        std::vector<uint32_t> asked;
        for (uint32_t i : at)
            if (!keep || !names->Known[i]) {
                unknown.push_back(&names->Host[i]);
                asked.push_back(i);
            }
        std::vector<Probe> probes;
        ProbeAll(fd, readOnlyFs, unknown, probes);
        for (size_t j = 0; j < asked.size(); ++j) {
            names->Details[asked[j]] = probes[j];
            names->Known[asked[j]] = keep && probes[j].Found && probes[j].Noticed;
        }
        size_t kept = 0;
        for (uint32_t i : at)
            if (names->Details[i].Found) at[kept++] = i;
        at.resize(kept);
    }
    entries.reserve(at.size());
    for (uint32_t i : at) {
        HostEntry e;
        e.Host = names->Host[i];
        e.Dos = names->Dos[i];
        if (details == EntryDetails::All) FillEntry(e, names->Details[i]);
        entries.push_back(std::move(e));
    }
    close(fd);
    return true;
}

bool LookUpEntry(const std::string& hostDir, HostEntry& entry) {
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    Probe p;
    ProbeEntry(fd, ReadOnlyFileSystem(fd), geteuid(), entry.Host, p);
    close(fd);
    if (p.Found) FillEntry(entry, p);
    return p.Found;
}

std::string DosMaskPattern(const std::string& last) { return ::DosMaskPattern(last, UpperByte); }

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
        if (ListDirectory(HostPath(d, at), entries, nullptr, EntryDetails::None))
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
