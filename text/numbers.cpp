#include "text/numbers.h"

// start is the position (from 1) where the number's text begins.
bool ParseWholeNumber(const ShortString& text, uint8_t start, int32_t& value) {
    uint16_t i = start ? static_cast<uint16_t>(start - 1) : 0;
    uint16_t end = text.Length;
    while (i < end && text.Text[i] == ' ') ++i;
    bool negative = false;
    if (i < end && (text.Text[i] == '+' || text.Text[i] == '-')) {
        negative = text.Text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < end && text.Text[i] == '$') {
        hex = true;
        ++i;
    }
    if (i >= end) return false;
    uint32_t v = 0;
    // The decimal limit allows the one more of -2147483648.
    uint32_t limit = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    for (; i < end; ++i) {
        uint8_t c = text.Text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        if (hex) {
            if (v > (limit >> 4)) return false;
            v = (v << 4) | digit;
        } else {
            if (v > (limit - digit) / 10) return false;
            v = v * 10 + digit;
        }
    }
    value = static_cast<int32_t>(negative ? 0u - v : v);
    return true;
}
