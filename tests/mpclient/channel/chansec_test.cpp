// Channel security against the simulator in the sandbox: both key-agreement
// forms (each in a process of its own, as FORCE_ECDHE is read once per
// process), logins, sealing and its counters, the security states, old
// processors and the trust anchor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/chansecprivate.h"
#include "channel/dmxci.h"
#include "chantest.h"
#include "commands/mpifsession.h"
#include "commands/zemblob.h"
#include "crypto/credentials.h"
#include "redfish/redfishclient.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using chantest::Bytes;
using chantest::packet;
using chantest::SimControl;

const char kUser[] = "Administrator";
const char kPassword[] = "kiv-sim-password";
// The fault commands name it in decimal: 0x0124 is 292. In the same way 0x0078 appears as 120 and
// 0x011C as 284.
const uint16_t kVerifyCommand = 0x0124;

// The counter is the last four bytes of a 12-byte IV, read in the machine's byte order. Tests
// compare differences, as the login has already moved the counters on.
uint32_t counterOf(const uint8_t* iv)
{
    uint32_t counter;
    std::memcpy(&counter, iv + 8, sizeof counter);
    return counter;
}

// Journal requests of one command (bit 15 ignored) on service 0.
std::vector<Json::Value> requestsOf(uint16_t command)
{
    // Reads the journal anew on each call and keeps its order, so back() is the latest request and
    // a count taken earlier can be compared with a later one.
    std::vector<Json::Value> out;
    for (const Json::Value& r : SimControl::requests()) {
        if ((r["command"].asUInt() & 0x7FFF) == command && r["service"].asUInt() == 0)
            out.push_back(r);
    }
    return out;
}

// Runs openssl with the arguments; fails the test when it fails.
void openssl(const std::string& arguments)
{
    kivtest::CommandResult r = kivtest::run("openssl " + arguments + " 2>&1");
    // A fatal assertion leaves only this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(r.exitCode, 0) << arguments << "\n" << r.output;
}

// Runs each test for one key-agreement form, given by the parameter. A channel opened here
// negotiates and logs in during its first sealed exchange, so tests set credentials and processor
// state beforehand and then read the journal to see what was sent.
class SecuredChannel : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        ecdhe = std::string(GetParam()) == "ecdhe";
        // The environment has to be settled before ChanSecForceEcdhe() is asked, since the first
        // answer holds for the whole process.
        if (ecdhe)
            setenv("FORCE_ECDHE", "1", 1);
        else
            unsetenv("FORCE_ECDHE");
        // When both forms run in one process, those of the second are skipped here. TearDown still
        // runs, with no channels and initialized at 0.
        if (ChanSecForceEcdhe() != ecdhe)
            GTEST_SKIP() << "FORCE_ECDHE was read for another form in this process";
        log = dir.file("debug.log");
        // Sends the debug log to a file in the test's own directory, where debugLog() can search
        // it.
        DebugLogInitialize(nullptr, log.c_str(), nullptr);
        sim = std::make_unique<SimControl>();
        ASSERT_EQ(ChanInitialize(), 0);
        initialized = 1;
        ASSERT_FALSE(ChanSecurityDisabled()) << "the crypto module starts";
    }
    void TearDown() override
    {
        for (HCHANNEL c : channels)
            ChanClose(c);
        while (initialized-- > 0)
            ChanTerminate();
        // Takes the logger off the file before dir, a member, is destroyed with the fixture. The
        // variable is needed only during the call and is removed again at once.
        setenv("ZORVEXDEBUGLOG", "none", 1);
        DebugLogInitialize(nullptr, nullptr, nullptr);
        unsetenv("ZORVEXDEBUGLOG");
        // An anchor left behind would change how the next test judges the processor's certificate.
        // When there is none, the failure of unlink does not matter.
        unlink(kZemAnchor);
    }

    HCHANNEL open(uint32_t type = 0)
    {
        HCHANNEL c = nullptr;
        EXPECT_EQ(ChanCreate(&c, type), 0);
        channels.push_back(c);
        return c;
    }
    // The handle must still be in channels: erasing the end iterator that a failed search returns
    // is undefined.
    void close(HCHANNEL c)
    {
        ChanClose(c);
        channels.erase(std::find(channels.begin(), channels.end(), c));
    }
    // The credentials check, a sealed command with a 24-byte reply.
    static int verify(HCHANNEL c)
    {
        // The request is a bare header. Because the command is sealed, its result also tells how
        // the negotiation and the login before it went: 0, or EACCES when one was refused.
        Bytes request = packet(8, 0x0501, kVerifyCommand);
        std::vector<uint8_t> reply(24);
        return ChanPacketExchange(c, request.data(), reply.data(), 24, 5000);
    }
    static int useUser(const char* user, const char* password)
    {
        CREDENTIALS credentials = {};
        credentials.CredentialType = CREDENTIAL_USER_PASSWORD;
        credentials.User.pszUserName = const_cast<char*>(user);
        credentials.User.pszPassword = const_cast<char*>(password);
        return ChanUseCredentials(&credentials);
    }
    void setState(const std::string& path, const std::string& json)
    {
        // The value is pasted in as raw JSON. A number is passed as it is, such as "4", but a
        // string has to bring its own quotes.
        sim->expectOk(R"({"cmd":"set","path":")" + path + R"(","value":)" + json + "}");
    }
    // Returns the whole file, so a message from an earlier step still matches unless the test
    // empties the log in between.
    std::string debugLog() const { return kivtest::readFile(log); }
    static std::string agreementOf(const Json::Value& r) { return r["agreement"].asString(); }
    // The form an agreement is expected to take in the journal, except in security state 6, where
    // it is always ECDHE.
    std::string form() const { return ecdhe ? "ecdhe" : "rsa"; }

    static constexpr const char* kZemAnchor = "/etc/zem-ca.pem";
    bool ecdhe = false;
    kivtest::TempDir dir;
    std::string log;
    std::unique_ptr<SimControl> sim;
    std::vector<HCHANNEL> channels;
    int initialized = 0;
};

TEST_P(SecuredChannel, AgreementLoginSealedExchangeAndLogout)
{
    ASSERT_EQ(useUser(kUser, kPassword), 0);
    HCHANNEL c = open();
    ASSERT_TRUE(c->secured);
    // This one call makes the client fetch the certificate, agree on a key, log in and only then
    // send the check; the journal is examined for each of these steps below.
    ASSERT_EQ(verify(c), 0);

    std::vector<Json::Value> agreements = requestsOf(0x0141);
    ASSERT_EQ(agreements.size(), 1u);
    EXPECT_EQ(agreementOf(agreements[0]), form());
    EXPECT_EQ(agreements[0]["keyLength"].asUInt(), ecdhe ? 97u : 256u);
    if (!ecdhe) {
        EXPECT_EQ(agreements[0]["wrappedLength"].asUInt(), 48u) << "the 32-byte key wrapped in AES-256-CBC";
    }
    EXPECT_FALSE(agreements[0].isMember("sealed")) << "the agreement travels in clear";
    ASSERT_EQ(requestsOf(0x0140).size(), 1u);
    EXPECT_EQ(requestsOf(0x0140)[0]["replies"][0]["size"].asUInt(), 3602u);
    EXPECT_EQ(agreements[0]["replies"][0]["size"].asUInt(), 28u);

    std::vector<Json::Value> logins = requestsOf(0x0078);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0]["sealed"].asBool());
    EXPECT_EQ(logins[0]["sessionState"].asString(), "zero");
    EXPECT_EQ(logins[0]["operation"].asString(), "login");
    EXPECT_EQ(logins[0]["user"].asString(), kUser);
    EXPECT_EQ(logins[0]["password"].asString(), "***") << "the journal masks the password";
    // Sealing a request adds 48 bytes to its plain size, sealing a reply only 16: 268 becomes 316
    // and 56 becomes 72.
    EXPECT_EQ(logins[0]["size"].asUInt(), 268u + 48u);
    EXPECT_EQ(logins[0]["replies"][0]["size"].asUInt(), 56u + 16u) << "a sealed reply adds the tag only";

    std::vector<Json::Value> checks = requestsOf(kVerifyCommand);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0]["sealed"].asBool());
    // The login was sent with a zero session, as none existed yet; from then on requests carry the
    // one it returned.
    EXPECT_EQ(checks[0]["sessionState"].asString(), "current");
    EXPECT_EQ(checks[0]["flags"].asUInt(), 1u);

    uint8_t session[40] = {};
    // Goes in as the capacity of the buffer, 40, and comes back as the length of the id, 32.
    uint32_t length = sizeof session;
    ASSERT_EQ(ChanGetSessionKey(c, session, &length), 0);
    ASSERT_EQ(length, 32u);
    std::string id(reinterpret_cast<char*>(session), 32);
    for (char ch : id)
        EXPECT_TRUE(ch > 0x20 && ch < 0x7F) << "a session id is printable";
    uint32_t privileges = 0;
    EXPECT_EQ(ChanGetUserPrivileges(&privileges), 0);
    EXPECT_EQ(privileges, 0x7FFFFFFFu);

    // Every sealed packet advances its direction's counter by one.
    ChanSecState* state = ChanSecStateOf(c);
    // Kept as the baseline: one sealed exchange must raise each counter by exactly one, and the
    // clear ones after it must leave both alone.
    uint32_t sent = counterOf(state->sendIv);
    uint32_t received = counterOf(state->recvIv);
    ASSERT_EQ(verify(c), 0);
    EXPECT_EQ(counterOf(state->sendIv), sent + 1);
    EXPECT_EQ(counterOf(state->recvIv), received + 1);
    // Ping and status go in clear and their replies are not opened.
    ASSERT_EQ(ChanPing(c), 0);
    Bytes status = packet(8, 0x0502, 0x0002);
    std::vector<uint8_t> reply(100);
    ASSERT_EQ(ChanPacketExchange(c, status.data(), reply.data(), 100, 5000), 0);
    EXPECT_EQ(reply[72], 3);
    EXPECT_EQ(counterOf(state->sendIv), sent + 1);
    EXPECT_EQ(counterOf(state->recvIv), received + 1);

    close(c);
    // Two driver channels close: that of the status query made at initialization, and this one.
    ASSERT_TRUE(SimControl::waitForEvents("disconnect", 2));
    logins = requestsOf(0x0078);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1]["operation"].asString(), "logout");
    // The logout still belongs to the session, so it has to go out before the client drops its id.
    EXPECT_EQ(logins[1]["sessionState"].asString(), "current");

    // No password, key or session id in the debug log or the journal.
    std::string debug = debugLog();
    std::string journal = kivtest::readFile(SimControl::journalPath());
    EXPECT_NE(debug.find("ChanSecurity: CHANNEL"), std::string::npos) << "the log was written";
    // Looks for the password and the session id as they stand, in both files. The check above that
    // the log holds something keeps this from passing on an empty file.
    for (const std::string& secret : {std::string(kPassword), id}) {
        EXPECT_EQ(debug.find(secret), std::string::npos) << secret;
        EXPECT_EQ(journal.find(secret), std::string::npos) << secret;
    }
}

TEST_P(SecuredChannel, WrongPasswordAndSessionTokenAreRefused)
{
    ASSERT_EQ(useUser(kUser, "not-the-password"), 0);
    HCHANNEL c = open();
    // The channel is created without complaint; the wrong password shows only when the first
    // sealed command needs a login.
    EXPECT_EQ(verify(c), EACCES);
    EXPECT_EQ(ChanVerifyCredentials(), EACCES);
    EXPECT_NE(debugLog().find("ChanVerifyCredentials: Credentials ARE NOT valid"), std::string::npos);
    EXPECT_NE(debugLog().find("ChanSecurity: Login command failed (00000001)"), std::string::npos);

    CREDENTIALS token = {};
    token.CredentialType = CREDENTIAL_SESSION_TOKEN;
    std::strcpy(token.Token, "abcdefghijklmnopqrstuvwxyz012345");
    token.TokenLength = 32;
    // A session token can be set as credentials, but the channel cannot log in with one, so the
    // refusal comes from the client's own check of the type.
    ASSERT_EQ(ChanUseCredentials(&token), 0);
    EXPECT_EQ(verify(c), EACCES);
    EXPECT_NE(debugLog().find("ChanSec_Authenticate: Invalid CredentialType"), std::string::npos);

    ASSERT_EQ(useUser(kUser, kPassword), 0);
    // The same handle is used throughout: a refused login does not spoil the channel for later
    // credentials.
    EXPECT_EQ(verify(c), 0) << "the next preparation logs in with the new credentials";
    EXPECT_EQ(ChanVerifyCredentials(), 0);
}

TEST_P(SecuredChannel, CertificateLogin)
{
    struct Case {
        const char* name;
        const char* keyArguments;
        bool pkcs12;
    } cases[] = {
        {"rsa", "-newkey rsa:2048", false},
        {"ec", "-newkey ec -pkeyopt ec_paramgen_curve:P-384", false},
        {"pkcs12", "-newkey rsa:2048", true},
    };
    Json::Value registered(Json::arrayValue);
    for (const Case& k : cases) {
        std::string base = dir.file(k.name);
        // The private key is encrypted with a passphrase, so the login also has to use
        // pszKeyPassword. The stranger's key below is made with -nodes and needs none.
        openssl(std::string("req -x509 ") + k.keyArguments + " -sha256 -days 2 -subj /CN=kiv-" + k.name +
                " -passout pass:key-pass -keyout " + base + ".key -out " + base + ".pem");
        if (k.pkcs12)
            openssl("pkcs12 -export -in " + base + ".pem -inkey " + base +
                    ".key -passin pass:key-pass -passout " + "pass:key-pass -out " + base + ".p12");
        registered.append(kivtest::readFile(base + ".pem"));
    }
    Json::StreamWriterBuilder writer;
    // Without indentation the array is written on one line; the line breaks inside the
    // certificates are escaped in their strings.
    writer["indentation"] = "";
    // Not registered with the processor: refused.
    std::string stranger = dir.file("stranger");
    openssl("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=stranger -keyout " + stranger +
            ".key -out " + stranger + ".pem");

    // Rounds 0 to 2 use the registered certificates and round 3 the stranger. cases has only three
    // entries, so each use of cases[i] has to be guarded by known.
    for (int i = 0; i <= 3; ++i) {
        bool known = i < 3;
        std::string base = known ? dir.file(cases[i].name) : stranger;
        SCOPED_TRACE(base);
        if (i == 0)
            setState("processor.clientCertificates", Json::writeString(writer, registered));
        CREDENTIALS credentials = {};
        credentials.CredentialType = CREDENTIAL_CERTIFICATE;
        // The credentials hold bare pointers into these strings, which therefore have to live
        // until the end of the round.
        std::string pem = base + ".pem";
        std::string key = base + ".key";
        std::string p12 = base + ".p12";
        if (known && cases[i].pkcs12) {
            credentials.Certificate.pszPfxFile = const_cast<char*>(p12.c_str());
        } else {
            credentials.Certificate.pszCertificateFile = const_cast<char*>(pem.c_str());
            credentials.Certificate.pszPrivateKeyFile = const_cast<char*>(key.c_str());
        }
        credentials.Certificate.pszKeyPassword = const_cast<char*>(known ? "key-pass" : "");
        ASSERT_EQ(ChanUseCredentials(&credentials), 0);
        HCHANNEL c = open();
        EXPECT_EQ(verify(c), known ? 0 : EACCES);
        std::vector<Json::Value> logins = requestsOf(0x014A);
        // Each round opens a new channel and so logs in once, the refused one included: after
        // round i there are i + 1 requests.
        ASSERT_EQ(logins.size(), static_cast<size_t>(i + 1));
        EXPECT_TRUE(logins.back()["sealed"].asBool());
        EXPECT_EQ(logins.back()["size"].asUInt(), 3600u + 48u);
        if (known) {
            uint32_t privileges = 0;
            EXPECT_EQ(ChanGetUserPrivileges(&privileges), 0);
            EXPECT_EQ(privileges, 0x7FFFFFFFu);
            EXPECT_EQ(logins.back()["replies"][0]["size"].asUInt(), 44u + 16u);
        }
        close(c);
    }
}

TEST_P(SecuredChannel, BadTagAdvancesTheCounterAndTheChannelRecovers)
{
    ASSERT_EQ(useUser(kUser, kPassword), 0);
    HCHANNEL c = open();
    ASSERT_EQ(verify(c), 0);
    ChanSecState* state = ChanSecStateOf(c);
    uint32_t received = counterOf(state->recvIv);

    // 292 is kVerifyCommand, so the damage hits the reply to the check and not the login or the
    // agreement.
    sim->expectOk(R"({"cmd":"fault","kind":"tamper","command":292})");
    EXPECT_EQ(verify(c), EACCES);
    EXPECT_EQ(counterOf(state->recvIv), received + 1) << "a failed opening still counts";
    EXPECT_NE(debugLog().find("ChanSec_ProcessRecvPacket: GCM tag mismatch"), std::string::npos);
    EXPECT_EQ(ChanNeedsReset(c), 1) << "the counters cannot be trusted any more";

    // The next exchange creates the driver channel again and negotiates afresh.
    ASSERT_EQ(verify(c), 0);
    // One agreement and one login from before the damage, and one of each from the recovery, which
    // needed no call to ChanReset.
    EXPECT_EQ(requestsOf(0x0141).size(), 2u);
    EXPECT_EQ(requestsOf(0x0078).size(), 2u);
    EXPECT_EQ(SimControl::events("connect").size(), 3u) << "status query, first and second channel";
}

TEST_P(SecuredChannel, ReplayedPacketsAreRefused)
{
    ASSERT_EQ(useUser(kUser, kPassword), 0);
    HCHANNEL c = open();
    ASSERT_EQ(verify(c), 0);

    // A reply that arrives twice: the copy does not open with the next counter.
    sim->expectOk(R"({"cmd":"fault","kind":"duplicate","command":292})");
    ASSERT_EQ(verify(c), 0);
    // The first copy answered the previous call. The second is still queued and is read here as
    // the reply, but it was sealed under a counter value already used. The call after this one
    // starts over with a new agreement.
    EXPECT_EQ(verify(c), EACCES);
    EXPECT_EQ(verify(c), 0);
    EXPECT_EQ(requestsOf(0x0141).size(), 2u);

    // A request sent again as it was: the processor refuses it, sealed so
    // that the client can read the refusal, forgets the agreement and ends
    // the connection; the client finds the channel broken and starts over.
    CHANHDR sealed = ChanReadHeader(c->sendBuffer);
    // The length is in the low 14 bits of the size field, so the two bits above them are masked
    // off. The send buffer still holds the last request in its sealed form.
    std::vector<uint8_t> copy(c->sendBuffer, c->sendBuffer + (sealed.Size & 0x3FFF));
    uint32_t status = 0;
    // Goes straight to the driver and past the sealing, so the client's send counter does not move
    // and the processor sees a counter it has already used.
    ASSERT_EQ(DmxCiSend(c->driver, copy.data(), static_cast<uint32_t>(copy.size()), &status), copy.size());
    std::vector<uint8_t> answer(4096);
    uint32_t timeout = 5000;
    uint32_t n = DmxCiRecv(c->driver, answer.data(), 4096, &status, &timeout);
    // The plain refusal is 12 bytes, an 8-byte header and a 4-byte code, and the tag adds 16.
    ASSERT_EQ(n, 12u + 16u);
    std::vector<uint8_t> opened(24);
    uint32_t length = static_cast<uint32_t>(opened.size());
    // Opened through the client's own routine, because the reply bypassed ChanPacketExchange.
    // length is the capacity on the way in, 24, and the plain size on the way out, 12.
    ASSERT_EQ(ChanSec_ProcessRecvPacket(c, answer.data(), n, opened.data(), &length), 0);
    ASSERT_EQ(length, 12u);
    uint32_t code = 0;
    std::memcpy(&code, opened.data() + 8, 4);
    EXPECT_EQ(code, 0xFFFF0004u);
    EXPECT_EQ(SimControl::requests().back()["refused"].asString(), "bad-tag");
    EXPECT_EQ(verify(c), EPIPE) << "the processor ended the connection";
    EXPECT_EQ(ChanReset(c, 1), 0);
    EXPECT_EQ(verify(c), 0);
    // The agreements are the first one, that after the duplicated reply and that after the reset.
    EXPECT_EQ(requestsOf(0x0141).size(), 3u);
}

TEST_P(SecuredChannel, RequestThatDoesNotOpenRunsNothingAndTheClientRecovers)
{
    for (int state : {3, 4}) {
        SCOPED_TRACE("state " + std::to_string(state));
        setState("processor.securityState", std::to_string(state));
        ASSERT_EQ(useUser(kUser, kPassword), 0);
        HCHANNEL c = open();
        MPIF::Session session(c, false);
        // A key for each state, T3 and T4, so that an entry stored in the first round cannot
        // satisfy the check in the second.
        const std::string key = "T" + std::to_string(state);
        auto stored = [&] {
            // Asks the simulator for its store directly and not over the channel, so the answer
            // does not depend on what the client believes.
            Json::Value tmp = sim->expectOk(R"({"cmd":"get","path":"blobStore.namespaces.tmp"})")["value"];
            return tmp.isMember(key);
        };
        ASSERT_EQ(Zem::BLOB::Delete(&session, "tmp", "absent", nullptr), 2u) << "the channel is up";
        // Counted after the delete has forced the first agreement, so that the repair shows as
        // exactly one more.
        size_t agreements = requestsOf(0x0141).size();

        // 284 is 0x011C, the command that carries the blob operations. The damage is done to the
        // request, unlike the tampered reply in the test above.
        sim->expectOk(R"({"cmd":"fault","kind":"tamper-request","command":284})");
        EXPECT_EQ(Zem::BLOB::Create(&session, "tmp", key.c_str(), nullptr, nullptr),
                  Zem::BLOB::kTransactionFailed);
        EXPECT_EQ(session.lastResult, EACCES) << "the refusal was read";
        Json::Value refused = requestsOf(0x011C).back();
        EXPECT_EQ(refused["fault"].asString(), "tamper-request");
        EXPECT_EQ(refused["refused"].asString(), "bad-tag");
        EXPECT_FALSE(refused.isMember("op")) << "nothing read of a payload that did not open";
        EXPECT_EQ(refused["replies"][0]["flags"].asUInt(), 1u) << "the refusal came sealed";
        EXPECT_FALSE(stored()) << "the simulator ran nothing it could not open";

        // The command layer repairs the channel the processor ended.
        EXPECT_EQ(Zem::BLOB::Create(&session, "tmp", key.c_str(), nullptr, nullptr), 0u);
        // The second create with the same key succeeds, which also shows that the failed one left
        // nothing behind.
        EXPECT_TRUE(stored());
        EXPECT_EQ(requestsOf(0x0141).size(), agreements + 1);
        EXPECT_EQ(requestsOf(0x011C).back()["sessionState"].asString(), "current");
        close(c);
    }
}

// State 3 accepts the check without a login, while 4, 5 and 6 refuse it. With a login all four
// accept it on a sealed channel.
TEST_P(SecuredChannel, SecurityStates)
{
    struct Case {
        int state;
        bool login;
        bool sealedChannel;
        int result;
    } cases[] = {
        {3, false, true, 0},  {4, false, true, EACCES},  {5, false, true, EACCES}, {6, false, true, EACCES},
        {3, true, true, 0},   {4, true, true, 0},        {5, true, true, 0},       {6, true, true, 0},
        {3, false, false, 0}, {4, false, false, EACCES},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("state " + std::to_string(k.state) + (k.login ? " with login" : "") +
                     (k.sealedChannel ? "" : " unsecured"));
        setState("processor.securityState", std::to_string(k.state));
        if (k.login) {
            ASSERT_EQ(useUser(kUser, kPassword), 0);
        } else {
            // Has to be set explicitly, since the last two rows follow rows that logged in and
            // would otherwise keep using those credentials.
            CREDENTIALS none = {};
            none.CredentialType = CREDENTIAL_NONE;
            ASSERT_EQ(ChanUseCredentials(&none), 0);
        }
        // Security is switched off before the channel is created and on again at the end of the
        // round, so that only this row runs unsecured.
        if (!k.sealedChannel)
            ChanDisableSecurity();
        HCHANNEL c = open();
        EXPECT_EQ(verify(c), k.result);
        EXPECT_EQ(c->secured, k.sealedChannel);
        EXPECT_EQ(ChanVerifyCredentials(), k.sealedChannel ? k.result : EOPNOTSUPP)
            << "the credentials check";
        if (k.sealedChannel) {
            // The agreement comes before the question of a login, so it is in the journal even for
            // the rows that are refused.
            EXPECT_EQ(agreementOf(requestsOf(0x0141).back()), k.state == 6 ? "ecdhe" : form())
                << "CNSA always agrees by ECDHE";
        }
        if (k.sealedChannel && k.state > 3) {
            EXPECT_EQ(ChanSecurityRequired(), 1);
        }
        close(c);
        ChanEnableSecurity();
    }
}

TEST_P(SecuredChannel, CnsaNeedsFirmware140)
{
    ASSERT_EQ(useUser(kUser, kPassword), 0);
    setState("processor.securityState", "6");
    for (int minor : {39, 40}) {
        SCOPED_TRACE(minor);
        // Both firmware versions run in state 6 with valid credentials, so the minor number alone
        // decides: 1.39 is refused and 1.40 passes.
        setState("processor.firmware", R"({"major":1,"minor":)" + std::to_string(minor) + "}");
        size_t certificates = requestsOf(0x0140).size();
        HCHANNEL c = open();
        EXPECT_EQ(verify(c), minor == 39 ? EACCES : 0);
        if (minor == 39) {
            EXPECT_EQ(requestsOf(0x0140).size(), certificates)
                << "refused before the certificate is asked for";
            EXPECT_NE(debugLog().find("SuiteB/CNSA requires Zem 5 v1.40 or later"), std::string::npos);
        } else {
            EXPECT_EQ(agreementOf(requestsOf(0x0141).back()), "ecdhe");
        }
        close(c);
    }
}

TEST_P(SecuredChannel, PacketSizesAndClearKinds)
{
    HCHANNEL c = open();
    ASSERT_EQ(verify(c), 0);
    // 4048 plain bytes seal into exactly 4096; one more is refused unsent.
    Bytes largest = packet(4048, 0x0600, 0x0777);
    std::vector<uint8_t> reply(64);
    EXPECT_EQ(ChanPacketExchange(c, largest.data(), reply.data(), 64, 5000), ENOEXEC) << "unknown command";
    Json::Value last = SimControl::requests().back();
    EXPECT_EQ(last["len"].asUInt(), 4096u);
    EXPECT_TRUE(last["sealed"].asBool());
    EXPECT_EQ(last["replies"][0]["command"].asUInt(), 0xFFFFu) << "the error reply came sealed";
    // Taken after the largest packet went through, so an equal count later shows that the larger
    // one never left the client: 4049 + 48 would be 4097 bytes.
    size_t count = SimControl::requests().size();
    Bytes tooLarge = packet(4049, 0x0601, 0x0777);
    // EINVAL is the client's own refusal, whereas ENOEXEC above was the processor's answer to an
    // unknown command.
    EXPECT_EQ(ChanPacketExchange(c, tooLarge.data(), reply.data(), 64, 5000), EINVAL);
    EXPECT_EQ(SimControl::requests().size(), count);
    EXPECT_NE(debugLog().find("ChanSec_PrepareSendPacket: Packet is too large"), std::string::npos);

    // The event-log feeder's service travels in clear on a secured channel.
    Bytes feeder = packet(16, 0x0602, 0x0001, 0x11);
    EXPECT_EQ(ChanPacketExchange(c, feeder.data(), reply.data(), 64, 5000), ENOEXEC);
    last = SimControl::requests().back();
    EXPECT_EQ(last["service"].asUInt(), 0x11u);
    EXPECT_FALSE(last.isMember("sealed"));
    // Had either side counted the clear exchange, the next sealed packet would not open and this
    // check would fail.
    EXPECT_EQ(verify(c), 0) << "the counters are still in step";
}

TEST_P(SecuredChannel, ProcessorCertificateAndTrustAnchor)
{
    std::string other = dir.file("other");
    openssl(
        "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -days 2 -subj /CN=other-ca -keyout " +
        other + ".key -out " + other + ".pem");
    // Fetches the simulator's certificate material of one kind: "pem" is the certificate itself
    // and "anchor" the one to place in the anchor file for OwnCa.
    auto certificate = [&](const char* kind) {
        return sim->expectOk(std::string(R"({"cmd":"certificate","kind":")") + kind + R"("})");
    };
    enum Anchor { None, OwnCa, Itself, Unrelated };
    struct Case {
        const char* kind;
        Anchor anchor;
        int result;
        const char* message;
    } cases[] = {
        {"rsa", None, 0, "ChanSec_NegotiateEncryption: Unable to validate certificate"},
        {"selfsigned", None, 0, "Certificate is self-signed and can't be validated"},
        {"factory", None, 0, "Default Zem certificate can't be validated"},
        {"ec", None, ecdhe ? 0 : EACCES,
         ecdhe ? "Zem's ECDH public key verified" : "Certificate must use RSA"},
        {"rsa", OwnCa, 0, nullptr},
        {"rsa", Unrelated, EACCES, "Certificate isn't trusted by /etc/zem-ca.pem"},
        {"selfsigned", Itself, 0, "Certificate is pinned in /etc/zem-ca.pem"},
        {"selfsigned", Unrelated, EACCES, nullptr},
        {"factory", Itself, 0, "Certificate is pinned"},
        {"factory", Unrelated, EACCES, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " anchor " + std::to_string(k.anchor));
        Json::Value material = certificate(k.kind);
        // Removes the anchor of the previous row first, since a row with None writes no file.
        unlink(kZemAnchor);
        // Itself puts the unrelated certificate ahead of the processor's own, so the match has to
        // be found beyond the first entry of the file.
        if (k.anchor == OwnCa)
            kivtest::writeFile(kZemAnchor, material["anchor"].asString());
        else if (k.anchor == Itself)
            kivtest::writeFile(kZemAnchor, kivtest::readFile(other + ".pem") + material["pem"].asString());
        else if (k.anchor == Unrelated)
            kivtest::writeFile(kZemAnchor, kivtest::readFile(other + ".pem"));
        setState("processor.certificate", std::string("\"") + k.kind + "\"");
        // Empties the log so that the expected message can come only from this row.
        kivtest::writeFile(log, "");
        size_t agreements = requestsOf(0x0141).size();
        HCHANNEL c = open();
        EXPECT_EQ(verify(c), k.result);
        if (k.message) {
            EXPECT_NE(debugLog().find(k.message), std::string::npos) << debugLog();
        }
        if (k.result != 0) {
            // The refusal has to come before any key material is sent, so the number of agreements
            // must not change.
            EXPECT_EQ(requestsOf(0x0141).size(), agreements)
                << "no key agreement with an untrusted processor";
        }
        close(c);
    }
}

TEST_P(SecuredChannel, LogoutAtTheLastTerminate)
{
    ASSERT_EQ(useUser(kUser, kPassword), 0);
    HCHANNEL c = open();
    ASSERT_EQ(verify(c), 0);
    // Forgotten here but deliberately left open: the last ChanTerminate has to close it, and
    // TearDown must not do so again.
    channels.clear();
    ASSERT_EQ(ChanTerminate(), 0);
    initialized = 0;
    std::vector<Json::Value> logins = requestsOf(0x0078);
    // The login from the check and the logout from the terminate.
    ASSERT_EQ(logins.size(), 2u) << "the channel the module closes logs out first";
    EXPECT_EQ(logins[1]["operation"].asString(), "logout");
    EXPECT_EQ(logins[1]["replies"][0]["size"].asUInt(), 56u + 16u);
    EXPECT_EQ(debugLog().find("Logout transaction failed"), std::string::npos);
}

// The logout at close waits for its reply outside the module lock, which
// every other channel's operations take to check their handle.
TEST_P(SecuredChannel, SlowLogoutDoesNotStallAnotherChannel)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_EQ(useUser(kUser, kPassword), 0);
    HCHANNEL slow = open();
    HCHANNEL quick = open();
    ASSERT_EQ(verify(slow), 0);
    ASSERT_EQ(verify(quick), 0);
    // 120 is 0x0078, which serves both login and logout. It is set after both channels have logged
    // in, so the delay falls on the logout.
    sim->expectOk(R"({"cmd":"fault","kind":"delay","ms":1500,"command":120})");

    auto start = Clock::now();
    std::thread closing([&] { ChanClose(slow); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto pingStart = Clock::now();
    EXPECT_EQ(ChanPing(quick), 0);
    // If the close held the lock while waiting, the ping would take about 1300 ms, the 1500 ms
    // delay less the 200 ms slept.
    EXPECT_LT(Clock::now() - pingStart, std::chrono::milliseconds(700));
    closing.join();
    // Done only after the join. The thread called ChanClose directly and left the vector alone, so
    // the entry is still there and has to go before TearDown.
    channels.erase(std::find(channels.begin(), channels.end(), slow));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400)) << "the close waited for the logout";
    std::vector<Json::Value> logins = requestsOf(0x0078);
    // Two logins and one logout, as the quick channel is still open.
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[2]["operation"].asString(), "logout");
}

TEST_P(SecuredChannel, GenerationFourHasNoSecurity)
{
    // SetUp initialized the module against generation 5, so it is ended and started again for the
    // changed generation to take effect.
    ChanTerminate();
    initialized = 0;
    setState("processor.generationNumber", "4");
    ASSERT_EQ(ChanInitialize(), 0);
    initialized = 1;
    ASSERT_EQ(useUser(kUser, kPassword), 0);
    EXPECT_EQ(ChanSecuritySupported(), 0);
    EXPECT_TRUE(ChanCredentialsInPlace());
    HCHANNEL c = open();
    EXPECT_FALSE(c->secured);
    // The check succeeds in clear, and the journal confirms below that neither a certificate
    // request nor a login was sent.
    EXPECT_EQ(verify(c), 0);
    EXPECT_EQ(ChanVerifyCredentials(), 0);
    EXPECT_EQ(ChanGetSecurityMode(), 1);
    uint8_t session[32];
    uint32_t length = sizeof session;
    EXPECT_EQ(ChanGetSessionKey(c, session, &length), EOPNOTSUPP);
    EXPECT_TRUE(requestsOf(0x0140).empty());
    EXPECT_TRUE(requestsOf(0x0078).empty());
    EXPECT_FALSE(requestsOf(kVerifyCommand)[0].isMember("sealed"));
}

TEST_P(SecuredChannel, RedfishOverASealedChannel)
{
    // High Security: the Redfish login hands its credentials to the channel,
    // whose session id becomes the Redfish session token.
    setState("processor.securityState", "4");
    MPIF::Session session;
    // The session creates a channel of its own, which is not in channels; session.Close() at the
    // end has to close it.
    ASSERT_EQ(session.Create(0), 0);
    auto client = std::make_unique<redfish::Client>();
    ASSERT_EQ(client->UseLocalServer(&session), 0);
    ASSERT_EQ(client->Login(kUser, kPassword), 0);
    uint8_t id[32];
    uint32_t length = sizeof id;
    ASSERT_EQ(ChanGetSessionKey(session.channel, id, &length), 0);
    // Both strings are built with explicit lengths, as the 32-byte id has no terminator in its
    // buffer.
    EXPECT_EQ(std::string(client->SessionToken().c_str(), client->SessionToken().Length()),
              std::string(reinterpret_cast<char*>(id), 32));
    redfish::Response reply;
    ASSERT_EQ(client->Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &reply), 0);
    EXPECT_EQ(reply.statusCode, 200);
    std::vector<Json::Value> blobs = requestsOf(0x011C);
    ASSERT_FALSE(blobs.empty());
    EXPECT_TRUE(blobs.back()["sealed"].asBool());
    EXPECT_EQ(blobs.back()["sessionState"].asString(), "current");
    // The client works over the session's channel, so it goes first; closing the session then
    // sends the logout checked below.
    client.reset();
    session.Close();
    EXPECT_EQ(requestsOf(0x0078).back()["operation"].asString(), "logout");
}

INSTANTIATE_TEST_SUITE_P(KeyAgreement, SecuredChannel, ::testing::Values("rsa", "ecdhe"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The parameter itself becomes the last part of the test name, so a
                             // filter on "rsa" or "ecdhe" can give each form its own process.
                             return std::string(info.param);
                         });

}  // namespace
