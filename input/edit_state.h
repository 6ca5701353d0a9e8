// The state of one line being edited, shared by the editor and the name
// completion.
#pragma once
#include <stdint.h>
#include "text/short_string.h"

struct EditState {
    ShortString LineText;   // as typed: case and separators kept
    uint16_t CursorPos;     // 1 to length + 1: the character under the cursor
    uint8_t StartColumn;    // the column right after the prompt
    ShortString PromptText;
    uint8_t HistoryCursor;  // 0: not set; else the slot the next Up or Down shows
    bool ListingMode;       // the previous key of this call was Tab
    // A line longer than the room after the prompt runs on over the rows
    // below; these keep where it starts and how far it was drawn.
    uint8_t StartRow;
    uint16_t DrawnLength;
};
