// VIDEOMOD, a test helper that leaves the screen as some programs do:
// "VIDEOMOD G" leaves graphics mode 13h (320x200, 256 colours) with a
// picture drawn, "VIDEOMOD T" leaves 80x50 colour text (the 8x8 font of
// a VGA) with its screen filled.
#include <stdint.h>
#include "platform/pc/real_mode.h"

namespace {
void Video(uint16_t ax, uint16_t bx = 0) {
    asm volatile("int $0x10" : "+a"(ax), "+b"(bx) : : "cx", "dx", "memory");
}
}  // namespace

extern "C" [[noreturn]] void PcStart() {
    uint8_t length = *reinterpret_cast<volatile uint8_t*>(0x80);
    const char* tail = reinterpret_cast<const char*>(0x81);
    char what = 0;
    for (uint8_t i = 0; i < length && !what; ++i)
        if (tail[i] != ' ') what = static_cast<char>(tail[i] | 0x20);
    if (what == 'g') {
        Video(0x0013);
        // Stripes over the whole picture, so that nothing of it looks blank.
        for (uint16_t at = 0; at < 64000; ++at) PokeByte(0xA000, at, static_cast<uint8_t>(at / 320));
    } else if (what == 't') {
        Video(0x0003);
        Video(0x1112);  // the 8x8 font: 50 rows
        for (uint16_t at = 0; at < 80 * 50; ++at) PokeWord(0xB800, static_cast<uint16_t>(2 * at), 0x1E00 | 'x');
        uint16_t ax = 0x0200;  // the cursor to the start of the last row
        asm volatile("int $0x10" : "+a"(ax) : "b"(0), "d"(49 << 8) : "memory");
    }
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00)));
    __builtin_unreachable();
}
