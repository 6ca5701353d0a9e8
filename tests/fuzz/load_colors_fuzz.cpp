// Any bytes as the colour file, with now and then a failing disk. Every
// line with a "=" must give one entry (up to the table's 255) with its
// extension cut to three upper-case characters and its colour read as a
// number or 7, and the lookup must pick the last entry that matches.
#include "fuzz_support.h"
#include "listing/file_colors.h"

using namespace fuzz;

namespace {
const char* const ColorFile = "C:\\KESTO.COL";

struct Color {
    std::string extension;
    uint8_t color;
    bool operator==(const Color&) const = default;
};

std::vector<Color> Expected(const std::string& file) {
    std::vector<Color> table;
    for (const std::string& line : SettingsLines(file)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (table.size() == 255) break;
        int32_t value;
        uint8_t color = ParseNumber(line.substr(equals + 1), value) ? static_cast<uint8_t>(value) : 7;
        table.push_back({UpperGerman(line.substr(0, equals)).substr(0, 3), color});
    }
    return table;
}

std::vector<Color> Table() {
    std::vector<Color> t;
    for (int i = 1; i <= ColorCount; ++i)
        t.push_back({std::string(reinterpret_cast<const char*>(ColorTable[i].Extension), ExtensionLength(ColorTable[i])),
                     ColorTable[i].Color});
    return t;
}

// The lookup as the rules give it: "." and the extension must end the name
// and occur nowhere before; "/" takes directories; the last match wins.
uint8_t ExpectedColor(const std::vector<Color>& table, const std::vector<std::string>& patterns, std::string name,
                      bool directory) {
    if (name != "." && name != ".." && name.find('.') == std::string::npos) name += '.';
    uint8_t color = 7;
    for (size_t i = 0; i < table.size(); ++i) {
        size_t at = name.find(patterns[i]);
        bool match = at != std::string::npos && at + patterns[i].size() == name.size();
        if ((directory && table[i].extension == "/") || match) color = table[i].color;
    }
    return color;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    uint8_t mode = in.Byte();
    uint8_t detail = in.Byte();
    std::string probe = in.Text().substr(0, 12);
    std::string file = in.Rest();

    FreshState(HeapSizeOf(mode));
    PutFile(ColorFile, file);
    FileFault fault = ChooseFileFault(mode, detail, "KESTO.COL");

    Ending load = RunChecked("LoadColors", [] { LoadColors(); });
    CheckInvariants("after LoadColors", load.how == sim::SessionEnd::NotRun);
    std::string bytes;
    FUZZ_CHECK(ReadFile(ColorFile, bytes) && bytes == file, "LoadColors", "the colour file changed");
    if (load.how != sim::SessionEnd::NotRun) {
        FUZZ_CHECK(fault.DuringLoad() && load.errorCode == fault.code, "LoadColors", "stopped without a failing read or close");
        ReleaseTablesAndCheck("after a stop in LoadColors");
        return 0;
    }
    std::vector<Color> table = Table();
    if (fault.kind == FileFault::Open) {
        FUZZ_CHECK(table.empty(), "LoadColors", "entries loaded from a file that did not open");
    } else {
        FUZZ_CHECK(table == Expected(file), "LoadColors", "the table is not the file's lines");
    }

    std::vector<std::string> patterns;
    for (const Color& c : table) patterns.push_back("." + c.extension);
    const std::string names[] = {"README", "A.EXE", "COMMAND.COM", ".", "..", "FOO.C", "TOOLS.EXE", "EXE", "A.B.C", probe};
    for (const std::string& name : names) {
        for (bool directory : {false, true}) {
            uint8_t got = ColorOfName(Short(name), directory);
            FUZZ_CHECK(got == ExpectedColor(table, patterns, name, directory), "ColorOfName", "the wrong colour for " + name);
        }
    }
    CheckInvariants("after ColorOfName", true);
    ReleaseTablesAndCheck("after LoadColors");
    return 0;
}
