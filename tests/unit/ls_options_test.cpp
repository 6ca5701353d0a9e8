/*
 * Checks the option parsing of ls from the inside out: rewriting a long name to its letter, acting
 * on one letter, then whole command lines. RewriteLongOption and ParseOptionLetter shorten the
 * string they are given, so what is left shows how much was used up. Results land in the global
 * LsOptions, while debug lines, errors and help are read from the simulated screen.
 */
#include <gtest/gtest.h>
#include <string>
#include "listing/directory_listing.h"
#include "listing/ls_command.h"
#include "platform/heap.h"
#include "platform/console.h"
#include "platform/sim/sim_machine.h"
#include "test_support.h"

namespace {
uint8_t arena[10000];

// The row checks count from a blank screen with the cursor at the top, so this must run before
// each case. It does not set LsOptions; a test that needs known values there assigns them itself.
void Fresh() {
    sim::Reset();
    OpenConsole();
    InitHeap(arena, sizeof arena);
}

std::string Row(int row) {
    std::string text = sim::ScreenRow(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}
}  // namespace

TEST(LsRewriteLongOption, PrefixOfTheRestBecomesTheLetter) {
    struct {
        const char* rest;
        const char* name;
        char letter;
        const char* result;
    } cases[] = {
        {"-all", "all", 'a', "a"},
        {"-allx", "all", 'a', "ax"},                   // what follows the name stays
        {"-all-l", "all", 'a', "a-l"},
        {"-format=longer", "format=long", 'l', "ler"},
        {"-al", "all", 'a', "-al"},                     // shorter than the name
        {"all", "all", 'a', "all"},                     // no "-" in front
        {"--all", "all", 'a', "--all"},
        {"-ALL", "all", 'a', "-ALL"},                   // exact case
        {"-", "all", 'a', "-"},
        {"", "all", 'a', ""},
        {"-sort=extention", "sort=extention", 'X', "X"},
        {"-sort=extension", "sort=extention", 'X', "-sort=extension"},
        {"-format=single-column", "format=single-column", '1', "1"},
    };
    for (auto& c : cases) {
        ShortString rest = S(c.rest);
        // The match needs "-" and the whole name at the front, in exact case, and the letter
        // replaces both. The remainder is kept for further parsing: "-format=longer" becomes
        // "ler", with "er" still to be read as letters.
        RewriteLongOption(rest, c.name, static_cast<uint8_t>(c.letter));
        EXPECT_EQ(Str(rest), c.result) << c.rest << " with " << c.name;
    }
}

// One letter at the front of the rest: its long form is rewritten first,
// the debug line names the letter, and the letter acts on LsOptions.
TEST(LsParseOptionLetter, EachLetterAndLongName) {
    // The options set formats 0 to 4, so 9 tells a letter that leaves Format alone from one that
    // sets it, even to 0.
    const int unchanged = 9;
    struct {
        const char* rest;
        const char* left;   // the rest afterwards
        int format;
        bool runListing;
        char shown;         // the letter of the debug line
        bool unknown;
    } cases[] = {
        {"C", "", 0, true, 'C', false},
        {"x", "", 1, true, 'x', false},
        {"m", "", 2, true, 'm', false},
        {"l", "", 3, true, 'l', false},
        {"1", "", 4, true, '1', false},
        {"lax", "ax", 3, true, 'l', false},
        {"-format=vertical", "", 0, true, 'C', false},
        {"-format=across", "", 1, true, 'x', false},
        {"-format=horizontal", "", 1, true, 'x', false},
        {"-format=commas", "", 2, true, 'm', false},
        {"-format=long", "", 3, true, 'l', false},
        {"-format=verbose", "", 3, true, 'l', false},
        {"-format=single-column", "", 4, true, '1', false},
        {"-allx", "x", unchanged, true, 'a', false},
        {"-almost-all", "", unchanged, true, 'A', false},
        {"-directory", "", unchanged, true, 'd', false},
        {"-reverse", "", unchanged, true, 'r', false},
        {"-sort=time", "", unchanged, true, 't', false},
        {"-recursive", "", unchanged, true, 'R', false},
        {"-sort=size", "", unchanged, true, 'S', false},
        {"-sort=none", "", unchanged, true, 'U', false},
        {"-sort=extention", "", unchanged, true, 'X', false},
        {"f", "", unchanged, true, 'f', false},
        {"-help", "", unchanged, false, 'h', false},
        {"q", "", unchanged, false, 'q', true},
        {"L", "", unchanged, false, 'L', true},
        {"-sort=foo", "sort=foo", unchanged, false, '-', true},
        {"-", "", unchanged, false, '-', true},
    };
    for (auto& c : cases) {
        Fresh();
        LsOptions.Format = unchanged;
        // Starts as true, so a false afterwards can only come from the letter itself: "h" and the
        // unknown ones clear it.
        LsOptions.RunListing = true;
        ShortString rest = S(c.rest);
        // When no long name matches, the "-" in front is itself taken as the letter. "-sort=foo"
        // therefore reports "-" as unknown and leaves "sort=foo" behind.
        ParseOptionLetter(rest);
        EXPECT_EQ(Str(rest), c.left) << c.rest;
        EXPECT_EQ(LsOptions.Format, c.format) << c.rest;
        EXPECT_EQ(LsOptions.RunListing, c.runListing) << c.rest;
        EXPECT_EQ(Row(1), std::string("Kesto: ls: debug-msg - parsing ") + c.shown) << c.rest;
        // Row 1 holds the debug line, so row 2 shows what else the letter wrote: the error, the
        // start of the help, or nothing.
        if (c.unknown) EXPECT_EQ(Row(2), std::string("Kesto: ls: unknown parameter: ") + c.shown) << c.rest;
        else if (c.shown == 'h') EXPECT_EQ(Row(2), "ls f\x81r Kesto") << c.rest;
        else EXPECT_EQ(Row(2), "") << c.rest;
    }
}

// The whole command line: groups, mask words and their one-blank rule.
// Each case starts from what the one before left, so the reset of every
// command is part of each.
TEST(LsRunLs, OptionsAndMaskOfTheLine) {
    struct {
        const char* line;
        const char* mask;
        // 0 is vertical, 1 across, 2 commas, 3 long and 4 single column. Each command starts from
        // 0 and the last format given wins: "ls -x-format=long" sets 1, then 3.
        int format;
        // Once cleared it stays so for the rest of the line: in "ls -hl" the "l" still sets format
        // 3, but the listing stays off.
        bool runListing;
    } cases[] = {
        {"ls -l", "*.*", 3, true},
        {"ls", "*.*", 0, true},
        {"ls -la", "*.*", 3, true},
        {"ls --help", "*.*", 0, false},
        {"ls -hl", "*.*", 3, false},
        {"ls -q", "*.*", 0, false},
        {"ls --sort=foo", "*.*", 0, false},
        {"ls --allx", "*.*", 1, true},
        {"ls -l-all", "*.*", 3, true},
        {"ls -x-format=long", "*.*", 3, true},
        {"ls -l --format=vertical", "*.*", 0, true},
        {"ls --format=commas", "*.*", 2, true},
        {"ls --format=single-column", "*.*", 4, true},
        {"ls -1 -C", "*.*", 0, true},
        {"ls -", "*.*", 0, true},
        {"ls --", "*.*", 0, false},
        {"ls *.pas", "*.pas", 0, true},
        {"ls a b", "b", 0, true},
        {"ls *.txt -l", "-l", 0, true},
        {"ls *.txt  -l", "*.txt", 3, true},
        {"ls  -l", "-l", 0, true},
        {"ls-l", "-l", 0, true},
        {"ls -l ", "*.*", 3, true},
        {"ls -l  ", "", 3, true},
        {"ls a  -l b", "b", 3, true},
        {"ls -l a", "a", 3, true},
        {"ls -zl x", "x", 3, false},
        {"lsx", "x", 0, true},
        {"LS -m", "*.*", 2, true},  // the first two characters go, whatever they are
    };
    for (auto& c : cases) {
        Fresh();
        // A group is read as options only if a blank still stands before its "-", and a mask word
        // uses up one blank behind it. In "ls *.txt -l" nothing is left before "-l", so it
        // replaces "*.txt" as the mask; with two blanks one remains and "-l" is an option again.
        RunLs(S(c.line));
        EXPECT_EQ(Str(LsOptions.FileMask), c.mask) << c.line;
        EXPECT_EQ(LsOptions.Format, c.format) << c.line;
        EXPECT_EQ(LsOptions.RunListing, c.runListing) << c.line;
        // FileList is global and its entries live on the heap, so both must be empty after each
        // command, including those that turn the listing off.
        EXPECT_EQ(FileList, nullptr) << c.line;
        EXPECT_EQ(HeapInUse(), 0) << c.line;
    }
}

TEST(LsRunLs, HelpOnceForEveryH) {
    Fresh();
    RunLs(S("ls -hh"));
    EXPECT_EQ(Row(1), "Kesto: ls: debug-msg - parsing h");
    EXPECT_EQ(Row(2), "ls f\x81r Kesto");
    // Each "h" prints the help as soon as it is parsed. The first copy fills rows 2 to 8, so the
    // second letter's debug line lands on row 9 and its help on rows 10 to 16, the last of them
    // blank.
    EXPECT_EQ(Row(9), "Kesto: ls: debug-msg - parsing h");
    EXPECT_EQ(Row(10), "ls f\x81r Kesto");
    EXPECT_EQ(Row(12), "ls - listet (wie in Linux) die Dateien in einem Verzeichnis auf");
    EXPECT_EQ(Row(13), "Aktuell implementierte Parameter:");
    EXPECT_EQ(Row(15), "  -h, --help  Gibt diesen Hilfebildschirm aus");
    EXPECT_EQ(Row(16), "");
    EXPECT_EQ(sim::M.row, 17);
    EXPECT_FALSE(LsOptions.RunListing);
}
