// Code page 437 and Unicode: scenario files are UTF-8, the screen and the
// files of the simulated PC hold CP437 bytes.
#pragma once
#include <stdint.h>
#include <string>

namespace harness {
// The glyph a PC shows for the byte, as UTF-8 (0x00 and 0xFF, which look
// blank, as "\x00" and "\xFF" so they can be told from a blank).
std::string GlyphOf(uint8_t byte);
// Every character of the UTF-8 text as its CP437 byte. False, with the
// offending character in `bad`, when one has no CP437 byte.
bool ToCp437(const std::string& utf8, std::string& bytes, std::string& bad);
// The bytes as glyphs.
std::string ToGlyphs(const std::string& bytes);
}  // namespace harness
