/*
 * Checks the text conversions on strings that carry their length: separators turned to
 * backslashes, the lowercase display form with forward slashes, and a case mapping that knows the
 * German umlauts of the DOS code page. Some work in place and others return a converted copy, so
 * the tests compare the bytes of whichever string holds the result.
 */
#include <gtest/gtest.h>
#include "test_support.h"
#include "text/conversions.h"

TEST(Conversions, SlashToBackslash) {
    ShortString s = S("ls /a/b\\c");
    SlashToBackslash(s);
    EXPECT_EQ(Str(s), "ls \\a\\b\\c");
    ShortString none = S("dir \\w x.txt");
    SlashToBackslash(none);
    EXPECT_EQ(Str(none), "dir \\w x.txt");
}

TEST(Conversions, DisplayFormLowersOnlyAsciiLetters) {
    struct { std::string in, out; } cases[] = {
        {"C:\\DOS\\COMMAND.COM", "c:/dos/command.com"},
        {"\x8E" "PFEL.TXT", "\x8E" "pfel.txt"},            // capital umlaut stays
        {"abc/019\x80\xFF", "abc/019\x80\xFF"},
        {"", ""},
    };
    for (auto& c : cases) {
        ShortString s = S(c.in);
        ToDisplayForm(s);
        EXPECT_EQ(Str(s), c.out);
        EXPECT_EQ(Str(DisplayCopy(S(c.in))), c.out);
    }
}

TEST(Conversions, GermanCaseMapping) {
    EXPECT_EQ(Str(LowCaseGermanString(S("\x8E" "PFEL"))), "\x84" "pfel");
    EXPECT_EQ(Str(UpCaseGermanString(S("m\x81ller"))), "M\x9A" "LLER");
    EXPECT_EQ(Str(LowCaseGermanString(S("\x99\x9A"))), "\x94\x81");
    // 0x82 and 0x90 are a small and a capital accented letter, yet both map to themselves: beyond
    // ASCII, the rows expect only the three umlaut pairs to change.
    struct { uint8_t in, up, low; } bytes[] = {
        {'a', 'A', 'a'}, {'Z', 'Z', 'z'}, {0x84, 0x8E, 0x84}, {0x8E, 0x8E, 0x84},
        {0x94, 0x99, 0x94}, {0x81, 0x9A, 0x81}, {0x9A, 0x9A, 0x81},
        {0xE1, 0xE1, 0xE1}, {0x90, 0x90, 0x90}, {0x82, 0x82, 0x82}, {'1', '1', '1'},
    };
    for (auto& b : bytes) {
        EXPECT_EQ(UpCaseGerman(b.in), b.up) << int(b.in);
        EXPECT_EQ(LowCaseGerman(b.in), b.low) << int(b.in);
    }
}

TEST(Conversions, FullLengthStringKeepsEveryCharacter) {
    // 254 + 1 characters reach the longest length, 255, with the Q at index 254, where a loop that
    // stops one short would miss it.
    std::string text(254, 'A');
    text += 'Q';
    ShortString s = S(text);
    ASSERT_EQ(s.Length, 255);
    ShortString low = LowCaseGermanString(s);
    EXPECT_EQ(low.Length, 255);
    EXPECT_EQ(low.Text[254], 'q');
    ToDisplayForm(s);
    EXPECT_EQ(s.Text[254], 'q');
}
