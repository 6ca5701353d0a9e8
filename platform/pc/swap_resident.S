# The part of the shell that stays in memory while a program runs, and
# its way in from the compiled code. Plain 16-bit code.
#
# The resident part lies right behind the PSP (the link puts it first),
# so it never moves: the memory block is cut down to it, and everything
# behind it (the rest of the program, its data, stack, heap and the copy
# of the environment: the image) goes to XMS, EMS or a file before the run
# and comes back byte for byte after it. The way out is the image's own
# code (SwapAndRun, below); only the way back, and what must happen when
# there is none, stays. When the block cannot grow back (a program stayed
# resident right behind it), the image comes back in a block of its own
# elsewhere, with a copy of the PSP in front, since the compiled code only
# ever uses offsets of its own segment. The resident part reaches its data
# through CS, the image through ImageSegment.
        .code16

        .section .text.resident,"ax",@progbits
        .globl  SwapMethod, EmsPages, XmsEntry, EmsFrame, ImageParagraphs
        .globl  SwapLength, SwapHandle, ImageSegment
        .globl  ResidentBreak, ResidentFail, LostText
        .globl  ResidentExecBlock, Release, Guard

# The EXEC parameter block in the PSP, behind the one blank FCB both of
# its FCB pointers name (DOS copies 16 bytes of each): the environment,
# the tail at PSP:0080 and the FCBs, each offset and segment.
        ResidentExecBlock = 0x70

# The guard over the shell's memory while a program runs (Guard, below)
# keeps its state in PSP bytes no one else uses: the int 21h handler it
# goes on to, the two blocks it guards (none: 0) and whether it is in the
# int 21h chain, for the shell's terminate address.
        GuardNext = 0x6C
        GuardHome = 0x7E
        GuardImage = 0x54
        GuardHooked = 0x53
        .globl  GuardNext, GuardHooked

# Set by the compiled code at start or before each run.
SwapMethod:         .byte 0     # 0 none (the image stays), 1 XMS, 2 EMS, 3 file
EmsPages:           .byte 0
XmsEntry:           .long 0
EmsFrame:           .word 0
ImageParagraphs:    .word 0     # the whole block, PSP included
# Kept over the run (and ImageEsp at PSP 58h).
        ImageEsp = 0x58
ImageSum:           .word 0
# The XMS move that brings the image back (length, source handle and
# offset, target handle 0: conventional memory, at segment:offset); the
# other stores use its length and handle.
XmsBack:
SwapLength:         .long 0     # bytes behind the resident part
SwapHandle:         .word 0     # XMS, EMS or file handle
                    .long 0
                    .word 0, __resident_end
ImageSegment:       .word 0
LostText:
        .ascii  "Kesto: swap: the shell is lost\r\nRuntime error 0"
ErrorCode:
        .ascii  "30 at 0007:0001.\r\n$"

# int 24h and 23h while the resident part or the image around it makes
# its own DOS calls: a critical error fails the call, with no prompt, and
# a Ctrl-C is passed over, as the shell must not end with its store held.
# The program runs with the system's handlers.
ResidentFail:
        movb    $3, %al
ResidentBreak:
        iret

# Far-jumped to by SwapAndRun, CS = DS = home, on the resident stack:
# with the image in its store and its memory given back (RunSwapped) or
# still in place (RunPlain).
RunPlain:
        call    Exec
        jmp     Return
RunSwapped:
        call    Exec
        movw    ImageParagraphs, %bx    # ES = home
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
        movw    $0x3830, %cx            # "08": not enough memory
        movb    $8, %bl
        jc      Stop
        movw    %ax, %es
        xorw    %si, %si
        xorw    %di, %di
        movw    $128, %cx
        rep movsw                       # the PSP's copy in front of the image
Placed:
        movw    %ax, ImageSegment
        call    Restore
        jc      Lost
        pushw   %cs
        call    Checksum
        cmpw    ImageSum, %bx
        jne     Lost
Return:
        xorw    %ax, %ax
        movw    ImageSegment, %bx
        cli
        movw    %bx, %ss
        movl    ImageEsp, %esp
        sti
        movw    %bx, %ss:2(%esp)        # back into the image where it is now
        lretw

# The image cannot come back: the shell ends here with a run-time error,
# its store given back (the image, which would do it, is gone). The
# system's handlers are in place: they were during the run; the shell's
# terminate address takes the guard out.
Lost:
        movw    $0x3033, %cx            # "30": read fault
        movb    $30, %bl
Stop:
        movw    %cx, ErrorCode
        pushw   %bx
        movw    $LostText, %dx
        movb    $0x09, %ah
        int     $0x21
        pushw   %cs
        call    Release
        # The swap file cut to nothing; the next start deletes it, by its
        # name.
        cmpb    $3, SwapMethod
        jne     1f
        movw    SwapHandle, %bx
        movw    $0x4200, %ax
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        movb    $0x40, %ah
        int     $0x21
1:      popw    %ax
        movb    $0x4C, %ah
        int     $0x21

# The XMS block or the EMS pages given back; far, DS = home, as the image
# calls it too at the end of the run.
Release:
        movw    SwapHandle, %dx
        movb    SwapMethod, %al
        decb    %al
        jz      1f
        decb    %al
        jnz     2f
        movb    $0x45, %ah
        int     $0x67
        lretw
1:      movb    $0x0A, %ah
        lcall   *XmsEntry
2:      lretw

# EXEC of the program named in the image, with the tail at PSP:0080,
# the system's int 23h and 24h handlers in place meanwhile and the guard
# on (the image sets both on its way out). DOS 2 keeps neither the stack
# nor DS. The guard is off again before the shell's own memory calls.
Exec:
        movw    ImageSegment, %ds
        movw    ProgramOffset, %dx
        movw    $ResidentExecBlock, %bx # ES = home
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
        xorw    %ax, %ax
        movw    %ax, GuardHome
        movw    %ax, GuardImage
        movw    $ResidentBreak, %dx
        movw    $0x2523, %ax
        int     $0x21
        movw    $ResidentFail, %dx
        movb    $0x24, %al
        int     $0x21
        ret

# BX = checksum of the image's bytes behind the resident part. Far, as
# the image calls it too, with its own DS.
Checksum:
        pushw   %ds
        movw    %cs:SwapLength, %cx
        shrw    $1, %cx
        movw    %cs:ImageSegment, %ds
        movw    $__resident_end, %si
        xorw    %bx, %bx
1:      lodsw
        rolw    $1, %bx
        addw    %ax, %bx
        loop    1b
        popw    %ds
        lretw

# The image back in from its store. Carry set when the store failed.
Restore:
        movw    SwapLength, %cx
        movb    SwapMethod, %al
        cmpb    $2, %al
        je      RestoreEms
        ja      RestoreFile
        movw    $XmsBack, %si
        movb    $0x0B, %ah
        lcall   *XmsEntry
        cmpw    $1, %ax
        jne     Failed
        ret
Failed:
        stc
        ret

# All pages mapped at once (the image is less than the 64 KiB frame).
# The mapping the program left need not come back: the shell is the
# program that runs now.
RestoreEms:
        movw    SwapHandle, %dx
        xorw    %bx, %bx
1:      movw    %bx, %ax
        movb    $0x44, %ah
        int     $0x67
        testb   %ah, %ah
        jnz     Failed
        incw    %bx
        cmpb    EmsPages, %bl
        jb      1b
        pushw   %ds
        movw    ImageSegment, %es
        movw    $__resident_end, %di
        movw    EmsFrame, %ds
        xorw    %si, %si
        shrw    $1, %cx                 # an even length: no carry
        rep movsw
        popw    %ds
        pushw   %ds
        popw    %es
        ret

RestoreFile:
        movw    SwapHandle, %bx
        pushw   %cx
        movw    $0x4200, %ax            # from the start
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        popw    %cx
        jc      Failed
        movb    $0x3F, %ah
        movw    $__resident_end, %dx
        pushw   %ds
        movw    ImageSegment, %ds
        int     $0x21
        popw    %ds
        jc      Failed
        cmpw    %cx, %ax
        jne     Failed
        ret

# int 21h while a program runs: a resize or free of the shell's own
# block (AH=4Ah or 49h with ES on it) is refused as DOS refuses a block
# that is none, error 9, since DOS would carry it out: a shrink writes a
# block header into the resident part, and DOSBox hands even a refused
# grow to the program, which frees the block when it ends. All other
# calls go on to the handler before. Once a resident program has hooked
# int 21h over it, the guard stays in the chain, off between runs.
Guard:
        cmpb    $0x49, %ah
        je      1f
        cmpb    $0x4A, %ah
        jne     2f
1:      pushw   %ax
        movw    %es, %ax
        cmpw    %cs:GuardHome, %ax
        je      3f
        cmpw    %cs:GuardImage, %ax
3:      popw    %ax
        jne     2f
        movw    $9, %ax
        sti
        stc
        lretw   $2
2:      ljmp    *%cs:GuardNext

# The stack of the resident part follows; the link reserves it.

        .section .text.swap,"ax",@progbits
        .globl  SwapAndRun, StartSwap, ReleaseStore, HomeSegment, DriversSeen
        .globl  ProgramOffset, SystemBreak, SwapFileNameAt
# uint16_t SwapAndRun(uint8_t method): the run through the resident part,
# for the compiled code (32-bit call), with the image out to the store
# (SwapMethod) or in place (0): 0 after the run, 1 when the image could not
# be saved (nothing ran). The image is saved here on the resident stack,
# so that the checksum and the copy see the same bytes, the return into
# the image already on its stack. The segment registers come back as the
# image's own segment, which may have changed.
SwapAndRun:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    HomeSegment, %es
        movb    %al, %es:SwapMethod
        # While the image is out the shell's PSP names no environment: its
        # copy is in memory that is the program's, which DOS copies for the
        # program before it loads anything.
        xorw    %bx, %bx
        movw    EnvParagraph, %dx
        testw   %dx, %dx
        jz      1f
        testb   %al, %al
        jz      1f
        movw    %cs, %bx
        addw    %dx, %bx
        movw    $0, %es:0x2C
1:      movw    %bx, %es:ResidentExecBlock
        pushw   %cs
        pushw   $Back
        movw    %cs, %es:ImageSegment
        movw    %cs, XmsOut+8           # before the checksum: it is in the image
        movl    %esp, %es:ImageEsp
        movw    %es, %ax
        cli
        movw    %ax, %ss
        movw    $ResidentStackTop, %sp
        sti
        cmpb    $0, %es:SwapMethod
        movw    $RunPlain, %bx
        je      2f
        pushw   %cs
        pushw   $1f
        pushw   %es
        pushw   $Checksum
        lretw
1:      movw    %bx, %es:ImageSum
        call    SaveImage
        jc      NotSaved
        # The image's memory goes back to DOS: the block is cut to the
        # resident part, or freed when the image lives in a block of its
        # own. The few steps to the resident part run in memory that is
        # free, but that nothing takes before the program is loaded.
        movw    %cs, %ax
        movw    %es, %bx
        cmpw    %ax, %bx
        movw    %ax, %es
        movb    $0x49, %ah
        jne     3f
        movb    $0x4A, %ah
        movw    $__resident_paragraphs, %bx
3:      int     $0x21
        movw    HomeSegment, %es
        movw    $RunSwapped, %bx
        # The system's int 23h and 24h handlers for the program, as the
        # last DOS calls before its EXEC.
2:      pushw   %bx
        pushw   %ds
        ldsw    SystemBreak, %dx
        movw    $0x2523, %ax
        int     $0x21
        popw    %ds
        pushw   %ds
        ldsw    SystemCritical, %dx
        movb    $0x24, %al
        int     $0x21
        popw    %ds
        # The guard on: over the home block, and over the image's block
        # when the image stays in it.
        movw    %es, %es:GuardHome
        movw    %es, %ax
        cmpb    $0, %es:SwapMethod
        jne     4f
        movw    %cs, %ax
4:      movw    %ax, %es:GuardImage
        popw    %bx
        pushw   %es
        pushw   %bx
        pushw   %es
        popw    %ds
        lretw
NotSaved:
        movw    %cs, %ax
        cli
        movw    %ax, %ss
        movl    %es:ImageEsp, %esp
        sti
        movw    $1, %ax
        lretw
Back:
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        cld
        movw    EnvParagraph, %dx
        testw   %dx, %dx
        jz      1f
        addw    %bx, %dx
        movw    %dx, 0x2C
        movw    HomeSegment, %es
        movw    %dx, %es:0x2C
        movw    %bx, %es
1:      movzwl  %ax, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

# The image's bytes behind the resident part out to the store; DS = the
# image, ES = home. Carry set when the store failed.
SaveImage:
        movw    %es:SwapLength, %cx
        movb    %es:SwapMethod, %al
        cmpb    $2, %al
        je      SaveEms
        ja      SaveFile
        movw    $XmsOut, %si
        movb    $0x0B, %ah
        lcallw  *%es:XmsEntry
        cmpw    $1, %ax
        jne     SaveFailed
        ret
SaveFailed:
        stc
        ret

SaveEms:
        pushw   %es
        movw    %es:SwapHandle, %dx
        movb    $0x47, %ah
        int     $0x67
        testb   %ah, %ah
        jnz     3f
        xorw    %bx, %bx
1:      movw    %bx, %ax
        movb    $0x44, %ah
        int     $0x67
        testb   %ah, %ah
        jnz     2f
        incw    %bx
        cmpb    %es:EmsPages, %bl
        jb      1b
        movw    %es:EmsFrame, %es
        movw    $__resident_end, %si
        xorw    %di, %di
        shrw    $1, %cx
        rep movsw
2:      pushw   %ax                     # AH: 0 when copied
        movb    $0x48, %ah
        int     $0x67
        popw    %ax
3:      popw    %es
        testb   %ah, %ah
        jnz     SaveFailed
        ret

# Written, closed, and opened again not inherited and deny-all, so that
# no program run gets it; the length read back: a drive that only said it
# took the write (DOSBox on a full host disk) drops it at the close.
SaveFile:
        movw    %es:SwapHandle, %bx
        movb    $0x40, %ah
        movw    $__resident_end, %dx
        int     $0x21
        jc      SaveFailed
        cmpw    %cx, %ax
        jne     SaveFailed
        movb    $0x3E, %ah
        int     $0x21
        movw    $-1, %es:SwapHandle     # none until it is open again
        movw    SwapFileNameAt, %dx
        movw    $0x3D92, %ax
        int     $0x21
        jc      SaveFailed
        movw    %ax, %es:SwapHandle
        xchgw   %ax, %bx
        movw    $0x4202, %ax            # to the end: the length in DX:AX
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        jc      SaveFailed
        cmpw    %es:SwapLength, %ax
        jne     SaveFailed
        ret

# uint8_t StartSwap(uint16_t paragraphs, uint8_t off): the PSP made ready
# for the programs run: one blank FCB and the EXEC block. Unless off, the
# environment moved into the image and XMS or EMS taken for it: gives
# 1 (XMS), 2 (EMS) or 0 (neither, or off). At start: DS = ES = home.
StartSwap:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %cs, HomeSegment
        movw    %ax, %bx                # the block's paragraphs
        xorw    %ax, %ax                # the guard off, out of the chain
        movw    %ax, GuardHome
        movw    %ax, GuardImage
        movb    %al, GuardHooked
        movw    $0x5C, %di              # the FCB: default drive, blank name
        stosb
        movb    $' ', %al
        movw    $11, %cx
        rep stosb
        movb    $0, %al
        movb    $8, %cl
        rep stosb
        stosw                           # EXEC block at 70h: environment
        movw    $0x80, %ax
        call    2f                      # the tail at PSP:0080
        movw    $0x5C, %ax
        call    2f                      # both FCBs
        call    2f
        testb   %dl, %dl
        jnz     None
        # The environment block DOS made for the shell moves to the end of
        # the image: it then goes out with it, and its memory is the
        # programs'. Only a block of the shell's own, where it fits.
        movw    0x2C, %ax
        testw   %ax, %ax
        jz      5f
        decw    %ax
        movw    %ax, %es
        movw    %cs, %ax
        cmpw    %ax, %es:1
        jne     5f
        movw    %es:3, %cx
        pushw   %cs
        popw    %es
        movw    %bx, %si
        addw    %cx, %si
        cmpw    $0x1000, %si
        jae     5f
        pushw   %bx
        movw    %si, %bx
        movb    $0x4A, %ah
        int     $0x21
        popw    %bx
        jnc     4f
        movb    $0x4A, %ah              # a grow that fails still takes what there is
        int     $0x21
        jmp     5f
4:      movw    %bx, EnvParagraph
        movw    %bx, %di
        shlw    $4, %di
        shlw    $4, %cx
        movw    0x2C, %ax
        pushw   %ds
        movw    %ax, %ds
        xorw    %si, %si
        rep movsb
        popw    %ds
        movw    %ax, %es
        movb    $0x49, %ah
        int     $0x21
        pushw   %cs
        popw    %es
        movw    %di, %bx
        shrw    $4, %bx                 # the block's new size
        movw    %cs, %ax
        addw    EnvParagraph, %ax
        movw    %ax, 0x2C
5:      movw    %bx, ImageParagraphs
        shlw    $4, %bx
        subw    $__resident_end, %bx
        movw    %bx, SwapLength
        movw    %bx, XmsOut
        movw    $__resident_end, XmsOut+6
        movw    $0x4300, %ax
        int     $0x2F
        cmpb    $0x80, %al
        jne     Ems
        orb     $1, DriversSeen
        movw    $0x4310, %ax
        pushw   %bx
        int     $0x2F
        movw    %bx, XmsEntry
        movw    %es, XmsEntry+2
        pushw   %cs
        popw    %es
        popw    %dx
        addw    $1023, %dx              # in KiB
        rcrw    $1, %dx
        shrw    $9, %dx
        movb    $0x09, %ah
        lcallw  *XmsEntry
        cmpw    $1, %ax
        jne     Ems
        movw    %dx, XmsOut+10
        jmp     6f                      # AL = 1
        # A driver is there when its device name stands at offset 10 of
        # the segment int 67h points into.
Ems:
        xorw    %ax, %ax
        movw    %ax, %es
        movw    %es:0x67*4+2, %es
        movw    $10, %di
        movw    $EmsName, %si
        movw    $8, %cx
        repe cmpsb
        pushw   %cs
        popw    %es
        jne     None
        orb     $2, DriversSeen
        movb    $0x40, %ah
        int     $0x67
        testb   %ah, %ah
        jnz     None
        movb    $0x41, %ah
        int     $0x67
        testb   %ah, %ah
        jnz     None
        movw    %bx, EmsFrame
        movw    SwapLength, %bx
        addw    $16383, %bx             # in pages of 16 KiB
        rcrw    $1, %bx
        shrw    $13, %bx
        movb    %bl, EmsPages
        movb    $0x43, %ah
        int     $0x67
        testb   %ah, %ah
        jnz     None
        movb    $2, %al
6:      movw    %dx, SwapHandle
        jmp     7f
None:
        xorw    %ax, %ax
7:      movb    %al, SwapMethod         # the store held, for every way out
        movzbl  %al, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        retl
2:      stosw
        movw    %cs, %ax
        stosw
        ret

# void ReleaseStore(uint8_t store): the XMS block or the EMS pages given
# back.
ReleaseStore:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        movw    HomeSegment, %ds
        movb    %al, SwapMethod
        pushw   %cs
        pushw   $1f
        pushw   %ds
        pushw   $Release
        lretw
1:      movb    $0, SwapMethod
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .section .rodata.swap,"a",@progbits
EmsName:        .ascii "EMMXXXX0"

        .section .bss.swap,"aw",@nobits
        .balign 2
HomeSegment:    .word 0
DriversSeen:    .byte 0                 # bit 0: an XMS driver answered, bit 1: an EMS one
        .balign 2
EnvParagraph:   .word 0                 # where the environment lies in the image, 0: a block of its own
# For the way to the resident part's EXEC: the program's name, the int 23h
# and 24h handlers the programs get.
ProgramOffset:  .word 0
SwapFileNameAt: .word 0                 # the run's swap file, in the image
SystemBreak:    .long 0
SystemCritical: .long 0
# The XMS move out: length, handle 0 (conventional memory) at
# __resident_end:image, the XMS handle at offset 0.
XmsOut:         .skip 16

        .section .note.GNU-stack,"",@progbits
