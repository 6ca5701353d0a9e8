#include "platform/posix/terminal/key_decoder.h"

#include "platform/posix/terminal/cp437.h"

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

// The key of ESC [ n ~; Shift is added to `mods` for the keys that hold it.
uint16_t TildeKey(int n, int& mods) {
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
    // F13 to F20 of the VT220, which the Linux console and rxvt send for
    // Shift-F3 to Shift-F10.
    case 25: case 26: mods |= 1; return FunctionKey(n - 22);
    case 28: case 29: mods |= 1; return FunctionKey(n - 23);
    case 31: case 32: case 33: case 34: mods |= 1; return FunctionKey(n - 24);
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


// The PC's Alt codes for the keys of the main block, by the character the
// key gives with and without Shift: the number row, then the three rows
// of letters.
uint16_t AltKey(unsigned char c) {
    static const char* const Rows[] = {"1234567890-=", "!@#$%^&*()_+", "qwertyuiop[]", "QWERTYUIOP{}",
                                       "asdfghjkl;'`", "ASDFGHJKL:\"~", "\\zxcvbnm,./", "|ZXCVBNM<>?"};
    static const uint8_t FirstScan[] = {120, 16, 30, 43};
    for (int r = 0; r < 8; ++r)
        for (int i = 0; Rows[r][i]; ++i)
            if (static_cast<unsigned char>(Rows[r][i]) == c) return static_cast<uint16_t>((FirstScan[r / 2] + i) << 8);
    if (c == 13) return 28 << 8;                // Alt-Enter
    if (c == 127 || c == 8) return 14 << 8;     // Alt-Backspace
    if (c == 9) return 165 << 8;                // Alt-Tab
    return 0;
}

Token Make(TokenKind kind, size_t used, uint16_t key = 0) {
    Token t;
    t.Kind = kind;
    t.Used = used;
    t.Key = key;
    return t;
}

Token KeyOrSkip(uint16_t key, size_t used) { return Make(key ? TokenKind::Key : TokenKind::Skipped, used, key); }

// A control sequence: ESC [, a private marker, numbers, an intermediate
// byte and a final one.
struct Sequence {
    char Marker = 0;
    int Numbers[4] = {0, 0, 0, 0};
    int Count = 0;  // numbers given (an empty one counts)
    bool Extra = false;  // more than four, or sub-parameters
    char Intermediate = 0;
    char Final = 0;
};

const size_t LongestSequence = 40;

// The rest of a CSI sequence from `at` (just past ESC [). NeedMore, or
// Skipped for bytes that cannot finish one, or Key with `s` filled.
TokenKind ReadSequence(const std::string& in, size_t at, bool final, Sequence& s, size_t& end) {
    size_t i = at;
    if (i < in.size() && (in[i] == '<' || in[i] == '=' || in[i] == '>' || in[i] == '?')) s.Marker = in[i++];
    bool any = false;
    for (; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c >= '0' && c <= '9') {
            int& n = s.Numbers[s.Count < 4 ? s.Count : 3];
            n = n > (MaxNumber - 9) / 10 ? MaxNumber : n * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            if (++s.Count >= 4) s.Extra = true;
            any = true;
        } else if (c >= 0x3A && c <= 0x3F) {
            s.Extra = true;
        } else {
            break;
        }
        if (i - at > LongestSequence) break;
    }
    if (any) ++s.Count;
    for (; i < in.size() && static_cast<unsigned char>(in[i]) >= 0x20 && static_cast<unsigned char>(in[i]) <= 0x2F; ++i) {
        s.Intermediate = in[i];
        // rxvt ends a key with Shift held by "$".
        if (in[i] == '$' && !s.Marker) {
            s.Final = '$';
            end = i + 1;
            return TokenKind::Key;
        }
    }
    if (i - at > LongestSequence) {
        end = i;
        return TokenKind::Skipped;
    }
    if (i >= in.size()) {
        end = in.size();
        return final ? TokenKind::Skipped : TokenKind::NeedMore;
    }
    unsigned char f = static_cast<unsigned char>(in[i]);
    end = i + 1;
    if (f < 0x40 || f > 0x7E) {  // broken: dropped up to the byte that broke it
        end = i;
        return TokenKind::Skipped;
    }
    s.Final = static_cast<char>(f);
    return TokenKind::Key;
}

// xterm's modifier number less 1 (bit 0 Shift, 1 Alt, 2 Ctrl); none when
// the number is not there.
int Modifiers(const Sequence& s, int index) {
    return s.Count > index && s.Numbers[index] > 1 ? s.Numbers[index] - 1 : 0;
}

Token DecodeSequence(const std::string& in, size_t at, bool final, int alt) {
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (at + 2 < in.size() && in[at + 2] == '[') {
        if (at + 3 >= in.size()) return final ? Make(TokenKind::Skipped, in.size() - at) : Make(TokenKind::NeedMore, 0);
        char c = in[at + 3];
        return KeyOrSkip(c >= 'A' && c <= 'E' ? WithModifiers(FunctionKey(c - 'A' + 1), alt) : 0, 4);
    }
    Sequence s;
    size_t end = 0;
    TokenKind kind = ReadSequence(in, at + 2, final, s, end);
    size_t used = end - at;
    if (kind != TokenKind::Key) return Make(kind, kind == TokenKind::NeedMore ? 0 : used);
    if (s.Marker == '?' && s.Intermediate == '$' && s.Final == 'y' && s.Count == 2 && !s.Extra) {
        Token t = Make(TokenKind::ModeReport, used);
        t.First = s.Numbers[0];
        t.Second = s.Numbers[1];
        return t;
    }
    if (s.Marker || s.Extra) return Make(TokenKind::Skipped, used);
    int first = s.Numbers[0];
    if (s.Final == 'R' && s.Count == 2 && !s.Intermediate) {
        Token t = Make(TokenKind::CursorReport, used);
        t.First = first;
        t.Second = s.Numbers[1];
        if (first == 1) t.Key = WithModifiers(FunctionKey(3), Modifiers(s, 1) | alt);  // xterm's F3 with modifiers
        return t;
    }
    if (s.Intermediate && s.Final != '$') return Make(TokenKind::Skipped, used);
    int mods = Modifiers(s, 1) | alt;
    uint16_t plain = 0;
    switch (s.Final) {
    case '~':
        if (s.Count == 1 && first == 200) return Make(TokenKind::PasteStart, used);
        if (s.Count == 1 && first == 201) return Make(TokenKind::PasteEnd, used);
        plain = TildeKey(first, mods);
        return KeyOrSkip(WithModifiers(plain, mods), used);
    // rxvt: the key's number, then $ with Shift, ^ with Ctrl, @ with both.
    case '$': case '^': case '@':
        mods = alt | (s.Final == '$' ? 1 : s.Final == '^' ? 4 : 5);
        plain = s.Count ? TildeKey(first, mods) : 0;
        return KeyOrSkip(WithModifiers(plain, mods), used);
    // rxvt's cursor keys with Shift.
    case 'a': case 'b': case 'c': case 'd':
        return KeyOrSkip(s.Count ? 0 : WithModifiers(LetterKey(static_cast<char>(s.Final - 32)), 1 | alt), used);
    }
    if (first > 1) return Make(TokenKind::Skipped, used);
    return KeyOrSkip(WithModifiers(LetterKey(s.Final), mods), used);
}

// ESC O, an optional modifier number, a final letter: the keys of the
// application cursor mode, F1 to F4, and rxvt's cursor keys with Ctrl.
Token DecodeSs3(const std::string& in, size_t at, bool final, int alt) {
    size_t i = at + 2;
    int mods = 0;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9' && i - at < 6) mods = mods * 10 + (in[i++] - '0');
    if (i >= in.size()) return final ? Make(TokenKind::Skipped, i - at) : Make(TokenKind::NeedMore, 0);
    char f = in[i];
    mods = (mods > 1 ? mods - 1 : 0) | alt;
    size_t used = i + 1 - at;
    if (f == 'M') return Make(TokenKind::Key, used, 0x1C0D);
    if (f >= 'a' && f <= 'd') return KeyOrSkip(WithModifiers(LetterKey(static_cast<char>(f - 32)), 4 | mods), used);
    return KeyOrSkip(WithModifiers(LetterKey(f), mods), used);
}
}  // namespace

Token NextToken(const std::string& in, size_t at, bool final) {
    size_t left = in.size() - at;
    if (at >= in.size()) return Make(TokenKind::NeedMore, 0);
    unsigned char b = static_cast<unsigned char>(in[at]);
    if (b == 27) {
        if (left == 1) return final ? Make(TokenKind::Key, 1, 0x011B) : Make(TokenKind::NeedMore, 0);
        unsigned char next = static_cast<unsigned char>(in[at + 1]);
        if (next == '[' || next == 'O') {
            if (left == 2) {
                if (!final) return Make(TokenKind::NeedMore, 0);
                return Make(TokenKind::Key, 2, AltKey(next));  // Alt-[ or Alt-O, nothing after it
            }
            return next == '[' ? DecodeSequence(in, at, final, 0) : DecodeSs3(in, at, final, 0);
        }
        if (next == 27) {
            // Escape before a key's sequence is Alt with that key (rxvt,
            // and xterm's meta that sends Escape).
            if (left == 2) return final ? Make(TokenKind::Key, 1, 0x011B) : Make(TokenKind::NeedMore, 0);
            unsigned char third = static_cast<unsigned char>(in[at + 2]);
            if (third == '[' || third == 'O') {
                if (left == 3 && !final) return Make(TokenKind::NeedMore, 0);
                if (left > 3) {
                    Token t = third == '[' ? DecodeSequence(in, at + 1, final, 2) : DecodeSs3(in, at + 1, final, 2);
                    if (t.Kind == TokenKind::Key || t.Kind == TokenKind::Skipped) {
                        t.Used += 1;
                        return t;
                    }
                    if (t.Kind == TokenKind::NeedMore) return t;
                }
            }
            return Make(TokenKind::Key, 1, 0x011B);
        }
        // Alt with a key: the PC's extended code, which the line editor
        // passes over; Escape and the key where the PC has no Alt code.
        uint16_t alt = AltKey(next);
        if (alt) return Make(TokenKind::Key, 2, alt);
        return Make(TokenKind::Key, 1, 0x011B);
    }
    // Keys typed while a program ran come through the terminal's line
    // mode, Enter turned into LF; a terminal may also send CR LF for it.
    if (b == 13) return Make(TokenKind::Key, left > 1 && in[at + 1] == 10 ? 2 : 1, 0x1C0D);
    if (b == 10) return Make(TokenKind::Key, 1, 0x1C0D);
    if (b == 127 || b == 8) return Make(TokenKind::Key, 1, 0x0E08);
    if (b == 0) return Make(TokenKind::Key, 1, 3 << 8);  // Ctrl-@ as Ctrl-2
    if (b < 0x80) return Make(TokenKind::Key, 1, b);
    uint32_t cp;
    size_t n;
    // Only bytes that can never make a character are dropped: a character
    // that has started waits for its next byte, however slow the link.
    if (!DecodeUtf8(in, at, cp, n)) return Make(TokenKind::Skipped, 1);
    if (n == 0) return Make(TokenKind::NeedMore, 0);
    int byte = ByteOfCodePoint(cp);
    return KeyOrSkip(byte < 0 ? 0 : static_cast<uint16_t>(byte), n);
}

}  // namespace posix
