// Start-up and every way out of KESTO.COM: the memory block cut to what
// the shell needs, the heap, the interrupt handlers, and the end of the
// run with the system's handlers back in place.
#include "platform/backend.h"
#include "platform/heap.h"
#include "platform/pc/dos_call.h"
#include "platform/pc/pc_swap.h"
#include "platform/pc/real_mode.h"
#include "shell/shell_main.h"

extern "C" {
extern uint8_t __heap_start[];
extern uint8_t __heap_request[];  // a link-time constant: its address is the size
uint32_t SystemBreakVector;
}

[[gnu::noinline]] uint32_t GetVector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    return (static_cast<uint32_t>(es) << 16) | bx;
}

void SetVector(uint8_t number, uint32_t handler) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | number);
    asm volatile("pushw %%ds\n\tmovw %1, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax)
                 : "r"(static_cast<uint16_t>(handler >> 16)), "d"(static_cast<uint16_t>(handler))
                 : "memory");
}

namespace {
const uint8_t HookedVectors[3] = {0x1B, 0x23, 0x24};
void (*const ShellHandlers[3])() = {BreakHandler, CtrlCHandler, CriticalErrorHandler};
// The system's handlers as last read: at start and after every program
// run, so that what a resident program hooked meanwhile is kept.
uint32_t SystemHandlers[3];
bool ShellHandlersActive = false;
// The allocation strategy and the UMB link: the system's from start, the
// shell's own over a program run.
uint16_t SystemAllocation[2], ShellAllocation[2];
}  // namespace

// The memory block keeps the PSP, the program, the stack and as much of
// the heap as DOS granted; everything behind it goes back to DOS for the
// programs the shell runs.
uint16_t ShrinkMemory(uint16_t& paragraphs) {
    uint16_t psp = CodeSegment();
    uint16_t nextSegment = *reinterpret_cast<volatile uint16_t*>(2);
    uint32_t granted = static_cast<uint32_t>(static_cast<uint16_t>(nextSegment - psp)) << 4;
    uint32_t heapStart = reinterpret_cast<uint32_t>(__heap_start);
    uint32_t heapEnd = heapStart + reinterpret_cast<uint32_t>(__heap_request);
    if (heapEnd > granted) heapEnd = granted;
    DosRegisters r = {};
    r.AX = 0x4A00;
    r.BX = paragraphs = static_cast<uint16_t>((heapEnd + 15) >> 4);
    CallDos(r);  // ES = the PSP; a shrink cannot fail
    return static_cast<uint16_t>(heapEnd - heapStart);
}

// Back from a program (and at start): whatever is in place now is the
// system's, also for DOS's own restore of 23h and 24h from the PSP when
// the shell ends; then the shell's own handlers go in.
void InstallShellHandlers() {
    uint32_t segment = static_cast<uint32_t>(CodeSegment()) << 16;
    for (uint8_t i = 0; i < 3; ++i) {
        SystemHandlers[i] = GetVector(HookedVectors[i]);
        SetVector(HookedVectors[i], segment | NearOffset(reinterpret_cast<const void*>(ShellHandlers[i])));
    }
    CopyToFar(HomeSegment, 0x0E, &SystemHandlers[1], 8);
    SystemBreakVector = SystemHandlers[0];
    ShellHandlersActive = true;
}

// Going to a program (and at every end): the system's handlers as last
// read go back.
void PutBackSystemHandlers() {
    if (!ShellHandlersActive) return;
    for (uint8_t i = 0; i < 3; ++i) SetVector(HookedVectors[i], SystemHandlers[i]);
    ShellHandlersActive = false;
}

void SwapSystemHandlers() {
    if (ShellHandlersActive) {
        PutBackSystemHandlers();
        // Programs get conventional memory first and the UMB link the
        // system had, whatever the shell was loaded with (LH).
        KeepAllocation(ShellAllocation);
        PutAllocation(SystemAllocation, 0xFF3F);
        return;
    }
    PutAllocation(ShellAllocation, 0xFFFF);
    InstallShellHandlers();
    // Back from a program run: it may have left a graphics mode, where
    // nothing the shell writes into text memory would be seen.
    KeepTextMode();
}

void BackendExit(uint8_t code) {
    PutBackSystemHandlers();
    ReleaseSwap();
    uint16_t ax = static_cast<uint16_t>(0x4C00 | code);
    asm volatile("int $0x21" : : "a"(ax) : "memory");
    __builtin_unreachable();
}

extern "C" void StopOnCtrlC() { BackendExit(255); }

// Called by the start-up code on the shell's own stack with .bss cleared.
extern "C" [[noreturn]] void PcStart() {
    UsageIfAsked();
    uint16_t paragraphs;
    uint16_t heapSize = ShrinkMemory(paragraphs);
    InitHeap(__heap_start, heapSize);
    // The handlers note the system's in the PSP, at home.
    HomeSegment = CodeSegment();
    // Every end of the shell passes its own terminate address.
    ParentReturn = *reinterpret_cast<volatile uint32_t*>(0x0A);
    *reinterpret_cast<volatile uint32_t*>(0x0A) =
        (static_cast<uint32_t>(CodeSegment()) << 16) | NearOffset(reinterpret_cast<const void*>(TerminateHook));
    KeepAllocation(SystemAllocation);
    // The swap directory is looked at under the shell's own handlers.
    InstallShellHandlers();
    InitSwap(paragraphs);
    RunShell();
}
