// File colours by extension, and the printer that writes a name in its
// colour with its mark ("/" for directories, "*" for programs).
#pragma once
#include <stdint.h>
#include "text/short_string.h"

struct ColorEntryRecord {
    // Up to 3 characters, upper case, "/" for directories; the places after
    // a shorter one hold ExtensionEnd.
    uint8_t Extension[3];
    uint8_t Color;         // console attribute
};

// A "#" never reaches the table: the colour file loses everything from one
// on. So it can mark where an extension ends, and an entry needs no length.
const uint8_t ExtensionEnd = '#';
uint8_t ExtensionLength(const ColorEntryRecord& entry);
// The first 3 characters of extension, which holds no ExtensionEnd.
void SetExtension(ColorEntryRecord& entry, const ShortString& extension);

extern ColorEntryRecord ColorTable[256];  // entries 1 to 255; 0 is unused
extern uint8_t ColorCount;

// The extensions that mark a program, as a list for HoldsAnyText.
extern const char ProgramExtensions[];

void LoadColors();
// The attribute for a name as passed; the last matching entry wins.
uint8_t ColorOfName(const ShortString& name, bool isDirectory);
// Writes the name in display form and its colour with its mark,
// right-justified in width columns, leaves attribute 7 behind and gives
// back the text written without the blanks in front.
ShortString WriteColoredName(const ShortString& name, uint8_t width, bool isDirectory);
