// The REST client against the simulator: the result scale, the re-login and
// its one repeat, the login roads by security state, the ETag, the
// security-state query of every call and the firmware version.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "rest/redfishlib.h"
#include "restfixture.h"

namespace {

using resttest::kPassword;
using resttest::kSystem;
using resttest::kUser;

// The tests script the simulator's answers for this URI themselves, so status, headers and body
// are whatever a row of the test says.
const char kProbe[] = "/redfish/v1/Probe/";

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// The client is built by each test and not in SetUp, because its constructor already logs in: the
// security state, a scripted channel and the credentials have to be in place before make() runs.
class RedfishLib : public resttest::RestTest {
protected:
    // The client is destroyed first, while a scripted channel that a test installed is still
    // there; removing the channel first would take it away under a live client.
    void TearDown() override
    {
        lib.reset();
        resttest::ScriptedChannel::remove();
    }
    // Assigning to lib constructs the new client, login included, before the old one is destroyed.
    // Tests that make one client per row therefore call lib.reset() at the end of the row, so that
    // two sessions do not overlap.
    void make(const QString& user = QString(), const QString& password = QString(),
              const QString& certificate = QString(), const QString& key = QString())
    {
        lib = std::make_unique<CRedfishLib>(user, password, true, certificate, key, QString());
    }
    // Returns the client's result code and leaves the reply in body and etag. Both are cleared
    // first, so that a check after the call cannot pass on what an earlier call left there.
    int call(const QString& operation, const QString& link, const QString& payload = QString())
    {
        body.clear();
        etag.clear();
        return lib->executeRedfishCall(operation, link, payload, body, etag, 0);
    }

    std::unique_ptr<CRedfishLib> lib;
    QByteArray body;
    QString etag;
};

TEST_F(RedfishLib, StatusesOnTheResultScale)
{
    make();
    // One scripted answer and the result it must give. The rows with a "text" body show that a 200
    // without an object gives 23 for a read, however the operation's name is cased, while the same
    // answer to rawput counts as success.
    struct Case {
        const char* operation;
        int status;
        const char* body;  // JSON of the answer's body; null for none
        int result;
    } cases[] = {
        {"rawget", 200, R"({"Id":"p"})", 0},
        {"rawget", 201, R"({"Id":"p"})", 0},
        {"rawget", 202, R"({"Id":"p"})", 32},
        {"rawget", 204, nullptr, 20},
        {"rawget", 400, R"({"error":{}})", 21},
        {"rawget", 401, R"({"error":{}})", 22},
        {"rawget", 404, R"({"error":{}})", 72},
        {"rawget", 412, R"({"error":{}})", 17},
        {"rawget", 415, R"({"error":{}})", 99},
        {"rawget", 500, R"({"error":{}})", 18},
        {"rawget", 503, R"({"error":{}})", 32},
        {"rawget", 200, R"({"text":"no object here"})", 23},
        {"RAWGET", 200, R"({"text":"no object here"})", 23},
        {"rawput", 200, R"({"text":"no object here"})", 0},
        {"rawpatch", 204, nullptr, 20},
        {"rawpost", 201, R"({"Id":"p"})", 0},
        {"rawdelete", 200, R"({"Id":"p"})", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.operation) + " " + std::to_string(k.status));
        // The answer is put together as JSON text and names no method, so one form serves reads,
        // writes and deletes. The 404 row gives
        // {"uri":"/redfish/v1/Probe/","status":404,"count":0,"body":{"error":{}}}; a null body
        // leaves the key out altogether.
        std::string answer = R"({"uri":")" + std::string(kProbe) + R"(","status":)" +
                             std::to_string(k.status) + R"(,"count":0)" +
                             (k.body ? std::string(R"(,"body":)") + k.body : std::string()) + "}";
        answers("[" + answer + "]");
        // The payload goes along with every operation, since a write without content ends with 1
        // before it is sent and would not reach the scripted status.
        EXPECT_EQ(
            call(QString::fromLatin1(k.operation), QString::fromLatin1(kProbe), QStringLiteral("{\"a\":1}")),
            k.result);
        // Error replies are checked too: a 400 must still hand back its body. With an empty body
        // substr(0, 1) yields an empty string, so the check fails cleanly instead of throwing.
        if (k.body && k.status != 204 && std::string(k.body).find("\"text\"") == std::string::npos) {
            EXPECT_EQ(text(body).substr(0, 1), "{") << "the reply body is handed back";
        }
    }
    answers("[]");
    EXPECT_EQ(call(QStringLiteral("rawfetch"), QString::fromLatin1(kProbe)), 1);
    EXPECT_TRUE(log->has("ERROR", "The provided operation does not correspond to any of the existing calls"));

    // A write with nothing to send is refused before anything is sent.
    size_t before = exchanges().size();
    EXPECT_EQ(call(QStringLiteral("rawpatch"), QString::fromLatin1(kSystem), QString()), 1);
    EXPECT_EQ(exchanges().size(), before);
}

TEST_F(RedfishLib, UrlsInTheContentOfAFailedWriteAreLoggedMasked)
{
    make();
    answers(R"([{"uri":"/redfish/v1/Probe/","status":400,"count":0,"body":{"error":{}}}])");
    // Three cases in one content: a password with a space, a password that itself holds an @
    // behind an upper-case scheme, and a URL without a user part. For the second the mask has to
    // run up to the last @ before the host, since stopping at the first would leave ssw0rd@ in the
    // log; the third must stay as it is.
    const QString content = QStringLiteral(
        R"({"BaselineUri":"https://admin:pass word@repo.example/b.iso",)"
        R"("Mirror":"HTTPS://admin:p@ssw0rd@repo.example/c.iso","Plain":"http://repo.example/d.iso"})");
    EXPECT_EQ(call(QStringLiteral("rawpatch"), QString::fromLatin1(kProbe), content), 21);
    EXPECT_TRUE(log->has("INFO",
                         R"(Content provided for the Transaction is : {"BaselineUri":"https://<********>)"
                         R"(repo.example/b.iso","Mirror":"https://<********>repo.example/c.iso",)"
                         R"("Plain":"http://repo.example/d.iso"})"))
        << log->text();
    // The fragment "ssw0rd" is the part behind the password's own @, so it finds a mask that ended
    // too early, which a search for the whole password would miss.
    for (const char* secret : {"pass word", "ssw0rd", "admin:"})
        EXPECT_EQ(log->text().find(secret), std::string::npos) << secret;
}

TEST_F(RedfishLib, UnauthorizedLogsInAgainAndRepeatsOnce)
{
    make();
    ASSERT_EQ(logins(), 1);
    // This answer has no count and serves one request: the first GET gets the 401, and the repeat
    // after the new login reaches the simulator's own resource, whose Id is 1.
    answers(R"([{"method":"GET","uri":"/redfish/v1/Systems/1/","status":401,"body":{"error":{}}}])");
    EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0);
    EXPECT_NE(text(body).find("\"Id\":\"1\""), std::string::npos) << "the repeat's body";
    EXPECT_EQ(logins(), 2);
    EXPECT_EQ(exchanges("GET", kSystem).size(), 2u);
    // Ending the client's session and transport does not end the channel
    // module under the client's own channel: the re-login closes a live one.
    EXPECT_EQ(log->count("INFO", "Channel close return code is 0"), 1);

    // With a count of 2 the first GET and its repeat both get the 401, so the call ends with 22.
    // Logins go from 2 to 4, one after each 401, and the GETs also from 2 to 4, which shows that
    // no third attempt follows.
    answers(
        R"([{"method":"GET","uri":"/redfish/v1/Systems/1/","status":401,"body":{"error":{}},"count":2}])");
    EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 22);
    EXPECT_EQ(logins(), 4) << "the repeat logs in again but is not repeated";
    EXPECT_EQ(exchanges("GET", kSystem).size(), 4u);
    EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0) << "the new session serves";
}

TEST_F(RedfishLib, EtagIsTheTextBetweenTheFirstTwoQuotesOfTheFirstEtag)
{
    make();
    // A header line and the text expected from it. A weak tag loses its W/ prefix together with
    // the quotes, a value without quotes is taken whole, one with a single quote gives what
    // follows it, and of two headers the first counts, whatever its case.
    struct Case {
        const char* headers;
        const char* etag;
    } cases[] = {
        {R"([["ETag","\"0a1b\""]])", "0a1b"},
        {R"([["ETag","W/\"weak-7\""]])", "weak-7"},
        {R"([["etag","\"lower\""],["ETag","\"second\""]])", "lower"},
        {R"([["ETag","bare"]])", "bare"},
        {R"([["ETag","\"open"]])", "open"},
        {"[]", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.headers);
        answers(R"([{"uri":"/redfish/v1/Probe/","status":200,"body":{"Id":"p"},"headers":)" +
                std::string(k.headers) + "}]");
        ASSERT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kProbe)), 0);
        // For the row without headers this relies on call() having cleared etag; otherwise "open"
        // from the row before would still be there.
        EXPECT_EQ(etag.toStdString(), k.etag);
    }
}

TEST_F(RedfishLib, EveryCallAsksTheSecurityStateOnce)
{
    make();
    ASSERT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0);
    // The node and connection of this exchange identify the client's own channel, so that queries
    // made over other connections are left out of the count.
    const Json::Value first = exchanges().back();
    auto statusQueries = [&] {
        size_t n = 0;
        for (const Json::Value& r : requestsOf(0x0002))
            n += r["node"] == first["node"] && r["conn"] == first["conn"];
        return n;
    };
    // Taken after the first call, so that queries made during construction and login do not count;
    // the three calls below must then add exactly three.
    const size_t before = statusQueries();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0);
    EXPECT_EQ(statusQueries(), before + 3);
}

// Which failures log in again and repeat, by security state and credentials:
// 22 and 124 always, 125 with a user name and password (or a certificate)
// held, 128 outside Production.
TEST_F(RedfishLib, LoginAgainByResultSecurityStateAndCredentials)
{
    resttest::ScriptedChannel::install();
    // The same failure appears with different settings to separate the conditions: 125 in
    // Production is repeated with credentials and handed back without them, while 128 in
    // Production is handed back even with them.
    struct Case {
        int state;
        bool credentials;
        int failure;  // the REST result the failure maps to
        bool again;
    } cases[] = {
        {resttest::kProduction, false, 124, true},  {resttest::kProduction, false, 125, false},
        {resttest::kProduction, true, 125, true},   {resttest::kProduction, false, 128, false},
        {resttest::kProduction, true, 128, false},  {resttest::kHighSecurity, true, 128, true},
        {resttest::kHighSecurity, true, 125, true}, {resttest::kHighSecurity, true, 124, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("state " + std::to_string(k.state) + (k.credentials ? " with" : " without") +
                     " credentials, failure " + std::to_string(k.failure));
        setSecurityState(k.state);
        if (k.credentials)
            make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        else
            make();
        ASSERT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0);
        // A BLOB command in between starts and ends a channel module use of
        // its own; the client's channel stays.
        ASSERT_EQ(call(QStringLiteral("qvgooey"), QStringLiteral("--list --namespace tmp")), 0);
        // Read after the BLOB command, so that a login made up to that point is not taken for one
        // caused by the failure.
        const int before = logins();
        // The channel fails with an errno that the client maps to its own result: ENODEV to 124,
        // EACCES to 125, ENOEXEC to 128. The failure hits one exchange, so a repeat succeeds and
        // the call gives 0; without a repeat the mapped result comes back.
        resttest::ScriptedChannel::failRedfish(k.failure == 124   ? ENODEV
                                               : k.failure == 125 ? EACCES
                                                                  : ENOEXEC);
        EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), k.again ? 0 : k.failure);
        EXPECT_EQ(logins(), before + (k.again ? 1 : 0));
        EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0) << "the client serves on";
        lib.reset();
    }

    // A state the query cannot tell counts as not "Production": 128 logs in again.
    setSecurityState(resttest::kProduction);
    make();
    ASSERT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0);
    const int before = logins();
    // Unlike the failed exchange, this stays on until it is switched off, which has to happen
    // before the last call, where the client must work normally again.
    resttest::ScriptedChannel::failStatus(true);
    resttest::ScriptedChannel::failRedfish(ENOEXEC);
    call(QStringLiteral("rawget"), QString::fromLatin1(kSystem));
    resttest::ScriptedChannel::failStatus(false);
    EXPECT_TRUE(log->has("INFO", "Security State in Zem is unknown"));
    EXPECT_GT(logins(), before);
    EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0) << "the client serves on";
}

TEST_F(RedfishLib, LoginRoads)
{
    struct Case {
        const char* name;
        int state;
        const char* user;
        const char* password;
        int login;     // the login's result
        size_t posts;  // session POSTs it made
        size_t channelLogins;
        int get;  // a GET after it
    } cases[] = {
        {"Production without credentials", 3, "", "", 0, 1, 0, 0},
        {"Production with credentials: the default ones", 3, kUser, kPassword, 0, 1, 0, 0},
        {"High Security without credentials: attached only", 4, "", "", 0, 0, 0, 1},
        {"High Security with credentials: the channel's login", 4, kUser, kPassword, 0, 0, 1, 0},
        {"a user name without a password: not attached", 4, kUser, "", -1, 0, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        setSecurityState(k.state);
        // The simulator's records and the log grow from row to row, so each count is taken before
        // the client is made and compared as a difference.
        const size_t posts = sessionPosts();
        const size_t channelLogins = requestsOf(0x0078).size();
        const std::string record = "In CRedfishLib(), retCode of login is " + std::to_string(k.login);
        const int records = log->count("INFO", record);
        make(QString::fromLatin1(k.user), QString::fromLatin1(k.password));
        EXPECT_EQ(log->count("INFO", record), records + 1);
        EXPECT_EQ(sessionPosts(), posts + k.posts);
        std::vector<Json::Value> byPassword = requestsOf(0x0078);
        // An assertion that ends the test, because back() below must not be called on an empty
        // list.
        ASSERT_EQ(byPassword.size(), channelLogins + k.channelLogins);
        if (k.channelLogins) {
            EXPECT_EQ(byPassword.back()["user"].asString(), kUser);
        }
        if (k.posts) {
            EXPECT_EQ(exchanges("POST", resttest::kSessions).back()["body"]["UserName"].asString(), "")
                << "Production logs in with the default credentials";
        }
        // Any failure is folded to 1, as the row says only whether the GET works. The third row
        // needs this check: its login reports 0, yet the client is merely attached and the GET
        // fails.
        EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)) == 0 ? 0 : 1, k.get);
        lib.reset();
    }
}

TEST_F(RedfishLib, ChangedPasswordIsUsedAtTheNextLogin)
{
    // High Security is needed here because the given credentials are used there for the channel's
    // login; in Production the client logs in with the default ones and a changed password would
    // not show.
    setSecurityState(resttest::kHighSecurity);
    make(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    ASSERT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0);
    setState("processor.users.0.password", R"("a-new-password")");
    lib->setCredentials(QString::fromLatin1(kUser), QString());
    lib->setCredentials(QString::fromLatin1(kUser), QStringLiteral("a-new-password"));
    // Counted after both setCredentials() calls, so the one login expected below is the one that
    // the 401 brings about.
    const size_t channelLogins = channelLoginsOf(kUser);
    answers(R"([{"method":"GET","uri":"/redfish/v1/Systems/1/","status":401,"body":{"error":{}}}])");
    EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0)
        << "the channel logged in again with the new password";
    EXPECT_EQ(channelLoginsOf(kUser), channelLogins + 1) << "and not first with the old one";
    EXPECT_EQ(call(QStringLiteral("rawget"), QString::fromLatin1(kSystem)), 0);
}

// Last: the channel security remembers the first generation it learns for the
// whole process, and the other tests of this program need generation 5.
TEST_F(RedfishLib, FirmwareVersionOfGenerationsFourAndFive)
{
    make();
    // The minor number counts as hundredths: 2 and 30 give 2.3, 2 and 29 give 2.29. Generation 6
    // is the failing case, with both outputs at zero.
    struct Case {
        int generationNumber, major, minor;
        bool failed;
        int generation;
        float version;
    } cases[] = {
        {5, 2, 30, false, 5, 2.3f},
        {4, 2, 29, false, 4, 2.29f},
        {5, 1, 0, false, 5, 1.0f},
        {6, 2, 30, true, 0, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.generationNumber) + " " + std::to_string(k.major) + "." +
                     std::to_string(k.minor));
        setState("processor.generationNumber", std::to_string(k.generationNumber));
        merge(R"({"processor":{"firmware":{"major":)" + std::to_string(k.major) + R"(,"minor":)" +
              std::to_string(k.minor) + "}}}");
        // Both ways of asking must agree for every row: through the client's session and through
        // the static call that needs none. Both return true on failure.
        for (bool withoutSession : {false, true}) {
            int generation = 0;
            float version = 0.0f;
            const int warnings = log->count("WARN", "Unable to get firmwareversion");
            bool failed = withoutSession ? CRedfishLib::getFirmwareVersionWithoutSession(generation, version)
                                         : lib->getFirmwareVersion(generation, version);
            EXPECT_EQ(failed, k.failed);
            EXPECT_EQ(generation, k.generation);
            EXPECT_EQ(version, k.version);
            // The count before the call is the base, so a failing call must add exactly one
            // warning and a successful one none.
            EXPECT_EQ(log->count("WARN", "Unable to get firmwareversion"), warnings + (k.failed ? 1 : 0));
        }
    }
}

}  // namespace
