// RESIDENT, a test helper that does to the shell what resident and careless
// programs do:
//   RESIDENT H FILE   hooks 1Bh, 23h and 24h (each handler goes on to the
//                     one before it), writes its own segment as four hex
//                     digits into FILE and stays resident;
//   RESIDENT T FILE   hooks int 21h (the handler goes on to the one
//                     before it), writes its own segment into FILE and
//                     stays resident;
//   RESIDENT V FILE   writes the handlers of 1Bh, 23h, 24h and 21h it
//                     finds as "SSSS:OOOO" each, blank-separated, into FILE;
//   RESIDENT /C ...   named as COMSPEC, it ends the program that runs it
//                     (the shell) as DOS does for "Abort" at its own
//                     critical-error question;
//   RESIDENT G|S|D|F FILE  run through the command interpreter, asks DOS
//                     to grow (AH=4Ah, all there is), shrink (AH=4Ah, to one
//                     paragraph, or deep: to 32) or free (AH=49h) the
//                     memory block of the shell that runs it (a parent
//                     named KESTO), and writes DOS's answer ("CF AX"), or
//                     "?" when there is no such shell, into FILE.
// "-" serves as well as "/" (the shell turns "/" into "\").
#include <stdint.h>
#include "platform/pc/real_mode.h"

extern "C" {
extern uint32_t Previous[4];
void Hook1B();
void Hook23();
void Hook24();
void Hook21();
extern uint8_t __stack_top[];
}

asm(R"(
        .code16
        .section .text.hooks,"ax",@progbits
        .globl  Hook1B, Hook23, Hook24, Previous
Hook1B: ljmp    *%cs:Previous
Hook23: ljmp    *%cs:Previous+4
Hook24: ljmp    *%cs:Previous+8
Hook21: ljmp    *%cs:Previous+12
        .balign 4
Previous: .long 0, 0, 0, 0
        .text
)");

namespace {
uint16_t Dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, bool& carry) {
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry), "+b"(bx) : "c"(cx), "d"(dx) : "memory");
    return ax;
}

uint32_t GetVector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    return (static_cast<uint32_t>(es) << 16) | bx;
}

char Text[64];
uint8_t Length;

void Hex(uint16_t v) {
    for (int8_t shift = 12; shift >= 0; shift = static_cast<int8_t>(shift - 4)) {
        uint8_t d = static_cast<uint8_t>((v >> shift) & 15);
        Text[Length++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    }
}

// The shell that runs this one through its command interpreter: the
// interpreter's parent. FreeDOS's interpreter names itself as its own
// parent; there the shell is the program whose memory block DOS named
// KESTO.
uint16_t ShellAbove(uint16_t psp) {
    uint16_t parent = PeekWord(psp, 0x16);
    uint16_t grand = PeekWord(parent, 0x16);
    if (grand != parent) return grand;
    uint16_t list, first;
    asm volatile("pushw %%es\n\tmovb $0x52, %%ah\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
                 : "=r"(list), "=b"(first) : : "ax", "memory");
    // The name ends with a 0 when shorter than 8, and what follows it is
    // not cleared.
    static const char Name[6] = "KESTO";
    for (uint16_t block = PeekWord(list, static_cast<uint16_t>(first - 2));; block = static_cast<uint16_t>(block + PeekWord(block, 3) + 1)) {
        uint8_t k = 0;
        while (k < 6 && PeekByte(block, static_cast<uint16_t>(8 + k)) == static_cast<uint8_t>(Name[k])) ++k;
        if (k == 6 && PeekWord(block, 1) == block + 1) return static_cast<uint16_t>(block + 1);
        if (PeekByte(block, 0) != 'M') return 0;
    }
}

void WriteFile(const char* name) {
    bool carry;
    Text[Length++] = 13;
    Text[Length++] = 10;
    uint16_t handle = Dos(0x3C00, 0, 0, NearOffset(name), carry);
    if (carry) return;
    Dos(0x4000, handle, Length, NearOffset(Text), carry);
    Dos(0x3E00, handle, 0, 0, carry);
}
}  // namespace

extern "C" [[noreturn]] void PcStart() {
    uint8_t length = *reinterpret_cast<volatile uint8_t*>(0x80);
    const char* tail = reinterpret_cast<const char*>(0x81);
    char name[84];
    uint8_t n = 0;
    char mode = 0;
    for (uint8_t i = 0; i < length && n < 79; ++i) {
        if ((tail[i] == '/' || tail[i] == '-') && i + 1 < length && !mode) {
            mode = static_cast<char>(tail[++i] & 0xDF);
            continue;
        }
        if (tail[i] != ' ') name[n++] = tail[i];
    }
    name[n] = 0;
    bool carry;
    uint16_t psp = CodeSegment();
    if (mode == 'C') {
        // Its own block stays behind, orphaned: the least of it.
        uint16_t keep = static_cast<uint16_t>((reinterpret_cast<uint32_t>(__stack_top) + 15) >> 4);
        asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4A00)), "b"(keep) : "memory", "cc");
        Dos(0x5000, PeekWord(psp, 0x16), 0, 0, carry);  // the parent is the current program
        Dos(0x4C02, 0, 0, 0, carry);
    }
    if (mode == 'H' || mode == 'T') {
        static const uint8_t vectors[4] = {0x1B, 0x23, 0x24, 0x21};
        void (*const hooks[4])() = {Hook1B, Hook23, Hook24, Hook21};
        for (uint8_t i = mode == 'T' ? 3 : 0; i < (mode == 'T' ? 4 : 3); ++i) {
            Previous[i] = GetVector(vectors[i]);
            uint16_t ax = static_cast<uint16_t>(0x2500 | vectors[i]);
            Dos(ax, 0, 0, NearOffset(reinterpret_cast<const void*>(hooks[i])), carry);
        }
        Hex(psp);
        WriteFile(name);
        uint16_t keep = static_cast<uint16_t>((reinterpret_cast<uint32_t>(__stack_top) + 15) >> 4);
        Dos(0x3100, 0, 0, keep, carry);
    } else if (mode == 'G' || mode == 'S' || mode == 'D' || mode == 'F') {
        uint16_t shell = ShellAbove(psp);
        if (!shell) {
            Text[Length++] = '?';
            WriteFile(name);
            asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C01)));
        }
        uint16_t ax = mode == 'F' ? 0x4900 : 0x4A00;
        uint16_t bx = mode == 'G' ? 0xFFFF : mode == 'D' ? 32 : 1;
        asm volatile("pushw %%es\n\tmovw %3, %%es\n\tint $0x21\n\tpopw %%es"
                     : "+a"(ax), "+b"(bx), "=@ccc"(carry) : "r"(shell) : "memory");
        Text[Length++] = carry ? '1' : '0';
        Text[Length++] = ' ';
        Hex(ax);
        WriteFile(name);
    } else if (mode == 'V') {
        static const uint8_t vectors[4] = {0x1B, 0x23, 0x24, 0x21};
        for (uint8_t v : vectors) {
            uint32_t h = GetVector(v);
            if (Length) Text[Length++] = ' ';
            Hex(static_cast<uint16_t>(h >> 16));
            Text[Length++] = ':';
            Hex(static_cast<uint16_t>(h));
        }
        WriteFile(name);
    }
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00)));
    __builtin_unreachable();
}
