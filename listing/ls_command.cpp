/*
 * Runs the built-in ls on one command line. RunLs resets LsOptions, eats the line from the front
 * as option groups and mask words, then collects, prints and frees the list. ParseOptionLetter
 * first turns a long name into its letter, so both spellings share one path. Help and unknown
 * letters clear RunListing: the rest of the line is still read, but nothing is listed.
 */
#include "listing/ls_command.h"
#include "listing/directory_listing.h"
#include "platform/console.h"

LsOptionsRecord LsOptions;

namespace {
// Each name ended by a zero and followed by its letter; tried in this
// order at every letter.
const char LongOptions[] =
    "all\0a" "directory\0d" "help\0h" "format=long\0l" "format=verbose\0l" "format=commas\0m"
    "reverse\0r" "sort=time\0t" "format=across\0x" "format=horizontal\0x" "almost-all\0A"
    "format=vertical\0C" "recursive\0R" "sort=size\0S" "sort=none\0U" "sort=extention\0X"
    "format=single-column\0" "1";

// Letters that are taken and change nothing: the listing always shows every
// entry in the order of the search.
const char AcceptedLetters[] = "aAdfrtRSUX";

void WriteMessage(const char* text, const ShortString& tail) {
    WriteMessageStart(text);
    WriteConsoleText(tail);
    WriteConsoleLineEnd();
}

[[gnu::noinline]] void WriteLetterMessage(const char* text, uint8_t letter) {
    WriteMessageStart(text);
    WriteConsoleChar(letter);
    WriteConsoleLineEnd();
}

// The place (from 0) of letter in the set, -1 when it is not there.
[[gnu::noinline]] int8_t PlaceIn(const char* set, uint8_t letter) {
    for (int8_t i = 0; set[i]; ++i)
        if (static_cast<uint8_t>(set[i]) == letter) return i;
    return -1;
}
}  // namespace

// Deleting as many characters as the name has leaves one place in front for the letter: "-help"
// loses four and shrinks to "p", which is then overwritten with "h".
void RewriteLongOption(ShortString& rest, const char* name, uint8_t letter) {
    if (rest.Length == 0 || rest.Text[0] != '-') return;
    uint16_t n = TextLength(name);
    if (rest.Length < n + 1) return;
    for (uint16_t i = 0; i < n; ++i)
        if (rest.Text[1 + i] != static_cast<uint8_t>(name[i])) return;
    DeleteChars(rest, 1, static_cast<uint8_t>(n));
    rest.Text[0] = letter;
}

void PrintLsHelp() {
    // Seven lines, each ended by a zero; the last is empty.
    const char* line = "ls f\x81r Kesto\0"
                       "\0"
                       "ls - listet (wie in Linux) die Dateien in einem Verzeichnis auf\0"
                       "Aktuell implementierte Parameter:\0"
                       "\0"
                       "  -h, --help  Gibt diesen Hilfebildschirm aus\0";
    // The lines are counted because empty ones belong to the text and cannot mark its end; the
    // seventh is the literal's own closing zero.
    for (uint8_t n = 0; n < 7; ++n, line += TextLength(line) + 1) WriteLine(line);
    LsOptions.RunListing = false;
}

void ParseOptionLetter(ShortString& rest) {
    // The literal's closing zero reads as an empty name and ends the table. Once a name has
    // matched, rest no longer begins with "-", so the later names change nothing.
    for (const char* name = LongOptions; *name;) {
        const char* letter = name + TextLength(name) + 1;
        RewriteLongOption(rest, name, static_cast<uint8_t>(*letter));
        name = letter + 1;
    }
    uint8_t letter = rest.Text[0];
    WriteLetterMessage("ls: debug-msg - parsing ", letter);
    // In the order of the formats.
    int8_t format = PlaceIn("Cxml1", letter);
    // The place in "Cxml1" is the LsFormat value itself: "l" is at 3, which is FormatLong. A later
    // format letter replaces an earlier one.
    if (format >= 0) {
        LsOptions.Format = static_cast<uint8_t>(format);
    } else if (letter == 'h') {
        PrintLsHelp();
    } else {
        if (PlaceIn(AcceptedLetters, letter) < 0) {
            WriteLetterMessage("ls: unknown parameter: ", letter);
            LsOptions.RunListing = false;
        }
    }
    // Taking one letter off in each call is what brings the inner loop of RunLs to its end.
    DeleteChars(rest, 1, 1);
}

[[gnu::noinline]] void RunLs(ShortString line) {
    FreeFileList(FileList);
    SetText(LsOptions.FileMask, "*.*");
    LsOptions.RunListing = true;
    LsOptions.Format = FormatVertical;
    ShortString& rest = line;
    DeleteChars(rest, 1, 2);
    // A single blank left at the end is no word; read as one, it would put an empty text into
    // FileMask.
    while (rest.Length != 0 && !(rest.Length == 1 && rest.Text[0] == ' ')) {
        if (rest.Length >= 2 && rest.Text[0] == ' ' && rest.Text[1] == '-') {
            DeleteChars(rest, 1, 2);
            while (rest.Length != 0 && rest.Text[0] != ' ') ParseOptionLetter(rest);
        } else {
            DropLeadingBlanks(rest);
            uint8_t blank = FindChar(rest, ' ');
            uint8_t length = blank ? static_cast<uint8_t>(blank - 1) : rest.Length;
            // Each mask word replaces the one before it: after "ls *.c *.h" only *.h is searched
            // for.
            LsOptions.FileMask = rest;
            CutTo(LsOptions.FileMask, length);
            WriteMessage("ls: debug-msg - filemask set to ", LsOptions.FileMask);
            DeleteChars(rest, 1, static_cast<uint8_t>(length + 1));
        }
    }
    if (!LsOptions.RunListing) return;
    CollectFiles();
    PrintFileList();
    FreeFileList(FileList);
}
