// FREEMEM, a helper of the memory benchmark and the swap tests:
//   FREEMEM FILE      writes the bytes of conventional memory DOS gave this
//                     program (its whole block, PSP included) as a decimal
//                     number into FILE;
//   FREEMEM /F FILE   fills every paragraph of that block behind its own
//                     first 4 KiB with a pattern, reads it back and writes
//                     "ok" or "bad" and the number;
//   FREEMEM /R FILE   writes the number, then stays resident with 4 KiB;
//   FREEMEM /S DIR\   overwrites the start of every file in DIR, hidden
//                     ones too.
// "-" serves as well as "/" (the shell turns "/" into "\").
// Run directly, through the command interpreter and from inside the shell,
// it shows what each of them leaves to a program.
#include <stdint.h>
#include "platform/pc/real_mode.h"

namespace {
uint16_t Dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, bool& carry) {
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(bx), "c"(cx), "d"(dx) : "memory");
    return ax;
}

void WriteFile(const char* name, const char* text, uint16_t count) {
    bool carry;
    uint16_t handle = Dos(0x3C00, 0, 0, NearOffset(name), carry);
    if (carry) return;
    Dos(0x4000, handle, count, NearOffset(text), carry);
    Dos(0x3E00, handle, 0, 0, carry);
}

// Every file of the directory, hidden or not, gets 512 bytes of zeros at
// its start.
void Spoil(char* dir, uint8_t n) {
    static const char mask[] = "*.*";
    for (uint8_t i = 0; i < 4; ++i) dir[n + i] = mask[i];
    static uint8_t dta[43];
    static uint8_t zeros[512];
    bool carry;
    Dos(0x1A00, 0, 0, NearOffset(dta), carry);
    for (uint16_t f = 0x4E00; Dos(f, 0, 0x02, NearOffset(dir), carry), !carry; f = 0x4F00) {
        if (dta[21] & 0x18) continue;
        uint8_t k = 0;
        while (dta[30 + k]) { dir[n + k] = static_cast<char>(dta[30 + k]); ++k; }
        dir[n + k] = 0;
        uint16_t handle = Dos(0x3D42, 0, 0, NearOffset(dir), carry);  // deny none
        if (!carry) {
            Dos(0x4000, handle, sizeof zeros, NearOffset(zeros), carry);
            Dos(0x3E00, handle, 0, 0, carry);
        }
        for (uint8_t i = 0; i < 4; ++i) dir[n + i] = mask[i];
    }
}
}  // namespace

extern "C" [[noreturn]] void PcStart() {
    uint8_t length = *reinterpret_cast<volatile uint8_t*>(0x80);
    const char* tail = reinterpret_cast<const char*>(0x81);
    char name[84];
    uint8_t n = 0;
    char mode = 0;
    for (uint8_t i = 0; i < length && n < 79; ++i) {
        if ((tail[i] == '/' || tail[i] == '-') && i + 1 < length) {
            mode = static_cast<char>(tail[++i] & 0xDF);
            continue;
        }
        if (tail[i] != ' ') name[n++] = tail[i];
    }
    name[n] = 0;
    if (mode == 'S') {
        Spoil(name, n);
        asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00)));
        __builtin_unreachable();
    }
    uint16_t psp = CodeSegment();
    uint16_t top = *reinterpret_cast<volatile uint16_t*>(2);
    uint32_t bytes = static_cast<uint32_t>(static_cast<uint16_t>(top - psp)) << 4;
    char text[16];
    uint8_t k = sizeof text;
    text[--k] = 10;
    text[--k] = 13;
    do {
        text[--k] = static_cast<char>('0' + bytes % 10);
        bytes /= 10;
    } while (bytes);
    if (mode == 'F') {
        bool good = true;
        for (uint16_t s = static_cast<uint16_t>(psp + 0x100); s < top; ++s)
            FillFarWords(s, 0, static_cast<uint16_t>(s ^ 0xA55A), 8);
        for (uint16_t s = static_cast<uint16_t>(psp + 0x100); s < top; ++s)
            for (uint16_t w = 0; w < 16; w = static_cast<uint16_t>(w + 2))
                if (PeekWord(s, w) != static_cast<uint16_t>(s ^ 0xA55A)) good = false;
        text[--k] = ' ';
        const char* word = good ? "ko" : "dab";
        while (*word) text[--k] = *word++;
    }
    WriteFile(name, text + k, static_cast<uint16_t>(sizeof text - k));
    if (mode == 'R') asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x3100)), "d"(static_cast<uint16_t>(0x100)));
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00)));
    __builtin_unreachable();
}
