// Packets and small helpers for the channel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel/chan.h"

namespace chantest {

using Bytes = std::vector<uint8_t>;

// Giving length makes the buffer differ from the size written in the header, as for a truncated
// packet. Without it the low 14 bits of size decide: 0xC010 allocates 16 bytes, while the header
// keeps 0xC010.
inline Bytes packet(uint16_t size, uint16_t sequence, uint16_t command, uint8_t service = 0,
                    uint8_t flags = 0, size_t length = 0)
{
    Bytes p(length ? length : (size & 0x3FFF), 0);
    if (p.size() < 8)
        p.resize(8);
    CHANHDR h = {size, sequence, command, service, flags};
    std::memcpy(p.data(), &h, sizeof h);
    return p;
}

inline Bytes errorReply(uint16_t sequence, uint32_t code, size_t size)
{
    Bytes p = packet(static_cast<uint16_t>(size), sequence, 0xFFFF, 0, 0, size);
    // A reply shorter than 12 bytes goes out without its code, which would not fit behind the 8
    // header bytes.
    if (size >= 12)
        std::memcpy(p.data() + 8, &code, 4);
    return p;
}

inline CHANHDR header(const Bytes& p)
{
    CHANHDR h;
    std::memcpy(&h, p.data(), sizeof h);
    return h;
}

inline uint16_t sequenceOf(const std::string& p)
{
    uint16_t s = 0;
    if (p.size() >= 4)
        std::memcpy(&s, p.data() + 2, 2);
    return s;
}

inline std::string str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

}  // namespace chantest
