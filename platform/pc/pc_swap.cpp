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
#include "platform/run_error.h"

extern "C" {
// In swap_resident.S, at fixed offsets behind the PSP, outside the image.
// The image may run in a block of its own later, where these offsets hold
// nothing: after start they are only read and written in the home segment
// (the PSP's).
extern uint16_t SwapHandle;
extern uint32_t SwapLength;
void ResidentBreak();
void ResidentFail();
void Guard();
extern char __resident_paragraphs[];  // an absolute number, from the link
// PSP offsets of the guard's state.
extern char GuardNext[], GuardHooked[];
// In the image.
// The program's name for the resident part's EXEC, and the int 23h and
// 24h handlers the program gets.
extern uint16_t ProgramOffset;
extern uint16_t SwapFileNameAt;
extern uint32_t SystemBreak[2];
extern uint16_t HomeSegment;
extern uint8_t DriversSeen;  // bit 0: an XMS driver answered, bit 1: an EMS one
uint8_t StartSwap(uint16_t paragraphs, uint8_t off);
uint16_t SwapAndRun(uint8_t method);
void ReleaseStore(uint8_t store);
}

namespace {
enum SwapStore : uint8_t { StoreNone, StoreXms, StoreEms, StoreFile };

uint8_t Store = StoreNone;
bool SwapOff = false;
bool NoSwapSaid = false;
// The swap directory as a full path with a closing "\", then the name of
// the run's file. DOS takes 67 characters of path for a directory and the
// 12 of a name behind it.
PathName SwapPath;
constexpr uint8_t SwapNameRoom = 80;
uint8_t SwapDirLength = 0;
// Why the image stays in memory, for the one message and for "debug": a
// text and as many characters of SwapPath behind it. None: the XMS and
// EMS drivers tell.
const char* Trouble = nullptr;
uint8_t TroubleDetail = 0;

bool SameLetters(const ShortString& value, const char* word) {
    uint8_t i = 0;
    for (; word[i]; ++i)
        if (i >= value.Length || (value.Text[i] & 0xDF) != word[i]) return false;
    return i == value.Length;
}

void SetTrouble(const char* text, uint8_t detail) {
    Trouble = text;
    TroubleDetail = detail;
}

[[gnu::noinline]] ShortString TroubleText() {
    // A driver that is there but had nothing left to give says so.
    ShortString s = MakeString(Trouble         ? Trouble
                               : DriversSeen ? "XMS or EMS used up, no swap directory"
                                             : "no XMS, EMS or swap directory");
    for (uint8_t i = 0; i < TroubleDetail; ++i) AppendChar(s, static_cast<uint8_t>(SwapPath.Text[i]));
    return s;
}

[[gnu::noinline]] void SayNotSwapped() {
    if (NoSwapSaid) return;
    NoSwapSaid = true;
    WriteMessageStart("swap: ");
    WriteConsoleText(TroubleText());
    WriteLine(": the shell stays in memory");
}

// The swap file of the shell whose PSP is at `segment`, behind the
// directory: KSTssss.SWP, the segment in hexadecimal.
void SwapFileNameOf(uint16_t segment) {
    char* at = SwapPath.Text + SwapDirLength;
    CopyBytes(at, "KST0000.SWP", 12);
    PutDigits(at + 7, segment, 16, 4);
}

[[gnu::noinline]] void RemoveSwapFile() {
    Dos(0x4301, SwapPath.Text);  // no longer hidden, then gone
    BackendDelete(SwapPath.Text);
}

// The run's file, by the handle the resident part holds now (it opens
// the file again once written; none, FFFFh, when that failed).
[[gnu::noinline]] void CloseAndRemoveSwapFile(uint16_t home) {
    BackendClose(static_cast<int16_t>(PeekWord(home, NearOffset(&SwapHandle))));
    RemoveSwapFile();
}

// True while a program whose PSP is at `segment` still holds its memory:
// its block's owner is that PSP. Any program, not only a shell of this
// build: another build of the shell run from this one must not take the
// file of the one that runs it.
bool ProgramLives(uint16_t segment) { return PeekWord(static_cast<uint16_t>(segment - 1), 1) == segment; }

// Swap files left by a shell that never came back (an Abort, a power
// cut): a name of ours whose shell is gone. A shell that runs this one
// keeps its file; a name that only looks like ours (no hexadecimal
// segment) stays.
void RemoveLeftSwapFiles() {
    CopyBytes(SwapPath.Text + SwapDirLength, "KST????.SWP", 12);
    ShortString mask = MakeString(SwapPath.Text);
    FindRecord record;
    for (uint16_t code = SearchFirst(mask, AttrHidden | AttrSystem, record); !code; code = SearchNext(record)) {
        uint16_t segment = 0;
        bool ours = true;  // hidden too, but DOSBox keeps no attributes on a folder
        for (uint8_t i = 3; i < 7; ++i) {
            uint8_t c = record.Name[1 + i];
            uint8_t d = static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
            if (d > 15) ours = false;
            segment = static_cast<uint16_t>(segment << 4 | d);
        }
        if (!ours || (segment != HomeSegment && ProgramLives(segment))) continue;
        SwapFileNameOf(segment);
        RemoveSwapFile();
    }
}

// Where KESTOSWAP points, looked at once at start, under the shell's own
// critical-error handler: false, with the trouble set, when it is no
// directory the shell can use.
bool SwapDirectoryUsable() {
    if (SwapDirLength > SwapNameRoom - 13) {
        SetTrouble("KESTOSWAP: too long for DOS", 0);
        return false;
    }
    // Whether the drive is there, without a look at its disk.
    if (Dos(0x4408, nullptr, 0, static_cast<uint16_t>(SwapPath.Text[0] - 'A' + 1)) == 15) {
        SetTrouble("KESTOSWAP: no drive ", 3);
        return false;
    }
    if (SwapDirLength == 3) return true;
    SwapPath.Text[SwapDirLength - 1] = 0;
    uint8_t attr;
    uint16_t code = BackendAttributes(SwapPath.Text, attr);
    SwapPath.Text[SwapDirLength - 1] = '\\';
    if (code == 0 && (attr & AttrDirectory)) return true;
    if (code >= 150)
        SetTrouble("drive not ready: ", 3);
    else if (code == 0)
        SetTrouble("KESTOSWAP: not a directory: ", static_cast<uint8_t>(SwapDirLength - 1));
    else
        SetTrouble("KESTOSWAP: no directory ", SwapDirLength);
    return false;
}

// The run's swap file, hidden from wildcards, open for the resident part,
// which writes it, closes it and opens it again not inherited and
// deny-all. 0, or the code: a drive that fails is not tried again this
// run of the shell; one with too little room, or no file made, is tried
// again at the next program run.
uint16_t CreateSwapFile(int16_t& handle) {
    SwapFileNameOf(HomeSegment);
    uint16_t code = OpenHandle(0x3C00, SwapPath.Text, handle, AttrHidden);
    // The free space asked only once the drive has answered: FreeDOS,
    // asked for that of a drive with no disk, reports a bad FAT without end.
    if (!code && BackendRoom(SwapPath.Text) < PeekWord(HomeSegment, NearOffset(&SwapLength))) {
        BackendClose(handle);
        RemoveSwapFile();
        code = 101;
    }
    if (code >= 150) {
        SetTrouble(code == 150 ? "disk write-protected: " : "drive not ready: ", 3);
        Store = StoreNone;
    } else if (code) {
        SetTrouble(code == 101 ? "no room for the swap file: " : "no swap file: ", SwapDirLength);
    }
    return code;
}

bool RescuePending = false;

// The history file's name, as a settings name may be of any length a
// name takes; false when it is too long to be one.
bool HistoryFileName(PathName& name) {
    return ToZeroTerminated(SettingsFileName(".hst"), name.Text, sizeof name.Text);
}

// True when writing to the drive would make DOS ask for another disk: one
// floppy drive that answers to two letters, the other one last used.
bool DiskChangeAsked(const char* name) {
    uint8_t drive = static_cast<uint8_t>(name[0] - 'A' + 1);
    if (Dos(0x440E, nullptr, 0, drive)) return false;
    uint8_t letter = static_cast<uint8_t>(Registers.AX);
    return letter && letter != drive;
}

// The rescue being written: its handle, the room the drive told, the
// bytes counted so far and the first failure.
struct RescueWrite {
    uint32_t Room, Length;
    int16_t Handle;
    uint16_t Code;
} Rescue;

// Each write counted, none past the room the drive told.
[[gnu::noinline]] void PutRescue(const void* bytes, uint8_t n) {
    if (!Rescue.Code)
        Rescue.Code = (Rescue.Length += n) > Rescue.Room ? 101 : BackendWriteFile(Rescue.Handle, static_cast<const uint8_t*>(bytes), n);
}

// The history as it stands into the rescue beside the history file, which
// the next start puts in its place should the image not come back. Only
// where the logout would write the file too, and not where it would cost
// the user a change of disks; it counts only once read back whole. Any
// failure leaves no rescue.
[[gnu::noinline]] bool WriteRescue() {
    PathName target;
    if (HistorySeen.Unread || !HistoryFileName(target) || DiskChangeAsked(target.Text)) return false;
    uint8_t attr;
    if (BackendAttributes(target.Text, attr) == 0 && (attr & AttrReadOnly)) return false;
    if (BackendCreateTemporary(target.Text, Rescue.Handle, Rescue.Room)) return false;
    static const uint8_t LineEnd[2] = {13, 10};
    Rescue.Length = 0;
    Rescue.Code = 0;
    PutRescue(RescueHeader, sizeof RescueHeader - 1);
    for (uint16_t i = 1; i <= HistoryCount; ++i) {
        ShortString line = HeapText(HistorySlot[i]);
        PutRescue(line.Text, line.Length);
        PutRescue(LineEnd, 2);
    }
    if (BackendClose(Rescue.Handle) || Rescue.Code || BackendTemporaryToRescue(target.Text, Rescue.Length)) {
        BackendDropTemporary(target.Text);
        return false;
    }
    return true;
}

[[gnu::noinline]] void DropRescue() {
    PathName target;
    if (RescuePending && HistoryFileName(target)) BackendDropRescue(target.Text);
    RescuePending = false;
}
}  // namespace

void InitSwap(uint16_t blockParagraphs) {
    ShortString setting = GetEnvVar(MakeString("KESTOSWAP"));
    SwapOff = SameLetters(setting, "OFF");
    Store = StartSwap(blockParagraphs, SwapOff);
    if (Store || SwapOff || !setting.Length) return;
    ShortString dir = ExpandPath(setting);
    if (dir.Text[dir.Length - 1] != '\\') AppendChar(dir, '\\');
    SwapDirLength = dir.Length;
    ToZeroTerminated(dir, SwapPath.Text, sizeof SwapPath.Text);
    if (!SwapDirectoryUsable()) return;
    Store = StoreFile;
    RemoveLeftSwapFiles();
}

namespace {
// The guard in the int 21h chain for a run, unless it still is from
// an earlier one (a resident program hooked int 21h over it).
bool GuardInChain = false;

uint32_t GuardVector(uint16_t home) {
    return (static_cast<uint32_t>(home) << 16) | NearOffset(reinterpret_cast<const void*>(Guard));
}

void HookGuard(uint16_t home) {
    if (GuardInChain) return;
    uint32_t next = GetVector(0x21);
    CopyToFar(home, NearOffset(GuardNext), &next, sizeof next);
    PokeByte(home, NearOffset(GuardHooked), 1);
    SetVector(0x21, GuardVector(home));
    GuardInChain = true;
}

// Out of the chain again when nothing hooked int 21h over it.
void UnhookGuard(uint16_t home) {
    if (!GuardInChain || GetVector(0x21) != GuardVector(home)) return;
    uint32_t next;
    CopyFromFar(&next, home, NearOffset(GuardNext), sizeof next);
    SetVector(0x21, next);
    PokeByte(home, NearOffset(GuardHooked), 0);
    GuardInChain = false;
}
}  // namespace

void SwapRunProgram(const char* program, const uint8_t* tail) {
    uint16_t home = HomeSegment;
    // The shell's own disk work around the run goes on under its own
    // handlers: a critical error fails the call at once, with no prompt.
    uint8_t method = Store;
    int16_t handle;
    uint16_t noFile = 1;
    if (Store) {
        SwapSystemHandlers();
        RescuePending = WriteRescue();
        if (Store == StoreFile) {
            noFile = CreateSwapFile(handle);
            if (noFile) {
                method = StoreNone;
            } else {
                PokeWord(home, NearOffset(&SwapHandle), static_cast<uint16_t>(handle));
                SwapFileNameAt = NearOffset(SwapPath.Text);
            }
        }
        SwapSystemHandlers();
    }
    // Ctrl-C noticed by DOS and critical errors during the calls around
    // the run must not end the shell with its store held: the resident
    // part's handlers pass over the one and fail the other, and put the
    // system's in place for the program only.
    static void (*const Resident[2])() = {ResidentBreak, ResidentFail};
    uint32_t system[2];
    for (uint8_t i = 0; i < 2; ++i) {
        system[i] = GetVector(static_cast<uint8_t>(0x23 + i));
        SetVector(static_cast<uint8_t>(0x23 + i), (static_cast<uint32_t>(home) << 16) | NearOffset(reinterpret_cast<const void*>(Resident[i])));
    }
    SystemBreak[0] = system[0];
    SystemBreak[1] = system[1];
    CopyToFar(home, 0x80, tail, static_cast<uint16_t>(tail[0] + 2));
    ProgramOffset = NearOffset(program);
    if (method == StoreNone && !SwapOff) SayNotSwapped();
    HookGuard(home);
    if (SwapAndRun(method)) {
        SetTrouble("the image could not be saved", 0);
        SayNotSwapped();
        // The file begun goes before the program could inherit it.
        if (!noFile) CloseAndRemoveSwapFile(home);
        noFile = 1;
        SwapAndRun(StoreNone);
    }
    UnhookGuard(home);
    for (uint8_t i = 0; i < 2; ++i) SetVector(static_cast<uint8_t>(0x23 + i), system[i]);
    if (noFile && !RescuePending) return;
    SwapSystemHandlers();
    if (!noFile) CloseAndRemoveSwapFile(home);
    DropRescue();
    SwapSystemHandlers();
}

// Nothing when the user turned swapping off: the shell stays as asked.
ShortString SwapPlace() {
    // By store, in the order of SwapStore.
    static const char* const Places[] = {"nowhere: ", "XMS", "EMS", "a file in "};
    ShortString place = MakeString(!Store && SwapOff ? "" : Places[Store]);
    if (Store == StoreFile) {
        SwapPath.Text[SwapDirLength] = 0;
        AppendText(place, SwapPath.Text);
    } else if (!SwapOff && !Store) {
        Append(place, TroubleText());
    }
    return place;
}

void ReleaseSwap() {
    DropRescue();
    ReleaseStore(Store);
    Store = StoreNone;
    // A resident program that hooked int 21h over the guard goes on
    // through it after the shell: the resident part stays in memory, off
    // for good, in a block of the system's that DOS does not free at the
    // shell's end (a leak of that block, not a jump into freed memory).
    uint16_t home = HomeSegment;
    UnhookGuard(home);
    if (!GuardInChain) return;
    PokeByte(home, NearOffset(GuardHooked), 0);
    if (CodeSegment() == home) {
        DosRegisters r = {};
        r.AX = 0x4A00;
        r.BX = NearOffset(__resident_paragraphs);
        CallDos(r);  // ES = the PSP: a shrink cannot fail
    }
    PokeWord(static_cast<uint16_t>(home - 1), 1, 8);
}
