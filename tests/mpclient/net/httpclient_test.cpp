// The HTTP client against a Python server on 127.0.0.1: body framing
// (Content-Length, chunked, neither), keep-alive and close, broken replies,
// the fields it sends, Basic authorization over TLS only, a 40 000-byte body
// over TLS, and time-outs on a server that never answers.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "crypto/crypto.h"
#include "net/httpclient.h"
#include "net/netsocket.h"
#include "netservers.h"

namespace {

using nettest::HttpFixture;

// Copies by length, not up to the first NUL, so a stray NUL in a body or status text makes a
// comparison fail instead of hiding what follows it.
std::string s(const qvsrv::String& text)
{
    return std::string(text.c_str(), text.Length());
}

// Uses EXPECT because ASSERT works only in functions returning void; after a failed parse the test
// goes on with whatever url holds.
qvsrv::Url urlOf(const std::string& text)
{
    qvsrv::Url url;
    EXPECT_TRUE(qvsrv::Url::Parse(url, text.c_str())) << text;
    return url;
}

class Http : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        ASSERT_EQ(qvsrv::crypto::Initialize(), 0);
    }
    // Connects the client to the server; "http" or "https".
    void point(qvsrv::HttpClient& c, const std::string& scheme, int port, const std::string& userInfo = "")
    {
        std::string host = scheme == "https" ? "localhost" : "127.0.0.1";
        // Connect() takes the target but does not open the connection; that happens in
        // SendRequest(). A result of 0 here does not show that a server is listening.
        ASSERT_EQ(c.Connect(urlOf(scheme + "://" + userInfo + host + ":" + std::to_string(port) + "/")), 0);
    }
    // Returns the error of SendRequest() or, if that succeeded, the result of ReceiveResponse().
    // When sending fails, reply is not touched and still holds what the caller had in it.
    int get(qvsrv::HttpClient& c, const std::string& path, redfish::Response& reply,
            const char* method = "get", const std::string& body = "")
    {
        redfish::Request request;
        request.method = method;
        request.uri = path.c_str();
        request.body.Assign(body.data(), static_cast<uint32_t>(body.size()));
        int r = c.SendRequest(request);
        return r != 0 ? r : c.ReceiveResponse(reply);
    }
    // The server numbers its connections in X-Conn, and equal numbers mean that a connection was
    // reused. A missing field reads as 0, below the first number, 1.
    static int connection(const redfish::Response& reply)
    {
        return std::atoi(reply.headers.get("X-Conn").c_str());
    }
    // For replies to /echo, where the server describes the request it received as JSON: method,
    // target, body, port and headers.
    static Json::Value echoed(const redfish::Response& reply)
    {
        Json::Value value;
        std::string text = s(reply.body);
        EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
        return value;
    }
    // The headers are an array of name and value pairs in the order received. The name must match
    // in case too, and "(none)" tells a missing field from an empty one.
    static std::string field(const Json::Value& echo, const std::string& name)
    {
        for (const Json::Value& pair : echo["headers"]) {
            if (pair[0].asString() == name)
                return pair[1].asString();
        }
        return "(none)";
    }
};

TEST_F(Http, BodiesAndBrokenReplies)
{
    HttpFixture server;
    qvsrv::HttpClient client;
    point(client, "http", server.port());
    // For a non-zero result the status and body columns are not looked at.
    struct Case {
        const char* path;
        int result;
        int status;
        std::string body;
    } cases[] = {
        {"/length", 0, 200, "hello"},
        {"/chunked", 0, 200, "Hello, world"},
        {"/nolength", 0, 200, ""},
        {"/http10", 0, 204, ""},
        {"/status", 0, 404, ""},
        {"/badversion", -3, 0, ""},
        {"/lowstatus", -3, 0, ""},
        {"/nocolon", -3, 0, ""},
        {"/leadingcolon", -3, 0, ""},
        // Framing that does not add up ends the exchange, never a read past it.
        {"/overlong", -3, 0, ""},
        {"/badlength", -3, 0, ""},
        {"/badchunk", -3, 0, ""},
        {"/hugechunk", -3, 0, ""},
        {"/longchunk", -3, 0, ""},
        {"/shortbody", -13, 0, ""},
        {"/cutheader", -13, 0, ""},
    };
    int lastConnection = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        redfish::Response reply;
        ASSERT_EQ(get(client, c.path, reply), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(reply.statusCode, c.status);
        EXPECT_EQ(s(reply.body), c.body);
        // Greater rather than one more, because the failing cases in between may use up
        // connections of their own.
        EXPECT_GT(connection(reply), lastConnection)
            << "every case after a failure or a close connects again";
        // The request to /close that follows makes the server end this connection, so the next
        // case must show a higher number.
        lastConnection = connection(reply);
        get(client, "/close", reply);
    }
    redfish::Response reply;
    ASSERT_EQ(get(client, "/status", reply), 0);
    EXPECT_EQ(s(reply.statusText), "Not Found") << "blanks and NULs around the text removed";
}

TEST_F(Http, KeepAliveAndClose)
{
    HttpFixture server;
    qvsrv::HttpClient client;
    point(client, "http", server.port());
    // Separate replies, so that their connection numbers can be compared afterwards.
    redfish::Response a, b, c, d;
    ASSERT_EQ(get(client, "/length", a), 0);
    ASSERT_EQ(get(client, "/chunked", b), 0);
    EXPECT_EQ(connection(a), connection(b)) << "a keep-alive reply keeps the connection";
    ASSERT_EQ(get(client, "/close", c), 0);
    EXPECT_EQ(s(c.body), "bye");
    // The reply to /close still arrives on the old connection; only the request after it needs a
    // new one.
    EXPECT_EQ(connection(c), connection(b));
    ASSERT_EQ(get(client, "/length", d), 0);
    EXPECT_EQ(connection(d), connection(c) + 1) << "after a close the next request connects again";

    redfish::Request request;
    request.method = "GET";
    request.uri = "/length";
    ASSERT_EQ(client.SendRequest(request), 0);
    // One request at a time: the second is refused without harming the first, whose reply is still
    // received below.
    EXPECT_EQ(client.SendRequest(request), -20) << "a request is pending";
    ASSERT_EQ(client.ReceiveResponse(a), 0);
    EXPECT_EQ(client.ReceiveResponse(a), -20) << "nothing pending";
}

TEST_F(Http, AnotherTargetIsNeverServedOverTheOpenConnection)
{
    nettest::Pki pki;
    HttpFixture first, second;
    HttpFixture tls({"--tls", pki.server, pki.serverKey});
    qvsrv::HttpClient client;
    point(client, "http", first.port());
    redfish::Response reply;
    // Opens connection 1 to the first server, which the first case must then find still in use.
    ASSERT_EQ(get(client, "/echo", reply), 0);
    const auto at = [](const std::string& target, int port) { return target + std::to_string(port) + "/"; };
    const struct {
        std::string url;
        int port;
        int connection;
        std::string authorization;
    } cases[] = {
        {at("http://127.0.0.1:", first.port()), first.port(), 1, "(none)"},  // the same: kept
        {at("http://127.0.0.1:", second.port()), second.port(), 1, "(none)"},
        {at("http://localhost:", second.port()), second.port(), 2, "(none)"},
        {at("https://user:pw@localhost:", tls.port()), tls.port(), 1, "Basic dXNlcjpwdw=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(client.Connect(urlOf(c.url)), 0);
        ASSERT_EQ(get(client, "/echo", reply), 0);
        const Json::Value echo = echoed(reply);
        // The port in the echo tells which server really answered, which a successful reply alone
        // would not.
        EXPECT_EQ(echo["port"].asInt(), c.port);
        EXPECT_EQ(connection(reply), c.connection);
        // Only the last URL carries a user and password, so the cases before it must send no such
        // field.
        EXPECT_EQ(field(echo, "Authorization"), c.authorization);
    }
    // A refused target leaves no connection to the last one either.
    EXPECT_EQ(client.Connect(urlOf("ftp://other:pw@localhost/")), -3);
    redfish::Request request;
    request.method = "GET";
    request.uri = "/echo";
    // The same result as for a client that was never connected, so the request cannot go to the
    // TLS server still known from the last case.
    EXPECT_EQ(client.SendRequest(request), -11);
}

TEST_F(Http, TargetsThatAreRefused)
{
    qvsrv::HttpClient client;
    redfish::Request request;
    request.method = "GET";
    request.uri = "/";
    EXPECT_EQ(client.SendRequest(request), -11) << "not connected";
    // This URL parses, so it is Connect() that has to notice the empty host.
    EXPECT_EQ(client.Connect(urlOf("https:")), -6) << "no host";
    EXPECT_EQ(client.Connect(urlOf("ftp://host/")), -3);
    // Connect() succeeds although nothing listens there; the failure shows up when the request is
    // sent.
    ASSERT_EQ(client.Connect(urlOf("http://127.0.0.1:1/")), 0);
    EXPECT_EQ(client.SendRequest(request), -7) << "nothing listens on port 1";
}

// A target holding a line break, a blank or a byte above ASCII would add
// lines or fields to the request: it is refused before anything is written,
// and the connection goes on serving plain targets.
TEST_F(Http, TargetsARequestLineCannotCarryAreNeverSent)
{
    HttpFixture server;
    qvsrv::HttpClient client;
    point(client, "http", server.port());
    redfish::Response reply;
    ASSERT_EQ(get(client, "/echo", reply), 0);
    const int opened = connection(reply);
    // Covers CR LF, a lone LF, a blank, a tab, DEL, bytes above ASCII and the empty target.
    for (const char* target : {"/echo\r\nX-Injected: yes", "/echo\nX-Injected: yes", "/echo HTTP/1.0",
                               "/echo\t", "/echo\x7f", "/\xc3\xa9/echo", ""}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(client, target, reply), -2);
    }
    // A plain request afterwards shows three things at once: the target arrives unchanged, nothing
    // was left over from the refused ones, and the connection is still the one opened at the
    // start.
    ASSERT_EQ(get(client, "/echo", reply), 0);
    const Json::Value echo = echoed(reply);
    EXPECT_EQ(echo["target"].asString(), "/echo");
    EXPECT_EQ(field(echo, "X-Injected"), "(none)");
    EXPECT_EQ(connection(reply), opened) << "a refused request broke the connection";
}

TEST_F(Http, ServerClosingInsideTheRequest)
{
    HttpFixture server;
    qvsrv::HttpClient client;
    point(client, "http", server.port());
    redfish::Response reply;
    // 4 << 20 is 4,194,304 bytes, large enough that the client is likely to be still writing when
    // the server closes.
    std::string body(4 << 20, 'x');
    int r = 0;
    // Whether the close falls inside the write depends on timing, so up to three tries are made,
    // and the first failure ends the loop.
    for (int i = 0; i < 3 && r == 0; ++i)
        r = get(client, "/reject", reply, "PUT", body);
    // On POSIX systems, writing to a closed connection raises SIGPIPE, which by default would end
    // the whole test program before this check.
    EXPECT_EQ(r, -13) << "a write to a closed connection fails, and does not end the process";
    // The failed exchange must not leave the client stuck: the same object connects again and gets
    // a normal reply.
    ASSERT_EQ(get(client, "/length", reply), 0);
}

TEST_F(Http, FieldsSent)
{
    HttpFixture server;
    qvsrv::HttpClient client;
    point(client, "http", server.port());
    // X-Own is set only on the client, while X-Both is also set on the request below, which shows
    // which of the two wins.
    client.SetHeader("X-Own", "own");
    client.SetHeader("X-Both", "own");
    redfish::Request request;
    // Given in lower case and expected as POST in the echo.
    request.method = "post";
    request.uri = "/echo";
    request.headers.set("X-Both", "request", true);
    request.body = "{\"a\":1}";
    redfish::Response reply;
    ASSERT_EQ(client.SendRequest(request), 0);
    ASSERT_EQ(client.ReceiveResponse(reply), 0);
    Json::Value echo = echoed(reply);
    EXPECT_EQ(echo["method"].asString(), "POST");
    EXPECT_EQ(echo["target"].asString(), "/echo");
    EXPECT_EQ(echo["body"].asString(), "{\"a\":1}");
    EXPECT_EQ(field(echo, "Host"), "127.0.0.1");
    EXPECT_EQ(field(echo, "Accept-Encoding"), "identity");
    EXPECT_EQ(field(echo, "User-Agent"), "zavodedi/1.8.1.0 (VMware)");
    EXPECT_EQ(field(echo, "Content-Type"), "application/octet-string");
    // The body {"a":1} has 7 characters.
    EXPECT_EQ(field(echo, "Content-Length"), "7");
    EXPECT_EQ(field(echo, "X-Own"), "own");
    EXPECT_EQ(field(echo, "X-Both"), "request") << "the request's fields come last and replace";
    EXPECT_EQ(field(echo, "Authorization"), "(none)");
    // The echo keeps the order of the fields, so this checks that Host is sent first.
    EXPECT_EQ(echo["headers"][0][0].asString(), "Host");

    CREDENTIALS token = {};
    token.CredentialType = CREDENTIAL_SESSION_TOKEN;
    std::strcpy(token.Token, "session-token-1");
    // The length of "session-token-1" without its terminating NUL.
    token.TokenLength = 15;
    // Credentials can be set on a client already in use; they apply from the next request on.
    ASSERT_EQ(client.UseCredentials(token), 0);
    ASSERT_EQ(get(client, "/echo", reply), 0);
    EXPECT_EQ(field(echoed(reply), "X-Auth-Token"), "session-token-1");
}

TEST_F(Http, BasicCredentialsOnlyOverTls)
{
    nettest::Pki pki;
    HttpFixture plain;
    HttpFixture tls({"--tls", pki.server, pki.serverKey});

    qvsrv::HttpClient clear;
    point(clear, "http", plain.port(), "user:pw@");
    redfish::Response reply;
    EXPECT_EQ(get(clear, "/echo", reply), -8) << "a password is not sent in the clear";
    // A second client probes the server's count: had the refused request opened a connection, this
    // one would be number 2.
    qvsrv::HttpClient other;
    point(other, "http", plain.port());
    ASSERT_EQ(get(other, "/echo", reply), 0);
    EXPECT_EQ(connection(reply), 1) << "the refused request never connected";

    qvsrv::HttpClient secure;
    point(secure, "https", tls.port(), "user:pw@");
    ASSERT_EQ(get(secure, "/echo", reply), 0);
    // printf adds no newline, so exactly "user:pw" is encoded; the newline that base64 itself
    // prints is removed below.
    std::string expected = kivtest::run("printf %s user:pw | base64").output;
    expected.erase(expected.find_last_not_of("\n") + 1);
    EXPECT_EQ(field(echoed(reply), "Authorization"), "Basic " + expected);
}

TEST_F(Http, LargeBodyOverTlsAndSchemes)
{
    nettest::Pki pki;
    HttpFixture tls({"--tls", pki.server, pki.serverKey});
    qvsrv::HttpClient client;
    point(client, "https", tls.port());
    redfish::Response reply;
    ASSERT_EQ(get(client, "/big", reply), 0);
    ASSERT_EQ(reply.body.Length(), 40000u) << "several TLS records";
    bool same = true;
    // The body is a pattern that repeats every 251 bytes: 7, 38, 69 and so on, with byte 8 being
    // 255 % 251 = 4. A full TLS record of 16384 bytes is not a multiple of 251, so a lost or
    // repeated record would break the pattern.
    for (uint32_t i = 0; i < 40000; ++i)
        same = same && static_cast<unsigned char>(reply.body[i]) == (31 * i + 7) % 251;
    EXPECT_TRUE(same);
    // Reusing the connection works only if the large body was read exactly to its end.
    ASSERT_EQ(get(client, "/length", reply), 0);
    EXPECT_EQ(connection(reply), 1) << "kept alive over TLS";

    qvsrv::HttpClient schemeless;
    ASSERT_EQ(schemeless.Connect(urlOf("localhost:" + std::to_string(tls.port()) + "/")), 0);
    ASSERT_EQ(get(schemeless, "/length", reply), 0) << "no scheme counts as https";
    EXPECT_EQ(s(reply.body), "hello");

    HttpFixture plain;
    qvsrv::HttpClient mismatch;
    // Without a limit both sides would wait: the client for a handshake reply, the server for the
    // end of a request.
    mismatch.SetTimeouts(0, 500);  // the plain server waits for a request's end
    ASSERT_EQ(mismatch.Connect(urlOf("https://127.0.0.1:" + std::to_string(plain.port()) + "/")), 0);
    EXPECT_EQ(get(mismatch, "/length", reply), -7) << "TLS to a plain server fails the handshake";
}

TEST_F(Http, ServersThatNeverAnswer)
{
    using Clock = std::chrono::steady_clock;
    HttpFixture server;
    qvsrv::HttpClient client;
    // The first argument limits the connect, as the last case here shows, and the second limits
    // waiting for data, in the handshake too.
    client.SetTimeouts(0, 300);
    point(client, "http", server.port());
    redfish::Response reply;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(get(client, "/silent", reply), -13) << "the read times out";
    // A generous bound: it shows that the limit took effect without depending on the speed of the
    // machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The timed-out connection must not be used again, since a late reply on it could be taken for
    // the answer to this request.
    ASSERT_EQ(get(client, "/length", reply), 0) << "and the next request connects again";

    nettest::Listener silent;
    qvsrv::HttpClient tls;
    tls.SetTimeouts(0, 300);
    ASSERT_EQ(tls.Connect(urlOf("https://127.0.0.1:" + std::to_string(silent.port()) + "/")), 0);
    start = Clock::now();
    EXPECT_EQ(get(tls, "/", reply), -7) << "the handshake times out";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    // Here the TCP connect itself does not complete, unlike with the silent listener above, where
    // only the handshake gets no answer.
    nettest::Listener full(true);
    qvsrv::NetSocket socket;
    // Only the connect limit is set, so that is the one that has to end the wait.
    socket.SetTimeouts(300, 0);
    start = Clock::now();
    EXPECT_EQ(socket.Connect("127.0.0.1", static_cast<uint32_t>(full.port()), false, nullptr), -7)
        << "the connect times out";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // A timed-out connect must not leave the socket marked as open.
    EXPECT_FALSE(socket.IsOpen());
}

}  // namespace
