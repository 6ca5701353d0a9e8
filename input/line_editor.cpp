#include "input/line_editor.h"
#include "input/completion.h"
#include "input/prompt.h"
#include "memory/history.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "text/conversions.h"

namespace {
const uint8_t KeyCtrlC = 3;
const uint8_t KeyCtrlD = 4;
const uint8_t KeyBackspace = 8;
const uint8_t KeyTab = 9;
const uint8_t KeyEnter = 13;
const uint8_t KeyEscape = 27;
const uint8_t ScanUp = 72;
const uint8_t ScanLeft = 75;
const uint8_t ScanRight = 77;
const uint8_t ScanDown = 80;

// The screen place of a position in the line, counted from 0 after the
// start of the row where the line begins.
// The row is 16 bits wide: on a screen of 255 rows the place after the
// line can lie below the last one.
void PlaceOf(const EditState& edit, uint16_t offset, uint8_t& column, uint16_t& row) {
    uint16_t width = ScreenColumns();
    uint16_t cell = static_cast<uint16_t>(edit.StartColumn - 1 + offset);
    column = static_cast<uint8_t>(cell % width + 1);
    row = static_cast<uint16_t>(edit.StartRow + cell / width);
}

// MoveCursor to a place that may lie below the last row: nothing happens.
[[gnu::noinline]] void MoveTo(uint8_t column, uint16_t row) {
    if (row <= 255) MoveCursor(column, static_cast<uint8_t>(row));
}

[[gnu::noinline]] void Redraw(EditState& edit) {
    MoveCursor(edit.StartColumn, edit.StartRow);
    ShortString shown = edit.LineText;
    ToDisplayForm(shown);
    WriteConsoleText(shown);
    // The write may have scrolled the screen: the line now begins as many
    // rows above the cursor as it spans.
    uint16_t width = ScreenColumns();
    uint16_t rows = static_cast<uint16_t>((edit.StartColumn - 1 + edit.LineText.Length) / width);
    // Control bytes in a line from a hand-edited history file move the
    // cursor in other ways; the line never starts above the first row.
    uint8_t row = CursorRow();
    edit.StartRow = static_cast<uint8_t>(row > rows ? row - rows : 1);
    ClearToLineEnd();
    // Rows that held the end of a longer line before.
    uint8_t endColumn, oldColumn;
    uint16_t endRow, oldRow;
    PlaceOf(edit, edit.LineText.Length, endColumn, endRow);
    PlaceOf(edit, edit.DrawnLength, oldColumn, oldRow);
    for (uint16_t row = static_cast<uint16_t>(endRow + 1); row <= oldRow; ++row) {
        MoveTo(1, row);
        ClearToLineEnd();
    }
    edit.DrawnLength = edit.LineText.Length;
    uint8_t column;
    PlaceOf(edit, static_cast<uint16_t>(edit.CursorPos - 1), column, endRow);
    MoveTo(column, endRow);
}

void ShowHistoryEntry(EditState& edit) {
    // Named: an unnamed result would get a stack place aligned at great cost.
    ShortString entry = HistoryText(edit.HistoryCursor);
    edit.LineText = entry;
    edit.CursorPos = static_cast<uint16_t>(edit.LineText.Length + 1);
}

void HistoryBack(EditState& edit) {
    if (HistoryCount == 0) return;
    if (edit.HistoryCursor == 0) edit.HistoryCursor = HistoryCount;
    ShowHistoryEntry(edit);
    --edit.HistoryCursor;
}

void HistoryForward(EditState& edit) {
    if (HistoryCount == 0) return;
    if (edit.HistoryCursor == 0) edit.HistoryCursor = 1;
    ShowHistoryEntry(edit);
    ++edit.HistoryCursor;
    if (edit.HistoryCursor > HistoryCount) edit.HistoryCursor = 0;
}

// A character typed into a full line pushes the last one out; at the end
// of a full line it is dropped.
void InsertTyped(EditState& edit, uint8_t c) {
    ShortString& line = edit.LineText;
    if (edit.CursorPos > 255) return;
    if (line.Length == 255) --line.Length;
    uint16_t at = static_cast<uint16_t>(edit.CursorPos - 1);
    CopyBytes(line.Text + at + 1, line.Text + at, static_cast<uint16_t>(line.Length - at));
    line.Text[at] = c;
    ++line.Length;
    ++edit.CursorPos;
}

void DeleteLeft(EditState& edit) {
    if (edit.CursorPos <= 1) return;
    --edit.CursorPos;
    DeleteChars(edit.LineText, static_cast<uint8_t>(edit.CursorPos), 1);
}

void ActOnExtendedKey(EditState& edit, uint8_t scan) {
    switch (scan) {
    case ScanLeft:
        if (edit.CursorPos > 1) --edit.CursorPos;
        break;
    case ScanRight:
        if (edit.CursorPos <= edit.LineText.Length) ++edit.CursorPos;
        break;
    case ScanUp:
        HistoryBack(edit);
        break;
    case ScanDown:
        HistoryForward(edit);
        break;
    default:
        break;
    }
}
}  // namespace

ShortString ReadCommandLine() {
    EditState edit;
    edit.HistoryCursor = 0;
    edit.PromptText = BuildPromptText();

    if (CursorColumn() != 1) WriteConsoleLineEnd();
    WriteConsoleLineEnd();
    WritePrompt(edit);
    ClearToLineEnd();
    edit.StartColumn = CursorColumn();
    edit.StartRow = CursorRow();
    edit.DrawnLength = 0;
    edit.LineText.Length = 0;
    edit.CursorPos = 1;
    edit.ListingMode = false;

    for (;;) {
        uint8_t key = ReadKeyCode();
        if (key != KeyTab) edit.ListingMode = false;
        switch (key) {
        case 0:
            ActOnExtendedKey(edit, ReadKeyCode());
            break;
        case KeyCtrlC:
            edit.LineText = MakeString("exit");
            break;
        case KeyCtrlD:
            edit.LineText = MakeString("logout");
            break;
        case KeyBackspace:
            DeleteLeft(edit);
            break;
        case KeyTab:
            CompleteName(edit);
            edit.CursorPos = static_cast<uint16_t>(edit.LineText.Length + 1);
            edit.ListingMode = true;
            break;
        case KeyEscape:
            edit.LineText.Length = 0;
            edit.CursorPos = 1;
            break;
        default:
            if (key >= 32) InsertTyped(edit, key);
            break;
        }
        // Ctrl-C and Ctrl-D leave the cursor where it was; it must still
        // lie within the new line.
        if (edit.CursorPos > edit.LineText.Length + 1)
            edit.CursorPos = static_cast<uint16_t>(edit.LineText.Length + 1);
        Redraw(edit);
        if (key == KeyEnter || key == KeyCtrlD || key == KeyCtrlC) break;
    }

    // Leave from the end of the line, which may run on over several rows.
    uint8_t column;
    uint16_t row;
    PlaceOf(edit, edit.LineText.Length, column, row);
    MoveTo(column, row);
    if (!(column == 1 && row > edit.StartRow)) WriteConsoleLineEnd();
    return edit.LineText;
}
