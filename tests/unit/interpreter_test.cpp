/*
 * Checks alias expansion of a line's first word, recall from the history with "!", the recording
 * of lines, and the cleaning of settings lines. The alias and history tables are global, count
 * their slots from 1 and keep their text in a heap over one arena. Tests that use them therefore
 * call ClearTables first, then fill them through SetAliases or AddHistory.
 */
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include "memory/aliases.h"
#include "memory/history.h"
#include "memory/settings_file.h"
#include "platform/heap.h"
#include "shell/interpreter.h"
#include "test_support.h"

namespace {
uint8_t arena[10000];

// Slots are zeroed without releasing their strings, because InitHeap takes the whole arena back
// anyway. A value left in a slot would refer to memory that the new heap hands out again.
void ClearTables() {
    for (uint16_t i = 1; i <= 255; ++i) {
        HistorySlot[i] = 0;
        AliasEntry[i].Name = AliasEntry[i].Value = 0;
    }
    HistoryCount = AliasCount = 0;
    InitHeap(arena, sizeof arena);
}

// Appends behind AliasCount in the order given, and that order decides how aliases chain.
void SetAliases(const std::vector<std::pair<std::string, std::string>>& table) {
    bool ok;
    for (auto& [name, value] : table) {
        ++AliasCount;
        AliasEntry[AliasCount].Name = NewHeapString(S(name), ok);
        AliasEntry[AliasCount].Value = NewHeapString(S(value), ok);
    }
}

std::string Expanded(const std::string& line) {
    ShortString s = S(line);
    ExpandAliases(s);
    return Str(s);
}

std::string Recalled(const std::string& line) {
    ShortString s = S(line);
    RecallOrRecord(s);
    return Str(s);
}
}  // namespace

TEST(AliasExpansion, NameMustBeTheWholeFirstWord) {
    ClearTables();
    SetAliases({{"ll", "ls -l"}});
    EXPECT_EQ(Expanded("ll"), "ls -l");
    EXPECT_EQ(Expanded("ll x"), "ls -l x");
    EXPECT_EQ(Expanded("llx"), "llx");
    EXPECT_EQ(Expanded("LL"), "LL");
    EXPECT_EQ(Expanded(" ll"), " ll");
}

TEST(AliasExpansion, TableOrderDecidesChains) {
    struct {
        std::vector<std::pair<std::string, std::string>> table;
        std::string line, result;
    } cases[] = {
        {{{"a", "b"}, {"b", "c"}}, "a", "c"},
        {{{"b", "c"}, {"a", "b"}}, "a", "b"},
        {{{"ls", "ls -a"}}, "ls", "ls -a"},                 // applies once only
        {{{"x", ""}}, "x y", " y"},                          // empty value removes the name
        {{{"x", ""}, {"", "echo"}}, "x y", "echo y"},        // empty name then applies
        {{{"", "dir"}}, "", "dir"},
        {{{"", "dir"}}, "foo", "foo"},
        {{{"ll ", " ls -l"}}, "ll  x", " ls -l x"},          // blanks belong to name and value
        {{{"ll ", " ls -l"}}, "ll x", "ll x"},
    };
    for (auto& c : cases) {
        ClearTables();
        // Expansion behaves as one pass over the table, where each entry sees the line as the
        // entries before it left it. With a=b, b=c the line "a" becomes "b" and then "c"; with b=c
        // first, that entry has had its turn before "b" appears.
        SetAliases(c.table);
        EXPECT_EQ(Expanded(c.line), c.result) << c.line;
    }
}

TEST(AliasExpansion, ResultIsCutTo255) {
    ClearTables();
    SetAliases({{"x", std::string(250, 'v')}});
    std::string out = Expanded("x 1234567890");
    // The value takes 250 characters, so of the 11 behind the name only the blank and "1234" fit.
    EXPECT_EQ(out.size(), 255u);
    EXPECT_EQ(out.substr(250), " 1234");
}

TEST(Recall, NumbersAndTheNewestEntry) {
    ClearTables();
    for (const char* line : {"one", "two", "three", "four", "five"}) AddHistory(S(line));
    struct { const char* line; const char* result; } cases[] = {
        {"!", "five"}, {"!3", "three"}, {"! 3", "three"}, {"!3 ", "five"}, {"!$2", "two"},
        {"!+1", "one"}, {"!7", ""}, {"!0", ""}, {"!-1", ""}, {"!256", ""}, {"!abc", "five"},
        {"!99999999999", "five"},
    };
    // Text that is no valid number, such as "abc", "3 " or one too large, recalls the newest
    // entry, but a valid number without an entry gives an empty line.
    for (auto& c : cases) EXPECT_EQ(Recalled(c.line), c.result) << c.line;
    EXPECT_EQ(HistoryCount, 5) << "a recall is never recorded";
    EXPECT_EQ(Recalled("six"), "six");
    EXPECT_EQ(HistoryCount, 6);
}

TEST(Recall, HexSlotTen) {
    ClearTables();
    // Twelve entries keep slot 10 apart from the newest, which an unreadable number would recall.
    for (int i = 1; i <= 12; ++i) AddHistory(S("cmd " + std::to_string(i)));
    EXPECT_EQ(Recalled("!$A"), "cmd 10");
}

TEST(Recall, EmptyHistoryGivesTheEmptyLine) {
    ClearTables();
    EXPECT_EQ(Recalled("!"), "");
    EXPECT_EQ(Recalled("!1"), "");
    EXPECT_EQ(HistoryCount, 0);
}

TEST(History, RollsOverAt255) {
    ClearTables();
    // The 256th line finds all 255 slots taken, so the oldest entry goes and the rest move down
    // one slot.
    for (int i = 1; i <= 256; ++i) AddHistory(S("line " + std::to_string(i)));
    EXPECT_EQ(HistoryCount, 255);
    EXPECT_EQ(Str(HistoryText(1)), "line 2");
    EXPECT_EQ(Str(HistoryText(255)), "line 256");
}

TEST(History, FullHeapDropsOldestUntilTheLineFits) {
    ClearTables();
    InitHeap(arena, 1024);
    std::string long_line(200, 'h');
    // Each line needs 201 bytes with its length byte, rounded up to 208. Four take 832 and leave
    // 192, so the fifth fits only once the oldest is dropped.
    for (int i = 0; i < 5; ++i) AddHistory(S(long_line));   // 5 x 208 > 1024
    EXPECT_EQ(HistoryCount, 4);
    EXPECT_EQ(HeapInUse(), 4 * 208);
    InitHeap(arena, 100);
    // The four entries lived in the heap just replaced; if they still counted, making room would
    // release blocks that this heap never handed out.
    HistoryCount = 0;
    AddHistory(S(long_line));                                // cannot fit at all
    EXPECT_EQ(HistoryCount, 0);
    AddHistory(S(""));                                       // takes no memory
    EXPECT_EQ(HistoryCount, 1);
    EXPECT_EQ(HistorySlot[1], 0);
}

TEST(SettingsFile, LineCleaning) {
    struct { std::string in, out; } cases[] = {
        {"  ls \\dos  # comment", "ls \\dos"},
        {"ll=ls -l", "ll=ls -l"},
        {"# only a comment", ""},
        {"     ", ""},
        {"", ""},
        {"\tx=y\t", "\tx=y\t"},              // tabs are no blanks
        {"a#b#c", "a"},
        {"  exe = 10 # c", "exe = 10"},
        {"Mixed Case", "Mixed Case"},
    };
    for (auto& c : cases) {
        ShortString s = S(c.in);
        // Blanks at the end must go after the cut at "#", or "exe = 10 # c" would keep the blank
        // before its comment.
        CleanSettingsLine(s);
        EXPECT_EQ(Str(s), c.out) << '"' << c.in << '"';
    }
}
