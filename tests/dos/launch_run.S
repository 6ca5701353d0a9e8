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
        movw    LaunchBlock, %bx
        movzwl  0x14(%bx), %eax         # the child's CS: its PSP for a .COM
        calll   *LaunchPrepare
        movw    LaunchBlock, %bx
        movw    0x14(%bx), %ax          # CS
        movw    0x12(%bx), %dx          # IP
        movw    0x10(%bx), %cx          # SS
        movw    0x0e(%bx), %si          # SP
        cli
        movw    %cx, %ss
        movw    %si, %sp
        sti
        pushw   %ax
        pushw   %dx
        movw    %ax, %ds
        movw    %ax, %es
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

        .section .note.GNU-stack,"",@progbits
