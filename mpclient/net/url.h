// qvsrv::Url: the parts of a URL, parsed from and written back to text, and
// percent-encoding of texts for URLs.
#pragma once

#include <cstdint>

#include "base/qvstring.h"

namespace qvsrv {

struct Url {
    String scheme;
    String userName;
    String password;
    String host;        // a bracketed IPv6 literal keeps its brackets
    uint32_t port = 0;  // 0: none given
    String path;
    String query;     // with its leading "?"
    String fragment;  // with its leading "#"

    // True when the text is a well-formed URL; the record is emptied first.
    static bool Parse(Url& url, const char* text);
    static String ToString(const Url& url);
    // Path and query as the target of a request line ("/" for no path).
    static String RequestTarget(const Url& url);
    // The text for a log: the user information of a URL with a password,
    // or of a text without a scheme, shows as the mask (MaskUrlCredentials).
    static String Masked(const char* text);
};

// Control bytes, blanks, bytes from 0x80 up and the reserved characters as
// "%XX"; every other byte copied.
String UrlEncode(const char* text);
bool UrlNeedsEncoding(const char* text);

}  // namespace qvsrv
