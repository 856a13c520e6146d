// Counts write calls: this program's write and writev take the place of the C
// library's (or the sanitizer's) for every library and hand each call on.
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "benchsupport.h"

namespace {
std::atomic<uint64_t> gWrites{0};

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    gWrites.fetch_add(1, std::memory_order_relaxed);
    return real(fd, buffer, size);
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    gWrites.fetch_add(1, std::memory_order_relaxed);
    return real(fd, pieces, count);
}
}

namespace kivbench {

uint64_t writeCallCount()
{
    return gWrites.load(std::memory_order_relaxed);
}

}  // namespace kivbench
