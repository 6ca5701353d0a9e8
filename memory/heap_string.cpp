#include "memory/heap_string.h"
#include "platform/heap.h"

HeapString NewHeapString(const ShortString& s, bool& ok) {
    ok = true;
    if (s.Length == 0) return nullptr;
    HeapString h = static_cast<HeapString>(AllocateBlock(static_cast<uint16_t>(s.Length + 1)));
    if (!h) {
        ok = false;
        return nullptr;
    }
    CopyBytes(h, &s, static_cast<uint16_t>(s.Length + 1));
    return h;
}

void FreeHeapString(HeapString& h) {
    if (!h) return;
    ReleaseBlock(h, static_cast<uint16_t>(h[0] + 1));
    h = nullptr;
}

ShortString HeapText(const HeapString h) {
    ShortString s;
    s.Length = 0;
    if (h) CopyBytes(&s, h, static_cast<uint16_t>(h[0] + 1));
    return s;
}

uint8_t HeapLength(const HeapString h) { return h ? h[0] : 0; }
