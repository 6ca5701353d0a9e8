#include "platform/posix/key_decoder.h"

#include "platform/posix/cp437.h"

namespace posix {
namespace {
const uint16_t KeyUp = 72 << 8, KeyDown = 80 << 8, KeyLeft = 75 << 8, KeyRight = 77 << 8;
const uint16_t KeyHome = 71 << 8, KeyEnd = 79 << 8, KeyPageUp = 73 << 8, KeyPageDown = 81 << 8;
const uint16_t KeyInsert = 82 << 8, KeyDelete = 83 << 8, KeyShiftTab = 15 << 8;

uint16_t FunctionKey(int n) {  // F1 to F12
    if (n <= 10) return static_cast<uint16_t>((58 + n) << 8);
    return static_cast<uint16_t>((122 + n) << 8);  // F11 133, F12 134
}

// The key of a final letter shared by CSI and SS3 sequences (A for Up...).
uint16_t LetterKey(char final) {
    switch (final) {
    case 'A': return KeyUp;
    case 'B': return KeyDown;
    case 'C': return KeyRight;
    case 'D': return KeyLeft;
    case 'H': return KeyHome;
    case 'F': return KeyEnd;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    case 'Z': return KeyShiftTab;
    }
    return 0;
}

uint16_t TildeKey(int n) {
    switch (n) {
    case 1: case 7: return KeyHome;
    case 2: return KeyInsert;
    case 3: return KeyDelete;
    case 4: case 8: return KeyEnd;
    case 5: return KeyPageUp;
    case 6: return KeyPageDown;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
    case 23: case 24: return FunctionKey(n - 12);
    }
    return 0;
}

// The PC keyboard's own codes for a cursor or function key with Ctrl or
// Alt held; Shift leaves the cursor keys as they are, as on a PC.
// `modifiers` is xterm's parameter less 1: bit 0 Shift, 1 Alt, 2 Ctrl.
uint16_t WithModifiers(uint16_t plain, int modifiers) {
    if (plain == 0 || modifiers <= 0) return plain;
    bool shift = modifiers & 1, alt = modifiers & 2, ctrl = modifiers & 4;
    int scan = plain >> 8;
    if (scan >= 59 && scan <= 68) {  // F1 to F10
        int n = scan - 59;
        if (alt) return static_cast<uint16_t>((104 + n) << 8);
        if (ctrl) return static_cast<uint16_t>((94 + n) << 8);
        if (shift) return static_cast<uint16_t>((84 + n) << 8);
        return plain;
    }
    if (scan == 133 || scan == 134) {  // F11, F12
        int n = scan - 133;
        if (alt) return static_cast<uint16_t>((139 + n) << 8);
        if (ctrl) return static_cast<uint16_t>((137 + n) << 8);
        if (shift) return static_cast<uint16_t>((135 + n) << 8);
        return plain;
    }
    // Home, Up, PgUp, Left, Right, End, Down, PgDn, Insert, Delete.
    static const uint8_t Plain[] = {71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
    static const uint8_t Ctrl[] = {119, 141, 132, 115, 116, 117, 145, 118, 146, 147};
    static const uint8_t Alt[] = {151, 152, 153, 155, 157, 159, 160, 161, 162, 163};
    for (size_t i = 0; i < sizeof Plain; ++i) {
        if (Plain[i] != scan) continue;
        if (alt) return static_cast<uint16_t>(Alt[i] << 8);
        if (ctrl) return static_cast<uint16_t>(Ctrl[i] << 8);
        return plain;
    }
    return plain;
}

DecodeResult Give(uint16_t value, size_t n, uint16_t& key, size_t& used) {
    used = n;
    if (value == 0) return DecodeResult::Skipped;
    key = value;
    return DecodeResult::Key;
}
}  // namespace

DecodeResult DecodeKey(const std::string& in, bool final, uint16_t& key, size_t& used) {
    used = 0;
    if (in.empty()) return DecodeResult::NeedMore;
    unsigned char b = static_cast<unsigned char>(in[0]);
    if (b == 27) {
        if (in.size() == 1) {
            if (!final) return DecodeResult::NeedMore;
            return Give(0x011B, 1, key, used);
        }
        unsigned char next = static_cast<unsigned char>(in[1]);
        if (next == '[') {
            // Parameters, intermediates, then the final byte.
            size_t i = 2;
            while (i < in.size() && static_cast<unsigned char>(in[i]) >= 0x20 &&
                   static_cast<unsigned char>(in[i]) <= 0x3F)
                ++i;
            if (i >= in.size()) {
                if (!final) return DecodeResult::NeedMore;
                used = in.size();
                return DecodeResult::Skipped;
            }
            unsigned char f = static_cast<unsigned char>(in[i]);
            if (f < 0x40 || f > 0x7E) return Give(0, i, key, used);  // broken: drop up to it
            // "first;modifiers", as xterm sends a key with Ctrl, Alt or Shift.
            int values[2] = {0, 0};
            int k = 0;
            for (size_t j = 2; j < i; ++j) {
                char c = in[j];
                if (c >= '0' && c <= '9') values[k] = values[k] * 10 + (c - '0');
                else if (c == ';' && k == 0) k = 1;
                else break;
            }
            int modifiers = values[1] - 1;
            uint16_t plain = f == '~' ? TildeKey(values[0]) : LetterKey(static_cast<char>(f));
            return Give(WithModifiers(plain, modifiers), i + 1, key, used);
        }
        if (next == 'O') {
            if (in.size() == 2) {
                if (!final) return DecodeResult::NeedMore;
                return Give(0x011B, 1, key, used);  // Escape, then O
            }
            char f = in[2];
            if (f == 'M') return Give(0x1C0D, 3, key, used);
            return Give(LetterKey(f), 3, key, used);
        }
        // Escape and whatever came with it: a key typed right after
        // Escape is that key, not Alt with it.
        return Give(0x011B, 1, key, used);
    }
    // Keys typed while a program ran come through the terminal's line
    // mode, Enter turned into LF; a terminal may also send CR LF for it.
    if (b == 13) return Give(0x1C0D, in.size() > 1 && in[1] == 10 ? 2 : 1, key, used);
    if (b == 10) return Give(0x1C0D, 1, key, used);
    if (b == 127 || b == 8) return Give(0x0E08, 1, key, used);
    if (b == 0) return Give(3 << 8, 1, key, used);  // Ctrl-@ as Ctrl-2
    if (b < 0x80) {
        used = 1;
        key = b;
        return DecodeResult::Key;
    }
    uint32_t cp;
    size_t n;
    if (!DecodeUtf8(in, 0, cp, n)) return Give(0, 1, key, used);
    if (n == 0) {
        if (!final) return DecodeResult::NeedMore;
        used = in.size();
        return DecodeResult::Skipped;
    }
    int byte = ByteOfCodePoint(cp);
    return Give(byte < 0 ? 0 : static_cast<uint16_t>(byte), n, key, used);
}

bool TakeCursorReport(std::string& input, int& row, int& column) {
    for (size_t at = input.find("\x1b["); at != std::string::npos; at = input.find("\x1b[", at + 1)) {
        size_t i = at + 2;
        int values[2] = {0, 0};
        int k = 0;
        bool digits = false;
        for (; i < input.size(); ++i) {
            char c = input[i];
            if (c >= '0' && c <= '9') {
                values[k] = values[k] * 10 + (c - '0');
                digits = true;
            } else if (c == ';' && k == 0 && digits) {
                k = 1;
                digits = false;
            } else {
                break;
            }
        }
        if (i < input.size() && input[i] == 'R' && k == 1 && digits) {
            row = values[0];
            column = values[1];
            input.erase(at, i + 1 - at);
            return true;
        }
    }
    return false;
}

bool TakeModeReport(std::string& input, int mode, int& value) {
    std::string start = "\x1b[?" + std::to_string(mode) + ";";
    size_t at = input.find(start);
    if (at == std::string::npos) return false;
    size_t i = at + start.size();
    int v = 0;
    bool digits = false;
    while (i < input.size() && input[i] >= '0' && input[i] <= '9') {
        v = v * 10 + (input[i++] - '0');
        digits = true;
    }
    if (!digits || input.compare(i, 2, "$y") != 0) return false;
    input.erase(at, i + 2 - at);
    value = v;
    return true;
}

}  // namespace posix
