# LoadAndRun for LAUNCH: int 21h AX=4B01h loads a program without starting
# it, a callback then adjusts the child (its environment, the screen), and
# the child is started by hand. DOS ends the child by returning to the
# instruction after the int 21h of the load, a second time, with the
# registers of that moment lost but the stack of the call: both returns
# come through the same code, told apart by LaunchStarted. The child's
# terminate address (PSP:0Ah) is also set to LaunchChildEnded, for a DOS
# that would otherwise send the end to the parent's own return address.
#
# uint16_t LoadAndRun(const char* program /*EAX*/, void* block /*EDX*/,
#                     void (*prepare)(uint16_t childPsp) /*ECX*/)
# gives 0 once the child has ended, or the DOS error of the load.
        .code16

        .section .bss.launch,"aw",@nobits
        .balign 4
LaunchSavedEsp: .long 0
LaunchPrepare:  .long 0
LaunchSavedSs:  .word 0
LaunchBlock:    .word 0
LaunchChildPsp: .word 0
LaunchAx:       .word 0
LaunchCarry:    .byte 0
LaunchStarted:  .byte 0

        .section .text.launch,"ax",@progbits
        .globl  LoadAndRun, LaunchChildEnded
LoadAndRun:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %ecx, %cs:LaunchPrepare
        movw    %dx, %cs:LaunchBlock
        movb    $0, %cs:LaunchStarted
        movl    %esp, %cs:LaunchSavedEsp
        movw    %ss, %cs:LaunchSavedSs
        movw    %dx, %bx                # ES:BX the parameter block
        movw    %ax, %dx                # DS:DX the program
        movw    $0x4b01, %ax
        int     $0x21
LaunchChildEnded:
        movw    %ax, %cs:LaunchAx
        setc    %cs:LaunchCarry
        cli
        movw    %cs:LaunchSavedSs, %ss
        movl    %cs:LaunchSavedEsp, %esp
        sti
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        cmpb    $0, LaunchStarted
        jne     7f                      # the child has ended
        cmpb    $0, LaunchCarry
        jne     6f                      # it could not be loaded
        movb    $1, LaunchStarted
        # The child's PSP: DOS made it the current one. For a .COM it is
        # also its CS, for an .EXE (FreeDOS's COMMAND.COM is one) not.
        movb    $0x51, %ah
        int     $0x21
        movw    %bx, LaunchChildPsp
        movzwl  %bx, %eax
        calll   *LaunchPrepare
        movw    LaunchBlock, %bx
        movw    0x14(%bx), %ax          # CS
        movw    0x12(%bx), %dx          # IP
        movw    0x10(%bx), %cx          # SS
        movw    0x0e(%bx), %si          # SP
        movw    LaunchChildPsp, %di
        cli
        movw    %cx, %ss
        movw    %si, %sp
        sti
        pushw   %ax
        pushw   %dx
        movw    %di, %ds                # DS = ES = the PSP, as DOS starts a program
        movw    %di, %es
        xorw    %ax, %ax
        lret
6:      movzwl  LaunchAx, %eax
        jmp     9f
7:      xorl    %eax, %eax
9:      popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

# The int 21h hook LAUNCH keeps in place while the child runs. EXEC
# (AH=4Bh), the searches (AH=4Eh, 4Fh), create, delete and rename (AH=3Ch,
# 41h, 56h) go to HookDecide, in C++, on
# LAUNCH's own stack with DS = ES = CS. It sees and may change the
# caller's registers in Hook* and gives
#   0  pass the call on to DOS with those registers;
#   1  answered: give them back to the caller, the carry from HookCarry;
#   2  call DOS with them, then HookAfter (C++ again) may change what DOS
#      gave before it goes back to the caller;
#   3  int 23h with them, as DOS does when it notices Ctrl-C during a
#      call; when the handler returns, the call goes on to DOS.
# Calls that the C++ code makes itself pass straight on.
        .section .bss.launch,"aw",@nobits
        .balign 4
        .globl  LaunchOld21, HookEax, HookEbx, HookEcx, HookEdx, HookEsi, HookEdi, HookDs, HookEs, HookCarry, HookBusy
LaunchOld21:    .long 0
HookEax:        .long 0
HookEbx:        .long 0
HookEcx:        .long 0
HookEdx:        .long 0
HookEsi:        .long 0
HookEdi:        .long 0
HookEbp:        .long 0
HookDs:         .word 0
HookEs:         .word 0
HookSs:         .word 0
HookSp:         .word 0
HookCarry:      .byte 0
HookAnswer:     .byte 0
HookBusy:       .byte 0
        .balign 4
HookStack:      .skip 1024
HookStackTop:

        .section .text.launch,"ax",@progbits
        .globl  LaunchInt21
LaunchInt21:
        cmpb    $0, %cs:HookBusy
        jne     9f
        cmpb    $0x4B, %ah
        je      1f
        cmpb    $0x4E, %ah
        je      1f
        cmpb    $0x4F, %ah
        je      1f
        cmpb    $0x3C, %ah
        je      1f
        cmpb    $0x5B, %ah
        je      1f
        cmpb    $0x41, %ah
        je      1f
        cmpb    $0x56, %ah
        je      1f
9:      ljmp    *%cs:LaunchOld21
1:      call    HookSave
        movl    $HookDecide, %eax
        call    HookCallC
        movb    %al, %cs:HookAnswer
        call    HookLoad
        cmpb    $1, %cs:HookAnswer
        jb      9b
        je      3f
        cmpb    $3, %cs:HookAnswer
        jne     4f
        int     $0x23
        jmp     9b
4:      pushf                           # 2: DOS first, then HookAfter
        lcall   *%cs:LaunchOld21
        call    HookSave
        setc    %cs:HookCarry
        movl    $HookAfter, %eax
        call    HookCallC
        call    HookLoad
3:      pushw   %bp                     # the caller's carry flag
        movw    %sp, %bp
        andw    $0xFFFE, 6(%bp)
        cmpb    $0, %cs:HookCarry
        je      2f
        orw     $1, 6(%bp)
2:      popw    %bp
        iret

# Every register into Hook*. Near call: the return address is on the
# caller's stack and stays there.
HookSave:
        movl    %eax, %cs:HookEax
        movl    %ebx, %cs:HookEbx
        movl    %ecx, %cs:HookEcx
        movl    %edx, %cs:HookEdx
        movl    %esi, %cs:HookEsi
        movl    %edi, %cs:HookEdi
        movl    %ebp, %cs:HookEbp
        movw    %ds, %cs:HookDs
        movw    %es, %cs:HookEs
        ret

HookLoad:
        movl    %cs:HookEbx, %ebx
        movl    %cs:HookEcx, %ecx
        movl    %cs:HookEdx, %edx
        movl    %cs:HookEsi, %esi
        movl    %cs:HookEdi, %edi
        movl    %cs:HookEbp, %ebp
        movw    %cs:HookEs, %es
        movw    %cs:HookDs, %ds
        movl    %cs:HookEax, %eax
        ret

# Calls the C++ routine at EAX on LAUNCH's stack; gives its AL. Keeps
# nothing but the caller's stack.
HookCallC:
        movw    %ss, %cs:HookSs
        movw    %sp, %cs:HookSp
        movb    $1, %cs:HookBusy
        movw    %cs, %bx
        cli
        movw    %bx, %ss
        movl    $HookStackTop, %esp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        cld
        calll   *%eax
        cli
        movw    %cs:HookSs, %ss
        movw    %cs:HookSp, %sp
        sti
        movb    $0, %cs:HookBusy
        ret

        .section .note.GNU-stack,"",@progbits
