// The scenario reader: keys, escapes, code page 437, and where each line of
// a scenario lands.
#include <gtest/gtest.h>
#include "cp437.h"
#include "scenario.h"

using harness::Expectation;

namespace {
// Flattens the parsed events into plain words so a case can compare them in one go. A Break event
// is shown as 0xFFFF, which no case may therefore use as an ordinary key word. The EXPECT does not
// stop the helper, so after a parse failure the caller still compares whatever keys were
// collected.
std::vector<uint16_t> Words(const std::string& text) {
    std::vector<sim::KeyEvent> keys;
    std::string error;
    EXPECT_TRUE(harness::ParseKeys(text, keys, error)) << text << ": " << error;
    std::vector<uint16_t> words;
    for (auto& k : keys) words.push_back(k.kind == sim::KeyEvent::Break ? 0xFFFF : k.word);
    return words;
}
}  // namespace

TEST(ScenarioKeys, NamesAndTextBecomeBiosWords) {
    using W = std::vector<uint16_t>;
    // The high byte of a word is the scan code and the low byte the character: "a" is 0x1E61, scan
    // code 0x1E with 0x61. The arrow and editing keys carry 0xE0 as their low byte, function keys
    // 0x00. Names match in any letter case, "{{" stands for one literal brace, and a lone "}"
    // stands for itself.
    struct {
        const char* text;
        W words;
    } cases[] = {
        {"ab", W{0x1E61, 0x3062}},
        {"A ", W{0x1E41, 0x3920}},
        {"\\/", W{0x2B5C, 0x352F}},
        {"{Enter}{esc}{TAB}{BS}", W{0x1C0D, 0x011B, 0x0F09, 0x0E08}},
        {"{Up}{Down}{Left}{Right}", W{0x48E0, 0x50E0, 0x4BE0, 0x4DE0}},
        {"{Home}{End}{Ins}{Del}", W{0x47E0, 0x4FE0, 0x52E0, 0x53E0}},
        {"{F1}{F10}{F12}", W{0x3B00, 0x4400, 0x8600}},
        {"{CtrlC}{CtrlD}", W{0x2E03, 0x2004}},
        {"{0x1234}{0x4B00}", W{0x1234, 0x4B00}},
        {"{{x}", W{0x1A7B, 0x2D78, 0x1B7D}},
        {"\xC3\xA4", W{0x0084}},  // a typed umlaut: its CP437 byte, no scan code
        {"{Break}", W{0xFFFF}},
    };
    for (auto& c : cases) EXPECT_EQ(Words(c.text), c.words) << c.text;

    // In turn: an unknown name, a missing closing brace, a known name with an extra letter, a
    // number wider than 16 bits, and the UTF-8 euro sign, which code page 437 lacks.
    for (const char* bad : {"{Nope}", "{Enter", "{F11x}", "{0x12345}", "\xE2\x82\xAC"}) {
        std::vector<sim::KeyEvent> keys;
        std::string error;
        EXPECT_FALSE(harness::ParseKeys(bad, keys, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ScenarioText, EscapesAndCodePage) {
    struct {
        const char* text;
        // Holds a std::string rather than a char pointer because the \x00 case contains a zero
        // byte, which needs an explicit length to survive.
        std::string bytes;
    } quoted[] = {
        {"a\\r\\nb", "a\r\nb"}, {"\\z", "\x1A"}, {"\\x8E\\x00", std::string("\x8E\0", 2)},
        {"\\\\dos \\\"x\\\"", "\\dos \"x\""}, {"\xC3\xBC", "\x81"}, {"\xE2\x94\x80", "\xC4"},
    };
    for (auto& q : quoted) {
        std::string bytes, error;
        EXPECT_TRUE(harness::Unescape(q.text, bytes, error)) << q.text << ": " << error;
        EXPECT_EQ(bytes, q.bytes) << q.text;
    }
    std::string bytes, error;
    EXPECT_FALSE(harness::Unescape("c:\\dos", bytes, error));  // \d is no escape
    // The same backslash text that a quoted argument rejects is plain here: \d stays two
    // characters, \x41 becomes "A", and the trailing backslash is kept.
    EXPECT_TRUE(harness::UnescapeBlockLine("c:\\dos\\x41\\", bytes, error));
    EXPECT_EQ(bytes, "c:\\dosA\\");
    EXPECT_EQ(harness::Escape("a\r\n\x1A\x8E\\\""), "a\\r\\n\\z\\x8E\\\\\\\"");

    // Every glyph reads back as its byte.
    std::string all;
    // Stops short of 0 and 255 because ToGlyphs writes those two as \x00 and \xFF instead of
    // glyphs, as the last check of this test shows.
    for (int b = 1; b < 255; ++b) all += static_cast<char>(b);
    std::string back, bad;
    ASSERT_TRUE(harness::ToCp437(harness::ToGlyphs(all), back, bad)) << bad;
    EXPECT_EQ(back, all);
    EXPECT_EQ(harness::ToGlyphs(std::string("\0\xFF", 2)), "\\x00\\xFF");
}

TEST(ScenarioFile, LinesLandInTheirBlocks) {
    const char* text =
        "# a comment\n"
        "sim-only needs a fault\n"
        "drive C label SYSTEM free 500\n"
        "file C:\\KESTO.ALS\n"
        "|ll=ls -l\n"
        "fault write 101 name *.HST nth 2\n"
        "keys ls{Enter}\n"
        "check\n"
        "  row 3 \"/system/# ls\"\n"
        "  screen\n"
        "  |\n"
        "  |Kesto V 0.06\n"
        "keys {CtrlD}\n"
        "check\n"
        "end\n"
        "runs\n"
        "| /C dir\n"
        "file C:\\KESTO.HST\n"
        "|ls\n"
        "|logout\n"
        "exit 0\n";
    harness::Scenario sc;
    std::string error;
    ASSERT_TRUE(harness::ParseScenario(text, sc, error)) << error;
    EXPECT_EQ(sc.simOnly, "needs a fault");
    // Checkpoints travel in the key list as events of their own, so their position among the keys
    // fixes when they are reached; the number in the event matches the block in checks.
    ASSERT_EQ(sc.keys.size(), 6u);  // l s Enter, check 1, Ctrl-D, check 2
    EXPECT_EQ(sc.keys[3].kind, sim::KeyEvent::Check);
    EXPECT_EQ(sc.keys[3].check, 1);
    EXPECT_EQ(sc.keys[5].check, 2);
    ASSERT_EQ(sc.checks.size(), 2u);
    ASSERT_EQ(sc.checks[0].expectations.size(), 2u);
    EXPECT_EQ(sc.checks[0].expectations[0].kind, Expectation::Row);
    EXPECT_EQ(sc.checks[0].expectations[0].line, 9);
    // A bare "|" gives an empty row, and the indentation before the bar is dropped.
    EXPECT_EQ(sc.checks[0].expectations[1].lines, (std::vector<std::string>{"", "Kesto V 0.06"}));
    EXPECT_TRUE(sc.checks[1].expectations.empty());
    ASSERT_EQ(sc.end.expectations.size(), 3u);
    // Only the bar is removed, so the space after it stays part of the text.
    EXPECT_EQ(sc.end.expectations[0].lines, std::vector<std::string>{" /C dir"});
    // A file line after "end" is an expectation, while the one before the keys is a setup step.
    // Each block line gains CR LF, the last one too.
    EXPECT_EQ(sc.end.expectations[1].text, "ls\r\nlogout\r\n");
    EXPECT_EQ(sc.end.expectations[2].kind, Expectation::Exit);

    // The parsed steps change the machine only when applied, so it is reset first and the steps
    // then run in file order.
    sim::Reset();
    for (auto& step : sc.machine) EXPECT_EQ(step.apply(), "") << "line " << step.line;
    // Drives are indexed from A as 0, so C is 2.
    EXPECT_EQ(sim::M.drives[2].label, "SYSTEM");
    EXPECT_EQ(sim::M.drives[2].freeBytes, 500u);
    EXPECT_EQ(sim::FileContent(sim::FindNode("C:\\KESTO.ALS")), "ll=ls -l\r\n");
    ASSERT_EQ(sim::M.faults.size(), 1u);
    EXPECT_EQ(sim::M.faults[0].nth, 2);
    EXPECT_EQ(sim::M.faults[0].pattern, "*.HST");
}

TEST(ScenarioFile, GeneratedLinesAndTimes) {
    harness::Scenario sc;
    std::string error;
    ASSERT_TRUE(harness::ParseScenario(
                    "clock 2001-02-03 04:05:06\n"
                    "file C:\\H.TXT lines 3 \"cmd {n}\" attr RH\n"
                    "file C:\\T.TXT time 1999-12-31 23:59 \"x\"\n"
                    "keys x\nend\nfile C:\\H.TXT lines 3 \"cmd {n}\"\n",
                    sc, error))
        << error;
    sim::Reset();
    // Order matters here: the clock step runs first, and H.TXT, which names no time, is stamped
    // from it.
    for (auto& step : sc.machine) ASSERT_EQ(step.apply(), "");
    int h = sim::FindNode("C:\\H.TXT");
    // Must stop the test on a negative index, since the casts below would turn it into a huge one.
    ASSERT_GE(h, 0);
    EXPECT_EQ(sim::FileContent(h), "cmd 1\r\ncmd 2\r\ncmd 3\r\n");
    // R is bit 0x01 and H is bit 0x02, together 0x03.
    EXPECT_EQ(sim::M.nodes[static_cast<size_t>(h)].attr, 0x03);
    EXPECT_EQ(sim::M.nodes[static_cast<size_t>(h)].time, sim::PackTime(2001, 2, 3, 4, 5, 6));
    EXPECT_EQ(sim::M.nodes[static_cast<size_t>(sim::FindNode("C:\\T.TXT"))].time, sim::PackTime(1999, 12, 31, 23, 59, 0));
    EXPECT_EQ(sc.end.expectations[0].text, "cmd 1\r\ncmd 2\r\ncmd 3\r\n");
}

TEST(ScenarioFile, MistakesNameTheirLine) {
    struct {
        const char* text;
        const char* error;  // the start of the message
    } cases[] = {
        {"bogus x\n", "line 1: unknown machine line"},
        {"keys a\nrow 1 \"x\"\n", "line 2: an expectation needs a check"},
        {"keys a\ndrive D\n", "line 2: drive sets up the machine"},
        {"keys a\nend\nkeys b\n", "line 3: no keys after end"},
        {"keys a\ncheck\nrow 26 \"x\"\n", "line 3: usage: row N"},
        {"file C:\\X \"c:\\dos\"\n", "line 1: unknown escape \\d"},
        {"|stray\n", "line 1: a | line belongs"},
        {"fault frobnicate 5\n", "line 1: usage: fault"},
        {"keys {Nope}\n", "line 1: unknown key {Nope}"},
        {"keys a\nend\nattr 1 5-3 7\n", "line 3: columns are 1 to 80"},
    };
    for (auto& c : cases) {
        harness::Scenario sc;
        std::string error;
        EXPECT_FALSE(harness::ParseScenario(c.text, sc, error)) << c.text;
        // Compares only the start of the message, so wording after the quoted part can change
        // without breaking a case.
        EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << c.text << " gave: " << error;
    }
}
