// The Redfish client over a sealed channel against the simulator: the
// credentials handed to the channel, the channel's session id as the Redfish
// token (no session POST, no DELETE), and the inline reply limit of a sealed
// reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/mpifsession.h"
#include "commands/zemblob.h"
#include "crypto/credentials.h"
#include "redfish/redfishclient.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using chantest::SimControl;

// The tests log a client in over one shared channel session, send requests, and then compare the
// client's results with what the simulator journaled. The helpers read that journal two ways: as
// Redfish exchanges and as raw processor commands. The journal keeps growing during a test, so
// checks look at its last entry or at a count taken before the step. The fixture ties the
// lifetimes of channel, session and client together, and one test stops and starts them again for
// each case.
const char kUser[] = "Administrator";
const char kPassword[] = "kiv-sim-password";
const char kSystem[] = "/redfish/v1/Systems/1/";
const char kSessions[] = "/redfish/v1/SessionService/Sessions/";

std::vector<Json::Value> exchanges()
{
    return SimControl::events("redfish");
}

// Journal requests of one command on service 0.
std::vector<Json::Value> requestsOf(uint16_t command)
{
    std::vector<Json::Value> out;
    for (const Json::Value& r : SimControl::requests()) {
        // Bit 15 is masked off before comparing, so an entry journaled as 0x8078 counts as 0x0078.
        if ((r["command"].asUInt() & 0x7FFF) == command && r["service"].asUInt() == 0)
            out.push_back(r);
    }
    return out;
}

// Counts POSTs to the session collection plus every DELETE, whatever its URI. The total covers the
// whole journal, so later checks compare it with an earlier value or with zero.
size_t sessionRequests()
{
    size_t n = 0;
    for (const Json::Value& e : exchanges()) {
        std::string method = e["method"].asString();
        if ((method == "POST" && e["uri"].asString() == kSessions) || method == "DELETE")
            ++n;
    }
    return n;
}

std::string text(const qvsrv::String& s)
{
    // The explicit length keeps a zero byte inside a session id from cutting the comparison with
    // channelSession short.
    return std::string(s.c_str(), s.Length());
}

// The channel's session id, empty when it has none.
std::string channelSession(HCHANNEL channel)
{
    uint8_t id[32];
    // Goes in as the buffer's capacity and is used afterwards as the id's length.
    uint32_t length = sizeof id;
    if (ChanGetSessionKey(channel, id, &length) != 0)
        return std::string();
    return std::string(reinterpret_cast<char*>(id), length);
}

class SealedRedfish : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        sim = std::make_unique<SimControl>();
        setState("processor.securityState", "4");  // High Security: nothing passes unsealed
        start();
    }
    void TearDown() override { stop(); }

    // A failed ASSERT returns from this function alone. When SetUp made the call, gtest then skips
    // the test body; a call from inside a test carries on in its caller.
    void start()
    {
        ASSERT_EQ(ChanInitialize(), 0);
        ASSERT_FALSE(ChanSecurityDisabled()) << "the crypto module starts";
        ASSERT_EQ(session.Create(0), 0);
        client = std::make_unique<redfish::Client>();
        ASSERT_EQ(client->UseLocalServer(&session), 0);
    }
    // The last ChanTerminate also drops the channel credentials.
    void stop()
    {
        // The client works through the address of session, so it goes first, then the session, and
        // the channel layer last.
        client.reset();
        session.Close();
        ChanTerminate();
    }
    void setState(const std::string& path, const std::string& json)
    {
        // The value is spliced in as JSON text: 4 arrives as a number, and a string must bring its
        // own quotes.
        sim->expectOk(R"({"cmd":"set","path":")" + path + R"(","value":)" + json + "}");
    }
    int get(const char* uri) { return client->Transaction("GET", uri, nullptr, nullptr, 0, &reply); }

    std::unique_ptr<SimControl> sim;
    MPIF::Session session;
    std::unique_ptr<redfish::Client> client;
    redfish::Response reply;
};

TEST_F(SealedRedfish, ChannelSessionIsTheTokenWithoutPostOrDelete)
{
    ASSERT_EQ(client->Login(kUser, kPassword), 0);
    // The login command is journaled once here although the test only called the Redfish login,
    // which shows that the client passed the credentials down.
    std::vector<Json::Value> logins = requestsOf(0x0078);
    ASSERT_EQ(logins.size(), 1u) << "the channel logged in with the Redfish login's credentials";
    EXPECT_EQ(logins[0]["user"].asString(), kUser);
    std::string id = channelSession(session.channel);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(text(client->SessionToken()), id);
    EXPECT_FALSE(client->EndsSession()) << "the session is the channel's";
    EXPECT_EQ(sessionRequests(), 0u) << "no session POST";

    // The Redfish service takes the channel's session id as X-Auth-Token.
    ASSERT_EQ(sim->expectOk(R"({"cmd":"get","path":"redfish.requireAuth"})")["value"].asBool(), true);
    ASSERT_EQ(get(kSystem), 0);
    EXPECT_EQ(reply.statusCode, 200);
    Json::Value exchange = exchanges().back();
    // The journal masks the token, so this proves only that the header was sent. That its value
    // was accepted follows from the 200 while requireAuth is true.
    EXPECT_EQ(exchange["headers"]["X-Auth-Token"].asString(), "***");
    Json::Value blob = requestsOf(0x011C).back();
    EXPECT_TRUE(blob["sealed"].asBool());
    EXPECT_EQ(blob["sessionState"].asString(), "current");

    // Another token on the same sealed connection is not taken.
    redfish::Client other;
    ASSERT_EQ(other.UseLocalServer(&session), 0);
    // This token has 32 characters, the same length as a real session id, so only its content can
    // be the reason for the 401.
    ASSERT_EQ(other.SetSession("abcdefghijklmnopqrstuvwxyz012345", nullptr), 0);
    EXPECT_EQ(other.Transaction("GET", kSystem, nullptr, nullptr, 0, &reply), -12);
    EXPECT_EQ(reply.statusCode, 401);

    client.reset();
    EXPECT_EQ(sessionRequests(), 0u) << "destroying the client sends no DELETE";
    EXPECT_EQ(requestsOf(0x0078).size(), 1u) << "the channel's session outlives the client";
    // Closing the session journals the same command 0x0078 again, this time as a logout, which
    // brings the count to two.
    session.Close();
    ASSERT_EQ(requestsOf(0x0078).size(), 2u);
    EXPECT_EQ(requestsOf(0x0078).back()["operation"].asString(), "logout");
}

TEST_F(SealedRedfish, TokenFollowsTheChannelThroughRepairs)
{
    ASSERT_EQ(client->Login(kUser, kPassword), 0);
    ASSERT_EQ(get(kSystem), 0);
    // Each repair prepares the channel again: a new agreement, a new login and
    // a new session id. A hang-up is repaired inside the command (the request
    // goes out again with the old id); a bad tag fails the exchange.
    struct Case {
        const char* kind;
        // Result of the first GET after the fault; the second GET must succeed in both cases.
        int first;
    } cases[] = {{"hangup", 0}, {"tamper", -8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        std::string before = channelSession(session.channel);
        size_t logins = requestsOf(0x0078).size();
        // Command 284 is 0x011C, the command that carries the Redfish exchanges.
        sim->expectOk(std::string(R"({"cmd":"fault","command":284,"kind":")") + k.kind + "\"}");
        EXPECT_EQ(get(kSystem), k.first);
        EXPECT_EQ(get(kSystem), 0);
        EXPECT_EQ(reply.statusCode, 200);
        // Checked after both GETs, so it also shows that the second one caused no further login.
        EXPECT_EQ(requestsOf(0x0078).size(), logins + 1) << "the channel logged in again";
        std::string after = channelSession(session.channel);
        EXPECT_NE(after, before);
        EXPECT_EQ(text(client->SessionToken()), after);
    }
    EXPECT_FALSE(client->EndsSession());
    EXPECT_EQ(sessionRequests(), 0u) << "no session POST";
}

TEST_F(SealedRedfish, InlineReplyLimitOfASealedReply)
{
    ASSERT_EQ(client->Login(kUser, kPassword), 0);
    const char kPad[] = "/redfish/v1/Pad/";
    auto pad = [&](size_t n) {
        sim->expectOk(R"({"cmd":"merge","value":{"redfish":{"resources":{"/redfish/v1/Pad/":{"Pad":")" +
                      std::string(n, 'p') + R"("}}}}})");
    };
    // The reply text grows with the padding: measure it once.
    const size_t probe = 3500;
    pad(probe);
    ASSERT_EQ(get(kPad), 0);
    const size_t measured = exchanges().back()["replyLength"].asUInt();
    // Guards the unsigned subtraction below, which would wrap if the probe reply were already past
    // the limit.
    ASSERT_LT(measured, 4060u);
    // Each padding character adds one byte to the reply. A measured length of 3700, for example,
    // gives 3500 + (4060 - 3700) = 3860 characters for a reply of exactly 4060.
    const size_t atLimit = probe + (4060 - measured);

    // The REST client switches security off and on around its logins; a
    // sealed channel stays sealed, and so does the limit of its replies.
    for (bool switchedOff : {false, true}) {
        SCOPED_TRACE(switchedOff ? "security switched off" : "security on");
        if (switchedOff)
            ChanDisableSecurity();
        for (size_t n : {atLimit, atLimit + 1}) {
            pad(n);
            ASSERT_EQ(get(kPad), 0) << n;
            Json::Value exchange = exchanges().back();
            // Expects 4060 for the first size and 4061 for the second, the smallest reply that no
            // longer fits and is placed in a BLOB.
            EXPECT_EQ(exchange["replyLength"].asUInt(), 4060u + (n - atLimit));
            EXPECT_EQ(exchange["replyPlacement"].asInt(), n == atLimit ? 0 : 1);
            EXPECT_NE(text(reply.body).find(std::string(n, 'p')), std::string::npos);
            EXPECT_EQ(Zem::BLOB::InlineReplyLimit(session.channel), 4060u);
        }
        ChanEnableSecurity();
    }

    // A channel that is never sealed, in Production: 4076.
    setState("processor.securityState", "3");
    MPIF::Session clear;
    ASSERT_EQ(clear.Create(8), 0);
    const std::string request = "GET /redfish/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    qvsrv::Buffer answer;
    // The raw request text goes straight to the command, because the fixture's client is bound to
    // the sealed session.
    ASSERT_EQ(Zem::BLOB::Redfish(&clear, request.data(), static_cast<uint32_t>(request.size()), answer), 0u);
    // An unsealed entry lacks the member altogether, so the test looks for its absence and not for
    // false.
    EXPECT_FALSE(requestsOf(0x011C).back().isMember("sealed"));
    EXPECT_EQ(Zem::BLOB::InlineReplyLimit(clear.channel), 4076u);
    clear.Close();
}

TEST_F(SealedRedfish, CredentialsReachTheChannel)
{
    kivtest::TempDir dir;
    // Creates a self-signed certificate with an unencrypted key and returns the common path
    // without extension, to which the loop appends .pem and .key.
    auto makeCertificate = [&](const std::string& name) {
        std::string base = dir.file(name);
        kivtest::CommandResult r =
            kivtest::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout " +
                         base + ".key -out " + base + ".pem 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return base;
    };
    std::string known = makeCertificate("kiv-client");
    std::string stranger = makeCertificate("stranger");
    Json::Value registered(Json::arrayValue);
    registered.append(kivtest::readFile(known + ".pem"));
    Json::StreamWriterBuilder writer;
    // Empty indentation writes the array on one line, and the line breaks of the PEM text come out
    // escaped inside the string.
    writer["indentation"] = "";
    setState("processor.clientCertificates", Json::writeString(writer, registered));

    struct Case {
        const char* name;
        const char* user;
        const char* password;
        std::string certificate;  // base path; empty for a user name and password
        int state;
        int result;
        // The command expected to grow by one entry; a refused login is still journaled, so the
        // wrong password names one too.
        uint16_t loginCommand;  // 0: no channel login
    } cases[] = {
        {"password", kUser, kPassword, "", 4, 0, 0x0078},
        {"wrong password", kUser, "not-the-password", "", 4, -8, 0x0078},
        {"certificate", nullptr, nullptr, known, 4, 0, 0x014A},
        {"unknown certificate", nullptr, nullptr, stranger, 4, -8, 0x014A},
        // Production with channel security off: only the network transport
        // logs in with a certificate.
        {"certificate unsecured", nullptr, nullptr, known, 3, -4, 0},
    };
    // Ends the channel that SetUp opened, so that each case opens its own under its own security
    // state.
    stop();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        setState("processor.securityState", std::to_string(k.state));
        // Counted after the previous case has stopped, because a logout is journaled under 0x0078
        // too and would pass for a login.
        size_t passwordLogins = requestsOf(0x0078).size();
        size_t certificateLogins = requestsOf(0x014A).size();
        size_t posts = sessionRequests();
        start();
        if (k.state == 3) {
            ChanDisableSecurity();
            // start() insists that security is on, so it is switched off afterwards and the
            // session opened anew. The client keeps working with the same session object.
            session.Close();
            ASSERT_EQ(session.Create(0), 0);
        }
        CREDENTIALS credentials = {};
        // Both paths live until the end of the round, since the credentials only point into these
        // strings.
        std::string pem = k.certificate + ".pem";
        std::string key = k.certificate + ".key";
        if (k.certificate.empty()) {
            credentials.CredentialType = CREDENTIAL_USER_PASSWORD;
            credentials.User.pszUserName = const_cast<char*>(k.user);
            credentials.User.pszPassword = const_cast<char*>(k.password);
        } else {
            credentials.CredentialType = CREDENTIAL_CERTIFICATE;
            credentials.Certificate.pszCertificateFile = const_cast<char*>(pem.c_str());
            credentials.Certificate.pszPrivateKeyFile = const_cast<char*>(key.c_str());
        }
        EXPECT_EQ(client->Login(&credentials), k.result);
        EXPECT_EQ(sessionRequests(), posts) << "no session POST";
        std::vector<Json::Value> byPassword = requestsOf(0x0078);
        std::vector<Json::Value> byCertificate = requestsOf(0x014A);
        EXPECT_EQ(byPassword.size(), passwordLogins + (k.loginCommand == 0x0078 ? 1 : 0));
        EXPECT_EQ(byCertificate.size(), certificateLogins + (k.loginCommand == 0x014A ? 1 : 0));
        if (k.loginCommand) {
            const Json::Value& login = (k.loginCommand == 0x0078 ? byPassword : byCertificate).back();
            EXPECT_TRUE(login["sealed"].asBool());
        }
        if (k.result == 0) {
            EXPECT_EQ(text(client->SessionToken()), channelSession(session.channel));
            EXPECT_EQ(get(kSystem), 0);
        } else {
            EXPECT_TRUE(client->SessionToken().IsEmpty());
        }
        // Needed before the next start(), which fails while security is off.
        ChanEnableSecurity();
        stop();
    }
    start();  // for the fixture's TearDown
}

}  // namespace
