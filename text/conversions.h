// The display form of names and lines (lower case, "/" between parts), the
// way back for command lines, and a case mapping that knows the three
// German umlaut pairs of code page 437.
#pragma once
#include <stdint.h>
#include "text/short_string.h"

void SlashToBackslash(ShortString& s);
// "\" becomes "/", A to Z become a to z; nothing else changes.
void ToDisplayForm(ShortString& s);
ShortString DisplayCopy(ShortString s);

uint8_t UpCaseGerman(uint8_t c);
uint8_t LowCaseGerman(uint8_t c);
ShortString UpCaseGermanString(ShortString s);
ShortString LowCaseGermanString(ShortString s);
