/*
 * Picks a console colour for a file name by its extension and writes the name in it. LoadColors
 * fills ColorTable from lines such as "txt=14", with the extension turned to upper case;
 * ColorOfName compares names as they come, so their letters must arrive in upper case to match.
 * WriteColoredName passes the colour on through the global TextAttribute and sets that back to 7.
 */
#include "listing/file_colors.h"
#include "memory/settings_file.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "text/conversions.h"
#include "text/numbers.h"

ColorEntryRecord ColorTable[256];
uint8_t ColorCount = 0;
const char ProgramExtensions[] = ".EXE\0.COM\0.BAT\0";

uint8_t ExtensionLength(const ColorEntryRecord& entry) {
    uint8_t n = 0;
    while (n < 3 && entry.Extension[n] != ExtensionEnd) ++n;
    return n;
}

[[gnu::noinline]] void SetExtension(ColorEntryRecord& entry, const ShortString& extension) {
    for (uint8_t i = 0; i < 3; ++i) entry.Extension[i] = i < extension.Length ? extension.Text[i] : ExtensionEnd;
}

void LoadColors() {
    TextFile file;
    // Emptied before the file is opened, so a failed open leaves no entries and names get colour
    // 7.
    ColorCount = 0;
    OpenForReading(file, SettingsFileName(".col"), ModuleColors);
    if (TakeIoError() != 0) return;
    ShortString line;
    while (ReadSettingsLine(file, line)) {
        uint8_t equals = FindChar(line, '=');
        if (equals == 0) continue;
        // ColorCount is 8 bits wide: one more entry after 255 would wrap it to 0.
        if (ColorCount == 255) {
            WriteMessageLine("LoadColors: more than 255 colours, the rest is ignored");
            break;
        }
        // Only the first three characters are kept, so only they are converted.
        ShortString extension = line;
        CutTo(extension, static_cast<uint8_t>(equals - 1 < 3 ? equals - 1 : 3));
        for (uint8_t i = 0; i < extension.Length; ++i) extension.Text[i] = UpCaseGerman(extension.Text[i]);
        ColorEntryRecord& entry = ColorTable[++ColorCount];
        SetExtension(entry, extension);
        int32_t value;
        if (ParseWholeNumber(line, static_cast<uint8_t>(equals + 1), value)) {
            entry.Color = static_cast<uint8_t>(value);
        } else {
            entry.Color = 7;
            WriteMessageStart("LoadColors: wrong color for \"");
            WriteConsoleText(extension);
            WriteLine("\"-Files");
        }
    }
    CloseFile(file);
}

uint8_t ColorOfName(const ShortString& name, bool isDirectory) {
    uint8_t result = 7;
    ShortString lookup = name;
    // README becomes "README.", so that an entry with an empty extension, whose pattern is a lone
    // ".", can match it.
    if (!IsDotName(lookup) && FindChar(lookup, '.') == 0)
        AppendChar(lookup, '.');
    // The index is 16 bits wide, as an 8-bit one could never pass a ColorCount of 255 and the loop
    // would not end.
    for (uint16_t i = 1; i <= ColorCount; ++i) {
        const ColorEntryRecord& entry = ColorTable[i];
        uint8_t k = ExtensionLength(entry);
        const uint8_t pattern[4] = {'.', entry.Extension[0], entry.Extension[1], entry.Extension[2]};
        uint8_t at = FindBytes(lookup, pattern, static_cast<uint16_t>(k + 1));
        // The match must reach the end of the name: in MAIN.CPP, ".CPP" is at 5 and 8 - 3 is 5.
        // Without the test for 1, a lookup no longer than the extension would turn "not found"
        // into a match, 0 being equal to 0.
        bool matches = at >= 1 && at == lookup.Length - k;
        if (isDirectory && k == 1 && entry.Extension[0] == '/') matches = true;
        if (matches) result = entry.Color;
    }
    return result;
}

ShortString WriteColoredName(const ShortString& name, uint8_t width, bool isDirectory) {
    TextAttribute = ColorOfName(name, isDirectory);
    ShortString text = name;
    if (isDirectory) AppendChar(text, '/');
    else if (HoldsAnyText(name, ProgramExtensions, 2)) AppendChar(text, '*');
    ToDisplayForm(text);
    WriteText(ConsoleOutput, text, width);
    TextAttribute = 7;
    return text;
}
