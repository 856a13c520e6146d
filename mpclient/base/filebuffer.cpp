/*
 * Reads a whole file into one buffer, replacing the old bytes or adding after them; both ways run
 * through Read with a different start offset. A failed Load leaves the buffer empty, while a
 * failed Append keeps the earlier bytes.
 */
#include "base/filebuffer.h"

#include <cstdio>
#include <cstring>

#include "base/textfile.h"

namespace qvsrv {

bool FileBuffer::Load(const char* path)
{
    bytes_.Resize(0);
    return Read(path, 0);
}

bool FileBuffer::Append(const char* path)
{
    return Read(path, bytes_.Length());
}

bool FileBuffer::Read(const char* path, uint64_t start)
{
    FILE* f = std::fopen(path, mode_);
    if (!f)
        return false;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size < 0 || start + static_cast<uint64_t>(size) > kMaxFileSize || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    bytes_.Resize(start + static_cast<uint64_t>(size) + 2);
    std::memset(bytes_.Data() + start, 0, static_cast<size_t>(size) + 2);
    size_t n = std::fread(bytes_.Data() + start, 1, static_cast<size_t>(size), f);
    // A short read ends at n, so the NULs go there before the length is cut back.
    bytes_.Data()[start + n] = 0;
    bytes_.Data()[start + n + 1] = 0;
    bytes_.Resize(start + n);
    std::fclose(f);
    return true;
}

}  // namespace qvsrv
