/*
 * Wraps the C allocator so that a failure throws instead of returning null; a null for a zero size
 * is no failure. Free() ends in std::free, so it fits the blocks made here.
 */
#include "base/allocation.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qvsrv {

void* Malloc(size_t size)
{
    void* p = std::malloc(size);
    if (!p && size != 0)
        throw std::bad_alloc();
    return p;
}

void* Calloc(size_t count, size_t size)
{
    void* p = std::calloc(count, size);
    if (!p && count != 0 && size != 0)
        throw std::bad_alloc();
    return p;
}

void* Realloc(void* pointer, size_t size)
{
    // Handled here because what realloc does with size 0 depends on the C library.
    if (size == 0) {
        std::free(pointer);
        return nullptr;
    }
    void* p = std::realloc(pointer, size);
    // The old block is still valid when this throws.
    if (!p)
        throw std::bad_alloc();
    return p;
}

void Free(void* pointer)
{
    if (pointer)
        std::free(pointer);
}

char* StrDup(const char* text)
{
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(Malloc(n + 1));
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

void SecureZero(void* pointer, size_t length)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(pointer);
    while (length--)
        *p++ = 0;
}

}  // namespace qvsrv
