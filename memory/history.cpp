#include "memory/history.h"
#include "memory/settings_file.h"
#include "platform/heap.h"
#include "platform/console.h"
#include "platform/dos.h"

HeapString HistorySlot[256];
uint8_t HistoryCount = 0;

// Set when the file could not be opened although it may be there: the
// save then leaves it alone rather than write the run's lines over it.
bool HistoryFileUnread = false;

[[gnu::noinline]] static void DropOldestEntry() {
    FreeHeapString(HistorySlot[1]);
    for (uint16_t i = 1; i < HistoryCount; ++i) HistorySlot[i] = HistorySlot[i + 1];
    HistorySlot[HistoryCount] = 0;
    --HistoryCount;
}

void AddHistory(const ShortString& s) {
    bool ok;
    HeapString h = NewHeapString(s, ok);
    // Old entries go for a line only when that makes room for it.
    if (!ok && !RoomOnceReleased(static_cast<uint16_t>(s.Length + 1), HistorySlot + 1, HistoryCount)) return;
    while (!ok && HistoryCount > 0) {
        DropOldestEntry();
        h = NewHeapString(s, ok);
    }
    if (!ok) return;
    if (HistoryCount == 255) DropOldestEntry();
    HistorySlot[++HistoryCount] = h;
}

[[gnu::noinline]] ShortString HistoryText(int32_t n) {
    return HeapText(n >= 1 && n <= HistoryCount ? HistorySlot[n] : 0);
}

void LoadHistory() {
    TextFile file;
    HistoryCount = 0;
    if (OpenSettingsFile(file, ".hst", ModuleHistory, HistoryFileUnread)) return;
    // More lines than slots keep the newest, as adding them one by one would.
    ShortString line;
    while (ReadSettingsLine(file, line)) AddHistory(line);
    CloseFile(file);
}

void SaveHistory() {
    TextFile file;
    // A history file that is there but could not be read keeps its lines;
    // this session's are lost, and the user is told.
    bool write = BeginSettingsSave(file, "history file", ".hst", "Kesto: SaveHistory: ", ModuleHistory,
                                   HistoryFileUnread);
    for (uint16_t i = 1; i <= HistoryCount; ++i) {
        if (write) {
            WriteHeapString(file, HistorySlot[i]);
            WriteLineEnd(file);
        }
        FreeHeapString(HistorySlot[i]);
    }
    HistoryCount = 0;
    if (write) FinishSettingsSave(file);
}
