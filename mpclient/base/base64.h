// Base64 (RFC 4648 alphabet, "=" padding) for the client library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvsrv {

// prefix + encoding, allocated with qvsrv::Malloc; null for no bytes.
char* Base64Encode(const void* bytes, size_t count, const char* prefix);
// 0, or -1 for invalid text or a missing or too small destination (outLength
// then holds the size needed). Line breaks and trailing blanks are allowed.
int Base64DecodeInto(void* destination, size_t capacity, size_t* outLength, const char* text,
                     size_t textLength);
// A new block (qvsrv::Malloc), or null for empty or invalid text.
uint8_t* Base64Decode(const char* text, size_t textLength, size_t* outLength);

}  // namespace qvsrv
