// A heap copy of a ShortString: exactly length + 1 bytes (the length byte
// and the characters), held by its 16-bit block handle. The empty string
// is 0 and takes no memory; 0 reads as the empty string everywhere.
#pragma once
#include <stdint.h>
#include "platform/console.h"
#include "text/short_string.h"

typedef uint16_t HeapString;

// Sets ok to false when the heap cannot supply the block (the result is
// then 0); the empty string always succeeds.
HeapString NewHeapString(const ShortString& s, bool& ok);
void FreeHeapString(HeapString& h);
ShortString HeapText(HeapString h);
uint8_t HeapLength(HeapString h);
// Writes the text as WriteText with width 0 does, straight from the heap.
void WriteHeapString(TextStream& stream, HeapString h);
