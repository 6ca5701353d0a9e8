/*
 * Sets up a simulated machine for fuzzing, runs shell code on it and checks what it leaves behind.
 * FreshState has to come first: it resets the machine, lays a new heap over the arena, clears the
 * tables and notes the largest free block. After a run, CheckInvariants gathers the heap blocks
 * that the tables point to and compares them with the heap's own accounts, and
 * ReleaseTablesAndCheck empties the tables and expects the heap to be whole again. The other
 * helpers turn fuzz input into files, faults and directories, or work out in host strings how
 * lines, numbers and names read.
 */
#include "fuzz_support.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "listing/directory_listing.h"
#include "listing/file_colors.h"
#include "listing/ls_command.h"
#include "memory/aliases.h"
#include "memory/history.h"
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "shell/shell_main.h"
#include "platform/sim/sim_paths.h"

using sim::M;

namespace fuzz {
namespace {
// FreshState may hand the heap only the front part of this, by the sizes in HeapSizeOf.
alignas(8) uint8_t Arena[10000];
// LargestFreeBlock() just after InitHeap, before anything is handed out; ReleaseTablesAndCheck
// must find the same figure again.
uint16_t StartFigure = 0;

// The size is the one in use, before rounding; owner and index serve only the messages.
struct Block {
    uintptr_t start;
    uint16_t size;
    const char* owner;
    int index;
};

// Rounds up to a multiple of 8: 8 stays 8, 9 becomes 16. The step must equal the heap's own, or
// the sum in CheckInvariants would not match HeapInUse().
uint16_t Rounded(uint16_t size) { return static_cast<uint16_t>((size + 7u) & ~7u); }

// The blocks the tables hold, gathered anew for every check.
Block Blocks[3 * 256 + 10000 / 8];
size_t BlockCount = 0;

// Tests no bound: Blocks has 768 places for the at most 765 strings of the three string tables,
// and 1250 for file entries, whose number CheckInvariants limits before adding each.
void AddBlock(uintptr_t start, uint16_t size, const char* owner, int index) {
    Blocks[BlockCount++] = {start, size, owner, index};
}

// Handle 0 is the empty string and owns no block, so there is nothing to add.
void AddHeapString(HeapString h, const char* owner, int index, const char* where) {
    if (!h) return;
    const uint8_t* block = BlockAddress(h);
    // The address is tested before block[0] is read through it.
    FUZZ_CHECK(block >= Arena && block < Arena + sizeof Arena, where,
               std::string(owner) + " " + std::to_string(index) + " holds a handle outside the arena");
    // The empty string is held as 0, so a block never holds length 0.
    FUZZ_CHECK(block[0] != 0, where, std::string(owner) + " " + std::to_string(index) + " holds an empty block");
    // The length byte counts too: a string of 7 takes 8 bytes, one of 8 takes 9 and so 16 once
    // rounded.
    AddBlock(reinterpret_cast<uintptr_t>(block), static_cast<uint16_t>(block[0] + 1), owner, index);
}
}  // namespace

// Lowest byte first: the bytes 01 02 00 00 give 0x0201, which is 513.
uint32_t Input::Word32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
}

std::string Input::Bytes(size_t count) {
    // Near the end it returns fewer bytes than asked: with size 10 and at 8, a count of 5 gives 2.
    // The inner min keeps the subtraction from wrapping round should at lie beyond size.
    size_t n = std::min(count, size - std::min(at, size));
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
}

// Only the low three bits count, so 13 picks entry 5, 600 bytes. Half of the selectors give the
// full arena, the others heaps small enough to run out.
uint16_t HeapSizeOf(uint8_t selector) {
    static const uint16_t sizes[8] = {10000, 10000, 10000, 10000, 2000, 600, 160, 24};
    return sizes[selector & 7];
}

// The tables are cleared by plain assignment, not released: their old handles belong to the heap
// that InitHeap has just replaced, and freeing them would give the new heap blocks it never handed
// out.
void FreshState(uint16_t heapSize) {
    sim::Reset();
    // One known value everywhere, so that a run cannot depend on what the run before left in the
    // arena.
    std::memset(Arena, 0xCC, sizeof Arena);
    InitHeap(Arena, heapSize);
    StartFigure = static_cast<uint16_t>(LargestFreeBlock());
    for (int i = 0; i < 256; ++i) {
        HistorySlot[i] = 0;
        AliasEntry[i].Name = AliasEntry[i].Value = 0;
        std::memset(&ColorTable[i], 0, sizeof ColorTable[i]);
    }
    HistoryCount = AliasCount = ColorCount = 0;
    // The old list lay in the former heap, so its pointer is dropped before FreeFileList gets to
    // see it.
    FileList = nullptr;
    FreeFileList(FileList);
    SetText(LsOptions.FileMask, "*.*");
    LsOptions.Format = FormatVertical;
    LsOptions.RunListing = true;
    SetText(ShellState.StartDir, "C:\\");
    SetText(ShellState.ExeDir, "C:\\");
    SetText(ShellState.ComSpec, "C:\\COMMAND.COM");
    ShellState.CommandLine.Length = 0;
    ShellState.LoggedOut = false;
    BreakPending = 0;
    TakeIoError();
    TextAttribute = 7;
    OpenConsole();
}

// The backslash is escaped as well, so that a \x in the output always stands for an escaped byte.
// Taking c as unsigned keeps 0x8E from being printed with its sign extended.
std::string Escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char hex[8];
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

namespace {
void ShowScreen() {
    std::fprintf(stderr, "the screen, cursor at row %d column %d:\n", M.row, M.column);
    for (int row = 1; row <= sim::Rows; ++row) {
        std::string text = sim::ScreenRow(row);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::fprintf(stderr, "%2d|%s\n", row, Escaped(text).c_str());
    }
}
}  // namespace

bool Tracing() {
    // The environment is read once, at the first call; a variable that is set but empty turns
    // tracing on too.
    static const bool on = std::getenv("KESTO_FUZZ_TRACE") != nullptr;
    return on;
}

void Trace(const std::string& what, bool withScreen) {
    if (!Tracing()) return;
    std::fprintf(stderr, "%s\n", Escaped(what).c_str());
    if (withScreen) ShowScreen();
}

// Does not return: abort() raises SIGABRT, which a fuzzing driver takes as a crash on this input.
// RunChecked relies on that where its Runaway case has no break.
void Fail(const char* where, const std::string& what) {
    std::fprintf(stderr, "\n*** finding in %s: %s\n", where, Escaped(what).c_str());
    ShowScreen();
    std::abort();
}

// Gathers every block that history, aliases and file list point to, then sorts them by address and
// holds them against the heap. It changes none of the tables, so it can be called between steps of
// a run.
void CheckInvariants(const char* where, bool normalReturn) {
    BlockCount = 0;
    FUZZ_CHECK(HistorySlot[0] == 0, where, "history slot 0 is in use");
    for (int i = 1; i <= 255; ++i) {
        // Slots above the count must be 0, since a handle left there would keep a block that no
        // count covers.
        if (i <= HistoryCount) AddHeapString(HistorySlot[i], "history slot", i, where);
        else FUZZ_CHECK(HistorySlot[i] == 0, where, "history slot " + std::to_string(i) + " above the count is set");
    }
    FUZZ_CHECK(AliasEntry[0].Name == 0 && AliasEntry[0].Value == 0, where, "alias entry 0 is in use");
    for (int i = 1; i <= 255; ++i) {
        if (i <= AliasCount) {
            AddHeapString(AliasEntry[i].Name, "alias name", i, where);
            AddHeapString(AliasEntry[i].Value, "alias value", i, where);
        } else {
            FUZZ_CHECK(AliasEntry[i].Name == 0 && AliasEntry[i].Value == 0, where,
                       "alias entry " + std::to_string(i) + " above the count is set");
        }
    }
    // The places after an extension's end must all hold the end mark: for a one-letter extension,
    // places 1 and 2 of 0 to 2.
    for (int i = 1; i <= ColorCount; ++i)
        for (int j = ExtensionLength(ColorTable[i]); j < 3; ++j)
            FUZZ_CHECK(ColorTable[i].Extension[j] == ExtensionEnd, where,
                       "colour entry " + std::to_string(i) + " has characters after its end");
    int entries = 0;
    for (const FileEntry* e = FileList; e; e = e->Next) {
        // Blocks of at least 8 bytes fit 1250 times into 10000, so a longer list must run in a
        // circle.
        FUZZ_CHECK(++entries <= 10000 / 8, where, "the file list does not end");
        // Tested before FileName and Next are read through the pointer.
        FUZZ_CHECK(HeapBlockIsHandedOut(e, sizeof(FileEntry)), where, "a file list entry lies outside the heap's blocks");
        // Twelve is a full 8.3 name: 8 letters, the dot and 3 more.
        FUZZ_CHECK(e->FileName[0] <= 12, where, "a file list name is longer than 12");
        AddBlock(reinterpret_cast<uintptr_t>(e), static_cast<uint16_t>(sizeof(FileEntry)), "file entry", entries);
    }

    FUZZ_CHECK(HeapIsConsistent(), where, "the heap's free list is broken");
    // Once sorted by address, two blocks that overlap show up as neighbours, so one comparison
    // with the next block is enough.
    std::sort(Blocks, Blocks + BlockCount, [](const Block& a, const Block& b) { return a.start < b.start; });
    uint32_t total = 0;
    for (size_t i = 0; i < BlockCount; ++i) {
        const Block& b = Blocks[i];
        FUZZ_CHECK(HeapBlockIsHandedOut(reinterpret_cast<const void*>(b.start), b.size), where,
                   std::string(b.owner) + " " + std::to_string(b.index) + ": its block is not one the heap handed out");
        // Two owners of the same block have equal starts, and start + 8 is already beyond the next
        // start.
        FUZZ_CHECK(i + 1 == BlockCount || b.start + Rounded(b.size) <= Blocks[i + 1].start, where,
                   std::string(b.owner) + " " + std::to_string(b.index) + " shares its block with " + Blocks[i + 1].owner +
                       " " + std::to_string(Blocks[i + 1].index));
        total += Rounded(b.size);
    }
    // A smaller sum means that the heap has handed out a block which no table holds any more: a
    // leak.
    FUZZ_CHECK(total == HeapInUse(), where,
               "the tables hold " + std::to_string(total) + " bytes, the heap has handed out " + std::to_string(HeapInUse()));

    FUZZ_CHECK(M.column >= 1 && M.column <= sim::Columns && M.row >= 1 && M.row <= sim::Rows, where,
               "the cursor is off the screen at row " + std::to_string(M.row) + " column " + std::to_string(M.column));
    // A run that was stopped may have been in the middle of coloured output, so the colour counts
    // only after a normal return.
    if (normalReturn)
        FUZZ_CHECK(TextAttribute == 7, where, "the text colour was left at " + std::to_string(TextAttribute));
}

// Leaves the tables empty, so it belongs at the end of a run. It goes through all 255 places
// whatever the counts say.
void ReleaseTablesAndCheck(const char* where) {
    for (int i = 1; i <= 255; ++i) {
        FreeHeapString(HistorySlot[i]);
        FreeHeapString(AliasEntry[i].Name);
        FreeHeapString(AliasEntry[i].Value);
    }
    HistoryCount = AliasCount = 0;
    FreeFileList(FileList);
    FUZZ_CHECK(HeapIsConsistent(), where, "the heap's free list is broken after the tables were released");
    FUZZ_CHECK(HeapInUse() == 0, where, std::to_string(HeapInUse()) + " bytes are still handed out after the tables were released");
    // With nothing handed out, a smaller figure than at the start means that freed neighbours were
    // not joined into one block again.
    FUZZ_CHECK(LargestFreeBlock() == StartFigure, where,
           "the largest free block is " + std::to_string(LargestFreeBlock()) + " after the tables were released, " +
               std::to_string(StartFigure) + " at the start");
}

// Runs the body and checks that the way it ended agrees with what it wrote to standard output
// meanwhile; earlier output is left out by its length.
Ending RunChecked(const char* where, const std::function<void()>& body) {
    size_t before = M.standardOutput.size();
    // Values in braces are evaluated from left to right, so M.exitCode is read only after the body
    // has run.
    Ending e{sim::RunCaught(body), M.exitCode, 0};
    std::string out = M.standardOutput.substr(before);
    switch (e.how) {
    case sim::SessionEnd::NotRun:
    case sim::SessionEnd::WaitedForKey:
        FUZZ_CHECK(out.empty(), where, "standard output written without a stop: " + out);
        break;
    case sim::SessionEnd::Runaway:
        Fail(where, "the shell wrote to the console without end");
    case sim::SessionEnd::Exited: {
        if (out.empty()) {
            // Without a message, only the exit codes 0 and 255 are accepted.
            FUZZ_CHECK(e.exitCode == 255 || e.exitCode == 0, where, "ended with exit code " + std::to_string(e.exitCode) + " and no message");
            break;
        }
        // "Runtime error NNN at MMMM:SSSS." CR LF, nothing else.
        bool shaped = out.size() == 33 && out.compare(0, 14, "Runtime error ") == 0 && out.compare(17, 4, " at ") == 0 &&
                      out[25] == ':' && out.compare(30, 3, ".\r\n") == 0;
        // shaped comes first in each test, so out[i] is read only when the line has its 33
        // characters. Places 14 to 16 are the error number, 21 to 24 and 26 to 29 the address.
        for (int i : {14, 15, 16}) shaped = shaped && out[i] >= '0' && out[i] <= '9';
        for (int i : {21, 22, 23, 24, 26, 27, 28, 29})
            shaped = shaped && ((out[i] >= '0' && out[i] <= '9') || (out[i] >= 'A' && out[i] <= 'F'));
        FUZZ_CHECK(shaped, where, "the run-time error line is malformed: " + out);
        e.errorCode = static_cast<uint16_t>(std::atoi(out.substr(14, 3).c_str()));
        // An exit code holds one byte: error 201 ends with 201, but 300 would end with 44.
        FUZZ_CHECK(e.errorCode != 0 && e.exitCode == (e.errorCode & 0xFF), where,
               "run-time error " + std::to_string(e.errorCode) + " ended with exit code " + std::to_string(e.exitCode));
        break;
    }
    }
    return e;
}

// Keeps three characters at most and replaces the end mark, which within an extension would cut it
// short.
std::string ColorFileExtension(const std::string& text) {
    std::string e = text.substr(0, 3);
    for (char& c : e)
        if (static_cast<uint8_t>(c) == ExtensionEnd) c = '+';
    return e;
}

// Cut at 255, the most that the length byte can count.
ShortString Short(const std::string& s) {
    ShortString r;
    r.Length = static_cast<uint8_t>(std::min<size_t>(s.size(), 255));
    std::memcpy(r.Text, s.data(), r.Length);
    return r;
}

std::string Str(const ShortString& s) { return std::string(reinterpret_cast<const char*>(s.Text), s.Length); }

// On false, for a missing path or a directory, bytes stays as it was.
bool ReadFile(const std::string& path, std::string& bytes) {
    int node = sim::FindNode(path);
    if (node < 0 || M.nodes[static_cast<size_t>(node)].IsDir()) return false;
    bytes = sim::FileContent(node);
    return true;
}

// Setting up must succeed: an error from MakeFile ends the run through Fail.
void PutFile(const std::string& path, const std::string& bytes) {
    std::string error = sim::MakeFile(path, bytes, 0x20, M.clock);
    if (!error.empty()) Fail("setting up", error);
}

void AddFault(sim::Op op, uint16_t code, const std::string& pattern, int nth) {
    sim::Fault f;
    f.op = op;
    f.code = code;
    f.pattern = pattern;
    f.nth = nth;
    M.faults.push_back(f);
}

// Replaces the last two characters: KESTO.CFG becomes KESTO.C$0. The path needs at least two.
std::string TemporaryOf(const std::string& path) { return path.substr(0, path.size() - 2) + "$0"; }

// Bits 3 to 5 of mode choose the kind; detail gives both code and turn. Detail 40 picks codes[6],
// which is 152, and 40 / 17 = 2 as nth.
FileFault ChooseFileFault(uint8_t mode, uint8_t detail, const std::string& fileName) {
    static const uint16_t codes[17] = {2, 3, 5, 101, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162};
    FileFault f;
    f.kind = static_cast<FileFault::Kind>(mode >> 3 & 7);
    f.code = codes[detail % 17];
    // A file is opened once: a fault on a later opening would never fire.
    f.nth = f.kind == FileFault::Open ? 0 : detail / 17 % 4;
    // Indexed by f.kind, so the order must follow FileFault::Kind; the first entry only fills the
    // place of None.
    static const sim::Op ops[8] = {sim::Op::Open, sim::Op::Open, sim::Op::Read, sim::Op::Close,
                                   sim::Op::Create, sim::Op::Write, sim::Op::Close, sim::Op::Rename};
    switch (f.kind) {
    case FileFault::None: break;
    case FileFault::Open: case FileFault::Read: case FileFault::Close:
        AddFault(ops[f.kind], f.code, fileName, f.nth);
        break;
    case FileFault::Create: case FileFault::Write: case FileFault::CloseSaved:
        AddFault(ops[f.kind], f.code, TemporaryOf(fileName), f.nth);
        break;
    case FileFault::Replace:
        AddFault(ops[f.kind], f.code, "", f.nth);
        break;
    }
    return f;
}

// Works in two passes: the first splits the bytes into raw lines, the second strips blanks and
// comments and drops lines left empty.
std::vector<std::string> SettingsLines(const std::string& bytes) {
    // A CR ends a line and takes one LF after it; a lone LF ends a line too;
    // Ctrl-Z ends the file; a line keeps its first 255 bytes.
    std::vector<std::string> raw;
    size_t end = bytes.find('\x1a');
    if (end == std::string::npos) end = bytes.size();
    size_t i = 0;
    while (i < end) {
        size_t cr = bytes.find_first_of("\r\n", i);
        // A line end found beyond the Ctrl-Z no longer counts; the last line stops at the Ctrl-Z.
        if (cr == std::string::npos || cr > end) cr = end;
        // What goes beyond 255 bytes is dropped, not carried into a next line, because i moves on
        // from the line end. Leading blanks still count towards the 255 here.
        raw.push_back(bytes.substr(i, std::min<size_t>(cr - i, 255)));
        i = cr + 1;
        if (cr < end && bytes[cr] == '\r' && i < end && bytes[i] == '\n') ++i;
    }
    std::vector<std::string> lines;
    for (std::string line : raw) {
        // Leading blanks go first, then the comment, then the blanks before it: "  A=1 # x" ends
        // as "A=1".
        line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Takes leading blanks, one sign, a $ for hexadecimal and then digits up to the very end; a
// trailing blank makes it fail. On false, value is untouched.
bool ParseNumber(const std::string& text, int32_t& value) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    std::string digits = text.substr(i);
    if (digits.empty()) return false;
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)))) return false;
    // Leading zeros go before the digits are counted, so that 00000000000007 passes. For all zeros
    // the search gives npos, which min turns into the whole length, and the empty rest means 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // At most 8 or 10 digits are left, which stoull can always hold.
    if (digits.size() > (hex ? 8u : 10u)) return false;
    unsigned long long v = digits.empty() ? 0 : std::stoull(digits, nullptr, hex ? 16 : 10);
    // Hexadecimal may use all 32 bits, so $FFFFFFFF gives -1; decimal must fit the signed range,
    // with -2147483648 still allowed.
    if (!hex && v > (negative ? 2147483648ull : 2147483647ull)) return false;
    // The negation wraps round in unsigned arithmetic and the low 32 bits are kept: 5 becomes
    // 0xFFFFFFFB, which is -5.
    value = static_cast<int32_t>(static_cast<uint32_t>(negative ? 0ull - v : v));
    return true;
}

// Besides A to Z it changes the three umlauts of code page 437, 8Eh, 99h and 9Ah; every other byte
// stays.
std::string LowerGerman(std::string s) {
    for (char& c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b == 0x8E) b = 0x84;
        else if (b == 0x99) b = 0x94;
        else if (b == 0x9A) b = 0x81;
        else if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        c = static_cast<char>(b);
    }
    return s;
}

std::string UpperGerman(std::string s) {
    for (char& c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b == 0x84) b = 0x8E;
        else if (b == 0x94) b = 0x99;
        else if (b == 0x81) b = 0x9A;
        else if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        c = static_cast<char>(b);
    }
    return s;
}

// Only A to Z are lowered here and umlauts stay as they are: C:\FOO.TXT becomes c:/foo.txt.
std::string DisplayForm(std::string s) {
    for (char& c : s) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

std::string DosNameBytes(std::string s) {
    // DOS keeps no control characters in names and labels.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32) c = static_cast<char>(c + 64);
    return s;
}

// Only the first dot divides the name; later ones become underscores, so "a.b.c" gives "a.b_c".
// Nothing before the dot gives an empty result, which BuildDirectory skips.
std::string DosFileName(const std::string& raw) {
    // A name of one to eight characters and an extension of up to three,
    // of the characters that DOS takes in names.
    std::string base, extension;
    bool dot = false;
    for (unsigned char c : raw) {
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        // The test below 21h comes first, as strchr would also find a zero byte, at the end of its
        // string.
        if (c < 0x21 || std::strchr("\"*+,./:;<=>?[\\]|", c)) c = '_';
        (dot ? extension : base) += static_cast<char>(c);
    }
    if (base.empty()) return "";
    return base.substr(0, 8) + (extension.empty() ? "" : "." + extension.substr(0, 3));
}

std::string ReachableHistoryLine(std::string s) {
    // A CR or LF ends every line read or typed, and a Ctrl-Z ends the file.
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\x1a') c = ' ';
    return s;
}

// Returns the root and the directories made, in that order. Fewer entries than asked may appear:
// the input may run out, and skipped names use up a turn.
std::vector<std::string> BuildDirectory(Input& in, int entries) {
    static const char* const bases[16] = {"FO", "FOO", "FOOD", "FOOT", "BAR", "B", "READ", "README",
                                          "AUTOEXEC", "COMMAND", "CD", "X", ("\x8E" "PFEL"), "LONGNAME", "TOOLS", "A"};
    static const char* const extensions[8] = {"", ".TXT", ".EXE", ".COM", ".BAT", ".C", ".EX", ".T"};
    std::vector<std::string> dirs = {"C:\\"};
    for (int i = 0; i < entries && !in.Done(); ++i) {
        uint8_t kind = in.Byte();
        // The low four bits choose the base and the top three the extension: 0x21 gives FOO.TXT.
        uint8_t pick = in.Byte();
        std::string name;
        if ((kind & 0x30) == 0x30) name = DosFileName(in.Text());  // now and then odd bytes
        else name = std::string(bases[pick & 15]) + extensions[pick >> 5];
        // The settings files and the save's temporary file are the loader
        // targets' business; a directory in their place stops every save.
        if (name.empty() || sim::NormalName(name).rfind("KESTO.", 0) == 0) continue;
        // Two bits choose the parent, so only the first four directories ever get entries.
        std::string path = dirs[(kind >> 2 & 3) % dirs.size()];
        if (path.back() != '\\') path += '\\';
        path += name;
        uint32_t time = in.Word32();
        if (kind & 1) {
            if (sim::MakeDirectory(path, static_cast<uint8_t>(kind & 0x06), time).empty() && sim::FindNode(path) >= 0)
                dirs.push_back(path);
        } else {
            // The top two bits of kind become read-only and hidden; 0x20 is the archive bit, and
            // bit 2 of pick can set hidden too.
            uint8_t attr = static_cast<uint8_t>(((kind >> 6) & 3) | 0x20 | (pick & 0x04 ? 0x02 : 0));
            // The size is drawn from the input only when bit 1 is set; a size above 0x7FFFFFFF is
            // passed on as -1, just like one not drawn.
            int64_t size = kind & 0x02 ? static_cast<int64_t>(in.Word32()) : -1;
            sim::MakeFile(path, "", attr, time, size > 0x7FFFFFFF ? -1 : size);
        }
    }
    return dirs;
}

}  // namespace fuzz
