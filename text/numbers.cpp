#include "text/numbers.h"

// start is the position (from 1) where the number's text begins.
[[gnu::noinline]] bool ParseWholeNumber(const ShortString& text, uint8_t start, int32_t& value) {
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
    uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    for (; i < end; ++i) {
        uint8_t c = text.Text[i];
        uint8_t digit = static_cast<uint8_t>(c - '0');
        if (digit > 9) {
            // Only A to F land on a to f with the case bit set.
            digit = static_cast<uint8_t>((c | 0x20) - 'a');
            if (!hex || digit > 5) return false;
            digit = static_cast<uint8_t>(digit + 10);
        }
        if (hex) {
            if (v >> 28) return false;
            v = (v << 4) | digit;
        } else {
            // Below this bound ten times v and a digit cannot wrap.
            if (v > 214748364u) return false;
            v = v * 10 + digit;
            if (v > limit) return false;
        }
    }
    value = static_cast<int32_t>(negative ? 0u - v : v);
    return true;
}
