/*
 * Checks ShortString joining at the 255 limit, and searching, copying and deleting by positions
 * from 1, with S and Str converting at the edges.
 */
#include <gtest/gtest.h>
#include "test_support.h"
#include "text/short_string.h"

TEST(ShortString, JoiningKeepsAtMost255) {
    ShortString s = S(std::string(250, 'x'));
    // Only five of the ten digits fit after 250 characters.
    Append(s, S("0123456789"));
    EXPECT_EQ(s.Length, 255);
    EXPECT_EQ(Str(s).substr(250), "01234");
    AppendChar(s, 'z');
    AppendText(s, "more");
    EXPECT_EQ(s.Length, 255);
    EXPECT_EQ(s.Text[254], '4');
}

TEST(ShortString, FindCopyDelete) {
    ShortString s = S("type x.txt b");
    EXPECT_EQ(FindText(s, "x.t"), 6);
    EXPECT_EQ(FindText(s, "zz"), 0);
    EXPECT_EQ(FindText(s, ""), 0);
    EXPECT_EQ(FindChar(s, ' '), 5);
    EXPECT_EQ(Str(CopyPart(s, 6, 5)), "x.txt");
    // The string has 12 characters, so position 12 yields one and 13 none.
    EXPECT_EQ(Str(CopyPart(s, 12, 9)), "b");
    EXPECT_EQ(Str(CopyPart(s, 13, 9)), "");
    DeleteChars(s, 1, 5);
    EXPECT_EQ(Str(s), "x.txt b");
    DeleteChars(s, 6, 200);
    EXPECT_EQ(Str(s), "x.txt");
    EXPECT_TRUE(StartsWithText(s, "x."));
    EXPECT_FALSE(StartsWithText(s, "x.txt b"));
    EXPECT_TRUE(EqualsText(s, "x.txt"));
    EXPECT_FALSE(EqualsText(s, "X.TXT"));
}
