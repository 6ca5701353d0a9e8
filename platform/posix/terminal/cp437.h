// Code page 437 and UTF-8: the PC's bytes shown on a Unicode terminal, and
// typed or host text turned back into those bytes.
#pragma once
#include <stdint.h>
#include <string>

namespace posix {

// The Unicode code point of the glyph a PC shows for the byte (0 is shown
// as a blank).
uint32_t GlyphOf(uint8_t byte);
// The byte whose glyph is the code point, or -1 when the code page has
// none. ASCII maps to itself; the pictures of the control bytes are not
// taken back (they would turn into control keys).
int ByteOfCodePoint(uint32_t cp);

void AppendUtf8(std::string& out, uint32_t cp);
// Every byte as its glyph, except that 0..31 and 127 stay themselves (for
// text that goes to host programs, not to the screen).
std::string Cp437ToUtf8(const std::string& bytes);
// Every byte as the glyph the shell's screen shows for it, the control
// bytes too: for names and text that go to the terminal in its own mode,
// so that no byte of a file name acts on it.
std::string ShownText(const std::string& bytes);
// Decodes one UTF-8 character at text[at] with its length. False when the
// bytes there are no valid character; a start that is valid so far but cut
// off by the end of the text gives true with length 0.
bool DecodeUtf8(const std::string& text, size_t at, uint32_t& cp, size_t& length);
// Host text as CP437 bytes; characters the code page lacks (and invalid
// bytes) become `missing`. The result flags whether that happened.
std::string Utf8ToCp437(const std::string& text, char missing, bool* lossy = nullptr);

}  // namespace posix
