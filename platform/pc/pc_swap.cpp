// The shell out of conventional memory while a program runs: the store
// for its image (XMS, else EMS, else a file in the directory KESTOSWAP
// names) chosen at start, and each run handed to the resident part
// (swap_resident.S), which saves the image, runs the program and brings
// the image back.
#include "memory/heap_string.h"
#include "memory/history.h"
#include "memory/settings_file.h"
#include "platform/backend.h"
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
extern uint16_t SwapHandle, ProgramOffset;
extern uint32_t SystemBreak;
extern char SwapFileName[80];
void ResidentBreak();
// In the image.
extern uint16_t HomeSegment;
uint8_t StartSwap(uint16_t paragraphs, uint8_t off);
uint16_t SwapAndRun(uint8_t method);
void ReleaseStore(uint8_t store);
}

namespace {
enum SwapStore : uint8_t { StoreNone, StoreXms, StoreEms, StoreFile };

uint8_t Store = StoreNone;
bool SwapOff = false;
bool NoSwapSaid = false;
// The swap directory as a full path with a closing "\", then the name DOS
// makes for each run's file.
char SwapPath[sizeof SwapFileName];
uint8_t SwapDirLength = 0;

bool SameLetters(const ShortString& value, const char* word) {
    uint8_t i = 0;
    for (; word[i]; ++i)
        if (i >= value.Length || (value.Text[i] & 0xDF) != word[i]) return false;
    return i == value.Length;
}

// A DOS call on the swap file: its name, the handle and attributes; the
// answer in AX, 0 for an error.
uint16_t FileCall(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
    DosRegisters r = {};
    r.AX = ax;
    r.BX = bx;
    r.CX = cx;
    r.DX = NearOffset(SwapPath);
    uint16_t code = CallDos(r);
    return code ? 0 : r.AX;
}

void RemoveSwapFile(uint16_t handle) {
    FileCall(0x3E00, handle);
    FileCall(0x4301);  // no longer hidden, then gone
    FileCall(0x4100);
}

// The run's swap file: a name DOS makes up in the directory (so no other
// program, and no other Kesto, has it), hidden from wildcards, then opened
// again so that no program run inherits it and, with SHARE, no other can
// open it. 0 when there is none.
uint16_t CreateSwapFile() {
    SwapPath[SwapDirLength] = 0;
    uint16_t first = FileCall(0x5A00, 0, 0x02);
    if (!first) return 0;
    FileCall(0x3E00, first);
    uint16_t handle = FileCall(0x3D92);  // not inherited, deny all, read and write
    if (!handle) RemoveSwapFile(0);
    return handle;
}

bool RescuePending = false;

void HistoryFileName(char* name) { ToZeroTerminated(SettingsFileName(".hst"), name, 80); }

// The history as it stands into the rescue beside the history file, which
// the next start puts in its place should the image not come back. Only
// where the logout would write the file too; any failure leaves no rescue.
[[gnu::noinline]] bool WriteRescue() {
    if (HistorySeen.Unread) return false;
    char target[80];
    HistoryFileName(target);
    uint8_t attr;
    if (BackendAttributes(target, attr) == 0 && (attr & AttrReadOnly)) return false;
    int16_t handle;
    if (BackendCreateTemporary(target, handle)) return false;
    static const uint8_t LineEnd[2] = {13, 10};
    uint16_t code = 0;
    for (uint16_t i = 1; i <= HistoryCount && !code; ++i) {
        ShortString line = HeapText(HistorySlot[i]);
        code = BackendWriteFile(handle, line.Text, line.Length);
        if (!code) code = BackendWriteFile(handle, LineEnd, 2);
    }
    if (BackendClose(handle) || code || BackendTemporaryToRescue(target)) {
        BackendDropTemporary(target);
        return false;
    }
    return true;
}

// With the shell's own handlers in place: a critical error fails the call
// without a prompt, and Ctrl-C ends the shell through its own way out.
[[gnu::noinline]] void DropRescue() {
    if (!RescuePending) return;
    char target[80];
    HistoryFileName(target);
    BackendDropRescue(target);
    RescuePending = false;
}

[[gnu::noinline]] void SayNotSwapped(const char* why) {
    if (NoSwapSaid) return;
    NoSwapSaid = true;
    WriteConsoleText("Kesto: swap: ");
    WriteConsoleText(why);
    WriteConsoleText(": the shell stays in memory");
    WriteConsoleLineEnd();
}
}  // namespace

void InitSwap(uint16_t blockParagraphs) {
    ShortString setting = GetEnvVar(MakeString("KESTOSWAP"));
    SwapOff = SameLetters(setting, "OFF");
    Store = StartSwap(blockParagraphs, SwapOff);
    if (Store || SwapOff || !setting.Length) return;
    ShortString dir = ExpandPath(setting);
    if (dir.Text[dir.Length - 1] != '\\') AppendChar(dir, '\\');
    // Room for the 13 bytes DOS may need for the name it makes.
    if (dir.Length <= sizeof SwapPath - 13) {
        CopyBytes(reinterpret_cast<uint8_t*>(SwapPath), dir.Text, dir.Length);
        SwapDirLength = dir.Length;
        Store = StoreFile;
    }
}

void SwapRunProgram(const char* program, const uint8_t* tail) {
    uint16_t home = HomeSegment;
    if (Store) {
        SwapSystemHandlers();
        RescuePending = WriteRescue();
        SwapSystemHandlers();
    }
    // Ctrl-C noticed by DOS during the calls around the run must not end
    // the shell with its store held: the resident part's handler passes
    // over it, and puts the system's in place for the program only.
    uint32_t system = GetVector(0x23);
    CopyToFar(home, NearOffset(&SystemBreak), &system, 4);
    SetVector(0x23, (static_cast<uint32_t>(home) << 16) | NearOffset(reinterpret_cast<const void*>(ResidentBreak)));
    CopyToFar(home, 0x80, tail, static_cast<uint16_t>(tail[0] + 2));
    PokeWord(home, NearOffset(&ProgramOffset), NearOffset(program));
    uint16_t handle = 0;
    uint8_t method = Store;
    if (Store == StoreFile) {
        handle = CreateSwapFile();
        if (handle) {
            PokeWord(home, NearOffset(&SwapHandle), handle);
            CopyToFar(home, NearOffset(SwapFileName), SwapPath, sizeof SwapPath);
        } else {
            method = StoreNone;
        }
    }
    if (method == StoreNone && !SwapOff) SayNotSwapped(Store ? "no swap file" : "no XMS, EMS or swap directory");
    if (SwapAndRun(method)) {
        if (handle) RemoveSwapFile(handle);
        handle = 0;
        SayNotSwapped("the image could not be saved");
        SwapAndRun(StoreNone);
    }
    if (handle) RemoveSwapFile(handle);
    SetVector(0x23, system);
    SwapSystemHandlers();
    DropRescue();
    SwapSystemHandlers();
}

// Nothing when the user turned swapping off: the shell stays as asked.
ShortString SwapPlace() {
    ShortString place = MakeString(Store == StoreXms    ? "XMS"
                                   : Store == StoreEms  ? "EMS"
                                   : Store == StoreFile ? "a file in "
                                   : SwapOff            ? ""
                                                        : "nowhere: no XMS, EMS or swap directory");
    if (Store == StoreFile) {
        SwapPath[SwapDirLength] = 0;
        AppendText(place, SwapPath);
    }
    return place;
}

void ReleaseSwap() {
    DropRescue();
    ReleaseStore(Store);
    Store = StoreNone;
}
