// Host directories as DOS drives: short names, the drive map, paths walked
// back to host names, and the host command interpreter's view of a line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/posix/cp437.h"
#include "platform/posix/host_drives.h"
#include "platform/posix/host_line.h"

namespace {

using Names = std::vector<std::string>;

// A string literal with the NULs in it.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

TEST(ShortNames, ValidNamesKeepTheirFormOthersGetAliases) {
    struct Case {
        Names host;
        Names dos;
    } cases[] = {
        {{"readme.txt", "COMMAND.COM", "Makefile", "a"}, {"README.TXT", "COMMAND.COM", "MAKEFILE", "A"}},
        {{"Adventure Of A Lifetime.txt"}, {"ADVENT~1.TXT"}},
        {{"long-name-one.txt", "long-name-two.txt"}, {"LONG-N~1.TXT", "LONG-N~2.TXT"}},
        // Names that differ only by case: the first in byte order keeps it.
        {{"readme.txt", "README.TXT", "Readme.txt"}, {"README~2.TXT", "README.TXT", "README~1.TXT"}},
        // An alias never takes a name that a file has.
        {{"long-name.txt", "LONG-N~1.TXT"}, {"LONG-N~2.TXT", "LONG-N~1.TXT"}},
        {{".bashrc", ".git"}, {"BASHRC~1", "GIT~1"}},
        {{"notes.markdown", "a.b.c", "x."}, {"NOTES~1.MAR", "AB~1.C", "X~1"}},
        {{"\xc3\xa4pfel.txt", "\xe4\xb8\xad.txt"}, {"\x8ePFEL.TXT", "_~1.TXT"}},
        {{"with space", "semi;colon", "plus+x"}, {"WITHSP~1", "SEMI_C~1", "PLUS_X~1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(posix::AssignShortNames(c.host), c.dos) << c.host[0];
}

TEST(ShortNames, AStableResultForTheSameContents) {
    Names a = {"zeta long name", "alpha long name", "Alpha Long Name", "beta.html"};
    Names b = {"beta.html", "Alpha Long Name", "zeta long name", "alpha long name"};
    Names da = posix::AssignShortNames(a), db = posix::AssignShortNames(b);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            if (a[i] == b[j]) EXPECT_EQ(da[i], db[j]) << a[i];
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i) many.push_back("program files " + std::to_string(i));
    Names d = posix::AssignShortNames(many);
    EXPECT_EQ(d[0], "PROGRA~1");
    EXPECT_EQ(d[11], "PROGRA~4");  // in byte order "... 11" comes fourth
    EXPECT_EQ(d[9], "PROGR~12");
}

// What a directory's names were given, as a later reading gets it.
posix::RememberedNames Remembered(const Names& host, const Names& dos) {
    std::vector<size_t> order(host.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return host[a] < host[b]; });
    posix::RememberedNames r;
    for (size_t i : order) {
        r.Host.push_back(host[i]);
        r.Dos.push_back(dos[i]);
    }
    return r;
}

// A short name stays with its file while the file is there, whatever is
// added or removed around it; only a file that has exactly that name
// itself takes it over (typed, the name is that file).
TEST(ShortNames, AShortNameStaysWithItsFile) {
    Names prefixed;
    for (int i = 100; i <= 110; ++i) prefixed.push_back("prefixname_" + std::to_string(i) + ".txt");
    struct Case {
        const char* what;
        Names before, now, dos;
    } cases[] = {
        {"a name that sorts first added", prefixed, {}, {}},
        {"a name removed", prefixed, {}, {}},
        {"the same name in another case", {"notes.txt"}, {"notes.txt", "Notes.txt"}, {"NOTES.TXT", "NOTES~1.TXT"}},
        {"a file named as the alias", {"long-name.txt"}, {"long-name.txt", "LONG-N~1.TXT"},
         {"LONG-N~2.TXT", "LONG-N~1.TXT"}},
        {"the alias in lower case", {"long-name.txt"}, {"long-name.txt", "long-n~1.txt"},
         {"LONG-N~1.TXT", "LONG-N~2.TXT"}},
        {"a name gone and another taking its number", {"Report 1.txt", "Report 2.txt"},
         {"Report 2.txt", "Report 0.txt"},
         {"REPORT~2.TXT", "REPORT~1.TXT"}},
    };
    cases[0].now = prefixed;
    cases[0].now.push_back("prefixname_0.txt");
    cases[0].dos = {"PREFIX~1.TXT", "PREFIX~2.TXT", "PREFIX~3.TXT", "PREFIX~4.TXT", "PREFIX~5.TXT", "PREFIX~6.TXT",
                    "PREFIX~7.TXT", "PREFIX~8.TXT", "PREFIX~9.TXT", "PREFI~10.TXT", "PREFI~11.TXT", "PREFI~12.TXT"};
    cases[1].now.assign(prefixed.begin() + 1, prefixed.end());
    cases[1].dos.assign(cases[0].dos.begin() + 1, cases[0].dos.begin() + 11);
    for (const Case& c : cases) {
        posix::RememberedNames before = Remembered(c.before, posix::AssignShortNames(c.before));
        EXPECT_EQ(posix::AssignShortNames(c.now, nullptr, &before), c.dos) << c.what;
    }
    // Nothing remembered: the plain rule.
    EXPECT_EQ(posix::AssignShortNames(cases[0].now)[11], "PREFIX~1.TXT");
}

// A small tree in a temporary directory, removed at the end.
class HostTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kesto-test-XXXXXX";
        root_ = mkdtemp(pattern);
        for (const char* d : {"games", "games/saves", "Long Directory Name", "empty"})
            mkdir((root_ + "/" + d).c_str(), 0755);
        for (const char* f : {"readme.txt", "games/Adventure Of A Lifetime.txt", "games/chess.com",
                              "games/readme.txt", "games/README.TXT",
                              "games/tetris.exe", "Long Directory Name/inside.txt"})
            std::ofstream(root_ + "/" + f) << "x\n";
        std::string error;
        ASSERT_TRUE(posix::ParseDriveMap("C=" + root_ + "|Demo Disk;D=" + root_ + "/games", table_, error)) << error;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string root_;
    posix::DriveTable table_;
};

// Links that lead nowhere or round in a loop are files that cannot be
// opened: listed, read-only, of size 0, not the length of the link's text.
TEST_F(HostTree, LinksThatLeadNowhere) {
    std::string dir = root_ + "/links";
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/real.txt") << "twelve bytes";
    mkdir((dir + "/sub").c_str(), 0755);
    struct Link {
        const char* name;
        const char* target;
        bool isDir;
        int32_t size;
        bool readOnly;
    } links[] = {
        {"to-real.txt", "real.txt", false, 12, false},
        {"to-sub", "sub", true, 0, false},
        {"dangling.txt", "no such file at all", false, 0, true},
        {"loop-a", "loop-b", false, 0, true},
        {"loop-b", "loop-a", false, 0, true},
        {"self", "self", false, 0, true},
    };
    for (const Link& l : links) ASSERT_EQ(symlink(l.target, (dir + "/" + l.name).c_str()), 0) << l.name;
    std::vector<posix::HostEntry> entries;
    ASSERT_TRUE(posix::ListDirectory(dir, entries));
    ASSERT_EQ(entries.size(), 8u);
    for (const Link& l : links) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const posix::HostEntry& e) { return e.Host == l.name; });
        ASSERT_NE(it, entries.end()) << l.name;
        EXPECT_EQ(it->IsDir, l.isDir) << l.name;
        EXPECT_EQ(it->Size, l.size) << l.name;
        EXPECT_EQ((it->Attr & 0x01) != 0, l.readOnly) << l.name;
        posix::HostEntry one;
        one.Host = l.name;
        ASSERT_TRUE(posix::LookUpEntry(dir, one)) << l.name;
        EXPECT_EQ(one.Size, l.size) << l.name;
    }
    // Names and directory bits alone: a link is still what it leads to.
    std::vector<posix::HostEntry> kinds;
    ASSERT_TRUE(posix::ListDirectory(dir, kinds, nullptr, posix::EntryDetails::Kind));
    ASSERT_EQ(kinds.size(), entries.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].Host, entries[i].Host);
        EXPECT_EQ(kinds[i].IsDir, entries[i].IsDir) << kinds[i].Host;
        EXPECT_EQ(kinds[i].Attr, entries[i].Attr & ~0x01) << kinds[i].Host;
    }
}

// A directory that cannot be searched gives no listing, not an empty one:
// tried as another user, for whom only the bits for others count.
TEST_F(HostTree, DirectoryThatCannotBeRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    chmod(root_.c_str(), 0755);
    std::string dir = root_ + "/closed";
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/inside.txt") << "x";
    struct Case {
        mode_t mode;
        bool listed;
    } cases[] = {{0700, false}, {0703, false}, {0704, false}, {0705, true}};
    for (const Case& c : cases) {
        chmod(dir.c_str(), c.mode);
        pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            std::vector<posix::HostEntry> entries;
            bool listed = posix::ListDirectory(dir, entries);
            _exit(listed && entries.size() == 1 ? 1 : listed ? 3 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.listed ? 1 : 0) << std::oct << c.mode;
    }
    chmod(dir.c_str(), 0755);
}

TEST_F(HostTree, DriveMapEntries) {
    EXPECT_EQ(table_.CurrentDrive, 2);
    EXPECT_EQ(table_.Drives[2].Label, "DEMO DISK");
    EXPECT_EQ(table_.Drives[3].Label, "");
    EXPECT_EQ(posix::DriveMapText(table_), "C=" + root_ + "|DEMO DISK;D=" + root_ + "/games");
    struct Bad {
        std::string map;
        const char* error;
    } bad[] = {
        {"", "no drive is mapped"},
        {"C=/nonexistent/kesto", "drive C: no such directory: /nonexistent/kesto"},
        {"C=/;c=/tmp", "drive C: is mapped twice"},
        {"1=/", "not a drive entry"},
        {"C:/", "not a drive entry"},
        {"C=/nonexistent/\x1b[2J", "drive C: no such directory: /nonexistent/\xe2\x86\x90[2J"},
    };
    for (const Bad& b : bad) {
        posix::DriveTable t;
        std::string error;
        EXPECT_FALSE(posix::ParseDriveMap(b.map, t, error)) << b.map;
        EXPECT_EQ(error.compare(0, strlen(b.error), b.error), 0) << error;
    }
}

// A root whose real path the map's text cannot carry, reached through a
// link or as ".", is refused: handed on cut, it would be another folder.
TEST_F(HostTree, RootsTheMapCannotCarry) {
    struct Case {
        const char* folder;
        const char* why;
    } cases[] = {
        {"a|b", "\"|\""},
        {"a;b", "\";\""},
        {"new\nline", "a control character"},
        {"esc\x1b[2J", "a control character"},
        {"blank ", "a blank at its end"},
    };
    for (const Case& c : cases) {
        std::string real = root_ + "/" + c.folder, link = root_ + "/link";
        ASSERT_EQ(mkdir(real.c_str(), 0755), 0) << c.folder;
        unlink(link.c_str());
        ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
        posix::DriveTable t;
        std::string error;
        EXPECT_FALSE(posix::ParseDriveMap("D=" + root_ + "/games;C=" + link + "|X", t, error)) << c.folder;
        EXPECT_EQ(error, std::string("drive C: the directory's path holds ") + c.why +
                             ", which cannot be handed on to programs: " +
                             posix::ShownText(posix::Utf8ToCp437(real, '?')));
        for (unsigned char ch : error) EXPECT_GE(ch, 0x20) << c.folder;
    }
    // A folder that holds them further down is no root and goes through.
    mkdir((root_ + "/games/x|y").c_str(), 0755);
    posix::DriveTable t = table_;
    std::string message;
    EXPECT_TRUE(posix::ChangeDirectory(t, "d:\\x|y", message)) << message;
    posix::DriveTable back = table_;
    posix::AdoptState(back, posix::EncodeState(t));
    EXPECT_EQ(back.Drives[3].Current, Names{"x|y"});
}

// What the shell hands its interpreter keeps the roots as they were: a
// drive whose folder went, or became a link elsewhere, leads nowhere
// else, and the other drives work on.
TEST_F(HostTree, HandedMapKeepsItsRoots) {
    std::string gone = root_ + "/stick";
    mkdir(gone.c_str(), 0755);
    std::string error;
    posix::DriveTable t;
    ASSERT_TRUE(posix::ParseDriveMap("C=" + root_ + ";E=" + gone + "|USB", t, error)) << error;
    std::string handed = posix::DriveMapText(t);
    rmdir(gone.c_str());
    symlink((root_ + "/games").c_str(), (root_ + "/link").c_str());
    for (const std::string& replaced : {std::string(), root_ + "/link"}) {
        if (!replaced.empty()) rename(replaced.c_str(), gone.c_str());
        posix::DriveTable h;
        if (replaced.empty()) EXPECT_FALSE(posix::ParseDriveMap(handed, h, error));  // not at a start
        ASSERT_TRUE(posix::ParseDriveMap(handed, h, error, true)) << error;
        EXPECT_EQ(h.Drives[4].Root, gone);
        EXPECT_EQ(h.Drives[4].Label, "USB");
        EXPECT_EQ(posix::DriveMapText(h), handed);
    }
    unlink(gone.c_str());
    posix::DriveTable h;
    ASSERT_TRUE(posix::ParseDriveMap(handed, h, error, true));
    std::vector<std::string> parts;
    EXPECT_EQ(posix::WalkDirectories(h, posix::SplitDosPath(h, "e:\\"), -1, parts), 3);
    EXPECT_EQ(posix::WalkDirectories(h, posix::SplitDosPath(h, "c:\\games"), -1, parts), 0);
    std::string message;
    EXPECT_TRUE(posix::ChangeDrive(h, "e:", message));
    EXPECT_FALSE(posix::ChangeDirectory(h, "e:\\x", message));
    EXPECT_EQ(message, "hostcmd: cd: no such directory: e:\\x");
    EXPECT_TRUE(posix::ChangeDirectory(h, "c:games", message)) << message;
    EXPECT_TRUE(posix::ChangeDrive(h, "c:", message));
    EXPECT_EQ(posix::ConvertLine(h, "cat \\games\\chess.com"), "cat " + root_ + "/games/chess.com");
}

TEST_F(HostTree, DosPathsWalkToHostNames) {
    table_.Drives[2].Current = {"games"};
    struct Case {
        const char* path;
        int code;
        Names parts;
    } cases[] = {
        {"\\", 0, {}},
        {"saves", 0, {"games", "saves"}},
        {"SAVES", 0, {"games", "saves"}},
        {"..\\longdi~1", 0, {"Long Directory Name"}},
        {"\\Long Directory Name", 0, {"Long Directory Name"}},
        {"c:\\GAMES\\saves\\..\\..\\..\\..", 0, {}},  // never above the root
        {"d:\\", 0, {}},
        {"\\nothere", 3, {}},
        {"chess.com", 3, {}},  // a file, not a directory
        {"s*", 3, {}},
        {"e:\\", 15, {}},
    };
    for (const Case& c : cases) {
        Names parts;
        int code = posix::WalkDirectories(table_, posix::SplitDosPath(table_, c.path), -1, parts);
        EXPECT_EQ(code, c.code) << c.path;
        if (code == 0) EXPECT_EQ(parts, c.parts) << c.path;
    }
    EXPECT_EQ(posix::DosDirectoryText(table_, 2, {"Long Directory Name"}), "C:\\LONGDI~1");
    EXPECT_EQ(posix::DosPathOfHost(table_, root_ + "/games/saves"), "D:\\SAVES");
    EXPECT_EQ(posix::DosPathOfHost(table_, "/"), "");
}

TEST_F(HostTree, FilesByDosName) {
    struct Case {
        const char* path;
        uint16_t code;
        const char* host;
    } cases[] = {
        {"c:\\games\\advent~1.txt", 0, "Adventure Of A Lifetime.txt"},
        {"\\GAMES\\CHESS.COM", 0, "chess.com"},
        {"\\games\\chess.comx", 0, "chess.com"},  // cut to 8.3, as DOS does
        {"\\readme.txt", 0, "readme.txt"},
        {"\\new.hst", 2, "new.hst"},
        {"\\nodir\\new.hst", 3, ""},
        {"\\games\\", 3, ""},
    };
    for (const Case& c : cases) {
        posix::FileTarget t = posix::LocateFile(table_, c.path);
        EXPECT_EQ(t.Code, c.code) << c.path;
        if (t.Code != 3) EXPECT_EQ(t.HostName, c.host) << c.path;
    }
}

// A name that a host entry has exactly is that entry, in the shell's own
// walk and in the interpreter's; otherwise the DOS name in any case, and
// a host name in another case only when no other name shares it.
TEST_F(HostTree, ExactHostNamesComeFirst) {
    std::string dir = root_ + "/cases";
    mkdir(dir.c_str(), 0755);
    for (const char* f : {"Notes.txt", "notes.txt", "NOTES~1.TXT", "Report One.txt", "report one.txt", "sub"})
        std::ofstream(dir + "/" + f) << f;
    mkdir((dir + "/Sub").c_str(), 0755);
    struct Case {
        const char* typed;
        const char* host;  // "": names nothing
    } cases[] = {
        {"notes.txt", "notes.txt"},
        {"Notes.txt", "Notes.txt"},
        {"NOTES.TXT", "Notes.txt"},
        {"nOtEs.TxT", "Notes.txt"},
        {"NOTES~1.TXT", "NOTES~1.TXT"},
        {"notes~1.txt", "NOTES~1.TXT"},
        {"notes~2.txt", "notes.txt"},
        {"report one.txt", "report one.txt"},
        {"Report One.txt", "Report One.txt"},
        {"REPORT ONE.TXT", ""},
        {"report~2.txt", "report one.txt"},
        {"sub", "sub"},
        {"SUB", "Sub"},
        {"sub~1", "sub"},
    };
    for (const Case& c : cases) {
        posix::FileTarget t = posix::LocateFile(table_, std::string("\\cases\\") + c.typed);
        EXPECT_EQ(t.Exists ? t.HostName : "", c.host) << c.typed;
        EXPECT_EQ(posix::LookupPart(dir, c.typed), c.host) << c.typed;
    }
    // cd: the exact name is a file, so no directory; the DOS name is one.
    Names parts;
    EXPECT_EQ(posix::WalkDirectories(table_, posix::SplitDosPath(table_, "\\cases\\sub"), -1, parts), 3);
    EXPECT_EQ(posix::WalkDirectories(table_, posix::SplitDosPath(table_, "\\cases\\SUB"), -1, parts), 0);
    EXPECT_EQ(parts, Names({"cases", "Sub"}));
}

// What the shell hands the interpreter of the short names it gave: a
// directory's record is taken when that directory is read, for the same
// directory only; a record that is not whole or not in order is passed
// over, and so is a handle that is no file.
TEST_F(HostTree, ShortNamesHandedDown) {
    auto record = [](const std::string& dir, const std::string& body, const struct stat& st) {
        std::string r = std::to_string(st.st_dev) + '\0' + std::to_string(st.st_ino) + '\0' + body;
        return dir + '\0' + std::to_string(r.size()) + '\0' + r;
    };
    std::string kept = root_ + "/handed", other = root_ + "/moved", bad = root_ + "/bad";
    for (const std::string& d : {kept, other, bad}) {
        mkdir(d.c_str(), 0755);
        for (const char* f : {"long name one.txt", "long name two.txt"}) std::ofstream(d + "/" + f) << "x";
    }
    struct stat st, old;
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    ASSERT_EQ(stat(bad.c_str(), &old), 0);
    auto pairs = [](const Names& fields) {
        std::string body;
        for (const std::string& f : fields) body += f + '\0';
        return body;
    };
    std::string text =
        record(kept, pairs({"long name one.txt", "LONGNA~7.TXT", "long name two.txt", "LONGNA~3.TXT"}), st) +
        record(other, pairs({"long name one.txt", "LONGNA~7.TXT"}), old) +  // another directory's inode
        record(bad, pairs({"long name two.txt", "LONGNA~7.TXT", "long name one.txt", "LONGNA~3.TXT"}), old);
    std::string file = root_ + "/names";
    std::ofstream(file, std::ios::binary) << text;
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GT(fd, 2);
    setenv(posix::ShortNamesFdVariable, std::to_string(fd).c_str(), 1);
    posix::TakeShortNames();
    EXPECT_EQ(getenv(posix::ShortNamesFdVariable), nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
    auto names = [](const std::string& dir) {
        std::vector<posix::HostEntry> entries;
        EXPECT_TRUE(posix::ListDirectory(dir, entries, nullptr, posix::EntryDetails::None));
        Names got;
        for (const posix::HostEntry& e : entries) got.push_back(e.Host + "=" + e.Dos);
        return got;
    };
    EXPECT_EQ(names(kept), Names({"long name two.txt=LONGNA~3.TXT", "long name one.txt=LONGNA~7.TXT"}));
    Names plain = {"long name one.txt=LONGNA~1.TXT", "long name two.txt=LONGNA~2.TXT"};
    EXPECT_EQ(names(other), plain);
    EXPECT_EQ(names(bad), plain);
    // Standard input, or no number at all, is never taken.
    for (const char* value : {"0", "2", "x", ""}) {
        setenv(posix::ShortNamesFdVariable, value, 1);
        posix::TakeShortNames();
        EXPECT_EQ(getenv(posix::ShortNamesFdVariable), nullptr) << value;
    }
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST_F(HostTree, StateHandedBackIsChecked) {
    posix::DriveTable t = table_;
    t.CurrentDrive = 3;
    t.Drives[2].Current = {"Long Directory Name"};
    t.Drives[3].Current = {"saves"};
    posix::DriveTable back = table_;
    posix::AdoptState(back, posix::EncodeState(t));
    EXPECT_EQ(back.CurrentDrive, 3);
    EXPECT_EQ(back.Drives[2].Current, Names{"Long Directory Name"});
    EXPECT_EQ(back.Drives[3].Current, Names{"saves"});

    // The fields are the variables that hand the table down, read by the
    // same rules: a drive not mapped, a folder not there or above the
    // root, and a field cut off are not taken.
    EXPECT_EQ(posix::EncodeState(t), Bytes("KESTO_DRIVE=D\0KESTO_DIR_C=Long Directory Name\0KESTO_DIR_D=saves\0"));
    std::string bad[] = {
        Bytes("KESTO_DRIVE=E\0KESTO_DIR_C=nothere\0KESTO_DIR_D=..\0"),
        Bytes("KESTO_DRIVE=DC\0KESTO_DIR_D=saves/../..\0KESTO_DIR_C=games"),
        Bytes("KESTO_DIR_E=x\0KESTO_DIR_CC=games\0KESTO_DRIVE=\0"),
    };
    for (const std::string& state : bad) {
        posix::DriveTable checked = table_;
        posix::AdoptState(checked, state);
        EXPECT_EQ(checked.CurrentDrive, 2);
        EXPECT_EQ(checked.Drives[2].Current, Names{});
        EXPECT_EQ(checked.Drives[3].Current, Names{});
    }
}

TEST_F(HostTree, InterpreterLines) {
    struct Kind {
        const char* line;
        posix::LineKind kind;
        const char* argument;
    } kinds[] = {
        {"", posix::LineKind::Empty, ""},
        {"   ", posix::LineKind::Empty, ""},
        {"d:", posix::LineKind::ChangeDrive, ""},
        {"cd games", posix::LineKind::ChangeDir, "games"},
        {"CD\\", posix::LineKind::ChangeDir, "\\"},
        {"cd..", posix::LineKind::ChangeDir, ".."},
        {"chdir \"Long Directory Name\"", posix::LineKind::ChangeDir, "Long Directory Name"},
        {"cd", posix::LineKind::ChangeDir, ""},
        {"cd 'Long Directory Name'", posix::LineKind::ChangeDir, "Long Directory Name"},
        {"cd \"Long\"' Directory Name'", posix::LineKind::ChangeDir, "Long Directory Name"},
        {"cd Long Directory Name", posix::LineKind::ChangeDir, "Long Directory Name"},
        {"cd 'a;b|c'", posix::LineKind::ChangeDir, "a;b|c"},
        {"cd 'unclosed", posix::LineKind::Shell, ""},
        {"cd $HOME", posix::LineKind::Shell, ""},
        {"cd \"$x\"", posix::LineKind::Shell, ""},
        {"cd x;ls", posix::LineKind::Shell, ""},
        {"cd games && ls", posix::LineKind::Shell, ""},
        {"cdrecord", posix::LineKind::Shell, ""},
        {"echo d:", posix::LineKind::Shell, ""},
    };
    for (const Kind& k : kinds) {
        std::string argument;
        EXPECT_EQ(posix::ClassifyLine(k.line, argument), k.kind) << k.line;
        EXPECT_EQ(argument, k.argument) << k.line;
    }

    table_.Drives[2].Current = {"games"};
    std::string g = root_ + "/games";
    struct Conversion {
        const char* line;
        std::string host;
    } conversions[] = {
        {"cat advent~1.txt", "cat 'Adventure Of A Lifetime.txt'"},
        {"cat CHESS.COM tetris.exe", "cat chess.com tetris.exe"},
        // A host name typed exactly is that entry; otherwise a DOS name.
        {"cat readme.txt readme~1.txt ReadMe.Txt", "cat readme.txt readme.txt README.TXT"},
        {"cat README.TXT >readme.txt", "cat README.TXT >readme.txt"},
        {"cat \"readme.txt\" ../games/readme.txt \"readme~1.txt\"", "cat \"readme.txt\" ../games/readme.txt readme.txt"},
        {"cat cHeSs.cOm \"Adventure Of A Lifetime.txt\"", "cat chess.com \"Adventure Of A Lifetime.txt\""},
        {"cat saves\\..\\advent~1.txt", "cat 'saves/../Adventure Of A Lifetime.txt'"},
        {"ls \\longdi~1\\inside.txt", "ls '" + root_ + "/Long Directory Name/inside.txt'"},
        {"ls d:\\saves", "ls " + g + "/saves"},
        {"ls ..\\..\\..", "ls " + root_},
        {"cat *.com", "cat chess.com"},
        {"cat \\games\\*.*", "cat '" + g + "/Adventure Of A Lifetime.txt' " + g + "/chess.com " + g + "/README.TXT " + g + "/readme.txt " + g + "/saves " + g + "/tetris.exe"},
        {"echo '*.com' $HOME\\x", "echo '*.com' $HOME/x"},
        {"echo hello world", "echo hello world"},
        {"git log origin\\main -n 3", "git log origin/main -n 3"},
        {"ls nothere\\x > saves\\out.txt", "ls nothere/x > saves/out.txt"},
        {"CHESS.COM -x", "CHESS.COM -x"},
        {"X=advent~1.txt cat saves", "X=advent~1.txt cat saves"},
        {"sort <advent~1.txt|uniq", "sort <'Adventure Of A Lifetime.txt'|uniq"},
        {"echo e:\\x", "echo e:/x"},
        // Single quotes keep a word as it is, wherever they stand in it.
        {"echo '\\usr\\lib' x'\\games'", "echo '/usr/lib' x'/games'"},
        {"cat 'advent~1.txt' \"advent~1.txt\"", "cat 'advent~1.txt' 'Adventure Of A Lifetime.txt'"},
        // The null device on every drive, NUL in any case and folder.
        {"ls x 2>\\dev\\null", "ls x 2>/dev/null"},
        {"cat \\dev\\null", "cat /dev/null"},
        {"ls >NUL 2>nul.txt", "ls >/dev/null 2>/dev/null"},
        {"ls>d:\\saves\\Nul 2>>\"nul\"", "ls>/dev/null 2>>/dev/null"},
        {"cat nul", "cat nul"},
        {"ls 2>&1 >saves\\x", "ls 2>&1 >saves/x"},
    };
    for (const Conversion& c : conversions) EXPECT_EQ(posix::ConvertLine(table_, c.line), c.host) << c.line;

    // Names that sh or a program would read as something else.
    for (const char* f : {"-rf.txt", "it's $HOME.txt", "a`b`.txt", "new\nline.txt"})
        std::ofstream(g + "/saves/" + f) << "x";
    EXPECT_EQ(posix::ConvertLine(table_, "rm saves\\*.txt"),
              "rm saves/-rf.txt 'saves/a`b`.txt' 'saves/it'\\''s $HOME.txt' 'saves/new\nline.txt'");
    table_.Drives[2].Current = {"games", "saves"};
    EXPECT_EQ(posix::ConvertLine(table_, "rm *.txt"), "rm ./-rf.txt 'a`b`.txt' 'it'\\''s $HOME.txt' 'new\nline.txt'");
}

// A root holding what sh would read as quotes, expansions or blanks goes
// through the hand-over and reaches sh quoted, wildcards and all.
TEST_F(HostTree, RootsWithShellCharacters) {
    std::string odd = root_ + "/it's a $HOME `x` \"dir\" *";
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    std::ofstream(odd + "/a.txt") << "x";
    posix::DriveTable t;
    std::string error;
    ASSERT_TRUE(posix::ParseDriveMap("E=" + odd + "|ODD", t, error)) << error;
    posix::DriveTable h;
    ASSERT_TRUE(posix::ParseDriveMap(posix::DriveMapText(t), h, error, true)) << error;
    EXPECT_EQ(h.Drives[4].Root, odd);
    std::string quoted = "'" + root_ + "/it'\\''s a $HOME `x` \"dir\" */a.txt'";
    EXPECT_EQ(posix::ConvertLine(h, "rm e:\\*.txt"), "rm " + quoted);
    EXPECT_EQ(posix::ConvertLine(h, "cat e:\\a.txt"), "cat " + quoted);
}

TEST_F(HostTree, InterpreterChangesDirectory) {
    std::string message;
    EXPECT_TRUE(posix::ChangeDirectory(table_, "games\\saves", message));
    EXPECT_EQ(table_.Drives[2].Current, (Names{"games", "saves"}));
    EXPECT_TRUE(posix::ChangeDirectory(table_, "", message));
    EXPECT_EQ(message, "C:\\GAMES\\SAVES");
    EXPECT_TRUE(posix::ChangeDirectory(table_, "\\longdi~1", message));
    EXPECT_EQ(table_.Drives[2].Current, Names{"Long Directory Name"});
    EXPECT_TRUE(posix::ChangeDirectory(table_, "d:saves", message));
    EXPECT_EQ(table_.Drives[3].Current, Names{"saves"});
    EXPECT_EQ(table_.CurrentDrive, 2);  // cd does not change the drive
    EXPECT_FALSE(posix::ChangeDirectory(table_, "nothere", message));
    EXPECT_EQ(message, "hostcmd: cd: no such directory: nothere");
    EXPECT_FALSE(posix::ChangeDirectory(table_, "e:\\", message));
    EXPECT_EQ(message, "hostcmd: no such drive: e:");
    EXPECT_TRUE(posix::ChangeDrive(table_, "D:", message));
    EXPECT_EQ(table_.CurrentDrive, 3);
    EXPECT_FALSE(posix::ChangeDrive(table_, "q:", message));
    // No byte of a name reaches the terminal as a control byte.
    EXPECT_FALSE(posix::ChangeDirectory(table_, "\x1b[2J\x07", message));
    EXPECT_EQ(message, "hostcmd: cd: no such directory: \xe2\x86\x90[2J\xe2\x80\xa2");
    mkdir((root_ + "/games/\x1b[2J").c_str(), 0755);
    EXPECT_TRUE(posix::ChangeDirectory(table_, "c:\\games\\\x1b[2J", message)) << message;
    EXPECT_TRUE(posix::ChangeDirectory(table_, "", message));
    for (unsigned char c : message) EXPECT_GE(c, 0x20) << message;
}

}  // namespace
