// The command history: up to 255 lines, slot 1 the oldest, kept across
// runs in the history file beside the program.
#pragma once
#include <stdint.h>
#include "memory/heap_string.h"
#include "memory/settings_file.h"
#include "text/short_string.h"

extern HeapString HistorySlot[256];  // slots 1 to 255; 0 is unused
extern uint8_t HistoryCount;
// What the start saw of the history file. When it may be there but could
// not be read (Unread), nothing writes it.
extern SettingsSeen HistorySeen;

// Appends s as the newest entry. A full history drops its oldest entry;
// when the heap cannot take s, the oldest entries go until it fits. A line
// that would not fit even into an empty history is not recorded, and then
// no entry goes.
void AddHistory(const ShortString& s);
void LoadHistory();
// Writes the table to the history file and releases it. A file that was
// there but could not be opened at the start is left as it was, with one
// line saying so. A file that changed since the start (another session
// saved, the user edited it) keeps its lines, and the lines of this
// session follow them.
void SaveHistory();
// The text of slot n; empty for an empty entry and for any n outside
// 1 to HistoryCount.
ShortString HistoryText(int32_t n);
