#include "memory/history.h"
#include "memory/settings_file.h"
#include "platform/console.h"
#include "platform/dos.h"

HeapString HistorySlot[256];
uint8_t HistoryCount = 0;

static void DropOldestEntry() {
    FreeHeapString(HistorySlot[1]);
    for (uint16_t i = 1; i < HistoryCount; ++i) HistorySlot[i] = HistorySlot[i + 1];
    HistorySlot[HistoryCount] = nullptr;
    --HistoryCount;
}

void AddHistory(ShortString s) {
    if (HistoryCount == 255) DropOldestEntry();
    bool ok;
    HeapString h = NewHeapString(s, ok);
    while (!ok && HistoryCount > 0) {
        DropOldestEntry();
        h = NewHeapString(s, ok);
    }
    if (!ok) return;
    HistorySlot[++HistoryCount] = h;
}

ShortString HistoryText(int32_t n) {
    if (n < 1 || n > HistoryCount) return MakeString("");
    return HeapText(HistorySlot[n]);
}

void LoadHistory() {
    TextFile file;
    HistoryCount = 0;
    OpenForReading(file, SettingsFileName(".hst"), ModuleHistory);
    if (TakeIoError() != 0) return;
    // More lines than slots keep the newest, as adding them one by one would.
    while (!AtEnd(file)) {
        ShortString line = ReadLine(file);
        CleanSettingsLine(line);
        if (line.Length) AddHistory(line);
    }
    CloseFile(file);
}

void SaveHistory() {
    TextFile file;
    BeginSettingsSave(file, "history file", ModuleHistory);
    for (uint16_t i = 1; i <= HistoryCount; ++i) {
        ShortString text = HeapText(HistorySlot[i]);
        WriteText(file, text, 0);
        WriteLineEnd(file);
        FreeHeapString(HistorySlot[i]);
    }
    HistoryCount = 0;
    FinishSettingsSave(file, ".hst", ModuleHistory);
}
