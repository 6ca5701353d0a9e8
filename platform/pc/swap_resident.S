# The part of the shell that stays in memory while a program runs, and
# its way in from the compiled code. Plain 16-bit code.
#
# The resident part lies right behind the PSP (the link puts it first),
# so it never moves: the memory block is cut down to it, and everything
# behind it (the rest of the program, its data, stack and heap: the image)
# goes to XMS, EMS or a file before the run and comes back byte for byte
# after it. When the block cannot grow back (a program stayed resident
# right behind it), the image comes back in a block of its own elsewhere,
# with a copy of the PSP in front, since the compiled code only ever uses
# offsets of its own segment. The resident part reaches its data through
# CS, the image through ImageSegment.
        .code16

        .section .text.resident,"ax",@progbits
        .globl  ResidentEntry, SwapMethod, SwapHandle, XmsEntry, EmsFrame, EmsPages
        .globl  ImageParagraphs, SwapLength, ResidentProgram, ResidentExecBlock

# Set by the compiled code at start or before each run.
SwapMethod:         .byte 0     # 0 none, 1 XMS, 2 EMS, 3 file
EmsPages:           .byte 0
SwapHandle:         .word 0     # XMS, EMS or file handle
XmsEntry:           .long 0
EmsFrame:           .word 0
ImageParagraphs:    .word 0     # the whole block, PSP included
SwapLength:         .word 0     # bytes behind the resident part
ResidentExecBlock:  .word 0, 0x80, 0, 0x5C, 0, 0x6C, 0
ResidentProgram:    .skip 80
# Kept over the run.
ImageSegment:       .word 0
ImageEsp:           .long 0
ImageSum:           .word 0
Swapped:            .byte 0
# The XMS move: length, source handle and offset, target handle and
# offset; handle 0 is conventional memory, its offset segment:offset.
XmsMove:            .skip 16

LostText:
        .ascii  "Kesto: swap: the shell is lost\r\nRuntime error 0"
LostCode:
        .ascii  "30 at 0007:0001.\r\n$"
NoRoomText:
        .ascii  "Kesto: swap: no room: make some, then EXIT\r\n$"

# Far-called from SwapAndRun with the image's stack. Gives AX = 0 when the
# image went out and came back, 1 when the program ran beside it (no
# store this time), 2 when the image could not be saved (nothing ran).
ResidentEntry:
        movw    %ss, %cs:ImageSegment
        movl    %esp, %cs:ImageEsp
        movw    %cs, %ax
        cli
        movw    %ax, %ss
        movw    $ResidentStackTop, %sp
        sti
        movw    %ax, %ds
        movw    %ax, %es
        movb    $0, Swapped
        cmpb    $0, SwapMethod
        je      2f
        call    Checksum
        movw    %bx, ImageSum
        movb    $0, %dl
        call    MoveImage
        movw    $2, %ax                 # not saved: the caller decides
        jc      Return
        incb    Swapped
        # The image's memory goes back to DOS: the block is cut to the
        # resident part, or freed when the image lives in a block of its own.
        movw    ImageSegment, %es
        movw    %cs, %bx
        movw    %es, %ax
        cmpw    %ax, %bx
        movb    $0x49, %ah
        jne     1f
        movb    $0x4A, %ah
        movw    $__resident_paragraphs, %bx
1:      int     $0x21
2:      call    Exec
        movw    $1, %ax
        cmpb    $0, Swapped
        je      Return

ComeBack:
        movw    ImageParagraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        movw    %cs, %ax
        jnc     Placed
        # Taken behind the resident part. DOS may have grown the block as
        # far as it could: cut it back, and take a block anywhere else.
        movw    $__resident_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        movw    ImageParagraphs, %bx
        movb    $0x48, %ah
        int     $0x21
        jc      NoRoom
        movw    %ax, %es
        xorw    %si, %si
        xorw    %di, %di
        movw    $128, %cx
        rep movsw                       # the PSP's copy in front of the image
Placed:
        movw    %ax, ImageSegment
        movb    $1, %dl
        call    MoveImage
        jc      Lost
        call    Checksum
        cmpw    ImageSum, %bx
        jne     Lost
        xorw    %ax, %ax
Return:
        movw    ImageSegment, %bx
        cli
        movw    %bx, %ss
        movl    ImageEsp, %esp
        sti
        movw    %bx, %ss:2(%esp)        # back into the image where it is now
        lretw

# Not even the image's own size free anywhere: the command interpreter
# runs on its own, so that the user can make room, then the image tries
# again. It waits in its store meanwhile.
NoRoom:
        movw    $NoRoomText, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x0D00, 0x80           # an empty tail
        call    Exec
        jnc     ComeBack
        movw    $0x3830, %ax            # "08": not enough memory
        movb    $8, %bl
        jmp     1f
Lost:
        movw    $0x3033, %ax            # "30": read fault
        movb    $30, %bl
1:      movw    %ax, LostCode
        pushw   %bx
        movw    $LostText, %dx
        movb    $0x09, %ah
        int     $0x21
        call    Release
        popw    %ax
        movb    $0x4C, %ah
        int     $0x21

# The store given back when the shell ends here (the image, which would
# do it, is gone). A swap file stays behind, harmless: its name is unique.
Release:
        movw    SwapHandle, %dx
        movb    SwapMethod, %al
        cmpb    $2, %al
        je      1f
        ja      2f
        movb    $0x0A, %ah
        lcall   *XmsEntry
        ret
1:      movb    $0x45, %ah
        int     $0x67
        ret
2:      movw    %dx, %bx
        movb    $0x3E, %ah
        int     $0x21
        ret

# EXEC of ResidentProgram with the tail at PSP:0080; keeps the carry.
# DOS 2 keeps neither the stack nor DS.
Exec:
        pushw   %cs
        popw    %es
        movw    $ResidentProgram, %dx
        movw    $ResidentExecBlock, %bx
        movw    $0x4B00, %ax
        int     $0x21
        movw    %cs, %bx
        cli
        movw    %bx, %ss
        movw    $ResidentStackTop - 2, %sp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        cld
        ret

# BX = checksum of the image's bytes behind the resident part.
Checksum:
        pushw   %ds
        movw    SwapLength, %cx
        shrw    $1, %cx
        movw    ImageSegment, %ds
        movw    $__resident_end, %si
        xorw    %bx, %bx
1:      lodsw
        rolw    $1, %bx
        addw    %ax, %bx
        loop    1b
        popw    %ds
        ret

# The image's bytes behind the resident part out to the store (DL = 0) or
# back in from it (DL = 1). Carry set when the store failed.
MoveImage:
        movw    SwapLength, %cx
        movb    SwapMethod, %al
        cmpb    $2, %al
        je      MoveEms
        ja      MoveFile
        movzwl  %cx, %ecx
        movl    %ecx, XmsMove
        movw    $0, XmsMove+4
        movw    $__resident_end, XmsMove+6
        movw    ImageSegment, %ax
        movw    %ax, XmsMove+8
        movw    SwapHandle, %ax
        movw    %ax, XmsMove+10
        movl    $0, XmsMove+12
        testb   %dl, %dl
        jz      1f
        movl    XmsMove+4, %eax         # coming back: source and target change places
        xchgl   XmsMove+10, %eax
        movl    %eax, XmsMove+4
        movw    XmsMove+8, %ax
        xchgw   XmsMove+14, %ax
        movw    %ax, XmsMove+8
1:      movw    $XmsMove, %si
        movb    $0x0B, %ah
        lcall   *XmsEntry
        cmpw    $1, %ax
        jne     Failed
        clc
        ret
Failed:
        stc
        ret

# All pages mapped at once (the image is less than the 64 KiB frame);
# the mapping of whoever used EMS before comes back afterwards.
MoveEms:
        movw    %dx, %bp                # the direction
        movw    SwapHandle, %dx
        movb    $0x47, %ah
        int     $0x67
        testb   %ah, %ah
        jnz     Failed
        xorw    %bx, %bx
1:      movb    $0x44, %ah
        movb    %bl, %al
        int     $0x67
        testb   %ah, %ah
        jnz     3f
        incw    %bx
        cmpb    EmsPages, %bl
        jb      1b
        pushw   %ds
        movw    EmsFrame, %bx
        movw    ImageSegment, %dx
        movw    $__resident_end, %si
        xorw    %di, %di
        testw   $1, %bp
        jz      2f
        xchgw   %bx, %dx
        xchgw   %si, %di
2:      movw    %bx, %es
        movw    %dx, %ds
        shrw    $1, %cx
        rep movsw
        popw    %ds
        pushw   %ds
        popw    %es
        xorb    %ah, %ah                # copied
3:      pushw   %ax
        movw    SwapHandle, %dx
        movb    $0x48, %ah
        int     $0x67
        popw    %ax
        testb   %ah, %ah
        jnz     Failed
        ret

MoveFile:
        movw    SwapHandle, %bx
        movb    $0x40, %ah
        testb   %dl, %dl
        jz      1f
        pushw   %cx
        movw    $0x4200, %ax            # from the start
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        popw    %cx
        jc      Failed
        movb    $0x3F, %ah
1:      movw    $__resident_end, %dx
        pushw   %ds
        movw    ImageSegment, %ds
        int     $0x21
        popw    %ds
        jc      Failed
        cmpw    %cx, %ax
        jne     Failed
        ret

# The stack of the resident part follows; the link reserves it.

        .section .text.swap,"ax",@progbits
        .globl  SwapAndRun, ResidentFar
# uint16_t SwapAndRun(): the run through the resident part, for the
# compiled code (32-bit call). The segment registers come back as the
# image's own segment, which may have changed.
SwapAndRun:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        lcall   *%cs:ResidentFar
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        cld
        movzwl  %ax, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .section .data.swap,"aw",@progbits
        .balign 2
ResidentFar:    .word ResidentEntry, 0

        .section .note.GNU-stack,"",@progbits
