// URLs: parsing into parts and back, request targets, percent-encoding, the
// masked form for logs; which hosts are IP literals.
#include <gtest/gtest.h>

#include <string>

#include "net/netsocket.h"
#include "net/url.h"

namespace {

using qvsrv::Url;

std::string s(const qvsrv::String& text)
{
    return std::string(text.c_str(), text.Length());
}

TEST(Url, Parse)
{
    struct Case {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        uint32_t port;
        const char* path;
        const char* query;
        const char* fragment;
    } cases[] = {
        {"https://bmc.example/redfish/v1/", "https", "", "", "bmc.example", 0, "/redfish/v1/", "", ""},
        {"http://u:p@host:8080/a/b?x=1&y=2#top", "http", "u", "p", "host", 8080, "/a/b", "?x=1&y=2", "#top"},
        {"https://admin@host/", "https", "admin", "", "host", 0, "/", "", ""},
        // A colon followed by a digit: no scheme, the text starts with host and port.
        {"localhost:8443/redfish", "", "", "", "localhost", 8443, "/redfish", "", ""},
        {"host", "", "", "", "host", 0, "", "", ""},
        {"https:", "https", "", "", "", 0, "", "", ""},
        {"https://[fe80::1]:8443/x", "https", "", "", "[fe80::1]", 8443, "/x", "", ""},
        {"https://host#frag?not-a-query", "https", "", "", "host", 0, "", "", "#frag?not-a-query"},
        {"https://host:65535", "https", "", "", "host", 65535, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Url url;
        url.host = "left over";
        ASSERT_TRUE(Url::Parse(url, c.text));
        EXPECT_EQ(s(url.scheme), c.scheme);
        EXPECT_EQ(s(url.userName), c.user);
        EXPECT_EQ(s(url.password), c.password);
        EXPECT_EQ(s(url.host), c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(s(url.path), c.path);
        EXPECT_EQ(s(url.query), c.query);
        EXPECT_EQ(s(url.fragment), c.fragment);
    }
    for (const char* text : {":8080", "https://host:0/", "https://host:/", "https://host:65536/",
                             "https://host:80a/", "https://[fe80::1/"}) {
        Url url;
        EXPECT_FALSE(Url::Parse(url, text)) << text;
    }
}

TEST(Url, ToStringAndRequestTarget)
{
    for (const char* text : {"http://u:p@host:8080/a/b?x=1#top", "https://host/", "https://admin@host/x"}) {
        Url url;
        ASSERT_TRUE(Url::Parse(url, text));
        EXPECT_EQ(s(Url::ToString(url)), text) << "round trip";
    }
    Url built;
    built.scheme = "https";
    built.host = "host";
    built.query = "a=1";
    built.fragment = "f";
    EXPECT_EQ(s(Url::ToString(built)), "https://host?a=1#f") << "the marks are put in front";
    EXPECT_EQ(s(Url::RequestTarget(built)), "/") << "no path: the query is left out";
    built.path = "/p";
    EXPECT_EQ(s(Url::RequestTarget(built)), "/p?a=1");
    EXPECT_EQ(s(Url::ToString(Url())), "");
    Url pathOnly;
    pathOnly.path = "/only";
    EXPECT_EQ(s(Url::ToString(pathOnly)), "/only");
}

TEST(Url, MaskedKeepsPasswordsOutOfLogs)
{
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"https://admin:s3cret@bmc:8443/x", "https://<********>bmc:8443/x"},
        {"https://admin:s3cret@bmc:0/", "https://<********>bmc:0/"},
        {"https://admin:p@ssw0rd@bmc/x", "https://<********>bmc/x"},
        {"https://admin:pass word@bmc/x", "https://<********>bmc/x"},
        {"HTTP://admin:pw@bmc/", "http://<********>bmc/"},
        {"admin:pw@bmc:443", "<********>bmc:443"},  // no scheme
        {"https://admin@bmc/x", "https://admin@bmc/x"},
        {"https://bmc/x", "https://bmc/x"},
        {"vnic:", "vnic:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(Url::Masked(c.text)), c.masked) << c.text;
}

TEST(UrlEncode, ReservedControlAndHighBytes)
{
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"plain-Text_1.2~", "plain-Text_1.2~"},
        {"a b", "a%20b"},
        {"\xC3\xA9", "%C3%A9"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"\x01\x7F", "%01\x7F"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(s(qvsrv::UrlEncode(c.text)), c.encoded);
        EXPECT_EQ(qvsrv::UrlNeedsEncoding(c.text), std::string(c.text) != c.encoded);
    }
}

TEST(NetSocket, IpAddressLiterals)
{
    for (const char* host : {"127.0.0.1", "16.1.15.1", "::1", "[fe80::1]", "[fe80::1%1]", "[::]"})
        EXPECT_TRUE(qvsrv::NetSocket::IsIpAddressLiteral(host)) << host;
    for (const char* host : {"localhost", "bmc.example", "1234", "abc", "", "host:8443", "10.0.0.x"})
        EXPECT_FALSE(qvsrv::NetSocket::IsIpAddressLiteral(host)) << host;
}

}  // namespace
