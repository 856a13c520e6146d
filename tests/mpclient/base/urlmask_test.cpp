// The masking rule for URLs in logged text: every http or https URL with a
// user and a password, wherever it stands and whatever its password holds.
#include <gtest/gtest.h>

#include <string>

#include "base/urlmask.h"

namespace {

using qvsrv::MaskUrlCredentials;

TEST(UrlMask, EveryUrlOfATextToItsLastAt)
{
    const struct {
        std::string text;
        std::string masked;
        size_t first;  // where the first masked URL begins in the result
    } cases[] = {
        {"https://admin:pass word@repo.example/b.iso", "https://<********>repo.example/b.iso", 0},
        {"https://admin:p@ssw0rd@repo.example/b.iso", "https://<********>repo.example/b.iso", 0},
        {"HTTPS://a:b@h/x and Http://c:d@h/y", "https://<********>h/x and http://<********>h/y", 0},
        // A request body: each URL ends at its closing quote, an escaped one
        // belongs to the password.
        {R"({"Uri":"https://admin:pass word@repo/b.iso","Mail":"me@host:1","Esc":"http://u:p\"w@h/z"})",
         R"({"Uri":"https://<********>repo/b.iso","Mail":"me@host:1","Esc":"http://<********>h/z"})", 8},
        {"output\nhttps://u:p@zem/b.iso\nend@x:y", "output\nhttps://<********>zem/b.iso\nend@x:y", 7},
        {"-inputfileenc x https://u:'p'@h/x", "-inputfileenc x https://<********>h/x", 16},
        {"http://user@host/x.iso", "http://user@host/x.iso", std::string::npos},
        {"http://host/x.iso", "http://host/x.iso", std::string::npos},
        {"ftp://u:p@h/x", "ftp://u:p@h/x", std::string::npos},
        {"https://", "https://", std::string::npos},
        {"", "", std::string::npos},
    };
    for (const auto& c : cases) {
        size_t first = 0;
        const std::string masked = MaskUrlCredentials(c.text, &first);
        EXPECT_EQ(masked, c.masked) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(MaskUrlCredentials(masked), masked) << "masked text stays as it is: " << c.text;
    }
}

}  // namespace
