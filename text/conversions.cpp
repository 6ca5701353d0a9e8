/*
 * Changes slashes and letter case byte for byte, so Length never changes. Functions that take the
 * string by value work on their own copy and return it. The display form lowers only A to Z, not
 * the umlauts.
 */
#include "text/conversions.h"

// Undoes only the slash half of ToDisplayForm; letter case stays lowered.
[[gnu::noinline]] void SlashToBackslash(ShortString& s) {
    for (uint16_t i = 0; i < s.Length; ++i)
        if (s.Text[i] == '/') s.Text[i] = '\\';
}

void ToDisplayForm(ShortString& s) {
    for (uint16_t i = 0; i < s.Length; ++i) {
        uint8_t c = s.Text[i];
        if (c == '\\') s.Text[i] = '/';
        else if (c >= 'A' && c <= 'Z') s.Text[i] = static_cast<uint8_t>(c + 0x20);
    }
}

ShortString DisplayCopy(ShortString s) {
    ToDisplayForm(s);
    return s;
}

uint8_t UpCaseGerman(uint8_t c) {
    // Umlaut pairs are not 0x20 apart like the plain letters, so each is listed.
    if (c == 0x84) return 0x8E;
    if (c == 0x94) return 0x99;
    if (c == 0x81) return 0x9A;
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
    return c;
}

uint8_t LowCaseGerman(uint8_t c) {
    if (c == 0x8E) return 0x84;
    if (c == 0x99) return 0x94;
    if (c == 0x9A) return 0x81;
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 0x20);
    return c;
}

ShortString UpCaseGermanString(ShortString s) {
    for (uint16_t i = 0; i < s.Length; ++i) s.Text[i] = UpCaseGerman(s.Text[i]);
    return s;
}

ShortString LowCaseGermanString(ShortString s) {
    for (uint16_t i = 0; i < s.Length; ++i) s.Text[i] = LowCaseGerman(s.Text[i]);
    return s;
}
