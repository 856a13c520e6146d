// In-memory encoding of user names and passwords while the library holds them.
#pragma once

namespace qvsrv {

// A new encoded text, or null for a null or empty text.
char* EncodeSecret(const char* text);
// A new plain text, or null when the encoded text is damaged.
char* DecodeSecret(const char* encoded);
// Overwrites the text and its terminator with 0xFF and frees it.
void FreeSecret(char* text);

}  // namespace qvsrv
