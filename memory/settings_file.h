// What the three settings files beside the program share: their names,
// the cleaning of every line read, and a save that never leaves a
// half-written file.
#pragma once
#include <stdint.h>
#include "platform/text_file.h"
#include "text/short_string.h"

// ExeDir, "Kesto" and the extension (".hst", ".als", ".col").
ShortString SettingsFileName(const char* extension);

// True for the codes of an opening that says the file is not there (2 no
// such file, 3 no such directory). Any other failure may hide a file that
// exists, and a save must then not write over it.
bool SettingsFileIsAbsent(uint16_t openCode);

// Blanks at the front removed, everything from the first "#" on removed,
// blanks at the end removed. Tabs stay. An empty result means skip.
void CleanSettingsLine(ShortString& line);

// Opens a temporary file beside the settings file and writes the two
// header lines: "# " + title, then the generator line.
void BeginSettingsSave(TextFile& file, const char* title, uint8_t module);
// Closes the temporary file and puts it in place of the settings file.
// Any failure leaves the old file untouched and stops the run.
void FinishSettingsSave(TextFile& file, const char* extension, uint8_t module);
