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
// nothing: after start they are only written, and only in the home
// segment (the PSP's).
extern uint8_t SwapMethod, EmsPages;
extern uint16_t EmsFrame, ImageParagraphs, SwapHandle, ProgramOffset;
extern uint32_t XmsEntry, SwapLength, SystemBreak;
extern uint16_t ResidentExecBlock[7];
extern char SwapFileName[80];
extern uint8_t __resident_end[];
void ResidentBreak();
// In the image.
extern uint16_t HomeSegment;
extern uint16_t XmsOut[8];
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
// Where the shell's environment lies in the image, in paragraphs from
// its start; 0 while it has a block of its own.
uint16_t EnvParagraph;
// The swap directory as a full path with a closing "\", then the name DOS
// makes for each run's file.
char SwapPath[sizeof SwapFileName];
uint8_t SwapDirLength = 0;

void PutResidentWord(const void* at, uint16_t value) { PokeWord(HomeSegment, NearOffset(at), value); }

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
    StoreHandle = SwapHandle = XmsOut[5] = dx;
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

// The environment block DOS made for the shell moves to the end of the
// image: it then goes out with it, and its memory is the programs'. The
// programs get their copy of it from there, as DOS makes it before it
// loads anything. Gives the block's new size.
uint16_t MoveEnvironment(uint16_t paragraphs) {
    uint16_t psp = CodeSegment();
    volatile uint16_t& envSegment = *reinterpret_cast<volatile uint16_t*>(0x2C);
    uint16_t env = envSegment;
    if (!env || PeekWord(static_cast<uint16_t>(env - 1), 1) != psp) return paragraphs;
    uint16_t size = PeekWord(static_cast<uint16_t>(env - 1), 3);
    uint16_t total = static_cast<uint16_t>(paragraphs + size);
    if (total >= 0x1000) return paragraphs;
    DosRegisters r = {};
    r.AX = 0x4A00;
    r.BX = total;
    if (CallDos(r)) {
        // A grow that fails still takes what there is.
        r.AX = 0x4A00;
        r.BX = paragraphs;
        CallDos(r);
        return paragraphs;
    }
    CopyFromFar(reinterpret_cast<void*>(static_cast<uint32_t>(paragraphs) << 4), env, 0,
                static_cast<uint16_t>(size << 4));
    uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax) : "r"(env) : "ebx", "ecx", "edx", "memory", "cc");
    EnvParagraph = paragraphs;
    envSegment = static_cast<uint16_t>(psp + paragraphs);
    return total;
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
    r.DX = NearOffset(SwapPath);
    CallDos(r);
    r.AX = 0x4100;
    r.DX = NearOffset(SwapPath);
    CallDos(r);
}

// The run's swap file: a name DOS makes up in the directory (so no other
// program, and no other Kesto, has it), hidden from wildcards, then opened
// again so that no program run inherits it and, with SHARE, no other can
// open it. 0 when there is none.
uint16_t CreateSwapFile() {
    SwapPath[SwapDirLength] = 0;
    DosRegisters r = {};
    r.AX = 0x5A00;
    r.CX = 0x02;
    r.DX = NearOffset(SwapPath);
    if (CallDos(r)) return 0;
    uint16_t first = r.AX;
    r.AX = 0x3E00;
    r.BX = first;
    CallDos(r);
    r.AX = 0x3D92;  // not inherited, deny all, read and write
    r.DX = NearOffset(SwapPath);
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

// One run through the resident part, with the image out (method) or in
// place (StoreNone). While the image is out the shell's PSP names no
// environment: its copy is in memory that is the program's.
uint16_t RunThrough(uint8_t method) {
    uint16_t home = HomeSegment;
    uint16_t env = 0;
    if (method && EnvParagraph) {
        env = static_cast<uint16_t>(CodeSegment() + EnvParagraph);
        PokeWord(home, 0x2C, 0);
    }
    PokeByte(home, NearOffset(&SwapMethod), method);
    PutResidentWord(ResidentExecBlock, env);
    uint16_t result = SwapAndRun();
    if (EnvParagraph) {
        env = static_cast<uint16_t>(CodeSegment() + EnvParagraph);
        PokeWord(home, 0x2C, env);
        *reinterpret_cast<volatile uint16_t*>(0x2C) = env;
    }
    return result;
}
}  // namespace

void InitSwap(uint16_t blockParagraphs) {
    uint16_t psp = CodeSegment();
    HomeSegment = psp;
    // A blank FCB in the PSP for the programs run (the shell ignores its
    // own arguments), and the EXEC block behind it.
    FillFarWords(psp, 0x5C, 0, 10);
    for (uint8_t i = 1; i < 12; ++i) PokeByte(psp, static_cast<uint16_t>(0x5C + i), ' ');
    uint16_t* block = ResidentExecBlock;
    block[1] = 0x80;
    block[3] = block[5] = 0x5C;
    block[2] = block[4] = block[6] = psp;

    ShortString setting = GetEnvVar(MakeString("KESTOSWAP"));
    if (SameLetters(setting, "OFF")) {
        SwapOff = true;
        return;
    }
    blockParagraphs = MoveEnvironment(blockParagraphs);
    uint16_t length = static_cast<uint16_t>(static_cast<uint16_t>(blockParagraphs << 4) - NearOffset(__resident_end));
    ImageParagraphs = blockParagraphs;
    SwapLength = XmsOut[0] = length;
    XmsOut[3] = NearOffset(__resident_end);
    if (TakeXms(static_cast<uint16_t>((length + 1023u) >> 10))) {
        Store = StoreXms;
    } else if (TakeEms(static_cast<uint8_t>((length + 16383u) >> 14))) {
        Store = StoreEms;
    } else if (setting.Length) {
        ShortString dir = ExpandPath(setting);
        if (dir.Text[dir.Length - 1] != '\\') AppendChar(dir, '\\');
        // Room for the 13 bytes DOS may need for the name it makes.
        if (dir.Length <= sizeof SwapPath - 13) {
            CopyBytes(reinterpret_cast<uint8_t*>(SwapPath), dir.Text, dir.Length);
            SwapDirLength = dir.Length;
            Store = StoreFile;
        }
    }
}

void SwapRunProgram(const char* program, const uint8_t* tail) {
    uint16_t home = HomeSegment;
    CopyToFar(home, 0x80, tail, static_cast<uint16_t>(tail[0] + 2));
    PutResidentWord(&ProgramOffset, NearOffset(program));
    uint16_t handle = 0;
    uint8_t method = Store;
    if (Store == StoreFile) {
        handle = CreateSwapFile();
        if (handle) {
            PutResidentWord(&SwapHandle, handle);
            CopyToFar(home, NearOffset(SwapFileName), SwapPath, sizeof SwapPath);
        } else {
            method = StoreNone;
        }
    }
    if (method == StoreNone && !SwapOff) SayNotSwapped(Store ? "no swap file" : "no XMS, EMS or swap directory");
    // Ctrl-C noticed by DOS during the calls around the run must not end
    // the shell with its store held: the resident part's handler passes
    // over it, and puts the system's in place for the program only.
    uint32_t system = GetVector(0x23);
    PokeWord(home, NearOffset(&SystemBreak), static_cast<uint16_t>(system));
    PokeWord(home, static_cast<uint16_t>(NearOffset(&SystemBreak) + 2), static_cast<uint16_t>(system >> 16));
    SetVector(0x23, (static_cast<uint32_t>(home) << 16) | NearOffset(reinterpret_cast<const void*>(ResidentBreak)));
    if (RunThrough(method)) {
        if (handle) RemoveSwapFile(handle);
        handle = 0;
        SayNotSwapped("the image could not be saved");
        RunThrough(StoreNone);
    }
    SetVector(0x23, system);
    if (handle) RemoveSwapFile(handle);
}

void ReleaseSwap() {
    uint16_t dx = StoreHandle, bx = 0;
    if (Store == StoreXms) CallXms(0x0A00, dx);
    if (Store == StoreEms) CallEms(0x4500, bx, dx);
    Store = StoreNone;
}
