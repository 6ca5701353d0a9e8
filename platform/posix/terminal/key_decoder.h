// Bytes from a terminal turned into PC key words (scan code << 8 |
// character, character 0 for an extended key) and into the terminal's
// replies: UTF-8 into CP437, the escape sequences of cursor and function
// keys of xterm, the Linux console, rxvt, screen and tmux into their scan
// codes, Alt with a key into the PC's Alt codes. One tokenizer reads both
// keys and replies, so that a reply is never half taken as keys.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace posix {

enum class TokenKind {
    Key,           // one key in `Key`
    Skipped,       // bytes that give no key (an unknown sequence, a character CP437 lacks)
    NeedMore,      // the bytes so far may be the start of a longer sequence or character
    CursorReport,  // ESC [ row ; column R: `First` row, `Second` column; `Key` the key
                   // these same bytes are when no report is awaited (Shift-F3 ...), or 0
    ModeReport,    // ESC [ ? mode ; value $ y: `First` mode, `Second` value
    PasteStart,    // ESC [ 200 ~
    PasteEnd,      // ESC [ 201 ~
};

struct Token {
    TokenKind Kind = TokenKind::NeedMore;
    uint16_t Key = 0;
    // Numbers of a reply; each is held to at most MaxNumber.
    int First = 0, Second = 0;
    size_t Used = 0;  // bytes the token takes
};

const int MaxNumber = 65535;

// Decodes the token at input[at]. With `final` set (no more bytes came in
// time) a lone Escape is the Escape key and an unfinished sequence is
// dropped; a UTF-8 character that has started still waits for its next
// byte, which decides whether it can be one.
Token NextToken(const std::string& input, size_t at, bool final);

}  // namespace posix
