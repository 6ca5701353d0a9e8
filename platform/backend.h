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
// 0 and the attribute byte of the file or directory, or the code that says
// there is none (2, 3). A file the user may not write has AttrReadOnly.
uint16_t BackendAttributes(const char* name, uint8_t& attr);
// 0 and what tells one state of the file's content from another (its size,
// and its time of last change as finely as the system keeps it), or the
// code that says there is no such file (2, 3, or 18 from a DOS search; a
// directory is none).
uint16_t BackendFileStamp(const char* name, uint32_t& time, int32_t& size);

// The save of a settings file: the new content goes into a temporary file
// of the backend's choosing beside `target`, which takes the target's place
// only once it is written whole. One save at a time.
// Puts right what an earlier save that was cut short left behind; called
// before the file is read and before it is saved. Never fails.
void BackendTidySave(const char* target);
// The temporary file, created anew and open for writing; `room` is what
// the disk can still take, as far as the drive tells (else 0xFFFFFFFF).
// 101 when the directory has no room for another file.
uint16_t BackendCreateTemporary(const char* target, int16_t& handle, uint32_t& room);
// The closed temporary takes the place of `target`, once it is found to
// hold `length` bytes (else 101: a drive that said it took writes it did
// not keep). On failure `target` is as it was.
uint16_t BackendPutTemporaryInPlace(const char* target, uint32_t length);
// After a failure: the closed temporary removed.
void BackendDropTemporary(const char* target);
// The temporary, closed and found to hold `length` bytes, becomes the
// target's rescue (a whole file that takes the target's place at the next
// start unless dropped first). It begins with RescueHeader; one shorter
// than that is never put in place.
uint16_t BackendTemporaryToRescue(const char* target, uint32_t length);
void BackendDropRescue(const char* target);
extern const char RescueHeader[17];

// The DOS calls under the shared save of the pc and sim backends
// (platform/dos_save.cpp). Create-new fails with 80 when the name exists;
// rename moves onto a free name only.
uint16_t BackendCreateNew(const char* name, int16_t& handle);
uint16_t BackendRename(const char* from, const char* to);
// 0 and the length of the file as its directory entry gives it (hidden
// files too), else the code.
uint16_t BackendFileLength(const char* name, uint32_t& length);
// The bytes a new file on the drive of `name` can take, as the drive
// tells; 0xFFFFFFFF when it does not.
uint32_t BackendRoom(const char* name);

// The DOS standard output, not the console stream.
void BackendWriteStandardOutput(const char* text, uint16_t count);
// Ends the run: puts back what the shell changed (handlers, terminal).
[[noreturn]] void BackendExit(uint8_t code);
