// Host directories read as DOS would see them: every entry with its short
// name, attributes, time and size, kept between reads while the directory
// stays as it was.
#include "platform/posix/host_drives.h"
#include "platform/host/dos_mask.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace posix {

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
bool Writable(int dirFd, const char* name, const struct stat& st, bool readOnlyFs, uid_t me) {
    if (readOnlyFs) return false;
    if (me == 0) return true;
    if (st.st_uid == me) return (st.st_mode & S_IWUSR) != 0;
    return faccessat(dirFd, name, W_OK, 0) == 0;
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
    // A link that leads nowhere, or round in a loop: a file that cannot
    // be opened.
    bool Unreachable = false;
    long Modified = 0;
    off_t Size = 0;
};

void ProbeEntry(int dirFd, bool readOnlyFs, uid_t me, const char* name, Probe& p) {
    struct stat st;
    p.Found = fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!p.Found) return;
    // A link is what it leads to; one that leads nowhere is itself.
    bool link = S_ISLNK(st.st_mode);
    struct stat target;
    if (link) {
        if (fstatat(dirFd, name, &target, 0) == 0) st = target;
        else p.Unreachable = true;
    }
    p.Noticed = !link && S_ISREG(st.st_mode) && st.st_nlink == 1;
    p.Writable = !p.Unreachable && Writable(dirFd, name, st, readOnlyFs, me);
    p.IsDir = S_ISDIR(st.st_mode);
    p.Modified = static_cast<long>(st.st_mtime);
    p.Size = st.st_size;
}

void FillEntry(HostEntry& e, const Probe& p, const std::string& host) {
    e.IsDir = p.IsDir;
    e.Attr = e.IsDir ? 0x10 : 0x20;
    if (host[0] == '.') e.Attr |= 0x02;
    if (!p.Writable) e.Attr |= 0x01;
    e.Time = PackedTime(p.Modified);
    // The length of a link's own text is no size of a file.
    // DOS sizes end at 4 GiB - 1, where FAT32 files end.
    e.Size = e.IsDir || p.Unreachable ? 0 : p.Size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(p.Size);
}

// Every entry probed. A large directory is shared out among a few
// threads: each probe is a system call, and one after the other they make
// most of the time a listing takes. Each thread has a handle of its own to
// the directory: threads that share one contend for it in the kernel.
// Started, the probes run while the caller goes on (a directory read for
// the first time makes its short names meanwhile); Finish waits for them.
// The names must stay where they are until then.
class Probes {
public:
    Probes(int dirFd, bool readOnlyFs, const std::vector<const char*>& names, std::vector<Probe>& probes,
           bool meanwhile)
        : dirFd_(dirFd), readOnlyFs_(readOnlyFs), names_(names), probes_(probes), me_(geteuid()) {
        probes.assign(names.size(), Probe());
        const size_t perThread = 1024;
        unsigned cores = std::thread::hardware_concurrency();
        size_t threads = std::min<size_t>({8, cores ? cores : 1, (names.size() + perThread - 1) / perThread});
        if (threads == 0) return;
        share_ = (names.size() + threads - 1) / threads;
        // The caller's thread takes the first share unless it has other
        // work meanwhile.
        size_t first = meanwhile ? 0 : 1;
        if (threads > first) {
            // The helpers take no signals: the shell's handlers run on its own thread.
            sigset_t all, old;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &old);
            // A thread the system will not give (a process limit) leaves its
            // share and the ones after it to the caller.
            for (size_t t = first; t < threads && left_ == names.size(); ++t) {
                try {
                    helpers_.emplace_back(&Probes::Range, this, t * share_, std::min(names.size(), (t + 1) * share_),
                                          true);
                } catch (const std::system_error&) {
                    left_ = t * share_;
                }
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
        ownShare_ = !meanwhile;
    }
    ~Probes() { Finish(); }
    void Finish() {
        if (ownShare_) Range(0, std::min(names_.size(), share_), false);
        ownShare_ = false;
        if (left_ < names_.size()) Range(left_, names_.size(), false);
        left_ = names_.size();
        for (std::thread& h : helpers_) h.join();
        helpers_.clear();
    }

private:
    void Range(size_t from, size_t to, bool ownHandle) {
        int fd = ownHandle ? openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : dirFd_;
        for (size_t i = from; i < to; ++i) ProbeEntry(fd < 0 ? dirFd_ : fd, readOnlyFs_, me_, names_[i], probes_[i]);
        if (fd >= 0 && fd != dirFd_) close(fd);
    }
    int dirFd_;
    bool readOnlyFs_;
    const std::vector<const char*>& names_;
    std::vector<Probe>& probes_;
    uid_t me_;
    size_t share_ = 0;
    size_t left_ = names_.size();  // from here on no thread took the entries
    bool ownShare_ = false;
    std::vector<std::thread> helpers_;
};

void ProbeAll(int dirFd, bool readOnlyFs, const std::vector<const char*>& names, std::vector<Probe>& probes) {
    Probes(dirFd, readOnlyFs, names, probes, false).Finish();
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
// noticed; the others are looked up at every listing. It keeps its slot
// and its watch while it changes: its names are then read at every
// listing, and the details of the files that kept their names still hold.
struct DirectoryNames {
    bool Kept = false;  // the names hold while Changed does
    std::string Dir;
    dev_t Device = 0;
    ino_t Inode = 0;
    struct timespec Changed = {};
    std::vector<std::string> Host, Dos;
    std::string Raw;  // the names as read, for a reading that finds them again
    int Watch = -1;  // -1: not watched, no details are kept
    bool ReadOnlyFs = false;  // as when the details were taken
    std::vector<Probe> Details;
    std::vector<bool> Known;  // Details[i] holds
    std::vector<uint32_t> ByHost;  // the indices of Host in byte order of the names
    // Details[i] was looked up by this reading, whether kept or not.
    std::vector<bool> JustProbed;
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

// The index of a host name in k.Host; -1 if it has none.
long Find(const DirectoryNames& k, std::string_view name) {
    auto it = std::lower_bound(k.ByHost.begin(), k.ByHost.end(), name,
                               [&](uint32_t i, std::string_view n) { return std::string_view(k.Host[i]) < n; });
    return it != k.ByHost.end() && k.Host[*it] == name ? static_cast<long>(*it) : -1;
}

void ForgetEntry(DirectoryNames& k, const char* name) {
    long i = Find(k, name);
    if (i >= 0) k.Known[static_cast<size_t>(i)] = false;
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

// The names of the open directory `fd` as the kernel gives them, in its
// order, each ended by a NUL; false when it cannot be read. In large
// pieces: a directory of 10,000 entries in a few calls.
std::vector<char> DirentBuffer;
bool ReadRawNames(int fd, std::string& raw, size_t& count) {
    raw.clear();
    count = 0;
    if (lseek(fd, 0, SEEK_SET) < 0) return false;
    if (DirentBuffer.empty()) DirentBuffer.resize(256 * 1024);
    for (;;) {
        long n = syscall(SYS_getdents64, fd, DirentBuffer.data(), DirentBuffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (long at = 0; at < n;) {
            const struct dirent64* d = reinterpret_cast<const struct dirent64*>(DirentBuffer.data() + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            raw.append(name, strlen(name) + 1);
            ++count;
        }
    }
}

// The last reading of a directory that has no slot among the kept ones
// (it changed too short a time ago to be kept): when the next reading
// finds the very same names (a file made and removed, an entry renamed
// back), its short names serve again, as they are made from the names
// alone.
DirectoryNames Recent;

// Nothing of what a slot held of a directory holds any longer.
void ForgetSlot(DirectoryNames& slot) {
    StopWatching(slot);
    slot.Kept = false;
    slot.Dir.clear();
    slot.Raw.clear();
}

// The details of the entries that keep their names, taken over from an
// earlier reading of a watched directory: they hold until a change to the
// file is noticed, whatever else changes in the directory.
void CarryDetails(DirectoryNames& into, const DirectoryNames& old) {
    into.Details.assign(into.Host.size(), Probe());
    ForgetDetails(into);
    // Both in byte order of the names: one walk through the two.
    size_t j = 0;
    for (uint32_t i : into.ByHost) {
        const std::string& name = into.Host[i];
        while (j < old.ByHost.size() && old.Host[old.ByHost[j]] < name) ++j;
        if (j == old.ByHost.size()) break;
        uint32_t o = old.ByHost[j];
        if (old.Host[o] != name || !old.Known[o]) continue;
        into.Details[i] = old.Details[o];
        into.Known[i] = true;
    }
}

// The names of the open directory `fd`; null when it cannot be read.
// With `probe` the details of the entries are wanted too.
DirectoryNames* ReadNames(int fd, const std::string& hostDir, bool probe, bool readOnlyFs) {
    struct stat st;
    if (fstat(fd, &st) != 0) return nullptr;
    DirectoryNames* slot = nullptr;
    for (DirectoryNames& k : Kept)
        if (!k.Dir.empty() && k.Dir == hostDir) slot = &k;
    if (slot && (slot->Device != st.st_dev || slot->Inode != st.st_ino)) ForgetSlot(*slot);
    if (slot && slot->Kept && slot->Changed.tv_sec == st.st_ctim.tv_sec && slot->Changed.tv_nsec == st.st_ctim.tv_nsec)
        return slot;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    bool keep = st.st_ctim.tv_sec + KeepMarginSeconds < now.tv_sec;
    std::string raw;
    size_t count;
    if (!ReadRawNames(fd, raw, count)) return nullptr;
    // A directory keeps its slot while it changes, with its watch and the
    // details of its files; one without a slot gets one once it is quiet.
    DirectoryNames* into = slot;
    if (!into && keep) {
        into = &Kept[NextKept];
        NextKept = (NextKept + 1) % KeptDirectories;
        ForgetSlot(*into);
    }
    if (!into) into = &Recent;
    bool watched = into->Watch >= 0 && into->Dir == hostDir;
    if (keep && into != &Recent && into->Watch < 0) StartWatching(*into, fd);
    bool sameNames = into->Dir == hostDir && into->Raw == raw;
    std::vector<Probe> aheadProbes;  // in the order of the reading
    std::vector<uint32_t> placeOf;   // the index in Host of each name read
    if (!sameNames) {
        DirectoryNames old;
        if (watched) {
            old.Host.swap(into->Host);
            old.ByHost.swap(into->ByHost);
            old.Details.swap(into->Details);
            old.Known.swap(into->Known);
        }
        if (into != &Recent && Recent.Dir == hostDir && Recent.Device == st.st_dev && Recent.Inode == st.st_ino &&
            Recent.Raw == raw) {
            into->Host.swap(Recent.Host);
            into->Dos.swap(Recent.Dos);
            into->ByHost.swap(Recent.ByHost);
            Recent.Dir.clear();
        } else {
            std::vector<const char*> read;
            read.reserve(count);
            for (const char* at = raw.data(); at < raw.data() + raw.size(); at += strlen(at) + 1) read.push_back(at);
            // A directory read for the first time that will be kept: the
            // lookups need only the host names, so they run while the short
            // names are made. Every entry is looked up, not only those a
            // pattern picks; their details are kept for the next listing.
            std::optional<Probes> running;
            if (probe && !watched && into != &Recent && into->Watch >= 0)
                running.emplace(fd, readOnlyFs, read, aheadProbes, true);
            std::vector<std::string> names(read.begin(), read.end());
            std::vector<uint32_t> byName;
            std::vector<std::string> dos = AssignShortNames(names, &byName);
            std::vector<uint32_t> byDos = ByteOrder(dos);
            if (running) running->Finish();
            into->Host.clear();
            into->Dos.clear();
            into->Host.reserve(names.size());
            into->Dos.reserve(names.size());
            placeOf.resize(names.size());
            for (uint32_t i : byDos) {
                placeOf[i] = static_cast<uint32_t>(into->Host.size());
                into->Host.push_back(std::move(names[i]));
                into->Dos.push_back(std::move(dos[i]));
            }
            into->ByHost.resize(byName.size());
            for (size_t k = 0; k < byName.size(); ++k) into->ByHost[k] = placeOf[byName[k]];
        }
        if (watched) CarryDetails(*into, old);
    }
    if (!watched) {
        into->Details.assign(into->Host.size(), Probe());
        ForgetDetails(*into);
    }
    if (!aheadProbes.empty()) {
        into->JustProbed.assign(into->Host.size(), false);
        for (size_t i = 0; i < aheadProbes.size(); ++i) {
            uint32_t at = placeOf[i];
            into->Details[at] = aheadProbes[i];
            into->Known[at] = aheadProbes[i].Found && aheadProbes[i].Noticed;
            into->JustProbed[at] = true;
        }
        into->ReadOnlyFs = readOnlyFs;
    }
    into->Kept = keep;
    into->Dir = hostDir;
    into->Device = st.st_dev;
    into->Inode = st.st_ino;
    into->Changed = st.st_ctim;
    into->Raw = std::move(raw);
    return into;
}
}  // namespace

bool ListDirectory(const std::string& hostDir, std::vector<HostEntry>& entries, const std::string* pattern,
                   EntryDetails details, bool hostNames) {
    entries.clear();
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Names without the right to look them up are no listing.
    if (details == EntryDetails::All && faccessat(fd, ".", X_OK, 0) != 0) {
        close(fd);
        return false;
    }
    bool all = details == EntryDetails::All;
    bool readOnlyFs = all && ReadOnlyFileSystem(fd);
    DirectoryNames* names = ReadNames(fd, hostDir, all, readOnlyFs);
    if (!names) {
        close(fd);
        return false;
    }
    // Every name takes part in the short names; only those that fit the
    // pattern are looked up.
    std::vector<uint32_t> at;  // the index of each entry in `names`
    for (uint32_t i = 0; i < names->Host.size(); ++i)
        if (!pattern || NameFitsDosPattern(names->Dos[i], *pattern)) at.push_back(i);
    if (all) {
        TakeNotices();
        bool keep = names->Watch >= 0;
        if (keep && names->ReadOnlyFs != readOnlyFs) {
            ForgetDetails(*names);
            names->ReadOnlyFs = readOnlyFs;
        }
        std::vector<const char*> unknown;
        std::vector<uint32_t> asked;
        bool fresh = !names->JustProbed.empty();
        for (uint32_t i : at)
            if ((!keep || !names->Known[i]) && !(fresh && names->JustProbed[i])) {
                unknown.push_back(names->Host[i].c_str());
                asked.push_back(i);
            }
        std::vector<Probe> probes;
        ProbeAll(fd, readOnlyFs, unknown, probes);
        for (size_t j = 0; j < asked.size(); ++j) {
            names->Details[asked[j]] = probes[j];
            names->Known[asked[j]] = keep && probes[j].Found && probes[j].Noticed;
        }
        names->JustProbed.clear();
        size_t kept = 0;
        for (uint32_t i : at)
            if (names->Details[i].Found) at[kept++] = i;
        at.resize(kept);
    }
    entries.reserve(at.size());
    for (uint32_t i : at) {
        HostEntry e;
        if (hostNames) e.Host = names->Host[i];
        e.Dos = names->Dos[i];
        if (details == EntryDetails::All) FillEntry(e, names->Details[i], names->Host[i]);
        entries.push_back(std::move(e));
    }
    close(fd);
    return true;
}

int ReadAhead(const std::string& hostDir) {
    // A directory is read ahead once while it stays as it was; one that
    // changed a moment ago would not be kept, and is tried again once it
    // would be.
    static std::string lastDir;
    static struct timespec lastChanged = {};
    struct stat st;
    if (stat(hostDir.c_str(), &st) != 0) return -1;
    if (hostDir == lastDir && st.st_ctim.tv_sec == lastChanged.tv_sec && st.st_ctim.tv_nsec == lastChanged.tv_nsec)
        return -1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (st.st_ctim.tv_sec + KeepMarginSeconds >= now.tv_sec) {
        // (A time ahead of the clock is asked again a minute later.)
        long wait = (st.st_ctim.tv_sec + KeepMarginSeconds + 1 - now.tv_sec) * 1000 - now.tv_nsec / 1000000;
        return static_cast<int>(std::min(std::max(wait, 10L), 60000L));
    }
    lastDir = hostDir;
    lastChanged = st.st_ctim;
    // A huge directory would hold up the key typed meanwhile too long, and
    // on a disk whose changes are not noticed the details are not kept.
    const off_t MostBytes = 4 << 20;
    if (st.st_size > MostBytes) return -1;
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    bool local = LocalFileSystem(fd);
    close(fd);
    if (!local) return -1;
    std::vector<HostEntry> entries;
    ListDirectory(hostDir, entries);
    return -1;
}

bool LookUpEntry(const std::string& hostDir, HostEntry& entry) {
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    Probe p;
    ProbeEntry(fd, ReadOnlyFileSystem(fd), geteuid(), entry.Host.c_str(), p);
    close(fd);
    if (p.Found) FillEntry(entry, p, entry.Host);
    return p.Found;
}

}  // namespace posix
