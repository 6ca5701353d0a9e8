// FREEMEM, a helper of the memory benchmark: "FREEMEM FILE" writes the
// bytes of conventional memory DOS gave this program (its whole block,
// PSP included) as a decimal number into FILE. Run directly, through the
// command interpreter and from inside the shell, it shows what each of
// them leaves to a program.
#include <stdint.h>
#include "platform/pc/real_mode.h"

extern "C" [[noreturn]] void PcStart() {
    uint8_t length = *reinterpret_cast<volatile uint8_t*>(0x80);
    const char* tail = reinterpret_cast<const char*>(0x81);
    char name[80];
    uint8_t n = 0;
    for (uint8_t i = 0; i < length && n < 79; ++i)
        if (tail[i] != ' ') name[n++] = tail[i];
    name[n] = 0;
    uint32_t bytes = static_cast<uint32_t>(static_cast<uint16_t>(*reinterpret_cast<volatile uint16_t*>(2) - CodeSegment())) << 4;
    char text[12];
    uint8_t k = sizeof text;
    text[--k] = 10;
    text[--k] = 13;
    do {
        text[--k] = static_cast<char>('0' + bytes % 10);
        bytes /= 10;
    } while (bytes);
    uint16_t ax = 0x3C00;
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "c"(0), "d"(NearOffset(name)) : "memory");
    if (!carry) {
        uint16_t handle = ax;
        ax = 0x4000;
        asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry)
                     : "b"(handle), "c"(static_cast<uint16_t>(sizeof text - k)), "d"(NearOffset(text + k)) : "memory");
        ax = 0x3E00;
        asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "memory", "cc");
    }
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00)));
    __builtin_unreachable();
}
