// The Redfish client through the local transport against the simulator's
// Redfish service: sessions, the headers of every method, line ends, inline
// and BLOB-placed texts, the 308 resend, status mapping and broken replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/mpifsession.h"
#include "redfish/redfishclient.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using chantest::SimControl;

// The tests send requests through one client on an unsealed channel and check both ends: the
// result code and reply the caller gets, and the exchange or BLOB operations the simulator
// journaled. A negative result can still come with a filled reply, so many checks look at the
// status code as well. Faults and resources are set in the simulator just before the request they
// concern. Most tests log in first, because the system resource answers 401 without a session.
const char kSystem[] = "/redfish/v1/Systems/1/";

std::vector<Json::Value> exchanges()
{
    return SimControl::events("redfish");
}

// Picks one operation of command 0x011C from the whole journal, in order of arrival. Results
// therefore include everything since the test began, the login among it.
std::vector<Json::Value> blobOps(const char* op)
{
    std::vector<Json::Value> out;
    for (const Json::Value& r : SimControl::requests()) {
        if (r["command"].asUInt() == 0x011C && r["op"].asString() == op)
            out.push_back(r);
    }
    return out;
}

// Reads the order from a separate array, because a JSON object in this library sorts its members
// by name and loses the order in which headers were sent.
std::vector<std::string> headerOrder(const Json::Value& exchange)
{
    std::vector<std::string> out;
    for (const Json::Value& name : exchange["headerOrder"])
        out.push_back(name.asString());
    return out;
}

std::string body(const redfish::Response& r)
{
    return std::string(r.body.c_str(), r.body.Length());
}

class Redfish : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        sim = std::make_unique<SimControl>();
        ASSERT_EQ(ChanInitialize(), 0);
        // Comes after ChanInitialize and before the session is created, so that the session opens
        // with security already off.
        ChanDisableSecurity();  // as in Production, where the REST client switches it off
        ASSERT_EQ(session.Create(0), 0);
        client = std::make_unique<redfish::Client>();
        ASSERT_EQ(client->UseLocalServer(&session), 0);
    }
    void TearDown() override
    {
        // Must come before the session closes: destroying a logged-in client still sends a DELETE
        // through it.
        client.reset();
        session.Close();
        ChanTerminate();
    }
    void merge(std::string json)
    {
        // Line breaks are dropped so that a raw string spread over several source lines goes out
        // as a single command line.
        json.erase(std::remove(json.begin(), json.end(), '\n'), json.end());
        sim->expectOk(R"({"cmd":"merge","value":)" + json + "}");
    }
    // The options are bare JSON members without braces, spliced in behind the command name.
    void fault(const std::string& options) { sim->expectOk(R"({"cmd":"fault",)" + options + "}"); }
    int send(const char* method, const char* uri, const std::string& payload = "",
             const HttpHeaderList* extra = nullptr)
    {
        // An empty payload becomes a null pointer with length zero, meaning no body. Transaction
        // refuses a pointer without a length and a length without a pointer with -2.
        return client->Transaction(method, uri, extra, payload.empty() ? nullptr : payload.data(),
                                   static_cast<uint32_t>(payload.size()), &reply);
    }

    std::unique_ptr<SimControl> sim;
    MPIF::Session session;
    std::unique_ptr<redfish::Client> client;
    redfish::Response reply;
};

TEST_F(Redfish, ProductionLoginAndLogout)
{
    ASSERT_EQ(client->Login("", ""), 0) << "the Production road: empty user name and password";
    EXPECT_TRUE(client->SecurityDisabled());
    EXPECT_EQ(client->SessionToken().Length(), 32u);
    EXPECT_STREQ(client->SessionLocation().c_str(), "/redfish/v1/SessionService/Sessions/1/");
    Json::Value login = exchanges().back();
    EXPECT_EQ(login["method"].asString(), "POST");
    EXPECT_EQ(login["uri"].asString(), "/redfish/v1/SessionService/Sessions/");
    EXPECT_EQ(login["body"]["UserName"].asString(), "");
    EXPECT_EQ(login["body"]["Password"].asString(), "");
    EXPECT_EQ(login["status"].asInt(), 201);
    EXPECT_EQ(login["replyHeaders"]["X-Auth-Token"].asString(), "***") << "the journal masks tokens";

    // The refused second login leaves the first session in place, as the logout that follows
    // shows.
    EXPECT_EQ(client->Login("", ""), -4) << "a session exists";
    ASSERT_EQ(client->Logout(), 0);
    Json::Value logout = exchanges().back();
    EXPECT_EQ(logout["method"].asString(), "DELETE");
    EXPECT_EQ(logout["uri"].asString(), "/redfish/v1/SessionService/Sessions/1/");
    EXPECT_EQ(logout["headers"]["X-Auth-Token"].asString(), "***");
    EXPECT_TRUE(client->SessionToken().IsEmpty());
    EXPECT_EQ(sim->expectOk(R"({"cmd":"get","path":"redfish.sessions"})")["value"].size(), 0u);
    // This session is left open on purpose: it is the one that destroying the client must end.
    EXPECT_EQ(client->Login("", ""), 0) << "again after the logout";

    // Ending the client ends its session; a handed-in session is left alone.
    client.reset();
    EXPECT_EQ(exchanges().back()["method"].asString(), "DELETE");
    client = std::make_unique<redfish::Client>();
    ASSERT_EQ(client->UseLocalServer(&session), 0);
    // The client gets a location here and could send a DELETE, yet the journal must not grow,
    // because it did not create this session itself.
    ASSERT_EQ(client->SetSession("handed-in", "/redfish/v1/SessionService/Sessions/9/"), 0);
    size_t before = exchanges().size();
    client.reset();
    EXPECT_EQ(exchanges().size(), before);

    client = std::make_unique<redfish::Client>();
    ASSERT_EQ(client->UseLocalServer(&session), 0);
    ASSERT_EQ(client->SetSession("token-only", nullptr), 0);
    EXPECT_EQ(client->Logout(), -4) << "no location to delete";
    // The token is dropped even though Logout reported a failure.
    EXPECT_TRUE(client->SessionToken().IsEmpty());
}

TEST_F(Redfish, EveryMethodCarriesTheTransportHeaders)
{
    ASSERT_EQ(client->Login("", ""), 0);
    // Compared as a whole list, so a header added, missing or moved fails the test. X-Auth-Token
    // comes first because a session exists.
    const std::vector<std::string> transport = {"X-Auth-Token",    "OData-Version", "Host",      "Accept",
                                                "Accept-Encoding", "Connection",    "User-Agent"};
    HttpHeaderList provider;
    provider.add("X-DOVE-RIS-PROVIDER-ID", "KIV-PROVIDER");

    ASSERT_EQ(send("get", kSystem), 0);
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_FALSE(reply.headers.get("ETag").IsEmpty());
    Json::Value get = exchanges().back();
    EXPECT_EQ(get["method"].asString(), "GET") << "sent in upper case";
    EXPECT_EQ(headerOrder(get), transport);
    EXPECT_EQ(get["headers"]["Host"].asString(), "127.0.0.1");
    EXPECT_EQ(get["headers"]["Accept"].asString(), "*/*");
    EXPECT_EQ(get["headers"]["Accept-Encoding"].asString(), "identity");
    EXPECT_EQ(get["headers"]["Connection"].asString(), "Keep-Alive");
    EXPECT_EQ(get["headers"]["User-Agent"].asString(), "zavodedi/1.8.1.0 (VMware)");
    EXPECT_EQ(get["headers"]["OData-Version"].asString(), "4.0");
    EXPECT_EQ(get["headers"]["X-Auth-Token"].asString(), "***");

    // With a body the order is the caller's headers, then the two content headers, then the
    // transport's own.
    std::vector<std::string> withBody = {"X-DOVE-RIS-PROVIDER-ID", "Content-Type", "Content-Length"};
    withBody.insert(withBody.end(), transport.begin(), transport.end());
    ASSERT_EQ(send("POST", "/redfish/v1/Systems/", R"({"Name":"second"})", &provider), 0);
    EXPECT_EQ(reply.statusCode, 201);
    std::string member = reply.headers.get("Location").c_str();
    EXPECT_EQ(member, "/redfish/v1/Systems/2/");
    Json::Value post = exchanges().back();
    EXPECT_EQ(headerOrder(post), withBody);
    EXPECT_EQ(post["headers"]["Content-Type"].asString(), "application/json");
    // The body {"Name":"second"} is 17 bytes: 6 for the quoted name, 8 for the quoted value, and 3
    // for the braces and the colon.
    EXPECT_EQ(post["headers"]["Content-Length"].asString(), "17");

    // The member is read once to learn its current ETag, which the conditional PATCH then sends
    // back.
    ASSERT_EQ(send("GET", member.c_str()), 0);
    std::string etag = reply.headers.get("ETag").c_str();
    HttpHeaderList conditional(provider);
    conditional.add("If-Match", etag.c_str());
    ASSERT_EQ(send("PATCH", member.c_str(), R"({"Name":"patched"})", &conditional), 0);
    EXPECT_EQ(exchanges().back()["headers"]["If-Match"].asString(), etag);
    // The first PATCH changed the resource, so the same ETag no longer matches and the service
    // answers 412.
    EXPECT_EQ(send("PATCH", member.c_str(), R"({"Name":"again"})", &conditional), -12) << "stale ETag";
    EXPECT_EQ(reply.statusCode, 412);
    // Sent with the provider header alone; without If-Match the old ETag does not matter.
    ASSERT_EQ(send("PUT", member.c_str(), R"({"Name":"put"})", &provider), 0);
    ASSERT_EQ(send("GET", member.c_str()), 0);
    EXPECT_NE(body(reply).find("\"put\""), std::string::npos);

    ASSERT_EQ(send("DELETE", member.c_str(), "", &provider), 0);
    Json::Value remove = exchanges().back();
    std::vector<std::string> withoutBody = {"X-DOVE-RIS-PROVIDER-ID"};
    withoutBody.insert(withoutBody.end(), transport.begin(), transport.end());
    EXPECT_EQ(headerOrder(remove), withoutBody) << "no Content-Length without a body";
    EXPECT_EQ(send("GET", member.c_str()), -12);
    EXPECT_EQ(reply.statusCode, 404);
    EXPECT_NE(body(reply).find("@Message.ExtendedInfo"), std::string::npos) << "the body is kept";

    // Three argument errors: a body pointer with zero length, a length without a pointer, and an
    // empty method.
    EXPECT_EQ(client->Transaction("GET", kSystem, nullptr, "x", 0, &reply), -2);
    EXPECT_EQ(client->Transaction("GET", kSystem, nullptr, nullptr, 1, &reply), -2);
    EXPECT_EQ(client->Transaction("", kSystem, nullptr, nullptr, 0, &reply), -2);
}

TEST_F(Redfish, LineEndsAndMediaTypes)
{
    ASSERT_EQ(client->Login("", ""), 0);
    const std::string lf = "{\n\"Name\": \"lines\"\n}";
    ASSERT_EQ(send("PATCH", kSystem, lf), 0);
    // The text is 19 bytes with two line feeds; each gains a carriage return, so 21 are sent.
    EXPECT_EQ(exchanges().back()["headers"]["Content-Length"].asString(), std::to_string(lf.size() + 2))
        << "line feeds become CR LF";

    HttpHeaderList encoded;
    // A Content-Encoding from the caller turns the conversion off, even for identity, and the 19
    // bytes go out unchanged.
    encoded.add("Content-Encoding", "identity");
    ASSERT_EQ(send("PATCH", kSystem, lf, &encoded), 0);
    EXPECT_EQ(exchanges().back()["headers"]["Content-Length"].asString(), std::to_string(lf.size()));

    HttpHeaderList text;
    // The caller's Content-Type replaces the default application/json, and the service refuses it.
    text.add("Content-Type", "text/plain");
    EXPECT_EQ(send("PATCH", kSystem, lf, &text), -12);
    EXPECT_EQ(reply.statusCode, 415);
    EXPECT_EQ(exchanges().back()["headers"]["Content-Type"].asString(), "text/plain");
}

TEST_F(Redfish, RequestsInThePacketOrInABlob)
{
    ASSERT_EQ(client->Login("", ""), 0);
    // The request text's length grows with the body: measure it once.
    const size_t probe = 1000;
    // The fixed parts take 8 bytes in front and 2 behind, so the result is exactly n bytes long; n
    // must be at least 10 or the subtraction wraps.
    auto padded = [](size_t n) { return "{\"Pad\":\"" + std::string(n - 10, 'p') + "\"}"; };
    ASSERT_EQ(send("PATCH", kSystem, padded(probe)), 0);
    size_t text = blobOps("redfish").back()["length"].asUInt();
    ASSERT_GT(3820u, text);
    // If the probe's text measured 1300 bytes, for example, a body of 1000 + (3820 - 1300) = 3520
    // would fill the packet exactly.
    const size_t inlineBody = probe + (3820 - text);

    ASSERT_EQ(send("PATCH", kSystem, padded(inlineBody)), 0);
    Json::Value inlined = blobOps("redfish").back();
    EXPECT_EQ(inlined["placement"].asUInt(), 0u);
    EXPECT_EQ(inlined["length"].asUInt(), 3820u);
    // Holds only before the larger request below, since the journal is searched from the start of
    // the test.
    EXPECT_TRUE(blobOps("create").empty());

    ASSERT_EQ(send("PATCH", kSystem, padded(inlineBody + 1)), 0);
    Json::Value placed = blobOps("redfish").back();
    EXPECT_EQ(placed["placement"].asUInt(), 1u);
    EXPECT_EQ(placed["requestNamespace"].asString(), "volatile");
    std::string key = placed["requestKey"].asString();
    EXPECT_EQ(key.size(), 31u);
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    std::vector<Json::Value> writes = blobOps("write");
    ASSERT_EQ(writes.size(), 2u);
    // The text of 3821 bytes, one past the limit, is written in two pieces that must add up
    // without gap or overlap.
    EXPECT_EQ(writes[0]["length"].asUInt() + writes[1]["length"].asUInt(), 3821u);
    EXPECT_EQ(blobOps("delete").back()["blobKey"].asString(), key) << "the request BLOB is deleted";
    EXPECT_EQ(exchanges().back()["requestPlacement"].asInt(), 1);

    // Deleted even when the processor refuses the request.
    fault(R"("kind":"patch","command":284,"op":7,"at":8,"hex":"de000000")");
    EXPECT_EQ(send("PATCH", kSystem, padded(inlineBody + 1)), -1);
    std::string refusedKey = blobOps("redfish").back()["requestKey"].asString();
    std::vector<Json::Value> deletes = blobOps("delete");
    std::vector<std::string> deleted;
    for (const Json::Value& d : deletes)
        deleted.push_back(d["blobKey"].asString());
    // Searches all deletes for the key, so the check does not depend on which delete came last.
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), refusedKey), deleted.end());
    // An empty namespace shows that neither request left a BLOB behind.
    EXPECT_EQ(sim->expectOk(R"({"cmd":"get","path":"blobStore.namespaces.volatile"})")["value"].size(), 0u);
}

TEST_F(Redfish, LargeRepliesComeThroughABlob)
{
    ASSERT_EQ(client->Login("", ""), 0);
    std::string big(6000, 'b');
    merge(R"({"redfish":{"resources":{"/redfish/v1/Big/":{"Data":")" + big + R"("}}}})");
    ASSERT_EQ(send("GET", "/redfish/v1/Big/"), 0);
    EXPECT_NE(body(reply).find(big), std::string::npos);
    EXPECT_EQ(exchanges().back()["replyPlacement"].asInt(), 1);
    Json::Value op = blobOps("redfish").back();
    std::vector<Json::Value> reads = blobOps("read");
    // Counts reads since the start of the test, so it also implies that the login reply needed
    // none.
    ASSERT_EQ(reads.size(), 2u) << "a multi-piece read";
    EXPECT_EQ(reads[0]["blobKey"].asString(), op["responseKey"].asString());
    EXPECT_EQ(blobOps("delete").back()["blobKey"].asString(), op["responseKey"].asString());
    EXPECT_EQ(sim->expectOk(R"({"cmd":"get","path":"blobStore.namespaces.volatile"})")["value"].size(), 0u);
}

TEST_F(Redfish, PermanentRedirectIsFollowedOnce)
{
    ASSERT_EQ(client->Login("", ""), 0);
    merge(R"({"redfish":{"redirects":{
        "/redfish/v1/Moved/":"https://127.0.0.1/redfish/v1/Systems/1/",
        "/redfish/v1/PathOnly/":"/redfish/v1/Systems/1/",
        "/redfish/v1/Twice/":"https://127.0.0.1/redfish/v1/Moved/"}}})");
    ASSERT_EQ(send("GET", "/redfish/v1/Moved/"), 0);
    EXPECT_EQ(reply.statusCode, 200);
    std::vector<Json::Value> all = exchanges();
    // One call produced two exchanges: the 308 and then the resend to the new target.
    EXPECT_EQ(all[all.size() - 2]["status"].asInt(), 308);
    EXPECT_EQ(all.back()["uri"].asString(), kSystem);

    EXPECT_EQ(send("GET", "/redfish/v1/PathOnly/"), -12) << "a Location without scheme and host";
    EXPECT_EQ(reply.statusCode, 308);
    EXPECT_EQ(send("GET", "/redfish/v1/Twice/"), -12) << "a second 308";
    EXPECT_EQ(reply.statusCode, 308);
    // The chain stops at the second address; its own redirect to the system resource is handed to
    // the caller and not followed.
    EXPECT_EQ(exchanges().back()["uri"].asString(), "/redfish/v1/Moved/");
}

// A target holding a line break, a blank or a byte above ASCII never
// reaches the processor: the request is refused before it is sent.
TEST_F(Redfish, TargetsARequestLineCannotCarryAreNeverSent)
{
    ASSERT_EQ(client->Login("", ""), 0);
    const size_t before = exchanges().size();
    // The escape \x85 ends before the S, which is no hex digit, so it is a single byte; the last
    // target holds a two-byte UTF-8 character.
    for (const char* target : {"/redfish/v1/Systems/1/\r\nX-Injected: yes", "/redfish/v1/Systems/1/ HTTP/1.0",
                               "/redfish/v1/\x85Systems/1/", "/redfish/v1/\xc3\xa9/"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(send("GET", target), -2);
    }
    // The count shows that the targets were refused by the client and not by the service.
    EXPECT_EQ(exchanges().size(), before);
    ASSERT_EQ(send("GET", kSystem), 0) << "a plain target after the refused ones";
    EXPECT_EQ(exchanges().size(), before + 1);
}

TEST_F(Redfish, StatusCodesAndBrokenReplies)
{
    ASSERT_EQ(client->Login("", ""), 0);
    struct Case {
        // The three 2xx codes succeed and the others give -12. That includes 302, since a redirect
        // is followed only for 308.
        int status, result;
    } cases[] = {{200, 0},   {201, 0},   {204, 0},   {400, -12}, {401, -12}, {404, -12},
                 {412, -12}, {415, -12}, {500, -12}, {503, -12}, {302, -12}};
    for (const Case& c : cases) {
        // A fault spoils one exchange and is then used up, so it is set again for each case.
        fault(R"("kind":"http-status","status":)" + std::to_string(c.status));
        EXPECT_EQ(send("GET", kSystem), c.result) << c.status;
        EXPECT_EQ(reply.statusCode, c.status);
        if (c.status >= 400) {
            EXPECT_NE(body(reply).find("@Message.ExtendedInfo"), std::string::npos) << c.status;
        }
    }

    for (const char* kind : {"http-version", "no-headers", "no-colon"}) {
        fault(std::string(R"("kind":")") + kind + "\"");
        EXPECT_EQ(send("GET", kSystem), -3) << kind;
    }
    // Looks at the last kind only, no-colon, where the status line was still intact.
    EXPECT_EQ(reply.statusCode, 200) << "the status read before the broken header line";

    // Channel failures of the Redfish command.
    fault(R"("kind":"error","command":284,"code":1)");
    EXPECT_EQ(send("GET", kSystem), -13);
    fault(R"("kind":"error","command":284,"code":4294901764)");
    EXPECT_EQ(send("GET", kSystem), -8);

    // The logout succeeds after all these failures, so none of them cost the client its session.
    ASSERT_EQ(client->Logout(), 0);
    EXPECT_EQ(send("GET", kSystem), -12);
    EXPECT_EQ(reply.statusCode, 401) << "no session";
    EXPECT_EQ(send("GET", "/redfish/v1/"), 0) << "the service root needs none";
}

TEST_F(Redfish, LoginBodyIsJson)
{
    // With channel security on, the user's own credentials are sent.
    ChanEnableSecurity();
    // Holds a quote, a backslash, a control character and a brace, which break the login body
    // unless they are escaped. The escape \x01 ends before the r, which is no hex digit.
    const std::string password = "pa\"ss\\w\x01rd}";
    sim->expectOk(R"({"cmd":"set","path":"processor.users.0.password","value":"pa\"ss\\w\u0001rd}"})");
    EXPECT_EQ(client->Login("Administrator", "wrong"), -12);
    // Login does not fill the fixture's reply, so the 401 has to be read from the journal.
    EXPECT_EQ(reply.statusCode, 0);
    EXPECT_EQ(exchanges().back()["status"].asInt(), 401);
    ASSERT_EQ(client->Login("Administrator", password.c_str()), 0);
    EXPECT_FALSE(client->SecurityDisabled());
    Json::Value login = exchanges().back();
    EXPECT_EQ(login["body"]["UserName"].asString(), "Administrator");
    EXPECT_EQ(login["body"]["Password"].asString(), "***");
    EXPECT_EQ(login["status"].asInt(), 201);
    // Logs out first, because a login while a session exists is refused with -4.
    EXPECT_EQ(client->Logout(), 0);
    // Unlike the empty login with security off, a missing user name is refused here before
    // anything else is needed.
    EXPECT_EQ(client->Login("", "x"), -2) << "a user name is needed";
    // Takes user name and password as one text joined by a colon; the special characters must come
    // through unchanged here too.
    EXPECT_EQ(client->LoginWithText("Administrator:pa\"ss\\w\x01rd}"), 0);
    // Puts back the switched-off state that the fixture set up.
    ChanDisableSecurity();
}

}  // namespace
