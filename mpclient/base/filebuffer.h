// qvsrv::FileBuffer: a whole file's bytes in a buffer.
#pragma once

#include "base/buffer.h"

namespace qvsrv {

class FileBuffer {
public:
    explicit FileBuffer(const char* mode = "rb") : mode_(mode) {}

    // The file's bytes (two NUL bytes follow them in the storage).
    bool Load(const char* path);
    bool Append(const char* path);

    Buffer& Bytes() { return bytes_; }
    const Buffer& Bytes() const { return bytes_; }

private:
    bool Read(const char* path, uint64_t start);

    Buffer bytes_;
    const char* mode_;
};

}  // namespace qvsrv
