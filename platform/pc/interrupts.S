# The shell's interrupt handlers. Plain 16-bit code:
# the handlers end in a 16-bit iret and run with the DS of whatever they
# interrupted, so they reach their data through CS (tiny model: CS is the
# shell's data segment).
        .code16

        .section .bss.interrupts,"aw",@nobits
        .globl  CriticalErrorPending, CriticalErrorNumber
CriticalErrorPending:   .byte 0
CriticalErrorNumber:    .byte 0

        .section .text.handlers,"ax",@progbits
        .globl  BreakHandler, CtrlCHandler, CriticalErrorHandler

# int 1Bh, called by the BIOS keyboard handler on Ctrl-Break. The console
# acts on the flag at its next write or key read. The break is the
# shell's alone: the BIOS's break flag (0040:0071 bit 7), which a DOS
# kernel such as FreeDOS's reads at its next call, is cleared, or DOS would
# stop the shell a second time on its way out.
BreakHandler:
        movb    $1, %cs:BreakPending
        pushw   %ds
        pushw   $0x40
        popw    %ds
        andb    $0x7f, 0x71
        popw    %ds
        iret

# int 23h, called by DOS when it notices Ctrl-C during one of the shell's
# own calls. DOS gives the registers and the stack of that call, so the
# shell's stack is current; the run ends there with exit code 255.
CtrlCHandler:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movzwl  %sp, %esp
        cld
        calll   StopOnCtrlC

# int 24h, the critical error: fail the call at once, with no prompt, and
# note the error number (low byte of DI) so that the call ends with 150
# plus it. AH bit 3 tells whether DOS allows "fail"; when it does not, the
# only safe answer is "abort", which ends the shell without its own exit
# path: the system's int 1Bh handler goes back first (DOS restores 23h and
# 24h itself), so that no vector is left pointing into freed memory.
CriticalErrorHandler:
        pushw   %bx
        movw    %di, %bx
        movb    %bl, %cs:CriticalErrorNumber
        movb    $1, %cs:CriticalErrorPending
        popw    %bx
        testb   $0x08, %ah
        jz      1f
        movb    $3, %al                 # fail
        iret
1:      pushw   %ds
        pushl   %eax
        xorw    %ax, %ax
        movw    %ax, %ds
        movl    %cs:SystemBreakVector, %eax
        cli
        movl    %eax, 0x1B*4
        sti
        popl    %eax
        popw    %ds
        movb    $2, %al                 # abort
        iret

# void KeepAllocation(uint16_t* two /*EAX*/): the allocation strategy and
# the UMB link now. Before DOS 5 the link reads as the error code; setting
# it then fails as well.
        .section .text.allocation,"ax",@progbits
        .globl  KeepAllocation, PutAllocation
KeepAllocation:
        pushl   %ebx
        movw    %ax, %bx
        movw    $0x5800, %ax
        int     $0x21
        movw    %ax, (%bx)
        movw    $0x5802, %ax
        int     $0x21
        movb    $0, %ah
        movw    %ax, 2(%bx)
        popl    %ebx
        retl

# void PutAllocation(const uint16_t* two /*EAX*/, uint16_t mask /*EDX*/)
PutAllocation:
        pushl   %ebx
        pushl   %esi
        movw    %ax, %si
        movw    (%si), %bx
        andw    %dx, %bx
        movw    $0x5801, %ax
        int     $0x21
        movw    2(%si), %bx
        movw    $0x5803, %ax
        int     $0x21
        popl    %esi
        popl    %ebx
        retl

# void UsageIfAsked()
        .section .text.usage,"ax",@progbits
        .globl  UsageIfAsked
UsageIfAsked:
        pushl   %esi
        movw    $0x81, %si              # the tail ends with a CR
1:      lodsb
        cmpb    $' ', %al
        je      1b
        cmpb    $'/', %al
        jne     2f
        cmpb    $'?', (%si)
        jne     2f
        movw    $UsageText, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c00, %ax
        int     $0x21
2:      popl    %esi
        retl

        .section .rodata.usage,"a",@progbits
UsageText:
        .ascii  "Kesto V 0.06: a command shell for the DOS text console. KESTO [/?]\r\n"
        .ascii  "Lines not built in go to COMSPEC as /C line.\r\n"
        .ascii  "KESTOSWAP=DIR: swap to a file in DIR without XMS/EMS; =OFF: never.\r\n"
        .ascii  "Beside KESTO.COM: KESTO.HST history, .ALS aliases, .COL colours.\r\n"
        .ascii  "Exit code: 0 logout, 255 Ctrl-Break, else the run-time error's.\r\n$"

# The shell's terminate address (PSP:000Ah), resident: DOS comes here
# once the shell has ended, whichever way (logout, a run-time error, or
# "Abort" at DOS's own question while the image is out), on the parent's
# stack, with 22h to 24h already back as the PSP holds them. DOS set 22h
# to this address: it goes back to the parent's, the guard still in the
# int 21h chain (an end during a run) comes out of it, the XMS block or
# the EMS pages go back to their drivers (nothing when already given
# back), and the parent goes on.
        .section .text.resident,"ax",@progbits
        .globl  TerminateHook, ParentReturn
ParentReturn:   .long 0
TerminateHook:
        pushf
        pusha
        pushw   %ds
        cmpb    $0, %cs:GuardHooked
        je      1f
        ldsw    %cs:GuardNext, %dx
        movw    $0x2521, %ax
        int     $0x21
1:      ldsw    %cs:ParentReturn, %dx
        movw    $0x2522, %ax
        int     $0x21
        pushw   %cs
        popw    %ds
        pushw   %cs
        call    Release
        popw    %ds
        popa
        popf
        ljmp    *%cs:ParentReturn

        .section .note.GNU-stack,"",@progbits
