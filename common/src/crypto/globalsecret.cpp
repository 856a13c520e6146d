// CGlobal: in-memory scrambling of secrets, and the base64 it is written in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/global.h"

namespace {

// The check value: acc = acc * multiplier + byte (mod 2^32), from a fixed start.
const uint32_t CHECK_START = 0x811c9dc5u;
const uint32_t CHECK_MULTIPLIER = 0x01000193u;

// The multiplication comes before each addition, so the order of the bytes counts. The single byte
// 0x41 gives 0x811c9dc5 * 0x01000193 + 0x41 = 0x050c5d60; no bytes at all give the start value.
uint32_t checkValue(const unsigned char* bytes, size_t count)
{
    uint32_t value = CHECK_START;
    for (size_t i = 0; i < count; ++i)
        value = value * CHECK_MULTIPLIER + bytes[i];
    return value;
}

// Masks (or unmasks) the n + 4 bytes before the last four with those four:
// walking down from the last of them, the k-th byte takes random byte k mod 4.
void mask(unsigned char* buffer, size_t total)
{
    // total must be at least 4. The four random bytes stay as they are, so a second call finds the
    // same ones and its XOR restores the buffer.
    const unsigned char* random = buffer + total - 4;
    size_t k = 0;
    // The test reads position before lowering it, so the body runs for total - 5 down to 0
    // although the type is unsigned. With total 10, byte 5 takes random[0], byte 2 random[3] and
    // byte 1 random[0] again.
    for (size_t position = total - 4; position-- > 0; ++k)
        buffer[position] ^= random[k % 4];
}

// The index of a character is its 6-bit value. symbolValue spells out the same order as ranges, so
// the two must change together.
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character: 0..63, 64 for "=", -1 for any other.
int symbolValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 64;
    return -1;
}

}  // namespace

// Draws again while the byte is 0, since XOR with 0 would leave the bytes under it unchanged.
unsigned char CGlobal::randomNonZeroByte()
{
    unsigned char byte;
    do {
        byte = static_cast<unsigned char>(rand() & 0xff);
    } while (byte == 0);
    return byte;
}

// The buffer is laid out as secret, four check bytes, four random bytes; mask then covers the
// first two parts and base64Encode turns the whole into text. A secret of 3 bytes makes 11 bytes
// and so 16 characters. The caller owns the returned array.
char* CGlobal::encodeSecret(const char* secret)
{
    if (!secret || !*secret)
        return nullptr;
    const size_t n = std::strlen(secret);
    if (n > SIZE_MAX - 8)
        return nullptr;
    const size_t total = n + 8;
    unsigned char* buffer = new (std::nothrow) unsigned char[total];
    if (!buffer)
        return nullptr;
    std::memcpy(buffer, secret, n);
    // Taken over the plain bytes, before mask changes them, because decodeSecret compares after
    // unmasking.
    const uint32_t check = checkValue(buffer, n);
    // Low byte first, the order in which decodeSecret puts the value together again.
    for (int i = 0; i < 4; ++i)
        buffer[n + i] = static_cast<unsigned char>(check >> (8 * i));
    for (int i = 0; i < 4; ++i)
        buffer[n + 4 + i] = randomNonZeroByte();
    mask(buffer, total);
    char* text = base64Encode(buffer, total);
    // The buffer holds the masked secret beside its mask, so it is wiped even when base64Encode
    // returned null.
    wipe(buffer, total);
    delete[] buffer;
    return text;
}

// Undoes encodeSecret in reverse order. Null comes back for text that is not base64, is too short
// or fails the check; any other result goes to releaseSecret.
char* CGlobal::decodeSecret(const char* text)
{
    if (!text)
        return nullptr;
    size_t m = 0;
    unsigned char* buffer = base64Decode(text, std::strlen(text), &m);
    if (!buffer)
        return nullptr;
    // With fewer than 8 bytes, m - 8 below would wrap around.
    if (m < 8) {
        wipe(buffer, m);
        delete[] buffer;
        return nullptr;
    }
    mask(buffer, m);
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<uint32_t>(buffer[m - 8 + i]) << (8 * i);
    // Clears the check and random bytes, which also ends the secret with a zero. The stored check
    // must have been read before this.
    std::memset(buffer + m - 8, 0, 8);
    if (checkValue(buffer, m - 8) != stored) {
        wipe(buffer, m);
        delete[] buffer;
        return nullptr;
    }
    return reinterpret_cast<char*>(buffer);
}

// Relies on the zero that decodeSecret puts after the secret: strlen finds the length to wipe from
// it.
void CGlobal::releaseSecret(char* secret)
{
    if (secret) {
        wipe(secret, std::strlen(secret));
        // decodeSecret hands out the bytes it allocated as unsigned char.
        delete[] reinterpret_cast<unsigned char*>(secret);
    }
}

// On success *written leaves out the closing zero; when the buffer is missing or too small, the
// result is -1 and *written is the size needed, with the zero. For 11 bytes that is 16 and 17.
int CGlobal::base64EncodeTo(char* out, size_t size, size_t* written, const unsigned char* bytes,
                            size_t length)
{
    size_t dummy;
    if (!written)
        written = &dummy;
    if (length == 0) {
        *written = 0;
        return 0;
    }
    // length / 3 + 1 is never less than the number of groups, so passing this test keeps the size
    // below from overflowing. SIZE_MAX tells base64Encode that no buffer size would help.
    if (!bytes || length / 3 + 1 > (SIZE_MAX - 1) / 4) {
        *written = SIZE_MAX;
        return -1;
    }
    const size_t needed = 4 * ((length + 2) / 3) + 1;
    if (!out || size < needed) {
        *written = needed;
        return -1;
    }
    char* p = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes form 24 bits, cut into four indexes from the top: 0x4d 0x61 0x6e gives 19,
        // 22, 5, 46, or "TWFu".
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        *p++ = ALPHABET[group >> 18 & 0x3f];
        *p++ = ALPHABET[group >> 12 & 0x3f];
        *p++ = ALPHABET[group >> 6 & 0x3f];
        *p++ = ALPHABET[group & 0x3f];
    }
    // One or two bytes are left, and zero bits fill the group: 0x4d alone gives 19 and 16, then
    // padding, or "TQ==".
    if (i < length) {
        const bool two = i + 1 < length;
        const uint32_t group = uint32_t(bytes[i]) << 16 | (two ? uint32_t(bytes[i + 1]) << 8 : 0);
        *p++ = ALPHABET[group >> 18 & 0x3f];
        *p++ = ALPHABET[group >> 12 & 0x3f];
        *p++ = two ? ALPHABET[group >> 6 & 0x3f] : '=';
        *p++ = '=';
    }
    *p = '\0';
    *written = static_cast<size_t>(p - out);
    return 0;
}

char* CGlobal::base64Encode(const unsigned char* bytes, size_t length)
{
    size_t needed = 0;
    // The size query is expected to fail; success here means empty input, which gives null rather
    // than an empty text.
    if (base64EncodeTo(nullptr, 0, &needed, bytes, length) == 0 || needed == SIZE_MAX)
        return nullptr;
    char* text = new (std::nothrow) char[needed];
    if (!text)
        return nullptr;
    size_t written = 0;
    if (base64EncodeTo(text, needed, &written, bytes, length) != 0) {
        delete[] text;
        return nullptr;
    }
    return text;
}

int CGlobal::base64DecodeTo(unsigned char* out, size_t size, size_t* length, const char* text,
                            size_t textLength)
{
    size_t dummy;
    if (!length)
        length = &dummy;
    *length = 0;
    if (textLength > 0 && !text)
        return -1;
    const unsigned char* src = reinterpret_cast<const unsigned char*>(text);

    // First pass: check the text and count its characters.
    size_t characters = 0;
    size_t equals = 0;
    for (size_t i = 0; i < textLength; ++i) {
        size_t spaces = 0;
        // Blanks are accepted only just before a line break or at the end of the text.
        while (i < textLength && src[i] == ' ') {
            ++i;
            ++spaces;
        }
        if (i == textLength)
            break;  // blanks at the end
        if (src[i] == '\n' || (src[i] == '\r' && i + 1 < textLength && src[i + 1] == '\n')) {
            if (src[i] == '\r')
                ++i;
            continue;
        }
        if (spaces > 0)
            return -1;  // a blank inside a line
        const int value = symbolValue(src[i]);
        if (value < 0)
            return -1;
        if (value == 64) {
            if (++equals > 2)
                return -1;
        } else if (equals > 0) {
            return -1;  // data after "="
        }
        ++characters;
    }
    // A text cut short of a whole group of four is refused, not decoded partly.
    if (characters % 4 != 0)
        return -1;
    // Splitting off the eights avoids multiplying the full count by 6. Twelve characters with one
    // "=" need 3 + 6 - 1 = 8 bytes.
    const size_t needed = (6 * (characters % 8) + 7) / 8 + 6 * (characters / 8) - equals;
    if (needed == 0) {
        *length = 0;
        return 0;
    }
    // A refused text leaves *length at 0, while this path sets the size needed; base64Decode tells
    // the two apart by that.
    if (!out || size < needed) {
        *length = needed;
        return -1;
    }

    // Second pass: four characters give three bytes, less one per "=".
    unsigned char* p = out;
    uint32_t group = 0;
    int inGroup = 0;
    int groupEquals = 0;
    for (size_t i = 0; i < textLength; ++i) {
        const int value = symbolValue(src[i]);
        if (value < 0)
            continue;  // line breaks and blanks, checked above
        // An "=" has value 64, whose low six bits are 0, so it only fills the group.
        if (value == 64)
            ++groupEquals;
        group = group << 6 | (value & 0x3f);
        if (++inGroup == 4) {
            *p++ = static_cast<unsigned char>(group >> 16);
            if (groupEquals < 2)
                *p++ = static_cast<unsigned char>(group >> 8);
            if (groupEquals < 1)
                *p++ = static_cast<unsigned char>(group);
            group = 0;
            inGroup = 0;
            groupEquals = 0;
        }
    }
    *length = static_cast<size_t>(p - out);
    return 0;
}

// Asks for the size first, then decodes into an array the caller must delete. Null stands for
// empty text as well as for refused text.
unsigned char* CGlobal::base64Decode(const char* text, size_t length, size_t* count)
{
    size_t dummy;
    if (!count)
        count = &dummy;
    *count = 0;
    size_t needed = 0;
    if (base64DecodeTo(nullptr, 0, &needed, text, length) == 0 || needed == 0)
        return nullptr;
    unsigned char* bytes = new (std::nothrow) unsigned char[needed];
    if (!bytes)
        return nullptr;
    size_t written = 0;
    if (base64DecodeTo(bytes, needed, &written, text, length) != 0) {
        delete[] bytes;
        return nullptr;
    }
    *count = written;
    return bytes;
}
