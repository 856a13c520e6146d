/*
 * Splits a URL text into its parts in one pass from left to right, writes the parts back as text,
 * and percent-encodes or masks texts. Parse moves one position forward through scheme, user
 * information, host, port, path, query and fragment, each part ending at the first delimiter that
 * can follow it. Query and fragment keep their leading mark, and the writers add the mark only
 * where a caller left it out. The functions share no state beyond the table of reserved
 * characters.
 */
#include "net/url.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/urlmask.h"

namespace qvsrv {

namespace {

// The percent sign is in the set, so encoding is not idempotent: "%20" becomes "%2520". The slash
// and colon are in it too, so encode single components and not a whole URL.
const char kReserved[] = "!*'();:@&=+$,/?%#[]";

// The first position at or after from that holds one of the characters, or
// the text's length.
size_t firstOf(const char* text, size_t from, const char* set)
{
    return from + std::strcspn(text + from, set);
}

String part(const char* text, size_t begin, size_t end)
{
    return String(text + begin, text + end);
}

bool needsEncoding(unsigned char c)
{
    return c < 0x21 || c >= 0x80 || std::strchr(kReserved, c) != nullptr;
}

}  // namespace

bool Url::Parse(Url& url, const char* text)
{
    // Every failure returns at once and leaves the parts found so far in the record, so its
    // contents count only when the result is true. A missing host is no failure: "/a" parses as a
    // path alone.
    url = Url();
    if (!text)
        return false;
    const size_t length = std::strlen(text);

    size_t at = 0;
    size_t mark = firstOf(text, 0, ":/?#");
    if (mark < length && text[mark] == ':') {
        if (mark == 0)
            return false;
        if (mark + 1 == length || text[mark + 1] < '0' || text[mark + 1] > '9') {
            url.scheme = part(text, 0, mark);
            at = mark + 1;
        }
        // A digit after the colon: no scheme, the text starts with host and port.
    }

    // Reading text[at + 1] stays within the text, because it happens only when text[at] is a slash
    // and the terminating null follows at the latest.
    if (text[at] == '/' && text[at + 1] == '/')
        at += 2;
    // An "@" counts only before the first "/", "?" or "#"; a later one, as in "h/a@b", belongs to
    // the path.
    size_t userEnd = firstOf(text, at, "@/?#");
    if (userEnd < length && text[userEnd] == '@') {
        // The search stops at the "@" when there is no colon, which leaves the password empty.
        // With several colons the first one divides, so a password may contain colons but a user
        // name may not.
        size_t colon = firstOf(text, at, ":@");
        url.userName = part(text, at, colon);
        if (text[colon] == ':')
            url.password = part(text, colon + 1, userEnd);
        at = userEnd + 1;
    }

    size_t hostEnd;
    if (text[at] == '[') {
        // An IPv6 literal: its colons are not the port's.
        const char* close = std::strchr(text + at, ']');
        if (!close)
            return false;
        hostEnd = static_cast<size_t>(close - text) + 1;
        if (hostEnd < length && !std::strchr(":/?#", text[hostEnd]))
            return false;
    } else {
        hostEnd = firstOf(text, at, ":/?#");
    }
    url.host = part(text, at, hostEnd);
    at = hostEnd;

    if (at < length && text[at] == ':') {
        size_t portEnd = firstOf(text, at + 1, "/?#");
        if (portEnd == at + 1)
            return false;
        uint32_t port = 0;
        for (size_t i = at + 1; i < portEnd; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            port = port * 10 + static_cast<uint32_t>(text[i] - '0');
            // Checked after each digit, so the value cannot overflow however long the digits run:
            // "65536" reaches 6553, then 65536, and fails.
            if (port > 65535)
                return false;
        }
        if (port < 1 || port > 65535)
            return false;
        url.port = port;
        at = portEnd;
    }

    size_t pathEnd = firstOf(text, at, "?#");
    url.path = part(text, at, pathEnd);
    at = pathEnd;
    if (at < length && text[at] == '?') {
        size_t queryEnd = firstOf(text, at, "#");
        url.query = part(text, at, queryEnd);
        at = queryEnd;
    }
    if (at < length)
        url.fragment = part(text, at, length);
    return true;
}

String Url::ToString(const Url& url)
{
    String out;
    // A record with neither host, path nor fragment gives an empty text, even if it has a scheme
    // or a query.
    if (url.host.IsEmpty() && url.path.IsEmpty() && url.fragment.IsEmpty())
        return out;
    if (!url.scheme.IsEmpty()) {
        out.Append(url.scheme);
        out.Append(":");
    }
    // A host without a scheme is written as "//h/a", which Parse reads back because it skips a
    // leading "//". User information is written only together with a host.
    if (!url.scheme.IsEmpty() || !url.host.IsEmpty())
        out.Append("//");
    if (!url.host.IsEmpty()) {
        if (!url.userName.IsEmpty()) {
            out.Append(url.userName);
            if (!url.password.IsEmpty()) {
                out.Append(":");
                out.Append(url.password);
            }
            out.Append("@");
        }
        out.Append(url.host);
        if (url.port != 0)
            out.AppendFormat(":%u", url.port);
    }
    out.Append(url.path);
    if (!url.query.IsEmpty()) {
        if (url.query[0] != '?')
            out.Append("?");
        out.Append(url.query);
    }
    if (!url.fragment.IsEmpty()) {
        if (url.fragment[0] != '#')
            out.Append("#");
        out.Append(url.fragment);
    }
    return out;
}

String Url::RequestTarget(const Url& url)
{
    if (url.path.IsEmpty())
        return String("/");
    // The fragment is left out, since an HTTP request target does not carry one.
    String out(url.path);
    if (!url.query.IsEmpty()) {
        if (url.query[0] != '?')
            out.Append("?");
        out.Append(url.query);
    }
    return out;
}

String Url::Masked(const char* text)
{
    if (!text)
        return String();
    size_t first = 0;
    std::string masked = MaskUrlCredentials(text, &first);
    // No URL: whatever stands before the last "@" may be user information.
    const char* at = std::strrchr(text, '@');
    // This applies only when MaskUrlCredentials reported no position and the text has no "://".
    // Cutting at the last "@" hides the whole of a password that itself contains an "@".
    if (first == std::string::npos && at && !std::strstr(text, "://"))
        masked = std::string(kUrlCredentialsMask) + (at + 1);
    return String(masked.c_str());
}

String UrlEncode(const char* text)
{
    String out;
    if (!text)
        return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (needsEncoding(*p))
            out.AppendFormat("%%%02X", *p);
        else
            out.Append(p, 1);
    }
    return out;
}

bool UrlNeedsEncoding(const char* text)
{
    if (!text)
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (needsEncoding(*p))
            return true;
    }
    return false;
}

}  // namespace qvsrv
