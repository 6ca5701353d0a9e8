/*
 * Builds, searches and cuts length-prefixed strings in fixed storage. Length alone marks the end,
 * so bytes of Text past it are leftovers that must not be read. The searches all come down to
 * FindBytes, and block moves go through CopyBytes.
 */
#include "text/short_string.h"

// Overlapping ranges survive because the direction follows the addresses: a move down starts at
// the front, a move up at the back.
[[gnu::noinline]] void CopyBytes(void* target, const void* source, uint16_t count) {
    uint8_t* t = static_cast<uint8_t*>(target);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (t < s) {
        for (uint16_t i = 0; i < count; ++i) t[i] = s[i];
    } else {
        while (count) { --count; t[count] = s[count]; }
    }
}

void FillBytes(void* target, uint8_t value, uint16_t count) {
    uint8_t* t = static_cast<uint8_t*>(target);
    for (uint16_t i = 0; i < count; ++i) t[i] = value;
}

uint16_t TextLength(const char* text) {
    uint16_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Length is cleared first because MakeString passes a string with no value yet and AppendText
// writes from Length on.
[[gnu::noinline]] void SetText(ShortString& s, const char* text) {
    s.Length = 0;
    AppendText(s, text);
}

[[gnu::noinline]] ShortString MakeString(const char* text) {
    ShortString s;
    SetText(s, text);
    return s;
}

void Append(ShortString& s, const ShortString& t) {
    // At Length 250 room is 5, so ten more bytes are cut to five; a full string stays unchanged.
    uint16_t room = 255 - s.Length;
    uint16_t n = t.Length < room ? t.Length : room;
    CopyBytes(s.Text + s.Length, t.Text, n);
    s.Length = static_cast<uint8_t>(s.Length + n);
}

void AppendText(ShortString& s, const char* text) {
    while (*text && s.Length < 255) s.Text[s.Length++] = static_cast<uint8_t>(*text++);
}

void AppendChar(ShortString& s, uint8_t c) {
    if (s.Length < 255) s.Text[s.Length++] = c;
}

bool SameString(const ShortString& a, const ShortString& b) {
    if (a.Length != b.Length) return false;
    for (uint16_t i = 0; i < a.Length; ++i)
        if (a.Text[i] != b.Text[i]) return false;
    return true;
}

bool EqualsText(const ShortString& s, const char* text) {
    uint16_t n = TextLength(text);
    if (n != s.Length) return false;
    // The cast keeps bytes from 0x80 up comparable where char is signed.
    for (uint16_t i = 0; i < n; ++i)
        if (s.Text[i] != static_cast<uint8_t>(text[i])) return false;
    return true;
}

bool StartsWithText(const ShortString& s, const char* prefix) {
    uint16_t i = 0;
    // An empty prefix matches; one longer than s fails at the length test.
    for (; prefix[i]; ++i)
        if (i >= s.Length || s.Text[i] != static_cast<uint8_t>(prefix[i])) return false;
    return true;
}

bool StartsWithString(const ShortString& s, const ShortString& prefix) {
    if (prefix.Length > s.Length) return false;
    for (uint16_t i = 0; i < prefix.Length; ++i)
        if (s.Text[i] != prefix.Text[i]) return false;
    return true;
}

uint8_t FindBytes(const ShortString& s, const uint8_t* p, uint16_t n) {
    if (n == 0 || n > s.Length) return 0;
    // Starts end at Length - n, so no match runs past the string and start + 1 fits in a byte.
    for (uint16_t start = 0; start + n <= s.Length; ++start) {
        uint16_t i = 0;
        while (i < n && s.Text[start + i] == p[i]) ++i;
        if (i == n) return static_cast<uint8_t>(start + 1);
    }
    return 0;
}

uint8_t FindString(const ShortString& s, const ShortString& pattern) {
    return FindBytes(s, pattern.Text, pattern.Length);
}

uint8_t FindText(const ShortString& s, const char* pattern) {
    return FindBytes(s, reinterpret_cast<const uint8_t*>(pattern), TextLength(pattern));
}

[[gnu::noinline]] uint8_t FindChar(const ShortString& s, uint8_t c) {
    return FindBytes(s, &c, 1);
}

bool HoldsAnyText(const ShortString& s, const char* list, uint8_t from) {
    // from must be at least 1: FindText gives 0 for a miss, which would pass as found.
    for (; *list; list += TextLength(list) + 1)
        if (FindText(s, list) >= from) return true;
    return false;
}

bool IsDotName(const ShortString& s) { return EqualsText(s, ".") || EqualsText(s, ".."); }

ShortString CopyPart(const ShortString& s, uint8_t pos, uint8_t count) {
    ShortString r;
    r.Length = 0;
    // Position 0 counts as 1 here, while DeleteChars ignores it.
    if (pos < 1) pos = 1;
    if (pos > s.Length) return r;
    uint16_t avail = s.Length - pos + 1;
    uint16_t n = count < avail ? count : avail;
    CopyBytes(r.Text, s.Text + pos - 1, n);
    r.Length = static_cast<uint8_t>(n);
    return r;
}

void DeleteChars(ShortString& s, uint8_t pos, uint8_t count) {
    if (pos < 1 || pos > s.Length || count == 0) return;
    uint16_t avail = s.Length - pos + 1;
    uint16_t n = count < avail ? count : avail;
    // The tail closes the gap: removing 5 of 12 characters from position 1 moves 7 bytes.
    CopyBytes(s.Text + pos - 1, s.Text + pos - 1 + n, static_cast<uint16_t>(avail - n));
    s.Length = static_cast<uint8_t>(s.Length - n);
}

void DropLeadingBlanks(ShortString& s) {
    uint8_t lead = 0;
    while (lead < s.Length && s.Text[lead] == ' ') ++lead;
    DeleteChars(s, 1, lead);
}

void CutTo(ShortString& s, uint8_t count) {
    if (count < s.Length) s.Length = count;
}

bool ToZeroTerminated(const ShortString& s, char* target, uint16_t max) {
    // max must be at least 1, for the zero. With max 4, five characters are cut to three and the
    // result is false.
    uint16_t n = s.Length < max - 1 ? s.Length : static_cast<uint16_t>(max - 1);
    CopyBytes(target, s.Text, n);
    target[n] = 0;
    return n == s.Length;
}
