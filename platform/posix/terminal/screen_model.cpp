#include "platform/posix/terminal/screen_model.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/terminal/cp437.h"

namespace posix {
namespace {
const int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsBlank(uint8_t ch) { return ch == ' ' || ch == 0; }

// Whether the terminal cell already shows what the model cell holds.
inline bool Shows(const ScreenCell& terminal, const ScreenCell& model) {
    if (!model.Known) return true;
    if (!terminal.Known) return false;
    if (model.Ch == terminal.Ch && model.Attr == terminal.Attr) return true;
    return IsBlank(model.Ch) && IsBlank(terminal.Ch) && ((model.Attr ^ terminal.Attr) & 0x70) == 0;
}

std::string FgCode(int fg) {
    if (fg == 7) return "39";
    return std::to_string((fg & 8 ? 90 : 30) + AnsiOfPc[fg & 7]);
}
std::string BgCode(int bg) { return bg == 0 ? "49" : std::to_string(40 + AnsiOfPc[bg & 7]); }

void AppendGlyph(std::string& out, uint8_t ch) {
    if (ch >= 32 && ch < 127) out += static_cast<char>(ch);
    else AppendUtf8(out, GlyphOf(ch));
}

size_t GlyphBytes(uint8_t ch) {
    uint32_t cp = GlyphOf(ch);
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}

size_t Digits(int n) {
    size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

void AppendNumber(std::string& out, int n) {
    char digits[12];
    size_t k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    while (k) out += digits[--k];
}

// A control sequence with one count, left out when it is 1.
size_t CsiSize(int n) { return n == 1 ? 3 : 3 + Digits(n); }
void AppendCsi(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) AppendNumber(out, n);
    out += final;
}
}  // namespace

std::string AttributeParameters(uint8_t attr) {
    std::string p = "0";
    if ((attr & 15) != 7) p += ";" + FgCode(attr & 15);
    if (attr & 0x70) p += ";" + BgCode((attr >> 4) & 7);
    if (attr & 0x80) p += ";5";
    return p;
}

void ScreenModel::Reset(int cols, int rows, int col, int row, int terminalCols, int terminalRows) {
    cols_ = cols < 1 ? 1 : cols;
    rows_ = rows < 1 ? 1 : rows;
    termCols_ = terminalCols > cols_ ? terminalCols : cols_;
    termRows_ = terminalRows > rows_ ? terminalRows : rows_;
    // A cursor not known is taken to be on the terminal's last row, as it
    // is on the screen's.
    if (col < 0 || row < 0 || col >= termCols_ || row >= termRows_) row = -1;
    windowTop_ = row < 0 ? termRows_ - rows_ : std::max(0, row - (rows_ - 1));
    if (row >= 0) row -= windowTop_;
    blankBelow_ = false;
    model_.assign(static_cast<size_t>(cols_ * (rows_ + SpareRows)), ScreenCell());
    wrapped_.assign(static_cast<size_t>(rows_ + SpareRows), 0);
    relaid_.Active = false;
    top_ = 0;
    shadow_.assign(static_cast<size_t>(cols_ * rows_), ScreenCell());
    joined_.assign(static_cast<size_t>(rows_), 0);
    scroll_ = 0;
    bells_ = 0;
    pending_.clear();
    sgr_ = -1;
    if (col < 0 || row < 0 || col >= termCols_ || row >= rows_) {
        col_ = 0;
        row_ = rows_ - 1;
        realCol_ = realRow_ = -1;
    } else if (col >= cols_) {
        // Past the screen's edge on a wider terminal: the screen's cursor
        // stays in its last column, the terminal's is known.
        col_ = cols_ - 1;
        row_ = realRow_ = row;
        realCol_ = col;
    } else {
        col_ = realCol_ = col;
        row_ = realRow_ = row;
    }
}

bool ScreenModel::PlaceCursor(int col, int row) {
    if (col < 0 || row < 0) return false;
    if (relaid_.Active) {
        // A place on the screen before the relayout: on the line, its
        // place there now; elsewhere, as far from the line as it was.
        int offset = (row - relaid_.Top) * relaid_.Columns + col;
        if (offset >= 0 && offset <= static_cast<int>(relaid_.Line.size())) {
            col = offset % cols_;
            row = relaid_.NewTop + offset / cols_;
        } else {
            row += relaid_.NewTop - relaid_.Top;
        }
        relaid_.Active = false;
    }
    row += col / cols_;
    col %= cols_;
    if (row < 0 || row >= rows_) return false;
    col_ = col;
    row_ = row;
    return true;
}

void ScreenModel::TakeCursorLine() {
    int first = row_, last = row_;
    while (first > 0 && Wrapped(first)) --first;
    while (last + 1 < rows_ && Wrapped(last + 1)) ++last;
    std::vector<ScreenCell>& line = relaid_.Line;
    line.clear();
    for (int r = first; r <= last; ++r) line.insert(line.end(), RowCells(r), RowCells(r) + cols_);
    relaid_.Offset = (row_ - first) * cols_ + col_;
    // Blanks at the end are no part of it, but the cursor's place is.
    size_t keep = line.size();
    while (keep > static_cast<size_t>(relaid_.Offset) &&
           (!line[keep - 1].Known || (IsBlank(line[keep - 1].Ch) && (line[keep - 1].Attr & 0x70) == 0)))
        --keep;
    line.resize(keep);
    relaid_.Columns = cols_;
    relaid_.Top = first;
}

void ScreenModel::CursorLine(int& offset, int& rowsAbove) const {
    if (relaid_.Active) {
        offset = relaid_.Offset;
        rowsAbove = relaid_.Offset / cols_;
        return;
    }
    int first = row_;
    while (first > 0 && Wrapped(first)) --first;
    offset = (row_ - first) * cols_ + col_;
    rowsAbove = row_ - first;
}

void ScreenModel::Relayout(int cols, int rows, int top, std::string& out, int terminalCols, int terminalRows) {
    Draw(pending_);
    out += pending_;
    pending_.clear();
    if (!relaid_.Active) TakeCursorLine();
    Relaid kept = relaid_;
    Reset(cols, rows, -1, -1, terminalCols, terminalRows);
    relaid_ = kept;
    const std::vector<ScreenCell>& line = relaid_.Line;
    int length = static_cast<int>(line.size());
    int end = length > relaid_.Offset ? length : relaid_.Offset + 1;  // cells, the cursor's one too
    int lineRows = (end + cols_ - 1) / cols_;
    int cursorRow = relaid_.Offset / cols_;
    if (top < 0) top = 0;
    if (top > termRows_ - 1) top = termRows_ - 1;
    // A line that no longer fits below scrolls the terminal up, as typing
    // would; one taller than the screen shows the rows up to the cursor.
    int scroll = top + lineRows - termRows_;
    if (scroll > top) scroll = top;
    if (scroll < 0) scroll = 0;
    SetAttr(7, out);
    if (scroll) {
        AppendCsi(out, termRows_, 'H');
        out.append(static_cast<size_t>(scroll), '\n');
        top -= scroll;
    }
    if (top + cursorRow >= termRows_) top = termRows_ - 1 - cursorRow;
    // On a taller terminal the window goes as high as it can and still
    // shows the line's end, and the cursor.
    int lastRow = std::min(std::max(top + cursorRow, top + lineRows - 1), termRows_ - 1);
    windowTop_ = std::min(std::max(0, lastRow - (rows_ - 1)), top + cursorRow);
    top -= windowTop_;
    relaid_.NewTop = top;
    relaid_.Active = true;
    int firstRow = top < 0 ? 0 : top;
    AppendCsi(out, windowTop_ + firstRow + 1, 'H');
    // From the terminal's first row an erase below is a clear of the
    // screen to tmux, which keeps what it cleared in its scrollback: the
    // first row is erased by itself.
    if (windowTop_ + firstRow == 0) out += "\x1b[K\x1b[2H";
    out += "\x1b[J";
    if (windowTop_ + firstRow == 0) out += "\x1b[H";
    blankBelow_ = true;
    for (int r = firstRow; r < rows_; ++r) {
        for (int c = 0; c < cols_; ++c) shadow_[static_cast<size_t>(r * cols_ + c)] = ScreenCell{' ', 7, true};
        joined_[static_cast<size_t>(r)] = 0;
    }
    realCol_ = 0;
    realRow_ = firstRow;
    for (int r = firstRow; r < rows_; ++r) {
        ScreenCell* m = RowCells(r);
        for (int c = 0; c < cols_; ++c) m[c] = ScreenCell{' ', 7, true};
        Wrapped(r) = r > top && r < top + lineRows;
    }
    for (int i = 0; i < length; ++i) {
        int r = top + i / cols_;
        if (r >= 0 && r < rows_) RowCells(r)[i % cols_] = line[static_cast<size_t>(i)];
    }
    col_ = relaid_.Offset % cols_;
    row_ = top + cursorRow;
    Draw(out);
}

void ScreenModel::ErasedBelow() {
    if (realCol_ < 0 || realRow_ < 0) return;
    std::fill(shadow_.begin() + realRow_ * cols_ + std::min(realCol_, cols_), shadow_.end(), ScreenCell{' ', 7, true});
    std::fill(joined_.begin() + realRow_ + 1, joined_.end(), 0);
    blankBelow_ = true;
    sgr_ = 7;
}

void ScreenModel::Write(uint8_t byte, uint8_t attr) {
    switch (byte) {
    case 7: ++bells_; return;
    case 8: if (col_ > 0) --col_; return;
    case 10:
        LineDown(attr);
        Wrapped(row_) = false;
        return;
    case 13: col_ = 0; return;
    }
    ScreenCell& c = RowCells(row_)[col_];
    c.Ch = byte;
    c.Attr = attr;
    c.Known = true;
    if (++col_ >= cols_) {
        col_ = 0;
        LineDown(attr);
        Wrapped(row_) = true;
    }
}

void ScreenModel::ClearToLineEnd(uint8_t attr) {
    ScreenCell* m = RowCells(row_);
    for (int c = col_; c < cols_; ++c) m[c] = ScreenCell{' ', attr, true};
}

// Whether the model row would be lost from the terminal's scrollback if it
// scrolled off now: the terminal does not show it where it will scroll from.
bool ScreenModel::RowLost(int modelRow) const {
    int t = modelRow + scroll_;
    if (t >= rows_) return true;
    if (std::memcmp(&shadow_[static_cast<size_t>(t * cols_)], RowCells(modelRow), static_cast<size_t>(cols_) * sizeof(ScreenCell)) == 0)
        return false;
    for (int c = 0; c < cols_; ++c)
        if (!Shows(shadow_[static_cast<size_t>(t * cols_ + c)], RowCells(modelRow)[c]))
            return true;
    return false;
}

void ScreenModel::LineDown(uint8_t attr) {
    if (row_ < rows_ - 1) {
        ++row_;
        return;
    }
    // Long output: draw the top row before it scrolls away, so that the
    // terminal's scrollback holds every line.
    if (RowLost(0)) Draw(pending_);
    // The rows move down in the vector only once every SpareRows lines.
    if (top_ == SpareRows) {
        std::copy(model_.begin() + top_ * cols_, model_.begin() + (top_ + rows_) * cols_, model_.begin());
        std::copy(wrapped_.begin() + top_, wrapped_.begin() + top_ + rows_, wrapped_.begin());
        top_ = 0;
    }
    ++top_;
    ScreenCell* last = RowCells(rows_ - 1);
    for (int c = 0; c < cols_; ++c) last[c] = ScreenCell{' ', attr, true};
    Wrapped(rows_ - 1) = false;
    ++scroll_;
}

void ScreenModel::SetAttr(uint8_t attr, std::string& out) {
    if (sgr_ == attr) return;
    // From scratch, or the changes alone, whichever is shorter; the plain
    // attribute from scratch is the reset alone.
    std::string whole = attr == 7 ? "" : AttributeParameters(attr);
    if (sgr_ < 0) {
        out += "\x1b[" + whole + "m";
    } else {
        std::string p;
        auto add = [&](const std::string& code) { p += (p.empty() ? "" : ";") + code; };
        if ((sgr_ & 15) != (attr & 15)) add(FgCode(attr & 15));
        if ((sgr_ & 0x70) != (attr & 0x70)) add(BgCode((attr >> 4) & 7));
        if ((sgr_ & 0x80) != (attr & 0x80)) add(attr & 0x80 ? "5" : "25");
        out += "\x1b[" + (whole.size() < p.size() ? whole : p) + "m";
    }
    sgr_ = attr;
}

void ScreenModel::SetAttrFor(const ScreenCell& cell, std::string& out) {
    if (IsBlank(cell.Ch) && sgr_ >= 0 && (sgr_ & 0x70) == (cell.Attr & 0x70)) return;
    SetAttr(cell.Attr, out);
}

void ScreenModel::Emit(int col, int row, std::string& out) {
    const ScreenCell& m = RowCells(row)[col];
    // Written right after the end of the row above: the terminal wraps
    // into this row and keeps the two as one line.
    if (col == 0 && realCol_ == cols_ && realRow_ == row - 1 && !Wider()) joined_[static_cast<size_t>(row)] = 1;
    SetAttrFor(m, out);
    AppendGlyph(out, m.Ch);
    shadow_[static_cast<size_t>(row * cols_ + col)] = m;
    if (col == cols_ - 1) {
        // The terminal waits to wrap, or has wrapped already: terminals
        // differ. Only the next character's place is certain. A wider one
        // is plainly in the next column.
        realCol_ = cols_;
        realRow_ = row;
    } else {
        realCol_ = col + 1;
        realRow_ = row;
    }
}

// Moving right by writing again what the terminal already shows there.
bool ScreenModel::CanRewrite(int from, int to, int row, size_t& cost) const {
    cost = 0;
    if (sgr_ < 0) return false;
    for (int c = from; c < to; ++c) {
        const ScreenCell& s = shadow_[static_cast<size_t>(row * cols_ + c)];
        if (!s.Known) return false;
        bool fits = IsBlank(s.Ch) ? (s.Attr & 0x70) == (sgr_ & 0x70) : s.Attr == sgr_;
        if (!fits) return false;
        cost += GlyphBytes(s.Ch);
    }
    return true;
}

void ScreenModel::MoveTo(int col, int row, std::string& out) {
    if (realCol_ == col && realRow_ == row) return;
    if (realCol_ == cols_ && !Wider() && row > realRow_ && realRow_ + 1 < rows_ && Wrapped(realRow_ + 1)) {
        // The shell's line goes on in the next row: the terminal is let
        // wrap into it, so that it keeps the rows as one line (a move
        // would cut them apart, and a reflow would show them apart).
        WrapInto(realRow_ + 1, out);
        if (realCol_ == col && realRow_ == row) return;
    }
    if (realCol_ == cols_ && !Wider()) {
        // Past the end of a row: the next character goes to the start of
        // the next one on every terminal. Writing the model's character
        // there and a carriage return puts the cursor at that start.
        if (col == 0 && row == realRow_ + 1 && row < rows_) {
            const ScreenCell& m = RowCells(row)[0];
            bool fits = sgr_ >= 0 && m.Known && (IsBlank(m.Ch) ? (m.Attr & 0x70) == (sgr_ & 0x70) : m.Attr == sgr_);
            if (fits) {
                AppendGlyph(out, m.Ch);
                shadow_[static_cast<size_t>(row * cols_)] = m;
                out += '\r';
                realCol_ = 0;
                realRow_ = row;
                return;
            }
        }
        realCol_ = realRow_ = -1;
    }
    // The cheapest of the absolute move and the relative ones, by their
    // lengths first, so that nothing is built that is not sent.
    size_t absolute = 3 + Digits(windowTop_ + row + 1) + (col ? 1 + Digits(col + 1) : 0);
    if (realCol_ >= 0 && realRow_ >= 0) {
        int dr = row - realRow_;
        // A line feed also returns to the first column where the
        // terminal's output processing turns it into CR LF.
        int fromCol = lfReturns_ && dr > 0 && dr <= 3 ? 0 : realCol_;
        int dc = col - fromCol;
        size_t v = dr > 3 ? CsiSize(dr) : dr > 0 ? static_cast<size_t>(dr) : dr < 0 ? CsiSize(-dr) : 0;
        enum { Stay, Back, Left, Right, Rewrite, FromStart } how = Stay;
        size_t h = 0;
        if (dc < 0) {
            how = -dc <= 4 ? Back : Left;
            h = -dc <= 4 ? static_cast<size_t>(-dc) : CsiSize(-dc);
        } else if (dc > 0) {
            how = Right;
            h = CsiSize(dc);
            size_t cost;
            if (CanRewrite(fromCol, col, row, cost) && cost < h) {
                how = Rewrite;
                h = cost;
            }
        }
        size_t fromStart = 1 + (col ? CsiSize(col) : 0);
        if (dc != 0 && fromStart < h) {
            how = FromStart;
            h = fromStart;
        }
        if (v + h < absolute) {
            if (dr > 3) AppendCsi(out, dr, 'B');
            else if (dr > 0) out.append(static_cast<size_t>(dr), '\n');
            else if (dr < 0) AppendCsi(out, -dr, 'A');
            switch (how) {
            case Stay: break;
            case Back: out.append(static_cast<size_t>(-dc), '\b'); break;
            case Left: AppendCsi(out, -dc, 'D'); break;
            case Right: AppendCsi(out, dc, 'C'); break;
            case Rewrite:
                for (int c = fromCol; c < col; ++c) AppendGlyph(out, shadow_[static_cast<size_t>(row * cols_ + c)].Ch);
                break;
            case FromStart:
                out += '\r';
                if (col) AppendCsi(out, col, 'C');
                break;
            }
            realCol_ = col;
            realRow_ = row;
            return;
        }
    }
    out += "\x1b[";
    AppendNumber(out, windowTop_ + row + 1);
    if (col) {
        out += ';';
        AppendNumber(out, col + 1);
    }
    out += 'H';
    realCol_ = col;
    realRow_ = row;
}

// A line erase at `col` when the changes from there to the row's last
// change (`last`; all blanks) cost more written out.
bool ScreenModel::EraseTail(int col, int row, int last, std::string& out) {
    if (last - col + 1 <= 3) return false;
    ScreenCell* m = RowCells(row);
    ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    MoveTo(col, row, out);
    // The whole attribute, not just the background: what is typed there
    // next is most likely in it.
    SetAttr(m[cols_ - 1].Attr, out);
    out += "\x1b[K";
    for (int k = col; k < cols_; ++k) s[k] = m[k];
    return true;
}

// The last cell of the row that the terminal does not show as the model
// has it; -1 when the row is right.
int ScreenModel::LastChange(int row) const {
    const ScreenCell* m = RowCells(row);
    const ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    int last = cols_ - 1;
    // Cells alike byte for byte are passed over in blocks: the common
    // case of a row whose end is blank on both sides.
    while (last >= 15 && std::memcmp(&s[last - 15], &m[last - 15], 16 * sizeof(ScreenCell)) == 0) last -= 16;
    while (last >= 0 && Shows(s[last], m[last])) --last;
    return last;
}

// Whether the model's cells from `to` to `last` are the terminal's from
// `from` on, all of them the shell's own: text that moved along the row.
bool ScreenModel::Moved(int row, int from, int to, int last) const {
    const ScreenCell* m = RowCells(row);
    const ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    for (int c = to; c <= last; ++c) {
        const ScreenCell& t = s[c - to + from];
        if (!t.Known || !m[c].Known || !Shows(t, m[c])) return false;
    }
    return true;
}

// Inserts (count > 0) or deletes (count < 0) characters at `col`, as the
// terminal's ICH and DCH do: the rest of the row moves, and blanks come
// in (in the background the terminal draws with; unknown unless that is
// the default one).
void ScreenModel::ShiftRow(int col, int row, int count, std::string& out) {
    MoveTo(col, row, out);
    ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    ScreenCell blank{' ', 7, sgr_ >= 0 && (sgr_ & 0x70) == 0};
    if (count > 0) {
        AppendCsi(out, count, '@');
        for (int c = cols_ - 1; c >= col + count; --c) s[c] = s[c - count];
        for (int c = col; c < col + count; ++c) s[c] = blank;
    } else {
        int n = -count;
        AppendCsi(out, n, 'P');
        for (int c = col; c + n < cols_; ++c) s[c] = s[c + n];
        for (int c = cols_ - n; c < cols_; ++c) s[c] = blank;
    }
}

// What the move to the shell's cursor costs from where the terminal's is,
// when the cursor is on `row`: the last thing sent after a key.
size_t ScreenModel::CostToCursor(int row) {
    if (row != row_) return 0;
    int realCol = realCol_, realRow = realRow_;
    ScreenCell first = shadow_[static_cast<size_t>(row_ * cols_)];  // a move may write it
    std::string move;
    MoveTo(col_, row_, move);
    realCol_ = realCol;
    realRow_ = realRow;
    shadow_[static_cast<size_t>(row_ * cols_)] = first;
    return move.size();
}

// A row whose text moved right or left (a character typed or deleted in
// the middle of the line) is shifted with the terminal's insert or delete
// of characters when that, with what is then left to write, is shorter
// than writing the cells out.
void ScreenModel::RenderRow(int row, std::string& out) {
    RenderChanges(row, out);
    // The shell's line goes on in the next row, which the terminal does
    // not hold as part of it: the row is written to its end and the
    // terminal let wrap (a line drawn anew, or wrapped at a blank).
    if (row + 1 < rows_ && Wrapped(row + 1) && !joined_[static_cast<size_t>(row + 1)] && !Wider()) {
        if (realCol_ != cols_ || realRow_ != row) {
            MoveTo(cols_ - 1, row, out);
            EmitAny(cols_ - 1, row, out);
        }
        WrapInto(row + 1, out);
    }
}

// Writes the model's cell, or a blank where the model does not know it
// (the shell's own line is going to be there).
void ScreenModel::EmitAny(int col, int row, std::string& out) {
    if (RowCells(row)[col].Known) {
        Emit(col, row, out);
        return;
    }
    ScreenCell& s = shadow_[static_cast<size_t>(row * cols_ + col)];
    if (!s.Known) {
        if (sgr_ < 0 || (sgr_ & 0x70)) SetAttr(7, out);
        s = ScreenCell{' ', static_cast<uint8_t>(sgr_), true};
    } else {
        SetAttrFor(s, out);
    }
    if (col == 0 && realCol_ == cols_ && realRow_ == row - 1 && !Wider()) joined_[static_cast<size_t>(row)] = 1;
    AppendGlyph(out, s.Ch);
    realCol_ = col + 1;
    realRow_ = row;
}

// From just past the end of the row above, the first cell of `row`: the
// terminal wraps into it.
void ScreenModel::WrapInto(int row, std::string& out) { EmitAny(0, row, out); }

void ScreenModel::RenderChanges(int row, std::string& out) {
    int last = LastChange(row);
    if (last < 0) return;
    const ScreenCell* m = RowCells(row);
    int first = 0;
    while (Shows(shadow_[static_cast<size_t>(row * cols_ + first)], m[first])) ++first;
    // Every cell from the first change to the row's end moves; the model
    // must own them all, up to the terminal's edge.
    bool owned = last > first && !Wider();
    for (int c = first; owned && c < cols_; ++c) owned = m[c].Known;
    if (!owned) {
        RenderCells(row, last, out);
        return;
    }
    const int MaxShift = 8;
    int shift = 0;
    for (int k = 1; k <= MaxShift && k <= last - first && !shift; ++k) {
        if (Moved(row, first, first + k, last)) shift = k;
        else if (Moved(row, first + k, first, last - k)) shift = -k;
    }
    if (!shift) {
        RenderCells(row, last, out);
        return;
    }
    // Both ways, from the same state; the shorter is kept.
    ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    std::vector<ScreenCell> before(s, s + cols_);
    int realCol = realCol_, realRow = realRow_, sgr = sgr_;
    std::string plain;
    RenderCells(row, last, plain);
    size_t plainSize = plain.size() + CostToCursor(row);
    std::vector<ScreenCell> plainCells(s, s + cols_);
    int plainCol = realCol_, plainRow = realRow_, plainSgr = sgr_;
    std::copy(before.begin(), before.end(), s);
    realCol_ = realCol;
    realRow_ = realRow;
    sgr_ = sgr;
    std::string shifted;
    ShiftRow(first, row, shift, shifted);
    int rest = LastChange(row);
    if (rest >= 0) RenderCells(row, rest, shifted);
    if (shifted.size() + CostToCursor(row) < plainSize) {
        out += shifted;
        return;
    }
    std::copy(plainCells.begin(), plainCells.end(), s);
    realCol_ = plainCol;
    realRow_ = plainRow;
    sgr_ = plainSgr;
    out += plain;
}

void ScreenModel::RenderCells(int row, int last, std::string& out) {
    ScreenCell* m = RowCells(row);
    ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    // From `tail` on the row is blanks of one background: a line erase.
    int tail = cols_;
    if (m[cols_ - 1].Known && IsBlank(m[cols_ - 1].Ch)) {
        int bg = m[cols_ - 1].Attr & 0x70;
        tail = cols_ - 1;
        while (tail > 0 && m[tail - 1].Known && IsBlank(m[tail - 1].Ch) && (m[tail - 1].Attr & 0x70) == bg) --tail;
    }
    int c = 0;
    while (c <= last) {
        if (Shows(s[c], m[c])) {
            ++c;
            continue;
        }
        if (c >= tail && EraseTail(c, row, last, out)) return;
        // Right after the end of the row above, the character goes here
        // by itself.
        bool wraps = c == 0 && realCol_ == cols_ && realRow_ == row - 1 && !Wider();
        if (!wraps) MoveTo(c, row, out);
        while (c <= last) {
            if (c >= tail && last - c + 1 > 3) break;
            if (!Shows(s[c], m[c])) {
                Emit(c, row, out);
                ++c;
                continue;
            }
            // A short stretch that is already right is cheaper to write
            // again than to jump over.
            int gap = 0;
            while (c + gap < cols_ && gap <= 3 && Shows(s[c + gap], m[c + gap])) ++gap;
            if (c + gap >= cols_ || gap > 3 || c + gap >= tail) break;
            bool known = true;
            for (int k = c; k < c + gap; ++k) known = known && m[k].Known;
            if (!known) break;
            for (int k = 0; k < gap; ++k) Emit(c + k, row, out);
            c += gap;
        }
    }
}

void ScreenModel::Render(std::string& out) {
    out += pending_;
    pending_.clear();
    Draw(out);
}

void ScreenModel::Draw(std::string& out) {
    // Bells that come together (a paste past the end of the line) ring once.
    if (bells_) out += '\a';
    bells_ = 0;
    if (scroll_) {
        int n = scroll_ > rows_ ? rows_ : scroll_;
        SetAttr(7, out);
        bool known = realCol_ >= 0 && realCol_ < cols_;
        if (realRow_ != rows_ - 1 || !known) MoveTo(known ? realCol_ : 0, rows_ - 1, out);
        out.append(static_cast<size_t>(n), '\n');
        if (lfReturns_) realCol_ = 0;
        // On a taller terminal the first line feeds only move the cursor
        // down, into the rows below the window, not known unless they were
        // erased (then they are not erased again: tmux, for one, no longer
        // joins the row above to such a row when it reflows its text); the
        // rest scroll, and bring blank rows.
        int moves = std::min(n, termRows_ - rows_ - windowTop_);
        windowTop_ += moves;
        std::copy(shadow_.begin() + n * cols_, shadow_.end(), shadow_.begin());
        std::copy(joined_.begin() + n, joined_.end(), joined_.begin());
        std::fill(joined_.end() - n, joined_.end(), 0);
        std::fill(shadow_.end() - n * cols_, shadow_.end() - (n - moves) * cols_,
                  blankBelow_ ? ScreenCell{' ', 7, true} : ScreenCell());
        std::fill(shadow_.end() - (n - moves) * cols_, shadow_.end(), ScreenCell{' ', 7, true});
        scroll_ = 0;
    }
    for (int r = 0; r < rows_; ++r) RenderRow(r, out);
    MoveTo(col_, row_, out);
    // What is typed next most likely takes the attribute of the cell
    // under the cursor: it is set now, with the rest of this output.
    const ScreenCell& here = RowCells(row_)[col_];
    if (here.Known && sgr_ >= 0 && !out.empty()) SetAttr(here.Attr, out);
}

}  // namespace posix
