// LAUNCH, a test helper that starts the .COM program under test and
// records how it ended:
//   LAUNCH [/R:result] [/O:stdout] [/N:name] [/S:screen] [/V:vectors] PROGRAM [ARGUMENTS]
// /R  writes "exit <code> <way of ending>" (0 normal, 1 Ctrl-C, 2 critical
//     error, 3 resident), "vectors kept" or "vectors changed" (the handlers
//     of 1Bh, 23h and 24h after the run against before it), "current X:\DIR"
//     and one "drive X:\DIR" per drive that answers; "error <code>" when the
//     program could not be loaded.
// /O  the program's standard output goes to this file.
// /N  the program sees this as its own path (the environment's program
//     name), so that it can live on the harness drive while it believes
//     it lives elsewhere.
// /S  a screen to show before the start: 80x25 cells, then the cursor's
//     column and row from 0.
// /V  the handlers of 1Bh, 23h and 24h before the run go into this file,
//     for the stand-in command interpreter to compare.
#include <stdint.h>
#include "platform/pc/real_mode.h"

extern "C" {
uint16_t LoadAndRun(const char* program, void* block, void (*prepare)(uint16_t childPsp));
void LaunchChildEnded();
extern uint8_t __stack_top[];
}

namespace {
struct LoadBlock {
    uint16_t Environment;
    uint16_t TailOffset, TailSegment;
    uint16_t Fcb1Offset, Fcb1Segment;
    uint16_t Fcb2Offset, Fcb2Segment;
    uint16_t StackPointer, StackSegment;  // filled by the load
    uint16_t EntryOffset, EntrySegment;
} __attribute__((packed));

const uint8_t BlankFcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
uint8_t ChildTail[128];
char ResultName[80], OutputName[80], ShownName[80], ScreenName[80], VectorName[80], Program[80];
uint16_t NewEnvironment;  // a block for the child's environment with ShownName in it
uint8_t ScreenBytes[4002];
uint8_t ScreenLength;
char Line[96];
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

int16_t OpenFile(const char* name, bool create) {
    uint16_t ax = create ? 0x3C00 : 0x3D00;
    if (!Dos(ax, 0, 0, NearOffset(name))) return -1;
    return static_cast<int16_t>(ax);
}

uint32_t GetVector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    return (static_cast<uint32_t>(es) << 16) | bx;
}

void Put(const char* text) {
    while (*text && LineLength < sizeof Line) Line[LineLength++] = *text++;
}

void PutNumber(uint16_t v) {
    char digits[6];
    uint8_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v = static_cast<uint16_t>(v / 10);
    } while (v);
    while (n) Line[LineLength++] = digits[--n];
}

void EndLine(int16_t handle) {
    Line[LineLength++] = 13;
    Line[LineLength++] = 10;
    Call(0x4000, static_cast<uint16_t>(handle), LineLength, NearOffset(Line));
    LineLength = 0;
}

// The directory of a drive (1 = A:) as "X:\DIR"; false when there is none.
bool PutDirectory(uint8_t drive) {
    char path[64];
    uint16_t ax = 0x4700;
    uint16_t dx = drive;
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "=@ccc"(carry) : "S"(path) : "memory");
    if (carry) return false;
    char head[4] = {static_cast<char>('A' + drive - 1), ':', '\\', 0};
    Put(head);
    path[63] = 0;
    Put(path);
    return true;
}

// Called between the load and the start, with the child's PSP current.
void Prepare(uint16_t childPsp) {
    Call(0x5000, childPsp);  // the child is the current program
    asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : : "a"(static_cast<uint16_t>(0x1A00)), "r"(childPsp), "d"(static_cast<uint16_t>(0x80)) : "memory");
    PokeWord(childPsp, 0x0A, NearOffset(reinterpret_cast<const void*>(LaunchChildEnded)));
    PokeWord(childPsp, 0x0C, CodeSegment());
    if (NewEnvironment) PokeWord(childPsp, 0x2C, NewEnvironment);
    if (ScreenLength) {
        for (uint16_t i = 0; i < 4000; i += 2)
            PokeWord(0xB800, i, static_cast<uint16_t>(ScreenBytes[i] | (ScreenBytes[i + 1] << 8)));
        uint16_t ax = 0x0200;
        asm volatile("int $0x10" : "+a"(ax) : "b"(0), "d"(static_cast<uint16_t>(ScreenBytes[4001] << 8 | ScreenBytes[4000])) : "memory");
    }
}

// A copy of this program's environment with `name` as the program's path.
void MakeEnvironment(const char* name) {
    uint16_t from = *reinterpret_cast<volatile uint16_t*>(0x2C);
    uint16_t end = 0;
    while (PeekByte(from, end)) {
        while (PeekByte(from, end)) ++end;
        ++end;
    }
    ++end;  // the closing empty string
    uint16_t nameLength = 0;
    while (name[nameLength]) ++nameLength;
    uint16_t bytes = static_cast<uint16_t>(end + 2 + nameLength + 1);
    uint16_t ax = 0x4800;
    if (!Dos(ax, static_cast<uint16_t>((bytes + 15) >> 4))) return;
    NewEnvironment = ax;
    for (uint16_t i = 0; i < end; ++i) PokeByte(NewEnvironment, i, PeekByte(from, i));
    PokeWord(NewEnvironment, end, 1);  // one string follows: the program's path
    for (uint16_t i = 0; i <= nameLength; ++i)
        PokeByte(NewEnvironment, static_cast<uint16_t>(end + 2 + i), static_cast<uint8_t>(name[i]));
}
}  // namespace

extern "C" [[noreturn]] void PcStart() {
    uint8_t length = *reinterpret_cast<volatile uint8_t*>(0x80);
    const char* tail = reinterpret_cast<const char*>(0x81);
    uint8_t i = 0;
    for (;;) {
        while (i < length && tail[i] == ' ') ++i;
        char* target = Program;
        if (i + 2 < length && tail[i] == '/' && tail[i + 2] == ':') {
            switch (tail[i + 1] | 32) {
            case 'r': target = ResultName; break;
            case 'o': target = OutputName; break;
            case 'n': target = ShownName; break;
            case 's': target = ScreenName; break;
            case 'v': target = VectorName; break;
            }
            i = static_cast<uint8_t>(i + 3);
        }
        uint8_t n = 0;
        while (i < length && tail[i] != ' ' && n < 79) target[n++] = tail[i++];
        target[n] = 0;
        if (target == Program) break;
    }
    uint8_t n = 0;
    while (i < length && n < 126) ChildTail[1 + n++] = static_cast<uint8_t>(tail[i++]);
    ChildTail[0] = n;
    ChildTail[1 + n] = 13;

    // Only this program's own memory stays taken, so the child gets the rest.
    Call(0x4A00, static_cast<uint16_t>((reinterpret_cast<uint32_t>(__stack_top) + 15) >> 4));

    uint32_t before[3] = {GetVector(0x1B), GetVector(0x23), GetVector(0x24)};
    if (VectorName[0]) {
        int16_t h = OpenFile(VectorName, true);
        if (h >= 0) {
            Call(0x4000, static_cast<uint16_t>(h), sizeof before, NearOffset(before));
            Call(0x3E00, static_cast<uint16_t>(h));
        }
    }
    if (ScreenName[0]) {
        int16_t h = OpenFile(ScreenName, false);
        if (h >= 0) {
            uint16_t got = Call(0x3F00, static_cast<uint16_t>(h), sizeof ScreenBytes, NearOffset(ScreenBytes));
            Call(0x3E00, static_cast<uint16_t>(h));
            ScreenLength = got == sizeof ScreenBytes;
        }
    }
    if (OutputName[0]) {
        int16_t h = OpenFile(OutputName, true);
        if (h >= 0) Call(0x4600, static_cast<uint16_t>(h), 1);  // handle 1 becomes the file
    }
    if (ShownName[0]) MakeEnvironment(ShownName);

    uint16_t segment = CodeSegment();
    LoadBlock block = {0, NearOffset(ChildTail), segment, NearOffset(BlankFcb), segment,
                       NearOffset(BlankFcb), segment, 0, 0, 0, 0};
    uint16_t error = LoadAndRun(Program, &block, Prepare);
    uint8_t code = 255;
    int16_t out = ResultName[0] ? OpenFile(ResultName, true) : -1;
    if (error) {
        Put("error ");
        PutNumber(error);
        EndLine(out);
    } else {
        uint16_t result = Call(0x4D00);
        code = static_cast<uint8_t>(result);
        Put("exit ");
        PutNumber(code);
        Put(" ");
        PutNumber(static_cast<uint16_t>(result >> 8));
        EndLine(out);
        bool kept = GetVector(0x1B) == before[0] && GetVector(0x23) == before[1] && GetVector(0x24) == before[2];
        Put(kept ? "vectors kept" : "vectors changed");
        EndLine(out);
        Put("current ");
        PutDirectory(static_cast<uint8_t>((Call(0x1900) & 0xFF) + 1));
        EndLine(out);
        // A: and B: would ask DOS about floppies that are not there.
        for (uint8_t d = 3; d <= 26; ++d) {
            Put("drive ");
            if (PutDirectory(d)) EndLine(out);
            LineLength = 0;
        }
    }
    if (out >= 0) Call(0x3E00, static_cast<uint16_t>(out));
    Call(static_cast<uint16_t>(0x4C00 | code));
    __builtin_unreachable();
}
