// What the three settings files beside the program share: their names,
// the cleaning of every line read, and a save that never leaves a
// half-written file.
#pragma once
#include <stdint.h>
#include "platform/text_file.h"
#include "text/short_string.h"

// ExeDir (or the folder the system keeps the file in), "Kesto" and the
// extension (".hst", ".als", ".col").
ShortString SettingsFileName(const char* extension);

// What the shell saw of a settings file when it read it: a save compares
// it with the file as it is then.
struct SettingsSeen {
    int32_t Size;
    uint32_t Time;
    uint16_t Code;  // of the file's stamp: 0 when the file was there
    bool Unread;    // it may be there but could not be read
};

// Puts right what a save cut short left behind and opens the file for
// reading: 0, or the code of the failed opening with `seen.Unread` saying
// whether the file may still be there (any failure but "no such file or
// directory", or an entry of that name that cannot be read: DOSBox gives 2
// for it). A save must not write over a file that may be there.
uint16_t OpenSettingsFile(TextFile& file, const char* extension, uint8_t module, SettingsSeen& seen);

// Blanks at the front removed, everything from the first "#" on removed,
// blanks at the end removed. Tabs stay. An empty result means skip.
void CleanSettingsLine(ShortString& line);
// The next line that is not empty once cleaned; false at the end of the file.
bool ReadSettingsLine(TextFile& file, ShortString& line);

// Opens a temporary file beside the settings file and writes the two
// header lines: the title (a comment line: "# " and a name), then the
// generator line. False, with one line after "Kesto: " and `saver` saying
// so, when the user has made the file read-only, when it is unread (there,
// but it could not be read at start), or when it has changed since it was
// read and `changed` is null: the save then leaves it exactly as it is.
// With `changed` given, a changed file is saved and `changed` says so.
bool BeginSettingsSave(TextFile& file, const char* title, const char* extension, const char* saver,
                       uint8_t module, const SettingsSeen& seen, bool* changed);
// Closes the temporary file and puts it in place of the settings file.
// Any failure leaves the old file untouched and stops the run.
void FinishSettingsSave(TextFile& file);
