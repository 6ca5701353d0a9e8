// STANDIN, a test helper: the command interpreter that LAUNCH's hook runs
// in place of the scenario's COMSPEC. It records each run and does what
// the scenario says the run does. Its files lie beside it (the harness
// folder, Y:\ in DOSBox):
//   RUNS.TXT         gets one line per run: "run S TAIL", S 1 when the
//                    handlers of 1Bh, 23h and 24h were those from before
//                    the shell's start (VECTORS.BIN, written by LAUNCH)
//                    and 0 when not; "fail WHAT" for an action that failed.
//   ACTIONS.BIN      the actions, records of: run number (16 bits, 0 for
//                    every run), tail length and tail (a tail given means
//                    every run with exactly this tail), the action's letter
//                    (c cd, d drive, r rd, m md, f create, x delete,
//                    p print), path length and path, content length (16
//                    bits) and content; then the packed time for created files
//                    (32 bits, once at the end).
// The count of runs also goes into the word at 0040:00F0 (the BIOS's
// area for programs to talk to each other), where the key feeder's dumps
// read it.
#include <stdint.h>
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/pc/real_mode.h"

// What the console code of the shell's backend needs around it.
uint8_t TextAttribute = 7;
volatile uint8_t BreakPending = 0;

namespace {
uint8_t Actions[4096];
char Line[200];
uint8_t LineLength;

bool Dos(uint16_t& ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry) : : "memory");
    return !carry;
}

uint16_t Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Dos(ax, bx, cx, dx);
    return ax;
}

// The harness folder with a closing "\\": the folder of this program's own
// path (from the end of its environment), "Y:\\" when there is none.
char Folder[80] = "Y:\\";
uint8_t FolderLength = 3;

void FindFolder() {
    uint16_t env = PeekWord(CodeSegment(), 0x2C);
    uint16_t at = 0;
    while (at < 32000 && (PeekByte(env, at) || PeekByte(env, static_cast<uint16_t>(at + 1)))) ++at;
    if (at >= 32000) return;
    at = static_cast<uint16_t>(at + 4);  // the two zeros and the count of strings
    uint8_t n = 0, folder = 0;
    char path[80];
    for (; n < 79 && PeekByte(env, static_cast<uint16_t>(at + n)); ++n) {
        path[n] = static_cast<char>(PeekByte(env, static_cast<uint16_t>(at + n)));
        if (path[n] == '\\') folder = static_cast<uint8_t>(n + 1);
    }
    if (!folder) return;
    for (uint8_t i = 0; i < folder; ++i) Folder[i] = path[i];
    FolderLength = folder;
}

int16_t Open(const char* name, uint16_t function) {
    uint16_t ax = function;
    if (!Dos(ax, 0, 0, NearOffset(name))) return -1;
    return static_cast<int16_t>(ax);
}

// Opens NAME in the harness folder.
int16_t OpenHere(const char* name, uint16_t function) {
    char full[96];
    uint8_t n = 0;
    for (; n < FolderLength; ++n) full[n] = Folder[n];
    for (uint8_t i = 0; name[i] && n < 95; ++i) full[n++] = name[i];
    full[n] = 0;
    return Open(full, function);
}

uint32_t GetVector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    return (static_cast<uint32_t>(es) << 16) | bx;
}

void Put(const char* text, uint16_t n) {
    for (uint16_t i = 0; i < n && LineLength < sizeof Line - 2; ++i) Line[LineLength++] = text[i];
}

// Appends the line to RUNS.TXT.
void WriteRecord() {
    int16_t h = OpenHere("RUNS.TXT", 0x3D02);
    if (h < 0) h = OpenHere("RUNS.TXT", 0x3C00);
    if (h < 0) return;
    uint16_t ax = 0x4202;  // to the end
    Dos(ax, static_cast<uint16_t>(h), 0, 0);
    Line[LineLength++] = 13;
    Line[LineLength++] = 10;
    Call(0x4000, static_cast<uint16_t>(h), LineLength, NearOffset(Line));
    Call(0x3E00, static_cast<uint16_t>(h));
    LineLength = 0;
}

// Runs so far, this one not counted: the lines of RUNS.TXT that begin "run".
uint16_t EarlierRuns() {
    static char text[8192];
    int16_t h = OpenHere("RUNS.TXT", 0x3D00);
    if (h < 0) return 0;
    uint16_t got = Call(0x3F00, static_cast<uint16_t>(h), sizeof text, NearOffset(text));
    Call(0x3E00, static_cast<uint16_t>(h));
    uint16_t runs = 0;
    bool lineStart = true;
    for (uint16_t i = 0; i < got; ++i) {
        if (lineStart && i + 3 < got && text[i] == 'r' && text[i + 1] == 'u' && text[i + 2] == 'n') ++runs;
        lineStart = text[i] == 10;
    }
    return runs;
}

void Fail(const char* what, const char* path, uint8_t n) {
    Put("fail ", 5);
    uint16_t k = 0;
    while (what[k]) ++k;
    Put(what, k);
    Put(" ", 1);
    Put(path, n);
    WriteRecord();
}

// One action; path is zero-terminated.
void Act(uint8_t kind, const char* path, uint8_t pathLength, const uint8_t* content, uint16_t length,
         uint32_t clock) {
    uint16_t ax;
    switch (kind) {
    case 'c':
        ax = 0x3B00;
        if (!Dos(ax, 0, 0, NearOffset(path))) Fail("cd", path, pathLength);
        break;
    case 'd': {
        uint8_t d = static_cast<uint8_t>((path[0] | 32) - 'a');
        Call(0x0E00, 0, 0, d);
        if (static_cast<uint8_t>(Call(0x1900)) != d) Fail("drive", path, pathLength);
        break;
    }
    case 'r':
        ax = 0x3A00;
        if (!Dos(ax, 0, 0, NearOffset(path))) Fail("rd", path, pathLength);
        break;
    case 'm':
        ax = 0x3900;
        if (!Dos(ax, 0, 0, NearOffset(path))) Fail("md", path, pathLength);
        break;
    case 'f': {
        int16_t h = Open(path, 0x3C00);
        if (h < 0) {
            Fail("create", path, pathLength);
            break;
        }
        if (length) Call(0x4000, static_cast<uint16_t>(h), length, NearOffset(content));
        ax = 0x5701;  // the time new files get
        Dos(ax, static_cast<uint16_t>(h), static_cast<uint16_t>(clock), static_cast<uint16_t>(clock >> 16));
        Call(0x3E00, static_cast<uint16_t>(h));
        ax = 0x4301;
        Dos(ax, 0, 0x20, NearOffset(path));
        break;
    }
    case 'x':
        ax = 0x4100;
        if (!Dos(ax, 0, 0, NearOffset(path))) Fail("delete", path, pathLength);
        break;
    case 'p':
        TextAttribute = 7;
        BackendWrite(content, length);
        break;
    }
}
}  // namespace

extern "C" [[noreturn]] void PcStart() {
    uint8_t tailLength = *reinterpret_cast<volatile uint8_t*>(0x80);
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(0x81);

    FindFolder();
    uint32_t before[3] = {0, 0, 0};
    int16_t h = OpenHere("VECTORS.BIN", 0x3D00);
    if (h >= 0) {
        Call(0x3F00, static_cast<uint16_t>(h), sizeof before, NearOffset(before));
        Call(0x3E00, static_cast<uint16_t>(h));
    }
    bool system = GetVector(0x1B) == before[0] && GetVector(0x23) == before[1] && GetVector(0x24) == before[2];
    uint16_t number = static_cast<uint16_t>(EarlierRuns() + 1);
    PokeWord(BiosDataSegment, 0xF0, number);  // for the feeder's dumps
    Put(system ? "run 1 " : "run 0 ", 6);
    Put(reinterpret_cast<const char*>(tail), tailLength);
    WriteRecord();

    h = OpenHere("ACTIONS.BIN", 0x3D00);
    uint16_t size = 0;
    if (h >= 0) {
        size = Call(0x3F00, static_cast<uint16_t>(h), sizeof Actions, NearOffset(Actions));
        Call(0x3E00, static_cast<uint16_t>(h));
    }
    if (size >= 4) {
        uint16_t end = static_cast<uint16_t>(size - 4);
        uint32_t clock = Actions[end] | (Actions[end + 1] << 8) | (static_cast<uint32_t>(Actions[end + 2]) << 16) |
                         (static_cast<uint32_t>(Actions[end + 3]) << 24);
        uint16_t at = 0;
        while (at < end) {
            uint16_t run = static_cast<uint16_t>(Actions[at] | (Actions[at + 1] << 8));
            uint8_t tailSize = Actions[at + 2];
            const uint8_t* wantedTail = Actions + at + 3;
            at = static_cast<uint16_t>(at + 3 + tailSize);
            uint8_t kind = Actions[at];
            uint8_t pathLength = Actions[at + 1];
            char path[80];
            for (uint8_t i = 0; i < pathLength && i < 79; ++i) path[i] = static_cast<char>(Actions[at + 2 + i]);
            path[pathLength < 79 ? pathLength : 79] = 0;
            at = static_cast<uint16_t>(at + 2 + pathLength);
            uint16_t length = static_cast<uint16_t>(Actions[at] | (Actions[at + 1] << 8));
            const uint8_t* content = Actions + at + 2;
            at = static_cast<uint16_t>(at + 2 + length);
            bool applies;
            if (tailSize) {
                applies = tailSize == tailLength;
                for (uint8_t i = 0; applies && i < tailSize; ++i) applies = wantedTail[i] == tail[i];
            } else {
                applies = run == 0 || run == number;
            }
            if (applies) Act(kind, path, pathLength, content, length, clock);
        }
    }
    Call(0x4C00);
    __builtin_unreachable();
}
