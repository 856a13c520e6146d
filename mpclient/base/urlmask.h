// The one masking rule for URLs in logged text: an http or https URL that
// carries a user and a password shows its scheme, the mask and what follows
// the last "@" of the URL.
#pragma once

#include <cstddef>
#include <string>

namespace qvsrv {

// The text that stands for a URL's user information in a log.
constexpr char kUrlCredentialsMask[] = "<********>";

// The text with every such URL masked. A URL runs from its scheme ("http" or
// "https" in any letter case, "://") to a line break, an unescaped double
// quote or the next URL; blanks, quotes and "@" inside a password are
// masked with it. With firstMasked, where the first masked URL begins in
// the result (std::string::npos when none was masked).
std::string MaskUrlCredentials(const std::string& text, size_t* firstMasked = nullptr);

}  // namespace qvsrv
