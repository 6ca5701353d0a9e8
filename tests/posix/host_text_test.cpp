// Key decoding and code page 437 on the terminal, and the settings files
// as Linux keeps text.
#include <gtest/gtest.h>
#include <stdio.h>

#include "platform/posix/terminal/cp437.h"
#include "platform/posix/terminal/key_decoder.h"
#include "platform/posix/drives/settings_text.h"

namespace {

// Every token of the input, as text: a key as its BIOS word in hex, a
// reply as its letter and numbers, the bytes left over after a ":".
std::string Tokens(const std::string& input, bool final = true) {
    std::string out;
    char buffer[40];
    size_t at = 0;
    while (at < input.size()) {
        posix::Token t = posix::NextToken(input, at, final);
        switch (t.Kind) {
        case posix::TokenKind::NeedMore:
            snprintf(buffer, sizeof buffer, ":%zu", input.size() - at);
            return out + buffer;
        case posix::TokenKind::Key: snprintf(buffer, sizeof buffer, "%04x ", t.Key); break;
        case posix::TokenKind::Skipped: snprintf(buffer, sizeof buffer, "- "); break;
        case posix::TokenKind::CursorReport: snprintf(buffer, sizeof buffer, "R%d,%d/%04x ", t.First, t.Second, t.Key); break;
        case posix::TokenKind::ModeReport: snprintf(buffer, sizeof buffer, "M%d,%d ", t.First, t.Second); break;
        case posix::TokenKind::PasteStart: snprintf(buffer, sizeof buffer, "[ "); break;
        case posix::TokenKind::PasteEnd: snprintf(buffer, sizeof buffer, "] "); break;
        }
        out += buffer;
        EXPECT_GT(t.Used, 0u) << input;
        if (t.Used == 0) break;
        at += t.Used;
    }
    return out;
}

TEST(KeyDecoder, SequencesGiveThePcKeys) {
    struct Case {
        const char* bytes;
        const char* tokens;
    } cases[] = {
        {"a", "0061 "},
        {"\r", "1c0d "},
        {"\n", "1c0d "},
        {"a\r\nb\r\r", "0061 1c0d 0062 1c0d 1c0d "},
        {"\x7f\b\t\x03\x04", "0e08 0e08 0009 0003 0004 "},
        {"\x1b", "011b "},
        {"\x1b\x1b", "011b 011b "},
        // xterm, and tmux and screen, which send its forms.
        {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD", "4800 5000 4d00 4b00 4800 4b00 "},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF", "4700 4f00 4700 4f00 4700 4f00 "},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "5200 5300 4900 5100 "},
        {"\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[21~\x1b[23~\x1b[24~", "3b00 3c00 3d00 3e00 3f00 4400 8500 8600 "},
        // Shift leaves a cursor key as it is; Ctrl and Alt give the PC's
        // own codes, which the line editor passes over; Alt before Ctrl.
        {"\x1b[1;2C\x1b[1;2A\x1b[2;2~", "4d00 4800 5200 "},
        {"\x1b[1;5D\x1b[1;5C\x1b[1;5A\x1b[1;5B", "7300 7400 8d00 9100 "},
        {"\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~\x1b[3;5~", "7700 7500 8400 7600 9300 "},
        {"\x1b[1;3D\x1b[1;3C\x1b[1;3A\x1b[1;3B", "9b00 9d00 9800 a000 "},
        {"\x1b[1;7D\x1b[1;6D\x1b[1;4A", "9b00 7300 9800 "},
        {"\x1b[1;2P\x1b[1;5P\x1b[15;3~\x1b[24;5~\x1b[23;2~", "5400 5e00 6c00 8a00 8700 "},
        {"\x1bO5P\x1bO2S", "5e00 5700 "},  // older xterm: the modifier after SS3
        // The Linux console: F1 to F5, Home and End.
        {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E\x1b[17~", "3b00 3c00 3d00 3e00 3f00 4000 "},
        {"\x1b[[F\x1b[G", "- - "},  // no such key; the keypad's 5
        // F13 to F20, Shift-F3 to Shift-F10 on the Linux console and rxvt.
        {"\x1b[25~\x1b[26~\x1b[28~\x1b[34~", "5600 5700 5800 5d00 "},
        // rxvt: $ Shift, ^ Ctrl, @ both; Shift and Ctrl with cursor keys.
        {"\x1b[23$\x1b[11^\x1b[5^\x1b[7~\x1b[8~\x1b[2$", "8700 5e00 8400 4700 4f00 5200 "},
        {"\x1b[a\x1b[d\x1bOc\x1bOd\x1b[11@", "4800 4b00 7400 7300 5e00 "},
        // Alt with a key: the PC's Alt codes; Escape before a sequence is
        // Alt with its key.
        {"\x1b" "b\x1b" "B\x1b" "1\x1b-\x1b.", "3000 3000 7800 8200 3400 "},
        {"\x1b\r\x1b\x7f", "1c00 0e00 "},
        {"\x1b\x1b[D\x1b\x1bOA", "9b00 9800 "},
        {"\x1b\x01", "011b 0001 "},  // no Alt code: Escape and the key
        {"\x1bO", "1800 "},
        // Replies: a cursor report is also the key xterm sends for F3
        // with modifiers; a mode report is never a key.
        {"\x1b[12;40R\x1b[1;2R\x1b[1;5R", "R12,40/0000 R1,2/5600 R1,5/6000 "},
        {"\x1b[?1049;1$y\x1b[?2004;2$y", "M1049,1 M2004,2 "},
        {"\x1b[?64;1c\x1b[<0;3;4M\x1b[12R", "- - - "},
        {"\x1b[200~ab\x1b[201~", "[ 0061 0062 ] "},
        // Numbers are held: no overflow, nothing taken for a key.
        {"\x1b[4294967299~\x1b[99999999999999999999;5R", "- R65535,5/0000 "},
        {"\x1b[1;4294967297A", "9800 "},
        {"\x1b[1;2;3;4;5~x", "- 0078 "},
        {"\x1b[1\x1b[A", "- 4800 "},  // broken off by the next sequence
        // UTF-8 into CP437; what CP437 lacks and bytes that can never make
        // a character give nothing.
        {"\xc3\xa4\xc3\x9c\xce\xb1\xe2\x94\x80", "0084 009a 00e0 00c4 "},
        {"\xe4\xb8\xad" "b\xff" "c\x80" "d", "- 0062 - 0063 - 0064 "},
        {"\xc3" "a\xe2\x94" "b", "- 0061 - - 0062 "},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.bytes), c.tokens) << c.bytes;
}

TEST(KeyDecoder, WaitsForTheRestOfASequenceOrCharacter) {
    struct Case {
        const char* bytes;
        const char* waiting;  // before the wait is over
        const char* final;    // once no more came in time
    } cases[] = {
        {"\x1b", ":1", "011b "},
        {"\x1b[", ":2", "1a00 "},
        {"\x1b[1;", ":4", "- "},
        {"\x1b[[", ":3", "- "},
        {"\x1bO", ":2", "1800 "},
        {"\x1b\x1b", ":2", "011b 011b "},
        {"\x1b\x1b[", ":3", "011b 1a00 "},
        {"\x1b[200~ab\x1b[20", "[ 0061 0062 :4", "[ 0061 0062 - "},
        // A character that has started waits on, however long it takes.
        {"\xc3", ":1", ":1"},
        {"x\xe2\x94", "0078 :2", "0078 :2"},
        {"\xf0\x9f\x98", ":3", ":3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tokens(c.bytes, false), c.waiting) << c.bytes;
        EXPECT_EQ(Tokens(c.bytes, true), c.final) << c.bytes;
    }
    // The character's bytes one at a time, as a slow link brings them.
    std::string slow;
    for (char c : std::string("\xe2\x94\x80")) {
        slow += c;
        if (slow.size() < 3) EXPECT_EQ(Tokens(slow, true), ":" + std::to_string(slow.size()));
    }
    EXPECT_EQ(Tokens(slow, true), "00c4 ");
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
