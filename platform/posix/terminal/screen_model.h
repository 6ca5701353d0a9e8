// The PC screen as the shell sees it, and the terminal as it was last
// drawn. Render sends only the difference, with the cheapest cursor
// moves, so that a redraw of a whole line costs about what changed.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace posix {

struct ScreenCell {
    uint8_t Ch = ' ';
    uint8_t Attr = 7;
    bool Known = false;  // false: drawn by someone else, left alone
};
// Rows are compared as bytes where that is enough.
static_assert(sizeof(ScreenCell) == 3, "a cell is three bytes without padding");

class ScreenModel {
public:
    // Forgets everything drawn: a screen of cols x rows, the cursor where
    // the terminal reported it (0-based; negative when unknown). A
    // terminal wider than the screen (`terminalCols`; 0: as wide) shows it
    // in its first columns: its rows are not left to wrap by themselves,
    // and nothing is moved along them past the screen's edge. A terminal
    // taller (`terminalRows`; 0: as tall) shows it in a window of its rows:
    // `row` is the terminal's, and the window is placed as high as it goes
    // with the cursor in it. Output scrolled at the window's last row moves
    // the window down until it reaches the terminal's last row.
    void Reset(int cols, int rows, int col, int row, int terminalCols = 0, int terminalRows = 0);
    // The terminal was erased from the cursor to the end of the screen in
    // its default colours.
    void ErasedBelow();
    int Columns() const { return cols_; }
    int TerminalColumns() const { return termCols_; }
    int Rows() const { return rows_; }
    int TerminalRows() const { return termRows_; }
    // The terminal's row that shows the screen's first one.
    int WindowTop() const { return windowTop_; }
    int CursorColumn() const { return col_; }
    int CursorRow() const { return row_; }
    void MoveCursor(int col, int row) { col_ = col; row_ = row; }
    // A move the shell asks for, in the places it knows: after a relayout
    // it may still mean the screen before it. A column past the right edge
    // (a terminal made narrower than the prompt) is the place the row's
    // text wraps to. False when the place is off the screen.
    bool PlaceCursor(int col, int row);
    // The shell has seen the screen as it is now (it wrote, or read the
    // cursor): places it gives mean this screen.
    void Seen() { relaid_.Active = false; }

    // The line the cursor is on, counting the rows it wraps over: the
    // cursor's place in it and how many of its rows lie above the cursor.
    void CursorLine(int& offset, int& rowsAbove) const;
    // Draws the cursor's line again on a screen of cols x rows, from
    // column 0 of the terminal's row `top` (which may lie above the
    // screen), the terminal erased from there on; the rows above are the
    // terminal's. The line is kept as it was before the first of several
    // relayouts in a row.
    void Relayout(int cols, int rows, int top, std::string& out, int terminalCols = 0, int terminalRows = 0);

    // One byte as the PC console takes it: 7 bell, 8 left, 10 down, 13 to
    // column 0, every other byte its glyph; wraps and scrolls at once.
    void Write(uint8_t byte, uint8_t attr);
    void ClearToLineEnd(uint8_t attr);

    // Appends to `out` what the terminal needs to show the model.
    void Render(std::string& out);
    // Back to the terminal's default colours (nothing when they are set);
    // afterwards they count as unknown, for a program may change them.
    void ResetAttributes(std::string& out) {
        SetAttr(7, out);
        sgr_ = -1;
    }

    const ScreenCell& Cell(int col, int row) const { return RowCells(row)[col]; }
    // The row goes on from the one above (the shell's text wrapped into it).
    bool GoesOn(int row) const { return Wrapped(row); }
    // Whether a line feed sent also returns to the first column (the
    // terminal's output processing turns LF into CR LF).
    void SetLineFeedReturns(bool returns) { lfReturns_ = returns; }
    // The terminal's cursor as the shell last left it, -1 when unknown.
    int TerminalCursorColumn() const { return realCol_; }
    int TerminalCursorRow() const { return realRow_ < 0 ? -1 : windowTop_ + realRow_; }

private:
    // Render without what is pending: appends to `out`, which may be the
    // pending text itself (the text of one long output grows there).
    void Draw(std::string& out);
    void LineDown(uint8_t attr);
    bool RowLost(int modelRow) const;
    void RenderRow(int row, std::string& out);
    void RenderChanges(int row, std::string& out);
    void EmitAny(int col, int row, std::string& out);
    void WrapInto(int row, std::string& out);
    void RenderCells(int row, int last, std::string& out);
    int LastChange(int row) const;
    size_t CostToCursor(int row);
    bool Moved(int row, int from, int to, int last) const;
    void ShiftRow(int col, int row, int count, std::string& out);
    bool EraseTail(int col, int row, int last, std::string& out);
    void Emit(int col, int row, std::string& out);
    void MoveTo(int col, int row, std::string& out);
    void SetAttr(uint8_t attr, std::string& out);
    void SetAttrFor(const ScreenCell& cell, std::string& out);
    bool CanRewrite(int from, int to, int row, size_t& cost) const;

    void TakeCursorLine();

    int cols_ = 80, rows_ = 25;
    int termCols_ = 80;  // at least cols_
    int termRows_ = 25;  // at least rows_
    int windowTop_ = 0;  // from 0 to termRows_ - rows_
    bool blankBelow_ = false;  // the terminal's rows below the window are erased
    bool Wider() const { return termCols_ > cols_; }
    int col_ = 0, row_ = 0;
    // The model's rows begin at row top_ of model_, which holds SpareRows
    // more, so that a scroll moves no cells; shadow_ is the terminal.
    static const int SpareRows = 64;
    ScreenCell* RowCells(int row) { return &model_[static_cast<size_t>((top_ + row) * cols_)]; }
    const ScreenCell* RowCells(int row) const { return &model_[static_cast<size_t>((top_ + row) * cols_)]; }
    std::vector<ScreenCell> model_, shadow_;
    // Per row of model_: the row goes on from the one above (text wrapped
    // into it).
    std::vector<uint8_t> wrapped_;
    uint8_t& Wrapped(int row) { return wrapped_[static_cast<size_t>(top_ + row)]; }
    bool Wrapped(int row) const { return wrapped_[static_cast<size_t>(top_ + row)] != 0; }
    // The cursor's line as the shell last drew it, and where that was.
    struct Relaid {
        bool Active = false;
        std::vector<ScreenCell> Line;
        int Offset = 0;            // the cursor in Line
        int Columns = 0, Top = 0;  // the screen the shell knows, the line's first row
        int NewTop = 0;            // where the line is now
    } relaid_;
    int top_ = 0;
    int scroll_ = 0;  // rows the model scrolled that the terminal has not
    int bells_ = 0;
    int realCol_ = -1, realRow_ = -1;  // the terminal's cursor, -1 unknown
    // Per row of shadow_: the terminal holds it as going on from the row
    // above (it wrapped into it), so a reflow keeps the two one line.
    std::vector<uint8_t> joined_;
    bool lfReturns_ = false;
    int sgr_ = -1;                     // the attribute the terminal draws with
    std::string pending_;              // rendered ahead of a scroll
};

// The SGR parameters of a PC attribute: 7 on 0 are the terminal's own
// default colours, the rest the 16 PC colours, bit 7 blink.
std::string AttributeParameters(uint8_t attr);

}  // namespace posix
