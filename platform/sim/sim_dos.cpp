// The simulated DOS services: directory searches, current directories,
// paths, the environment, program runs and file handles, with the DOS
// error codes and the faults a scenario asks for.
#include "platform/backend.h"
#include "platform/dos.h"
#include "platform/host/dos_mask.h"
#include "platform/host/dos_path.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_paths.h"
#include "platform/sim/sim_session.h"

using namespace sim;

namespace {
std::string Cut(const ShortString& s, size_t most) {
    return ToStd(s.Text, s.Length > most ? static_cast<int>(most) : s.Length);
}

ShortString Short(const std::string& s) {
    ShortString r;
    r.Length = static_cast<uint8_t>(s.size() > 255 ? 255 : s.size());
    for (int i = 0; i < r.Length; ++i) r.Text[i] = static_cast<uint8_t>(s[static_cast<size_t>(i)]);
    return r;
}

Node& N(int index) { return M.nodes[static_cast<size_t>(index)]; }

// The path joined to its drive's current directory, "." and ".." resolved
// (never above the root), a to z upper-cased; a directory named by the
// empty path, a drive alone or a closing "\" keeps a closing "\".
std::string Expand(const std::string& path, bool foldAll) {
    // With C:\A\B as the current directory, "..\X" starts from the parts A and B and ends as
    // C:\A\X.
    host::DosPath p = host::SplitDosPath(path, M.currentDrive, UpperCase);
    // An impossible drive falls back to the current one, which keeps the index into M.drives
    // within its 26 entries.
    int drive = p.Drive < 26 ? p.Drive : M.currentDrive;
    std::vector<std::string> parts;
    if (!p.Absolute) parts = M.drives[drive].current;
    host::FollowParts(parts, p.Parts);
    std::string result = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    // The root text already ends in "\", so the first part gets no separator: "C:\" with A and B
    // gives "C:\A\B".
    for (size_t i = 0; i < parts.size(); ++i) result += (i ? "\\" : "") + parts[i];
    if ((p.Parts.empty() || p.Trailing) && !parts.empty()) result += "\\";
    for (char& c : result) {
        uint8_t b = static_cast<uint8_t>(c);
        // Full folding is used for the paths that faults are matched against; ExpandPath changes
        // only a to z and leaves other bytes as they are.
        c = static_cast<char>(foldAll ? UpperCase(b) : (b >= 'a' && b <= 'z' ? b - 32 : b));
    }
    return result;
}

// The code of the first fault that applies to this call, 0 if none.
uint16_t Injected(Op op, const std::string& path, const std::string& other = "") {
    uint16_t code = 0;
    for (Fault& f : M.faults) {
        if (f.op != op) continue;
        auto fits = [&](const std::string& p) {
            if (f.pattern.empty()) return true;
            // A pattern with "\" or ":" must match the whole expanded path; any other is held
            // against the last part, so "*.TXT" matches C:\A\B.TXT through "B.TXT".
            if (f.pattern.find_first_of("\\:") != std::string::npos) return GlobMatch(f.pattern, p);
            size_t cut = p.find_last_of("\\:");
            return GlobMatch(f.pattern, cut == std::string::npos ? p : p.substr(cut + 1));
        };
        // A rename passes both its paths, and the fault applies when either one fits.
        if (!fits(path) && (other.empty() || !fits(other))) continue;
        // Counting goes on after a code has been found, so a later fault's nth still counts every
        // call that matches it. An nth of 0 fires on each matching call.
        ++f.seen;
        if (code == 0 && (f.nth == 0 || f.seen == f.nth)) code = f.code;
    }
    return code;
}

// Counts a DOS call; the power fails before the one after the set number.
void PowerOn() {
    ++M.dosCalls;
    // With powerCutAfter at 5, five calls go through and the sixth ends the session before doing
    // any work; 0 turns this off.
    if (M.powerCutAfter > 0 && M.dosCalls > M.powerCutAfter) {
        for (OpenFile& f : M.handles) f.node = -1;
        EndSession(SessionEnd::PowerCut);
    }
}

// File calls name a drive that is missing the same way as a missing path.
int FileCode(int walkCode) { return walkCode == 15 ? 3 : walkCode; }

bool ValidFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && !HasWildcard(name) && name[0] != '.';
}

// The directory and last part of a file path; a DOS code when the
// directory cannot be reached or no file name is given.
int LocateFile(const std::string& path, int& dir, std::string& name, int& drive) {
    PathParts p = SplitPath(path);
    drive = p.drive;
    if (p.parts.empty() || p.trailingSeparator) {
        // The directory is walked even without a file name, so that a missing directory reports
        // its own code before the plain 3.
        int code = WalkDirectories(p, -1, dir);
        return code ? FileCode(code) : 3;
    }
    // The limit leaves the last part out of the walk: C:\A\B.TXT has two parts, so only A must
    // exist as a directory and B.TXT is handed back in name.
    int code = WalkDirectories(p, static_cast<int>(p.parts.size()) - 1, dir);
    if (code) return FileCode(code);
    name = p.parts.back();
    return 0;
}

// The plain file a path names: 0 and its node (-1 when there is no such
// file or it is a directory), or LocateFile's code.
int LocatePlainFile(const std::string& path, int& node, int& drive) {
    int dir;
    std::string last;
    if (int code = LocateFile(path, dir, last, drive)) return code;
    node = ValidFileName(last) ? FindChild(dir, last) : -1;
    if (node >= 0 && N(node).IsDir()) node = -1;
    return 0;
}

// Refusals of a drive that cannot be written.
int WriteRefusal(int drive) {
    switch (M.drives[drive].state) {
    case DriveState::ReadOnly: return 5;
    case DriveState::WriteProtected: return 150;
    case DriveState::NotReady: return 152;
    case DriveState::Normal: break;
    }
    return 0;
}

// Gives null for a number out of range and for a closed slot, which is one with a node below 0;
// the read, write and close calls turn that into code 6.
OpenFile* HandleOf(int16_t handle) {
    int i = handle - FirstHandle;
    if (i < 0 || i >= static_cast<int>(M.handles.size()) || M.handles[static_cast<size_t>(i)].node < 0)
        return nullptr;
    return &M.handles[static_cast<size_t>(i)];
}

// Closed slots are used again before the table grows, so a handle number can come back for another
// file. The slot counts as free until the caller stores a node in it.
int FreeHandleSlot() {
    for (size_t i = 0; i < M.handles.size(); ++i)
        if (M.handles[i].node < 0) return static_cast<int>(i);
    if (M.handles.size() >= static_cast<size_t>(MaxHandles)) return -1;
    M.handles.push_back(OpenFile());
    return static_cast<int>(M.handles.size() - 1);
}

// The search state, kept in the caller's 21 bytes: drive, the 11-character
// pattern, the attribute set, the next position and the directory's node.
struct SearchState {
    uint8_t drive;
    char pattern[11];
    uint8_t attributes;
    uint16_t next;
    uint32_t dir;
    // Tells a record filled by SearchFirst from any other. SearchFirst clears the bytes at its
    // start, so after an early failure SearchNext answers 18.
    uint8_t magic;
};
const uint8_t SearchMagic = 0xA5;

// Byte layout, which LoadState must mirror: 0 drive, 1 to 11 pattern, 12 attributes, 13 and 14
// next, 15 to 18 directory, 19 magic, 20 unused. Numbers go low byte first: a next of 300 (0x012C)
// is stored as 2C, 01. Writing byte by byte keeps struct padding out of the record.
void SaveState(const SearchState& s, FindRecord& r) {
    uint8_t* b = r.SearchState;
    b[0] = s.drive;
    for (int i = 0; i < 11; ++i) b[1 + i] = static_cast<uint8_t>(s.pattern[i]);
    b[12] = s.attributes;
    b[13] = static_cast<uint8_t>(s.next);
    b[14] = static_cast<uint8_t>(s.next >> 8);
    for (int i = 0; i < 4; ++i) b[15 + i] = static_cast<uint8_t>(s.dir >> (8 * i));
    b[19] = s.magic;
    b[20] = 0;
}

SearchState LoadState(const FindRecord& r) {
    SearchState s;
    const uint8_t* b = r.SearchState;
    s.drive = b[0];
    for (int i = 0; i < 11; ++i) s.pattern[i] = static_cast<char>(b[1 + i]);
    s.attributes = b[12];
    s.next = static_cast<uint16_t>(b[13] | b[14] << 8);
    s.dir = 0;
    for (int i = 0; i < 4; ++i) s.dir |= static_cast<uint32_t>(b[15 + i]) << (8 * i);
    s.magic = b[19];
    return s;
}

// The label as the search gives it: the first 8 characters, then "." and
// the rest when there is more.
std::string LabelName(const std::string& label) {
    auto trimmed = [](std::string t) {
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    if (label.size() <= 8) return trimmed(label);
    // Only the tail is trimmed; spaces within the first 8 characters stay, so "MY DISK ONE"
    // becomes "MY DISK .ONE".
    return label.substr(0, 8) + "." + trimmed(label.substr(8));
}

struct Entry {
    std::string name;
    uint8_t attr;
    uint32_t time;
    int64_t size;
};

// Position `index` of a directory as a search walks it: the label first in
// a root, "." and ".." first in a subdirectory, then the entries. False
// past the end; `skip` for a removed entry.
bool EntryAt(int drive, int dir, uint16_t index, Entry& e, bool& skip, bool& isLabel) {
    skip = isLabel = false;
    const Node& d = N(dir);
    // The number of positions that come before the real entries: child 0 is at position 2 in a
    // subdirectory and at position 1 in a root.
    size_t first = 2;
    if (d.parent < 0) {
        first = 1;
        if (index == 0) {
            const Drive& dr = M.drives[drive];
            // A root without a label still spends position 0 on it, so the numbering of the
            // entries does not depend on the label.
            skip = !dr.hasLabel;
            isLabel = true;
            e = Entry{LabelName(dr.label), 0x08, dr.labelTime, 0};
            return true;
        }
    } else if (index < 2) {
        e = Entry{index == 0 ? "." : "..", 0x10, d.time, 0};
        return true;
    }
    size_t i = index - first;
    if (i >= d.children.size()) return false;
    const Node& n = N(d.children[i]);
    // A removed entry keeps its position and is passed over by Step, so a position saved between
    // two searches still points at the right place after a delete.
    skip = n.removed;
    e = Entry{n.name, n.attr, n.time, n.Size()};
    return true;
}

bool Wanted(const Entry& e, bool isLabel, const std::string& labelFields, const SearchState& s) {
    std::string pattern(s.pattern, 11);
    if (isLabel) {
        if (!(s.attributes & 0x08)) return false;
        // Labels are compared as 11 fixed characters padded with spaces, not in the dotted form
        // that the record receives; "?" fits any character.
        for (size_t i = 0; i < 11; ++i)
            if (pattern[i] != '?' && pattern[i] != labelFields[i]) return false;
        return true;
    }
    // Asking for exactly 0x08 means labels and nothing else; with other bits set as well, labels
    // and files both come.
    if (s.attributes == 0x08) return false;
    // 0x16 joins hidden (0x02), system (0x04) and directory (0x10). An entry carrying one of these
    // that was not asked for is left out: attribute 0x12 against a request of 0x10 leaves 0x02, so
    // a hidden directory is refused. Read-only and archive bits exclude nothing.
    if (e.attr & 0x16 & ~s.attributes) return false;
    return NameFitsDosPattern(e.name, pattern);
}

// Shared by SearchFirst and SearchNext: takes up the walk at the saved position, fills the record
// with the next wanted entry and saves where to go on. At the end the name, size and attribute
// fields stay as they were.
uint16_t Step(FindRecord& record) {
    SearchState s = LoadState(record);
    // The record lies in the caller's memory, so its drive and node are checked before they serve
    // as indexes.
    if (s.magic != SearchMagic || s.drive >= 26 || s.dir >= M.nodes.size()) return 18;
    int dir = static_cast<int>(s.dir);
    if (N(dir).removed) return 18;
    std::string labelFields = M.drives[s.drive].label;
    labelFields.resize(11, ' ');
    Entry e;
    bool skip, isLabel;
    while (EntryAt(s.drive, dir, s.next, e, skip, isLabel)) {
        // Moved on before the entry is judged, so the state saved with a match already points past
        // it and the next call cannot return it again.
        ++s.next;
        if (skip || !Wanted(e, isLabel, labelFields, s)) continue;
        SaveState(s, record);
        record.Attr = e.attr;
        record.Time = e.time;
        record.Size = static_cast<uint32_t>(e.size);
        // The name is stored with its length first; 12 characters hold a full 8.3 name with its
        // dot.
        record.Name[0] = static_cast<uint8_t>(e.name.size() > 12 ? 12 : e.name.size());
        for (int i = 0; i < record.Name[0]; ++i) record.Name[1 + i] = static_cast<uint8_t>(e.name[static_cast<size_t>(i)]);
        return 0;
    }
    SaveState(s, record);
    return 18;
}
}  // namespace

uint16_t SearchFirst(const ShortString& mask, uint8_t attributes, FindRecord& record) {
    PowerOn();
    for (uint8_t& b : record.SearchState) b = 0;
    // A mask DOS cannot take whole is refused, never cut to another one.
    if (mask.Length > 79) return 3;
    std::string m = Cut(mask, 79);
    // Faults see the expanded mask, wildcards included, so a pattern can pick out one particular
    // search.
    if (uint16_t code = Injected(Op::Search, Expand(m, true))) return code;
    std::string dirText, last;
    host::SplitLastPart(m, dirText, last);
    PathParts p = SplitPath(dirText);
    int dir;
    if (int code = WalkDirectories(p, -1, dir)) return static_cast<uint16_t>(FileCode(code));
    SearchState s{};
    s.drive = static_cast<uint8_t>(p.drive);
    std::string pattern = MaskPattern(last);
    for (int i = 0; i < 11; ++i) s.pattern[i] = pattern[static_cast<size_t>(i)];
    s.attributes = attributes;
    s.next = 0;
    s.dir = static_cast<uint32_t>(dir);
    s.magic = SearchMagic;
    SaveState(s, record);
    uint16_t code = Step(record);
    // A plain name that is not found gives 2, a mask without matches 18: "A.TXT" ends with 2 where
    // "*.TXT" ends with 18. CheckProgramFile accepts both as not there.
    if (code == 18 && !HasWildcard(last)) return 2;
    return code;
}

uint16_t SearchNext(FindRecord& record) {
    PowerOn();
    SearchState s = LoadState(record);
    if (s.magic == SearchMagic && s.drive < 26) {
        // The record holds no mask text, so a fault on a later step is matched against the
        // searched directory's path instead.
        std::string where = DirectoryPath(s.drive, static_cast<int>(s.dir));
        if (uint16_t code = Injected(Op::Search, where)) return code;
    }
    return Step(record);
}

ShortString GetCurrentDir(uint8_t drive) {
    PowerOn();
    return Short(CurrentDirOf(drive));
}

uint16_t ChangeDir(const ShortString& path) {
    PowerOn();
    if (path.Length > 127) return 3;
    std::string s = Cut(path, 127);
    if (uint16_t code = Injected(Op::ChangeDir, Expand(s, true))) return code;
    PathParts p = SplitPath(s);
    if (p.driveGiven) {
        if (p.drive >= 26 || !M.drives[p.drive].present) return 15;
        // The drive is switched before the directory is walked, so a path such as "D:\NONE" that
        // fails later leaves D: as the current drive.
        M.currentDrive = p.drive;
        // Two characters are just the letter and colon: only the drive changes, and its own
        // current directory stays.
        if (s.size() == 2) return 0;
    }
    for (const std::string& part : p.parts)
        if (HasWildcard(part)) return 3;
    // An empty path is refused here, where the walk alone would have nothing to look up.
    if (!p.absolute && p.parts.empty()) return 3;
    int dir;
    if (int code = WalkDirectories(p, -1, dir)) return static_cast<uint16_t>(code == 15 ? 3 : code);
    // Stored from the node reached rather than from the typed text, so "." and ".." do not get
    // into the current directory.
    M.drives[p.drive].current = DirectoryParts(dir);
    return 0;
}

// Works on the text and the current directories alone: it is not counted as a DOS call, meets no
// faults and does not ask whether the path exists.
ShortString ExpandPath(const ShortString& path) { return Short(Expand(Cut(path, 255), false)); }

ShortString GetEnvVar(const ShortString& name) {
    std::string n = Cut(name, 31);
    for (char& c : n) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (n.empty()) return Short("");
    for (const std::string& entry : M.environment)
        if (entry.size() > n.size() && entry.compare(0, n.size(), n) == 0 && entry[n.size()] == '=')
            return Short(entry.size() - n.size() - 1 > 255 ? "" : entry.substr(n.size() + 1));
    return Short("");
}

ShortString ProgramPath() { return Short(M.programPath); }

ShortString SwapPlace() { return Short(""); }

namespace {
// Carries out one thing a simulated program does and returns an empty string, or what went wrong.
// It works on the tree directly, without PowerOn or Injected, so a program's deeds use up no DOS
// calls and trigger no faults.
std::string DoAction(const RunAction& a) {
    switch (a.kind) {
    case RunAction::ChangeDir: {
        // As the command interpreter's CD: that drive's directory, the
        // current drive stays.
        PathParts p = SplitPath(a.path);
        int dir;
        if (WalkDirectories(p, -1, dir)) return "cd " + a.path + ": no such directory";
        M.drives[p.drive].current = DirectoryParts(dir);
        return "";
    }
    case RunAction::ChangeDrive: {
        PathParts p = SplitPath(a.path);
        if (!p.driveGiven || p.drive >= 26 || !M.drives[p.drive].present) return "drive " + a.path + ": no such drive";
        M.currentDrive = p.drive;
        return "";
    }
    case RunAction::RemoveDir: {
        PathParts p = SplitPath(a.path);
        int dir;
        if (p.parts.empty() || WalkDirectories(p, -1, dir)) return "rd " + a.path + ": no such directory";
        if (N(dir).parent < 0) return "rd " + a.path + ": the root cannot be removed";
        // Removed children are still listed under their parent, so only the live ones make the
        // directory count as filled.
        for (int child : N(dir).children)
            if (!N(child).removed) return "rd " + a.path + ": the directory is not empty";
        // Compared by node, not by text, and over all the drives present. CurrentDirOf counts
        // drives from 1, hence d + 1.
        for (int d = 0; d < 26; ++d) {
            if (!M.drives[d].present) continue;
            PathParts cur = SplitPath(CurrentDirOf(d + 1));
            int at;
            if (WalkDirectories(cur, -1, at) == 0 && at == dir)
                return "rd " + a.path + ": it is the current directory of its drive";
        }
        RemoveNode(p.drive, dir);
        return "";
    }
    case RunAction::MakeDir: {
        if (FindNode(a.path) >= 0) return "md " + a.path + ": it exists";
        std::string e = MakeDirectory(a.path, 0x10, M.clock);
        return e.empty() ? "" : "md " + e;
    }
    case RunAction::CreateFile: {
        std::string e = MakeFile(a.path, a.bytes, 0x20, M.clock);
        return e.empty() ? "" : "create " + e;
    }
    case RunAction::DeleteFile: {
        int node = FindNode(a.path);
        if (node < 0 || N(node).IsDir()) return "delete " + a.path + ": no such file";
        RemoveNode(SplitPath(a.path).drive, node);
        return "";
    }
    case RunAction::Print:
        // Always in attribute 7, whatever the shell's TextAttribute is, and not counted towards
        // the limit in BackendWrite.
        for (char c : a.bytes) ConsolePut(static_cast<uint8_t>(c), 7);
        return "";
    }
    return "";
}
}  // namespace

void RunProgram(const ShortString& path, const ShortString& tail) {
    if (path.Length > 79) return;  // a cut name would be another program
    // Handlers are exchanged by each SwapSystemHandlers call, so an odd count means they are
    // swapped during this run; the record keeps that for later checks.
    ProgramRun run{Cut(path, 79), Cut(tail, 126), (M.swaps & 1) != 0};
    M.runs.push_back(run);
    int number = static_cast<int>(M.runs.size());
    for (const RunAction& a : M.actions) {
        // An action with a tail goes by the tail alone and its run number is ignored; without one,
        // run 0 applies to each run and any other number to that run, counted from 1.
        bool applies = a.tail.empty() ? (a.run == 0 || a.run == number) : a.tail == run.tail;
        if (!applies) continue;
        std::string error = DoAction(a);
        // A failed action is noted and the remaining ones are still carried out.
        if (!error.empty()) M.actionErrors.push_back("run " + std::to_string(number) + ": " + error);
    }
}

void SwapSystemHandlers() { ++M.swaps; }

uint16_t BackendOpenRead(const char* name, int16_t& handle) {
    PowerOn();
    std::string path = name;
    if (uint16_t code = Injected(Op::Open, Expand(path, true))) return code;
    int dir, drive;
    std::string last;
    if (int code = LocateFile(path, dir, last, drive)) return static_cast<uint16_t>(code);
    if (HasWildcard(last)) return 3;
    // NUL is in every directory, as on DOS: it reads as empty.
    bool device = last == "NUL";
    // NUL borrows the directory's node because HandleOf takes a node below 0 for a closed handle.
    // "." and ".." get that node too, but are then refused with 5 as directories.
    int node = last == "." || last == ".." || device ? dir : FindChild(dir, last);
    if (node < 0) return 2;
    if (N(node).IsDir() && !device) return 5;
    int slot = FreeHandleSlot();
    if (slot < 0) return 4;
    // The false marks the handle as opened for reading, which makes BackendWriteFile answer 5.
    M.handles[static_cast<size_t>(slot)] = OpenFile{node, drive, Expand(path, true), false, 0};
    handle = static_cast<int16_t>(slot + FirstHandle);
    return 0;
}

namespace {
// Shared by BackendCreate and BackendCreateNew, which have already counted the call. Every
// refusal, a full handle table included, comes before the first change, so a failed create leaves
// an existing file with its contents.
uint16_t CreateFile(const char* name, int16_t& handle, bool onlyNew) {
    std::string path = name;
    if (uint16_t code = Injected(Op::Create, Expand(path, true))) return code;
    int dir, drive;
    std::string last;
    if (int code = LocateFile(path, dir, last, drive)) return static_cast<uint16_t>(code);
    if (!ValidFileName(last)) return 3;
    if (int code = WriteRefusal(drive)) return static_cast<uint16_t>(code);
    int node = FindChild(dir, last);
    // Comes before the check for directories and read-only files, so with onlyNew any holder of
    // the name gives 80.
    if (node >= 0 && onlyNew) return 80;
    if (node >= 0 && (N(node).IsDir() || (N(node).attr & 0x01))) return 5;
    int slot = FreeHandleSlot();
    if (slot < 0) return 4;
    if (node >= 0) {
        // The old size goes back to the free space first; once the bytes are cleared it could no
        // longer be read.
        M.drives[drive].freeBytes += static_cast<uint64_t>(N(node).Size());
        Node& n = N(node);
        n.bytes.clear();
        n.declaredSize = -1;
        n.attr = 0x20;
        n.time = M.clock;
    } else {
        node = AddNode(dir, last, 0x20, M.clock);
    }
    M.handles[static_cast<size_t>(slot)] = OpenFile{node, drive, Expand(path, true), true, 0};
    handle = static_cast<int16_t>(slot + FirstHandle);
    return 0;
}
}  // namespace

uint16_t BackendCreate(const char* name, int16_t& handle) {
    PowerOn();
    return CreateFile(name, handle, false);
}

uint16_t BackendCreateNew(const char* name, int16_t& handle) {
    PowerOn();
    return CreateFile(name, handle, true);
}

uint16_t BackendRead(int16_t handle, uint8_t* buffer, uint16_t count, uint16_t& got) {
    PowerOn();
    got = 0;
    OpenFile* f = HandleOf(handle);
    if (!f) return 6;
    if (uint16_t code = Injected(Op::Read, f->path)) return code;
    const Node& n = N(f->node);
    int64_t size = n.Size();
    // Reaching the end is no error: a read of 28 bytes from a 10-byte file returns 0 with got at
    // 10, which is how CheckProgramFile notices a header cut short.
    while (got < count && f->position < size) {
        size_t at = static_cast<size_t>(f->position);
        // A file can be declared larger than the bytes it holds; the part beyond them reads as
        // zeros.
        buffer[got++] = at < n.bytes.size() ? static_cast<uint8_t>(n.bytes[at]) : 0;
        ++f->position;
    }
    return 0;
}

uint16_t BackendWriteFile(int16_t handle, const uint8_t* buffer, uint16_t count) {
    PowerOn();
    OpenFile* f = HandleOf(handle);
    if (!f) return 6;
    if (uint16_t code = Injected(Op::Write, f->path)) return code;
    if (!f->writing) return 5;
    if (int code = WriteRefusal(f->drive)) return static_cast<uint16_t>(code);
    Node& n = N(f->node);
    int64_t end = f->position + count;
    // Only bytes past the present end need room: writing 20 at position 90 of a 100-byte file ends
    // at 110 and grows it by 10.
    uint64_t growth = end > n.Size() ? static_cast<uint64_t>(end - n.Size()) : 0;
    uint64_t& free = M.drives[f->drive].freeBytes;
    if (growth > free && M.drives[f->drive].dropsAtClose) {
        // Such a drive accepts the write and reports success, while the shortfall is added up for
        // BackendClose: a growth of 10 with 4 bytes free drops 6 and uses the last 4.
        f->dropped += static_cast<int64_t>(growth - free);
        growth = free;
    }
    // Without room the whole write is refused; neither the file nor the position has changed yet.
    if (growth > free) return 101;
    if (n.bytes.size() < static_cast<size_t>(end)) n.bytes.resize(static_cast<size_t>(end), '\0');
    for (uint16_t i = 0; i < count; ++i) n.bytes[static_cast<size_t>(f->position + i)] = static_cast<char>(buffer[i]);
    f->position = end;
    M.drives[f->drive].freeBytes -= growth;
    return 0;
}

uint16_t BackendClose(int16_t handle) {
    PowerOn();
    OpenFile* f = HandleOf(handle);
    if (!f) return 6;
    // An injected failure returns before the slot is released, so the handle stays open and can be
    // closed again.
    if (uint16_t code = Injected(Op::Close, f->path)) return code;
    Node& n = N(f->node);
    // Here the bytes that did not fit vanish from the end of the file, and the close still returns
    // 0; only a look at the length afterwards shows the loss.
    if (f->dropped) n.bytes.resize(static_cast<size_t>(n.Size() - f->dropped));
    f->node = -1;
    return 0;
}

uint16_t BackendFileLength(const char* name, uint32_t& length) {
    PowerOn();
    std::string path = name;
    if (uint16_t code = Injected(Op::Search, Expand(path, true))) return code;
    int node, drive;
    if (int code = LocatePlainFile(path, node, drive)) return static_cast<uint16_t>(code);
    if (node < 0) return 2;
    // Only a drive that is not ready stops this; read-only and write-protected drives still tell a
    // length.
    if (int code = M.drives[drive].state == DriveState::NotReady ? 152 : 0) return static_cast<uint16_t>(code);
    length = static_cast<uint32_t>(N(node).Size());
    return 0;
}

// 0xFFFFFFFF stands both for room that cannot be told and for 4 GiB or more, so the caller gets no
// error code. A drive that drops bytes at close is among those that do not tell.
uint32_t BackendRoom(const char* name) {
    PowerOn();
    std::string path = name;
    PathParts p = SplitPath(path);
    if (p.drive >= 26 || !M.drives[p.drive].present || M.drives[p.drive].dropsAtClose ||
        M.drives[p.drive].state == DriveState::NotReady)
        return 0xFFFFFFFF;
    uint64_t free = M.drives[p.drive].freeBytes;
    return free > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(free);
}

uint16_t BackendDelete(const char* name) {
    PowerOn();
    std::string path = name;
    if (uint16_t code = Injected(Op::Delete, Expand(path, true))) return code;
    int dir, drive;
    std::string last;
    if (int code = LocateFile(path, dir, last, drive)) return static_cast<uint16_t>(code);
    if (!ValidFileName(last)) return 2;
    int node = FindChild(dir, last);
    if (node < 0) return 2;
    if (int code = WriteRefusal(drive)) return static_cast<uint16_t>(code);
    // Directories and read-only files (0x01) are refused, after the drive itself has been asked.
    if (N(node).IsDir() || (N(node).attr & 0x01)) return 5;
    RemoveNode(drive, node);
    return 0;
}

// As DOS renames: within one drive, onto a name that nothing holds.
uint16_t BackendRename(const char* from, const char* to) {
    PowerOn();
    std::string a = from, b = to;
    if (uint16_t code = Injected(Op::Rename, Expand(a, true), Expand(b, true))) return code;
    int fromDir, toDir, fromDrive, toDrive;
    std::string fromName, toName;
    if (int code = LocateFile(a, fromDir, fromName, fromDrive)) return static_cast<uint16_t>(code);
    if (!ValidFileName(fromName)) return 2;
    int source = FindChild(fromDir, fromName);
    if (source < 0) return 2;
    if (N(source).IsDir()) return 5;
    if (int code = LocateFile(b, toDir, toName, toDrive)) return static_cast<uint16_t>(code);
    if (!ValidFileName(toName)) return 3;
    if (fromDrive != toDrive) return 17;
    if (int code = WriteRefusal(toDrive)) return static_cast<uint16_t>(code);
    // Any holder of the new name blocks the rename, a directory or the file itself included, so
    // renaming a file to its present name gives 5.
    if (FindChild(toDir, toName) >= 0) return 5;
    // Within one directory the node and its position stay the same, so a search under way does not
    // meet the file twice.
    if (fromDir == toDir) {
        N(source).name = toName;
    } else {
        // A copy, so it stays valid whatever AddNode does to M.nodes. The old node is only marked
        // removed, which keeps node numbers and saved search positions in place.
        Node moved = N(source);
        N(source).removed = true;
        int node = AddNode(toDir, toName, moved.attr, moved.time);
        N(node).bytes = moved.bytes;
        N(node).declaredSize = moved.declaredSize;
    }
    for (OpenFile& f : M.handles)
        if (f.node == source) f.path = Expand(b, true);
    return 0;
}

uint16_t BackendFileStamp(const char* name, uint32_t& time, int32_t& size) {
    PowerOn();
    std::string path = name;
    // Counts as an Attributes operation, so it shares its faults and their nth counts with
    // BackendAttributes.
    if (uint16_t code = Injected(Op::Attributes, Expand(path, true))) return code;
    int node, drive;
    if (int code = LocatePlainFile(path, node, drive)) return static_cast<uint16_t>(code);
    // As the DOS search it stands for: no such file is 18.
    if (node < 0) return 18;
    time = N(node).time;
    size = static_cast<int32_t>(N(node).Size());
    return 0;
}

uint16_t BackendAttributes(const char* name, uint8_t& attr) {
    PowerOn();
    std::string path = name;
    if (uint16_t code = Injected(Op::Attributes, Expand(path, true))) return code;
    int dir, drive;
    std::string last;
    if (int code = LocateFile(path, dir, last, drive)) return static_cast<uint16_t>(code);
    // Unlike BackendFileStamp this also answers for directories, so it looks up the child itself
    // instead of using LocatePlainFile; a name such as ".." is simply not found.
    if (!ValidFileName(last)) return 2;
    int node = FindChild(dir, last);
    if (node < 0) return 2;
    attr = N(node).attr;
    return 0;
}
