# SIGNAL.COM, a test helper for the FreeDOS machine: tells the harness on
# the QEMU debug port 0E9h where the start-up batch is.
#   SIGNAL WORD [NUMBER]   writes DOS's buffers out (int 21h AH=0Dh), then
#                          "\x01FDRUN " and the tail and a line end, the
#                          256 bytes of the BIOS data area and the active
#                          text page, and ends with the last number of the
#                          tail (so that %ERRORLEVEL% is kept).
        .code16
        .text
        .globl _start
_start:
        movb    $0x0d, %ah
        int     $0x21
        cld
        movw    $0xe9, %dx
        movw    $prefix, %si
        movw    $7, %cx
        rep outsb
        movw    $0x81, %si
        xorw    %cx, %cx
        movb    0x80, %cl
        xorw    %bx, %bx                # the number read so far
        xorw    %bp, %bp                # 1 after a byte that is no digit
1:      jcxz    3f
        lodsb
        outb    %al, %dx
        cmpb    $'0', %al
        jb      2f
        cmpb    $'9', %al
        ja      2f
        testw   %bp, %bp
        jz      4f
        xorw    %bx, %bx
        xorw    %bp, %bp
4:      subb    $'0', %al
        xorb    %ah, %ah
        movw    %bx, %di
        shlw    $2, %bx
        addw    %di, %bx
        shlw    $1, %bx
        addw    %ax, %bx
        loop    1b
        jmp     3f
2:      movw    $1, %bp
        loop    1b
3:      movb    $0x0a, %al
        outb    %al, %dx
        pushw   %bx
        pushw   %ds
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    $0x400, %si
        movw    $0x100, %cx
        rep outsb                       # the BIOS data area
        movw    $0xb800, %bx
        cmpb    $7, 0x449
        jne     5f
        movw    $0xb000, %bx
5:      movb    0x484, %al              # rows less one, 0 before the EGA
        orb     %al, %al
        jnz     6f
        movb    $24, %al
6:      incb    %al
        xorb    %ah, %ah
        mulw    0x44a
        shlw    $1, %ax
        movw    %ax, %cx
        movw    0x44e, %si
        movw    %bx, %ds
        movw    $0xe9, %dx
        rep outsb                       # the text page
        popw    %ds
        popw    %ax
        movb    $0x4c, %ah
        int     $0x21
prefix: .ascii "\001FDRUN "

        .section .note.GNU-stack,"",@progbits
