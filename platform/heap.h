// The shell's only dynamic memory: one small arena handed out in multiples
// of 8 bytes. Blocks carry no header; the caller gives the size back when
// it releases a block.
#pragma once
#include <stdint.h>

// The backend hands over the arena before the shell starts; the size is
// rounded down to a multiple of 8.
void InitHeap(uint8_t* arena, uint16_t size);
// A block of at least size bytes, or null when no free block is big enough.
void* AllocateBlock(uint16_t size);
void ReleaseBlock(void* block, uint16_t size);
// The size in bytes of the largest free block.
uint32_t LargestFreeBlock();
// True when a block of size bytes would fit once the `count` blocks of
// `handles` were released as well. Each of those blocks holds its own
// length less one in its first byte, as a heap string does.
bool RoomOnceReleased(uint16_t size, const uint16_t* handles, uint16_t count);
// A block as a 16-bit handle, 0 for none: tables that hold many blocks
// keep handles, half the room of a pointer in the real-mode build.
uint16_t BlockHandle(const void* block);
uint8_t* BlockAddress(uint16_t handle);
// Bytes handed out and not yet released.
uint16_t HeapInUse();

// For the tests and fuzzers. True when the free list is in address order,
// lies inside the arena in multiples of 8, has no two neighbours left
// unmerged, and its blocks and the bytes handed out make up the arena.
bool HeapIsConsistent();
// True when the block of size bytes (rounded up as AllocateBlock does)
// lies inside the arena on an 8-byte boundary and overlaps no free block.
bool HeapBlockIsHandedOut(const void* block, uint16_t size);
