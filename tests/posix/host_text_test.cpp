// Key decoding and code page 437 on the terminal, and the settings files
// as Linux keeps text.
#include <gtest/gtest.h>

#include "platform/posix/cp437.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/settings_text.h"

namespace {

// Every key of the input, as BIOS words, with the bytes left over.
std::vector<uint16_t> Keys(std::string input, bool final = true) {
    std::vector<uint16_t> keys;
    while (!input.empty()) {
        uint16_t key;
        size_t used;
        posix::DecodeResult r = posix::DecodeKey(input, final, key, used);
        if (r == posix::DecodeResult::NeedMore) break;
        if (r == posix::DecodeResult::Key) keys.push_back(key);
        input.erase(0, used);
    }
    return keys;
}

TEST(KeyDecoder, SequencesGiveThePcKeys) {
    struct Case {
        const char* bytes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"a", {'a'}},
        {"\r", {0x1C0D}},
        {"\n", {0x1C0D}},
        {"a\r\nb\r\r", {'a', 0x1C0D, 'b', 0x1C0D, 0x1C0D}},
        {"\x7f", {0x0E08}},
        {"\b", {0x0E08}},
        {"\t", {9}},
        {"\x03", {3}},
        {"\x04", {4}},
        {"\x1b", {0x011B}},
        {"\x1b\x1b", {0x011B, 0x011B}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {72 << 8, 80 << 8, 77 << 8, 75 << 8}},
        {"\x1bOA\x1bOD", {72 << 8, 75 << 8}},
        // Shift leaves a cursor key as it is; Ctrl and Alt give the PC's
        // own codes, which the line editor passes over.
        {"\x1b[1;2C\x1b[1;2A\x1b[2;2~", {77 << 8, 72 << 8, 82 << 8}},
        {"\x1b[1;5D\x1b[1;5C\x1b[1;5A\x1b[1;5B", {115 << 8, 116 << 8, 141 << 8, 145 << 8}},
        {"\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~\x1b[3;5~", {119 << 8, 117 << 8, 132 << 8, 118 << 8, 147 << 8}},
        {"\x1b[1;3D\x1b[1;3C\x1b[1;3A\x1b[1;3B", {155 << 8, 157 << 8, 152 << 8, 160 << 8}},
        {"\x1b[1;7D\x1b[1;6D\x1b[1;4A", {155 << 8, 115 << 8, 152 << 8}},  // Alt before Ctrl
        {"\x1b[1;2P\x1b[1;5P\x1b[15;3~\x1b[24;5~\x1b[23;2~", {84 << 8, 94 << 8, 108 << 8, 138 << 8, 135 << 8}},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {71 << 8, 79 << 8, 71 << 8, 79 << 8}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {82 << 8, 83 << 8, 73 << 8, 81 << 8}},
        {"\x1bOP\x1b[15~\x1b[21~\x1b[24~", {59 << 8, 63 << 8, 68 << 8, 134 << 8}},
        {"\x1bx", {0x011B, 'x'}},  // typed right after Escape
        {"\x1bO", {0x011B, 'O'}},
        {"\x1b[200~x", {'x'}},  // unknown sequences give nothing
        {"\xc3\xa4", {0x84}},   // typed umlaut a
        {"\xc3\x9c\xce\xb1", {0x9A, 0xE0}},
        {"\xe2\x94\x80", {0xC4}},
        {"\xe4\xb8\xad" "b", {'b'}},  // a character code page 437 lacks
        {"\xff" "c", {'c'}},          // not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(Keys(c.bytes), c.keys) << c.bytes;
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
    for (const char* start : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xc3", "\xe2\x94"}) {
        uint16_t key;
        size_t used;
        EXPECT_EQ(posix::DecodeKey(start, false, key, used), posix::DecodeResult::NeedMore) << start;
    }
    EXPECT_EQ(Keys("\x1b", true), std::vector<uint16_t>{0x011B});
    EXPECT_EQ(Keys("\x1b[1;", true), std::vector<uint16_t>{});
}

TEST(KeyDecoder, CursorReportIsTakenOutOfTypedKeys) {
    std::string input = "ab\x1b[12;40Rc";
    int row = 0, col = 0;
    ASSERT_TRUE(posix::TakeCursorReport(input, row, col));
    EXPECT_EQ(row, 12);
    EXPECT_EQ(col, 40);
    EXPECT_EQ(input, "abc");
    std::string none = "\x1b[A\x1b[12R";
    EXPECT_FALSE(posix::TakeCursorReport(none, row, col));
}

TEST(Cp437, EveryHighByteComesBackFromItsGlyph) {
    for (int b = 128; b < 256; ++b) {
        std::string glyph;
        posix::AppendUtf8(glyph, posix::GlyphOf(static_cast<uint8_t>(b)));
        EXPECT_EQ(posix::Utf8ToCp437(glyph, '?'), std::string(1, static_cast<char>(b))) << b;
    }
    EXPECT_EQ(posix::GlyphOf(0x84), 0xE4u);
    EXPECT_EQ(posix::GlyphOf(0x01), 0x263Au);
    EXPECT_EQ(posix::GlyphOf(0x1B), 0x2190u);
    EXPECT_EQ(posix::GlyphOf(0x7F), 0x2302u);
    bool lossy = false;
    EXPECT_EQ(posix::Utf8ToCp437("a\xe2\x82\xac" "b", '?', &lossy), "a?b");
    EXPECT_TRUE(lossy);
    EXPECT_EQ(posix::Cp437ToUtf8("\x8e" "pfel\x01"), "\xc3\x84" "pfel\x01");
    // Shown on the terminal: no byte stays a control byte.
    std::string shown = posix::ShownText(std::string("\x1b[2J\x07\n\x00\x9b\x84", 9));
    EXPECT_EQ(shown, "\xe2\x86\x90[2J\xe2\x80\xa2\xe2\x97\x99 \xc2\xa2\xc3\xa4");
}

// Each file: the form found, the bytes the shell reads, and what a save of
// those same bytes writes (always the file itself).
TEST(SettingsText, FilesComeBackAsTheyWere) {
    struct Case {
        const char* what;
        std::string file;
        bool utf8, bom, crlf;
        std::string shell;
    } cases[] = {
        {"UTF-8, LF", "b\xC3\xBC=echo gr\xC3\xBCn\n", true, false, false, "b\x81=echo gr\x81n\n"},
        {"UTF-8, CR LF", "\xE2\x94\x80x\r\n", true, false, true, "\xC4x\r\n"},
        {"with a mark", "\xEF\xBB\xBFll=ls\r\n", true, true, true, "ll=ls\r\n"},
        {"ASCII, no line end", "ll=ls -l", true, false, false, "ll=ls -l"},
        {"empty", "", true, false, false, ""},
        {"CR alone", "a\rb\r", true, false, true, "a\rb\r"},
        {"code page 437", "b\x81=echo gr\x81n\r\n", false, false, true, "b\x81=echo gr\x81n\r\n"},
        {"invalid in the middle", "\xC3\xBC\n\xFF\n\xC3\xBC\n", false, false, false, "\xC3\xBC\n\xFF\n\xC3\xBC\n"},
        {"cut at the end", "ok\xE2\x94", false, false, false, "ok\xE2\x94"},
        {"mark, then code page 437", "\xEF\xBB\xBF\x81\n", false, true, false, "\x81\n"},
        // Characters the code page lacks stay their bytes; the pictures of
        // the control bytes are such characters too.
        {"outside the code page", "say=echo \xE4\xBD\xA0\xE5\xA5\xBD \xE2\x82\xAC \xE2\x98\xBA\n", true, false, false,
         "say=echo \xE4\xBD\xA0\xE5\xA5\xBD \xE2\x82\xAC \xE2\x98\xBA\n"},
        {"a NUL byte", std::string("a\0b\n", 4), true, false, false, std::string("a\0b\n", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        posix::TextForm form = posix::FormOf(c.file);
        EXPECT_EQ(form.Utf8, c.utf8);
        EXPECT_EQ(form.Bom, c.bom);
        EXPECT_EQ(form.CrLf, c.crlf);
        std::string shell = posix::DecodeText(c.file, form);
        EXPECT_EQ(shell, c.shell);
        // The shell writes CR LF; a file of LF ends gets LF.
        std::string written = shell;
        if (!form.CrLf)
            for (size_t at = 0; (at = written.find('\n', at)) != std::string::npos; at += 2) written.insert(at, "\r");
        EXPECT_EQ(posix::EncodeText(written, form), c.file);
    }
}

// Every byte the shell may hold, in a UTF-8 file: written and read again,
// the same bytes, whatever their neighbours (box corners next to accents
// can spell a character of two bytes).
TEST(SettingsText, EveryByteComesBackThroughAUtf8File) {
    posix::TextForm form;  // a new file: UTF-8, LF
    std::string all;
    for (int a = 0x20; a < 256; ++a)
        for (int b : {0x41, 0x81, 0xA2, 0xBC, 0xC3, 0xC8, 0xE2, 0xF0}) {
            all += static_cast<char>(a);
            all += static_cast<char>(b);
        }
    for (const std::string& text : {all, std::string("\xC3\xBC"), std::string("\xC8\xA2 \xE2\x94\x80")}) {
        std::string file = posix::EncodeText(text + "\r\n", form);
        posix::TextForm found = posix::FormOf(file);
        EXPECT_TRUE(found.Utf8);
        EXPECT_FALSE(found.CrLf);
        EXPECT_EQ(posix::DecodeText(file, found), text + "\n");
    }
}

}  // namespace
