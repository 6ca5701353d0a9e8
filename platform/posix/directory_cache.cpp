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
#include <stdlib.h>
#include <sys/mman.h>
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
#include <unordered_map>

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
// The details of the entries (size, time, attributes) are looked up at
// every listing: a file can change without any sign in its directory,
// through another name of it (a hard link made at any time, from any
// directory) or a link's target. A directory keeps its slot while it
// changes: its names are then read at every listing.
struct DirectoryNames {
    bool Kept = false;  // the names hold while Changed does
    std::string Dir;
    dev_t Device = 0;
    ino_t Inode = 0;
    struct timespec Changed = {};
    std::vector<std::string> Host, Dos;
    std::vector<uint8_t> Type;  // what the reading told of each entry (DT_DIR, DT_LNK...)
    std::string Raw;  // the types and names as read, for a reading that finds them again
    std::vector<uint32_t> ByHost;  // the indices of Host in byte order of the names
    uint64_t Stamp = 0;  // of what was remembered of the directory after this reading
};
const int KeptDirectories = 4;
const time_t KeepMarginSeconds = 2;
DirectoryNames Kept[KeptDirectories];
int NextKept = 0;

// File systems on which reading a directory ahead costs little (not
// network or user-space ones).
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

// The names of the open directory `fd` as the kernel gives them, in its
// order, each after its type byte (DT_DIR, DT_LNK...) and ended by a NUL;
// false when it cannot be read. In large pieces: a directory of 10,000
// entries in a few calls.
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
            raw += static_cast<char>(d->d_type);
            raw.append(name, strlen(name) + 1);
            ++count;
        }
    }
}

// The last reading of a directory that has no slot among the kept ones
// (it changed too short a time ago to be kept): when the next reading
// finds the very same names (a file made and removed, an entry renamed
// back), its short names serve again: they are made from the names and
// from what the directory's names had, which that reading left.
DirectoryNames Recent;

// Nothing of what a slot held of a directory holds any longer.
void ForgetSlot(DirectoryNames& slot) {
    slot.Kept = false;
    slot.Dir.clear();
    slot.Raw.clear();
}

// The short names given in every directory read while the program runs,
// so that a short name goes on naming the same file while it is there:
// a directory read again gives the names it had their short names first.
// A name that has gone gives its short name up. The interpreter starts
// from what the shell hands it (TakeShortNames), so both agree.
struct Remembered {
    dev_t Device = 0;
    ino_t Inode = 0;
    RememberedNames Names;
    uint64_t Used = 0;
    uint64_t Stamp = 0;  // a new one with every change
};
std::unordered_map<std::string, Remembered> Memory;
// Handed down and not yet needed: where each directory's record lies in
// the text (the interpreter reads only the directories it walks).
std::string HandedText;
std::unordered_map<std::string, std::pair<size_t, size_t>> Handed;
size_t RememberedCount = 0;  // names in Memory
uint64_t UseClock = 0;
uint64_t MemoryVersion = 0;  // moves with every change to Memory
// Bounded: past this many names the directories read longest ago are
// forgotten (a directory of its own larger than that is kept).
const size_t MostRemembered = 400000;

void ForgetRemembered(std::unordered_map<std::string, Remembered>::iterator it) {
    RememberedCount -= it->second.Names.Host.size();
    Memory.erase(it);
    ++MemoryVersion;
}

// The stamp of what is remembered of the directory; 0 for nothing.
uint64_t StampOf(const std::string& hostDir) {
    auto it = Memory.find(hostDir);
    return it == Memory.end() ? 0 : it->second.Stamp;
}

// The record of a handed-down directory taken into Memory.
void TakeHanded(const std::string& hostDir) {
    auto h = Handed.find(hostDir);
    if (h == Handed.end()) return;
    const char* at = HandedText.data() + h->second.first;
    const char* end = at + h->second.second;
    Handed.erase(h);
    // "device\0inode\0" then host and short name, each ended by a NUL.
    auto field = [&](std::string& out) {
        const char* nul = static_cast<const char*>(memchr(at, 0, static_cast<size_t>(end - at)));
        if (!nul) return false;
        out.assign(at, static_cast<size_t>(nul - at));
        at = nul + 1;
        return true;
    };
    std::string device, inode;
    if (!field(device) || !field(inode)) return;
    Remembered r;
    r.Device = static_cast<dev_t>(strtoull(device.c_str(), nullptr, 10));
    r.Inode = static_cast<ino_t>(strtoull(inode.c_str(), nullptr, 10));
    std::string host, dos;
    while (at < end) {
        if (!field(host) || !field(dos)) return;
        // Only a list in byte order of distinct names is taken.
        if (!r.Names.Host.empty() && !(r.Names.Host.back() < host)) return;
        r.Names.Host.push_back(std::move(host));
        r.Names.Dos.push_back(std::move(dos));
    }
    RememberedCount += r.Names.Host.size();
    Memory[hostDir] = std::move(r);
}

// What the directory's names had, or null; one that is no longer the
// same directory (removed and made again) is forgotten.
const RememberedNames* Recall(const std::string& hostDir, const struct stat& st) {
    if (!Handed.empty()) TakeHanded(hostDir);
    auto it = Memory.find(hostDir);
    if (it == Memory.end()) return nullptr;
    if (it->second.Device != st.st_dev || it->second.Inode != st.st_ino) {
        ForgetRemembered(it);
        return nullptr;
    }
    it->second.Used = ++UseClock;
    return &it->second.Names;
}

// The short names of a reading kept for the next.
void Remember(const std::string& hostDir, const struct stat& st, const DirectoryNames& k) {
    Remembered& r = Memory[hostDir];
    RememberedCount -= r.Names.Host.size();
    r.Device = st.st_dev;
    r.Inode = st.st_ino;
    r.Used = ++UseClock;
    r.Stamp = ++MemoryVersion;
    r.Names.Host.resize(k.ByHost.size());
    r.Names.Dos.resize(k.ByHost.size());
    for (size_t i = 0; i < k.ByHost.size(); ++i) {
        r.Names.Host[i] = k.Host[k.ByHost[i]];
        r.Names.Dos[i] = k.Dos[k.ByHost[i]];
    }
    RememberedCount += r.Names.Host.size();
    while (RememberedCount > MostRemembered && Memory.size() > 1) {
        auto oldest = Memory.end();
        for (auto it = Memory.begin(); it != Memory.end(); ++it)
            if (it->first != hostDir && (oldest == Memory.end() || it->second.Used < oldest->second.Used)) oldest = it;
        ForgetRemembered(oldest);
    }
}

// The names of the open directory `fd`; null when it cannot be read.
// With `ahead` the details of every entry are wanted too: when the names
// are read, `ahead` gets them in the order of Host, looked up while the
// short names are made; otherwise it is left empty.
DirectoryNames* ReadNames(int fd, const std::string& hostDir, std::vector<Probe>* ahead, bool readOnlyFs) {
    struct stat st;
    if (fstat(fd, &st) != 0) return nullptr;
    DirectoryNames* slot = nullptr;
    for (DirectoryNames& k : Kept)
        if (!k.Dir.empty() && k.Dir == hostDir) slot = &k;
    if (slot && (slot->Device != st.st_dev || slot->Inode != st.st_ino)) ForgetSlot(*slot);
    if (slot && slot->Kept && slot->Changed.tv_sec == st.st_ctim.tv_sec &&
        slot->Changed.tv_nsec == st.st_ctim.tv_nsec) {
        if (!Recall(hostDir, st)) Remember(hostDir, st, *slot);
        slot->Stamp = StampOf(hostDir);
        return slot;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    bool keep = st.st_ctim.tv_sec + KeepMarginSeconds < now.tv_sec;
    std::string raw;
    size_t count;
    if (!ReadRawNames(fd, raw, count)) return nullptr;
    // A directory keeps its slot while it changes; one without a slot gets
    // one once it is quiet.
    DirectoryNames* into = slot;
    if (!into && keep) {
        into = &Kept[NextKept];
        NextKept = (NextKept + 1) % KeptDirectories;
        ForgetSlot(*into);
    }
    if (!into) into = &Recent;
    // An earlier reading serves while nothing new was remembered since.
    // One forgotten to bound the memory is remembered again from its slot.
    if (!Recall(hostDir, st) && into->Dir == hostDir && into->Device == st.st_dev && into->Inode == st.st_ino)
        Remember(hostDir, st, *into);
    uint64_t stamp = StampOf(hostDir);
    bool sameNames = into->Dir == hostDir && into->Raw == raw && stamp && into->Stamp == stamp;
    std::vector<Probe> aheadProbes;  // in the order of the reading
    std::vector<uint32_t> placeOf;   // the index in Host of each name read
    bool assigned = false;           // short names made by this reading
    if (!sameNames) {
        if (into != &Recent && Recent.Dir == hostDir && Recent.Device == st.st_dev && Recent.Inode == st.st_ino &&
            Recent.Raw == raw && stamp && Recent.Stamp == stamp) {
            into->Host.swap(Recent.Host);
            into->Dos.swap(Recent.Dos);
            into->Type.swap(Recent.Type);
            into->ByHost.swap(Recent.ByHost);
            Recent.Dir.clear();
        } else {
            std::vector<const char*> read;
            read.reserve(count);
            for (const char* at = raw.data(); at < raw.data() + raw.size(); at += strlen(at + 1) + 2)
                read.push_back(at + 1);
            // The lookups need only the host names, so they run while the
            // short names are made.
            std::optional<Probes> running;
            if (ahead) running.emplace(fd, readOnlyFs, read, aheadProbes, true);
            std::vector<std::string> names(read.begin(), read.end());
            std::vector<uint32_t> byName;
            std::vector<std::string> dos = AssignShortNames(names, &byName, Recall(hostDir, st));
            assigned = true;
            std::vector<uint32_t> byDos = ByteOrder(dos);
            if (running) running->Finish();
            into->Host.clear();
            into->Dos.clear();
            into->Type.clear();
            into->Host.reserve(names.size());
            into->Dos.reserve(names.size());
            into->Type.reserve(names.size());
            placeOf.resize(names.size());
            for (uint32_t i : byDos) {
                placeOf[i] = static_cast<uint32_t>(into->Host.size());
                into->Host.push_back(std::move(names[i]));
                into->Dos.push_back(std::move(dos[i]));
                into->Type.push_back(static_cast<uint8_t>(read[i][-1]));
            }
            into->ByHost.resize(byName.size());
            for (size_t k = 0; k < byName.size(); ++k) into->ByHost[k] = placeOf[byName[k]];
        }
    }
    if (ahead) {
        ahead->clear();
        if (!aheadProbes.empty()) {
            ahead->resize(aheadProbes.size());
            for (size_t i = 0; i < aheadProbes.size(); ++i) (*ahead)[placeOf[i]] = aheadProbes[i];
        }
    }
    // Names found again have the short names they were remembered with;
    // new ones are remembered, and so are ones that were forgotten.
    if (assigned || !stamp) Remember(hostDir, st, *into);
    into->Stamp = StampOf(hostDir);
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
    if (details != EntryDetails::None && faccessat(fd, ".", X_OK, 0) != 0) {
        close(fd);
        return false;
    }
    bool all = details == EntryDetails::All;
    bool kind = details == EntryDetails::Kind;
    bool readOnlyFs = all && ReadOnlyFileSystem(fd);
    // When the names are read, every entry is looked up meanwhile, not only
    // those the pattern will pick: the lookups need only the host names,
    // and they take as long as the short names. Not on a network disk,
    // unless every entry is wanted anyway.
    bool every = !pattern || pattern->find_first_not_of('?') == std::string::npos;
    std::vector<Probe> ahead;
    bool meanwhile = all && (every || LocalFileSystem(fd));
    DirectoryNames* names = ReadNames(fd, hostDir, meanwhile ? &ahead : nullptr, readOnlyFs);
    if (!names) {
        close(fd);
        return false;
    }
    // Every name takes part in the short names; only those that fit the
    // pattern are looked up.
    std::vector<uint32_t> at;  // the index of each entry in `names`
    for (uint32_t i = 0; i < names->Host.size(); ++i)
        if (!pattern || NameFitsDosPattern(names->Dos[i], *pattern)) at.push_back(i);
    std::vector<Probe> probes;  // of the entries of `at`
    if (all) {
        if (ahead.size() == names->Host.size()) {
            probes.reserve(at.size());
            for (uint32_t i : at) probes.push_back(ahead[i]);
        } else {
            std::vector<const char*> asked;
            asked.reserve(at.size());
            for (uint32_t i : at) asked.push_back(names->Host[i].c_str());
            ProbeAll(fd, readOnlyFs, asked, probes);
        }
    } else if (kind) {
        // Whether an entry is a directory the reading told, and it holds
        // while the name does: only a link (what it leads to may change
        // anywhere) and an entry of a type the file system did not tell
        // are looked up.
        probes.resize(at.size());
        std::vector<const char*> asked;
        std::vector<size_t> of;  // the index in `at` of each one asked
        for (size_t j = 0; j < at.size(); ++j) {
            uint8_t type = names->Type[at[j]];
            if (type == DT_LNK || type == DT_UNKNOWN) {
                asked.push_back(names->Host[at[j]].c_str());
                of.push_back(j);
            } else {
                probes[j].Found = true;
                probes[j].IsDir = type == DT_DIR;
            }
        }
        if (!asked.empty()) {
            std::vector<Probe> looked;
            ProbeAll(fd, false, asked, looked);
            for (size_t k = 0; k < of.size(); ++k) probes[of[k]] = looked[k];
        }
    }
    if (all || kind) {
        size_t kept = 0;
        for (size_t j = 0; j < at.size(); ++j)
            if (probes[j].Found) {
                probes[kept] = probes[j];
                at[kept++] = at[j];
            }
        at.resize(kept);
        probes.resize(kept);
    }
    entries.reserve(at.size());
    for (size_t j = 0; j < at.size(); ++j) {
        uint32_t i = at[j];
        HostEntry e;
        if (hostNames) e.Host = names->Host[i];
        e.Dos = names->Dos[i];
        if (all) {
            FillEntry(e, probes[j], names->Host[i]);
        } else if (kind) {
            e.IsDir = probes[j].IsDir;
            e.Attr = static_cast<uint8_t>((e.IsDir ? 0x10 : 0x20) | (names->Host[i][0] == '.' ? 0x02 : 0));
        }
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
    // one on a network disk costs too much to read unasked.
    const off_t MostBytes = 4 << 20;
    if (st.st_size > MostBytes) return -1;
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (LocalFileSystem(fd)) ReadNames(fd, hostDir, nullptr, false);
    close(fd);
    return -1;
}

const char* const ShortNamesFdVariable = "KESTO_NAMES_FD";

// Each directory as its host path, the length of the rest and then
// "device\0inode\0" and every host name and short name, each ended by a
// NUL.
int HandShortNames() {
    static int file = -1;
    static uint64_t written = 0;
    if (Memory.empty()) return -1;
    if (file < 0) file = memfd_create("kesto-short-names", MFD_CLOEXEC);
    if (file < 0) return -1;
    if (written != MemoryVersion) {
        std::string text, record;
        for (const auto& [dir, r] : Memory) {
            record = std::to_string(r.Device);
            record += '\0';
            record += std::to_string(r.Inode);
            record += '\0';
            for (size_t i = 0; i < r.Names.Host.size(); ++i) {
                record += r.Names.Host[i];
                record += '\0';
                record += r.Names.Dos[i];
                record += '\0';
            }
            text += dir;
            text += '\0';
            text += std::to_string(record.size());
            text += '\0';
            text += record;
        }
        if (ftruncate(file, 0) != 0) return -1;
        for (size_t done = 0; done < text.size();) {
            ssize_t n = pwrite(file, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                written = 0;
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        written = MemoryVersion;
    }
    // The program gets a handle of its own that cannot write.
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", file);
    return open(path, O_RDONLY | O_CLOEXEC);
}

void TakeShortNames() {
    const char* text = getenv(ShortNamesFdVariable);
    if (!text) return;
    char* end = nullptr;
    long fd = strtol(text, &end, 10);
    bool number = *text >= '0' && *text <= '9' && end && *end == 0 && fd > 2 && fd < 1 << 20;
    unsetenv(ShortNamesFdVariable);
    if (!number) return;
    struct stat st;
    // Only the file the shell made; never a terminal or pipe to wait on.
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_size > (256 << 20)) {
        close(static_cast<int>(fd));
        return;
    }
    std::string all(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < all.size()) {
        ssize_t n = pread(static_cast<int>(fd), all.data() + got, all.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(static_cast<int>(fd));
    all.resize(got);
    HandedText.swap(all);
    for (size_t at = 0; at < HandedText.size();) {
        size_t dirEnd = HandedText.find('\0', at);
        if (dirEnd == std::string::npos) break;
        size_t lengthEnd = HandedText.find('\0', dirEnd + 1);
        if (lengthEnd == std::string::npos) break;
        unsigned long long length = strtoull(HandedText.c_str() + dirEnd + 1, nullptr, 10);
        size_t from = lengthEnd + 1;
        if (length > HandedText.size() - from) break;
        Handed[HandedText.substr(at, dirEnd - at)] = {from, static_cast<size_t>(length)};
        at = from + static_cast<size_t>(length);
    }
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
