// The PC text console as the shell uses it: one output stream, the current
// attribute, the cursor and single key presses. Columns and rows count
// from 1. The write operations also take a TextFile open for writing.
#pragma once
#include <stdint.h>
#include "platform/text_file.h"
#include "text/short_string.h"

extern TextStream ConsoleOutput;
// Foreground bits 0-3, background 4-6, blink 7.
extern uint8_t TextAttribute;

// Once, before any output: a usable text mode, TextAttribute from the cell
// under the cursor (blink cleared), the Ctrl-Break watch on.
void OpenConsole();

void WriteText(TextStream& stream, const ShortString& text, uint8_t width);
void WriteText(TextStream& stream, const char* text, uint8_t width = 0);
void WriteChar(TextStream& stream, uint8_t c, uint8_t width = 0);
void WriteNumber(TextStream& stream, int32_t value, uint8_t width = 0);
// Decimal digits of an unsigned 32-bit value (file sizes), padded alike.
void WriteUnsigned(TextStream& stream, uint32_t value, uint8_t width = 0);
void WriteLineEnd(TextStream& stream);
// A text or a character on ConsoleOutput with no width: one short call for
// the many writes of that kind.
void WriteConsoleText(const char* text);
void WriteConsoleText(const ShortString& text);
void WriteConsoleChar(uint8_t c);
// The text and a line end on ConsoleOutput.
void WriteLine(const char* text);
// The shell's own messages: "Kesto: " and the text, then, for the line,
// the line end.
void WriteMessageStart(const char* text);
void WriteMessageLine(const char* text);
// A line end on ConsoleOutput.
void WriteConsoleLineEnd();

// A value above 15 becomes its low four bits plus blink; the background stays.
void SetTextColor(uint8_t color);

// Implemented by each backend.
// The width of the screen in columns (80 on a standard text mode).
uint8_t ScreenColumns();
uint8_t CursorColumn();
uint8_t CursorRow();
// Nothing happens when the place lies off the screen.
void MoveCursor(uint8_t column, uint8_t row);
// Blanks in TextAttribute from the cursor to the last column; the cursor stays.
void ClearToLineEnd();

// Waits for a key, no echo. An extended key gives 0, then its scan code on
// the next call without waiting.
uint8_t ReadKeyCode();
