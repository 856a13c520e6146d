/*
 * Keeps bytes in a block with a used length and a capacity. A nonzero capacity_ means that the
 * block is owned and will be freed; with capacity_ 0 the destructor leaves data_ alone, and
 * Reserve() and Detach() copy such bytes into an owned block. Copying and assignment build the new
 * block first and then swap it in, so a failed allocation leaves the old contents.
 */
#include "base/buffer.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/allocation.h"
#include "base/strutil.h"

namespace qvsrv {

namespace {
// Unless exact, rounds up to the next power of two above size; small results then become 16, 32,
// 48 or 64. So 100 gives 128, while 10 gives 16 and then 32, because 16 is past the first limit.
uint64_t bufferBytes(uint64_t size, bool exact)
{
    if (!exact) {
        if (size >= 0x80000000ull) {
            // Never less than asked for, even above 32 bits.
            if (size < 0xFFFFFFFFull)
                size = 0xFFFFFFFFull;
        } else {
            uint64_t p = 1;
            while (p <= size)
                p <<= 1;
            size = p;
        }
    }
    if (size <= 15)
        return 16;
    if (size <= 31)
        return 32;
    if (size <= 47)
        return 48;
    if (size < 64)
        return 64;
    return size;
}
}  // namespace

Buffer::Buffer() : data_(nullptr), length_(0), capacity_(0) {}

Buffer::Buffer(uint64_t length) : Buffer()
{
    Resize(length);
}

Buffer::Buffer(const void* bytes, uint64_t count) : Buffer()
{
    Assign(bytes, count);
}

Buffer::Buffer(const Buffer& other) : Buffer()
{
    Assign(other.data_, other.length_);
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_)
{
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
}

Buffer::~Buffer()
{
    if (capacity_)
        Free(data_);
}

Buffer& Buffer::operator=(const Buffer& other)
{
    if (this != &other) {
        Buffer copy(other);
        Swap(copy);
    }
    return *this;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        // gone empties other; after the swap it holds this buffer's old block and releases it.
        Buffer gone(std::move(other));
        Swap(gone);
    }
    return *this;
}

void Buffer::Swap(Buffer& other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
}

void Buffer::Reserve(uint64_t size, bool exact)
{
    if (size <= capacity_)
        return;
    uint64_t bytes = bufferBytes(size, exact);
    if (bytes > SIZE_MAX)
        throw std::bad_alloc();
    if (capacity_) {
        data_ = static_cast<uint8_t*>(Realloc(data_, bytes));
    } else {
        uint8_t* fresh = static_cast<uint8_t*>(Malloc(bytes));
        // Without a capacity the old block is not owned: its bytes are copied and it is not freed.
        if (data_ && length_)
            std::memcpy(fresh, data_, length_ < bytes ? length_ : bytes);
        data_ = fresh;
        if (length_ > bytes)
            length_ = bytes;
    }
    capacity_ = bytes;
}

void Buffer::Resize(uint64_t length, bool exact)
{
    if (length > capacity_)
        Reserve(length, exact);
    // Bytes gained here are not cleared, and shrinking keeps the capacity.
    length_ = length;
}

void Buffer::Assign(const void* bytes, uint64_t count)
{
    if (!bytes || count == 0) {
        length_ = 0;
        return;
    }
    // The copy is made before the swap, so bytes may point into this buffer.
    Buffer fresh;
    fresh.Resize(count, true);
    std::memcpy(fresh.data_, bytes, count);
    Swap(fresh);
}

void Buffer::Adopt(void* data, uint64_t length)
{
    // A null block with a length counts as a failed allocation and is refused before the old block
    // is freed.
    if (length && !data)
        throw std::bad_alloc();
    if (capacity_)
        Free(data_);
    data_ = static_cast<uint8_t*>(data);
    length_ = length;
    capacity_ = length;
}

void Buffer::Detach()
{
    if (capacity_ || !length_)
        return;
    uint8_t* fresh = static_cast<uint8_t*>(Malloc(length_));
    std::memcpy(fresh, data_, length_);
    data_ = fresh;
    capacity_ = length_;
}

void Buffer::ShrinkToFit()
{
    if (!capacity_ || capacity_ == length_)
        return;
    if (length_ == 0) {
        Free(data_);
        data_ = nullptr;
        capacity_ = 0;
        return;
    }
    data_ = static_cast<uint8_t*>(Realloc(data_, length_));
    capacity_ = length_;
}

uint8_t* Buffer::InsertGap(uint64_t position, uint64_t count)
{
    if (position > length_)
        position = length_;
    uint64_t old = length_;
    Resize(length_ + count);
    // With 10 bytes, position 4 and count 3, the 6 bytes from 4 on move to 7; the gap is not
    // cleared.
    std::memmove(data_ + position + count, data_ + position, old - position);
    return data_ + position;
}

void Buffer::Erase(uint64_t position, uint64_t count)
{
    if (position > length_)
        position = length_;
    // Compared by subtraction because position + count could wrap round; with 10 bytes, Erase(8,
    // 5) removes 2.
    if (count > length_ - position)
        count = length_ - position;
    if (count == 0)
        return;
    Detach();
    // The kept tail has to end up before the erased bytes, since only length_ is cut afterwards.
    RotateBytes(data_ + position, data_ + position + count, data_ + length_);
    length_ -= count;
}

}  // namespace qvsrv
