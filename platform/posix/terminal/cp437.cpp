/*
 * Converts text between code page 437 bytes and Unicode, with UTF-8 as the outside form. Two
 * tables drive both directions: the upper one is indexed by byte on the way out and searched by
 * value on the way back, so its order is the mapping. Outgoing text runs from table to encoder;
 * incoming text is decoded one character at a time, then looked up, and whatever fails either step
 * becomes the caller's replacement character. No state is kept between calls.
 */
#include "platform/posix/terminal/cp437.h"

namespace posix {
namespace {
// Used only for display: the reverse lookup never searches these glyphs, so U+263A does not come
// back as byte 1.
const uint16_t Low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
const uint16_t High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
}  // namespace

uint32_t GlyphOf(uint8_t byte) {
    if (byte < 32) return Low[byte];
    if (byte == 127) return 0x2302;
    if (byte < 128) return byte;
    return High[byte - 128];
}

// Code points below 128 map to themselves, control codes included; -1 means that no byte fits.
int ByteOfCodePoint(uint32_t cp) {
    if (cp < 128) return static_cast<int>(cp);
    for (int i = 0; i < 128; ++i)
        if (High[i] == cp) return 128 + i;
    // Common stand-ins for glyphs that Unicode has twice.
    switch (cp) {
    case 0x03B2: return 0xE1;  // beta for sharp s
    case 0x2208: return 0xEE;  // element of for epsilon
    case 0x2126: return 0xEA;  // ohm sign (U+2126) for omega
    case 0x2205: return 0xED;  // empty set for phi
    }
    return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Control bytes stay as they are, so 0x0A is still a line feed here, while ShownText turns it into
// the glyph U+25D9.
std::string Cp437ToUtf8(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: a negative char would pass the test below and skip the table.
    for (unsigned char b : bytes) {
        if (b < 128) out += static_cast<char>(b);
        else AppendUtf8(out, High[b - 128]);
    }
    return out;
}

std::string ShownText(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) AppendUtf8(out, b ? GlyphOf(b) : ' ');
    return out;
}

// Has three outcomes: true with a length is a whole character, true with length 0 is a sequence
// cut off by the end of the text, and false is malformed. `at` must lie inside the text.
bool DecodeUtf8(const std::string& text, size_t at, uint32_t& cp, size_t& length) {
    length = 0;
    unsigned char b = static_cast<unsigned char>(text[at]);
    size_t need;
    uint32_t min;
    if (b < 0x80) { cp = b; length = 1; return true; }
    if ((b & 0xE0) == 0xC0) { need = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { need = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { need = 4; cp = b & 0x07; min = 0x10000; }
    else return false;
    for (size_t i = 1; i < need; ++i) {
        if (at + i >= text.size()) return true;  // truncated so far: length 0
        unsigned char c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF would give 0x2F, below the 0x80 that two bytes
    // must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    length = need;
    return true;
}

std::string Utf8ToCp437(const std::string& text, char missing, bool* lossy) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {  // most host names: nothing to decode
        if (lossy) *lossy = false;
        return text;
    }
    std::string out;
    bool lost = false;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t n;
        if (!DecodeUtf8(text, i, cp, n) || n == 0) {
            out += missing;
            lost = true;
            // Moving on by one byte lets decoding recover at the next valid lead byte; a trailing
            // E2 82 therefore yields two replacements.
            ++i;
            continue;
        }
        int b = ByteOfCodePoint(cp);
        if (b < 0) { out += missing; lost = true; }
        else out += static_cast<char>(b);
        i += n;
    }
    if (lossy) *lossy = lost;
    return out;
}

}  // namespace posix
