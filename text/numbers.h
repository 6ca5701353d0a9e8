// Whole numbers as the shell reads them from a line: blanks in front are
// skipped, then an optional "+" or "-", then decimal digits in the signed
// 32-bit range or "$" and hexadecimal digits that fit in 32 bits, and
// nothing after. False when the text is no such number.
#pragma once
#include <stdint.h>
#include "text/short_string.h"

bool ParseWholeNumber(const ShortString& text, uint8_t start, int32_t& value);
