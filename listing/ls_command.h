// The built-in ls: option groups and mask words read from the line, with
// a debug line for each, then the listing.
#pragma once
#include <stdint.h>
#include "text/short_string.h"

enum LsFormat : uint8_t {
    FormatVertical = 0,
    FormatAcross = 1,
    FormatCommas = 2,
    FormatLong = 3,
    FormatSingleColumn = 4,
};

struct LsOptionsRecord {
    ShortString FileMask;
    uint8_t Format;
    bool RunListing;
};
extern LsOptionsRecord LsOptions;

void RunLs(ShortString line);
// Handles the first letter of rest and removes it.
void ParseOptionLetter(ShortString& rest);
// "-" and the long name at the front of rest become the letter.
void RewriteLongOption(ShortString& rest, const char* name, uint8_t letter);
void PrintLsHelp();
