/*
 * Turns a C text into a scrambled Base64 text and back. Both directions share one layout of n + 8
 * bytes: the n text bytes, 4 check bytes, then 4 random key bytes that stay unscrambled.
 * EncodeSecret fills it from front to back and scrambles last; DecodeSecret unscrambles first and
 * returns the text only if the check still fits. The decoded text is the buffer itself, which
 * FreeSecret takes back.
 */
#include "base/secret.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/allocation.h"
#include "base/base64.h"

namespace qvsrv {

namespace {
uint32_t checkValue(const uint8_t* bytes, size_t count)
{
    uint32_t value = 0x6B2F93A1u;
    for (size_t i = 0; i < count; ++i)
        value = value * 0x01000193u + bytes[i];
    return value;
}

// XORs from the last check byte back to the first text byte with the four
// random bytes in turn; applying it twice restores the bytes.
void scramble(uint8_t* bytes, size_t textLength)
{
    const uint8_t* key = bytes + textLength + 4;
    size_t k = 0;
    // With a text of 3 bytes, i runs from 6 to 0: byte 6 takes key[0], byte 3 key[3] and byte 2
    // key[0] again.
    for (size_t i = textLength + 4; i-- > 0;) {
        bytes[i] ^= key[k];
        k = (k + 1) % 4;
    }
}
}  // namespace

char* EncodeSecret(const char* text)
{
    if (!text || !*text)
        return nullptr;
    size_t n = std::strlen(text);
    uint8_t* work = static_cast<uint8_t*>(Malloc(n + 8));
    std::memcpy(work, text, n);
    uint32_t check = checkValue(work, n);
    std::memcpy(work + n, &check, 4);
    for (size_t i = 0; i < 4; ++i) {
        int r;
        do {
            r = std::rand() & 0xFF;
        } while (r == 0);
        work[n + 4 + i] = static_cast<uint8_t>(r);
    }
    scramble(work, n);
    char* encoded = Base64Encode(work, n + 8, nullptr);
    SecureZero(work, n + 8);
    Free(work);
    return encoded;
}

char* DecodeSecret(const char* encoded)
{
    if (!encoded)
        return nullptr;
    size_t length = 0;
    uint8_t* bytes = Base64Decode(encoded, std::strlen(encoded), &length);
    if (!bytes)
        return nullptr;
    if (length < 8) {
        SecureZero(bytes, length);
        Free(bytes);
        return nullptr;
    }
    size_t n = length - 8;
    scramble(bytes, n);
    uint32_t stored;
    std::memcpy(&stored, bytes + n, 4);
    // Wipes check and key; the zero at bytes[n] also ends the text.
    std::memset(bytes + n, 0, 8);
    // A zero inside the text would cut it short for C callers, so it counts as damage.
    if (checkValue(bytes, n) != stored || std::memchr(bytes, 0, n)) {
        SecureZero(bytes, length);
        Free(bytes);
        return nullptr;
    }
    return reinterpret_cast<char*>(bytes);
}

void FreeSecret(char* text)
{
    if (!text)
        return;
    volatile char* p = text;
    size_t n = std::strlen(text);
    for (size_t i = 0; i <= n; ++i)
        p[i] = static_cast<char>(0xFF);
    Free(text);
}

}  // namespace qvsrv
