// The simulated PC must behave as a PC and DOS do, or every scenario built
// on it proves nothing: these tests pin its screen, names, searches, paths,
// files and faults.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/dos_mask.h"
#include "platform/run_error.h"
#include "platform/sim/sim_machine.h"

using sim::M;

namespace {
// Length is a single byte, so the text may hold at most 255 characters: 256 would store a length
// of 0. The longest text passed here has 200.
ShortString S(const std::string& t) {
    ShortString s;
    s.Length = static_cast<uint8_t>(t.size());
    for (size_t i = 0; i < t.size(); ++i) s.Text[i] = static_cast<uint8_t>(t[i]);
    return s;
}

// Taking exactly Length bytes, rather than stopping at a NUL, lets any byte value through, such as
// the 0x84 in the ExpandPath cases.
std::string Str(const ShortString& s) { return std::string(reinterpret_cast<const char*>(s.Text), s.Length); }

// The count is passed as 16 bits, so one call can carry at most 65535 bytes.
void Write(const std::string& bytes) {
    BackendWrite(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
}

// Rows count from 1 here, as M.row does, while M.screen counts from 0: Trimmed(25) and
// M.screen[24] are the same row. An untouched row comes back as "", and blanks written at a row's
// end cannot be told from it.
std::string Trimmed(int row) {
    std::string r = sim::ScreenRow(row);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

// The setup calls return an error text, empty on success. A failed ASSERT leaves only this
// function, so the test is marked as failed but its later steps still run.
void Ok(const std::string& error) { ASSERT_EQ(error, ""); }
}  // namespace

// Each case starts on a fresh machine. In "AB\b\bC" the cursor goes 2, 3, 2, 1, then C overwrites
// A and leaves column 2 and "CB". In "XYZ" from column 79, X and Y fill columns 79 and 80, and Z
// lands in column 1 of row 3, which leaves column 2.
TEST(SimScreen, ControlBytesMoveTheCursorAsTheBiosDoes) {
    struct {
        int startRow, startColumn;
        std::string bytes;
        int row, column, bells;
        std::string rowText;  // the start row afterwards
    } cases[] = {
        {1, 1, "AB", 1, 3, 0, "AB"},
        {1, 1, "AB\b\bC", 1, 2, 0, "CB"},          // backspace erases nothing
        {1, 1, "\b\bX", 1, 2, 0, "X"},             // not past column 1
        {3, 5, "A\nB", 4, 7, 0, "    A"},          // line feed keeps the column
        {3, 5, "AB\rC", 3, 2, 0, "C   AB"},
        {1, 1, "A\aB", 1, 3, 1, "AB"},             // the bell is counted, not shown
        {2, 79, "XYZ", 3, 2, 0, std::string(78, ' ') + "XY"},
        {2, 1, std::string(80, 'Q'), 3, 1, 0, std::string(80, 'Q')},  // wraps at once after column 80
    };
    for (auto& c : cases) {
        sim::Reset();
        // MoveCursor takes the column first, while the table lists the row first.
        MoveCursor(static_cast<uint8_t>(c.startColumn), static_cast<uint8_t>(c.startRow));
        TextAttribute = 7;
        Write(c.bytes);
        EXPECT_EQ(M.row, c.row) << c.bytes;
        EXPECT_EQ(M.column, c.column) << c.bytes;
        EXPECT_EQ(M.bells, c.bells) << c.bytes;
        EXPECT_EQ(Trimmed(c.startRow), c.rowText) << c.bytes;
    }
}

// The scroll has to come from the wrap itself: the 80th x, written in column 80 of row 25, moves
// the cursor on at once, so the x row is already row 24 before anything else is written.
TEST(SimScreen, ANewRowBelowTheLastScrollsInTheTextAttribute) {
    sim::Reset();
    MoveCursor(1, 1);
    Write("top");
    MoveCursor(1, 25);
    TextAttribute = 0x1E;
    Write(std::string(80, 'x'));  // fills row 25 and wraps: the screen scrolls
    EXPECT_EQ(M.row, 25);
    EXPECT_EQ(M.column, 1);
    EXPECT_EQ(Trimmed(24), std::string(80, 'x'));
    EXPECT_EQ(Trimmed(25), "");
    // Nothing was written to the new bottom row, so this attribute can only come from the fill
    // done by the scroll.
    EXPECT_EQ(M.screen[24][0].Attr, 0x1E);
    EXPECT_EQ(M.screen[23][0].Attr, 0x1E);
    EXPECT_EQ(Trimmed(1), "");  // "top" scrolled off
    // A line feed on row 25 scrolls as a wrap does: the x row moves up once more, from 24 to 23.
    Write("\n");
    EXPECT_EQ(Trimmed(23), std::string(80, 'x'));
}

TEST(SimScreen, ClearMoveAndOpen) {
    sim::Reset();
    TextAttribute = 7;
    MoveCursor(1, 4);
    Write("abcdef");
    // Column 3 is index 2, the "c". Clearing covers indices 2 to 79 in the new attribute, leaves
    // "ab" with its old one, and does not move the cursor.
    MoveCursor(3, 4);
    TextAttribute = 0x0B;
    ClearToLineEnd();
    EXPECT_EQ(Trimmed(4), "ab");
    EXPECT_EQ(M.screen[3][2].Attr, 0x0B);
    EXPECT_EQ(M.screen[3][79].Attr, 0x0B);
    EXPECT_EQ(M.screen[3][1].Attr, 7);
    EXPECT_EQ(M.column, 3);
    // Each pair is a column and a row just outside 1 to 80 and 1 to 25. Such a move is ignored
    // whole, not clamped to the edge, so the cursor stays at column 3 of row 4.
    for (auto place : {std::pair<int, int>{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
        MoveCursor(static_cast<uint8_t>(place.first), static_cast<uint8_t>(place.second));
        EXPECT_EQ(M.column, 3);
        EXPECT_EQ(M.row, 4);
    }
    // The cursor still stands at column 3 of row 4, which is this cell. Opening the console takes
    // its attribute without the top bit: 0x9F becomes 0x1F.
    M.screen[3][2].Attr = 0x9F;  // blink set under the cursor
    BackendOpenConsole();
    EXPECT_EQ(TextAttribute, 0x1F);
    EXPECT_EQ(ScreenColumns(), 80);
}

TEST(SimKeys, BreakAndCheckpointsInTheQueue) {
    sim::Reset();
    std::vector<int> seen;
    // A Check event is no key: a read that reaches it calls this with the event's number and goes
    // on to the next event.
    M.onCheck = [&](int n) { seen.push_back(n); };
    sim::KeyEvent check;
    check.kind = sim::KeyEvent::Check;
    check.check = 1;
    sim::KeyEvent brk;
    brk.kind = sim::KeyEvent::Break;
    M.keys = {sim::KeyEvent{sim::KeyEvent::Key, 0x1E61, 0}, check, brk, sim::KeyEvent{sim::KeyEvent::Key, 0x1C0D, 0}};
    // Cleared first, so that the 1 expected below can only come from the Break event.
    BreakPending = 0;
    // A read stops at the key it returns. The check behind it has not run yet, which lets a
    // scenario look at the state between two reads.
    EXPECT_EQ(BackendReadKey(), 0x1E61);
    EXPECT_TRUE(seen.empty());
    // This one read passes the check, then meets the break, which gives 0 and sets BreakPending.
    // The last key stays queued until BackendDiscardKeys drops it.
    EXPECT_EQ(BackendReadKey(), 0);
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(BreakPending, 1);
    BackendDiscardKeys();
    EXPECT_TRUE(M.keys.empty());
    BreakPending = 0;
}

// Name and extension are compared as padded fields of 8 and 3, where "?" also fits the padding. So
// "READ?" fits READ, but "A?C" does not fit AC, whose third place is padding and not C. Longer
// masks are cut to the fields: LONGFILENAME.TXTX becomes LONGFILE.TXT.
TEST(SimNames, FcbWildcardRules) {
    struct {
        const char* mask;
        const char* name;
        bool fits;
    } cases[] = {
        {"*.*", "README.TXT", true}, {"*.*", "DOS", true}, {"*.*", ".", true}, {"*.*", "..", true},
        {"*", "DOS", true}, {"*", "README.TXT", false},      // no "." in the mask: no extension
        {"READ?", "READ", true}, {"READ?", "READM", true}, {"READ?", "READMX", false},
        {"A?C", "AC", false}, {"A?C", "ABC", true},
        {"R*.T*", "README.TXT", true}, {"R*ME.TXT", "RABC.TXT", true},  // after "*" the field is done
        {"*.T", "X.TX", false}, {"*.T", "X.T", true}, {"*.", "README", true}, {"*.", "A.B", false},
        {"a*.txt", "ABC.TXT", true}, {"LONGFILENAME.TXTX", "LONGFILE.TXT", true},
        {".", ".", true}, {".", "..", false}, {"..", "..", true}, {"..*", "..", true}, {"..*", ".", false},
        {"", "README", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(NameFitsDosPattern(c.name, sim::MaskPattern(c.mask)), c.fits) << c.mask << " / " << c.name;
}

// Fault patterns follow other rules than DOS masks: they run over the whole text, ignore case, let
// "*" stand for nothing, and go on matching after it. "A*B*C" fails on AXXBXX because no C follows
// the B.
TEST(SimNames, FaultPatterns) {
    EXPECT_TRUE(sim::GlobMatch("*.hst", "KESTO.HST"));
    EXPECT_TRUE(sim::GlobMatch("C:\\*\\K?STO.*", "C:\\TOOLS\\KESTO.ALS"));
    EXPECT_FALSE(sim::GlobMatch("*.HST", "KESTO.HS"));
    EXPECT_TRUE(sim::GlobMatch("*", ""));
    EXPECT_FALSE(sim::GlobMatch("A*B*C", "AXXBXX"));
}

namespace {
// A root with a long label, a normal, a hidden+system and a read-only
// file, a directory with an entry, and a program.
void SearchMachine() {
    sim::Reset();
    // Eleven characters fill name and extension together, so a search shows this label as
    // BACKUPDI.SK1.
    Ok(sim::SetLabel('C', "BACKUPDISK1"));
    Ok(sim::MakeFile("C:\\README.TXT", "hello", 0x20, sim::PackTime(1995, 3, 4, 5, 6, 8)));
    // 0x27 is read-only, hidden, system and archive together, so a search must ask for both hidden
    // and system to see this file.
    Ok(sim::MakeFile("C:\\IO.SYS", "", 0x27, M.clock));
    Ok(sim::MakeDirectory("C:\\DOS", 0x10, M.clock));
    Ok(sim::MakeFile("C:\\DOS\\FORMAT.COM", std::string(1234, 'f'), 0x21, M.clock));
    // The last argument gives a size larger than the stored bytes. 70000 does not fit in 16 bits,
    // so it also checks that a search record holds the full size.
    Ok(sim::MakeFile("C:\\KESTO.COM", "", 0x20, M.clock, 70000));
}

// Collects the names in the order the search gives them. The closing SearchNext also runs when
// SearchFirst failed, so after a first code of 2 or 3 the record must still report 18.
std::vector<std::string> Found(const std::string& mask, uint8_t attributes, uint16_t* firstCode = nullptr) {
    std::vector<std::string> names;
    FindRecord r;
    uint16_t code = SearchFirst(S(mask), attributes, r);
    if (firstCode) *firstCode = code;
    while (code == 0) {
        names.push_back(Str(FoundName(r)));
        code = SearchNext(r);
    }
    EXPECT_EQ(SearchNext(r), 18);  // and it stays ended
    return names;
}
}  // namespace

// An entry comes back only if its hidden, system and directory bits are all in the asked set;
// read-only and archive bits do not matter, so 0x01 finds what 0x00 finds. The label needs bit
// 0x08, and that bit by itself shuts out everything else.
TEST(SimSearch, AttributeSetsDecideWhatComesBack) {
    SearchMachine();
    using V = std::vector<std::string>;
    struct {
        uint8_t attributes;
        V names;
    } cases[] = {
        {0x3F, V{"BACKUPDI.SK1", "README.TXT", "IO.SYS", "DOS", "KESTO.COM"}},
        {0x00, V{"README.TXT", "KESTO.COM"}},
        {0x01, V{"README.TXT", "KESTO.COM"}},
        {0x10, V{"README.TXT", "DOS", "KESTO.COM"}},
        {0x02, V{"README.TXT", "KESTO.COM"}},  // IO.SYS is system too
        {0x06, V{"README.TXT", "IO.SYS", "KESTO.COM"}},
        {0x08, V{"BACKUPDI.SK1"}},             // exactly the label bit: the label alone
        {0x18, V{"BACKUPDI.SK1", "README.TXT", "DOS", "KESTO.COM"}},
    };
    // The cast makes a failure print the set as a number; a uint8_t would be printed as a
    // character.
    for (auto& c : cases) EXPECT_EQ(Found("*.*", c.attributes), c.names) << int(c.attributes);
}

TEST(SimSearch, RecordsPathsAndCodes) {
    SearchMachine();
    FindRecord r;
    ASSERT_EQ(SearchFirst(S("readme.*"), 0x3F, r), 0);
    EXPECT_EQ(r.Attr, 0x20);
    EXPECT_EQ(r.Size, 5u);
    EXPECT_EQ(r.Time, sim::PackTime(1995, 3, 4, 5, 6, 8));
    ASSERT_EQ(SearchFirst(S("KESTO.COM"), 0, r), 0);
    EXPECT_EQ(r.Size, 70000u);

    using V = std::vector<std::string>;
    EXPECT_EQ(Found("C:\\DOS\\*.*", 0x3F), (V{".", "..", "FORMAT.COM"}));
    // FORMAT.COM is read-only and still found with an empty set, while "." and ".." are
    // directories and stay out.
    EXPECT_EQ(Found("DOS\\*.*", 0x00), (V{"FORMAT.COM"}));
    EXPECT_EQ(Found("C:\\DOS\\..*", 0x10), (V{".."}));
    EXPECT_EQ(Found("..*", 0x10), V{});  // the root has no "." and ".."
    // The code tells what was missing: 18 for a wildcard that fits nothing, 2 for a plain name
    // that is not there, 3 for a directory or drive that does not exist.
    struct {
        const char* mask;
        uint16_t code;
    } failures[] = {{"*.BAK", 18}, {"NOFILE.TXT", 2}, {"C:\\NODIR\\*.*", 3}, {"Q:*.*", 3}, {"", 2}};
    for (auto& f : failures) {
        uint16_t code;
        EXPECT_EQ(Found(f.mask, 0x3F, &code), V{});
        EXPECT_EQ(code, f.code) << f.mask;
    }
    Ok(sim::SetLabel('C', "SYSTEM"));
    EXPECT_EQ(Found("*.*", 0x08), V{"SYSTEM"});
    ChangeDir(S("\\DOS"));
    EXPECT_EQ(Found("*.*", 0x08), V{});  // labels live in the root only
}

TEST(SimSearch, AnEntryRemovedDuringASearchIsNeitherSkippedNorRepeated) {
    SearchMachine();
    FindRecord r;
    ASSERT_EQ(SearchFirst(S("*.*"), 0, r), 0);
    EXPECT_EQ(Str(FoundName(r)), "README.TXT");
    // The entry just returned is the one removed. A record that kept a bare position in a list
    // that closes up would now step over an entry. KESTO.COM is next because IO.SYS and DOS need
    // bits the empty set lacks.
    EXPECT_EQ(BackendDelete("C:\\README.TXT"), 0);
    ASSERT_EQ(SearchNext(r), 0);
    EXPECT_EQ(Str(FoundName(r)), "KESTO.COM");
}

TEST(SimPaths, ChangeDirFromTheRoot) {
    struct {
        const char* path;
        uint16_t code;
        const char* current;  // GetCurrentDir(0) afterwards
    } cases[] = {
        {"DOS", 0, "C:\\DOS"}, {"dos\\util", 0, "C:\\DOS\\UTIL"}, {"C:\\DOS\\..\\DOS\\.", 0, "C:\\DOS"},
        {"\\", 0, "C:\\"}, {"dos/", 0, "C:\\DOS"}, {"NOPE", 3, "C:\\"}, {"README.TXT", 3, "C:\\"},
        {"\\..", 3, "C:\\"}, {"", 3, "C:\\"}, {"D:", 0, "D:\\GAMES"}, {"d:\\", 0, "D:\\"},
        {"D:\\NOPE", 3, "D:\\GAMES"},  // the drive changes first
        {"Q:", 15, "C:\\"}, {"Q:\\DOS", 15, "C:\\"},
    };
    for (auto& c : cases) {
        sim::Reset();
        Ok(sim::MakeDirectory("C:\\DOS\\UTIL", 0x10, M.clock));
        Ok(sim::MakeFile("C:\\README.TXT", "", 0x20, M.clock));
        Ok(sim::AddDrive('D'));
        Ok(sim::MakeDirectory("D:\\GAMES", 0x10, M.clock));
        // With false, only D:'s own current directory is set and C: stays the current drive; true,
        // as in the next test, makes the drive current too.
        Ok(sim::SetCurrent("D:\\GAMES", false));
        EXPECT_EQ(ChangeDir(S(c.path)), c.code) << c.path;
        EXPECT_EQ(Str(GetCurrentDir(0)), c.current) << c.path;
    }
    // Drives count from 1 for A:, so 3 is C: and 4 is D:, while 0 means the current drive. The
    // last case named a drive that is not there and changed neither directory.
    EXPECT_EQ(Str(GetCurrentDir(3)), "C:\\");
    EXPECT_EQ(Str(GetCurrentDir(4)), "D:\\GAMES");
}

TEST(SimPaths, ExpandPathJoinsAndResolves) {
    sim::Reset();
    Ok(sim::MakeDirectory("C:\\DOS", 0x10, M.clock));
    Ok(sim::AddDrive('D'));
    Ok(sim::MakeDirectory("D:\\GAMES", 0x10, M.clock));
    Ok(sim::SetCurrent("D:\\GAMES", false));
    // Both drives now stand below their roots, so "x.txt" and "d:x" show whether each drive's own
    // directory is used.
    Ok(sim::SetCurrent("C:\\DOS", true));
    struct {
        const char* path;
        const char* expanded;
    } cases[] = {
        {"", "C:\\DOS\\"}, {"x.txt", "C:\\DOS\\X.TXT"}, {"..\\a", "C:\\A"}, {"\\..\\..", "C:\\"},
        {"d:x", "D:\\GAMES\\X"}, {"C:", "C:\\DOS\\"}, {"c:\\dos\\", "C:\\DOS\\"}, {".", "C:\\DOS"},
        {"a\\.\\b\\..\\c", "C:\\DOS\\A\\C"}, {"\x84x", "C:\\DOS\\\x84X"},  // only a to z are raised
        {"C:\\KESTO\\KESTO.COM", "C:\\KESTO\\KESTO.COM"},
    };
    // Expanding works on the text and needs no such file: C:\DOS\A was never made. Unlike
    // ChangeDir, which refuses "\.." with 3, it stops at the root. "" and "C:" keep a closing
    // backslash, but "." does not.
    for (auto& c : cases) EXPECT_EQ(Str(ExpandPath(S(c.path))), c.expanded) << c.path;
}

TEST(SimEnvironment, NamesAreExactAfterUpperCasing) {
    sim::Reset();
    M.environment = {"PATH=C:\\DOS", "COMSPEC=C:\\COMMAND.COM", "lower=x"};
    EXPECT_EQ(Str(GetEnvVar(S("comspec"))), "C:\\COMMAND.COM");
    // The whole name up to the "=" must agree: neither a beginning of COMSPEC nor a longer name
    // finds it.
    EXPECT_EQ(Str(GetEnvVar(S("COM"))), "");
    EXPECT_EQ(Str(GetEnvVar(S("COMSPECX"))), "");
    EXPECT_EQ(Str(GetEnvVar(S("lower"))), "");  // DOS keeps names as set; the lookup is upper case
    EXPECT_EQ(Str(GetEnvVar(S(""))), "");
    // A value too long to hold is none at all: cut, a program's path would
    // name another program.
    M.environment = {"COMSPEC=C:\\" + std::string(252, 'A'), "KESTOSWAP=C:\\" + std::string(253, 'B')};
    // "C:\" and 252 letters make 255, the most that Length can hold; the other value has 256 and
    // so counts as not set.
    EXPECT_EQ(GetEnvVar(S("COMSPEC")).Length, 255);
    EXPECT_EQ(Str(GetEnvVar(S("KESTOSWAP"))), "");
    M.programPath = "";
    EXPECT_EQ(Str(ProgramPath()), "");
}

namespace {
// The file is closed even when the write failed, so that no handle stays taken. The write's code
// is returned before the close's, since it is the first thing that went wrong.
uint16_t CreateWith(const char* name, const std::string& bytes) {
    int16_t h;
    uint16_t code = BackendCreate(name, h);
    if (code) return code;
    code = BackendWriteFile(h, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
    uint16_t closed = BackendClose(h);
    return code ? code : closed;
}

std::string ReadAll(const char* name, uint16_t& code) {
    int16_t h;
    std::string out;
    code = BackendOpenRead(name, h);
    if (code) return out;
    // The buffer is kept small so that longer files take several reads: ten bytes come as 7, then
    // 3, then 0. Code 0 with nothing read marks the end; any other code ends the loop and is left
    // for the caller.
    uint8_t buffer[7];
    uint16_t got;
    while ((code = BackendRead(h, buffer, sizeof buffer, got)) == 0 && got) out.append(reinterpret_cast<char*>(buffer), got);
    BackendClose(h);
    return out;
}
}  // namespace

TEST(SimFiles, CreateWriteReadDeleteReplace) {
    sim::Reset();
    Ok(sim::MakeDirectory("C:\\KESTO", 0x10, M.clock));
    ChangeDir(S("KESTO"));
    EXPECT_EQ(CreateWith("kesto.hst", "one\r\ntwo\r\n"), 0);
    uint16_t code;
    EXPECT_EQ(ReadAll("C:\\KESTO\\KESTO.HST", code), "one\r\ntwo\r\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(CreateWith("KESTO.HST", "x"), 0);  // made anew
    EXPECT_EQ(ReadAll("..\\kesto\\kesto.hst", code), "x");

    // DOS renames onto a free name only, and creates anew only a free name.
    EXPECT_EQ(CreateWith("NEW.TMP", "fresh"), 0);
    // A refused rename changes neither file: KESTO.HST still reads "x" here, and NEW.TMP can be
    // renamed later with its own text.
    EXPECT_EQ(BackendRename("NEW.TMP", "KESTO.HST"), 5);
    EXPECT_EQ(ReadAll("KESTO.HST", code), "x");
    EXPECT_EQ(BackendRename("KESTO.HST", "OTHER.TXT"), 0);
    EXPECT_EQ(ReadAll("OTHER.TXT", code), "x");
    EXPECT_EQ(BackendRename("NEW.TMP", "KESTO.HST"), 0);
    EXPECT_EQ(ReadAll("KESTO.HST", code), "fresh");
    EXPECT_EQ(sim::FindNode("C:\\KESTO\\NEW.TMP"), -1);
    EXPECT_EQ(BackendRename("NONE.TXT", "NEW.TXT"), 2);
    EXPECT_EQ(BackendRename("KESTO.HST", "D:\\KESTO.HST"), 3);
    int16_t h;
    // Code 80 says that the name exists. The file must keep its content, where BackendCreate would
    // have emptied it.
    EXPECT_EQ(BackendCreateNew("KESTO.HST", h), 80);
    EXPECT_EQ(ReadAll("KESTO.HST", code), "fresh");
    ASSERT_EQ(BackendCreateNew("FRESH.TXT", h), 0);
    EXPECT_EQ(BackendClose(h), 0);
    uint8_t attr = 0;
    EXPECT_EQ(BackendAttributes("FRESH.TXT", attr), 0);
    EXPECT_EQ(attr, 0x20);
    EXPECT_EQ(BackendAttributes("C:\\KESTO", attr), 0);
    EXPECT_EQ(attr, 0x10);
    EXPECT_EQ(BackendAttributes("NONE.TXT", attr), 2);
    // A missing file gives 2, a missing directory on the way to it gives 3.
    EXPECT_EQ(BackendAttributes("C:\\NONE\\X.TXT", attr), 3);
    EXPECT_EQ(BackendDelete("FRESH.TXT"), 0);

    EXPECT_EQ(BackendDelete("OTHER.TXT"), 0);
    EXPECT_EQ(BackendDelete("OTHER.TXT"), 2);
    ReadAll("OTHER.TXT", code);
    EXPECT_EQ(code, 2);
}

TEST(SimFiles, DosErrorCodes) {
    sim::Reset();
    Ok(sim::MakeDirectory("C:\\DIR", 0x10, M.clock));
    Ok(sim::MakeFile("C:\\LOCKED.TXT", "keep", 0x21, M.clock));
    Ok(sim::AddDrive('A'));
    // M.drives is indexed from 0 for A:, so C: is index 2.
    M.drives[0].state = sim::DriveState::WriteProtected;
    Ok(sim::AddDrive('B'));
    M.drives[1].state = sim::DriveState::NotReady;
    Ok(sim::AddDrive('R'));
    M.drives['R' - 'A'].state = sim::DriveState::ReadOnly;
    struct {
        const char* name;
        uint16_t create, open;
    } cases[] = {
        {"C:\\DIR", 5, 5},           // a directory stands there
        {"C:\\LOCKED.TXT", 5, 0},    // read-only file
        {"C:\\NODIR\\X.TXT", 3, 3},
        {"C:\\MISSING.TXT", 0, 2},
        {"Q:\\X.TXT", 3, 3},
        {"A:\\X.TXT", 150, 2},       // write-protected
        {"B:\\X.TXT", 152, 152},     // not ready
        {"R:\\X.TXT", 5, 2},
        {"C:\\*.TXT", 3, 3},
    };
    for (auto& c : cases) {
        int16_t h;
        uint16_t code = BackendCreate(c.name, h);
        EXPECT_EQ(code, c.create) << c.name;
        if (code == 0) BackendClose(h);
        // The file just made is deleted so that the open below meets the machine as it was:
        // C:\MISSING.TXT can be created, and must then be missing again to give 2.
        if (code == 0) BackendDelete(c.name);
        code = BackendOpenRead(c.name, h);
        EXPECT_EQ(code, c.open) << c.name;
        if (code == 0) BackendClose(h);
    }
    uint16_t code;
    // The refused create must not have emptied the read-only file.
    EXPECT_EQ(ReadAll("C:\\LOCKED.TXT", code), "keep");
    EXPECT_EQ(BackendDelete("C:\\LOCKED.TXT"), 5);
    EXPECT_EQ(BackendClose(99), 6);

    // Fifteen handles, then no more.
    std::vector<int16_t> open;
    int16_t h;
    while (BackendOpenRead("C:\\LOCKED.TXT", h) == 0) open.push_back(h);
    EXPECT_EQ(open.size(), 15u);
    // The loop ends at whatever error comes first; this pins it as 4, too many open files.
    EXPECT_EQ(BackendOpenRead("C:\\LOCKED.TXT", h), 4);
    for (int16_t x : open) BackendClose(x);
}

TEST(SimFiles, AWriteThatDoesNotFitWritesNothing) {
    sim::Reset();
    // Ten bytes free on C:. Eight fit and leave 2, three more are refused with 101 and use up
    // nothing, so the last two still fit exactly. Deleting the file gives all ten back.
    M.drives[2].freeBytes = 10;
    int16_t h;
    ASSERT_EQ(BackendCreate("C:\\A.TXT", h), 0);
    const uint8_t eight[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    EXPECT_EQ(BackendWriteFile(h, eight, 8), 0);
    EXPECT_EQ(BackendWriteFile(h, eight, 3), 101);
    EXPECT_EQ(BackendWriteFile(h, eight, 2), 0);
    EXPECT_EQ(BackendClose(h), 0);
    EXPECT_EQ(sim::FileContent(sim::FindNode("C:\\A.TXT")), "1234567812");
    EXPECT_EQ(M.drives[2].freeBytes, 0u);
    EXPECT_EQ(BackendDelete("C:\\A.TXT"), 0);
    EXPECT_EQ(M.drives[2].freeBytes, 10u);
}

TEST(SimFiles, AHugeFileReadsAsZerosPastItsBytes) {
    sim::Reset();
    Ok(sim::MakeFile("C:\\BIG.DAT", "ab", 0x20, M.clock, 5));
    uint16_t code;
    // The length is given because the text holds NULs: without it the string would end after "ab".
    EXPECT_EQ(ReadAll("C:\\BIG.DAT", code), std::string("ab\0\0\0", 5));
}

TEST(SimFaults, ChosenCallsFailAndDoNothing) {
    sim::Reset();
    M.faults.push_back(sim::Fault{sim::Op::Create, 5, "*.HST", 0, 0});
    // The fourth field picks a call by its place among those that match: 2 fails only the second
    // write, 1 only the first close of KEEP.TXT. Closing KESTO.ALS does not count for that one,
    // since its name does not match.
    M.faults.push_back(sim::Fault{sim::Op::Write, 101, "", 2, 0});
    M.faults.push_back(sim::Fault{sim::Op::ChangeDir, 3, "C:\\", 0, 0});
    M.faults.push_back(sim::Fault{sim::Op::Close, 152, "KEEP.TXT", 1, 0});
    int16_t h;
    EXPECT_EQ(BackendCreate("C:\\KESTO.HST", h), 5);
    EXPECT_EQ(sim::FindNode("C:\\KESTO.HST"), -1);
    ASSERT_EQ(BackendCreate("C:\\KESTO.ALS", h), 0);
    const uint8_t b[2] = {'o', 'k'};
    EXPECT_EQ(BackendWriteFile(h, b, 2), 0);
    EXPECT_EQ(BackendWriteFile(h, b, 2), 101);  // only the second write
    EXPECT_EQ(BackendWriteFile(h, b, 2), 0);
    EXPECT_EQ(BackendClose(h), 0);
    // Three writes of "ok" were asked for, and the failed one left nothing behind.
    EXPECT_EQ(sim::FileContent(sim::FindNode("C:\\KESTO.ALS")), "okok");
    EXPECT_EQ(ChangeDir(S("\\")), 3);
    ASSERT_EQ(BackendCreate("C:\\KEEP.TXT", h), 0);
    EXPECT_EQ(BackendClose(h), 152);
    EXPECT_EQ(BackendClose(h), 0);  // the failed close left it open
}

// A path too long for the DOS call is refused whole: cut, each of these
// would name another directory or file that exists.
TEST(SimPaths, LongerThanTheCallTakesIsRefusedNotCut) {
    sim::Reset();
    Ok(sim::MakeDirectory("C:\\DOS\\UTIL", 0x10, M.clock));
    Ok(sim::MakeFile("C:\\DOS\\KESTO.HS", "x", 0x20, M.clock));
    // Each "\." adds two characters without leading anywhere else, so the path reaches its limit
    // while still naming UTIL: 11 characters and 58 pairs make 127.
    std::string util = "C:\\DOS\\UTIL";
    while (util.size() < 127) util += "\\.";
    ASSERT_EQ(util.size(), 127u);
    EXPECT_EQ(ChangeDir(S(util)), 0);  // 127 characters: taken
    EXPECT_EQ(Str(GetCurrentDir(0)), "C:\\DOS\\UTIL");
    ASSERT_EQ(ChangeDir(S("\\")), 0);
    EXPECT_EQ(ChangeDir(S(util + "\\..")), 3);  // meant C:\DOS, cut it would be C:\DOS\UTIL
    EXPECT_EQ(Str(GetCurrentDir(0)), "C:\\");

    std::string mask = "C:\\DOS";
    while (mask.size() < 74) mask += "\\.";
    ASSERT_EQ(mask.size(), 74u);
    FindRecord found;
    // 74 characters and "\*.*" make 78, which a search still takes.
    EXPECT_EQ(SearchFirst(S(mask + "\\*.*"), 0x3F, found), 0);
    EXPECT_EQ(SearchFirst(S(mask + "\\.\\*.*"), 0x3F, found), 3);  // 80 characters

    // A file name one character past the limit: cut, it names KESTO.HS.
    std::string dir = "C:\\DOS";
    while (dir.size() < 118) dir += "\\.";
    std::string name = dir + "\\KESTO.HST";
    ASSERT_EQ(name.size(), 128u);
    TextFile file;
    OpenForReading(file, S(name), ModuleHistory);
    // OpenForReading returns nothing; its error waits until TakeIoError fetches it.
    EXPECT_EQ(TakeIoError(), 3);
    EXPECT_EQ(file.Mode, TextFileClosed);
    EXPECT_EQ(DeleteFile(S(name)), 3);
    EXPECT_NE(sim::FindNode("C:\\DOS\\KESTO.HS"), -1);
    // Nor do the steps of a save touch the names made from the cut one.
    Ok(sim::MakeFile("C:\\DOS\\KESTO.~0", "y", 0x20, M.clock));
    TidySave(file, S(name));
    EXPECT_NE(sim::FindNode("C:\\DOS\\KESTO.~0"), -1);
    uint8_t attr;
    EXPECT_EQ(FileAttributes(file, attr), 3);
    name.pop_back();  // 127 characters: taken
    OpenForReading(file, S(name), ModuleHistory);
    EXPECT_EQ(TakeIoError(), 0);
    CloseFile(file);
}

TEST(SimRuns, RecordedWithTheirHandlersAndActions) {
    sim::Reset();
    Ok(sim::MakeDirectory("C:\\TMP", 0x10, M.clock));
    Ok(sim::AddDrive('D'));
    using A = sim::RunAction;
    // The second field ties an action to a run by its number. The Print has 0 there and is tied by
    // its command tail instead, so it happens in the second run, the one with "/C echo hi".
    M.actions = {A{A::ChangeDir, 1, "", "C:\\TMP", ""}, A{A::ChangeDrive, 2, "", "D:", ""},
                 A{A::Print, 0, "/C echo hi", "", "hi\r\n"}, A{A::CreateFile, 2, "", "D:\\OUT.TXT", "x"},
                 A{A::RemoveDir, 3, "", "C:\\TMP", ""}};
    // The swaps stand around the first run only, so it alone is recorded with the system's
    // handlers in place.
    SwapSystemHandlers();
    RunProgram(S("C:\\COMMAND.COM"), S("/C cd tmp"));
    SwapSystemHandlers();
    EXPECT_EQ(Str(GetCurrentDir(0)), "C:\\TMP");
    RunProgram(S("C:\\COMMAND.COM"), S("/C echo hi"));
    EXPECT_EQ(Str(GetCurrentDir(0)), "D:\\");
    EXPECT_EQ(Trimmed(1), "hi");
    EXPECT_NE(sim::FindNode("D:\\OUT.TXT"), -1);
    // A name of 79 characters is the longest taken. The tail is treated otherwise than the name:
    // its 200 characters are cut to 126 and the program still runs.
    RunProgram(S(std::string(79, 'P')), S(std::string(200, 't')));
    // A program name DOS could not take whole is not cut to another one.
    RunProgram(S(std::string(80, 'P')), S("/C echo"));
    // Four runs were asked for; the one with the 80-character name leaves no record.
    ASSERT_EQ(M.runs.size(), 3u);
    EXPECT_TRUE(M.runs[0].systemHandlers);
    EXPECT_FALSE(M.runs[1].systemHandlers);
    EXPECT_EQ(M.runs[2].program.size(), 79u);
    EXPECT_EQ(M.runs[2].tail.size(), 126u);
    // C:\TMP is still C:'s current directory, so it cannot be removed.
    ASSERT_EQ(M.actionErrors.size(), 1u);
    EXPECT_NE(M.actionErrors[0].find("current directory"), std::string::npos);
    EXPECT_EQ(M.swaps, 2);
}

TEST(SimSession, EndsOfTheProgramComeBackToTheCaller) {
    sim::Reset();
    // The program's end comes back as a return value instead of ending the test process. The error
    // number becomes the exit code, and the two parts of the address are printed as four digits
    // each.
    EXPECT_EQ(sim::RunCaught([] { StopWithRunError(101, 3, 5); }), sim::SessionEnd::Exited);
    EXPECT_EQ(M.exitCode, 101);
    EXPECT_EQ(M.standardOutput, "Runtime error 101 at 0003:0005.\r\n");

    sim::Reset();
    OpenConsole();
    sim::KeyEvent brk;
    brk.kind = sim::KeyEvent::Break;
    // The break comes before a waiting key. Ending on it must also empty the queue, so the key is
    // never read.
    M.keys = {brk, sim::KeyEvent{sim::KeyEvent::Key, 0x1E61, 0}};
    EXPECT_EQ(sim::RunCaught([] { ReadKeyCode(); }), sim::SessionEnd::Exited);
    EXPECT_EQ(M.exitCode, 255);
    EXPECT_EQ(Trimmed(1), "^C");
    EXPECT_TRUE(M.keys.empty());

    sim::Reset();
    // With no key queued a PC would wait forever; here the wait ends the session with its own
    // result, so a scenario short of keys cannot hang. A body that simply returns gives NotRun.
    EXPECT_EQ(sim::RunCaught([] { ReadKeyCode(); }), sim::SessionEnd::WaitedForKey);
    EXPECT_EQ(sim::RunCaught([] {}), sim::SessionEnd::NotRun);
}
