/*
 * Copies short strings into heap blocks and back, with the length byte at the front of each block
 * serving reads, writes and the release alike.
 */
#include "memory/heap_string.h"
#include "platform/heap.h"

[[gnu::noinline]] HeapString NewHeapString(const ShortString& s, bool& ok) {
    ok = true;
    if (s.Length == 0) return 0;
    void* block = AllocateBlock(static_cast<uint16_t>(s.Length + 1));
    if (!block) {
        ok = false;
        return 0;
    }
    CopyBytes(block, &s, static_cast<uint16_t>(s.Length + 1));
    return BlockHandle(block);
}

void FreeHeapString(HeapString& h) {
    if (!h) return;
    uint8_t* block = BlockAddress(h);
    // The size is worked out again from the length byte, so changing that byte while the block is
    // held would release the wrong number of bytes.
    ReleaseBlock(block, static_cast<uint16_t>(block[0] + 1));
    h = 0;
}

ShortString HeapText(HeapString h) {
    ShortString s;
    s.Length = 0;
    if (h) {
        const uint8_t* block = BlockAddress(h);
        CopyBytes(&s, block, static_cast<uint16_t>(block[0] + 1));
    }
    return s;
}

void WriteHeapString(TextStream& stream, HeapString h) {
    if (h) WriteText(stream, *reinterpret_cast<const ShortString*>(BlockAddress(h)), 0);
    else WriteText(stream, "");
}

uint8_t HeapLength(HeapString h) { return h ? BlockAddress(h)[0] : 0; }
