/*
 * Converts between CP437 bytes and UTF-8 for scenario files and reports, on top of the terminal
 * backend's table.
 */
#include "cp437.h"
#include "platform/posix/terminal/cp437.h"

// The glyph table is the terminal backend's; the scenario files add the
// pictures of the control bytes, which a terminal never takes back.
namespace harness {

std::string GlyphOf(uint8_t byte) {
    if (byte == 0x00) return "\\x00";
    if (byte == 0xFF) return "\\xFF";
    std::string out;
    posix::AppendUtf8(out, posix::GlyphOf(byte));
    return out;
}

// Not fully reversible: 0x00 and 0xFF come out as four-character escapes, which ToCp437 would read
// as separate characters.
std::string ToGlyphs(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += GlyphOf(static_cast<uint8_t>(c));
    return out;
}

bool ToCp437(const std::string& utf8, std::string& bytes, std::string& bad) {
    bytes.clear();
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c;
        size_t n;
        if (!posix::DecodeUtf8(utf8, i, c, n)) {
            bad = "a byte that is not UTF-8";
            return false;
        }
        // Decoding succeeded but took nothing, so the character is incomplete; going on would loop
        // forever.
        if (n == 0) {
            bad = "a cut UTF-8 character";
            return false;
        }
        std::string ch = utf8.substr(i, n);
        i += n;
        int found = posix::ByteOfCodePoint(c);
        // Tried only when the table has no byte: control pictures map to 1-31 and 127.
        for (int v = 1; v < 0x80 && found < 0; ++v)
            if ((v < 0x20 || v == 0x7F) && posix::GlyphOf(static_cast<uint8_t>(v)) == c) found = v;
        if (found < 0) {
            bad = ch;
            return false;
        }
        bytes += static_cast<char>(found);
    }
    return true;
}
}  // namespace harness
