// The simulated machine's state, its drives and paths, and the helpers
// that set it up and read it back.
#include "platform/sim/sim_machine.h"
#include "platform/host/dos_mask.h"
#include "platform/host/dos_path.h"
#include "platform/sim/sim_paths.h"

namespace sim {

Machine M;

const char* OpName(Op op) {
    switch (op) {
    case Op::Open: return "open";
    case Op::Read: return "read";
    case Op::Create: return "create";
    case Op::Write: return "write";
    case Op::Close: return "close";
    case Op::Delete: return "delete";
    case Op::Rename: return "rename";
    case Op::Attributes: return "attr";
    case Op::ChangeDir: return "chdir";
    case Op::Search: return "search";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

bool OpFromName(const std::string& name, Op& op) {
    // The names come from OpName, so a new operation needs a case there and an entry in this list
    // before it can be found by name. The match is case-sensitive, and op keeps its value when
    // nothing matches.
    static const Op all[] = {Op::Open, Op::Read, Op::Create, Op::Write, Op::Close,
                             Op::Delete, Op::Rename, Op::Attributes, Op::ChangeDir, Op::Search};
    for (Op o : all)
        if (name == OpName(o)) { op = o; return true; }
    return false;
}

// 1994-06-01 12:00:00 gives the date 14 << 9 | 6 << 5 | 1 = 0x1CC1 and the time 12 << 11 = 0x6000,
// together 0x1CC16000. Seconds are stored in steps of two, so an odd second is rounded down. The
// fields are not range-checked; a value too large spills into its neighbour.
uint32_t PackTime(int year, int month, int day, int hour, int minute, int second) {
    uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return date << 16 | time;
}

void Reset() {
    M = Machine();
    // Set before AddDrive, which stamps the new root with M.clock.
    M.clock = PackTime(1994, 6, 1, 12, 0, 0);
    M.environment.push_back("COMSPEC=C:\\COMMAND.COM");
    AddDrive('C');
}

uint8_t UpperCase(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    switch (c) {
    case 0x81: return 0x9A;  // u umlaut
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a umlaut
    case 0x86: return 0x8F;  // a ring
    case 0x87: return 0x80;  // c cedilla
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o umlaut
    case 0xA4: return 0xA5;  // n tilde
    }
    return c;
}

// The length is explicit, so zero bytes inside the text are kept. It must not be negative, since
// the cast would turn it into a huge size.
std::string ToStd(const uint8_t* text, int length) {
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

bool HasWildcard(const std::string& text) {
    return text.find_first_of("*?") != std::string::npos;
}

// Cuts a part to 8.3 and folds it: "longfilename.text.bak" becomes "LONGFILE.TEX", since the
// extension ends at the second dot and each half is then shortened. "README." loses its dot. The
// two dot entries return early because splitting them at the dot would leave an empty name.
// Wildcards pass through, so callers that create entries test for them.
std::string NormalName(const std::string& part) {
    if (part == "." || part == "..") return part;
    std::string name, ext;
    size_t dot = part.find('.');
    name = part.substr(0, dot);
    if (dot != std::string::npos) {
        ext = part.substr(dot + 1);
        ext = ext.substr(0, ext.find('.'));
    }
    if (name.size() > 8) name.resize(8);
    if (ext.size() > 3) ext.resize(3);
    for (char& c : name) c = static_cast<char>(UpperCase(static_cast<uint8_t>(c)));
    for (char& c : ext) c = static_cast<char>(UpperCase(static_cast<uint8_t>(c)));
    return ext.empty() ? name : name + "." + ext;
}

PathParts SplitPath(const std::string& path) {
    host::DosPath split = host::SplitDosPath(path, M.currentDrive, UpperCase);
    PathParts p;
    p.drive = split.Drive;
    p.driveGiven = split.DriveGiven;
    p.absolute = split.Absolute;
    // Node names are stored in this same form, which lets FindChild compare them byte for byte.
    for (const std::string& part : split.Parts) p.parts.push_back(NormalName(part));
    p.trailingSeparator = split.Trailing;
    return p;
}

// Expects a name already passed through NormalName. Removed entries are skipped, so a new node may
// carry the name of a marked one in the same list.
int FindChild(int dirNode, const std::string& name) {
    for (int child : M.nodes[static_cast<size_t>(dirNode)].children)
        if (!M.nodes[static_cast<size_t>(child)].removed && M.nodes[static_cast<size_t>(child)].name == name)
            return child;
    return -1;
}

std::vector<std::string> DirectoryParts(int dirNode) {
    std::vector<std::string> parts;
    // The root is the node whose parent is -1. It ends the climb and adds no part, so the root
    // itself gives an empty list.
    for (int n = dirNode; M.nodes[static_cast<size_t>(n)].parent >= 0; n = M.nodes[static_cast<size_t>(n)].parent)
        parts.insert(parts.begin(), M.nodes[static_cast<size_t>(n)].name);
    return parts;
}

std::string DirectoryPath(int drive, int dirNode) {
    std::string path = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    std::vector<std::string> parts = DirectoryParts(dirNode);
    for (size_t i = 0; i < parts.size(); ++i) path += (i ? "\\" : "") + parts[i];
    return path;
}

// Follows one part from a directory: "." stays, ".." goes up (not above
// the root, which has no such entry), a name must be a directory.
static int StepInto(int dirNode, const std::string& part) {
    if (part == ".") return dirNode;
    if (part == "..") return M.nodes[static_cast<size_t>(dirNode)].parent;
    int child = FindChild(dirNode, part);
    if (child < 0 || !M.nodes[static_cast<size_t>(child)].IsDir()) return -1;
    return child;
}

// Returns 0 and sets dirNode, or returns 15 for a missing drive, 152 for one that is not ready and
// 3 for a path that does not lead to a directory; on failure dirNode is left alone. A negative
// count walks all parts, while a count of size - 1 leaves the last one to the caller, as it may
// name a file or something yet to be made.
int WalkDirectories(const PathParts& p, int count, int& dirNode) {
    if (p.drive < 0 || p.drive >= 26 || !M.drives[p.drive].present) return 15;
    const Drive& d = M.drives[p.drive];
    if (d.state == DriveState::NotReady) return 152;
    int at = d.root;
    if (!p.absolute) {
        // The current directory is kept as names and walked afresh each time, so one that has
        // since been removed ends in code 3.
        for (const std::string& part : d.current) {
            at = StepInto(at, part);
            if (at < 0) return 3;
        }
    }
    size_t n = count < 0 ? p.parts.size() : static_cast<size_t>(count);
    for (size_t i = 0; i < n && i < p.parts.size(); ++i) {
        at = StepInto(at, p.parts[i]);
        if (at < 0) return 3;
    }
    dirNode = at;
    return 0;
}

// Does not look for a duplicate; callers try FindChild first. The parent is looked up again after
// the push_back, which may have moved it.
int AddNode(int dirNode, const std::string& name, uint8_t attr, uint32_t time) {
    Node n;
    n.name = name;
    n.attr = attr;
    n.time = time;
    n.parent = dirNode;
    M.nodes.push_back(n);
    int index = static_cast<int>(M.nodes.size() - 1);
    M.nodes[static_cast<size_t>(dirNode)].children.push_back(index);
    return index;
}

// Credits the space by Size(), which is the declared size where one was given. Call it once per
// node, as a second call would credit the space again.
void RemoveNode(int drive, int node) {
    Node& n = M.nodes[static_cast<size_t>(node)];
    M.drives[drive].freeBytes += static_cast<uint64_t>(n.Size());
    // It stays in its parent's list, marked, so that a search under way
    // neither skips nor repeats an entry.
    n.removed = true;
}

std::string AddDrive(char letter) {
    int d = UpperCase(static_cast<uint8_t>(letter)) - 'A';
    if (d < 0 || d >= 26) return std::string("no such drive letter: ") + letter;
    // Adding a drive twice counts as success and leaves its contents alone.
    if (M.drives[d].present) return "";
    Drive& drive = M.drives[d];
    drive.present = true;
    // The root keeps the default parent of -1, which stops both ".." and the climb in
    // DirectoryParts.
    Node root;
    root.name = "";
    root.attr = 0x10;
    root.time = M.clock;
    M.nodes.push_back(root);
    drive.root = static_cast<int>(M.nodes.size() - 1);
    return "";
}

std::string SetLabel(char letter, const std::string& label) {
    int d = UpperCase(static_cast<uint8_t>(letter)) - 'A';
    if (d < 0 || d >= 26 || !M.drives[d].present) return std::string("no drive ") + letter + ":";
    if (label.empty()) return "an empty volume label: leave the label out";
    if (label.size() > 11) return "a volume label has at most 11 characters: " + label;
    Drive& drive = M.drives[d];
    drive.hasLabel = true;
    drive.label.clear();
    // Only folded, not put through NormalName: a label has no 8.3 form and may contain spaces or
    // dots.
    for (char c : label) drive.label += static_cast<char>(UpperCase(static_cast<uint8_t>(c)));
    drive.labelTime = M.clock;
    return "";
}

std::string MakeDirectory(const std::string& path, uint8_t attr, uint32_t time) {
    PathParts p = SplitPath(path);
    if (p.drive >= 26 || !M.drives[p.drive].present) return "no such drive: " + path;
    int at = M.drives[p.drive].root;
    // A count of 0 walks no part of the path, only the drive's current directory.
    if (!p.absolute) WalkDirectories(p, 0, at);
    if (p.parts.empty()) return "no directory name in " + path;
    for (size_t i = 0; i < p.parts.size(); ++i) {
        const std::string& part = p.parts[i];
        // Checked part by part, so a bad name late in the path leaves the directories before it in
        // place.
        if (part == "." || part == ".." || HasWildcard(part)) return "not a directory name in " + path;
        int child = FindChild(at, part);
        if (child >= 0 && !M.nodes[static_cast<size_t>(child)].IsDir())
            return "a file stands where the directory should be: " + path;
        if (child < 0) {
            bool last = i + 1 == p.parts.size();
            // Only the last directory takes the given attributes and time; missing parents get
            // plain 0x10 and the machine's clock. A directory that already exists keeps its own.
            child = AddNode(at, part, last ? static_cast<uint8_t>(attr | 0x10) : 0x10, last ? time : M.clock);
        }
        at = child;
    }
    return "";
}

std::string MakeFile(const std::string& path, const std::string& bytes, uint8_t attr, uint32_t time,
                     int64_t declaredSize) {
    PathParts p = SplitPath(path);
    if (p.parts.empty() || p.trailingSeparator) return "no file name in " + path;
    int dir;
    int code = WalkDirectories(p, static_cast<int>(p.parts.size()) - 1, dir);
    if (code) return "the directory of " + path + " does not exist (make it with dir first)";
    const std::string& name = p.parts.back();
    if (name == "." || name == ".." || HasWildcard(name)) return "not a file name: " + path;
    int old = FindChild(dir, name);
    if (old >= 0 && M.nodes[static_cast<size_t>(old)].IsDir()) return "a directory stands there: " + path;
    // 0x18 combines the directory bit 0x10 and the label bit 0x08. With 0x10 set, IsDir() would
    // take the file for a directory.
    if (attr & 0x18) return "a file cannot have the directory or label attribute: " + path;
    // A replaced file keeps its node, and with it its index and its place in the search order. The
    // reference below is taken only after AddNode, which may move the table.
    int node = old >= 0 ? old : AddNode(dir, name, attr, time);
    Node& n = M.nodes[static_cast<size_t>(node)];
    n.attr = attr;
    n.time = time;
    n.bytes = bytes;
    n.declaredSize = declaredSize;
    return "";
}

std::string SetCurrent(const std::string& path, bool makeDriveCurrent) {
    PathParts p = SplitPath(path);
    if (!p.driveGiven) return "give the drive: " + path;
    int dir;
    if (WalkDirectories(p, -1, dir) || !p.driveGiven) return "no such directory: " + path;
    // "D:" alone has no parts and is not absolute, so that drive keeps its current directory,
    // while "D:\" sets it to the root. Storing DirectoryParts of the node reached leaves no "." or
    // ".." in the list.
    if (p.absolute || !p.parts.empty()) M.drives[p.drive].current = DirectoryParts(dir);
    if (makeDriveCurrent) M.currentDrive = p.drive;
    return "";
}

int FindNode(const std::string& path) {
    PathParts p = SplitPath(path);
    if (p.drive >= 26 || !M.drives[p.drive].present) return -1;
    // A bare "C:" names no entry and gives -1; only "C:\" gives the root.
    if (p.parts.empty()) return p.absolute ? M.drives[p.drive].root : -1;
    // Looking is no access: a drive that is not ready still shows its files here.
    Drive& d = M.drives[p.drive];
    DriveState keep = d.state;
    // WalkDirectories would answer 152 for a drive that is not ready. The real state is put back
    // before either return below.
    d.state = DriveState::Normal;
    const std::string& last = p.parts.back();
    bool dots = last == "." || last == "..";
    int dir;
    // The dot entries are not stored as children, so a path ending in one is walked to its end.
    // Otherwise the last part may be a file and is looked up with FindChild.
    int code = WalkDirectories(p, dots ? -1 : static_cast<int>(p.parts.size()) - 1, dir);
    d.state = keep;
    if (code) return -1;
    return dots ? dir : FindChild(dir, last);
}

std::string FileContent(int node) {
    const Node& n = M.nodes[static_cast<size_t>(node)];
    std::string content = n.bytes;
    // With the bytes "abc" and a declared size of 10, the result is "abc" and seven zero bytes.
    // The padding is really allocated, so a huge declared size costs that much memory.
    if (n.declaredSize > static_cast<int64_t>(content.size()))
        content.resize(static_cast<size_t>(n.declaredSize), '\0');
    return content;
}

std::string CurrentDirOf(int drive) {
    // 0 is the current drive, 1 is A: and 3 is C:. A drive in range that was never added has an
    // empty list and reads as its root.
    int d = drive == 0 ? M.currentDrive : drive - 1;
    std::string path = std::string(1, static_cast<char>('A' + d)) + ":\\";
    if (d < 0 || d >= 26) return path;
    const std::vector<std::string>& parts = M.drives[d].current;
    for (size_t i = 0; i < parts.size(); ++i) path += (i ? "\\" : "") + parts[i];
    return path;
}

// The row must be from 1 to 25; it is not checked. Trailing blanks are kept.
std::string ScreenRow(int row) {
    std::string text;
    for (int c = 0; c < Columns; ++c) text += static_cast<char>(M.screen[row - 1][c].Char);
    return text;
}

std::string MaskPattern(const std::string& lastPart) { return DosMaskPattern(lastPart, UpperCase); }

// "*AB" against "AAB": the star first takes nothing, "A" matches, then "B" fails on the second
// "A". The star takes one character more, the match restarts at the second "A" and succeeds.
// Remembering only the latest star is enough, because the pieces before it already matched as
// early as they could. An empty pattern matches only an empty text.
bool GlobMatch(const std::string& pattern, const std::string& text) {
    // Iterative: a "*" remembers where to resume after a mismatch.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a "*" in the pattern is a wildcard even where
        // the text holds a "*" too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || UpperCase(static_cast<uint8_t>(pattern[p])) ==
                                             UpperCase(static_cast<uint8_t>(text[t])))) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Only stars may be left over: "A*" matches "A", but "A?" does not, since "?" needs a
    // character.
    return p == pattern.size();
}

}  // namespace sim
