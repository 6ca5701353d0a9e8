// The heap checker that the fuzzers rely on: it must accept every state the
// allocator can reach and catch the usual ways a caller breaks the heap.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>
#include "platform/heap.h"

namespace {
struct HeapCheck : ::testing::Test {
    alignas(8) uint8_t arena[2000];
    void SetUp() override { InitHeap(arena, sizeof arena); }
};

struct Live {
    void* block;
    uint16_t size;
};
}  // namespace

TEST_F(HeapCheck, EveryReachableStateIsConsistent) {
    std::mt19937 random(7);
    std::vector<Live> live;
    for (int step = 0; step < 5000; ++step) {
        if (live.empty() || random() % 3) {
            uint16_t size = static_cast<uint16_t>(1 + random() % 300);
            if (void* b = AllocateBlock(size)) live.push_back({b, size});
        } else {
            size_t i = random() % live.size();
            ReleaseBlock(live[i].block, live[i].size);
            ASSERT_FALSE(HeapBlockIsHandedOut(live[i].block, live[i].size));
            live.erase(live.begin() + static_cast<long>(i));
        }
        ASSERT_TRUE(HeapIsConsistent()) << "step " << step;
        for (const Live& l : live) ASSERT_TRUE(HeapBlockIsHandedOut(l.block, l.size)) << "step " << step;
    }
    for (const Live& l : live) ReleaseBlock(l.block, l.size);
    EXPECT_TRUE(HeapIsConsistent());
    EXPECT_EQ(LargestFreeBlock(), sizeof arena);
}

TEST_F(HeapCheck, BlocksOutsideTheArenaOrOffTheGridAreNotHandedOut) {
    uint8_t* a = static_cast<uint8_t*>(AllocateBlock(16));
    uint8_t elsewhere[16];
    struct {
        const void* block;
        uint16_t size;
        bool handedOut;
    } cases[] = {
        {a, 16, true},
        {a, 1, true},
        {a + 8, 8, true},
        {a + 4, 8, false},       // not on the 8-byte grid
        {a + 8, 16, false},      // runs into the free rest
        {elsewhere, 8, false},
        {arena + sizeof arena, 8, false},
    };
    for (auto& c : cases) EXPECT_EQ(HeapBlockIsHandedOut(c.block, c.size), c.handedOut) << c.size;
}

TEST_F(HeapCheck, CatchesTheWaysACallerBreaksTheHeap) {
    enum Fault { DoubleRelease, OverrunIntoFreeHeader, ReleaseTooLarge, ReleaseTooSmall };
    for (Fault fault : {DoubleRelease, OverrunIntoFreeHeader, ReleaseTooLarge, ReleaseTooSmall}) {
        InitHeap(arena, sizeof arena);
        uint8_t* a = static_cast<uint8_t*>(AllocateBlock(24));
        uint8_t* b = static_cast<uint8_t*>(AllocateBlock(24));
        ASSERT_TRUE(HeapIsConsistent());
        switch (fault) {
        case DoubleRelease:
            ReleaseBlock(a, 24);
            ReleaseBlock(a, 24);
            EXPECT_FALSE(HeapIsConsistent());
            break;
        case OverrunIntoFreeHeader:
            std::memset(b, 'x', 28);  // four bytes past the end: the free rest's link and size
            EXPECT_FALSE(HeapIsConsistent());
            break;
        case ReleaseTooLarge:
            // a taken back with b's bytes too: b is still in use but no longer handed out.
            ReleaseBlock(a, 48);
            EXPECT_FALSE(HeapBlockIsHandedOut(b, 24));
            break;
        case ReleaseTooSmall:
            // A leak: the heap stays consistent, but never comes back whole.
            ReleaseBlock(a, 8);
            ReleaseBlock(b, 24);
            EXPECT_TRUE(HeapIsConsistent());
            EXPECT_LT(LargestFreeBlock(), sizeof arena);
            break;
        }
    }
}
