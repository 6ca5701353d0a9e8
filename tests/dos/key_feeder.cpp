// KEYFEED, the loader of the test-only key feeder (key_feeder.S): it hooks
// int 16h (keys, dumps) and int 10h (the bell count).
//   KEYFEED Y:\KEYS.BIN   loads the script, hooks int 16h and stays resident;
//                         the dumps go beside the script as DUMP00.BIN ...
//   KEYFEED /D            writes a dump at once through the resident part.
// Exit code 1 when the script cannot be read.
#include <stdint.h>
#include "platform/pc/real_mode.h"

extern "C" {
void FeedInt16();
void FeedInt10();
extern uint32_t FeedOld16, FeedOld10, FeedInDos;
extern uint16_t FeedNext, FeedEnd, FeedStart, FeedDumpDigits;
extern char FeedDumpName[96];
extern uint8_t __heap_start[];
extern uint8_t __heap_request[];
}

namespace {
bool Dos(uint16_t& ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(bx), "c"(cx), "d"(dx) : "memory");
    return !carry;
}

[[noreturn]] void Quit(const char* dollarText, uint8_t code) {
    uint16_t ax = 0x0900;
    Dos(ax, 0, 0, NearOffset(dollarText));
    ax = static_cast<uint16_t>(0x4C00 | code);
    Dos(ax, 0, 0, 0);
    __builtin_unreachable();
}
}  // namespace

extern "C" [[noreturn]] void PcStart() {
    uint8_t tailLength = *reinterpret_cast<volatile uint8_t*>(0x80);
    const char* tail = reinterpret_cast<const char*>(0x81);
    char name[80];
    uint8_t n = 0;
    for (uint8_t i = 0; i < tailLength; ++i) {
        if (tail[i] == '/' && i + 1 < tailLength && (tail[i + 1] | 32) == 'd') {
            uint16_t ax = 0xF000;
            asm volatile("int $0x16" : "+a"(ax) : : "memory");
            ax = 0x4C00;
            Dos(ax, 0, 0, 0);
        }
        if (tail[i] != ' ' && n < 79) name[n++] = tail[i];
    }
    name[n] = 0;
    if (n == 0) Quit("usage: KEYFEED script | KEYFEED /D\r\n$", 1);

    uint16_t ax = 0x3D00;
    if (!Dos(ax, 0, 0, NearOffset(name))) Quit("KEYFEED: cannot open the script\r\n$", 1);
    uint16_t handle = ax;
    ax = 0x3F00;
    uint16_t room = static_cast<uint16_t>(reinterpret_cast<uint32_t>(__heap_request));
    if (!Dos(ax, handle, room, NearOffset(__heap_start))) Quit("KEYFEED: cannot read the script\r\n$", 1);
    uint16_t length = ax;
    ax = 0x3E00;
    Dos(ax, handle, 0, 0);
    FeedStart = FeedNext = NearOffset(__heap_start);
    FeedEnd = static_cast<uint16_t>(FeedNext + (length & ~1u));

    // The dumps go into the script's folder.
    uint8_t folder = 0;
    for (uint8_t i = 0; i < n; ++i)
        if (name[i] == '\\' || name[i] == ':') folder = static_cast<uint8_t>(i + 1);
    const char* dump = "DUMP00.BIN";
    uint8_t k = 0;
    for (; k < folder; ++k) FeedDumpName[k] = name[k];
    FeedDumpDigits = NearOffset(FeedDumpName + k + 4);
    for (uint8_t i = 0; dump[i]; ++i) FeedDumpName[k++] = dump[i];
    FeedDumpName[k] = 0;

    uint16_t es, bx;
    ax = 0x3400;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    FeedInDos = (static_cast<uint32_t>(es) << 16) | bx;
    ax = 0x3516;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    FeedOld16 = (static_cast<uint32_t>(es) << 16) | bx;
    ax = 0x2516;
    Dos(ax, 0, 0, NearOffset(reinterpret_cast<const void*>(FeedInt16)));  // DS = CS
    ax = 0x3510;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    FeedOld10 = (static_cast<uint32_t>(es) << 16) | bx;
    ax = 0x2510;
    Dos(ax, 0, 0, NearOffset(reinterpret_cast<const void*>(FeedInt10)));

    uint16_t paragraphs = static_cast<uint16_t>((FeedEnd + 15u) >> 4);
    ax = 0x3100;
    Dos(ax, 0, 0, paragraphs);
    __builtin_unreachable();
}
