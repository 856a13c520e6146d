// The gateway's command-line road, against the fake tool (sim/hosttools/zemrest)
// copied to the tool's fixed path, under faketime (50 times faster): the
// output reading, the login and its payload file, the argument forms, the
// second attempt 9000 ms later with "-d", the new login after an AutoLogin,
// and what the log never shows.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/global.h"
#include "rest/risadapter.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

const char kToolDirectory[] = "/opt/kiv/rest/usr/sbin";
const char kTool[] = "/opt/kiv/rest/usr/sbin/zemrest";
const char kUser[] = "Administrator";
// The quotes, the backslash and the braces are there to upset JSON put together by hand. Pasted in
// without escaping, this text would close the password and add a member "x" to the payload, which
// the login test would see in its member count.
const char kPassword[] = "pa\"ss\\w\",\"x\":\"{rd}";
// The fake tool gives this token and the location below unless a test's scenario sets its own
// under "login".
const char kDefaultToken[] = "zemrest-session-1";
const char kDefaultLocation[] = "/redfish/v1/SessionService/Sessions/1/";

std::string decoded(const std::string& scrambled)
{
    // The text is copied into the string before the buffer goes back to releaseSecret, since the
    // pointer must not be used afterwards. A null result reads as an empty string.
    char* secret = CGlobal::decodeSecret(scrambled.c_str());
    std::string text = secret ? secret : "";
    CGlobal::releaseSecret(secret);
    return text;
}

std::vector<std::string> strings(const Json::Value& list)
{
    std::vector<std::string> out;
    for (const Json::Value& v : list)
        out.push_back(v.asString());
    return out;
}

// The log without white space: records are wrapped at 100 characters, and a
// wrapped piece loses its blanks at both ends.
std::string squeezed(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // can hold.
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    }
    return out;
}

// When the first record holding the text after the first record holding
// `after` was written.
QDateTime recordTime(const std::string& log, const std::string& after, const std::string& text)
{
    size_t at = log.find(after);
    // The second search starts behind the first match. A failed first search is passed on as it
    // is, because adding a length to npos would wrap round and search from near the start.
    at = at == std::string::npos ? at : log.find(text, at + after.size());
    if (at == std::string::npos)
        return QDateTime();
    // Steps back to the line that opens the record. If the record is the first in the log, rfind
    // gives npos and adding 1 turns it into 0, the start of the text.
    const size_t begin = log.rfind("\n[", at) + 1;
    // The time stands between the first and the second " :: " of the record; 4 is the length of
    // that separator.
    const size_t stamp = log.find(" :: ", begin) + 4;
    const size_t end = log.find(" :: ", stamp);
    return QLocale().toDateTime(QString::fromStdString(log.substr(stamp, end - stamp)),
                                QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

class ZemrestTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The set-up installs a program under a fixed system path and the tests delete files
        // there, so nothing may run outside the sandbox.
        ASSERT_TRUE(kivtest::inSandbox());
        // Has to be set before the adapter is made, because the adapter opens its lock file in
        // this directory on construction.
        CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
        CGlobal::serviceProcess = false;
        installTool();
        kivtest::clearFakeCalls();
        tool("{}");
        adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/kiv/bin"), false, true);
    }

    // Runs before every test, which is why a test may delete the tool without harm to the next
    // one.
    static void installTool()
    {
        ASSERT_EQ(
            kivtest::run(std::string("mkdir -p ") + kToolDirectory + " && install -m 0755 " +
                         kivtest::shellQuote(kivtest::sourcePath("sim/hosttools/zemrest")) + " " + kTool)
                .exitCode,
            0);
    }
    // The fake tool's scenario (the "zemrest" entry of the fakes' state).
    static void tool(const std::string& json) { kivtest::setFakeState(R"({"zemrest":)" + json + "}"); }
    // The tool's call records, oldest first; logins or commands only.
    static std::vector<Json::Value> records(bool logins)
    {
        std::vector<Json::Value> out;
        std::istringstream lines(kivtest::readFile("/run/kivfake/calls.jsonl"));
        std::string line;
        Json::CharReaderBuilder builder;
        // The call file holds one JSON object per line and is shared by the fake tools. Lines that
        // do not parse or come from another tool are passed over.
        while (std::getline(lines, line)) {
            Json::Value value;
            std::string errors;
            std::istringstream in(line);
            if (Json::parseFromStream(builder, in, &value, &errors) && value["tool"] == "zemrest" &&
                value["login"].asBool() == logins)
                out.push_back(value);
        }
        return out;
    }
    static std::vector<Json::Value> logins() { return records(true); }
    static std::vector<Json::Value> commands() { return records(false); }
    // A command's arguments after the program.
    static std::vector<std::string> arguments(const Json::Value& record)
    {
        std::vector<std::string> argv = strings(record["argv"]);
        return std::vector<std::string>(argv.begin() + 1, argv.end());
    }
    // With no match grep prints nothing, so an empty string means that no payload file was left
    // behind.
    static std::string payloadFiles() { return kivtest::run("ls /opt/kiv/bin | grep JsonPayload_").output; }

    int run(const char* verb, const char* target, bool binary = false)
    {
        output.clear();
        return adapter->runToolCommand(QString::fromLatin1(verb), QString::fromLatin1(target), output,
                                       binary);
    }
    void withCredentials()
    {
        adapter->setZemCredentials(QString::fromLatin1(kUser), QString::fromUtf8(kPassword));
    }

    // Declared before the adapter: it already captures while the adapter is made, and, as members
    // are destroyed in reverse order, it is still there when the adapter goes.
    std::unique_ptr<kivtest::LogCapture> log = std::make_unique<kivtest::LogCapture>();
    std::unique_ptr<CRISAdapter> adapter;
    QByteArray output;
};

TEST_F(ZemrestTool, OutputReadsOntoTheRestScale)
{
    struct Case {
        const char* verb;
        const char* output;
        int result;
    };
    // For a raw verb the status in brackets decides, and a rawget with 200 also needs an object,
    // otherwise the result is 23. Where two statuses appear, 404 wins over the later 200 and gives
    // 72. Return code 75 gives 110 whatever the status. For qvgooey and downloadcomp, in either
    // letter case, the return code alone counts: 0 gives 0 even beside a 404, and a missing line
    // gives 32.
    const Case cases[] = {
        {"rawget", "ZEMREST return code: 0\n[200]\n{}\n", 0},
        {"rawget", "ZEMREST return code: 0\n[200]\nno object\n", 23},
        {"rawpatch", "[200]\n", 0},
        {"rawpost", "[201]\n", 0},
        {"rawput", "[412]\n", 17},
        {"rawget", "[500]\n", 18},
        {"rawpatch", "[204]\n", 20},
        {"rawpost", "[400]\n", 21},
        {"rawget", "[401]\n", 22},
        {"rawget", "[404] then [200] {}\n", 72},
        {"rawput", "[415]\n", 99},
        {"rawget", "[302]\n", 32},
        {"rawget", "ZEMREST return code: 0\n", 32},
        {"rawget", "ZEMREST return code: 75\n[200]\n{}\n", 110},
        {"rawdelete", "ZEMREST return code: 75\n", 110},
        {"qvgooey", "ZEMREST return code: 0\n[404]\n", 0},
        {"QVGOOEY", "[200]\n{}\n", 32},
        {"downloadcomp", "ZEMREST return code: 3\n[200]\n", 32},
        {"DownloadComp", "ZEMREST return code: 75\n", 110},
        {"downloadcomp", "ZEMREST return code: 0\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(adapter->validateToolOutput(QString::fromLatin1(c.verb), QByteArray(c.output)), c.result)
            << c.verb << " " << c.output;
    }
}

TEST_F(ZemrestTool, PayloadFileNameCarriesTimeAndRole)
{
    // The last number of the time may have one to three digits, so it is not padded; the other
    // parts have a fixed width.
    const QRegularExpression form(QStringLiteral(
        R"(^/opt/kiv/bin/JsonPayload_\d\d-\d\d-\d{4}_\d\d-\d\d-\d\d-\d{1,3}_(ondemand|service)\.txt$)"));
    const QString oneShot = adapter->payloadFileName(QStringLiteral("/opt/kiv/bin"));
    EXPECT_TRUE(form.match(oneShot).hasMatch()) << oneShot.toStdString();
    EXPECT_TRUE(oneShot.endsWith(QStringLiteral("_ondemand.txt")));
    // The flag is global and read when the name is built. It is put back right after the call and
    // before the checks, so a failed check cannot leave it set.
    CGlobal::serviceProcess = true;
    const QString service = adapter->payloadFileName(QStringLiteral("/opt/kiv/bin"));
    CGlobal::serviceProcess = false;
    EXPECT_TRUE(service.endsWith(QStringLiteral("_service.txt"))) << service.toStdString();
    EXPECT_TRUE(form.match(service).hasMatch());
}

TEST_F(ZemrestTool, LoginThenCommandWithTokenAndCredentials)
{
    withCredentials();
    ASSERT_EQ(run("rawget", "/redfish/v1/Systems/1/"), 0);
    EXPECT_NE(output.indexOf("[200]"), -1) << "the caller gets the tool's output";

    const std::vector<Json::Value> login = logins();
    ASSERT_EQ(login.size(), 1u);
    const std::vector<std::string> loginArgs = arguments(login[0]);
    // Ten arguments: the verb with its payload file and switches, then user, password and the mark
    // that both are scrambled. Fixing the number keeps an extra argument from going unnoticed.
    ASSERT_EQ(loginArgs.size(), 10u);
    EXPECT_EQ(loginArgs[0], "--nologo");
    EXPECT_EQ(loginArgs[1], "rawpost");
    EXPECT_EQ(loginArgs[2].rfind("/opt/kiv/bin/JsonPayload_", 0), 0u) << loginArgs[2];
    EXPECT_EQ(std::vector<std::string>(loginArgs.begin() + 3, loginArgs.begin() + 5),
              (std::vector<std::string>{"--getheaders", "--service"}));
    EXPECT_EQ(loginArgs[5], "-u");
    EXPECT_EQ(decoded(loginArgs[6]), kUser) << "the user name travels scrambled";
    EXPECT_NE(loginArgs[6], kUser);
    EXPECT_EQ(loginArgs[7], "-p");
    EXPECT_EQ(decoded(loginArgs[8]), kPassword);
    EXPECT_EQ(loginArgs[9], "--enc");

    // The payload: private, a JSON object whose password arrived unchanged.
    const Json::Value& payload = login[0]["payload"];
    EXPECT_EQ(payload["mode"].asString(), "0600");
    ASSERT_TRUE(payload.isMember("json")) << payload["error"].asString();
    EXPECT_EQ(payload["json"]["path"].asString(), "/redfish/v1/Sessions/");
    EXPECT_EQ(payload["json"]["body"]["UserName"].asString(), kUser);
    // The fake tool records a hash in place of the password, so the expected value is worked out
    // from the same bytes. Any change made by escaping would alter it.
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray(kPassword), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(payload["json"]["body"]["Password"].asString(), "sha256:" + hash.toStdString());
    EXPECT_EQ(payload["json"].getMemberNames().size(), 2u);
    // Exactly UserName and Password: a third member would mean that part of the password had been
    // read as JSON.
    EXPECT_EQ(payload["json"]["body"].getMemberNames().size(), 2u);
    EXPECT_EQ(payloadFiles(), "") << "the payload file goes when the login ends";

    const std::vector<Json::Value> command = commands();
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(command[0]["cwd"].asString(), kToolDirectory);
    const std::vector<std::string> args = arguments(command[0]);
    // Seven arguments for the command itself, five for the credentials and, last, the session
    // token from the login.
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
              (std::vector<std::string>{"-v", "--nologo", "rawget", "/redfish/v1/Systems/1/", "--getheaders",
                                        "--response", "--service"}));
    EXPECT_EQ(args[7], "-u");
    EXPECT_EQ(decoded(args[8]), kUser);
    EXPECT_EQ(args[9], "-p");
    EXPECT_EQ(decoded(args[10]), kPassword);
    EXPECT_EQ(args[11], "--enc");
    EXPECT_EQ(args[12], std::string("--sessionid=") + kDefaultToken);

    EXPECT_EQ(log->count("INFO", "Setting the m_zemsessionid success"), 1);
    EXPECT_EQ(log->count("INFO", std::string("Session location is : ") + kDefaultLocation), 1);
    const std::string text = squeezed(log->text());
    // The "[INFO]" at the end is the start of the next record, joined on because the blanks are
    // gone. It proves that the logged command stops after --service, with nothing behind it.
    EXPECT_NE(text.find(squeezed("Running qvrest command with: --nologo rawpost " + loginArgs[2] +
                                 " --getheaders --service[INFO]")),
              std::string::npos);
    EXPECT_NE(text.find(squeezed("Running qvrest command with: -v --nologo rawget /redfish/v1/Systems/1/ "
                                 "--getheaders --response --service[INFO]")),
              std::string::npos)
        << "the log line holds neither credentials nor token";

    // The token is kept: the next command logs in no more.
    ASSERT_EQ(run("rawpatch", "/redfish/v1/Systems/1/"), 0);
    EXPECT_EQ(logins().size(), 1u);
}

TEST_F(ZemrestTool, ArgumentFormsOfEachVerb)
{
    struct Case {
        const char* verb;
        const char* target;
        bool binary;
        std::vector<std::string> args;
    };
    // No credentials are set in this test, so "-u", "-p" and "--enc" are missing from every form
    // and only the token remains.
    const std::string session = std::string("--sessionid=") + kDefaultToken;
    // The provider id goes with the writing verbs and not with rawget. The binary switch has an
    // effect for qvgooey only. A qvgooey target is split at the blank, and a target of a single
    // word, such as "list", is not passed on at all.
    const Case cases[] = {
        {"rawpatch",
         "/redfish/v1/x/",
         false,
         {"-v", "--nologo", "rawpatch", "/redfish/v1/x/", "--getheaders", "--response", "--service",
          "--providerid=KIV-PROVIDER", session}},
        {"rawdelete",
         "/redfish/v1/x/",
         true,
         {"-v", "--nologo", "rawdelete", "/redfish/v1/x/", "--getheaders", "--response", "--service",
          "--providerid=KIV-PROVIDER", session}},
        {"rawget",
         "/redfish/v1/x/",
         false,
         {"-v", "--nologo", "rawget", "/redfish/v1/x/", "--getheaders", "--response", "--service", session}},
        {"qvgooey", "list kiv", true, {"-v", "--nologo", "qvgooey", "list", "kiv", "--binfile"}},
        {"qvgooey", "list kiv", false, {"-v", "--nologo", "qvgooey", "list", "kiv"}},
        {"qvgooey", "list", true, {"-v", "--nologo", "qvgooey", "--binfile"}},
        {"downloadcomp",
         "comp.zip /opt/kiv/tmp/comp.zip",
         true,
         {"-v", "--nologo", "downloadcomp", "comp.zip", "/opt/kiv/tmp/comp.zip"}},
    };
    for (const Case& c : cases) {
        // Empties the call file, so that exactly one command belongs to each case.
        kivtest::clearFakeCalls();
        EXPECT_EQ(run(c.verb, c.target, c.binary), 0) << c.verb;
        const std::vector<Json::Value> command = commands();
        ASSERT_EQ(command.size(), 1u) << c.verb;
        EXPECT_EQ(arguments(command[0]), c.args) << c.verb << " " << c.target;
    }
    EXPECT_TRUE(logins().empty()) << "the first case's login serves them all";

    // Without credentials the login sends blanks and no "-u".
    adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/kiv/bin"), false, true);
    kivtest::clearFakeCalls();
    ASSERT_EQ(run("rawget", "/redfish/v1/"), 0);
    ASSERT_EQ(logins().size(), 1u);
    // Five arguments are left: "--nologo", the verb, the payload file and the two switches.
    EXPECT_EQ(arguments(logins()[0]).size(), 5u);
    const Json::Value body = logins()[0]["payload"]["json"]["body"];
    EXPECT_EQ(body["UserName"].asString(), " ");
    const QByteArray blank = QCryptographicHash::hash(QByteArray(" "), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(body["Password"].asString(), "sha256:" + blank.toStdString());
}

TEST_F(ZemrestTool, UnauthorizedIsTriedOnceMoreNineSecondsLaterWithDebug)
{
    // The answers are used up in order, one for each command: the first attempt gets the 401, the
    // repeat the 200.
    tool(R"({"answers":[{"status":401},{"status":200}]})");
    EXPECT_EQ(run("rawget", "/redfish/v1/"), 0);
    // The wait lies between the retry record and the second attempt's.
    const std::string text = log->text();
    // The log's own time stamps are compared because they follow the accelerated clock, on which
    // 9000 ms pass in about 180 ms of real time.
    const QDateTime retry = recordTime(text, "Debug output from qvrest", "Retrying qvrest operation");
    const QDateTime again = recordTime(text, "Retrying qvrest operation", "Running qvrest command with: -v");
    ASSERT_TRUE(retry.isValid() && again.isValid()) << text;
    EXPECT_GE(retry.msecsTo(again), 9000);
    // The upper bound leaves 1500 ms for starting the tool and lies well below the 18000 ms of a
    // doubled wait.
    EXPECT_LT(retry.msecsTo(again), 10500) << "one wait, not doubled";
    const std::vector<Json::Value> command = commands();
    ASSERT_EQ(command.size(), 2u);
    // Index 2 is the place after "-v" and "--nologo"; on the repeat "-d" takes it and moves the
    // verb to index 3.
    EXPECT_EQ(arguments(command[0])[2], "rawget") << "no -d on the first attempt";
    EXPECT_EQ(arguments(command[1])[2], "-d");
    EXPECT_EQ(arguments(command[1])[3], "rawget");
    EXPECT_EQ(log->count("INFO", "Retrying qvrest operation"), 1);
    EXPECT_EQ(logins().size(), 1u);
}

TEST_F(ZemrestTool, OnlyServerErrorsUnauthorizedMissingObjectAndOtherStatusAreRetried)
{
    struct Case {
        const char* verb;
        const char* answer;
        int result;
        size_t attempts;
    };
    // The scenario gives a single answer, which serves the repeat too, so the final result is the
    // same as the first. Results 18, 22, 23 and 32 get a second attempt, while 72, 21, 17 and 110
    // end the call at once. The case with code 75 and status 500 shows that the return code is
    // looked at before the status.
    const Case cases[] = {
        {"rawget", R"({"status":500})", 18, 2},
        {"rawpatch", R"({"status":401})", 22, 2},
        {"rawget", R"({"stdout":"[200]\nno object\n"})", 23, 2},
        {"rawget", R"({"status":302})", 32, 2},
        {"rawget", R"({"status":404})", 72, 1},
        {"rawpost", R"({"status":400})", 21, 1},
        {"rawput", R"({"status":412})", 17, 1},
        {"rawget", R"({"code":75,"status":500})", 110, 1},
        {"qvgooey", R"({"code":9})", 32, 2},
    };
    for (const Case& c : cases) {
        kivtest::clearFakeCalls();
        tool(std::string(R"({"answers":[)") + c.answer + "]}");
        const int retries = log->count("INFO", "Retrying qvrest operation");
        EXPECT_EQ(run(c.verb, "/redfish/v1/x/"), c.result) << c.answer;
        EXPECT_EQ(commands().size(), c.attempts) << c.answer;
        // One retry record fewer than attempts: none for a single attempt, one for two. The cast
        // avoids comparing signed with unsigned.
        EXPECT_EQ(log->count("INFO", "Retrying qvrest operation") - retries, static_cast<int>(c.attempts) - 1)
            << c.answer << ": a wait only before a second attempt";
    }
}

TEST_F(ZemrestTool, AutoLoginMakesANewLogin)
{
    withCredentials();
    // The status is 200, so the command counts as done and is not repeated. The word AutoLogin in
    // the output is what causes the second login, because the tool's own login replaced the
    // session.
    tool(
        R"({"answers":[{"stdout":"AutoLogin: the session was created again\nZEMREST return code: 0\n[200]\n{}\n"}]})");
    EXPECT_EQ(run("rawget", "/redfish/v1/"), 0);
    EXPECT_EQ(logins().size(), 2u) << "one before the command, one after the tool's own login";
    EXPECT_EQ(commands().size(), 1u);
    EXPECT_EQ(log->count("INFO", "AutoLogin is detected. KIV will now explicitly login to Zem"), 1);
    // There were two logins but only one such record: it belongs to the explicit login after the
    // AutoLogin, not to the ordinary one before a command.
    EXPECT_EQ(log->count("INFO", "Zem login successful"), 1);

    // An expired session (any case) with 401: a new login, then the repeat.
    kivtest::clearFakeCalls();
    // The adapter still holds a token here, so the one login recorded is the renewal. It has to
    // come before the repeat, which carries the new token.
    tool(
        R"({"login":{"token":"second-token"},"answers":[{"stdout":"CURRENT SESSION HAS EXPIRED OR IS INVALID\n[401]\n"},{}]})");
    EXPECT_EQ(run("rawget", "/redfish/v1/"), 0);
    EXPECT_EQ(logins().size(), 1u);
    ASSERT_EQ(commands().size(), 2u);
    EXPECT_EQ(arguments(commands()[1]).back(), "--sessionid=second-token");

    // A login that gives no location fails.
    kivtest::clearFakeCalls();
    // The command itself succeeded, so the call still gives 0. The failed renewal shows only in
    // the log, and its payload file is removed all the same.
    tool(R"({"login":{"location":null},"answers":[{"stdout":"AutoLogin\n[200]\n{}\n"}]})");
    EXPECT_EQ(run("rawget", "/redfish/v1/"), 0);
    EXPECT_EQ(log->count("ERROR", "Failed to create session to Zem"), 1);
    EXPECT_EQ(log->count("INFO", "Session location setting failed"), 1);
    EXPECT_EQ(payloadFiles(), "");
}

TEST_F(ZemrestTool, NeitherTokenNorPasswordReachesTheLog)
{
    withCredentials();
    // The dashes and the dot are there to catch a pattern that stops at the first such character
    // and leaves the rest of the token in the log.
    const std::string token = "ab-cd-ef.12";
    // The first answer is a 500 with a token header in its output, which makes the adapter log the
    // debug output and try again. Both attempts fail, so the log holds the command lines of two
    // attempts to search.
    tool(R"({"login":{"token":")" + token +
         R"("},"answers":[{"stdout":"< X-Auth-Token: other-token-value\nZEMREST return code: 0\n[500]\n"},)"
         R"({"status":500}]})");
    EXPECT_EQ(run("rawpatch", "/redfish/v1/x/"), 18);
    ASSERT_EQ(commands().size(), 2u);
    EXPECT_EQ(arguments(commands()[1])[2], "-d");

    // Records are wrapped, so a secret cut in two by a line break would escape a plain search.
    // Neither the token nor the password contains a blank, so they can be looked for unchanged.
    const std::string text = squeezed(log->text());
    EXPECT_EQ(log->count("INFO", "Retrying qvrest operation"), 1);
    EXPECT_NE(text.find("Debugoutputfromqvrest"), std::string::npos);
    EXPECT_NE(text.find("X-Auth-Token:"), std::string::npos) << "the header's name stays";
    EXPECT_EQ(text.find("other-token-value"), std::string::npos);
    EXPECT_EQ(text.find("-token-value"), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
    // Parts of the token are looked for as well, since a half-masked value would pass the check
    // for the whole.
    EXPECT_EQ(text.find("-cd-ef"), std::string::npos);
    EXPECT_EQ(text.find("ef.12"), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find("pa\"ss"), std::string::npos);
    // Nor the scrambled forms, which the tool turns back.
    const std::vector<std::string> args = arguments(commands()[0]);
    // Each value after "-u" or "-p" is taken from the recorded command. The loop stops one short
    // of the end so that the index after a match exists.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-u" || args[i] == "-p") {
            EXPECT_EQ(text.find(args[i + 1]), std::string::npos) << args[i];
        }
    }
}

TEST_F(ZemrestTool, MissingToolGivesOneAndLeavesNoPayload)
{
    ASSERT_EQ(::unlink(kTool), 0);
    withCredentials();
    EXPECT_EQ(run("rawget", "/redfish/v1/"), 1);
    // The login fails first and the command is still tried, giving two warnings. The result 1 is
    // not one of those that lead to a second attempt, so there is no wait.
    EXPECT_EQ(log->count("WARN", "Failed to execute qvrest command"), 2) << "the login, then the command";
    EXPECT_EQ(log->count("INFO", "Retrying qvrest operation"), 0);
    EXPECT_EQ(payloadFiles(), "");
}

TEST_F(ZemrestTool, NoLockNoCommand)
{
    // The directory is missing only while the adapter is made. Putting the path back does not help
    // this adapter, because the lock file is opened once, on construction. The refusal below thus
    // comes from its missing descriptor.
    CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/nowhere"));
    CRISAdapter unlocked(QStringLiteral("/opt/kiv/bin"), false, true);
    CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
    EXPECT_EQ(
        unlocked.runToolCommand(QStringLiteral("rawget"), QStringLiteral("/redfish/v1/"), output, false), 1);
    EXPECT_EQ(log->count("ERROR", "Unable to lock zemrest.lock"), 1);
    // No login either: the lock is asked for before the tool is started for anything.
    EXPECT_TRUE(logins().empty());
    EXPECT_TRUE(commands().empty());
}

}  // namespace
