// A small terminal for the tests: enough of xterm (cursor moves, line
// erase, character insert and delete, SGR colours, autowrap with its pending state, scrolling with the
// background colour) to show what kesto's output draws, and which rows
// it holds as one line, as a terminal that reflows them does.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace vt {

struct Cell {
    uint8_t Ch = '?';  // CP437 byte of the glyph
    uint8_t Attr = 7;
};

class Screen {
public:
    Screen(int cols, int rows, uint8_t fill);
    void Feed(const std::string& bytes);
    const Cell& At(int col, int row) const { return cells_[static_cast<size_t>(row * cols_ + col)]; }
    int Col() const { return col_; }
    int Row() const { return row_; }
    bool PendingWrap() const { return wrap_; }
    int Scrolled() const { return scrolled_; }
    std::string Error() const { return error_; }
    // The row goes on from the one above: the terminal wrapped into it (so
    // a reflow keeps the two one line). An erase below ends it.
    bool Joined(int row) const { return joined_[static_cast<size_t>(row)] != 0; }
    // LF as CR LF, as the terminal's output processing sends it.
    void SetLineFeedReturns(bool returns) { lfReturns_ = returns; }

private:
    void Put(uint8_t ch);
    void LineFeed();
    void Csi(const std::string& params, char final);
    int cols_, rows_;
    std::vector<Cell> cells_;
    int col_ = 0, row_ = 0;
    bool wrap_ = false;
    uint8_t attr_ = 7;
    int scrolled_ = 0;
    std::vector<uint8_t> joined_;
    bool lfReturns_ = false;
    std::string error_;
};

}  // namespace vt
