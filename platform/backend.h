// What each backend (sim, posix, pc) supplies underneath the shared
// platform code. The shell's own files never include this.
#pragma once
#include <stdint.h>

// Set by the backend when Ctrl-Break is pressed; the shared console code
// acts on it at the end of the next write or key read.
extern volatile uint8_t BreakPending;

// Console.
void BackendOpenConsole();
// Bytes at the cursor in TextAttribute: 7 rings the bell, 8 moves one
// column left (not past column 1), 10 one row down, 13 to column 1; every
// other byte is its glyph. Wraps at the last column and scrolls at the
// last row, the new row blank in TextAttribute.
void BackendWrite(const uint8_t* bytes, uint16_t count);
// Waits for one key and gives it in the BIOS form: scan code in the high
// byte, character in the low byte (0 or 0xE0 for an extended key). Returns
// early with 0 when a Ctrl-Break is pending.
uint16_t BackendReadKey();
// Throws away every key that waits.
void BackendDiscardKeys();

// Files, by zero-terminated names of at most 127 characters. Each gives a
// DOS code, 0 for success.
uint16_t BackendOpenRead(const char* name, int16_t& handle);
uint16_t BackendCreate(const char* name, int16_t& handle);
uint16_t BackendRead(int16_t handle, uint8_t* buffer, uint16_t count, uint16_t& got);
// A write the disk cannot take whole gives 101.
uint16_t BackendWriteFile(int16_t handle, const uint8_t* buffer, uint16_t count);
uint16_t BackendClose(int16_t handle);
uint16_t BackendDelete(const char* name);
// `from` takes the place of `to`; on failure `to` is as it was.
uint16_t BackendReplace(const char* from, const char* to);

// The DOS standard output, not the console stream.
void BackendWriteStandardOutput(const char* text, uint16_t count);
// Ends the run: puts back what the shell changed (handlers, terminal).
[[noreturn]] void BackendExit(uint8_t code);
