// The shell's one string type: a length byte and up to 255 bytes of code
// page 437. Every operation here keeps at most 255 characters; positions
// count from 1 as the shell's rules do.
#pragma once
#include <stdint.h>
#include <stddef.h>

struct ShortString {
    uint8_t Length;
    uint8_t Text[255];
};

// Byte helpers for the freestanding core (no C library there).
void CopyBytes(void* target, const void* source, uint16_t count);
void FillBytes(void* target, uint8_t value, uint16_t count);

// Length of a zero-terminated literal.
uint16_t TextLength(const char* text);

// s := text (a zero-terminated literal), cut to 255.
void SetText(ShortString& s, const char* text);
ShortString MakeString(const char* text);

// s := s + t, cut to 255.
void Append(ShortString& s, const ShortString& t);
void AppendText(ShortString& s, const char* text);
void AppendChar(ShortString& s, uint8_t c);

bool SameString(const ShortString& a, const ShortString& b);
bool EqualsText(const ShortString& s, const char* text);
// True when s begins with the characters of prefix (exact, with case).
bool StartsWithText(const ShortString& s, const char* prefix);
bool StartsWithString(const ShortString& s, const ShortString& prefix);

// Position (from 1) of the first occurrence of pattern in s, 0 if none.
// An empty pattern is never found.
uint8_t FindString(const ShortString& s, const ShortString& pattern);
uint8_t FindBytes(const ShortString& s, const uint8_t* pattern, uint16_t count);
uint8_t FindText(const ShortString& s, const char* pattern);
uint8_t FindChar(const ShortString& s, uint8_t c);
// True when one of the texts of list (each ended by a zero, the list by an
// empty one) first occurs in s at position from or later.
bool HoldsAnyText(const ShortString& s, const char* list, uint8_t from);
// True for the names "." and "..".
bool IsDotName(const ShortString& s);

// Up to count characters of s from position pos (from 1).
ShortString CopyPart(const ShortString& s, uint8_t pos, uint8_t count);
// Removes up to count characters from position pos (from 1).
void DeleteChars(ShortString& s, uint8_t pos, uint8_t count);
// Removes the blanks (the space character only) at the front.
void DropLeadingBlanks(ShortString& s);
// Keeps the first count characters.
void CutTo(ShortString& s, uint8_t count);
// Zero-terminated copy of at most max - 1 characters, for the platform.
// False when the string was longer and the copy is cut: a cut path names
// another file or directory, so callers of names refuse it.
bool ToZeroTerminated(const ShortString& s, char* target, uint16_t max);
