// qvsrv::Buffer: the library's growable byte buffer.
#pragma once

#include <cstdint>

namespace qvsrv {

class Buffer {
public:
    Buffer();
    explicit Buffer(uint64_t length);
    Buffer(const void* bytes, uint64_t count);
    Buffer(const Buffer& other);
    Buffer(Buffer&& other) noexcept;
    ~Buffer();
    Buffer& operator=(const Buffer& other);
    Buffer& operator=(Buffer&& other) noexcept;

    // Grows the capacity to at least size (rounded up unless exact); keeps the bytes.
    void Reserve(uint64_t size, bool exact = false);
    void Resize(uint64_t length, bool exact = false);
    void Assign(const void* bytes, uint64_t count);
    // Takes storage allocated with qvsrv::Malloc as owned.
    void Adopt(void* data, uint64_t length);
    void Detach();
    void ShrinkToFit();
    // Opens count bytes at position; returns where they start.
    uint8_t* InsertGap(uint64_t position, uint64_t count);
    void Erase(uint64_t position, uint64_t count);

    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    uint64_t Length() const { return length_; }
    uint64_t Capacity() const { return capacity_; }
    void Swap(Buffer& other) noexcept;

private:
    uint8_t* data_;
    uint64_t length_;
    uint64_t capacity_;
};

}  // namespace qvsrv
