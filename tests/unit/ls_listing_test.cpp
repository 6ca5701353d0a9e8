/*
 * Checks the list of file entries that ls keeps on the heap. One test appends to a local list and
 * frees it directly; the other runs the whole command on a simulated disk and reads the screen,
 * with heaps from 0 to 10000 bytes. Both set up the shared arena anew and expect no heap in use at
 * the end.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "listing/directory_listing.h"
#include "listing/ls_command.h"
#include "platform/heap.h"
#include "platform/console.h"
#include "platform/sim/sim_machine.h"
#include "test_support.h"

namespace {
uint8_t arena[10000];

std::string Row(int row) {
    std::string text = sim::ScreenRow(row);
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, which gives the empty
    // string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::vector<std::string> Names(const FileEntry* list) {
    std::vector<std::string> names;
    // Byte 0 of FileName is the length, so the text starts at byte 1 and is taken by count, not up
    // to a zero byte.
    for (; list; list = list->Next) names.emplace_back(reinterpret_cast<const char*>(list->FileName + 1), list->FileName[0]);
    return names;
}
}  // namespace

TEST(LsListing, AppendKeepsTheOrderAndFreeReleasesAll) {
    sim::Reset();
    InitHeap(arena, sizeof arena);
    FileEntry* list = nullptr;
    const uint8_t a[] = {5, 'A', '.', 'T', 'X', 'T'};
    const uint8_t dos[] = {3, 'D', 'O', 'S'};
    const uint8_t b[] = {1, 'B'};
    AppendFileEntry(list, a, 0x20, 0x12345678, 912);
    AppendFileEntry(list, dos, 0x10, 0, 0);
    AppendFileEntry(list, b, 0x01, 7, 4294967295u);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A.TXT", "DOS", "B"}));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->FileSize, 912u);
    EXPECT_EQ(list->FileTime, 0x12345678u);
    EXPECT_EQ(list->Next->FileAttr, 0x10);
    EXPECT_EQ(list->Next->Next->FileSize, 4294967295u);
    EXPECT_GT(HeapInUse(), 0);
    FreeFileList(list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(HeapInUse(), 0);
}

// However small the heap, every entry is printed once, in the order of the
// search, and nothing is left on the heap.
TEST(LsListing, SmallHeapsLoseNoEntry) {
    for (uint16_t heap : {0, 8, 40, 48, 80, 120, 200, 10000}) {
        sim::Reset();
        OpenConsole();
        sim::MakeDirectory("C:\\D", 0x10, 0);
        for (int n = 1; n <= 9; ++n) sim::MakeFile("C:\\D\\F" + std::to_string(n) + ".TXT", "", 0x20, 0);
        InitHeap(arena, heap);
        RunLs(S("ls -1 c:\\d\\f*.*"));
        EXPECT_EQ(Row(1), "Kesto: ls: debug-msg - parsing 1") << heap;
        for (int n = 1; n <= 9; ++n) EXPECT_EQ(Row(2 + n), "f" + std::to_string(n) + ".txt") << heap;
        EXPECT_EQ(Row(12), "") << heap;
        // The debug line and nine names fill rows 1 to 11, so a name printed twice or a stray line
        // break would move the cursor off row 12.
        EXPECT_EQ(sim::M.row, 12) << heap;
        EXPECT_EQ(sim::M.column, 1) << heap;
        EXPECT_EQ(FileList, nullptr) << heap;
        EXPECT_EQ(HeapInUse(), 0) << heap;
    }
}
