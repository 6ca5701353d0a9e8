# The EXEC wrapper, for the shell and the test helpers. Plain 16-bit
# code entered with a 32-bit call from the compiled code, the arguments in
# EAX, EDX, ECX.
        .code16

        .section .bss.exec,"aw",@nobits
        .balign 4
ExecSavedEsp:           .long 0
ExecSavedSs:            .word 0

        .section .text.exec,"ax",@progbits
        .globl  ExecProgram
# uint16_t ExecProgram(const char* program /*EAX*/, const void* block /*EDX*/)
# int 21h AX=4B00h. DOS 2 keeps nothing but CS:IP, later versions keep the
# 16-bit registers but not the upper halves the compiled code relies on:
# everything is saved here and SS:ESP reloaded through CS.
ExecProgram:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %esp, %cs:ExecSavedEsp
        movw    %ss, %cs:ExecSavedSs
        movw    %dx, %bx                # ES:BX the parameter block
        movw    %ax, %dx                # DS:DX the program
        movw    $0x4b00, %ax
        int     $0x21
        cli
        movw    %cs:ExecSavedSs, %ss
        movl    %cs:ExecSavedEsp, %esp
        sti
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        cld
        jc      1f
        xorw    %ax, %ax
1:      movzwl  %ax, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .section .note.GNU-stack,"",@progbits
