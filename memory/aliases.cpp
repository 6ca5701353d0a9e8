#include "memory/aliases.h"
#include "memory/settings_file.h"
#include "platform/console.h"
#include "platform/dos.h"

AliasEntryRecord AliasEntry[256];
uint8_t AliasCount = 0;

// Set when the file held entries that the table could not take: the save
// then leaves it alone, as it does a file that could not be opened
// although it may be there, and one that changed since it was read.
static bool AliasFileNotLoadedWhole = false;
static SettingsSeen AliasSeen;

[[gnu::noinline]] static void ReportLoadProblem(const char* reason) {
    WriteMessageStart("LoadAliases: ");
    WriteLine(reason);
    AliasFileNotLoadedWhole = true;
}

// Splits a cleaned line at its first "=" into a new entry; false when the
// heap cannot hold it (nothing is then kept of the line).
[[gnu::noinline]] static bool TakeAliasLine(const ShortString& line) {
    uint8_t equals = FindChar(line, '=');
    ShortString name = line;
    CutTo(name, equals ? static_cast<uint8_t>(equals - 1) : 0);
    // What follows the "=", the whole line when there is none. Counted from
    // the front, a "=" in the 255th place would wrap to the whole line.
    ShortString value = line;
    DeleteChars(value, 1, equals);
    bool nameOk, valueOk;
    HeapString n = NewHeapString(name, nameOk);
    HeapString v = NewHeapString(value, valueOk);
    if (!nameOk || !valueOk) {
        FreeHeapString(v);
        FreeHeapString(n);
        return false;
    }
    ++AliasCount;
    AliasEntry[AliasCount].Name = n;
    AliasEntry[AliasCount].Value = v;
    return true;
}

void LoadAliases() {
    TextFile file;
    AliasFileNotLoadedWhole = false;
    if (OpenSettingsFile(file, ".als", ModuleAliases, AliasSeen)) return;
    ShortString line;
    while (ReadSettingsLine(file, line)) {
        if (AliasCount == 255) {
            ReportLoadProblem("more than 255 aliases, the rest is not loaded");
            break;
        }
        if (!TakeAliasLine(line)) {
            ReportLoadProblem("out of memory, the rest is not loaded");
            break;
        }
    }
    CloseFile(file);
}

[[gnu::noinline]] void SaveAliases() {
    TextFile file;
    // An alias file that could not be read is left without a word: the
    // table never changes in a session, so nothing is lost.
    bool write = !AliasFileNotLoadedWhole && !AliasSeen.Unread &&
                 BeginSettingsSave(file, "# alias file", ".als", "SaveAliases: ", ModuleAliases, AliasSeen, nullptr);
    for (uint16_t i = 1; i <= AliasCount; ++i) {
        if (write) {
            // A line without "=" is saved as "=" and the line. A value of
            // 255 characters leaves no room for the "=" in a line; written
            // alone it reads back as the same entry.
            bool withEquals = AliasEntry[i].Name || HeapLength(AliasEntry[i].Value) < 255;
            WriteHeapString(file, AliasEntry[i].Name);
            if (withEquals) WriteChar(file, '=');
            WriteHeapString(file, AliasEntry[i].Value);
            WriteLineEnd(file);
        }
        FreeHeapString(AliasEntry[i].Name);
        FreeHeapString(AliasEntry[i].Value);
    }
    AliasCount = 0;
    if (write) FinishSettingsSave(file);
}
