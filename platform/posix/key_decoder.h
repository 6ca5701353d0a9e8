// Bytes from a terminal turned into PC key words (scan code << 8 |
// character, character 0 for an extended key): UTF-8 into CP437, the
// escape sequences of cursor and function keys into their scan codes.
#pragma once
#include <stdint.h>
#include <string>

namespace posix {

enum class DecodeResult {
    Key,       // one key in `key`
    Skipped,   // bytes that give no key (an unknown sequence, a character CP437 lacks)
    NeedMore,  // the bytes so far may be the start of a longer sequence
};

// Decodes from the front of `input` and says how many bytes it used. With
// `final` set (no more bytes came in time) a lone Escape is the Escape key
// and an unfinished sequence is dropped.
DecodeResult DecodeKey(const std::string& input, bool final, uint16_t& key, size_t& used);

// Finds a cursor position report (ESC [ row ; column R) in `input`, takes
// it out and gives its values.
bool TakeCursorReport(std::string& input, int& row, int& column);

// Finds the terminal's answer to a query of a private mode (ESC [ ? mode
// ; value $ y), takes it out and gives the value: 1 set, 2 reset, 0 not
// known, 3 and 4 set and reset for good.
bool TakeModeReport(std::string& input, int mode, int& value);

}  // namespace posix
