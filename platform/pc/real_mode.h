// Real-mode helpers for the DOS program. Tiny model: CS = DS = ES = SS is
// the PSP's segment and every pointer is a 16-bit offset held in a 32-bit
// register. Memory outside that segment (the BIOS data area, the text
// screen, the environment) is reached through FS, which the compiled code
// never uses; ES is always put back to DS because the compiler's own string
// moves rely on it.
#pragma once
#include <stdint.h>

static_assert(sizeof(void*) == 4, "the real-mode build is ILP32");

inline uint16_t CodeSegment() {
    uint16_t v;
    asm("movw %%cs, %0" : "=r"(v));
    return v;
}

// An offset of the shell's own segment, as a DOS call takes it.
inline uint16_t NearOffset(const void* p) {
    return static_cast<uint16_t>(reinterpret_cast<uint32_t>(p));
}

inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint8_t v;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(v) : "r"(segment), "r"(static_cast<uint32_t>(offset)));
    return v;
}

inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    uint16_t v;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(v) : "r"(segment), "r"(static_cast<uint32_t>(offset)));
    return v;
}

inline void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %0, %%fs\n\tmovb %1, %%fs:(%2)"
                 : : "r"(segment), "q"(value), "r"(static_cast<uint32_t>(offset)) : "memory");
}

inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %0, %%fs\n\tmovw %1, %%fs:(%2)"
                 : : "r"(segment), "r"(value), "r"(static_cast<uint32_t>(offset)) : "memory");
}

// count words of value from segment:offset on.
inline void FillFarWords(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count) {
    asm volatile("pushw %%es\n\tmovw %3, %%es\n\trep stosw\n\tpopw %%es"
                 : "+D"(offset), "+c"(count) : "a"(value), "r"(segment) : "memory");
}

// count words from segment:from to segment:to, upwards, so to < from.
inline void MoveFarWordsDown(uint16_t segment, uint16_t to, uint16_t from, uint16_t count) {
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %3, %%ds\n\tmovw %3, %%es\n\t"
                 "rep movsw\n\tpopw %%es\n\tpopw %%ds"
                 : "+D"(to), "+S"(from), "+c"(count) : "r"(segment) : "memory");
}

// count bytes from segment:offset into the shell's own memory.
inline void CopyFromFar(void* target, uint16_t segment, uint16_t offset, uint16_t count) {
    asm volatile("pushw %%ds\n\tmovw %3, %%ds\n\trep movsb\n\tpopw %%ds"
                 : "+D"(target), "+S"(offset), "+c"(count) : "r"(segment) : "memory");
}

// count bytes from the shell's own memory to segment:offset.
inline void CopyToFar(uint16_t segment, uint16_t offset, const void* source, uint16_t count) {
    asm volatile("pushw %%es\n\tmovw %3, %%es\n\trep movsb\n\tpopw %%es"
                 : "+D"(offset), "+S"(source), "+c"(count) : "r"(segment) : "memory");
}

// The BIOS data area.
const uint16_t BiosDataSegment = 0x40;
