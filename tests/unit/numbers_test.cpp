/*
 * Checks the parser for whole numbers, which reads from a position counted from 1 to the end of
 * the string. It takes leading blanks, a sign, and decimal digits or "$" with hexadecimal ones.
 */
#include <gtest/gtest.h>
#include "test_support.h"
#include "text/numbers.h"

TEST(WholeNumbers, AcceptedForms) {
    // Hexadecimal may fill all 32 bits, so $FFFFFFFF gives -1, while decimal stops at 2147483647.
    struct { const char* text; int32_t value; } cases[] = {
        {"3", 3}, {"  3", 3}, {"+12", 12}, {"-1", -1}, {"$A", 10}, {"$0c", 12}, {"$1E", 30},
        {"266", 266}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1}, {"-$10", -16}, {"007", 7}, {"$aBcDeF", 0xABCDEF},
        {"$0FFFFFFF", 0x0FFFFFFF}, {"214748364", 214748364}, {"-2147483640", -2147483640},
    };
    for (auto& c : cases) {
        int32_t v = 0;
        EXPECT_TRUE(ParseWholeNumber(S(c.text), 1, v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(WholeNumbers, RejectedForms) {
    const char* cases[] = {"", "   ", "+", "-", "$", "3 ", "1 2", "12a", "$G", "blue",
                           "2147483648", "-2147483649", "$100000000", "99999999999", "0x10",
                           "4294967296", "2147483650", "21474836470", "$@", "$`", "$[", "$g", "$:", "/"};
    for (const char* text : cases) {
        int32_t v = 77;
        EXPECT_FALSE(ParseWholeNumber(S(text), 1, v)) << '"' << text << '"';
    }
}

TEST(WholeNumbers, StartsAtTheGivenPosition) {
    int32_t v = 0;
    EXPECT_TRUE(ParseWholeNumber(S("! 5"), 2, v));
    EXPECT_EQ(v, 5);
    // Position 2 lies past the end of "!", which counts as an empty number and is refused.
    EXPECT_FALSE(ParseWholeNumber(S("!"), 2, v));
}
