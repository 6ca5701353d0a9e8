#include "platform/run_error.h"
#include "platform/backend.h"
#include "platform/dos.h"

namespace {
char HexDigit(uint16_t v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

[[gnu::noinline]] void PutHex4(char*& p, uint16_t v) {
    for (int shift = 12; shift >= 0; shift -= 4) *p++ = HexDigit((v >> shift) & 15);
}
}  // namespace

void StopWithRunError(uint16_t code, uint8_t module, uint8_t step) {
    char text[40];
    char* p = text;
    const char* head = "Runtime error ";
    while (*head) *p++ = *head++;
    uint16_t c = code % 1000;
    *p++ = static_cast<char>('0' + c / 100);
    *p++ = static_cast<char>('0' + c / 10 % 10);
    *p++ = static_cast<char>('0' + c % 10);
    const char* at = " at ";
    while (*at) *p++ = *at++;
    PutHex4(p, module);
    *p++ = ':';
    PutHex4(p, step);
    *p++ = '.';
    *p++ = '\r';
    *p++ = '\n';
    BackendWriteStandardOutput(text, static_cast<uint16_t>(p - text));
    BackendExit(static_cast<uint8_t>(code));
}

void EndProgram(uint8_t code) { BackendExit(code); }
