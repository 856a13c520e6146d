// The Redfish client's own texts: reply parsing, request text, URL paths,
// channel statuses as result codes and the client's argument checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "net/redfishrequest.h"
#include "redfish/localtransport.h"
#include "redfish/redfishclient.h"

namespace {

using redfish::LocalTransport;
using redfish::Response;

// Each row is parsed into a fresh Response, and its result is checked both as the return value and
// in r.result. Failing rows also pin what stays behind: a bad status line leaves status 0 and no
// text, while a later header fault keeps 200, "OK" and the headers stored before it.
TEST(RedfishParse, RepliesAndTheirFaults)
{
    struct Case {
        std::string text;
        int result;
        int status;
        const char* statusText;
        // Counts headers stored before any fault, so the row with "no colon here" expects 1: "A:
        // 1" was already in. A reply with no header at all is itself a fault.
        size_t headers;
        // In the 404 row a lone CR or LF also ends a line: after "B: 2\r\n" the next "\n" is the
        // empty line, so the body starts at "\r\nbody". The second row keeps all seven body bytes
        // although Content-Length says 2.
        const char* body;
    } cases[] = {
        {"HTTP/1.1 201 Created\r\nX-Auth-Token: abc\r\nLocation: "
         "/redfish/v1/SessionService/Sessions/1/\r\n\r\n",
         0, 201, "Created", 2, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{\"a\":1}", 0, 200, "OK", 1, "{\"a\":1}"},
        {"HTTP/1.1 404 Not Found\nA:1\rB: 2\r\n\n\r\nbody", 0, 404, "Not Found", 2, "\r\nbody"},
        {"HTTP/1.1 204 No Content\r\nA: 1", 0, 204, "No Content", 1, ""},
        {"HTTP/1.0 200 OK\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1 099 Low\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1 abc\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1 200 OK\r\n\r\n{}", -3, 200, "OK", 0, ""},
        {"HTTP/1.1 200 OK\r\nA: 1\r\nno colon here\r\n\r\n", -3, 200, "OK", 1, ""},
        {"HTTP/1.1", -3, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Response r;
        EXPECT_EQ(LocalTransport::ParseHttpResponse(c.text.data(), c.text.size(), r), c.result);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.statusCode, c.status);
        EXPECT_STREQ(r.statusText.c_str(), c.statusText);
        EXPECT_EQ(r.headers.count(), c.headers);
        EXPECT_STREQ(r.body.c_str(), c.body);
    }
    Response r;
    // B comes before A to show that headers stay in the order received and are not sorted.
    std::string text = "HTTP/1.1 200 OK\r\nB:  two\r\nA:1\r\n\r\n";
    ASSERT_EQ(LocalTransport::ParseHttpResponse(text.data(), text.size(), r), 0);
    EXPECT_STREQ(r.headers.begin()[0].name.c_str(), "B");
    EXPECT_STREQ(r.headers.get("B").c_str(), "two") << "leading blanks go";
    EXPECT_STREQ(r.headers.begin()[1].name.c_str(), "A");
}

TEST(RedfishParse, RequestTextPathsAndChannelStatuses)
{
    redfish::Request request;
    // Lower case on purpose: the request line must come out as PATCH. The headers are written as
    // given, and no length header is added for the body.
    request.method = "patch";
    request.uri = "/redfish/v1/x/";
    request.headers.add("A", "1");
    request.headers.add("Connection", "Keep-Alive");
    request.body = "{}";
    EXPECT_STREQ(LocalTransport::RequestText(request).c_str(),
                 "PATCH /redfish/v1/x/ HTTP/1.1\r\nA: 1\r\nConnection: Keep-Alive\r\n\r\n{}");

    // The path starts at the first slash after "//host". Text without "//" gives an empty path,
    // even when it is already a path such as "/redfish/v1/".
    struct Url {
        const char* url;
        const char* path;
    } urls[] = {{"https://127.0.0.1/redfish/v1/", "/redfish/v1/"},
                {"//host/a", "/a"},
                {"/redfish/v1/", ""},
                {"https://host", ""},
                {"", ""}};
    for (const Url& u : urls)
        EXPECT_STREQ(redfish::PathOfUrl(u.url).c_str(), u.path) << u.url;

    // Several statuses share one result, so the errno cannot be recovered from it: EAGAIN and
    // ETIMEDOUT both give -13.
    struct Status {
        int status, result;
    } statuses[] = {{0, 0},       {ENODEV, -5},     {EACCES, -8},   {EINVAL, -2},  {ERANGE, -2},
                    {EPROTO, -3}, {EOPNOTSUPP, -4}, {ENOEXEC, -13}, {EAGAIN, -13}, {EBUSY, -13},
                    {EPIPE, -13}, {ETIMEDOUT, -13}, {5, -7},        {EILSEQ, -7}};
    for (const Status& s : statuses)
        EXPECT_EQ(redfish::ResultOfChannelStatus(s.status), s.result) << s.status;
}

TEST(RedfishParse, ClientWithoutTransport)
{
    redfish::Client client;
    EXPECT_EQ(client.LastResult(), -1);
    Response r;
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r), -11);
    EXPECT_EQ(client.Login("user", "password"), -11);
    EXPECT_EQ(client.Logout(), -11);
    EXPECT_EQ(client.SetSession("token", nullptr), -11);
    // This gives -2 and not -11, so the text is checked before the missing transport is noticed.
    // LastResult() then follows the latest failing call.
    EXPECT_EQ(client.LoginWithText("no colon"), -2);
    EXPECT_EQ(client.UseLocalServer(nullptr), -2);
    EXPECT_EQ(client.LastResult(), -2);
    EXPECT_STREQ(redfish::Client::GetErrorText(-12), "HTTP server returned error status.");
}

}  // namespace
