# Resident part of KEYFEED, the test-only key feeder: an int 16h hook that
# plays a key script and writes screen dumps. Plain 16-bit code; it runs
# inside whatever program reads the keyboard, so it reaches its data
# through CS. The script is an array of 16-bit words [FeedNext, FeedEnd):
#   FFFFh   write a screen dump (DUMPnn.BIN beside the script, nn = 00..99)
#   FFFEh   Ctrl-Break: call int 1Bh as the BIOS would
#   other   a key as int 16h gives it (scan code high, character low)
# AH=00h/10h take the next key: the markers in front of it run first.
# AH=01h/11h look at the next key without taking it; markers in front of a
# key wait for the read, markers at the very end run at the first look
# that reaches them, so that a final dump shows the screen once the
# program has caught up. AH=00h/01h give gray-key codes xxE0h as xx00h,
# as the BIOS does. While the BIOS buffer holds keys, or the script is
# done, every call goes to the original handler.
# AH=F0h (the loader's /D) writes a dump at once.
# When a read, or a long run of looks, finds the script used up, one last
# dump is written with the "waiting" flag, so that the harness can end a
# session in which the program waits for a key that will not come.
# An int 10h hook counts the bells rung through the BIOS teletype.
# Each dump is the page's cells and a 14-byte trailer: columns, rows,
# cursor column and row (from 0), then 16-bit words: the dump's number,
# the bells so far, the index of the next script word, the flags (bit 0:
# waiting, bit 1: written by /D) and the program runs so far (the word at
# 0040:00F0, which the stand-in command interpreter counts up).
        .code16

        .section .data.feeder,"aw",@progbits
        .globl  FeedOld16, FeedOld10, FeedNext, FeedEnd, FeedStart, FeedInDos, FeedDumpName, FeedDumpDigits
        .balign 4
FeedOld16:      .long 0         # the original int 16h
FeedOld10:      .long 0         # the original int 10h
FeedInDos:      .long 0         # the InDOS flag (int 21h AH=34h)
FeedNext:       .word 0
FeedEnd:        .word 0
FeedStart:      .word 0
FeedWaited:     .byte 0
        .balign 2
FeedEmptyLooks: .word 0
FeedDumps:      .word 0
FeedDumpDigits: .word 0         # offset of "nn" in FeedDumpName
FeedBusy:       .byte 0
FeedSignalDump: .ascii "\001FDRUN DUMP\n"
FeedSignalWait: .ascii "\001FDRUN WAIT\n"
FeedDumpName:   .skip 96        # "Y:\DIR\DUMP00.BIN", 0
        .balign 2
FeedSavedSp:    .word 0
FeedSavedSs:    .word 0
FeedTrailer:    .byte 0, 0, 0, 0        # columns, rows, cursor column, row
FeedTrailerNumber:  .word 0
FeedBells:          .word 0
FeedTrailerNext:    .word 0
FeedTrailerFlags:   .word 0
FeedTrailerRuns:    .word 0

        .section .bss.feeder,"aw",@nobits
        .balign 2
FeedStack:      .skip 512
FeedStackTop:

        .section .text.feeder,"ax",@progbits
        .globl  FeedInt16, FeedInt10
FeedInt10:
        cmpw    $0x0E07, %ax
        jne     1f
        incw    %cs:FeedBells
1:      ljmp    *%cs:FeedOld10

FeedInt16:
        cmpb    $0, %cs:FeedBusy
        jne     FeedChain
        cmpb    $0xF0, %ah
        je      FeedDumpNow
        cmpb    $0x00, %ah
        je      FeedRead
        cmpb    $0x10, %ah
        je      FeedRead
        cmpb    $0x01, %ah
        je      FeedPeek
        cmpb    $0x11, %ah
        je      FeedPeek
FeedChain:
        ljmp    *%cs:FeedOld16

FeedDumpNow:
        movw    $2, %cs:FeedTrailerFlags
        call    FeedDump
        movw    $0, %cs:FeedTrailerFlags
        iret

# ZF=1 when the BIOS keyboard buffer is empty. Keeps every register.
FeedBiosEmpty:
        pushw   %ds
        pushw   %bx
        movw    $0x40, %bx
        movw    %bx, %ds
        movw    0x1A, %bx
        cmpw    0x1C, %bx
        popw    %bx
        popw    %ds
        ret

FeedRead:
        call    FeedBiosEmpty
        jne     FeedChain
        pushw   %bx
1:      movw    %cs:FeedNext, %bx
        cmpw    %cs:FeedEnd, %bx
        jae     2f
        movw    %cs:(%bx), %bx
        addw    $2, %cs:FeedNext
        cmpw    $0xFFFE, %bx
        jae     3f
        call    FeedTranslate           # a key: BX -> AX
        popw    %bx
        iret
3:      call    FeedMarker
        jmp     1b
2:      popw    %bx
        call    FeedWaiting
        jmp     FeedChain

FeedPeek:
        call    FeedBiosEmpty
        jne     FeedChain
        pushw   %bx
        pushw   %si
1:      movw    %cs:FeedNext, %si
2:      cmpw    %cs:FeedEnd, %si
        jae     4f
        movw    %cs:(%si), %bx
        addw    $2, %si
        cmpw    $0xFFFE, %bx
        jae     2b                      # markers in front of a key wait
        call    FeedTranslate
        popw    %si
        popw    %bx
        pushw   %bp                     # ZF=0 in the caller's flags
        movw    %sp, %bp
        andw    $0xFFBF, 6(%bp)
        popw    %bp
        iret
4:      movw    %cs:FeedNext, %si       # only markers left: run the first
        cmpw    %cs:FeedEnd, %si
        jae     5f
        addw    $2, %cs:FeedNext
        movw    %cs:(%si), %bx
        call    FeedMarker
        jmp     1b
5:      popw    %si
        popw    %bx
        call    FeedLookedAtEnd
        jmp     FeedChain

# BX = key word, AH = the function. Gives AX.
FeedTranslate:
        testb   $0x10, %ah
        movw    %bx, %ax
        jnz     1f
        cmpb    $0xE0, %al
        jne     1f
        testb   %ah, %ah
        jz      1f
        xorb    %al, %al
1:      ret

# A look finds the script used up. One look may be a program throwing
# away waiting keys; a program that waits looks again and again.
FeedLookedAtEnd:
        incw    %cs:FeedEmptyLooks
        cmpw    $2000, %cs:FeedEmptyLooks
        jb      1f
        call    FeedWaiting
1:      ret

# The script is used up and a key is asked for: the waiting dump, once.
FeedWaiting:
        cmpb    $0, %cs:FeedWaited
        jne     1f
        movb    $1, %cs:FeedWaited
        movw    $1, %cs:FeedTrailerFlags
        call    FeedDump
        movw    $0, %cs:FeedTrailerFlags
1:      ret

# BX = a marker word. Keeps every register.
FeedMarker:
        cmpw    $0xFFFE, %bx
        jne     FeedDump
        incb    %cs:FeedBusy
        int     $0x1b
        decb    %cs:FeedBusy
        ret

# The active text page and a 6-byte trailer into the next dump file.
FeedDump:
        pushw   %ax
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %si
        pushw   %di
        pushw   %ds
        pushw   %es
        pushw   %bp
        pushf
        incb    %cs:FeedBusy
        movw    %ss, %cs:FeedSavedSs
        movw    %sp, %cs:FeedSavedSp
        movw    %cs, %ax
        cli
        movw    %ax, %ss
        movw    $FeedStackTop, %sp
        sti
        movw    %ax, %ds
        cld
        # DOS may be used only when it is not busy: InDOS 0 (the program
        # called int 16h itself) or 1 (from DOS's console input).
        les     FeedInDos, %bx
        cmpb    $1, %es:(%bx)
        ja      9f
        movw    FeedDumps, %ax
        movw    %ax, FeedTrailerNumber
        movw    FeedNext, %bx
        subw    FeedStart, %bx
        shrw    $1, %bx
        movw    %bx, FeedTrailerNext
        movb    $10, %cl
        divb    %cl                     # AL tens, AH ones
        addw    $0x3030, %ax
        movw    FeedDumpDigits, %bx
        movb    %al, (%bx)
        movb    %ah, 1(%bx)
        movw    $0x40, %ax
        movw    %ax, %es
        movb    %es:0x4A, %al           # columns
        movb    %al, FeedTrailer
        movb    %es:0x84, %al           # rows less one (0 before the EGA)
        incb    %al
        cmpb    $1, %al
        ja      1f
        movb    $25, %al
1:      movb    %al, FeedTrailer+1
        movb    %es:0x62, %bl           # active page
        xorb    %bh, %bh
        shlw    $1, %bx
        movw    %es:0x50(%bx), %ax      # its cursor: AL column, AH row
        movw    %ax, FeedTrailer+2
        movw    %es:0xF0, %ax
        movw    %ax, FeedTrailerRuns
        movw    $0x3c00, %ax
        xorw    %cx, %cx
        movw    $FeedDumpName, %dx
        int     $0x21
        jc      9f
        movw    %ax, %bx
        movb    FeedTrailer, %al        # CX = columns * rows * 2
        mulb    FeedTrailer+1
        shlw    $1, %ax
        movw    %ax, %cx
        movw    $0x40, %ax
        movw    %ax, %es
        movw    %es:0x4E, %dx           # start of the page
        movw    $0xB800, %ax
        cmpb    $7, %es:0x49
        jne     2f
        movw    $0xB000, %ax
2:      movw    %ax, %ds
        movw    $0x4000, %ax
        int     $0x21
        movw    %cs, %ax
        movw    %ax, %ds
        movw    $0x4000, %ax
        movw    $14, %cx
        movw    $FeedTrailer, %dx
        int     $0x21
        movw    $0x3e00, %ax
        int     $0x21
        incw    FeedDumps
        # On a machine whose disks are read back only at the end (QEMU),
        # the dump must be on the disk and the harness told of it: the
        # buffers are written out and a line goes to the debug port 0E9h,
        # which DOSBox ignores.
        movb    $0x0d, %ah
        int     $0x21
        movw    $FeedSignalDump, %si
        testb   $1, FeedTrailerFlags
        jz      3f
        movw    $FeedSignalWait, %si
3:      movw    $0xe9, %dx
4:      lodsb
        outb    %al, %dx
        cmpb    $10, %al
        jne     4b
9:      cli
        movw    %cs:FeedSavedSs, %ss
        movw    %cs:FeedSavedSp, %sp
        sti
        decb    %cs:FeedBusy
        popf
        popw    %bp
        popw    %es
        popw    %ds
        popw    %di
        popw    %si
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ax
        ret

        .section .note.GNU-stack,"",@progbits
