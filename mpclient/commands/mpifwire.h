// Little-endian fields and fixed-width texts of management-processor packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace MPIF {

inline uint32_t GetU32(const uint8_t* packet, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, packet + offset, sizeof value);
    return value;
}

inline uint16_t GetU16(const uint8_t* packet, size_t offset)
{
    uint16_t value;
    std::memcpy(&value, packet + offset, sizeof value);
    return value;
}

inline void PutU32(uint8_t* packet, size_t offset, uint32_t value)
{
    std::memcpy(packet + offset, &value, sizeof value);
}

inline void PutU16(uint8_t* packet, size_t offset, uint16_t value)
{
    std::memcpy(packet + offset, &value, sizeof value);
}

// A zero-terminated text in a field of width bytes, cut to width - 1
// characters; the rest of the field is zero. A null text leaves it zero.
inline void PutText(uint8_t* packet, size_t offset, size_t width, const char* text)
{
    std::memset(packet + offset, 0, width);
    if (!text)
        return;
    size_t n = std::strlen(text);
    if (n > width - 1)
        n = width - 1;
    std::memcpy(packet + offset, text, n);
}

// The text of a field of width bytes, terminated inside the field.
inline size_t TextLength(const uint8_t* packet, size_t offset, size_t width)
{
    const void* end = std::memchr(packet + offset, 0, width);
    return end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (packet + offset)) : width;
}

}  // namespace MPIF
