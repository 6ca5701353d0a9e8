/*
 * Checks the block allocator on an arena of 10000 bytes that the fixture hands over whole before
 * each test. Requests round up to multiples of 8, and a caller gives the size again on release.
 * The tests follow the effects through LargestFreeBlock and HeapInUse.
 */
#include <gtest/gtest.h>
#include <vector>
#include "platform/heap.h"

namespace {
struct Heap : ::testing::Test {
    uint8_t arena[10000];
    void SetUp() override { InitHeap(arena, sizeof arena); }
};
}  // namespace

TEST_F(Heap, RequestsRoundUpToEightBytes) {
    EXPECT_EQ(LargestFreeBlock(), 10000u);
    void* a = AllocateBlock(6);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(LargestFreeBlock(), 9992u);
    void* b = AllocateBlock(9);
    EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 8);
    EXPECT_EQ(LargestFreeBlock(), 9976u);
    EXPECT_EQ(HeapInUse(), 24);
}

TEST_F(Heap, FreedNeighboursMergeInAnyOrder) {
    // Release the middle, then each side: every order must give the whole arena back.
    int orders[][3] = {{1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}, {0, 1, 2}, {2, 1, 0}};
    for (auto& order : orders) {
        InitHeap(arena, sizeof arena);
        void* blocks[3];
        for (auto& b : blocks) b = AllocateBlock(3000);
        // 3 x 3000 + 1000 fills the arena to the last byte, so the 9000 bytes seen after the
        // releases can only come from merging.
        void* rest = AllocateBlock(1000);
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(AllocateBlock(8), nullptr);
        for (int i : order) ReleaseBlock(blocks[i], 3000);
        EXPECT_EQ(LargestFreeBlock(), 9000u);
        ReleaseBlock(rest, 1000);
        EXPECT_EQ(LargestFreeBlock(), 10000u);
        EXPECT_EQ(HeapInUse(), 0);
    }
}

TEST_F(Heap, FullHeapRefusesAndReusesHoles) {
    std::vector<void*> blocks;
    while (void* b = AllocateBlock(256)) blocks.push_back(b);
    // 39 blocks take 9984 bytes and leave 16, so the hole of block 5 is the only place where the
    // next 256 bytes fit.
    EXPECT_EQ(blocks.size(), 10000u / 256);
    EXPECT_LT(LargestFreeBlock(), 256u);
    ReleaseBlock(blocks[5], 256);
    EXPECT_EQ(AllocateBlock(256), blocks[5]);
    EXPECT_EQ(AllocateBlock(300), nullptr);
}

TEST_F(Heap, SmallerArenaRoundsDown) {
    InitHeap(arena, 1003);
    EXPECT_EQ(LargestFreeBlock(), 1000u);
    InitHeap(arena, 4);
    EXPECT_EQ(LargestFreeBlock(), 0u);
    EXPECT_EQ(AllocateBlock(1), nullptr);
}
