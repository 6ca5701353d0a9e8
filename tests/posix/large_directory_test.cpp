// Large directories on the host: short names for thousands of similar
// names, listings shared out among threads, listings kept while a
// directory stays as it was, and long output through the screen model.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "platform/host/dos_mask.h"
#include "platform/posix/host_drives.h"
#include "platform/posix/screen_model.h"
#include "vt_screen.h"

namespace {

using Names = std::vector<std::string>;

// The rule as documented, the plain way: in byte order of the host
// names, valid names first, then each other name takes the lowest N
// whose BASE~N.EXT no name has yet.
Names ReferenceShortNames(const Names& host) {
    std::vector<size_t> order(host.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return host[a] < host[b]; });
    Names dos(host.size());
    std::set<std::string> taken;
    for (size_t i : order) {
        std::string upper = posix::DosUpper(host[i]);
        if (posix::IsValidShortName(upper) && taken.insert(upper).second) dos[i] = upper;
    }
    auto field = [](const std::string& s, size_t most) {
        std::string out;
        for (char c : s) {
            if (out.size() == most) break;
            if (c == '.') continue;
            bool ok = isalnum(static_cast<unsigned char>(c)) || std::string("!#$%&'()-@^_`{}~").find(c) != std::string::npos;
            out += ok ? c : '_';
        }
        return out;
    };
    for (size_t i : order) {
        if (!dos[i].empty()) continue;
        std::string text;
        std::string upper = posix::DosUpper(host[i]);
        size_t start = upper.find_first_not_of('.');
        for (size_t k = start == std::string::npos ? upper.size() : start; k < upper.size(); ++k)
            if (upper[k] != ' ') text += upper[k];
        size_t dot = text.rfind('.');
        std::string base = field(text.substr(0, dot), 8);
        std::string ext = dot == std::string::npos ? "" : field(text.substr(dot + 1), 3);
        if (base.empty()) base = "_";
        for (unsigned n = 1;; ++n) {
            std::string suffix = "~" + std::to_string(n);
            std::string name = base.substr(0, 8 - suffix.size()) + suffix + (ext.empty() ? "" : "." + ext);
            if (taken.insert(name).second) {
                dos[i] = name;
                break;
            }
        }
    }
    return dos;
}

TEST(ShortNames, ThousandsOfSimilarNamesGetTheLowestFreeNumbers) {
    Names host;
    for (int i = 0; i < 3000; ++i) host.push_back("Report number " + std::to_string(i) + ".txt");
    // Bases that differ only after the part that survives the cut share
    // their candidates with the names above.
    for (int i = 0; i < 200; ++i) host.push_back("reporters " + std::to_string(i) + ".txt");
    for (int i = 0; i < 200; ++i) host.push_back("Report number " + std::to_string(i) + ".text");
    // Names that hold some of the aliases already.
    for (const char* n : {"REPORT~2.TXT", "REPOR~17.TXT", "rep~1500.txt", "REPORT~1.TEX"}) host.push_back(n);
    std::reverse(host.begin() + 100, host.end());
    Names got = posix::AssignShortNames(host);
    EXPECT_EQ(got, ReferenceShortNames(host));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), host.size()) << "two entries share a name";
}

// Names made of the characters the rule treats apart (dots, blanks,
// characters a short name cannot hold, a tilde), of every length up to
// well past 8.3.
TEST(ShortNames, OddNamesFollowTheRule) {
    const char alphabet[] = "ab.. ~+;_-1Z";
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    std::set<std::string> unique;
    while (unique.size() < 4000) {
        std::string name;
        for (unsigned k = 0, length = 1 + next() % 20; k < length; ++k) name += alphabet[next() % (sizeof alphabet - 1)];
        if (name != "." && name != "..") unique.insert(name);
    }
    Names host(unique.begin(), unique.end());
    std::reverse(host.begin(), host.end());
    EXPECT_EQ(posix::AssignShortNames(host), ReferenceShortNames(host));
}

// A temporary directory with `count` files "file N.dat" of N % 7 bytes and
// every 100th entry a directory.
class BigDirectory : public ::testing::Test {
protected:
    void Make(int count) {
        char pattern[] = "/tmp/kesto-big-XXXXXX";
        root_ = mkdtemp(pattern);
        for (int i = 0; i < count; ++i) {
            std::string name = root_ + "/file " + std::to_string(i) + ".dat";
            if (i % 100 == 0) {
                mkdir(name.c_str(), 0755);
            } else {
                std::ofstream(name) << std::string(static_cast<size_t>(i % 7), 'x');
            }
        }
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string root_;
};

TEST_F(BigDirectory, EveryEntryWithItsOwnDetailsSortedByDosName) {
    const int count = 5000;  // enough for the lookups to be shared out
    Make(count);
    std::vector<posix::HostEntry> entries;
    ASSERT_TRUE(posix::ListDirectory(root_, entries));
    ASSERT_EQ(entries.size(), static_cast<size_t>(count));
    for (size_t i = 1; i < entries.size(); ++i) ASSERT_LT(entries[i - 1].Dos, entries[i].Dos);
    std::set<std::string> seen;
    for (const posix::HostEntry& e : entries) {
        int n = atoi(e.Host.c_str() + 5);
        ASSERT_EQ(e.Host, "file " + std::to_string(n) + ".dat");
        ASSERT_TRUE(seen.insert(e.Host).second);
        ASSERT_EQ(e.IsDir, n % 100 == 0) << e.Host;
        ASSERT_EQ(e.Attr & 0x30, n % 100 == 0 ? 0x10 : 0x20) << e.Host;
        ASSERT_EQ(e.Size, n % 100 == 0 ? 0 : n % 7) << e.Host;
        struct stat st;
        ASSERT_EQ(stat((root_ + "/" + e.Host).c_str(), &st), 0);
        ASSERT_EQ(e.Time, posix::PackedTime(static_cast<long>(st.st_mtime))) << e.Host;
    }
}

// Where the system gives no more threads (a process limit), the lookups
// are done on the caller's thread: the same listing, no abort.
TEST_F(BigDirectory, NoThreadsToBeHad) {
    const int count = 5000;
    Make(count);
    chmod(root_.c_str(), 0755);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root is not held to the limit: the child becomes nobody first.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        struct rlimit one = {1, 1};
        if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(77);
        try {
            std::thread([] {}).join();
            _exit(77);  // threads are still given: nothing to show here
        } catch (const std::system_error&) {
        }
        std::vector<posix::HostEntry> entries;
        try {
            if (!posix::ListDirectory(root_, entries)) _exit(1);
        } catch (...) {
            _exit(3);  // not to go on with the tests in this child
        }
        if (entries.size() != static_cast<size_t>(count)) _exit(1);
        for (const posix::HostEntry& e : entries) {
            int n = atoi(e.Host.c_str() + 5);
            if (e.IsDir != (n % 100 == 0) || e.Size != (n % 100 == 0 ? 0 : n % 7)) _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the listing died, signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no way to limit threads here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(BigDirectory, APatternOrNamesOnly) {
    Make(300);
    std::vector<posix::HostEntry> all, some, names;
    ASSERT_TRUE(posix::ListDirectory(root_, all));
    std::string pattern = posix::DosMaskPattern("FILE1*.*");
    ASSERT_TRUE(posix::ListDirectory(root_, some, &pattern));
    ASSERT_TRUE(posix::ListDirectory(root_, names, nullptr, posix::EntryDetails::None));
    std::vector<posix::HostEntry> fitting;
    for (const posix::HostEntry& e : all)
        if (NameFitsDosPattern(e.Dos, pattern)) fitting.push_back(e);
    ASSERT_FALSE(fitting.empty());
    ASSERT_LT(fitting.size(), all.size());
    ASSERT_EQ(some.size(), fitting.size());
    for (size_t i = 0; i < some.size(); ++i) {
        EXPECT_EQ(some[i].Host, fitting[i].Host);
        EXPECT_EQ(some[i].Dos, fitting[i].Dos);
        EXPECT_EQ(some[i].Size, fitting[i].Size);
        EXPECT_EQ(some[i].IsDir, fitting[i].IsDir);
    }
    ASSERT_EQ(names.size(), all.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].Dos, all[i].Dos);
        EXPECT_EQ(names[i].Host, all[i].Host);
    }
    posix::HostEntry one = names[5];
    ASSERT_TRUE(posix::LookUpEntry(root_, one));
    EXPECT_EQ(one.Size, all[5].Size);
    EXPECT_EQ(one.Attr, all[5].Attr);
}

// A directory that has not changed for a while is listed from what was
// read before; every kind of change to it must show at the next listing
// all the same.
TEST_F(BigDirectory, AKeptListingFollowsEveryChange) {
    Make(0);
    auto listed = [](const std::string& dir) {
        std::vector<posix::HostEntry> entries;
        EXPECT_TRUE(posix::ListDirectory(dir, entries));
        std::map<std::string, std::string> m;
        for (const posix::HostEntry& e : entries) m[e.Host] = e.Dos;
        return m;
    };
    const char* kinds[] = {"new", "rename", "remove", "alias"};
    for (const char* k : kinds) {
        std::string dir = root_ + "/" + k;
        mkdir(dir.c_str(), 0755);
        for (int i = 0; i < 20; ++i) std::ofstream(dir + "/file " + std::to_string(i) + ".dat") << "x";
    }
    // Kept only when the last change lies more than two seconds back.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    std::map<std::string, std::map<std::string, std::string>> first;
    for (const char* k : kinds) {
        // Some read ahead, as the shell does while it waits for a key:
        // the listings after that are the same, and follow changes alike.
        if (k[0] == 'r') posix::ReadAhead(root_ + "/" + k);
        first[k] = listed(root_ + "/" + k);
        ASSERT_EQ(first[k].size(), 20u);
        ASSERT_EQ(listed(root_ + "/" + k), first[k]);
    }
    // A new file named exactly as another entry's alias takes that name:
    // typed, the name is that file; the other entry gets a new number.
    std::string alias = first["alias"]["file 1.dat"];
    ASSERT_EQ(alias, "FILE1~1.DAT");
    struct Step {
        const char* kind;
        std::string command;
        std::string appears, goes;
    } steps[] = {
        {"new", "touch '" + root_ + "/new/added later.txt'", "added later.txt", ""},
        {"rename", "mv '" + root_ + "/rename/file 7.dat' '" + root_ + "/rename/renamed.dat'", "renamed.dat", "file 7.dat"},
        {"remove", "rm '" + root_ + "/remove/file 8.dat'", "", "file 8.dat"},
        {"alias", "touch '" + root_ + "/alias/" + alias + "'", alias, ""},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(system(s.command.c_str()), 0) << s.kind;
        std::map<std::string, std::string> now = listed(root_ + "/" + s.kind);
        if (!s.appears.empty()) EXPECT_EQ(now.count(s.appears), 1u) << s.kind;
        if (!s.goes.empty()) EXPECT_EQ(now.count(s.goes), 0u) << s.kind;
        std::set<std::string> dos;
        for (const auto& [host, name] : now) EXPECT_TRUE(dos.insert(name).second) << s.kind << ": " << name;
    }
    std::map<std::string, std::string> aliased = listed(root_ + "/alias");
    EXPECT_EQ(aliased[alias], alias);
    EXPECT_NE(aliased["file 1.dat"], alias);
}

// The details of a kept directory's entries: sizes, times and the
// read-only mark as the host has them at every listing, whatever changed
// a file and by which of its names (a hard link made later, from another
// directory, included).
TEST_F(BigDirectory, KeptDetailsFollowEveryChangeToAFile) {
    Make(0);
    std::string dir = root_ + "/kept", other = root_ + "/elsewhere";
    mkdir(dir.c_str(), 0755);
    mkdir(other.c_str(), 0755);
    mkdir((dir + "/sub dir").c_str(), 0755);
    for (int i = 0; i < 20; ++i) std::ofstream(dir + "/file " + std::to_string(i) + ".dat") << "x";
    std::ofstream(other + "/target.txt") << "target";
    ASSERT_EQ(symlink((other + "/target.txt").c_str(), (dir + "/link.txt").c_str()), 0);
    ASSERT_EQ(link((dir + "/file 3.dat").c_str(), (other + "/second name.dat").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    // What the host says of every entry (or of those a mask picks), asked
    // afresh.
    auto expectAsTheHostHasIt = [&](const std::string& step, const char* mask = nullptr) {
        std::vector<posix::HostEntry> entries, all;
        std::string pattern = posix::DosMaskPattern(mask ? mask : "*.*");
        ASSERT_TRUE(posix::ListDirectory(dir, entries, mask ? &pattern : nullptr)) << step;
        ASSERT_TRUE(posix::ListDirectory(dir, all, nullptr, posix::EntryDetails::None)) << step;
        size_t onHost = 0, fitting = 0;
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        while (struct dirent* e = readdir(d)) onHost += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
        closedir(d);
        ASSERT_EQ(all.size(), onHost) << step;
        for (const posix::HostEntry& e : all) fitting += NameFitsDosPattern(e.Dos, pattern);
        ASSERT_EQ(entries.size(), fitting) << step;
        for (const posix::HostEntry& e : entries) {
            std::string path = dir + "/" + e.Host;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0) << step << ": " << e.Host;
            bool dir = S_ISDIR(st.st_mode);
            EXPECT_EQ(e.IsDir, dir) << step << ": " << e.Host;
            EXPECT_EQ(e.Size, dir ? 0 : static_cast<int32_t>(st.st_size)) << step << ": " << e.Host;
            EXPECT_EQ(e.Time, posix::PackedTime(static_cast<long>(st.st_mtime))) << step << ": " << e.Host;
            EXPECT_EQ((e.Attr & 0x01) != 0, access(path.c_str(), W_OK) != 0) << step << ": " << e.Host;
        }
        // A search for names and directory bits (a Tab) gives the same
        // entries, whether each is a directory as the host has it now.
        std::vector<posix::HostEntry> kinds;
        ASSERT_TRUE(posix::ListDirectory(dir, kinds, mask ? &pattern : nullptr, posix::EntryDetails::Kind)) << step;
        ASSERT_EQ(kinds.size(), entries.size()) << step;
        for (size_t i = 0; i < kinds.size(); ++i) {
            const posix::HostEntry& e = kinds[i];
            EXPECT_EQ(e.Host, entries[i].Host) << step;
            EXPECT_EQ(e.Dos, entries[i].Dos) << step;
            EXPECT_EQ(e.IsDir, entries[i].IsDir) << step << ": " << e.Host;
            EXPECT_EQ(e.Attr, entries[i].Attr & ~0x01) << step << ": " << e.Host;
        }
    };
    // The first listing picks a few entries; the others were looked up
    // alongside, and what is kept of them must follow their changes too.
    expectAsTheHostHasIt("at first, a few", "FILE1*.*");
    expectAsTheHostHasIt("at first");
    expectAsTheHostHasIt("again");
    struct Step {
        const char* what;
        std::string command;
    } steps[] = {
        {"appended to", "echo more >> '" + dir + "/file 1.dat'"},
        {"cut short", "truncate -s 0 '" + dir + "/file 2.dat'"},
        {"written by its other name", "echo through the other name >> '" + other + "/second name.dat'"},
        {"a link's target written", "echo longer target >> '" + other + "/target.txt'"},
        {"a link's target made a directory", "rm '" + other + "/target.txt' && mkdir '" + other + "/target.txt'"},
        {"a link's target made a file again", "rmdir '" + other + "/target.txt' && echo t > '" + other +
                                                  "/target.txt'"},
        {"linked from elsewhere, written by the new name", "ln '" + dir + "/file 15.dat' '" + other +
                                                                "/later name.dat' && echo more >> '" + other +
                                                                "/later name.dat'"},
        {"written by that name again", "echo again >> '" + other + "/later name.dat'"},
        {"time set", "touch -d 2001-02-03T04:05:06 '" + dir + "/file 4.dat'"},
        {"made read-only", "chmod a-w '" + dir + "/file 5.dat'"},
        {"a subdirectory's contents", "sleep 2.1; touch '" + dir + "/sub dir/new.txt'"},
        {"written while open", "sh -c 'exec 3>>\"" + dir + "/file 6.dat\"; echo a >&3; sleep 0.1; echo b >&3'"},
        // The directory itself changes too: it is read afresh, and what
        // was known of its other files still holds.
        {"a file added, another appended to", "touch '" + dir + "/new one.txt' && echo more >> '" + dir + "/file 7.dat'"},
        {"renamed over another", "mv '" + dir + "/file 8.dat' '" + dir + "/file 9.dat'"},
        {"removed and made again", "rm '" + dir + "/file 10.dat' && printf abcdef > '" + dir + "/file 10.dat'"},
        {"moved in over an entry", "printf 1234567 > '" + other + "/in.txt' && mv '" + other + "/in.txt' '" + dir +
                                       "/file 11.dat'"},
        {"removed", "rm '" + dir + "/file 12.dat'"},
        {"a directory in a file's place", "rm '" + dir + "/file 16.dat' && mkdir '" + dir + "/file 16.dat'"},
        {"a link to a directory added", "ln -s '" + other + "' '" + dir + "/to elsewhere'"},
        {"appended to while the directory changes", "echo more >> '" + dir + "/file 13.dat'"},
        {"quiet again, then appended to", "sleep 3.1; echo more >> '" + dir + "/file 14.dat'"},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(system(s.command.c_str()), 0) << s.what;
        expectAsTheHostHasIt(s.what);
        if (HasFailure()) return;
    }
}

// A directory that keeps changing is read afresh at every listing; the
// short names of a reading that finds the same names as the one before
// serve again. The first listing has the names the rule gives; after
// that, whatever the change, a name keeps its short name while it is
// there (unless a file takes that very name as its own), and no two
// entries share one.
TEST_F(BigDirectory, ShortNamesOfADirectoryThatKeepsChanging) {
    Make(0);
    std::string dir = root_ + "/busy";
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < 40; ++i) std::ofstream(dir + "/file " + std::to_string(i) + ".dat") << "x";
    std::ofstream(dir + "/FILE1~2.DAT") << "x";
    std::map<std::string, std::string> before;
    auto expectTheRule = [&](const std::string& step) {
        Names host;
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) host.push_back(e->d_name);
        closedir(d);
        std::vector<posix::HostEntry> entries;
        ASSERT_TRUE(posix::ListDirectory(dir, entries)) << step;
        std::map<std::string, std::string> got;
        std::set<std::string> shorts;
        for (const posix::HostEntry& e : entries) {
            got[e.Host] = e.Dos;
            EXPECT_TRUE(shorts.insert(e.Dos).second) << step << ": " << e.Dos;
        }
        EXPECT_EQ(got.size(), host.size()) << step;
        if (before.empty()) {
            Names dos = ReferenceShortNames(host);
            for (size_t i = 0; i < host.size(); ++i) EXPECT_EQ(got[host[i]], dos[i]) << step << ": " << host[i];
        }
        for (const auto& [name, dos] : before)
            if (got.count(name) && !got.count(dos)) EXPECT_EQ(got[name], dos) << step << ": " << name;
        before = got;
        std::vector<posix::HostEntry> named;
        ASSERT_TRUE(posix::ListDirectory(dir, named, nullptr, posix::EntryDetails::None)) << step;
        ASSERT_EQ(named.size(), entries.size()) << step;
        for (size_t i = 0; i < named.size(); ++i) EXPECT_EQ(named[i].Dos, entries[i].Dos) << step;
    };
    auto makeAndRemove = "touch '" + dir + "/for a moment' && rm '" + dir + "/for a moment'";
    struct Step {
        const char* what;
        std::string command;
    } steps[] = {
        {"a file made and removed", makeAndRemove},
        {"renamed to a name as long", "mv '" + dir + "/file 3.dat' '" + dir + "/file 3.dau'"},
        {"made and removed again", makeAndRemove},
        {"a file named as an alias", "touch '" + dir + "/FILE1~1.DAT'"},
        {"that file removed", "rm '" + dir + "/FILE1~1.DAT'"},
        {"a file that sorts first", "touch '" + dir + "/file 1.aaa' '" + dir + "/file 0.dat.dat'"},
        {"renamed back", "mv '" + dir + "/file 3.dau' '" + dir + "/file 3.dat'"},
        {"an alias's holder removed", "rm '" + dir + "/FILE1~2.DAT'"},
        {"kept once it has been quiet", "sleep 3.1"},
        {"a kept directory changed, the same names", makeAndRemove},
        {"kept again", "sleep 3.1"},
    };
    // Kept only when the last change lies more than two seconds back.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    expectTheRule("kept at first");
    for (const Step& s : steps) {
        ASSERT_EQ(system(s.command.c_str()), 0) << s.what;
        expectTheRule(s.what);
        expectTheRule(std::string(s.what) + ", listed again");
        if (HasFailure()) return;
    }
}

// The order of whole strings, byte by byte, however long their common
// beginnings and whatever bytes they hold.
TEST(ShortNames, ByteOrderIsTheOrderOfWholeStrings) {
    std::vector<Names> cases = {
        {},
        {"one"},
        {"b", "a", "c"},
        {"abcdefgh", "abcdefg", "abcdefghi", "abcdefgh\x01", "", "abcdefgi"},
        {std::string("ab\0", 3), "ab", std::string("ab\0\0\0\0\0\0\0x", 10), "ab\x01", std::string("ab\0\0\0\0\0\0", 8)},
        {"\xff\xfe", "\x80", "\x7f", "z"},
        {"Report number 00002.txt", "Report number 00001.txt", "Report number 0000.txt", "Report number 00001.txt"},
    };
    // Names with long shared beginnings, of every length around the steps
    // of eight bytes.
    Names many;
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    for (int i = 0; i < 3000; ++i) {
        std::string s = std::string(next() % 20, 'R');
        for (unsigned k = next() % 6; k; --k) s += static_cast<char>("\0aAz\xe9"[next() % 6]);
        many.push_back(s);
    }
    cases.push_back(many);
    for (const Names& c : cases) {
        std::vector<uint32_t> got = posix::ByteOrder(c);
        ASSERT_EQ(got.size(), c.size());
        Names sorted;
        for (uint32_t i : got) sorted.push_back(c.at(i));
        Names expected = c;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
        std::set<uint32_t> each(got.begin(), got.end());
        EXPECT_EQ(each.size(), c.size());
    }
}

// Packed times within one minute and across minutes, in any order, as
// the conversion of each on its own gives them.
TEST(PackedTimes, SameAsALocalTimeConversion) {
    auto direct = [](long seconds) {
        time_t t = static_cast<time_t>(seconds);
        struct tm tm;
        localtime_r(&t, &tm);
        return static_cast<uint32_t>((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday) << 16 |
               static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    };
    long base = 1700000000;  // November 2023
    long offsets[] = {0, 1, 59, 60, 61, 2, 3599, 3600, -1, 86400 * 180, 86400 * 180 + 59, 5, 120, 119};
    for (long o : offsets) EXPECT_EQ(posix::PackedTime(base + o), direct(base + o)) << o;
    EXPECT_EQ(posix::PackedTime(100), (1u << 5 | 1u) << 16);  // before 1980
    EXPECT_EQ(posix::PackedTime(101), (1u << 5 | 1u) << 16);
}

// Long output: hundreds of lines in colour before the screen is drawn
// once; every line reaches the terminal in order and the screen ends as
// the model has it.
TEST(ScreenModel, LongColouredOutputScrollsThroughInOrder) {
    posix::ScreenModel m;
    m.Reset(40, 10, 0, 9);
    vt::Screen t(40, 10, '#');
    t.Feed("\x1b[10H");
    const int lines = 700;
    for (int i = 0; i < lines; ++i) {
        std::string text = "entry " + std::to_string(i);
        for (unsigned char c : text) m.Write(c, static_cast<uint8_t>(1 + i % 15));
        m.Write(13, 7);
        m.Write(10, 7);
    }
    std::string out;
    m.Render(out);
    t.Feed(out);
    ASSERT_EQ(t.Error(), "");
    size_t at = 0;
    for (int i = 0; i < lines; ++i) {
        at = out.find("entry " + std::to_string(i), at);
        ASSERT_NE(at, std::string::npos) << "line " << i;
    }
    EXPECT_EQ(t.Scrolled(), lines);
    for (int r = 0; r < 9; ++r) {
        int i = lines - 9 + r;
        std::string text = "entry " + std::to_string(i);
        for (size_t c = 0; c < text.size(); ++c) {
            EXPECT_EQ(t.At(static_cast<int>(c), r).Ch, static_cast<uint8_t>(text[c])) << r;
            EXPECT_EQ(t.At(static_cast<int>(c), r).Attr, 1 + i % 15) << r;
        }
    }
    EXPECT_EQ(t.Row(), 9);
    EXPECT_EQ(t.Col(), 0);
}

}  // namespace
