// RUNCODE, a test helper: "RUNCODE OUTFILE PROGRAM [ARGUMENTS]" runs
// PROGRAM (its full name, as C:\KESTO.COM) with the arguments as its
// command tail, then writes "<exit code> <way of ending>" and CR LF into
// OUTFILE, the way of ending as DOS gives it (0 normal, 1 Ctrl-C,
// 2 critical error, 3 resident). A program that cannot be started gives
// "-<DOS error>".
#include <stdint.h>
#include "platform/pc/dos_call.h"
#include "platform/pc/real_mode.h"

extern "C" uint8_t __stack_top[];

namespace {
struct ExecBlock {
    uint16_t Environment;
    uint16_t TailOffset, TailSegment;
    uint16_t Fcb1Offset, Fcb1Segment;
    uint16_t Fcb2Offset, Fcb2Segment;
} __attribute__((packed));

const uint8_t BlankFcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
uint8_t ChildTail[128];

uint16_t Dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, bool& carry) {
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(bx), "c"(cx), "d"(dx) : "memory");
    return ax;
}

uint8_t PutNumber(char* at, uint16_t v) {
    char digits[6];
    uint8_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v = static_cast<uint16_t>(v / 10);
    } while (v);
    for (uint8_t i = 0; i < n; ++i) at[i] = digits[n - 1 - i];
    return n;
}
}  // namespace

extern "C" [[noreturn]] void PcStart() {
    uint8_t length = *reinterpret_cast<volatile uint8_t*>(0x80);
    const char* tail = reinterpret_cast<const char*>(0x81);
    char out[80], program[80];
    uint8_t i = 0;
    char* words[2] = {out, program};
    for (char* w : words) {
        uint8_t n = 0;
        while (i < length && tail[i] == ' ') ++i;
        while (i < length && tail[i] != ' ' && n < 79) w[n++] = tail[i++];
        w[n] = 0;
    }
    bool carry;
    uint8_t n = 0;
    while (i < length && n < 126) ChildTail[1 + n++] = static_cast<uint8_t>(tail[i++]);
    ChildTail[0] = n;
    ChildTail[1 + n] = 13;

    // Keep only this program's own memory, so the child gets the rest.
    uint16_t paragraphs = static_cast<uint16_t>((reinterpret_cast<uint32_t>(__stack_top) + 15) >> 4);
    Dos(0x4A00, paragraphs, 0, 0, carry);

    uint16_t segment = CodeSegment();
    ExecBlock block = {0, NearOffset(ChildTail), segment, NearOffset(BlankFcb), segment,
                       NearOffset(BlankFcb), segment};
    uint16_t error = ExecProgram(program, &block);
    char line[16];
    uint8_t k = 0;
    uint8_t code = 255;
    if (error) {
        line[k++] = '-';
        k = static_cast<uint8_t>(k + PutNumber(line + k, error));
    } else {
        uint16_t result = Dos(0x4D00, 0, 0, 0, carry);
        code = static_cast<uint8_t>(result);
        k = PutNumber(line, code);
        line[k++] = ' ';
        k = static_cast<uint8_t>(k + PutNumber(line + k, static_cast<uint16_t>(result >> 8)));
    }
    line[k++] = 13;
    line[k++] = 10;
    uint16_t handle = Dos(0x3C00, 0, 0, NearOffset(out), carry);
    if (!carry) {
        Dos(0x4000, handle, k, NearOffset(line), carry);
        Dos(0x3E00, handle, 0, 0, carry);
    }
    Dos(static_cast<uint16_t>(0x4C00 | code), 0, 0, 0, carry);
    __builtin_unreachable();
}
