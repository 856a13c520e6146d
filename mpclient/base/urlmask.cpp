/*
 * Copies a text while replacing the user information of its http and https URLs. The scan looks
 * for a scheme, finds where that URL ends and masks it if an "@" follows a colon; text in between
 * is copied over in one piece through the copied offset.
 */
#include "base/urlmask.h"

#include <cctype>

namespace qvsrv {

namespace {

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The length of the scheme and "://" starting at the position ("htt", then
// "p" and "s" letters, then "://"), or 0.
size_t schemeLength(const std::string& text, size_t at)
{
    if (text.size() - at < 7 || lower(text[at]) != 'h' || lower(text[at + 1]) != 't' ||
        lower(text[at + 2]) != 't')
        return 0;
    size_t end = at + 3;
    while (end < text.size() && (lower(text[end]) == 'p' || lower(text[end]) == 's'))
        ++end;
    if (end == at + 3 || text.compare(end, 3, "://") != 0)
        return 0;
    return end + 3 - at;
}

// A double quote that no odd run of backslashes escapes.
bool isClosingQuote(const std::string& text, size_t from, size_t at)
{
    if (text[at] != '"')
        return false;
    size_t backslashes = 0;
    // Counts back no further than from. One backslash before the quote escapes it, two do not.
    while (at - backslashes > from && text[at - backslashes - 1] == '\\')
        ++backslashes;
    return backslashes % 2 == 0;
}

}  // namespace

std::string MaskUrlCredentials(const std::string& text, size_t* firstMasked)
{
    std::string out;
    size_t copied = 0;
    size_t first = std::string::npos;
    for (size_t at = 0; at < text.size();) {
        const size_t scheme = schemeLength(text, at);
        if (scheme == 0) {
            ++at;
            continue;
        }
        const size_t from = at + scheme;
        size_t end = from;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r' &&
               !isClosingQuote(text, from, end) && schemeLength(text, end) == 0)
            ++end;
        const size_t last = text.rfind('@', end == from ? from : end - 1);
        if (last != std::string::npos && last >= from && end > from && text.find(':', from) < last) {
            out.append(text, copied, at - copied);
            if (first == std::string::npos)
                first = out.size();
            // The scheme is written anew in lower case.
            out += scheme == 7 && lower(text[at + 3]) == 'p' ? "http://" : "https://";
            out += kUrlCredentialsMask;
            copied = last + 1;
        }
        // end lies beyond at, so the scan advances, and a URL that starts right there is still
        // found.
        at = end;
    }
    out.append(text, copied, std::string::npos);
    if (firstMasked)
        *firstMasked = first;
    return out;
}

}  // namespace qvsrv
