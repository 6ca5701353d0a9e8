// The simulated PC and DOS under the shell in the tests: an 80x25 screen of
// (character, attribute) cells, a queue of BIOS key words, in-memory drives,
// an environment, recorded program runs and faults on demand. Hosted C++;
// the runner and the unit tests set it up and read it back through here.
#pragma once
#include <stdint.h>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sim {

constexpr int Columns = 80;
constexpr int Rows = 25;

struct Cell {
    uint8_t Char = ' ';
    uint8_t Attr = 7;
};

// One entry of the key queue.
struct KeyEvent {
    enum Kind { Key, Break, Check } kind = Key;
    uint16_t word = 0;  // Key: scan code << 8 | character
    int check = 0;      // Check: its number, from 1
};

// The operations that can be made to fail.
enum class Op { Open, Read, Create, Write, Close, Delete, Rename, Attributes, ChangeDir, Search };
const char* OpName(Op op);
bool OpFromName(const std::string& name, Op& op);

// Fails every matching call of `op`, or only the nth one (nth > 0). A
// pattern without "\" or ":" is matched against the last part of the name,
// one with them against the full path; "*" and "?" as wildcards, any case.
struct Fault {
    Op op = Op::Open;
    uint16_t code = 0;
    std::string pattern;  // empty: every name
    int nth = 0;
    int seen = 0;         // matching calls so far
};

// What a program run does, as the command interpreter would.
struct RunAction {
    enum Kind { ChangeDir, ChangeDrive, RemoveDir, MakeDir, CreateFile, DeleteFile, Print } kind;
    int run = 0;             // the run it belongs to, from 1; 0 with tail empty: every run
    std::string tail;        // when not empty: every run with exactly this tail
    std::string path;        // directory, file or drive ("D:")
    std::string bytes;       // CreateFile: content; Print: the text
};

struct ProgramRun {
    std::string program;     // at most 79 characters
    std::string tail;        // at most 126 characters
    bool systemHandlers;     // the handlers from before the shell were in place
};

enum class DriveState { Normal, ReadOnly, WriteProtected, NotReady };

// A directory entry. Nodes are never removed from the table, so their index
// stays valid inside a search state; a removed one is marked.
struct Node {
    std::string name;        // upper case 8.3, "." before the extension
    uint8_t attr = 0x20;
    uint32_t time = 0;
    std::string bytes;
    int64_t declaredSize = -1;  // given for huge files; reads past the bytes give zeros
    int parent = -1;
    std::vector<int> children;  // creation order, the search order
    bool removed = false;
    bool IsDir() const { return (attr & 0x10) != 0; }
    int64_t Size() const { return declaredSize >= 0 ? declaredSize : static_cast<int64_t>(bytes.size()); }
};

struct Drive {
    bool present = false;
    bool hasLabel = false;
    std::string label;             // up to 11 characters
    uint32_t labelTime = 0;
    uint64_t freeBytes = 100000000;
    DriveState state = DriveState::Normal;
    // As DOSBox on a full host disk: every write is taken, what the free
    // space cannot hold is dropped at the close, and the free space is not
    // told.
    bool dropsAtClose = false;
    int root = -1;
    std::vector<std::string> current;  // the path of the current directory, part by part
};

struct OpenFile {
    int node = -1;
    int drive = 0;
    std::string path;        // full path, for faults
    bool writing = false;
    int64_t position = 0;
    int64_t dropped = 0;     // bytes a drive that drops at the close took past its free space
};

// How a session ended.
// PowerCut: the machine stopped after the DOS call that `powerCutAfter` names.
enum class SessionEnd { NotRun, Exited, WaitedForKey, Runaway, PowerCut };

struct Machine {
    Cell screen[Rows][Columns];
    int column = 1, row = 1;   // the cursor, from 1
    int bells = 0;
    uint64_t bytesWritten = 0; // to the console, for the runaway guard

    std::deque<KeyEvent> keys;
    // Called when the shell asks for a key and a checkpoint is next.
    std::function<void(int check)> onCheck;

    std::vector<Node> nodes;
    Drive drives[26];
    int currentDrive = 2;      // 0 = A:
    std::vector<OpenFile> handles;  // index + FirstHandle is the DOS handle

    std::vector<std::string> environment;  // "NAME=value", in order
    std::string programPath = "C:\\KESTO.COM";
    std::vector<ProgramRun> runs;
    std::vector<RunAction> actions;
    std::vector<std::string> actionErrors;  // actions that could not be carried out
    int swaps = 0;
    std::vector<Fault> faults;
    std::string standardOutput;
    uint32_t clock = 0;        // packed date and time given to new files
    uint16_t heapSize = 10000;
    // Every DOS call (file, search, directory) counts; with powerCutAfter
    // above 0 the machine stops before the call after that many, as if the
    // power failed: open handles are lost, the disk stays as it was.
    int dosCalls = 0;
    int powerCutAfter = 0;

    SessionEnd end = SessionEnd::NotRun;
    int exitCode = -1;
};

extern Machine M;

constexpr int FirstHandle = 5;
constexpr int MaxHandles = 15;

// A fresh machine: drive C: without a label, its root current, an empty
// screen in attribute 7, the cursor in column 1 of row 1, COMSPEC set to
// C:\COMMAND.COM, program path C:\KESTO.COM, heap 10000 bytes.
void Reset();

// DOS packed date (high 16 bits) and time (low 16 bits).
uint32_t PackTime(int year, int month, int day, int hour, int minute, int second);

// Building the machine. Each returns an empty text on success, else what
// went wrong (for the scenario's author).
std::string AddDrive(char letter);
std::string SetLabel(char letter, const std::string& label);
// Makes the directory and any missing parents.
std::string MakeDirectory(const std::string& path, uint8_t attr, uint32_t time);
// Makes or replaces the file; its directory must exist.
std::string MakeFile(const std::string& path, const std::string& bytes, uint8_t attr, uint32_t time,
                     int64_t declaredSize = -1);
// Makes the drive current and, when a directory is given, that drive's
// current directory.
std::string SetCurrent(const std::string& path, bool makeDriveCurrent);

// Reading it back.
// The node of an existing file or directory, -1 if none (no faults apply).
int FindNode(const std::string& path);
// The whole content of a file as reads would give it.
std::string FileContent(int node);
// As GetCurrentDir gives it: "C:\DOS"; drive 0 is the current one.
std::string CurrentDirOf(int drive);
std::string ScreenRow(int row);  // the 80 characters of a row, 1-based

// Upper case as DOS folds file names (ASCII and the accented letters of
// code page 437 that have a capital).
uint8_t UpperCase(uint8_t c);
// The 11-character pattern of a mask's last part, in the sim's upper case;
// NameFitsDosPattern (platform/host/dos_mask.h) tests a name against it.
std::string MaskPattern(const std::string& lastPart);
// "*" and "?" over a whole text, any case (the fault patterns).
bool GlobMatch(const std::string& pattern, const std::string& text);

// Runs one whole session: the heap arena, then the shell until it exits,
// waits for a key that is not there, or writes without end.
SessionEnd RunSession();
// Runs a piece of the core that may end the program (a fatal stop, a
// Ctrl-Break, a key read with none left) and comes back: NotRun when the
// body returned, otherwise how it ended (M.exitCode, M.standardOutput).
// The body keeps no objects with destructors across the end.
SessionEnd RunCaught(const std::function<void()>& body);

}  // namespace sim
