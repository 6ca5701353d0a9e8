// The simulated text screen and keyboard, behaving as the BIOS and DOS
// console do: immediate wrap after column 80, scrolling at the last row.
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_session.h"

using sim::M;

namespace {
// More console output than any session can sensibly make: the shell is
// taken to be writing in a loop.
const uint64_t RunawayBytes = 20000000;

void ScrollUp(uint8_t attr) {
    // Rows move from the top down, so each row is read before the next pass overwrites it.
    for (int r = 1; r < sim::Rows; ++r)
        for (int c = 0; c < sim::Columns; ++c) M.screen[r - 1][c] = M.screen[r][c];
    for (int c = 0; c < sim::Columns; ++c) M.screen[sim::Rows - 1][c] = sim::Cell{' ', attr};
}

void LineDown(uint8_t attr) {
    if (M.row == sim::Rows) ScrollUp(attr);
    else ++M.row;
}
}  // namespace

namespace sim {
// Row and column count from 1, while the screen array counts from 0. The control codes handled
// here only ring, or move the cursor; a backspace erases nothing and stops at column 1.
void ConsolePut(uint8_t c, uint8_t attr) {
    switch (c) {
    case 7: ++M.bells; return;
    case 8: if (M.column > 1) --M.column; return;
    case 10: LineDown(attr); return;
    case 13: M.column = 1; return;
    }
    M.screen[M.row - 1][M.column - 1] = Cell{c, attr};
    // The wrap comes with the character itself: one put in the last column leaves the cursor at
    // column 1 of the next row, and on the last row it scrolls at once.
    if (++M.column > Columns) {
        M.column = 1;
        LineDown(attr);
    }
}
}  // namespace sim

void BackendOpenConsole() {
    // The mask clears the top bit, the blink bit of a text attribute.
    TextAttribute = static_cast<uint8_t>(M.screen[M.row - 1][M.column - 1].Attr & 0x7F);
}

void BackendWrite(const uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) sim::ConsolePut(bytes[i], TextAttribute);
    M.bytesWritten += count;
    if (M.bytesWritten > RunawayBytes) sim::EndSession(sim::SessionEnd::Runaway);
}

uint16_t BackendReadKey() {
    for (;;) {
        // No more keys can arrive, so an empty queue ends the session; front() below needs an
        // event.
        if (M.keys.empty()) sim::EndSession(sim::SessionEnd::WaitedForKey);
        sim::KeyEvent event = M.keys.front();
        M.keys.pop_front();
        switch (event.kind) {
        case sim::KeyEvent::Check:
            // A check runs between two keys and is not handed to the caller; the loop goes on to
            // the next event.
            if (M.onCheck) M.onCheck(event.check);
            continue;
        case sim::KeyEvent::Break:
            BreakPending = 1;
            return 0;
        case sim::KeyEvent::Key:
            return event.word;
        }
    }
}

void BackendDiscardKeys() { M.keys.clear(); }

uint8_t ScreenColumns() { return sim::Columns; }
uint8_t CursorColumn() { return static_cast<uint8_t>(M.column); }
uint8_t CursorRow() { return static_cast<uint8_t>(M.row); }

void MoveCursor(uint8_t column, uint8_t row) {
    if (column < 1 || column > sim::Columns || row < 1 || row > sim::Rows) return;
    M.column = column;
    M.row = row;
}

void ClearToLineEnd() {
    for (int c = M.column; c <= sim::Columns; ++c) M.screen[M.row - 1][c - 1] = sim::Cell{' ', TextAttribute};
}
