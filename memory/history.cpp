#include "memory/history.h"
#include "memory/settings_file.h"
#include "platform/heap.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/run_error.h"

HeapString HistorySlot[256];
uint8_t HistoryCount = 0;

SettingsSeen HistorySeen;

// The newest entries that this session added, at most 255.
static uint8_t HistoryAdded = 0;
// Set when the heap made old entries go, or could not take a line at all.
static bool HistoryCut = false;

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
    if (!ok) HistoryCut = true;
    if (!ok && !RoomOnceReleased(static_cast<uint16_t>(s.Length + 1), HistorySlot + 1, HistoryCount)) return;
    while (!ok && HistoryCount > 0) {
        DropOldestEntry();
        h = NewHeapString(s, ok);
    }
    if (!ok) return;
    if (HistoryCount == 255) DropOldestEntry();
    HistorySlot[++HistoryCount] = h;
    if (HistoryAdded != 255) ++HistoryAdded;
}

[[gnu::noinline]] ShortString HistoryText(int32_t n) {
    return HeapText(n >= 1 && n <= HistoryCount ? HistorySlot[n] : 0);
}

void LoadHistory() {
    TextFile file;
    HistoryCount = 0;
    HistoryCut = false;
    if (OpenSettingsFile(file, ".hst", ModuleHistory, HistorySeen)) return;
    // More lines than slots keep the newest, as adding them one by one would.
    ShortString line;
    while (ReadSettingsLine(file, line)) AddHistory(line);
    CloseFile(file);
    HistoryAdded = 0;
    if (HistoryCut) WriteMessageLine("LoadHistory: out of memory, the oldest lines are not loaded");
}

void SaveHistory() {
    TextFile file;
    bool changed;
    // A history file that is there but could not be read keeps its lines;
    // this session's are lost, and the user is told.
    bool write = BeginSettingsSave(file, "# history file", ".hst", "SaveHistory: ", ModuleHistory,
                                   HistorySeen, &changed);
    if (write && changed) {
        // What is in the file now goes first, then this session's lines.
        // A file that is there but cannot be read now stops the save, the
        // file as it is: its lines must not go.
        TextFile old;
        OpenForReading(old, SettingsFileName(".hst"), ModuleHistory);
        uint16_t code = TakeIoError();
        if (code == 0) {
            ShortString line;
            while (ReadSettingsLine(old, line)) {
                WriteText(file, line, 0);
                WriteLineEnd(file);
            }
            CloseFile(old);
        } else if (code != 2 && code != 3) {
            StopWithRunError(code, ModuleHistory, StepRead);
        }
    }
    for (uint16_t i = 1; i <= HistoryCount; ++i) {
        // Over a changed file only the lines of this session.
        if (write && (!changed || i + HistoryAdded > HistoryCount)) {
            WriteHeapString(file, HistorySlot[i]);
            WriteLineEnd(file);
        }
        FreeHeapString(HistorySlot[i]);
    }
    HistoryCount = 0;
    if (write) FinishSettingsSave(file);
}
