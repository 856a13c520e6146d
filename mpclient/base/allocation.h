// Allocation for the client library: failures throw std::bad_alloc.
#pragma once

#include <cstddef>

namespace qvsrv {

void* Malloc(size_t size);
void* Calloc(size_t count, size_t size);
void* Realloc(void* pointer, size_t size);
void Free(void* pointer);
char* StrDup(const char* text);

// Clears memory in a way the compiler may not remove.
void SecureZero(void* pointer, size_t length);

}  // namespace qvsrv
