/*
 * Lays the digits over the zeros of a fixed message, writes it to standard output and exits, so
 * the length of the message stays the same.
 */
#include "platform/run_error.h"
#include "platform/backend.h"
#include "platform/dos.h"

void PutDigits(char* end, uint16_t v, uint8_t base, uint8_t places) {
    while (places--) {
        uint8_t d = static_cast<uint8_t>(v % base);
        *--end = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        v = static_cast<uint16_t>(v / base);
    }
}

void StopWithRunError(uint16_t code, uint8_t module, uint8_t step) {
    char text[] = "Runtime error 000 at 0000:0000.\r\n";
    // Each end lies just past its field: "Runtime error " fills 0 to 13, so three digits end at
    // 17.
    PutDigits(text + 17, static_cast<uint16_t>(code % 1000), 10, 3);
    PutDigits(text + 25, module, 16, 4);
    PutDigits(text + 30, step, 16, 4);
    BackendWriteStandardOutput(text, sizeof text - 1);
    BackendExit(static_cast<uint8_t>(code));
}

void EndProgram(uint8_t code) { BackendExit(code); }
