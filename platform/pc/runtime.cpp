// The few library routines the compiler calls on its own even in a
// freestanding build (struct copies, array clears). Written with string
// instructions so that the compiler cannot turn a loop here back into a
// call of the routine itself.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* target, const void* source, size_t count) {
    void* result = target;
    asm volatile("rep movsb" : "+D"(target), "+S"(source), "+c"(count) : : "memory");
    return result;
}

void* memset(void* target, int value, size_t count) {
    void* result = target;
    asm volatile("rep stosb" : "+D"(target), "+c"(count) : "a"(value) : "memory");
    return result;
}

void* memmove(void* target, const void* source, size_t count) {
    if (target <= source || static_cast<const char*>(target) >= static_cast<const char*>(source) + count)
        return memcpy(target, source, count);
    void* result = target;
    target = static_cast<char*>(target) + count - 1;
    source = static_cast<const char*>(source) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(target), "+S"(source), "+c"(count) : : "memory");
    return result;
}

int memcmp(const void* a, const void* b, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    for (; count; --count, ++p, ++q)
        if (*p != *q) return *p - *q;
    return 0;
}
}
