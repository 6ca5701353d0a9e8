// The DOS program's way into int 21h, and the pieces of the backend that
// its files share: the interrupt handlers and the record of a critical
// error.
#pragma once
#include <stdint.h>

// The registers of one int 21h call, in and out. Pointers go in as
// offsets of the shell's segment (DS = ES).
struct DosRegisters {
    uint16_t AX;
    uint16_t BX;
    uint16_t CX;
    uint16_t DX;
    uint16_t SI;
    uint16_t DI;
};

// Runs int 21h and gives 0 or the DOS error code. A critical error that
// the handler failed during the call gives 150 plus its number instead.
uint16_t CallDos(DosRegisters& registers);

// CallDos with the usual inputs, the registers as DOS left them in
// Registers. The pointer goes into both SI and DI, for the few functions
// that take one there (each reads only its own). Numbers in DX go as
// pointers too: an offset is what the register takes either way.
extern DosRegisters Registers;
uint16_t Dos(uint16_t ax, const void* dx = nullptr, uint16_t cx = 0, uint16_t bx = 0, const void* pointer = nullptr);

// A DOS call that makes or opens a file (AH=3Ch, 3Dh, 5Ah, 5Bh; CX the
// attributes where it takes them): 0 and the handle, or the code and a
// handle that means nothing. Handle 0 is a handle like any other.
uint16_t OpenHandle(uint16_t ax, const char* name, int16_t& handle, uint16_t cx = 0);

// The interrupt vector number, as segment:offset in one word pair.
uint32_t GetVector(uint8_t number);
void SetVector(uint8_t number, uint32_t handler);

// Going to a program, and at every end: the system's handlers of 1Bh, 23h
// and 24h, as last read, back in place when the shell's own are in place.
void PutBackSystemHandlers();
// At start and back from a program: the handlers in place are read as the
// system's (a resident program may have hooked them), the shell's go in.
void InstallShellHandlers();

// The console's rule for the screen it finds, at start and after every
// program run: a mode other than text modes 0-3 and 7 becomes mode 3; a
// text mode stays as it is, its size read from the BIOS at every write.
void KeepTextMode();

extern "C" {
// In interrupts.S. The handlers reach their data through CS.
void BreakHandler();
void CtrlCHandler();
void CriticalErrorHandler();
// int 21h AX=4B00h: DS:DX the program, ES:BX the parameter block. Keeps
// every register and the stack across the run. 0 or the DOS error code.
uint16_t ExecProgram(const char* program, const void* parameterBlock);

// Set by the critical-error handler: the low byte of DI, the error number.
extern volatile uint8_t CriticalErrorPending;
extern volatile uint8_t CriticalErrorNumber;
// The system's int 1Bh handler, which the critical-error handler puts back
// itself when DOS does not allow it to fail the call.
extern uint32_t SystemBreakVector;

// The allocation strategy and the UMB link (DOS 5), read into two words
// and set from them, the strategy through a mask.
void KeepAllocation(uint16_t* two);
void PutAllocation(const uint16_t* two, uint16_t strategyMask);

// "/?" as the first word of the command tail: the usage goes to the
// standard output and the program ends with 0.
void UsageIfAsked();

// The shell's terminate address, resident, and the parent's it goes on to.
void TerminateHook();
extern uint32_t ParentReturn;
// The segment of the shell's PSP and resident part (swap_resident.S).
extern uint16_t HomeSegment;

// Called by the Ctrl-C handler on the shell's stack: the run ends with 255.
[[noreturn]] void StopOnCtrlC();
}
