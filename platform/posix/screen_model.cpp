/*
 * Keeps a PC text screen in memory and brings a terminal up to date with few bytes. Write and
 * ClearToLineEnd change only `model_`, the wanted screen; Render compares it with `shadow_`, what
 * the terminal is believed to show, and sends the differences. Scrolling is counted in `scroll_`
 * and sent by Render before the rows are compared, while output drawn early waits in `pending_`
 * and goes out first. `realCol_`, `realRow_` and `sgr_` follow the terminal's cursor and colours,
 * with -1 for unknown, so whatever sends bytes must keep them and the shadow in step.
 */
#include "platform/posix/screen_model.h"

#include "platform/posix/cp437.h"

namespace posix {
namespace {
// PC colours have blue in bit 0 and red in bit 2, ANSI the other way round, so those bits change
// places: PC 1 (blue) becomes 4, PC 3 (cyan) becomes 6.
const int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsBlank(uint8_t ch) { return ch == ' ' || ch == 0; }

// Whether the terminal cell already shows what the model cell holds.
bool Shows(const ScreenCell& terminal, const ScreenCell& model) {
    // An unknown model cell asks for nothing, so whatever the terminal has there will do; an
    // unknown terminal cell must be drawn.
    if (!model.Known) return true;
    if (!terminal.Known) return false;
    // A blank shows only its background: a space in 0x07 passes for one in 0x04, but not for one
    // in 0x17.
    if (IsBlank(model.Ch) && IsBlank(terminal.Ch)) return (model.Attr & 0x70) == (terminal.Attr & 0x70);
    return model.Ch == terminal.Ch && model.Attr == terminal.Attr;
}

// Colour 7 becomes the terminal's own foreground, not white. Bit 3 picks the bright range: 12
// gives 90 + 1 = 91, bright red.
std::string FgCode(int fg) {
    if (fg == 7) return "39";
    return std::to_string((fg & 8 ? 90 : 30) + AnsiOfPc[fg & 7]);
}
// Black likewise becomes the terminal's own background, so attribute 7 is wholly the terminal's
// default.
std::string BgCode(int bg) { return bg == 0 ? "49" : std::to_string(40 + AnsiOfPc[bg & 7]); }

void AppendGlyph(std::string& out, uint8_t ch) { AppendUtf8(out, GlyphOf(ch)); }

// Length in UTF-8, for weighing a rewrite against a cursor move; three bytes are enough for
// CP437's characters.
size_t GlyphBytes(uint8_t ch) {
    uint32_t cp = GlyphOf(ch);
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}

// A count of 1 is the terminal's default and is left out. `n` must not be 0, which terminals also
// take as 1.
std::string Csi(int n, char final) {
    return n == 1 ? std::string("\x1b[") + final : "\x1b[" + std::to_string(n) + final;
}
}  // namespace

// The leading 0 clears everything, so the result does not depend on earlier colours: 0x1E gives
// "0;93;44", and 7 gives just "0".
std::string AttributeParameters(uint8_t attr) {
    std::string p = "0";
    if ((attr & 15) != 7) p += ";" + FgCode(attr & 15);
    if (attr & 0x70) p += ";" + BgCode((attr >> 4) & 7);
    if (attr & 0x80) p += ";5";
    return p;
}

// Both grids start alike, so the next Render draws no cell and leaves the text already on the
// terminal alone.
void ScreenModel::Reset(int cols, int rows, int col, int row) {
    cols_ = cols < 1 ? 1 : cols;
    rows_ = rows < 1 ? 1 : rows;
    model_.assign(static_cast<size_t>(cols_ * rows_), ScreenCell());
    shadow_ = model_;
    scroll_ = 0;
    bells_ = 0;
    pending_.clear();
    sgr_ = -1;
    // A position outside the screen means the cursor was not found: the model takes the bottom
    // row, and the unknown real position forces an absolute move.
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_) {
        col_ = 0;
        row_ = rows_ - 1;
        realCol_ = realRow_ = -1;
    } else {
        col_ = realCol_ = col;
        row_ = realRow_ = row;
    }
}

void ScreenModel::Resize(int cols, int rows) {
    std::string drawn;
    Render(drawn);  // nothing may stay pending across the change
    // Render has moved the old `pending_` into `drawn`, so this puts it back once, in order.
    pending_ += drawn;
    cols = cols < 1 ? 1 : cols;
    rows = rows < 1 ? 1 : rows;
    // Drops rows from the top so that the cursor's row still fits: with the cursor on row 20 and
    // 10 rows left, the shift is 11 and the cursor lands on row 9.
    int shift = row_ > rows - 1 ? row_ - (rows - 1) : 0;
    std::vector<ScreenCell> cells(static_cast<size_t>(cols * rows));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols && c < cols_; ++c)
            if (r + shift < rows_) cells[static_cast<size_t>(r * cols + c)] = model_[static_cast<size_t>((r + shift) * cols_ + c)];
    model_ = cells;
    // The terminal may have rearranged its text by itself, so neither the shadow nor the cursor
    // position can be kept.
    shadow_.assign(cells.size(), ScreenCell());
    cols_ = cols;
    rows_ = rows;
    row_ -= shift;
    if (col_ >= cols_) col_ = cols_ - 1;
    realCol_ = realRow_ = -1;
}

// Clears the terminal but draws no rows; the next Render does that from the model. A scroll still
// owed is dropped, as the screen it would move is erased.
void ScreenModel::Repaint(std::string& out) {
    out += pending_;
    pending_.clear();
    scroll_ = 0;
    sgr_ = -1;
    // Must come before the erase, because many terminals fill erased cells with the current
    // background.
    SetAttr(7, out);
    out += "\x1b[H\x1b[2J";
    shadow_.assign(shadow_.size(), ScreenCell{' ', 7, true});
    realCol_ = realRow_ = 0;
}

// Wraps as soon as the last column is written, unlike a terminal, which waits for the next
// character. A line feed keeps the column; a backspace erases nothing and stops at column 0.
void ScreenModel::Write(uint8_t byte, uint8_t attr) {
    switch (byte) {
    case 7: ++bells_; return;
    case 8: if (col_ > 0) --col_; return;
    case 10: LineDown(attr); return;
    case 13: col_ = 0; return;
    }
    ScreenCell& c = model_[static_cast<size_t>(row_ * cols_ + col_)];
    c.Ch = byte;
    c.Attr = attr;
    c.Known = true;
    if (++col_ >= cols_) {
        col_ = 0;
        LineDown(attr);
    }
}

void ScreenModel::ClearToLineEnd(uint8_t attr) {
    for (int c = col_; c < cols_; ++c) model_[static_cast<size_t>(row_ * cols_ + c)] = ScreenCell{' ', attr, true};
}

// Whether the model row would be lost from the terminal's scrollback if it
// scrolled off now: the terminal does not show it where it will scroll from.
bool ScreenModel::RowLost(int modelRow) const {
    // The terminal has not made the last `scroll_` scrolls yet: with 3 owed, model row 0 is still
    // its row 3. Past the bottom it was never drawn at all.
    int t = modelRow + scroll_;
    if (t >= rows_) return true;
    for (int c = 0; c < cols_; ++c)
        if (!Shows(shadow_[static_cast<size_t>(t * cols_ + c)], model_[static_cast<size_t>(modelRow * cols_ + c)]))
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
    if (RowLost(0)) {
        // This also settles the owed scrolls, so after it about a screenful of lines can pass
        // before the next early draw.
        std::string drawn;
        Render(drawn);
        pending_ += drawn;
    }
    model_.erase(model_.begin(), model_.begin() + cols_);
    model_.insert(model_.end(), static_cast<size_t>(cols_), ScreenCell{' ', attr, true});
    ++scroll_;
}

void ScreenModel::SetAttr(uint8_t attr, std::string& out) {
    if (sgr_ == attr) return;
    if (sgr_ < 0) {
        out += "\x1b[" + AttributeParameters(attr) + "m";
    } else {
        // Sends only the parts that differ: from 0x07 to 0x17 just "44". The three masks cover all
        // eight bits, so `p` cannot be empty here; an empty one would reset every attribute.
        std::string p;
        auto add = [&](const std::string& code) { p += (p.empty() ? "" : ";") + code; };
        if ((sgr_ & 15) != (attr & 15)) add(FgCode(attr & 15));
        if ((sgr_ & 0x70) != (attr & 0x70)) add(BgCode((attr >> 4) & 7));
        if ((sgr_ & 0x80) != (attr & 0x80)) add(attr & 0x80 ? "5" : "25");
        out += "\x1b[" + p + "m";
    }
    sgr_ = attr;
}

void ScreenModel::SetAttrFor(const ScreenCell& cell, std::string& out) {
    // A blank needs only the right background, so runs of spaces between coloured words cause no
    // colour change.
    if (IsBlank(cell.Ch) && sgr_ >= 0 && (sgr_ & 0x70) == (cell.Attr & 0x70)) return;
    SetAttr(cell.Attr, out);
}

void ScreenModel::Emit(int col, int row, std::string& out) {
    const ScreenCell& m = model_[static_cast<size_t>(row * cols_ + col)];
    SetAttrFor(m, out);
    AppendGlyph(out, m.Ch);
    shadow_[static_cast<size_t>(row * cols_ + col)] = m;
    if (col == cols_ - 1) {
        // The terminal waits to wrap; where its cursor is now differs
        // between terminals.
        realCol_ = realRow_ = -1;
    } else {
        realCol_ = col + 1;
        realRow_ = row;
    }
}

// Moving right by writing again what the terminal already shows there.
bool ScreenModel::CanRewrite(int from, int to, int row, size_t& cost) const {
    cost = 0;
    // Rewriting must work without a colour change, so it is possible only when the current
    // attribute is known and suits each cell passed over.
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
    // Terminal positions count from 1, and a missing column means the first. This absolute move is
    // the one to beat, and the only one when the real position is unknown.
    std::string best = "\x1b[" + std::to_string(row + 1) + (col ? ";" + std::to_string(col + 1) : "") + "H";
    if (realCol_ >= 0 && realRow_ >= 0) {
        std::string v;
        int dr = row - realRow_;
        // Line feeds keep the column only while the terminal driver does not turn LF into CR LF.
        if (dr > 0) v = dr <= 3 ? std::string(static_cast<size_t>(dr), '\n') : Csi(dr, 'B');
        if (dr < 0) v = Csi(-dr, 'A');
        std::string h;
        int dc = col - realCol_;
        if (dc < 0) {
            h = -dc <= 4 ? std::string(static_cast<size_t>(-dc), '\b') : Csi(-dc, 'D');
        } else if (dc > 0) {
            h = Csi(dc, 'C');
            size_t cost;
            // Two plain letters cost 2 bytes against 4 for "ESC [ 2 C". The glyphs come from the
            // target row, which is right because the vertical move is sent first.
            if (CanRewrite(realCol_, col, row, cost) && cost < h.size()) {
                h.clear();
                for (int c = realCol_; c < col; ++c) AppendGlyph(h, shadow_[static_cast<size_t>(row * cols_ + c)].Ch);
            }
        }
        std::string fromStart = "\r" + (col ? Csi(col, 'C') : std::string());
        if (dc != 0 && fromStart.size() < h.size()) h = fromStart;
        if (v.size() + h.size() < best.size()) best = v + h;
    }
    out += best;
    realCol_ = col;
    realRow_ = row;
}

// Whether the changes from `col` to the end of the row (all blanks) cost
// more written out than a line erase.
bool ScreenModel::WorthErasing(int col, int row) const {
    const ScreenCell* m = &model_[static_cast<size_t>(row * cols_)];
    const ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    int last = cols_ - 1;
    while (last >= col && Shows(s[last], m[last])) --last;
    // The erase itself takes 3 bytes. Matching cells at the end of the row are not counted, as
    // they need no writing.
    return last - col + 1 > 3;
}

bool ScreenModel::EraseTail(int col, int row, std::string& out) {
    if (!WorthErasing(col, row)) return false;
    ScreenCell* m = &model_[static_cast<size_t>(row * cols_)];
    ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    MoveTo(col, row, out);
    // The whole attribute, not just the background: what is typed there
    // next is most likely in it.
    SetAttr(m[cols_ - 1].Attr, out);
    out += "\x1b[K";
    // The erase leaves the cursor where it is, so only the shadow needs updating.
    for (int k = col; k < cols_; ++k) s[k] = m[k];
    return true;
}

void ScreenModel::RenderRow(int row, std::string& out) {
    ScreenCell* m = &model_[static_cast<size_t>(row * cols_)];
    ScreenCell* s = &shadow_[static_cast<size_t>(row * cols_)];
    // From `tail` on the row is blanks of one background: a line erase.
    int tail = cols_;
    // An 80-column row holding "ls" and then spaces of one background gets a tail of 2; a row that
    // does not end in a known blank has none.
    if (m[cols_ - 1].Known && IsBlank(m[cols_ - 1].Ch)) {
        int bg = m[cols_ - 1].Attr & 0x70;
        tail = cols_ - 1;
        while (tail > 0 && m[tail - 1].Known && IsBlank(m[tail - 1].Ch) && (m[tail - 1].Attr & 0x70) == bg) --tail;
    }
    int c = 0;
    while (c < cols_) {
        if (Shows(s[c], m[c])) {
            ++c;
            continue;
        }
        // After an erase the rest of the row is right, so the row is finished.
        if (c >= tail && EraseTail(c, row, out)) return;
        MoveTo(c, row, out);
        while (c < cols_) {
            if (c >= tail && WorthErasing(c, row)) break;
            if (!Shows(s[c], m[c])) {
                Emit(c, row, out);
                ++c;
                continue;
            }
            // A short stretch that is already right is cheaper to write
            // again than to jump over.
            int gap = 0;
            while (c + gap < cols_ && gap <= 3 && Shows(s[c + gap], m[c + gap])) ++gap;
            // Two matching cells between changes are written again; four or more, or a gap that
            // reaches the tail, go back to the outer loop, which skips them and moves the cursor.
            if (c + gap >= cols_ || gap > 3 || c + gap >= tail) break;
            // Unknown model cells count as matching but hold nothing to write, so they have to be
            // jumped over.
            bool known = true;
            for (int k = c; k < c + gap; ++k) known = known && m[k].Known;
            if (!known) break;
            for (int k = 0; k < gap; ++k) Emit(c + k, row, out);
            c += gap;
        }
    }
}

// The order matters: early output was made for the screen before the scroll, and the rows can be
// compared only once the shadow has scrolled too.
void ScreenModel::Render(std::string& out) {
    out += pending_;
    pending_.clear();
    if (bells_) out.append(static_cast<size_t>(bells_), '\a');
    bells_ = 0;
    if (scroll_) {
        int n = scroll_ > rows_ ? rows_ : scroll_;
        // New lines may take the current background, and the shadow below records them as blanks
        // in attribute 7.
        SetAttr(7, out);
        // A line feed scrolls only from the bottom row.
        if (realRow_ != rows_ - 1 || realCol_ < 0) MoveTo(realCol_ >= 0 ? realCol_ : 0, rows_ - 1, out);
        out.append(static_cast<size_t>(n), '\n');
        shadow_.erase(shadow_.begin(), shadow_.begin() + n * cols_);
        shadow_.insert(shadow_.end(), static_cast<size_t>(n * cols_), ScreenCell{' ', 7, true});
        scroll_ = 0;
    }
    for (int r = 0; r < rows_; ++r) RenderRow(r, out);
    // Last, since drawing leaves the terminal's cursor wherever the final change was.
    MoveTo(col_, row_, out);
}

}  // namespace posix
