// The prompt and the line editor: the only way the shell gets a command
// line from the user.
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

// Builds and shows the prompt, edits one line and returns it when Enter,
// Ctrl-C ("exit") or Ctrl-D ("logout") is pressed. On return the cursor
// stands in column 1 of the row below the line.
ShortString ReadCommandLine();

// The prompt in colour 11, then colour 7 again; no line end, no clearing.
void WritePrompt(const EditState& edit);

// The prompt for the current drive and directory, from the volume label.
ShortString BuildPromptText();
