// LAUNCH, a test helper that starts the .COM program under test and
// records how it ended:
//   LAUNCH SETTINGS PROGRAM [ARGUMENTS]
// SETTINGS is a file of lines (the command tail is too short for them):
//   result FILE     gets "exit <code> <way of ending>" (0 normal, 1 Ctrl-C,
//                   2 critical error, 3 resident), "vectors kept" or
//                   "vectors changed" (the handlers of 1Bh, 23h, 24h and
//                   21h after the run against before it), "vector NN
//                   SSSS:OOOO" for each of them after the run, "xms BEFORE AFTER"
//                   (KiB of XMS free, when there is XMS), "ems BEFORE
//                   AFTER" (pages free, when there is EMS), "current X:\DIR" and
//                   one "drive X:\DIR" per drive that answers; "error
//                   <code>" when the program could not be loaded
//   stdout FILE     the program's standard output goes to this file
//   name PATH       the program sees this as its own path (the
//                   environment's program name), so that it can live on
//                   the harness drive while it believes it lives elsewhere
//   screen FILE     a screen to show before the start: 80x25 cells, then
//                   the cursor's column and row from 0
//   vectors FILE    the handlers of 1Bh, 23h and 24h before the run, for
//                   the stand-in command interpreter to compare
//   mode N          the video mode (decimal) set before the start
//   memory P        the child's memory block is cut to P paragraphs (PSP
//                   included) before it starts, with the PSP's end of
//                   memory and the stack as DOS sets them for a block
//                   that small: as when DOS has no more to give
//   ctrl-c          DOS notices Ctrl-C at the child's first create: int
//                   23h as DOS calls it, on the child's stack
//   critical X N    a create (either call), delete or rename on drive X meets critical
//                   error N: the hook calls int 24h as DOS would, and a
//                   "fail" answer fails the call with error 83
//   exec NAME STANDIN       while the child runs, an EXEC of NAME starts
//                           STANDIN instead
//   label X HEX HHHHHHHH    drive X's volume label (its bytes in hex) and
//                           packed time
// A resident program that hooked int 21h over LAUNCH's hook keeps it:
// LAUNCH then stays resident, its hook passing every call on.
// While the child runs, an int 21h hook makes DOSBox's FAT driver answer
// as DOS does where it does not: it answers no label search, so the hook
// gives the label as the first entry of the root for every search that
// takes labels; and it gives names without an extension a closing ".",
// which the hook takes away.
#include <stdint.h>
#include "platform/pc/real_mode.h"

extern "C" {
uint16_t LoadAndRun(const char* program, void* block, void (*prepare)(uint16_t childPsp));
void LaunchChildEnded();
void LaunchInt21();
extern uint32_t LaunchOld21, HookEax, HookEbx, HookEcx, HookEdx, HookEsi, HookEdi;
extern uint16_t HookDs, HookEs;
extern uint8_t HookCarry;
extern uint8_t HookBusy;
uint8_t HookDecide();
uint8_t HookAfter();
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

LoadBlock* Loaded;  // the load's parameter block, for Prepare
const uint8_t BlankFcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
uint8_t ChildTail[128];
char ResultName[80], OutputName[80], ShownName[80], ScreenName[80], VectorName[80], ConfigName[80], Program[80];
char* const NamedSettings[5] = {ResultName, OutputName, ShownName, ScreenName, VectorName};
const char* const SettingWords[5] = {"result", "stdout", "name", "screen", "vectors"};
int16_t VideoMode = -1;   // set before the start when not -1
uint16_t MemoryLimit;     // paragraphs for the child, 0 for all there is
uint8_t CriticalDrive;    // 1 = A:, 0 for none
uint8_t CriticalNumber;
bool CtrlCAtCreate;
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

uint32_t XmsDriver;

// The KiB of XMS free, 0 without XMS.
uint16_t FreeXms() {
    uint16_t ax = 0x4300;
    asm volatile("int $0x2F" : "+a"(ax) : : "ebx", "ecx", "edx", "memory", "cc");
    if (static_cast<uint8_t>(ax) != 0x80) return 0;
    uint16_t bx, es;
    ax = 0x4310;
    asm volatile("pushw %%es\n\tint $0x2F\n\tmovw %%es, %1\n\tpopw %%es"
                 : "+a"(ax), "=r"(es), "=b"(bx) : : "ecx", "edx", "memory", "cc");
    XmsDriver = (static_cast<uint32_t>(es) << 16) | bx;
    uint16_t dx = 0;
    ax = 0x0800;
    asm volatile("lcallw *%2" : "+a"(ax), "+d"(dx) : "m"(XmsDriver) : "ebx", "ecx", "memory", "cc");
    return dx;
}

// The EMS pages free, 0 without EMS.
uint16_t FreeEms() {
    uint16_t segment = PeekWord(0, 0x67 * 4 + 2);
    if (PeekWord(segment, 10) != ('E' | 'M' << 8) || PeekWord(segment, 14) != ('X' | 'X' << 8)) return 0;
    uint16_t ax = 0x4200, pages;
    asm volatile("int $0x67" : "+a"(ax), "=b"(pages) : : "ecx", "edx", "memory", "cc");
    return (ax >> 8) ? 0 : pages;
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

void PutHex(uint16_t v, uint8_t digits) {
    while (digits--) {
        uint8_t d = static_cast<uint8_t>((v >> (4 * digits)) & 15);
        Line[LineLength++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    }
}

void EndLine(int16_t handle) {
    Line[LineLength++] = 13;
    Line[LineLength++] = 10;
    Call(0x4000, static_cast<uint16_t>(handle), LineLength, NearOffset(Line));
    LineLength = 0;
}

// The directory of a drive (1 = A:) as "X:\DIR"; false when there is none.
bool PutDirectory(uint8_t drive) {
    char path[128];  // DOSBox gives more than the 64 bytes DOS promises
    uint16_t ax = 0x4700;
    uint16_t dx = drive;
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "=@ccc"(carry) : "S"(path) : "memory");
    if (carry) return false;
    char head[4] = {static_cast<char>('A' + drive - 1), ':', '\\', 0};
    Put(head);
    path[127] = 0;
    Put(path);
    return true;
}

// ---- the int 21h hook ------------------------------------------------
char FakeName[80], StandInName[80];
char LabelText[26][12];   // the label as a search gives it, "" for none
uint8_t LabelFields[26][11];
uint32_t LabelTime[26];
char PendingMask[80];     // a search that took the label first, to go on with
uint8_t PendingAttr;
bool Redirected;          // the caller's DS, DX and CX to give back after DOS
uint16_t CallerDs, CallerDx, CallerCx;
const char SearchMarker[6] = "KESTO";

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v); }
void SetLow16(uint32_t& r, uint16_t v) { r = (r & 0xFFFF0000u) | v; }

// The caller's DTA.
void FindDta(uint16_t& segment, uint16_t& offset) {
    uint16_t ax = 0x2F00, bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    segment = es;
    offset = bx;
}

// The 11 fields of a search's last part, as DOS matches names.
void MaskFields(const char* part, uint8_t fields[11]) {
    uint8_t i = 0;
    for (uint8_t k = 0; k < 11; ++k) fields[k] = ' ';
    for (uint8_t k = 0; k < 8 && part[i] && part[i] != '.'; ++i) {
        if (part[i] == '*') { while (k < 8) fields[k++] = '?'; }
        else fields[k++] = Upper(static_cast<uint8_t>(part[i]));
    }
    while (part[i] && part[i] != '.') ++i;
    if (part[i] == '.') ++i;
    for (uint8_t k = 8; k < 11 && part[i]; ++i) {
        if (part[i] == '*') { while (k < 11) fields[k++] = '?'; }
        else fields[k++] = Upper(static_cast<uint8_t>(part[i]));
    }
}

uint8_t LabelFirst() {
    uint8_t attr = static_cast<uint8_t>(HookEcx);
    if (!(attr & 0x08)) return 0;
    char mask[80];
    uint8_t n = 0;
    uint16_t at = Low16(HookEdx);
    while (n < 79 && (mask[n] = static_cast<char>(PeekByte(HookDs, at++))) != 0) ++n;
    mask[n] = 0;
    const char* rest = mask;
    uint8_t drive;
    if (n >= 2 && mask[1] == ':') {
        drive = static_cast<uint8_t>(Upper(static_cast<uint8_t>(mask[0])) - 'A');
        rest = mask + 2;
    } else {
        drive = static_cast<uint8_t>(Call(0x1900));
    }
    if (drive >= 26 || !LabelText[drive][0]) return 0;
    int16_t cut = -1;
    for (int16_t i = 0; rest[i]; ++i)
        if (rest[i] == '\\') cut = i;
    if (cut > 0) return 0;  // a path other than "\" names no root
    if (cut < 0) {
        char path[128];
        uint16_t ax = 0x4700;
        uint16_t dx = static_cast<uint16_t>(drive + 1);
        asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : "S"(path) : "memory", "cc");
        if (path[0]) return 0;  // the drive's current directory is not its root
    }
    uint8_t fields[11];
    MaskFields(rest + cut + 1, fields);
    for (uint8_t k = 0; k < 11; ++k)
        if (fields[k] != '?' && fields[k] != LabelFields[drive][k]) return 0;

    uint16_t segment, offset;
    FindDta(segment, offset);
    for (uint8_t k = 0; k < 21; ++k) PokeByte(segment, static_cast<uint16_t>(offset + k), 0);
    for (uint8_t k = 0; k < 5; ++k) PokeByte(segment, static_cast<uint16_t>(offset + k), static_cast<uint8_t>(SearchMarker[k]));
    PokeByte(segment, static_cast<uint16_t>(offset + 5), attr == 0x08 ? 0 : 1);
    PokeByte(segment, static_cast<uint16_t>(offset + 21), 0x08);
    PokeWord(segment, static_cast<uint16_t>(offset + 22), static_cast<uint16_t>(LabelTime[drive]));
    PokeWord(segment, static_cast<uint16_t>(offset + 24), static_cast<uint16_t>(LabelTime[drive] >> 16));
    PokeWord(segment, static_cast<uint16_t>(offset + 26), 0);
    PokeWord(segment, static_cast<uint16_t>(offset + 28), 0);
    for (uint8_t k = 0; k < 13; ++k)
        PokeByte(segment, static_cast<uint16_t>(offset + 30 + k), static_cast<uint8_t>(LabelText[drive][k < 12 ? k : 11]));
    PokeByte(segment, static_cast<uint16_t>(offset + 42), 0);
    for (uint8_t k = 0; k <= n; ++k) PendingMask[k] = mask[k];
    PendingAttr = attr;
    HookCarry = 0;
    SetLow16(HookEax, 0);
    return 1;
}

uint8_t LabelNext() {
    uint16_t segment, offset;
    FindDta(segment, offset);
    for (uint8_t k = 0; k < 5; ++k)
        if (PeekByte(segment, static_cast<uint16_t>(offset + k)) != static_cast<uint8_t>(SearchMarker[k])) return 0;
    if (PeekByte(segment, static_cast<uint16_t>(offset + 5)) == 0) {
        HookCarry = 1;
        SetLow16(HookEax, 18);
        return 1;
    }
    // The label came first; the entries follow as a new search gives them.
    Redirected = true;
    CallerDs = HookDs;
    CallerDx = Low16(HookEdx);
    CallerCx = Low16(HookEcx);
    SetLow16(HookEax, 0x4E00);
    SetLow16(HookEcx, PendingAttr);
    HookDs = CodeSegment();
    SetLow16(HookEdx, NearOffset(PendingMask));
    return 0;
}

bool SameText(uint16_t segment, uint16_t offset, const char* text) {
    for (uint8_t i = 0;; ++i) {
        uint8_t c = Upper(PeekByte(segment, static_cast<uint16_t>(offset + i)));
        if (c != Upper(static_cast<uint8_t>(text[i]))) return false;
        if (!c) return true;
    }
}

uint8_t HexDigit(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 32) - 'a' + 10); }

uint16_t Decimal(const char* text) {
    uint16_t v = 0;
    for (; *text; ++text) v = static_cast<uint16_t>(v * 10 + (*text - '0'));
    return v;
}

bool SameWord(const char* a, const char* b) {
    while (*a && *a == *b) { ++a; ++b; }
    return *a == *b;
}

void CopyWord(char* target, const char* word) {
    uint8_t i = 0;
    for (; word[i] && i < 79; ++i) target[i] = word[i];
    target[i] = 0;
}

// Reads the settings file (see the top of this file).
void ReadConfig() {
    static char text[1024];
    int16_t h = OpenFile(ConfigName, false);
    if (h < 0) return;
    uint16_t got = Call(0x3F00, static_cast<uint16_t>(h), sizeof text - 1, NearOffset(text));
    Call(0x3E00, static_cast<uint16_t>(h));
    text[got] = 0;
    char* words[4];
    for (char* p = text; *p;) {
        uint8_t count = 0;
        while (*p && *p != 10) {
            while (*p == ' ' || *p == 13) *p++ = 0;
            if (!*p || *p == 10) break;
            if (count < 4) words[count++] = p;
            while (*p && *p != ' ' && *p != 13 && *p != 10) ++p;
        }
        if (*p == 10) *p++ = 0;
        if (count == 2 && SameWord(words[0], "mode")) {
            VideoMode = static_cast<int16_t>(Decimal(words[1]));
        } else if (count == 2 && SameWord(words[0], "memory")) {
            MemoryLimit = Decimal(words[1]);
        } else if (count == 1 && SameWord(words[0], "ctrl-c")) {
            CtrlCAtCreate = true;
        } else if (count == 3 && SameWord(words[0], "critical")) {
            CriticalDrive = static_cast<uint8_t>(Upper(static_cast<uint8_t>(words[1][0])) - 'A' + 1);
            CriticalNumber = static_cast<uint8_t>(Decimal(words[2]));
        } else if (count == 2) {
            for (uint8_t k = 0; k < 5; ++k)
                if (SameWord(words[0], SettingWords[k])) CopyWord(NamedSettings[k], words[1]);
        } else if (count == 3 && SameWord(words[0], "exec")) {
            CopyWord(FakeName, words[1]);
            CopyWord(StandInName, words[2]);
        } else if (count == 4 && SameWord(words[0], "label")) {
            uint8_t d = static_cast<uint8_t>(Upper(static_cast<uint8_t>(words[1][0])) - 'A');
            if (d >= 26) continue;
            uint8_t n = 0;
            for (; words[2][2 * n] && words[2][2 * n + 1] && n < 11; ++n)
                LabelFields[d][n] = static_cast<uint8_t>(HexDigit(words[2][2 * n]) << 4 | HexDigit(words[2][2 * n + 1]));
            for (uint8_t k = n; k < 11; ++k) LabelFields[d][k] = ' ';
            while (n && LabelFields[d][n - 1] == ' ') --n;
            // As a search gives it: eight characters, then "." and the rest.
            uint8_t k = 0;
            for (uint8_t i = 0; i < 8 && i < n; ++i) LabelText[d][k++] = static_cast<char>(LabelFields[d][i]);
            if (n > 8) {
                LabelText[d][k++] = '.';
                for (uint8_t i = 8; i < n; ++i) LabelText[d][k++] = static_cast<char>(LabelFields[d][i]);
            }
            LabelText[d][k] = 0;
            uint32_t t = 0;
            for (char* q = words[3]; *q; ++q) t = (t << 4) | HexDigit(*q);
            LabelTime[d] = t;
        }
    }
}

// Called between the load and the start, with the child's PSP current.
void Prepare(uint16_t childPsp) {
    Call(0x5000, childPsp);  // the child is the current program
    asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : : "a"(static_cast<uint16_t>(0x1A00)), "r"(childPsp), "d"(static_cast<uint16_t>(0x80)) : "memory");
    if (MemoryLimit) {
        uint16_t ax = 0x4A00;
        uint16_t bx = MemoryLimit;
        asm volatile("pushw %%es\n\tmovw %2, %%es\n\tint $0x21\n\tpopw %%es"
                     : "+a"(ax), "+b"(bx) : "r"(childPsp) : "memory", "cc");
        PokeWord(childPsp, 2, static_cast<uint16_t>(childPsp + MemoryLimit));
        if (MemoryLimit < 0x1000) Loaded->StackPointer = static_cast<uint16_t>(MemoryLimit * 16 - 2);
    }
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

// The drive (1 = A:) a path names, or the current one.
uint8_t DriveOfPath(uint16_t segment, uint16_t offset) {
    if (PeekByte(segment, static_cast<uint16_t>(offset + 1)) == ':')
        return static_cast<uint8_t>(Upper(PeekByte(segment, offset)) - 'A' + 1);
    return static_cast<uint8_t>((Call(0x1900) & 0xFF) + 1);
}

// A critical error as DOS meets it: int 24h with the flags (a write to the
// data area, fail, retry and ignore allowed), the drive and the error; a
// "fail" answer fails the call with 83.
uint8_t MeetCriticalError() {
    uint16_t ax = static_cast<uint16_t>(0x3900 | (CriticalDrive - 1));
    asm volatile("int $0x24" : "+a"(ax) : "D"(static_cast<uint16_t>(CriticalNumber)) : "memory", "cc");
    if (static_cast<uint8_t>(ax) != 3) return 0;  // any other answer: the call goes on as DOS would retry
    HookCarry = 1;
    SetLow16(HookEax, 83);
    return 1;
}
}  // namespace

extern "C" uint8_t HookDecide() {
    uint8_t function = static_cast<uint8_t>(HookEax >> 8);
    bool create = function == 0x3C || function == 0x5B;
    if (create && CtrlCAtCreate) {
        CtrlCAtCreate = false;
        return 3;
    }
    if (create || function == 0x41 || function == 0x56) {
        if (CriticalDrive && DriveOfPath(HookDs, Low16(HookEdx)) == CriticalDrive) return MeetCriticalError();
        return 0;
    }
    if (function == 0x4B) {
        if (static_cast<uint8_t>(HookEax) == 0 && FakeName[0] && SameText(HookDs, Low16(HookEdx), FakeName)) {
            HookDs = CodeSegment();
            SetLow16(HookEdx, NearOffset(StandInName));
        }
        return 0;
    }
    if (function == 0x4E) return LabelFirst() ? 1 : 2;
    return LabelNext() ? 1 : 2;
}

// After a search DOS answered: a name without an extension loses the "."
// that DOSBox's FAT driver gives it.
extern "C" uint8_t HookAfter() {
    if (Redirected) {
        Redirected = false;
        HookDs = CallerDs;
        SetLow16(HookEdx, CallerDx);
        SetLow16(HookEcx, CallerCx);
    }
    if (HookCarry) return 0;
    uint16_t segment, offset;
    FindDta(segment, offset);
    uint16_t name = static_cast<uint16_t>(offset + 30);
    uint8_t n = 0;
    while (n < 13 && PeekByte(segment, static_cast<uint16_t>(name + n))) ++n;
    if (n >= 2 && n <= 13 && PeekByte(segment, static_cast<uint16_t>(name + n - 1)) == '.' &&
        PeekByte(segment, static_cast<uint16_t>(name + n - 2)) != '.')
        PokeByte(segment, static_cast<uint16_t>(name + n - 1), 0);
    return 0;
}

extern "C" [[noreturn]] void PcStart() {
    uint8_t length = *reinterpret_cast<volatile uint8_t*>(0x80);
    const char* tail = reinterpret_cast<const char*>(0x81);
    uint8_t i = 0;
    char* words[2] = {ConfigName, Program};
    for (char* w : words) {
        uint8_t n = 0;
        while (i < length && tail[i] == ' ') ++i;
        while (i < length && tail[i] != ' ' && n < 79) w[n++] = tail[i++];
        w[n] = 0;
    }
    ReadConfig();
    uint8_t n = 0;
    while (i < length && n < 126) ChildTail[1 + n++] = static_cast<uint8_t>(tail[i++]);
    ChildTail[0] = n;
    ChildTail[1 + n] = 13;

    // Only this program's own memory stays taken, so the child gets the rest.
    Call(0x4A00, static_cast<uint16_t>((reinterpret_cast<uint32_t>(__stack_top) + 15) >> 4));

    uint32_t before[3] = {GetVector(0x1B), GetVector(0x23), GetVector(0x24)};
    uint32_t before21 = GetVector(0x21);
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
    if (VideoMode >= 0) {
        uint16_t ax = static_cast<uint16_t>(VideoMode & 0x7F);
        asm volatile("int $0x10" : "+a"(ax) : : "memory");
    }
    PokeWord(BiosDataSegment, 0xF0, 0);  // the stand-in's count of runs
    uint32_t old21 = GetVector(0x21);
    LaunchOld21 = old21;
    uint16_t ax = 0x2521;
    Dos(ax, 0, 0, NearOffset(reinterpret_cast<const void*>(LaunchInt21)));

    uint16_t segment = CodeSegment();
    LoadBlock block = {0, NearOffset(ChildTail), segment, NearOffset(BlankFcb), segment,
                       NearOffset(BlankFcb), segment, 0, 0, 0, 0};
    Loaded = &block;
    uint16_t xmsBefore = FreeXms(), emsBefore = FreeEms();
    uint16_t error = LoadAndRun(Program, &block, Prepare);
    // A resident program that hooked int 21h over the hook keeps it:
    // the hook then only passes calls on, and LAUNCH stays resident.
    bool ownHook = GetVector(0x21) == ((static_cast<uint32_t>(segment) << 16) |
                                       NearOffset(reinterpret_cast<const void*>(LaunchInt21)));
    if (ownHook)
        asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tint $0x21\n\tpopw %%ds"
                     : : "a"(static_cast<uint16_t>(0x2521)), "r"(static_cast<uint16_t>(old21 >> 16)),
                       "d"(static_cast<uint16_t>(old21)) : "memory");
    else
        HookBusy = 1;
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
        bool kept = GetVector(0x1B) == before[0] && GetVector(0x23) == before[1] && GetVector(0x24) == before[2] &&
                    GetVector(0x21) == before21;
        Put(kept ? "vectors kept" : "vectors changed");
        EndLine(out);
        static const uint8_t Hooked[4] = {0x1B, 0x23, 0x24, 0x21};
        for (uint8_t v : Hooked) {
            uint32_t now = GetVector(v);
            Put("vector ");
            PutHex(v, 2);
            Put(" ");
            PutHex(static_cast<uint16_t>(now >> 16), 4);
            Put(":");
            PutHex(static_cast<uint16_t>(now), 4);
            EndLine(out);
        }
        if (xmsBefore) {
            Put("xms ");
            PutNumber(xmsBefore);
            Put(" ");
            PutNumber(FreeXms());
            EndLine(out);
        }
        if (emsBefore) {
            Put("ems ");
            PutNumber(emsBefore);
            Put(" ");
            PutNumber(FreeEms());
            EndLine(out);
        }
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
    if (!ownHook) Call(static_cast<uint16_t>(0x3100 | code), 0, 0, PeekWord(static_cast<uint16_t>(segment - 1), 3));
    Call(static_cast<uint16_t>(0x4C00 | code));
    __builtin_unreachable();
}
