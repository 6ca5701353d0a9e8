# Entry of a tiny-model .COM program built from -m16 code. DOS enters at
# CS:0100 with CS = DS = ES = SS = the PSP and SP at the top of what it
# granted. The compiled code is 32-bit code run in real mode: it uses ESP,
# EBP, ESI... whole, so their upper halves must be zero, and it calls with
# 32-bit return addresses.
        .code16
        .section .text.start,"ax",@progbits
        .globl  _start
_start:
        jmp     StartUp                 # the resident part lies in between

        .section .text.startup,"ax",@progbits
StartUp:
        cld                             # the compiler assumes DF = 0
        # The stack lies behind .bss; check that DOS granted that much
        # before anything is written there (PSP:0002 is the segment just
        # past the block).
        movw    %ds:2, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $__stack_paragraphs, %ax
        jae     1f
        movw    $NoMemoryText, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c08, %ax            # 8: not enough memory
        int     $0x21
1:      movl    $__stack_top, %esp
        xorl    %ebp, %ebp
        # DOS does not clear the memory behind the file image.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        calll   PcStart                 # never returns

        .section .rodata.start,"a",@progbits
NoMemoryText:
        .ascii  "Kesto: not enough memory\r\n$"

        .section .note.GNU-stack,"",@progbits
