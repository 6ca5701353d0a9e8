// The console stream and the key reader shared by every backend: field
// widths, numbers, colours, extended keys and the Ctrl-Break stop.
#include "platform/backend.h"
#include "platform/console.h"

// In text_file.cpp: writes a file's buffer out, stopping the run on failure.
void FlushTextFile(TextFile& file);

TextStream ConsoleOutput;
uint8_t TextAttribute = 7;
volatile uint8_t BreakPending = 0;

namespace {
uint8_t PendingScanCode = 0;
bool ScanCodePending = false;

// Ctrl-Break takes effect at the end of a console write or key read.
[[gnu::noinline]] void CheckBreak() {
    if (!BreakPending) return;
    // BackendExit does not return, so callers go on only when no break was pending.
    BreakPending = 0;
    BackendDiscardKeys();
    static const uint8_t caret[4] = {'^', 'C', 13, 10};
    BackendWrite(caret, 4);
    BackendExit(255);
}

// Console bytes go straight to the backend, all others into the file's buffer. The cast needs
// every stream not in console mode to be a TextFile.
void PutBytes(TextStream& stream, const uint8_t* bytes, uint16_t count) {
    if (stream.Mode == TextFileConsole) {
        BackendWrite(bytes, count);
        return;
    }
    TextFile& file = static_cast<TextFile&>(stream);
    for (uint16_t i = 0; i < count; ++i) {
        // Flushed only when another byte needs the room, so a full buffer may stay unwritten after
        // the call.
        if (file.BufferPos == sizeof file.Buffer) FlushTextFile(file);
        file.Buffer[file.BufferPos++] = bytes[i];
    }
}

void PutBlanks(TextStream& stream, uint16_t count) {
    static const uint8_t blanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (count) {
        uint16_t n = count < 16 ? count : 16;
        PutBytes(stream, blanks, n);
        count = static_cast<uint16_t>(count - n);
    }
}

// Right-aligns the bytes: 2 bytes in width 5 get 3 blanks first, and a text longer than the width
// is written whole. The break check waits until the whole field is out, and file writes skip it.
void WritePadded(TextStream& stream, const uint8_t* bytes, uint16_t count, uint8_t width) {
    if (width > count) PutBlanks(stream, static_cast<uint16_t>(width - count));
    PutBytes(stream, bytes, count);
    if (stream.Mode == TextFileConsole) CheckBreak();
}
}  // namespace

[[gnu::noinline]] void OpenConsole() {
    // PutBytes and WritePadded know the console by this mode, so it must be set before the first
    // write.
    ConsoleOutput.Mode = TextFileConsole;
    BackendOpenConsole();
}

void WriteText(TextStream& stream, const ShortString& text, uint8_t width) {
    WritePadded(stream, text.Text, text.Length, width);
}

void WriteText(TextStream& stream, const char* text, uint8_t width) {
    WritePadded(stream, reinterpret_cast<const uint8_t*>(text), TextLength(text), width);
}

[[gnu::noinline]] void WriteChar(TextStream& stream, uint8_t c, uint8_t width) {
    WritePadded(stream, &c, 1, width);
}

namespace {
// The digits of v, with a minus sign in front when asked, padded.
[[gnu::noinline]] void WriteDigits(TextStream& stream, uint32_t v, bool minus, uint8_t width) {
    // Room for the ten digits of 4294967295 and a minus sign, filled from the end; for -42, n is 3
    // and the text starts at index 8.
    uint8_t digits[11];
    uint8_t n = 0;
    do {
        digits[10 - n] = static_cast<uint8_t>('0' + v % 10);
        v /= 10;
        ++n;
    } while (v);
    if (minus) { digits[10 - n] = '-'; ++n; }
    WritePadded(stream, digits + 11 - n, n, width);
}
}  // namespace

void WriteNumber(TextStream& stream, int32_t value, uint8_t width) {
    // Negating as unsigned keeps the lowest value defined: -2147483648 becomes 2147483648.
    WriteDigits(stream, value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value), value < 0, width);
}

void WriteUnsigned(TextStream& stream, uint32_t value, uint8_t width) { WriteDigits(stream, value, false, width); }

void WriteLineEnd(TextStream& stream) {
    static const uint8_t crlf[2] = {13, 10};
    WritePadded(stream, crlf, 2, 0);
}

[[gnu::noinline]] void WriteConsoleText(const char* text) { WriteText(ConsoleOutput, text); }

[[gnu::noinline]] void WriteConsoleText(const ShortString& text) { WriteText(ConsoleOutput, text, 0); }

[[gnu::noinline]] void WriteConsoleChar(uint8_t c) { WriteChar(ConsoleOutput, c); }

void WriteLine(const char* text) {
    WriteConsoleText(text);
    WriteConsoleLineEnd();
}

[[gnu::noinline]] void WriteMessageStart(const char* text) {
    WriteConsoleText("Kesto: ");
    WriteConsoleText(text);
}

void WriteMessageLine(const char* text) {
    WriteMessageStart(text);
    WriteConsoleLineEnd();
}

void WriteConsoleLineEnd() { WriteLineEnd(ConsoleOutput); }

void SetTextColor(uint8_t color) {
    if (color > 15) color = static_cast<uint8_t>((color & 15) | 0x80);
    // The mask drops the old blink bit too, so a color up to 15 ends blinking. With attribute
    // 0x17, color 20 becomes 0x84 and the result is 0x94.
    TextAttribute = static_cast<uint8_t>((TextAttribute & 0x70) | color);
}

uint8_t ReadKeyCode() {
    if (ScanCodePending) {
        ScanCodePending = false;
        CheckBreak();
        return PendingScanCode;
    }
    uint16_t key = BackendReadKey();
    // Must come before the key is decoded: a pending break makes BackendReadKey return 0, which
    // would pass for an extended key.
    CheckBreak();
    uint8_t ascii = static_cast<uint8_t>(key);
    uint8_t scan = static_cast<uint8_t>(key >> 8);
    // 0x4B00 and 0x4BE0 both give 0 now and 0x4B on the next call; 0xE0 with scan code 0 is an
    // ordinary character.
    if (ascii == 0 || (ascii == 0xE0 && scan != 0)) {
        ScanCodePending = true;
        PendingScanCode = scan;
        return 0;
    }
    return ascii;
}
