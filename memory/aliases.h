// The alias table: short names for longer command texts, defined only in
// the hand-edited alias file beside the program.
#pragma once
#include <stdint.h>
#include "memory/heap_string.h"

struct AliasEntryRecord {
    HeapString Name;   // 0 when empty
    HeapString Value;  // 0 when empty
};

extern AliasEntryRecord AliasEntry[256];  // entries 1 to 255; 0 is unused
extern uint8_t AliasCount;

void LoadAliases();
// Writes the table back and releases it. When loading could not take
// every entry of the file, or could not open a file that may be there, or
// the file changed since it was read (the user edited it), the file is
// left as it was, so no alias is lost.
void SaveAliases();
