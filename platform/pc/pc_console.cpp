// The console on the PC text screen: characters go straight into video
// memory (B800h, B000h in mode 7) and the BIOS cursor is kept in step.
// Geometry, page and cursor are read from the BIOS data area at every
// operation, so that whatever a program run changed is taken as it is.
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/pc/dos_call.h"
#include "platform/pc/real_mode.h"

namespace {
struct Screen {
    uint16_t Segment;   // video memory
    uint16_t Base;      // start of the active page
    uint8_t Columns;
    uint8_t Rows;
    uint8_t Page;
    uint8_t Column;     // cursor, from 0
    uint8_t Row;
};

// The video part of the BIOS data area, from 0040:0049.
struct VideoData {
    uint8_t Mode;
    uint16_t Columns;
    uint16_t PageSize;
    uint16_t PageStart;
    uint8_t Cursor[8][2];  // column, row of each page
    uint16_t CursorShape;
    uint8_t Page;
} __attribute__((packed));

// What a program left in the BIOS data that cannot be right (no columns,
// more rows than video memory holds, a page beyond it) is taken from the
// video mode instead: the mode's own columns, 25 rows, page 0.
[[gnu::noinline]] void LoadScreen(Screen& s) {
    VideoData v;
    CopyFromFar(&v, BiosDataSegment, 0x49, sizeof v);
    bool mono = (v.Mode & 0x7F) == 7;
    s.Segment = mono ? 0xB000 : 0xB800;
    if (v.Columns - 40u > 92u) v.Columns = (v.Mode & 0x7E) ? 80 : 40;
    // Rows less one; BIOSes before the EGA leave it 0.
    uint8_t rows = static_cast<uint8_t>(PeekByte(BiosDataSegment, 0x84) + 1);
    uint16_t page = static_cast<uint16_t>(rows * v.Columns * 2);
    uint16_t memory = mono ? 0x1000 : 0x8000;
    if (rows < 12 || page > memory) {
        rows = 25;
        page = static_cast<uint16_t>(50 * v.Columns);
    }
    s.Columns = static_cast<uint8_t>(v.Columns);
    s.Rows = rows;
    if (v.PageStart > memory - page) v.PageStart = v.Page = 0;
    s.Base = v.PageStart;
    s.Page = v.Page & 7;
    s.Column = v.Cursor[s.Page][0];
    s.Row = v.Cursor[s.Page][1];
    // A cursor off the screen (a program may leave one) is taken back onto it.
    if (s.Column >= s.Columns) s.Column = static_cast<uint8_t>(s.Columns - 1);
    if (s.Row >= s.Rows) s.Row = static_cast<uint8_t>(s.Rows - 1);
}

uint16_t CellOffset(const Screen& s, uint8_t column, uint8_t row) {
    return static_cast<uint16_t>(s.Base + 2 * (row * s.Columns + column));
}

[[gnu::noinline]] void StoreCursor(const Screen& s) {
    uint16_t ax = 0x0200;
    asm volatile("int $0x10"
                 : "+a"(ax)
                 : "b"(static_cast<uint16_t>(s.Page << 8)),
                   "d"(static_cast<uint16_t>((s.Row << 8) | s.Column))
                 : "memory");
}

[[gnu::noinline]] uint16_t BlankCell() { return static_cast<uint16_t>((TextAttribute << 8) | ' '); }

void NextRow(Screen& s) {
    if (s.Row + 1 < s.Rows) {
        ++s.Row;
        return;
    }
    uint16_t rowWords = s.Columns;
    MoveFarWordsDown(s.Segment, s.Base, static_cast<uint16_t>(s.Base + 2 * rowWords),
                     static_cast<uint16_t>(rowWords * (s.Rows - 1)));
    FillFarWords(s.Segment, CellOffset(s, 0, s.Row), BlankCell(), rowWords);
}

void RingBell(const Screen& s) {
    // The BIOS teletype sounds the bell for byte 7 and leaves the cursor.
    uint16_t ax = 0x0E07;
    asm volatile("int $0x10" : "+a"(ax) : "b"(static_cast<uint16_t>(s.Page << 8)) : "memory");
}

// int 16h: AH=01h looks at the next key, AH=00h takes it.
bool KeyWaiting() {
    uint16_t ax = 0x0100;
    bool none;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "memory");
    return !none;
}

uint16_t TakeKey() {
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory");
    return ax;
}
}  // namespace

void KeepTextMode() {
    uint16_t ax = 0x0F00;
    uint16_t bx;
    asm volatile("int $0x10" : "+a"(ax), "=b"(bx) : : "memory");
    uint8_t mode = static_cast<uint8_t>(ax & 0x7F);
    if (mode > 3 && mode != 7) {
        ax = 0x0003;
        asm volatile("int $0x10" : "+a"(ax) : : "memory");
    }
}

void BackendOpenConsole() {
    KeepTextMode();
    Screen s;
    LoadScreen(s);
    TextAttribute = static_cast<uint8_t>(PeekByte(s.Segment, static_cast<uint16_t>(CellOffset(s, s.Column, s.Row) + 1)) & 0x7F);
}

void BackendWrite(const uint8_t* bytes, uint16_t count) {
    Screen s;
    LoadScreen(s);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        switch (b) {
        case 7:
            RingBell(s);
            break;
        case 8:
            if (s.Column) --s.Column;
            break;
        case 10:
            NextRow(s);
            break;
        case 13:
            s.Column = 0;
            break;
        default:
            PokeWord(s.Segment, CellOffset(s, s.Column, s.Row), static_cast<uint16_t>((TextAttribute << 8) | b));
            if (++s.Column == s.Columns) {
                s.Column = 0;
                NextRow(s);
            }
            break;
        }
    }
    StoreCursor(s);
}

uint8_t ScreenColumns() {
    Screen s;
    LoadScreen(s);
    return s.Columns;
}

[[gnu::noinline]] uint8_t CursorColumn() {
    Screen s;
    LoadScreen(s);
    return static_cast<uint8_t>(s.Column + 1);
}

[[gnu::noinline]] uint8_t CursorRow() {
    Screen s;
    LoadScreen(s);
    return static_cast<uint8_t>(s.Row + 1);
}

void MoveCursor(uint8_t column, uint8_t row) {
    Screen s;
    LoadScreen(s);
    if (column < 1 || column > s.Columns || row < 1 || row > s.Rows) return;
    s.Column = static_cast<uint8_t>(column - 1);
    s.Row = static_cast<uint8_t>(row - 1);
    StoreCursor(s);
}

void ClearToLineEnd() {
    Screen s;
    LoadScreen(s);
    FillFarWords(s.Segment, CellOffset(s, s.Column, s.Row), BlankCell(),
                 static_cast<uint16_t>(s.Columns - s.Column));
}

uint16_t BackendReadKey() {
    // Polled, so that a Ctrl-Break pressed while the shell waits ends the
    // wait at once.
    for (;;) {
        if (BreakPending) return 0;
        if (KeyWaiting()) return TakeKey();
    }
}

void BackendDiscardKeys() {
    while (KeyWaiting()) TakeKey();
}
