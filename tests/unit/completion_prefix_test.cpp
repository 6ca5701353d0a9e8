#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "input/completion.h"
#include "platform/console.h"
#include "platform/sim/sim_machine.h"
#include "test_support.h"

namespace {
FindRecord Found(const std::string& name, bool directory) {
    FindRecord r{};
    r.Attr = directory ? 0x10 : 0x20;
    r.Name[0] = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < name.size(); ++i) r.Name[1 + i] = static_cast<uint8_t>(name[i]);
    return r;
}
}  // namespace

// The common beginning of the candidates so far, folded in one by one;
// a directory that is the only candidate gets "/".
TEST(AddCandidate, CommonPrefixOfTheNames) {
    struct {
        std::vector<std::pair<std::string, bool>> found;
        const char* prefix;
    } cases[] = {
        {{{"FOO.TXT", false}}, "FOO.TXT"},
        {{{"FOOD", true}}, "FOOD/"},
        {{{"FOO.TXT", false}, {"FOOD", false}}, "FOO"},
        {{{"FOOD", false}, {"FOO.TXT", false}}, "FOO"},
        {{{"FOOD", true}, {"FOOT.TXT", false}}, "FOO"},
        {{{"FOOD", true}, {"FOOD.TXT", false}}, "FOOD"},
        {{{"FOO.TXT", false}, {"FOOD", true}}, "FOO"},
        {{{"FOOBAR.TXT", false}, {"FOO", false}}, "FOO"},     // cut to the shorter name
        {{{"README", false}, {"README.TXT", false}}, "README"},
        {{{"ABC", false}, {"ABC", false}}, "ABC"},
        {{{"ABCD", false}, {"AXCD", false}}, "A"},            // same ends do not count
        {{{"AB", false}, {"Ab", false}}, "A"},                // bytes exactly
        {{{"\x8E" "PFEL", false}, {"\x84" "PFEL", false}}, ""},
        {{{"XA.TXT", false}, {"YA.TXT", false}, {"XAB.TXT", false}}, ""},  // empty stays empty
        {{{".", true}, {"..", true}}, "."},
        {{{".", true}, {"..", true}, {"SUB", true}}, ""},
    };
    for (auto& c : cases) {
        sim::Reset();
        OpenConsole();
        CompletionState state{};
        state.ListingMode = false;
        for (auto& [name, directory] : c.found) AddCandidate(state, Found(name, directory));
        EXPECT_EQ(Str(state.CommonPrefix), c.prefix) << c.found.front().first << " and " << c.found.size() - 1 << " more";
        EXPECT_EQ(state.CandidateCount, c.found.size());
        EXPECT_EQ(sim::M.row, 1);  // nothing written without the listing
        EXPECT_EQ(sim::M.column, 1);
    }
}
