// The fatal stop: "Runtime error NNN at MMMM:SSSS." and CR LF on the DOS
// standard output, then the run ends with the code as its exit code.
// MMMM is the owner module, SSSS the failing step (see text_file.h).
#pragma once
#include <stdint.h>

[[noreturn]] void StopWithRunError(uint16_t code, uint8_t module, uint8_t step);
// v as `places` digits of `base` (upper-case letters past 9), the last of
// them just before `end`.
void PutDigits(char* end, uint16_t v, uint8_t base, uint8_t places);
