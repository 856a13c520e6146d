/*
 * Changes letter case, rotates and reverses byte ranges, and converts between 32-bit words and
 * binary digits. Apart from BitsFromText, which fills the caller's words, the functions work in
 * place on the caller's memory, and the range functions take an exclusive end.
 */
#include "base/strutil.h"

#include <cctype>
#include <cstring>
#include <cwctype>

#include "base/allocation.h"
#include "base/qvstring.h"

namespace qvsrv {

char* StrUpper(char* text)
{
    // A null text ends the loop at once and is returned as null. The cast matters because toupper
    // is undefined for negative char values.
    for (char* p = text; p && *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char* StrLower(char* text)
{
    for (char* p = text; p && *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

wchar_t* WcsUpper(wchar_t* text)
{
    for (wchar_t* p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return text;
}

wchar_t* WcsLower(wchar_t* text)
{
    for (wchar_t* p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    return text;
}

void RotateBytes(void* first, void* middle, void* last)
{
    uint8_t* a = static_cast<uint8_t*>(first);
    uint8_t* m = static_cast<uint8_t*>(middle);
    uint8_t* z = static_cast<uint8_t*>(last);
    size_t left = static_cast<size_t>(m - a);
    size_t right = static_cast<size_t>(z - m);
    if (left == 0 || right == 0)
        return;
    // Only the shorter side is set aside. For "ABCDE" with middle at C, "AB" is kept, "CDE" moves
    // to the front and "AB" goes to offset 3, giving "CDEAB".
    if (left <= right) {
        uint8_t* keep = static_cast<uint8_t*>(Malloc(left));
        std::memcpy(keep, a, left);
        std::memmove(a, m, right);
        std::memcpy(a + right, keep, left);
        Free(keep);
    } else {
        uint8_t* keep = static_cast<uint8_t*>(Malloc(right));
        std::memcpy(keep, m, right);
        std::memmove(a + right, a, left);
        std::memcpy(a, keep, right);
        Free(keep);
    }
}

void ReverseBytes(void* first, void* last)
{
    uint8_t* a = static_cast<uint8_t*>(first);
    uint8_t* z = static_cast<uint8_t*>(last);
    while (a < z) {
        // The end is exclusive, so it steps back before the swap. With an odd count the middle
        // byte is swapped with itself.
        --z;
        uint8_t t = *a;
        *a++ = *z;
        *z = t;
    }
}

void BitsToText(const uint32_t* words, uint32_t count, String& text)
{
    char* data = text.Data();
    uint32_t position = text.Length();
    for (uint32_t w = 0; w < count; ++w) {
        for (uint32_t bit = 0; bit < 32; ++bit) {
            // The length of text sets the number of digits: the word 5 in a text of length 4 gives
            // "0101", and higher bits are dropped.
            if (position == 0)
                return;
            data[--position] = (words[w] >> bit) & 1 ? '1' : '0';
        }
    }
}

void BitsFromText(const char* text, uint32_t* words, uint32_t count)
{
    size_t length = text ? std::strlen(text) : 0;
    size_t position = length;
    for (uint32_t w = 0; w < count; ++w) {
        uint32_t value = 0;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            // Once position reaches 0 the remaining bits stay 0, so "101" reads as 5. Any
            // character other than '1' counts as 0.
            if (position > 0 && text[--position] == '1')
                value |= 1u << bit;
        }
        words[w] = value;
    }
}

}  // namespace qvsrv
