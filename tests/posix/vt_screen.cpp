/*
 * Replays terminal output into a grid of cells that tests can read back. Feed splits the bytes
 * into escape sequences, control bytes and UTF-8 characters; Csi moves the cursor, erases, shifts
 * cells or sets colours, and Put draws one glyph. They share the cursor, the current attribute and
 * the pending wrap. Unsupported input is noted in error_ rather than thrown, so a test should look
 * at Error() as well.
 */
#include "vt_screen.h"

#include "platform/posix/terminal/cp437.h"

namespace vt {
namespace {
// Swaps the red and blue bits between ANSI and PC order: SGR 31 has index 1 and gives 4, SGR 34
// has index 4 and gives 1.
const int PcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Searches upwards, so the lowest byte wins if two share a glyph. Byte 0 is left out.
int ByteOfGlyph(uint32_t cp) {
    for (int b = 1; b < 256; ++b)
        if (posix::GlyphOf(static_cast<uint8_t>(b)) == cp) return b;
    return -1;
}
}  // namespace

Screen::Screen(int cols, int rows, uint8_t fill) : cols_(cols), rows_(rows) {
    cells_.assign(static_cast<size_t>(cols * rows), Cell{fill, 0x1E});
    joined_.assign(static_cast<size_t>(rows), 0);
}

void Screen::LineFeed() {
    if (row_ < rows_ - 1) {
        ++row_;
        return;
    }
    // The top row goes and a blank one comes in, so both vectors keep their size. joined_ must
    // shift along with cells_, or its flags would sit on the wrong rows.
    cells_.erase(cells_.begin(), cells_.begin() + cols_);
    cells_.insert(cells_.end(), static_cast<size_t>(cols_), Cell{' ', static_cast<uint8_t>(attr_ & 0x70 | 7)});
    joined_.erase(joined_.begin());
    joined_.push_back(0);
    ++scrolled_;
}

void Screen::Put(uint8_t ch) {
    // A glyph in the last column only sets wrap_; the next glyph does the line feed. The joined
    // flag comes after LineFeed, which moves row_ or pushes a 0 for the new row.
    if (wrap_) {
        wrap_ = false;
        col_ = 0;
        LineFeed();
        joined_[static_cast<size_t>(row_)] = 1;
    }
    cells_[static_cast<size_t>(row_ * cols_ + col_)] = Cell{ch, attr_};
    if (col_ == cols_ - 1) wrap_ = true;
    else ++col_;
}

void Screen::Csi(const std::string& params, char final) {
    std::vector<int> p;
    std::string cur;
    bool any = false;
    // Going one step past the end stores the last parameter too. An empty one becomes -1: "" gives
    // {-1}, so a bare SGR still resets, and ";5" gives {-1, 5}.
    for (size_t i = 0; i <= params.size(); ++i) {
        if (i == params.size() || params[i] == ';') {
            p.push_back(cur.empty() ? -1 : std::stoi(cur));
            cur.clear();
        } else {
            cur += params[i];
            any = true;
        }
    }
    (void)any;
    auto arg = [&](size_t i, int def) { return i < p.size() && p[i] > 0 ? p[i] : def; };
    switch (final) {
    case 'H':
        row_ = arg(0, 1) - 1;
        col_ = arg(1, 1) - 1;
        if (row_ >= rows_) row_ = rows_ - 1;
        if (col_ >= cols_) col_ = cols_ - 1;
        wrap_ = false;
        return;
    case 'A': row_ = std::max(0, row_ - arg(0, 1)); wrap_ = false; return;
    case 'B': row_ = std::min(rows_ - 1, row_ + arg(0, 1)); wrap_ = false; return;
    case 'C': col_ = std::min(cols_ - 1, col_ + arg(0, 1)); wrap_ = false; return;
    case 'D': col_ = std::max(0, col_ - arg(0, 1)); wrap_ = false; return;
    case 'K':
        if (arg(0, 0) != 0) error_ += "EL with a parameter; ";
        for (int c = col_; c < cols_; ++c)
            cells_[static_cast<size_t>(row_ * cols_ + c)] = Cell{' ', static_cast<uint8_t>(attr_ & 0x70 | 7)};
        return;
    case 'J': {
        int from = arg(0, 0) == 2 ? 0 : row_ * cols_ + col_;
        if (arg(0, 0) != 2 && arg(0, 0) != 0) error_ += "ED other than 0 and 2; ";
        for (size_t c = static_cast<size_t>(from); c < cells_.size(); ++c)
            cells_[c] = Cell{' ', static_cast<uint8_t>(attr_ & 0x70 | 7)};
        // The row where the erase starts keeps its flag: with 80 columns and from at 250, flags
        // are cleared from row 4 on.
        for (int r = from / cols_ + 1; r < rows_; ++r) joined_[static_cast<size_t>(r)] = 0;
        return;
    }
    case '@':
    case 'P': {
        // Insert or delete characters: the rest of the row moves, blanks
        // in the background come in.
        int n = std::min(arg(0, 1), cols_ - col_);
        Cell* r = &cells_[static_cast<size_t>(row_ * cols_)];
        Cell blank{' ', static_cast<uint8_t>(attr_ & 0x70 | 7)};
        if (final == '@') {
            // Copying from the right reads each cell before it is overwritten; the delete below
            // copies from the left for the same reason.
            for (int c = cols_ - 1; c >= col_ + n; --c) r[c] = r[c - n];
            for (int c = col_; c < col_ + n; ++c) r[c] = blank;
        } else {
            for (int c = col_; c + n < cols_; ++c) r[c] = r[c + n];
            for (int c = cols_ - n; c < cols_; ++c) r[c] = blank;
        }
        wrap_ = false;
        return;
    }
    case 'm':
        for (int v : p) {
            if (v <= 0) attr_ = 7;
            else if (v == 39) attr_ = static_cast<uint8_t>((attr_ & 0xF0) | 7);
            else if (v == 49) attr_ = static_cast<uint8_t>(attr_ & 0x8F);
            else if (v == 5) attr_ |= 0x80;
            else if (v == 25) attr_ &= 0x7F;
            else if (v >= 30 && v <= 37) attr_ = static_cast<uint8_t>((attr_ & 0xF0) | PcOfAnsi[v - 30]);
            else if (v >= 90 && v <= 97) attr_ = static_cast<uint8_t>((attr_ & 0xF0) | 8 | PcOfAnsi[v - 90]);
            else if (v >= 40 && v <= 47) attr_ = static_cast<uint8_t>((attr_ & 0x8F) | PcOfAnsi[v - 40] << 4);
            else error_ += "SGR " + std::to_string(v) + "; ";
        }
        return;
    }
    error_ += std::string("CSI ") + final + "; ";
}

void Screen::Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1b) {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
                error_ += "lone ESC; ";
                ++i;
                continue;
            }
            size_t j = i + 2;
            while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
            // Nothing is carried over between calls, so a sequence must come whole within one
            // Feed.
            if (j >= bytes.size()) {
                error_ += "cut CSI; ";
                break;
            }
            Csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
            i = j + 1;
            continue;
        }
        if (b == '\r') { col_ = 0; wrap_ = false; ++i; continue; }
        if (b == '\n') {  // raw output: no carriage return, unless told
            LineFeed();
            if (lfReturns_) {
                col_ = 0;
                wrap_ = false;
            }
            ++i;
            continue;
        }
        if (b == '\b') {
            if (col_ > 0) --col_;
            wrap_ = false;
            ++i;
            continue;
        }
        if (b == 7) { ++i; continue; }
        if (b < 32 || b == 127) {
            error_ += "control byte " + std::to_string(b) + "; ";
            ++i;
            continue;
        }
        uint32_t cp;
        size_t n;
        if (!posix::DecodeUtf8(bytes, i, cp, n) || n == 0) {
            error_ += "bad UTF-8; ";
            ++i;
            continue;
        }
        int ch = cp == ' ' ? ' ' : ByteOfGlyph(cp);
        // An unknown glyph still takes one cell, so the columns after it stay in step.
        if (ch < 0) error_ += "unknown glyph; ";
        Put(static_cast<uint8_t>(ch < 0 ? '?' : ch));
        i += n;
    }
}

}  // namespace vt
