#include "listing/file_colors.h"
#include "memory/settings_file.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "text/conversions.h"
#include "text/numbers.h"

ColorEntryRecord ColorTable[256];
uint8_t ColorCount = 0;

static ShortString ExtensionOf(const ColorEntryRecord& entry) {
    ShortString s;
    s.Length = entry.Extension[0];
    CopyBytes(s.Text, entry.Extension + 1, s.Length);
    return s;
}

void LoadColors() {
    TextFile file;
    ColorCount = 0;
    OpenForReading(file, SettingsFileName(".col"), ModuleColors);
    if (TakeIoError() != 0) return;
    while (!AtEnd(file)) {
        ShortString line = ReadLine(file);
        CleanSettingsLine(line);
        uint8_t equals = FindChar(line, '=');
        if (equals == 0) continue;
        if (ColorCount == 255) {
            WriteText(ConsoleOutput, "Kesto: LoadColors: more than 255 colours, the rest is ignored");
            WriteLineEnd(ConsoleOutput);
            break;
        }
        ShortString extension = UpCaseGermanString(CopyPart(line, 1, static_cast<uint8_t>(equals - 1)));
        CutTo(extension, 3);
        ColorEntryRecord& entry = ColorTable[++ColorCount];
        entry.Extension[0] = extension.Length;
        CopyBytes(entry.Extension + 1, extension.Text, extension.Length);
        int32_t value;
        if (ParseWholeNumber(line, static_cast<uint8_t>(equals + 1), value)) {
            entry.Color = static_cast<uint8_t>(value);
        } else {
            entry.Color = 7;
            WriteText(ConsoleOutput, "Kesto: LoadColors: wrong color for \"");
            WriteText(ConsoleOutput, extension, 0);
            WriteText(ConsoleOutput, "\"-Files");
            WriteLineEnd(ConsoleOutput);
        }
    }
    CloseFile(file);
}

uint8_t ColorOfName(const ShortString& name, bool isDirectory) {
    uint8_t result = 7;
    ShortString lookup = name;
    if (!EqualsText(lookup, ".") && !EqualsText(lookup, "..") && FindChar(lookup, '.') == 0)
        AppendChar(lookup, '.');
    for (uint16_t i = 1; i <= ColorCount; ++i) {
        ShortString extension = ExtensionOf(ColorTable[i]);
        ShortString pattern = MakeString(".");
        Append(pattern, extension);
        uint8_t at = FindString(lookup, pattern);
        bool matches = at >= 1 && at == lookup.Length - extension.Length;
        if (isDirectory && EqualsText(extension, "/")) matches = true;
        if (matches) result = ColorTable[i].Color;
    }
    return result;
}

static bool IsProgramName(const ShortString& name) {
    return FindText(name, ".EXE") > 1 || FindText(name, ".COM") > 1 || FindText(name, ".BAT") > 1;
}

ShortString WriteColoredName(const ShortString& name, uint8_t width, bool isDirectory) {
    TextAttribute = ColorOfName(name, isDirectory);
    ShortString text = name;
    if (isDirectory) AppendChar(text, '/');
    else if (IsProgramName(name)) AppendChar(text, '*');
    ToDisplayForm(text);
    WriteText(ConsoleOutput, text, width);
    TextAttribute = 7;
    return text;
}
