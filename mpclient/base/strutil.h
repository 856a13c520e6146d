// Small text and byte helpers of the client library.
#pragma once

#include <cstdint>

namespace qvsrv {

class String;

char* StrUpper(char* text);
char* StrLower(char* text);
wchar_t* WcsUpper(wchar_t* text);
wchar_t* WcsLower(wchar_t* text);

// Exchanges [first, middle) and [middle, last) so that the second range comes first.
void RotateBytes(void* first, void* middle, void* last);
void ReverseBytes(void* first, void* last);

// 32-bit words as "0"/"1" characters written from the end of text backwards
// (bit 0 of word 0 is the last character); and read back, a missing character
// counting as 0.
void BitsToText(const uint32_t* words, uint32_t count, String& text);
void BitsFromText(const char* text, uint32_t* words, uint32_t count);

}  // namespace qvsrv
