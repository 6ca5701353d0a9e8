// The screen model's output, played into a small terminal: whatever the
// shell writes, the terminal must end up showing the model, and the usual
// editing keys must cost only a few bytes.
#include <gtest/gtest.h>

#include <random>

#include "platform/posix/terminal/screen_model.h"
#include "vt_screen.h"

namespace {

bool Blank(uint8_t c) { return c == ' ' || c == 0; }

// Every cell the shell drew shows on the terminal, and the cursor is where
// the shell has it.
void ExpectShown(const posix::ScreenModel& m, const vt::Screen& t, const std::string& context) {
    ASSERT_EQ(t.Error(), "") << context;
    ASSERT_FALSE(t.PendingWrap()) << context;
    ASSERT_EQ(t.Col(), m.CursorColumn()) << context;
    ASSERT_EQ(t.Row(), m.WindowTop() + m.CursorRow()) << context;
    for (int r = 0; r < m.Rows(); ++r)
        for (int c = 0; c < m.Columns(); ++c) {
            const posix::ScreenCell& want = m.Cell(c, r);
            if (!want.Known) continue;
            const vt::Cell& got = t.At(c, m.WindowTop() + r);
            if (Blank(want.Ch)) {
                ASSERT_TRUE(Blank(got.Ch) && (got.Attr & 0x70) == (want.Attr & 0x70))
                    << context << " at " << c << "," << r;
            } else {
                ASSERT_EQ(got.Ch, want.Ch) << context << " at " << c << "," << r;
                ASSERT_EQ(got.Attr, want.Attr) << context << " at " << c << "," << r;
            }
        }
}

void WriteText(posix::ScreenModel& m, const std::string& text, uint8_t attr = 7) {
    for (unsigned char c : text) m.Write(c, attr);
}

// Nothing the shell writes shows past the edge of its screen on a wider
// terminal: there are only the terminal's own cells, or blanks.
void ExpectNothingPastTheEdge(const posix::ScreenModel& m, const vt::Screen& t, int terminalCols,
                              const std::string& context) {
    for (int r = 0; r < m.Rows(); ++r)
        for (int c = m.Columns(); c < terminalCols; ++c) {
            const vt::Cell& got = t.At(c, m.WindowTop() + r);
            ASSERT_TRUE(got.Ch == '#' || Blank(got.Ch)) << context << " at " << c << "," << r;
        }
}

// Rows the shell's text wrapped into are one line with the row above for
// the terminal too (unless it is wider, and never wraps them itself).
void ExpectOneLine(const posix::ScreenModel& m, const vt::Screen& t, int terminalCols, const std::string& context) {
    if (terminalCols > m.Columns()) return;
    for (int r = 1; r < m.Rows(); ++r)
        ASSERT_TRUE(!m.GoesOn(r) || t.Joined(m.WindowTop() + r)) << context << " row " << r;
}

TEST(ScreenModel, RandomWritesShowOnTheTerminal) {
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed);
        int cols = 20 + static_cast<int>(rng() % 61), rows = 5 + static_cast<int>(rng() % 21);
        // Every fourth a terminal wider than the screen; past seed 80 one
        // taller, by a few rows or by more than the screen has.
        int terminalCols = cols + (seed % 4 == 0 ? static_cast<int>(seed % 23) + 1 : 0);
        int terminalRows = rows + (seed > 80 ? static_cast<int>(seed % 3 == 0 ? seed % 50 : seed % 7) + 1 : 0);
        posix::ScreenModel m;
        vt::Screen t(terminalCols, terminalRows, '#');  // whatever was on the terminal before
        // Every other one with the output processing that turns LF into CR LF.
        m.SetLineFeedReturns(seed % 2 == 1);
        t.SetLineFeedReturns(seed % 2 == 1);
        int startCol = static_cast<int>(rng() % cols), startRow = static_cast<int>(rng() % terminalRows);
        m.Reset(cols, rows, startCol, startRow, terminalCols, terminalRows);
        t.Feed("\x1b[" + std::to_string(startRow + 1) + ";" + std::to_string(startCol + 1) + "H");
        for (int step = 0; step < 400; ++step) {
            uint8_t attr = rng() % 4 == 0 ? static_cast<uint8_t>(rng() % 256) : 7;
            if (rng() % 50 == 0) {
                // Another program draws over everything, or the terminal
                // changes its size; the cursor's line is drawn again.
                t.Feed("\x1b[" + std::to_string(1 + rng() % terminalRows) + "H\x1b[41mother program output\r\n");
                std::string out;
                m.Relayout(cols, rows, static_cast<int>(rng() % terminalRows), out, terminalCols, terminalRows);
                t.Feed(out);
                ExpectShown(m, t, "seed " + std::to_string(seed) + " relaid at step " + std::to_string(step));
                if (HasFatalFailure()) return;
            }
            switch (rng() % 7) {
            case 0: case 1: case 2: {
                int n = 1 + static_cast<int>(rng() % 30);
                for (int i = 0; i < n; ++i) {
                    uint8_t b = static_cast<uint8_t>(rng() % 10 == 0 ? rng() % 256 : 'a' + rng() % 26);
                    m.Write(b, attr);
                }
                break;
            }
            case 3: m.Write(13, attr); m.Write(10, attr); break;
            case 4: m.MoveCursor(static_cast<int>(rng() % cols), static_cast<int>(rng() % rows)); break;
            case 5: m.ClearToLineEnd(attr); break;
            case 6: m.Write(8, attr); break;
            }
            if (rng() % 3 == 0) {
                std::string out;
                m.Render(out);
                t.Feed(out);
                ExpectShown(m, t, "seed " + std::to_string(seed) + " step " + std::to_string(step));
                ExpectOneLine(m, t, terminalCols, "seed " + std::to_string(seed) + " step " + std::to_string(step));
                ExpectNothingPastTheEdge(m, t, terminalCols, "seed " + std::to_string(seed) + " step " + std::to_string(step));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Long output scrolls: every line passes through the terminal, so that
// its scrollback holds them all.
TEST(ScreenModel, ScrolledLinesReachTheTerminal) {
    posix::ScreenModel m;
    m.Reset(20, 5, 0, 4);
    vt::Screen t(20, 5, '#');
    t.Feed("\x1b[5H");
    for (int i = 0; i < 50; ++i) WriteText(m, "line " + std::to_string(i) + "\r\n");
    std::string out;
    m.Render(out);
    t.Feed(out);
    ExpectShown(m, t, "after 50 lines");
    for (int i = 0; i < 50; ++i) EXPECT_NE(out.find("line " + std::to_string(i)), std::string::npos) << i;
    EXPECT_EQ(t.Scrolled(), 50);
}

// On a terminal taller than the screen, output first moves the screen's
// window down the terminal's rows, which do not scroll, and only from the
// terminal's last row on scrolls it: every line stays on it, in order.
TEST(ScreenModel, WindowMovesDownATallerTerminal) {
    posix::ScreenModel m;
    m.Reset(20, 5, 0, 2, 20, 12);
    EXPECT_EQ(m.WindowTop(), 0);
    EXPECT_EQ(m.CursorRow(), 2);
    vt::Screen t(20, 12, '#');
    t.Feed("\x1b[3H");
    std::string all;
    for (int i = 0; i < 30; ++i) {
        WriteText(m, "line " + std::to_string(i) + "\r\n");
        if (i % 4 == 0 || i == 29) {
            std::string out;
            m.Render(out);
            t.Feed(out);
            all += out;
            ExpectShown(m, t, "after line " + std::to_string(i));
            if (HasFatalFailure()) return;
            EXPECT_EQ(m.CursorRow(), std::min(i + 3, 4));
            EXPECT_EQ(m.WindowTop(), std::min(std::max(0, i - 1), 7));
        }
    }
    // Rows 2 to 32 of the terminal got the lines and the cursor's row.
    EXPECT_EQ(t.Scrolled(), 21);
    for (int r = 0; r < 11; ++r) {
        std::string text;
        for (int c = 0; c < 7; ++c) text += static_cast<char>(t.At(c, r).Ch);
        EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), "line " + std::to_string(19 + r)) << r;
    }
    for (int i = 0; i < 30; ++i) EXPECT_NE(all.find("line " + std::to_string(i)), std::string::npos) << i;
    // Rows below the window that were erased are not erased again.
    m.Reset(20, 5, 0, 2, 20, 12);
    vt::Screen erased(20, 12, '#');
    erased.Feed("\x1b[3H\x1b[J");
    m.ErasedBelow();
    std::string out;
    for (int i = 0; i < 12; ++i) WriteText(m, "line " + std::to_string(i) + "\r\n");
    m.Render(out);
    erased.Feed(out);
    ExpectShown(m, erased, "erased below");
    EXPECT_EQ(m.WindowTop(), 7);
    EXPECT_EQ(out.find("\x1b[K"), std::string::npos) << out;
    // A cursor below the screen's height places the window so that the
    // cursor is on its last row; one not known, at the terminal's end.
    m.Reset(20, 5, 3, 9, 20, 12);
    EXPECT_EQ(m.WindowTop(), 5);
    EXPECT_EQ(m.CursorRow(), 4);
    m.Reset(20, 5, -1, -1, 20, 12);
    EXPECT_EQ(m.WindowTop(), 7);
    EXPECT_EQ(m.CursorRow(), 4);
}

// A line editor redraws the whole line after each key; the terminal gets
// only what changed.
TEST(ScreenModel, EditingKeysCostFewBytes) {
    posix::ScreenModel m;
    m.Reset(80, 25, 0, 10);
    vt::Screen t(80, 25, ' ');
    t.Feed("\x1b[11H");
    const std::string prompt = "/demo/# ";
    std::string line;
    size_t cursor = 0;
    auto redraw = [&]() {
        m.MoveCursor(static_cast<int>(prompt.size()), m.CursorRow());
        WriteText(m, line);
        m.ClearToLineEnd(7);
        m.MoveCursor(static_cast<int>(prompt.size() + cursor), m.CursorRow());
        std::string out;
        m.Render(out);
        t.Feed(out);
        return out;
    };
    WriteText(m, prompt, 11);
    m.ClearToLineEnd(7);
    redraw();
    struct Case {
        const char* what;
        char key;  // a letter to insert, '<' left, '>' right, 'B' backspace, 'E' escape
        size_t most;
    } cases[] = {
        {"typing at the end", 'a', 1}, {"typing at the end", 'b', 1}, {"typing at the end", 'c', 1},
        {"Left", '<', 1}, {"Left", '<', 1}, {"Right", '>', 1},
        // The rest of the line moves with the terminal's insert and delete
        // of characters: the control and the character, or the move left.
        {"typing in the middle", 'x', 4}, {"Backspace in the middle", 'B', 4},
        {"Right", '>', 1}, {"Backspace at the end", 'B', 3}, {"Escape", 'E', 8},
    };
    for (const Case& c : cases) {
        switch (c.key) {
        case '<': if (cursor) --cursor; break;
        case '>': if (cursor < line.size()) ++cursor; break;
        case 'B': if (cursor) line.erase(--cursor, 1); break;
        case 'E': line.clear(); cursor = 0; break;
        default: line.insert(cursor++, 1, c.key);
        }
        std::string out = redraw();
        ExpectShown(m, t, c.what);
        EXPECT_LE(out.size(), c.most) << c.what << ": " << ::testing::PrintToString(out);
    }
}

// Typing and deleting anywhere in lines that wrap over several rows, in
// colours, redrawn as the line editor does: the terminal always shows the
// model, and a character typed or deleted far from the end of a long line
// costs a few bytes per row it moves, not the rest of the line.
TEST(ScreenModel, TextMovedAlongWrappedRowsShowsOnTheTerminal) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        int cols = 10 + static_cast<int>(rng() % 71), rows = 4 + static_cast<int>(rng() % 10);
        posix::ScreenModel m;
        vt::Screen t(cols, rows, '#');
        m.Reset(cols, rows, 0, rows - 1);
        t.Feed("\x1b[" + std::to_string(rows) + "H");
        std::string prompt = "/p/# ";
        WriteText(m, prompt, 11);
        m.ClearToLineEnd(7);
        int startRow = m.CursorRow();
        std::string line, drawn;
        size_t cursor = 0;
        uint8_t attr = rng() % 3 ? 7 : 0x1E;
        for (int step = 0; step < 300; ++step) {
            unsigned op = rng() % 8;
            if (op < 4 && line.size() < 200) line.insert(cursor++, 1, static_cast<char>('a' + rng() % 26));
            else if (op < 6 && cursor) line.erase(--cursor, 1);
            else if (op == 6 && cursor) cursor -= 1 + rng() % cursor;
            else if (op == 7 && cursor < line.size()) cursor += 1 + rng() % (line.size() - cursor);
            m.MoveCursor(static_cast<int>(prompt.size()), startRow);
            for (unsigned char c : line) m.Write(c, attr);
            int spans = static_cast<int>((prompt.size() + line.size()) / cols);
            startRow = m.CursorRow() - spans;
            m.ClearToLineEnd(attr);
            for (size_t end = prompt.size() + line.size(), old = prompt.size() + drawn.size();
                 end / cols < old / cols; end += cols) {
                m.MoveCursor(0, startRow + static_cast<int>(end / cols) + 1);
                m.ClearToLineEnd(attr);
            }
            drawn = line;
            size_t at = prompt.size() + cursor;
            m.MoveCursor(static_cast<int>(at % cols), startRow + static_cast<int>(at / cols));
            std::string out;
            m.Render(out);
            t.Feed(out);
            ExpectShown(m, t, "seed " + std::to_string(seed) + " step " + std::to_string(step));
            if (HasFatalFailure()) return;
            if (startRow < 0) break;  // the line outgrew the screen
        }
    }
}

TEST(ScreenModel, TypingInAWrappedLineShiftsEachRow) {
    posix::ScreenModel m;
    m.Reset(40, 10, 0, 2);
    vt::Screen t(40, 10, ' ');
    t.Feed("\x1b[3H");
    std::string line;
    for (int i = 0; i < 100; ++i) line += static_cast<char>('a' + i % 26);
    auto draw = [&](size_t cursor) {
        m.MoveCursor(0, 2);
        WriteText(m, line);
        m.ClearToLineEnd(7);
        m.MoveCursor(static_cast<int>(cursor % 40), 2 + static_cast<int>(cursor / 40));
        std::string out;
        m.Render(out);
        t.Feed(out);
        return out;
    };
    draw(5);
    line.insert(5, "X");
    std::string out = draw(6);
    ExpectShown(m, t, "typed in the first row");
    // Three rows: an insert and one character each, the moves between them.
    EXPECT_LE(out.size(), 24u) << ::testing::PrintToString(out);
    line.erase(5, 1);
    out = draw(5);
    ExpectShown(m, t, "deleted in the first row");
    EXPECT_LE(out.size(), 32u) << ::testing::PrintToString(out);
}

// A resize: the line is drawn again in the new width from the row given,
// and the line editor's next redraw, with the places it took before the
// resize, lands on it; a column past the right edge wraps. Through several
// sizes in a row (down to one column) the line stays as the shell drew it.
TEST(ScreenModel, LineDrawnAgainAfterResizes) {
    const std::string prompt = "/demo/# ";
    std::string line = "echo 0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghij";
    struct Case {
        std::vector<std::pair<int, int>> sizes;  // cols, rows, the last one kept
        int top;                                 // where the terminal has the line
    } cases[] = {
        {{{40, 25}}, 6}, {{{100, 25}}, 6}, {{{1, 1}, {80, 25}}, 3}, {{{6, 25}}, 2},
        {{{30, 10}}, 9},  // the line no longer fits below: the screen scrolls
        {{{40, 25}, {25, 12}, {120, 40}}, 0},
    };
    for (const Case& c : cases) {
        posix::ScreenModel m;
        m.Reset(80, 25, 0, 6);
        WriteText(m, prompt, 11);
        m.ClearToLineEnd(7);
        int startColumn = m.CursorColumn(), startRow = m.CursorRow();
        WriteText(m, line);
        m.ClearToLineEnd(7);
        size_t cursor = line.size() - 5;
        m.MoveCursor(static_cast<int>(prompt.size() + cursor), startRow);
        std::string out;
        m.Render(out);
        int cols = 0, rows = 0;
        std::string context = "to " + std::to_string(c.sizes.back().first) + "x" + std::to_string(c.sizes.back().second);
        std::string all;
        for (auto [w, h] : c.sizes) {
            cols = w;
            rows = h;
            all.clear();
            m.Relayout(w, h, c.top, all);
        }
        vt::Screen t(cols, rows, '#');
        t.Feed(all);
        ExpectShown(m, t, context);
        // The line editor's next key, a character typed, with the places
        // it had from before.
        line.insert(cursor++, "Z");
        ASSERT_TRUE(m.PlaceCursor(startColumn, startRow)) << context;
        m.Seen();
        WriteText(m, line);
        m.ClearToLineEnd(7);
        int spans = static_cast<int>((prompt.size() + line.size()) / cols);
        int row = m.CursorRow() - spans;
        size_t at = prompt.size() + cursor;
        ASSERT_TRUE(m.PlaceCursor(static_cast<int>(at % cols), row + static_cast<int>(at / cols))) << context;
        out.clear();
        m.Render(out);
        t.Feed(out);
        ExpectShown(m, t, context + ", a key after");
        if (rows * cols >= static_cast<int>(prompt.size() + line.size()) + cols) {
            std::string shown;
            for (int r = row; r <= row + spans; ++r)
                for (int col = 0; col < cols; ++col) shown += static_cast<char>(t.At(col, r).Ch);
            EXPECT_EQ(shown.substr(0, prompt.size() + line.size()), prompt + line) << context;
        }
        line.erase(cursor - 1, 1);
    }
}

TEST(ScreenModel, AttributesAsSgr) {
    struct Case {
        uint8_t attr;
        const char* params;
    } cases[] = {
        {0x07, "0"}, {0x0B, "0;96"}, {0x01, "0;34"}, {0x0E, "0;93"}, {0x08, "0;90"},
        {0x17, "0;44"}, {0x4F, "0;97;41"}, {0x87, "0;5"}, {0x70, "0;30;47"},
    };
    for (const Case& c : cases) EXPECT_EQ(posix::AttributeParameters(c.attr), c.params) << int(c.attr);
}

}  // namespace
