/*
 * Takes one typed line through fixed stages: normalise, recall or record, expand aliases, then
 * match a built-in command. Each stage rewrites the same string in place, so the text left at the
 * end is what RunExternal receives when no built-in matches. Recording comes before alias
 * expansion, so the history holds the line with its alias names still unexpanded.
 */
#include "shell/interpreter.h"
#include "listing/ls_command.h"
#include "memory/aliases.h"
#include "memory/history.h"
#include "memory/settings_file.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "shell/shell_main.h"
#include "text/conversions.h"
#include "text/numbers.h"

void RecallOrRecord(ShortString& line) {
    if (line.Length == 0 || line.Text[0] != '!') {
        AddHistory(line);
        return;
    }
    int32_t n;
    // "!5" asks for slot 5; a "!" without a number after it means the newest entry. A recalled
    // line is not recorded again.
    if (!ParseWholeNumber(line, 2, n)) n = HistoryCount;
    // Numbers outside the slots, and the newest of an empty history, give
    // the empty line.
    line = HistoryText(n);
}

void ExpandAliases(ShortString& line) {
    // One pass in table order that does not stop at a match: a later alias may expand the result
    // of an earlier one, yet aliases that name each other cannot loop.
    for (uint16_t i = 1; i <= AliasCount; ++i) {
        ShortString name = HeapText(AliasEntry[i].Name);
        if (!StartsWithString(line, name)) continue;
        // The name must be a whole word: "ll" matches "ll" and "ll c:", not "llx".
        if (line.Length != name.Length && line.Text[name.Length] != ' ') continue;
        // What follows the name; counted from the front, a name of 255
        // characters would wrap to the whole line.
        ShortString rest = line;
        // With ll=ls -l, "ll c:" leaves " c:" here, blank included, and becomes "ls -l c:".
        DeleteChars(rest, 1, name.Length);
        line = HeapText(AliasEntry[i].Value);
        Append(line, rest);
    }
}

static void ListAliases() {
    for (uint16_t i = 1; i <= AliasCount; ++i) {
        WriteHeapString(ConsoleOutput, AliasEntry[i].Name);
        WriteConsoleChar('=');
        WriteHeapString(ConsoleOutput, AliasEntry[i].Value);
        WriteConsoleLineEnd();
    }
}

static void ListHistory() {
    // The numbers shown are the ones "!" takes.
    for (uint16_t i = 1; i <= HistoryCount; ++i) {
        WriteNumber(ConsoleOutput, i, 3);
        WriteConsoleChar(' ');
        WriteHeapString(ConsoleOutput, HistorySlot[i]);
        WriteConsoleLineEnd();
    }
}

[[gnu::noinline]] static void ShowDebug() {
    WriteConsoleText("Free Heap:    ");
    WriteNumber(ConsoleOutput, static_cast<int32_t>(LargestFreeBlock()));
    WriteLine(" Bytes");
    WriteConsoleText("Path to exe:  ");
    WriteConsoleText(ShellState.ExeDir);
    WriteConsoleLineEnd();
    WriteConsoleText("# of Aliases: ");
    WriteNumber(ConsoleOutput, AliasCount);
    WriteConsoleLineEnd();
    ShortString place = SwapPlace();
    if (place.Length) {
        WriteConsoleText("Swap to:      ");
        WriteConsoleText(place);
        WriteConsoleLineEnd();
    }
    // Settings files that are not beside the program.
    static const char* const Labels[] = {"History file: ", "Alias file:   ", "Color file:   "};
    static const char* const Extensions[] = {".hst", ".als", ".col"};
    // Labels and Extensions are paired by index, so both need an entry for each i.
    for (uint8_t i = 0; i < 3; ++i) {
        if (!SettingsFolder(Extensions[i]).Length) continue;
        WriteConsoleText(Labels[i]);
        WriteConsoleText(SettingsFileName(Extensions[i]));
        WriteConsoleLineEnd();
    }
}

bool InterpretLine(ShortString& line) {
    SlashToBackslash(line);
    DropLeadingBlanks(line);
    // The blanks must be gone by now, since "!" counts only as the first character.
    RecallOrRecord(line);
    ExpandAliases(line);

    if (StartsWithText(line, "ls")) {
        RunLs(line);
    } else if (EqualsText(line, "logout")) {
        WriteLine("CU later");
        // RunShell tests this after the line returns, then saves and ends.
        ShellState.LoggedOut = true;
    } else if (StartsWithText(line, "alias")) {
        ListAliases();
    } else if (StartsWithText(line, "history")) {
        ListHistory();
    } else if (EqualsText(line, "debug")) {
        ShowDebug();
    } else {
        return false;
    }
    return true;
}
