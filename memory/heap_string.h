// A heap copy of a ShortString: exactly length + 1 bytes (the length byte
// and the characters). The empty string is null and takes no memory; null
// reads as the empty string everywhere.
#pragma once
#include <stdint.h>
#include "text/short_string.h"

typedef uint8_t* HeapString;

// Sets ok to false when the heap cannot supply the block (the result is
// then null); the empty string always succeeds.
HeapString NewHeapString(const ShortString& s, bool& ok);
void FreeHeapString(HeapString& h);
ShortString HeapText(const HeapString h);
uint8_t HeapLength(const HeapString h);
