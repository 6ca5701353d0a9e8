// The shell out of conventional memory while a program runs: the store
// for its image (XMS, else EMS, else a file in the directory KESTOSWAP
// names) chosen at start, and each run handed to the resident part
// (swap_resident.S), which saves the image, runs the program and brings
// the image back.
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/dos_call.h"
#include "platform/pc/pc_swap.h"
#include "platform/pc/real_mode.h"

extern "C" {
// In swap_resident.S, at fixed offsets behind the PSP, outside the image.
// The image may run in a block of its own later, where these offsets hold
// nothing: after start they are only written, and only in the PSP's
// segment.
extern uint8_t SwapMethod, EmsPages;
extern uint16_t SwapHandle, EmsFrame, ImageParagraphs, SwapLength;
extern uint32_t XmsEntry;
extern char ResidentProgram[80];
extern uint16_t ResidentExecBlock[7];
extern uint16_t ResidentFar[2];
extern uint8_t __resident_end[];
uint16_t SwapAndRun();
}

namespace {
enum SwapStore : uint8_t { StoreNone, StoreXms, StoreEms, StoreFile };

uint8_t Store = StoreNone;
// The image's own copies of what the end of the run gives back.
uint32_t XmsDriver;
uint16_t StoreHandle;
bool SwapOff = false;
bool NoSwapSaid = false;
// The swap directory as a full path with a closing "\", then the name DOS
// makes for each run's file.
char SwapFileName[80];
uint8_t SwapDirLength = 0;

uint16_t ResidentSegment() { return ResidentFar[1]; }

void PutResident(const void* at, const void* from, uint16_t count) {
    CopyToFar(ResidentSegment(), NearOffset(at), from, count);
}

void PutResidentWord(const void* at, uint16_t value) { PokeWord(ResidentSegment(), NearOffset(at), value); }

void PutResidentByte(const void* at, uint8_t value) { PokeByte(ResidentSegment(), NearOffset(at), value); }

uint16_t CallXms(uint16_t ax, uint16_t& dx) {
    asm volatile("lcallw *%2" : "+a"(ax), "+d"(dx) : "m"(XmsDriver) : "ebx", "ecx", "memory", "cc");
    return ax;
}

// ah of the answer is the EMS status, 0 for success.
uint16_t CallEms(uint16_t ax, uint16_t& bx, uint16_t& dx) {
    asm volatile("int $0x67" : "+a"(ax), "+b"(bx), "+d"(dx) : : "ecx", "memory", "cc");
    return static_cast<uint16_t>(ax >> 8);
}

bool TakeXms(uint16_t kilobytes) {
    uint16_t ax = 0x4300;
    asm volatile("int $0x2F" : "+a"(ax) : : "ebx", "ecx", "edx", "memory", "cc");
    if (static_cast<uint8_t>(ax) != 0x80) return false;
    uint16_t bx, es;
    ax = 0x4310;
    asm volatile("pushw %%es\n\tint $0x2F\n\tmovw %%es, %1\n\tpopw %%es"
                 : "+a"(ax), "=r"(es), "=b"(bx) : : "ecx", "edx", "memory", "cc");
    XmsDriver = XmsEntry = (static_cast<uint32_t>(es) << 16) | bx;
    uint16_t dx = kilobytes;
    if (CallXms(0x0900, dx) != 1) return false;
    StoreHandle = SwapHandle = dx;
    return true;
}

bool TakeEms(uint8_t pages) {
    // A driver is there when its device name stands at offset 10 of the
    // segment int 67h points into.
    uint16_t segment = PeekWord(0, 0x67 * 4 + 2);
    const char* name = "EMMXXXX0";
    for (uint8_t i = 0; i < 8; ++i)
        if (PeekByte(segment, static_cast<uint16_t>(10 + i)) != static_cast<uint8_t>(name[i])) return false;
    uint16_t bx = 0, dx = 0;
    if (CallEms(0x4000, bx, dx)) return false;
    if (CallEms(0x4100, bx, dx)) return false;
    EmsFrame = bx;
    bx = pages;
    if (CallEms(0x4300, bx, dx)) return false;
    StoreHandle = SwapHandle = dx;
    EmsPages = pages;
    return true;
}

bool SameLetters(const ShortString& value, const char* word) {
    uint8_t i = 0;
    for (; word[i]; ++i)
        if (i >= value.Length || (value.Text[i] & 0xDF) != word[i]) return false;
    return i == value.Length;
}

void RemoveSwapFile(uint16_t handle) {
    DosRegisters r = {};
    if (handle) {
        r.AX = 0x3E00;
        r.BX = handle;
        CallDos(r);
    }
    r.AX = 0x4301;
    r.CX = 0;
    r.DX = NearOffset(SwapFileName);
    CallDos(r);
    r.AX = 0x4100;
    r.DX = NearOffset(SwapFileName);
    CallDos(r);
}

// The run's swap file: a name DOS makes up in the directory (so no other
// program, and no other Kesto, has it), hidden from wildcards, then opened
// again so that no program run inherits it and, with SHARE, no other can
// open it. 0 when there is none.
uint16_t CreateSwapFile() {
    SwapFileName[SwapDirLength] = 0;
    DosRegisters r = {};
    r.AX = 0x5A00;
    r.CX = 0x02;
    r.DX = NearOffset(SwapFileName);
    if (CallDos(r)) return 0;
    uint16_t first = r.AX;
    r.AX = 0x3E00;
    r.BX = first;
    CallDos(r);
    r.AX = 0x3D92;  // not inherited, deny all, read and write
    r.DX = NearOffset(SwapFileName);
    if (CallDos(r) == 0 && r.AX) return r.AX;
    RemoveSwapFile(0);
    return 0;
}

void SayNotSwapped(const char* why) {
    if (NoSwapSaid) return;
    NoSwapSaid = true;
    WriteText(ConsoleOutput, "Kesto: swap: ");
    WriteText(ConsoleOutput, why);
    WriteText(ConsoleOutput, ": the shell stays in memory");
    WriteLineEnd(ConsoleOutput);
}
}  // namespace

void InitSwap(uint16_t blockParagraphs) {
    uint16_t psp = CodeSegment();
    ResidentFar[1] = psp;
    uint16_t length = static_cast<uint16_t>(static_cast<uint16_t>(blockParagraphs << 4) - NearOffset(__resident_end));
    ImageParagraphs = blockParagraphs;
    SwapLength = length;
    ResidentExecBlock[2] = ResidentExecBlock[4] = ResidentExecBlock[6] = psp;
    // Blank FCBs in the PSP for the programs run: the shell ignores its
    // own arguments.
    for (uint16_t at = 0x5C; at < 0x7C; at = static_cast<uint16_t>(at + 16)) {
        FillFarWords(psp, at, 0, 8);
        for (uint8_t i = 1; i < 12; ++i) PokeByte(psp, static_cast<uint16_t>(at + i), ' ');
    }

    ShortString setting = GetEnvVar(MakeString("KESTOSWAP"));
    if (SameLetters(setting, "OFF")) {
        SwapOff = true;
        return;
    }
    if (TakeXms(static_cast<uint16_t>((length + 1023u) >> 10))) {
        Store = StoreXms;
    } else if (TakeEms(static_cast<uint8_t>((length + 16383u) >> 14))) {
        Store = StoreEms;
    } else if (setting.Length) {
        ShortString dir = ExpandPath(setting);
        if (dir.Text[dir.Length - 1] != '\\') AppendChar(dir, '\\');
        if (dir.Length <= 66) {
            CopyBytes(reinterpret_cast<uint8_t*>(SwapFileName), dir.Text, dir.Length);
            SwapDirLength = dir.Length;
            Store = StoreFile;
        }
    }
}

void SwapRunProgram(const char* program, const uint8_t* tail) {
    PutResident(ResidentProgram, program, sizeof ResidentProgram);
    CopyToFar(ResidentSegment(), 0x80, tail, static_cast<uint16_t>(tail[0] + 2));
    uint16_t handle = 0;
    uint8_t method = Store;
    if (Store == StoreFile) {
        handle = CreateSwapFile();
        if (handle) PutResidentWord(&SwapHandle, handle);
        else method = StoreNone;
    }
    PutResidentByte(&SwapMethod, method);
    if (method == StoreNone && Store != StoreNone) SayNotSwapped("no swap file");
    if (Store == StoreNone && !SwapOff) SayNotSwapped("no XMS, EMS or swap directory");
    uint16_t result = SwapAndRun();
    if (result == 2) {
        if (Store == StoreFile) RemoveSwapFile(handle);
        handle = 0;
        SayNotSwapped("the image could not be saved");
        PutResidentByte(&SwapMethod, StoreNone);
        SwapAndRun();
    }
    if (Store == StoreFile && method == StoreFile && result != 2) RemoveSwapFile(handle);
}

void ReleaseSwap() {
    uint16_t dx = StoreHandle, bx = 0;
    if (Store == StoreXms) CallXms(0x0A00, dx);
    if (Store == StoreEms) CallEms(0x4500, bx, dx);
    Store = StoreNone;
}
