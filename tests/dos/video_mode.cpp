// VIDEOMOD, a test helper that leaves the screen as some programs do:
// "VIDEOMOD G" leaves graphics mode 13h (320x200, 256 colours) with a
// picture drawn, "VIDEOMOD T" leaves 80x50 colour text (the 8x8 font of
// a VGA) with its screen filled, "VIDEOMOD B" leaves the BIOS data of
// the screen as no mode has it (no columns, 255 rows, the active page 5 at
// an offset beyond video memory) and "VIDEOMOD F" puts 80x25, page 0 back
// there, the screen as it is.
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
    } else if (what == 'b' || what == 'f') {
        bool bad = what == 'b';
        PokeWord(BiosDataSegment, 0x4A, bad ? 0 : 80);
        PokeByte(BiosDataSegment, 0x84, bad ? 254 : 24);
        PokeWord(BiosDataSegment, 0x4E, bad ? 0xFFF0 : 0);
        PokeByte(BiosDataSegment, 0x62, bad ? 5 : 0);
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
