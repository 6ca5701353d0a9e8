/*
 * Carves one arena into blocks by first fit, keeping the free ones in a linked list that lives in
 * the free bytes themselves. Allocation cuts its block from the front of the first free one that
 * is big enough, and release puts the bytes back at their place in address order and joins them
 * with free neighbours. Both must round a size alike, as the caller's size is the only record of a
 * block's length. InitHeap comes first; the remaining functions walk the same list or turn
 * addresses into handles.
 */
#include "platform/heap.h"

// Free blocks form a list in address order; each holds its own link and
// size in its first four bytes, as offsets from the arena's start, so the
// same layout works with 32-bit and 64-bit pointers.
namespace {
// Block offsets are multiples of 8, so this value can't be one.
const uint16_t NoBlock = 0xFFFF;

struct FreeBlock {
    uint16_t Next;
    uint16_t Size;
};

uint8_t* Arena = nullptr;
uint16_t ArenaSize = 0;
uint16_t FirstFree = NoBlock;
uint16_t InUse = 0;

FreeBlock* At(uint16_t offset) { return reinterpret_cast<FreeBlock*>(Arena + offset); }

// Works in 32 bits, so that a size near the top doesn't wrap to a small one: 13 gives 16, and 0
// stays 0, which is why callers turn 0 into 1 first.
uint16_t RoundUp(uint16_t size) {
    uint32_t r = (static_cast<uint32_t>(size) + 7u) & ~7u;
    return r > 0xFFF8u ? 0xFFF8u : static_cast<uint16_t>(r);
}
}  // namespace

void InitHeap(uint8_t* arena, uint16_t size) {
    Arena = arena;
    ArenaSize = static_cast<uint16_t>(size & ~7u);
    InUse = 0;
    FirstFree = NoBlock;
    // With less than 8 bytes the list stays empty and every allocation gives null.
    if (ArenaSize >= 8) {
        FirstFree = 0;
        At(0)->Next = NoBlock;
        At(0)->Size = ArenaSize;
    }
}

void* AllocateBlock(uint16_t size) {
    if (size == 0) size = 1;
    uint16_t need = RoundUp(size);
    uint16_t previous = NoBlock;
    for (uint16_t at = FirstFree; at != NoBlock; previous = at, at = At(at)->Next) {
        FreeBlock* b = At(at);
        if (b->Size < need) continue;
        uint16_t rest = static_cast<uint16_t>(b->Size - need);
        uint16_t follower = b->Next;
        // Both sizes are multiples of 8, so a remainder has at least 8 bytes and its 4-byte record
        // fits. Asking 20 of a 64-byte block at 0 takes 24 and leaves 40 free at 24.
        if (rest) {
            uint16_t split = static_cast<uint16_t>(at + need);
            At(split)->Next = follower;
            At(split)->Size = rest;
            follower = split;
        }
        if (previous == NoBlock) FirstFree = follower; else At(previous)->Next = follower;
        InUse = static_cast<uint16_t>(InUse + need);
        return Arena + at;
    }
    return nullptr;
}

// The size must round to what was allocated: for a 24-byte block, 17 to 24 all do. Another size
// would free a neighbour's bytes or lose some.
void ReleaseBlock(void* block, uint16_t size) {
    if (!block) return;
    if (size == 0) size = 1;
    uint16_t freed = RoundUp(size);
    uint16_t at = static_cast<uint16_t>(static_cast<uint8_t*>(block) - Arena);
    uint16_t previous = NoBlock;
    uint16_t next = FirstFree;
    while (next != NoBlock && next < at) { previous = next; next = At(next)->Next; }
    At(at)->Size = freed;
    At(at)->Next = next;
    if (next != NoBlock && at + freed == next) {          // merge with the one after
        At(at)->Size = static_cast<uint16_t>(freed + At(next)->Size);
        At(at)->Next = At(next)->Next;
    }
    if (previous == NoBlock) {
        FirstFree = at;
    } else if (previous + At(previous)->Size == at) {     // merge with the one before
        // The released block has already taken in the one after it, so freeing 16 to 23 between
        // free 0 to 15 and 24 to 63 leaves one block of 64.
        At(previous)->Size = static_cast<uint16_t>(At(previous)->Size + At(at)->Size);
        At(previous)->Next = At(at)->Next;
    } else {
        At(previous)->Next = at;
    }
    InUse = static_cast<uint16_t>(InUse - freed);
}

uint32_t LargestFreeBlock() {
    uint16_t best = 0;
    for (uint16_t at = FirstFree; at != NoBlock; at = At(at)->Next)
        if (At(at)->Size > best) best = At(at)->Size;
    return best;
}

// Walks the arena in address order, counting free blocks and the given
// ones as free, until a run of them is long enough.
bool RoomOnceReleased(uint16_t size, const uint16_t* handles, uint16_t count) {
    uint16_t need = RoundUp(size), run = 0, nextFree = FirstFree;
    for (uint16_t at = 0; at < ArenaSize;) {
        uint16_t step = 0;
        if (at == nextFree) {
            step = At(at)->Size;
            nextFree = At(at)->Next;
        } else {
            for (uint16_t i = 0; i < count && !step; ++i)
                if (handles[i] == at + 1) step = RoundUp(static_cast<uint16_t>(Arena[at] + 1));
        }
        // Neither free nor listed: the length of such a block is unknown, so the walk goes 8 bytes
        // at a time until an offset matches again.
        if (!step) {
            run = 0;
            at = static_cast<uint16_t>(at + 8);
            continue;
        }
        run = static_cast<uint16_t>(run + step);
        if (run >= need) return true;
        at = static_cast<uint16_t>(at + step);
    }
    return false;
}

uint16_t HeapInUse() { return InUse; }

uint16_t BlockHandle(const void* block) {
    if (!block) return 0;
    // One more than the offset, so that the block at the arena's start doesn't get 0.
    return static_cast<uint16_t>(static_cast<const uint8_t*>(block) - Arena + 1);
}

uint8_t* BlockAddress(uint16_t handle) { return handle ? Arena + handle - 1 : nullptr; }

bool HeapIsConsistent() {
    uint32_t free = 0;
    uint32_t previousEnd = 0;
    bool first = true;
    // Offsets must rise strictly, so a cycle in the list fails the test too.
    for (uint16_t at = FirstFree; at != NoBlock; at = At(at)->Next) {
        if (at % 8 || at >= ArenaSize) return false;
        if (!first && at <= previousEnd) return false;  // overlap, disorder or an unmerged neighbour
        uint16_t size = At(at)->Size;
        if (size == 0 || size % 8 || static_cast<uint32_t>(at) + size > ArenaSize) return false;
        free += size;
        previousEnd = static_cast<uint32_t>(at) + size;
        first = false;
    }
    return free + InUse == ArenaSize;
}

bool HeapBlockIsHandedOut(const void* block, uint16_t size) {
    uintptr_t b = reinterpret_cast<uintptr_t>(block);
    uintptr_t base = reinterpret_cast<uintptr_t>(Arena);
    if (!Arena || b < base || b - base >= ArenaSize) return false;
    uint32_t start = static_cast<uint32_t>(b - base);
    uint32_t end = start + RoundUp(size == 0 ? 1 : size);
    if (start % 8 || end > ArenaSize) return false;
    // Ends are exclusive: a block from 16 to 24 may touch a free one that starts at 24.
    for (uint16_t at = FirstFree; at != NoBlock; at = At(at)->Next)
        if (at < end && start < static_cast<uint32_t>(at) + At(at)->Size) return false;
    return true;
}
