/*
 * Converts between bytes and Base64 text. Decoding first lets scan() check the whole text and
 * count its characters, works out the output size from the counts, and only then writes. The
 * decoding loop relies on scan() having refused bad characters and does not check them again.
 * Base64Decode() runs Base64DecodeInto() twice, once for the size and once to fill the block.
 */
#include "base/base64.h"

#include <cstring>

#include "base/allocation.h"

namespace qvsrv {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: 'b' gives 27 and '0' gives 52; -1 marks a character outside it, '='
// included.
int sextet(unsigned char c)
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
    return -1;
}

// Checks the text; counts the characters that carry data or "=" (c) and the "=" (e).
bool scan(const char* text, size_t length, size_t* counted, size_t* equals)
{
    size_t c = 0;
    size_t e = 0;
    size_t i = 0;
    while (i < length) {
        // Blanks are accepted only before a line break or the end of the text: "TW Fu" is refused
        // at the 'F'.
        bool blanks = false;
        while (i < length && text[i] == ' ') {
            ++i;
            blanks = true;
        }
        if (i == length)
            break;
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == '\r' && i + 1 < length && text[i + 1] == '\n') {
            i += 2;
            continue;
        }
        if (ch == '\n') {
            ++i;
            continue;
        }
        if (blanks || ch > 127)
            return false;
        // After the first '=' only one more may follow, and no data.
        if (ch == '=') {
            if (++e > 2)
                return false;
        } else if (sextet(ch) < 0 || e > 0) {
            return false;
        }
        ++c;
        ++i;
    }
    *counted = c;
    *equals = e;
    return true;
}
}  // namespace

char* Base64Encode(const void* bytes, size_t count, const char* prefix)
{
    if (count == 0)
        return nullptr;
    size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    // Four characters for each started group of three bytes, plus the terminator and one spare
    // byte: 5 bytes without a prefix take 4 * 2 + 2 = 10.
    size_t size = prefixLength + 4 * ((count + 2) / 3) + 2;
    char* out = static_cast<char*>(Malloc(size));
    if (prefixLength)
        std::memcpy(out, prefix, prefixLength);
    char* p = out + prefixLength;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    // One byte left gives two characters and "==", two left give three and "="; the missing low
    // bits are zero.
    if (count - i == 1) {
        uint32_t v = in[i] << 16;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (count - i == 2) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    *p = '\0';
    return out;
}

int Base64DecodeInto(void* destination, size_t capacity, size_t* outLength, const char* text,
                     size_t textLength)
{
    size_t ignored = 0;
    if (!outLength)
        outLength = &ignored;
    *outLength = 0;
    size_t c = 0;
    size_t e = 0;
    if (!text || !scan(text, textLength, &c, &e))
        return -1;
    if (c == 0)
        return 0;
    // Each character stands for six bits and each '=' takes a byte off: "TWE=" has c = 4 and e =
    // 1, so (24 + 7) / 8 - 1 = 2. Splitting off c / 8 keeps 6 * c from overflowing.
    size_t needed = 6 * (c / 8) + (6 * (c % 8) + 7) / 8 - e;
    if (!destination || capacity < needed) {
        *outLength = needed;
        return -1;
    }

    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t written = 0;
    uint32_t group = 0;
    int have = 0;
    int pads = 0;
    for (size_t i = 0; i < textLength; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == '\r' || ch == '\n' || ch == ' ')
            continue;
        int v = 0;
        if (ch == '=')
            ++pads;
        else
            v = sextet(ch);
        // '=' shifts in zero bits, so a padded group still fills 24 bits and its real bytes sit at
        // the front of three; one '=' leaves n = 2.
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            uint8_t three[3] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                                static_cast<uint8_t>(group)};
            int n = 3 - pads;
            for (int k = 0; k < n && written < capacity; ++k)
                out[written++] = three[k];
            group = 0;
            have = 0;
            pads = 0;
        }
    }
    *outLength = written;
    return 0;
}

uint8_t* Base64Decode(const char* text, size_t textLength, size_t* outLength)
{
    size_t needed = 0;
    // Without a destination this call only reports the size; invalid and empty text both leave
    // needed at 0 and end in null below.
    Base64DecodeInto(nullptr, 0, &needed, text, textLength);
    if (outLength)
        *outLength = 0;
    if (needed == 0)
        return nullptr;
    uint8_t* out = static_cast<uint8_t*>(Malloc(needed));
    size_t written = 0;
    Base64DecodeInto(out, needed, &written, text, textLength);
    if (outLength)
        *outLength = written;
    return out;
}

}  // namespace qvsrv
