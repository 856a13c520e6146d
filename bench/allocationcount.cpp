// Counts the process's heap allocations and the bytes they ask for. Under
// AddressSanitizer its malloc hook sees every allocation; otherwise this
// program's own malloc family takes the place of the C library's (for every
// library, OpenSSL loaded at run time included) and hands each request on.
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "benchsupport.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gAllocatedBytes{0};

inline void counted(size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gAllocatedBytes.fetch_add(size, std::memory_order_relaxed);
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
void onMalloc(const volatile void*, size_t size)
{
    counted(size);
}
void onFree(const volatile void*) {}
const int gHooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size)
{
    counted(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    counted(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    counted(size);
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size)
{
    counted(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* memory = memalign(alignment, size);
    if (!memory)
        return ENOMEM;
    *out = memory;
    return 0;
}
}

#endif

namespace kivbench {

uint64_t allocationCount()
{
    return gAllocations.load(std::memory_order_relaxed);
}

uint64_t allocatedBytes()
{
    return gAllocatedBytes.load(std::memory_order_relaxed);
}

}  // namespace kivbench
