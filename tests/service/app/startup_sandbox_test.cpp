// The executable end to end in the sandbox, against the simulator: the
// start-up gates in their order, the exit status of command lines, the
// credential options (from the command line and from a terminal prompt, never
// in a log) and the replacement of an older provider, which waits for its
// settings backup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "service/rest/interfacefixture.h"
#include "support/testsupport.h"

namespace {

using kivtest::contains;

const char kKiv[] = "/opt/kiv/bin/kiv";
// The gateway tries a failing call three times 2000 ms apart: the runs go 50
// times faster.
const char kFast[] = "faketime -f '+0 x50' ";
const char kInvalid[] =
    "Command or parameter(s) is invalid or out-of-range. Use kiv /help to get available commands and "
    "syntax.\n";
const char kQueueEmpty[] =
    "No action needed, firmware deployment request and Zem task queue both are empty.\n";

struct Outcome {
    int status;
    std::string output;
};

// One run of the executable with the given (shell-quoted) arguments, no
// terminal on standard input.
Outcome kiv(const std::string& arguments, const std::string& environment = "")
{
    const kivtest::CommandResult r =
        kivtest::run(environment + " " + kFast + kKiv + " " + arguments + " < /dev/null 2>&1");
    return {r.exitCode, r.output};
}

// Every log file the runs wrote.
std::string logs()
{
    return kivtest::run("cat /opt/kiv/tmp/*.log 2>/dev/null").output;
}

class Startup : public resttest::InterfaceTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        kivtest::run("rm -rf /opt/kiv/tmp/* /opt/kiv/vital/* /tmp/installer.lock");
        // No request from the console and an empty task queue: update mode 84.
        replace(
            resttest::kConsolePage,
            R"({"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":false,"BaselineUri":"None"})");
        replace(resttest::kQueue, R"({"Members":[],"Members@odata.count":0})");
    }
    static void hostVersion(const std::string& version)
    {
        kivtest::setFakeState(R"({"vmware":{"calls":{"-v":{"stdout":"VMware ESXi )" + version +
                              R"( build-17700523\n"}}}})");
    }
};

TEST_F(Startup, WithoutTheControllerOnThePciBusNothingRunsAndNothingIsLogged)
{
    kivtest::setFakeState(R"({"lspci":{"calls":{"-p":{"stdout":"0000:00:00.0 8086:1237 Host bridge\n"}}}})");
    const Outcome r = kiv("-status");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "KIV is not supported on pre-Sorn10(Sorn9/Sorn8) systems.\n");
    EXPECT_EQ(kivtest::run("ls /opt/kiv/tmp").output, "");
}

// The maker's controller is found by the device list, whatever lspci's own
// status, and its subsystem id may end in any digit.
TEST_F(Startup, TheControllerIsFoundByTheDeviceListAlone)
{
    for (const char* state :
         {R"({"lspci":{"rc":1}})",
          R"({"lspci":{"calls":{"-p":{"stdout":"0000:01:00.2 1ff8:2305 1ff9:0153 zem\n"}}}})"}) {
        kivtest::setFakeState(state);
        const Outcome r = kiv("-version");
        EXPECT_EQ(r.status, 0) << state << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "pre-Sorn10")) << r.output;
    }
}

// Only a regular file owned by root keeps one-shot commands out; the
// installer's own switches pass it.
TEST_F(Startup, TheInstallerLockCountsOnlyAsARegularFileOfRoot)
{
    const char kBusy[] = "KIV installation is in progress, please retry the command later.\n";
    struct Case {
        const char* lock;
        const char* arguments;
        const char* output;
        int status;
    } cases[] = {
        {"touch /tmp/installer.lock", "-nosuchcommand", kBusy, 1},
        {"touch /tmp/installer.lock", "-INSTALLER", kInvalid, 1},
        {"touch /tmp/installer.lock", "-migratedb", "", 1},
        {"touch /tmp/installer.lock && chown 1000:1000 /tmp/installer.lock", "-nosuchcommand", kInvalid, 1},
        {"touch /root/lock && ln -s /root/lock /tmp/installer.lock", "-nosuchcommand", kInvalid, 1},
        {"mkdir /tmp/installer.lock", "-nosuchcommand", kInvalid, 1},
        {"true", "-nosuchcommand", kInvalid, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lock) + " / " + c.arguments);
        kivtest::run("rm -rf /tmp/installer.lock /root/lock /opt/kiv/tmp/*.log");
        ASSERT_EQ(kivtest::run(c.lock).exitCode, 0);
        const Outcome r = kiv(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
        const bool blocked = std::string(c.output) == kBusy;
        EXPECT_EQ(contains(logs(), "KIV installation is in progress, please retry the command later\n"),
                  blocked);
        EXPECT_EQ(contains(logs(), "Arguments="), !blocked);
    }
}

TEST_F(Startup, WithoutLibcryptoTheCommandEndsWithOneThroughTheEndStep)
{
    // Hidden in the sandbox only; put back before the test ends.
    ASSERT_EQ(kivtest::run(
                  "mkdir -p /root/hidden && for d in /lib64 /usr/lib64 /lib/x86_64-linux-gnu "
                  "/usr/lib/x86_64-linux-gnu; do [ -d $d ] && for f in $d/libcrypto.so*; do "
                  "[ -e \"$f\" ] && mkdir -p /root/hidden$d && mv \"$f\" /root/hidden$d/; done; done; true")
                  .exitCode,
              0);
    const Outcome r = kiv("-status");
    kivtest::run(
        "cd /root/hidden && for f in $(find . -name 'libcrypto.so*'); do mv \"$f\" \"/${f#./}\"; done");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Error While loading OpenSSL library\n");
    const std::string log = logs();
    EXPECT_TRUE(contains(log, "[ERROR]") && contains(log, "Error While loading OpenSSL library")) << log;
    EXPECT_FALSE(contains(log, "Arguments=")) << "nothing after the library step";
    EXPECT_TRUE(kivtest::fileExists("/usr/lib/x86_64-linux-gnu/libcrypto.so.3"));
}

// "7.0.0" exactly bars the lifecycle switches; another version lets them
// reach the command path.
TEST_F(Startup, OnVersion700TheLifecycleSwitchesAreNotAllowed)
{
    for (const char* arguments : {"-start", "/STOP", "-register"}) {
        SCOPED_TRACE(arguments);
        const Outcome r = kiv(arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Command not allowed.\n");
    }
    EXPECT_EQ(kiv("-start now").output, "Command not allowed.\n");
    hostVersion("7.0.0a");
    const Outcome r = kiv("-stop");
    EXPECT_FALSE(contains(r.output, "Command not allowed.")) << r.output;
    EXPECT_TRUE(contains(logs(), "Executing command 13")) << "the command reached the executor step";
}

TEST_F(Startup, WaitForUpgradeAndMigrateDbEndWithOneAndPrintNothing)
{
    Outcome r = kiv("/waitforupgrade");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(contains(logs(), "Arguments="));
    r = kiv("-migratedb");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(contains(logs(), "Arguments=-migratedb"));
    EXPECT_FALSE(contains(logs(), "Executing OnDemand mode command"));
}

// The exit status is 0 only for the results 0 and 34.
TEST_F(Startup, ExitStatusOfCommandLines)
{
    struct Case {
        const char* arguments;
        int status;
        const char* output;  // the whole output, or a part of it after "~"
    } cases[] = {
        {"-nosuchcommand", 1, kInvalid},      {"status", 1, kInvalid},
        {"-status", 0, "~Mode of Operation"}, {"-status --silent", 0, "~Mode of Operation"},
        {"-status --SILENT", 1, kInvalid},    {"-deploy", 1, kQueueEmpty},
        {"-DeployReboot", 1, kQueueEmpty},    {"-stage", 1, kQueueEmpty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome r = kiv(c.arguments);
        EXPECT_EQ(r.status, c.status);
        if (c.output[0] == '~')
            EXPECT_TRUE(contains(r.output, c.output + 1)) << r.output;
        else
            EXPECT_EQ(r.output, c.output);
    }
    EXPECT_TRUE(contains(logs(), "Mode of update is detected as 84."));
}

// Commands that need nothing of the processor make no connection to it: with
// no audit record to send, not even the audit log's.
TEST_F(Startup, VersionAndHelpMakeNoProcessorConnection)
{
    const auto connections = []() {
        return kivtest::run("grep -c '\"event\": \"connect\"' \"$MPSIM_JOURNAL\"").output;
    };
    const std::string before = connections();
    for (const char* command : {"-version", "-help"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(kiv(command).status, 0);
        EXPECT_EQ(connections(), before);
    }
}

TEST_F(Startup, WithQueuedUpdatesOffTheLegacyDeployCommandsAreRefused)
{
    ASSERT_EQ(kiv("-status").status, 0);
    plant(resttest::kSettingsPage, R"({"EnableZemQueuedUpdates":false})");
    for (const char* arguments : {"-deploy", "-stage"}) {
        SCOPED_TRACE(arguments);
        const Outcome r = kiv(arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Firmware update request is not supported\n");
    }
    EXPECT_TRUE(contains(logs(), "A legacy update is initiated on a VMWare system. Skipping the request"));
    EXPECT_EQ(kiv("-status").status, 0) << "other commands go on";
}

// In mini-ISO mode every identified command ends with the operation mode
// "Offline"; a command line the parser refuses leaves it alone.
TEST_F(Startup, InMiniIsoModeACommandLeavesTheOperationModeOffline)
{
    ASSERT_EQ(kiv("-status").status, 0);
    ASSERT_EQ(stored(resttest::kSettingsPage)["OperationMode"].asString(), "Online");
    EXPECT_EQ(kiv("-nosuchcommand", "MINISOMOSKARD=1 MOSKARD=1").status, 1);
    EXPECT_EQ(stored(resttest::kSettingsPage)["OperationMode"].asString(), "Online");
    EXPECT_EQ(kiv("-deploy", "MINISOMOSKARD=1 MOSKARD=1").output, kQueueEmpty);
    EXPECT_EQ(stored(resttest::kSettingsPage)["OperationMode"].asString(), "Offline");
    const std::string log = logs();
    EXPECT_TRUE(contains(log, "MINISOMOSKARD flag is enabled"));
    EXPECT_TRUE(contains(log, "Setting operation mode to offline after command completion in MINI ISO"));
}

// In on-demand mode a start without arguments runs "/svc" as a one-shot
// command, which is refused; the test is not made on "7.0.0".
TEST_F(Startup, InOnDemandModeAStartWithoutArgumentsIsRefused)
{
    hostVersion("6.7.0");
    ASSERT_EQ(kiv("-status").status, 0);
    ASSERT_EQ(kivtest::run("cd /opt/kiv/vital && jq -c '.Mode = \"ondemand\"' CKIVData.json > m && "
                           "mv m CKIVData.json")
                  .exitCode,
              0);
    const Outcome r = kiv("", "timeout 120");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, kInvalid);
    EXPECT_TRUE(contains(logs(), "Arguments=/svc"));
}

// The credential options never reach a log: given on the command line, typed
// at the prompt, or inside the first argument.
TEST_F(Startup, CredentialOptionsAndThePromptKeepThePasswordOutOfTheLogs)
{
    Outcome r = kiv("-status zemusername=Administrator ZEMPASSWORD=Opt-Secret-1");
    EXPECT_EQ(r.status, 0) << r.output;

    const kivtest::CommandResult typed =
        kivtest::run("/usr/bin/python3 " + kivtest::sourcePath("tests/service/app/ptyrun.py") +
                     " 'Provide Zem password for Zem username: ' '  Typed-Secret-2 \n' -- " + kFast + kKiv +
                     " -status zemusername=Administrator");
    EXPECT_EQ(typed.exitCode, 0) << typed.output;
    const size_t prompt = typed.output.find("Provide Zem password for Zem username: ");
    ASSERT_NE(prompt, std::string::npos) << typed.output;
    EXPECT_EQ(typed.output.find("Provide Zem password", prompt + 1), std::string::npos) << "asked once";
    EXPECT_FALSE(contains(typed.output, "Typed-Secret-2")) << "no echo";
    EXPECT_TRUE(contains(typed.output, "Mode of Operation"));

    r = kiv("'-status zempassword=Arg-Secret-3'");
    EXPECT_EQ(r.status, 0) << r.output;

    const std::string log = logs();
    EXPECT_TRUE(contains(log, "In handleZEMCredentials()"));
    EXPECT_TRUE(contains(log, "Arguments=-status zempassword=<********>")) << log;
    for (const char* secret : {"Opt-Secret-1", "Typed-Secret-2", "Arg-Secret-3"})
        EXPECT_FALSE(contains(log + kivtest::run("cat /opt/kiv/vital/*.json").output, secret)) << secret;
}

// SET stores only credentials the processor accepts, and a refusal ends the
// command with status 1: in the "Production" state (where the client logs in
// without them) and in the high-security state (where the login fails).
TEST_F(Startup, SetStoresOnlyCredentialsTheProcessorAccepts)
{
    const char kRefused[] = "Zem cannot be accessed with the username and password supplied.\n";
    for (int securityState : {3, 4}) {
        SCOPED_TRACE(securityState);
        setSecurityState(securityState);
        kivtest::run("rm -f /opt/kiv/vital/CKIVZemDetails.json /opt/kiv/vital/kiv_aes");
        Outcome r = kiv("-set zemusername=Administrator zempassword=Wrong-Secret-4");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(contains(r.output, kRefused)) << r.output;
        EXPECT_FALSE(contains(r.output, "Successfully saved Zem credentials"));
        EXPECT_EQ(
            kivtest::run("jq -r '.username // \"\"' /opt/kiv/vital/CKIVZemDetails.json 2>/dev/null").output,
            kivtest::fileExists("/opt/kiv/vital/CKIVZemDetails.json") ? "\n" : "")
            << "nothing stored";

        r = kiv(std::string("-set zemusername=Administrator zempassword=") + resttest::kPassword);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(
            contains(r.output,
                     "Successfully saved Zem credentials. Use the command kiv -clearzemcreds to clear "
                     "stored Zem credentials.\n"))
            << r.output;
        EXPECT_EQ(kivtest::run("jq -r .username /opt/kiv/vital/CKIVZemDetails.json").output,
                  "Administrator\n");
    }
    EXPECT_FALSE(contains(logs() + kivtest::run("cat /opt/kiv/vital/*.json \"$MPSIM_JOURNAL\"").output,
                          "Wrong-Secret-4"));
}

// Only the processor's refusal blames what the user supplied: in the
// high-security state a tampered reply fails the secured channel, and the
// credentials or the certificate were not checked; a certificate the
// processor does not know gets the hint to its set-up. Nothing is stored.
TEST_F(Startup, ATamperedReplyOfTheSecuredChannelBlamesNoCredentials)
{
    const std::string cert = "/opt/kiv/tmp/client.pem";
    const std::string key = "/opt/kiv/tmp/client.key";
    ASSERT_EQ(kivtest::run("mkdir -p /opt/kiv/tmp && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                           "/CN=kiv -keyout " +
                           key + " -out " + cert + " > /dev/null 2>&1 && printf '" + key +
                           "\\nno\\n' > /opt/kiv/tmp/answers")
                  .exitCode,
              0);
    const char kNotChecked[] = "Zem could not be reached: the Zem credentials were not checked or saved.\n";
    const char kCertificateNotChecked[] =
        "Zem could not be reached: the certificate was not checked or saved.\n";
    const char kCacHint[] =
        "Zem connection was unsuccessful. Try again or verify Zem is in CAC mode and that this certificate "
        "has "
        "been imported\n";
    const char kFailure[] =
        "The configuration changes for the command will be saved once the details are provided";
    const auto addCertificate = [&] {
        const kivtest::CommandResult r = kivtest::run(std::string(kFast) + kKiv + " -addcertificate " + cert +
                                                      " < /opt/kiv/tmp/answers 2>&1");
        return Outcome{r.exitCode, r.output};
    };
    const auto nothingStored = [] {
        return !kivtest::fileExists("/opt/kiv/vital/CKIVZemDetails.json") ||
               kivtest::run(
                   "jq -r '(.username // \"\") + (.certificatepath // \"\")' "
                   "/opt/kiv/vital/CKIVZemDetails.json")
                       .output == "\n";
    };
    setSecurityState(resttest::kHighSecurity);

    // Refused by the processor: a certificate it does not know.
    Outcome r = addCertificate();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, kCacHint)) << r.output;
    EXPECT_FALSE(contains(r.output, kFailure)) << r.output;
    EXPECT_TRUE(nothingStored());

    sim->expectOk(R"({"cmd":"fault","kind":"tamper","count":0})");
    r = kiv(std::string("-set zemusername=Administrator zempassword=") + resttest::kPassword);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, kFailure)) << r.output;
    EXPECT_TRUE(contains(r.output, kNotChecked)) << r.output;
    EXPECT_FALSE(contains(r.output, "cannot be accessed with the username")) << r.output;
    r = addCertificate();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, kFailure)) << r.output;
    EXPECT_TRUE(contains(r.output, kCertificateNotChecked)) << r.output;
    EXPECT_FALSE(contains(r.output, "CAC mode and that this certificate")) << r.output;
    sim->expectOk(R"({"cmd":"clear"})");
    EXPECT_TRUE(nothingStored());
}

// The console's short block holds its labelled lines only: the missing task
// settings of the console (404) are logged while a request is pending, and
// said after the block, with the reason, when nothing is pending.
TEST_F(Startup, TheServerSettingsBlockHoldsOnlyItsLabelledLines)
{
    const auto labelledOnly = [](const std::string& block) {
        std::string others;
        std::istringstream lines(block);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find(".: ") == std::string::npos)
                others += line + "\n";
        return others;
    };
    const char kNoTasks[] =
        "Zem holds no task settings of the console (qvserversettings/tasksettings not found): Bios and "
        "LocalStorage read N/A.";
    const char kNothingPending[] =
        "An offline update cannot proceed: nothing is pending (Bios:N/A; "
        "LocalStorage:N/A; Deploy:Uninitialized).";
    // Nothing pending: the block, then why.
    ASSERT_EQ(kiv("-status").status, 0);
    Outcome r = kiv("-status serversettings");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(labelledOnly(r.output), std::string(kNoTasks) + "\n" + kNothingPending + "\n") << r.output;
    EXPECT_GT(r.output.find(kNoTasks), r.output.find("Zem Security Mode")) << "after the block\n" << r.output;

    // A pending request: the block alone, the missing task settings logged.
    replace(resttest::kConsolePage,
            R"({"InstallState":{"State":"Pending"},"EnableZemQueuedUpdates":false,"BaselineUri":"None"})");
    ASSERT_EQ(kiv("-status").status, 0);
    r = kiv("-status serversettings");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(labelledOnly(r.output), "") << r.output;
    EXPECT_TRUE(contains(r.output, "Deploy:Pending")) << r.output;
    EXPECT_TRUE(contains(logs(), ":: Zem holds no task settings of the console")) << logs();
}

// A certificate or key named on the command line that is no file ends the
// command with status 1 before it runs, the other options unapplied; SET
// stores a certificate that works, and its key's password only enciphered.
TEST_F(Startup, ACertificateThatIsNoFileIsRefusedAndSetStoresOneThatWorks)
{
    const std::string cert = "/opt/kiv/tmp/client.pem";
    const std::string key = "/opt/kiv/tmp/client.key";
    ASSERT_EQ(kivtest::run("mkdir -p /opt/kiv/tmp && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                           "/CN=kiv -keyout " +
                           key + " -out " + cert +
                           " > /dev/null 2>&1 && ln -sf /opt/kiv/tmp/none.pem "
                           "/opt/kiv/tmp/dangling.pem")
                  .exitCode,
              0);
    ASSERT_EQ(kiv("-set pollingintervalinminutes=5").status, 0);
    const auto missing = [](const std::string& path) {
        return "The file " + path + " is not present in the provided location";
    };
    const auto polling = [] {
        return kivtest::run("jq .PollingIntervalInMinutes /opt/kiv/vital/CKIVData.json").output;
    };
    struct Case {
        std::string arguments;
        std::string answers;  // prompt and answer pairs for ptyrun.py; none: no terminal
        std::string output;   // a part of the output
    } cases[] = {
        {"-set zemcertificate=/opt/kiv/tmp/none.pem", "", missing("/opt/kiv/tmp/none.pem")},
        {"-set pollingintervalinminutes=30 zemcertificate=/opt/kiv/tmp", "", missing("/opt/kiv/tmp")},
        {"-set zemcertificate=/opt/kiv/tmp/dangling.pem pollingintervalinminutes=30", "",
         missing("/opt/kiv/tmp/dangling.pem")},
        {"-status zemcertificate=/opt/kiv/tmp/none.pem", "", missing("/opt/kiv/tmp/none.pem")},
        {"-set pollingintervalinminutes=30 zemcertificate=" + cert,
         "'Enter private key path :' '/opt/kiv/tmp/nokey\n'", missing("/opt/kiv/tmp/nokey")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const kivtest::CommandResult r =
            c.answers.empty()
                ? kivtest::run(std::string(kFast) + kKiv + " " + c.arguments + " < /dev/null 2>&1")
                : kivtest::run("/usr/bin/python3 " + kivtest::sourcePath("tests/service/app/ptyrun.py") +
                               " " + c.answers + " -- " + kFast + kKiv + " " + c.arguments);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(contains(r.output, c.output)) << r.output;
        EXPECT_FALSE(contains(r.output, "Mode of Operation")) << "the command did not run";
        EXPECT_EQ(polling(), "5\n");
        EXPECT_FALSE(kivtest::fileExists("/opt/kiv/vital/CKIVZemDetails.json") &&
                     contains(kivtest::readFile("/opt/kiv/vital/CKIVZemDetails.json"), "client.pem"));
    }

    // A processor in a high-security state that knows the certificate.
    setSecurityState(resttest::kHighSecurity);
    setState("processor.clientCertificates", "[" + resttest::quoted(kivtest::readFile(cert)) + "]");
    const kivtest::CommandResult r =
        kivtest::run("/usr/bin/python3 " + kivtest::sourcePath("tests/service/app/ptyrun.py") +
                     " 'Enter private key path :' '" + key +
                     "\n' 'associated password(yes/no) :' 'yes\n' 'Enter private key password :' "
                     "'Key-Secret-5\n' -- " +
                     kFast + kKiv + " -set pollingintervalinminutes=30 zemcertificate=" + cert);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output,
                         "Successfully connected to Zem. Use the command kiv -clearcertificate to clear "
                         "stored Zem certificate."))
        << r.output;
    EXPECT_EQ(kivtest::run("jq -r .certificatepath /opt/kiv/vital/CKIVZemDetails.json").output, cert + "\n");
    EXPECT_EQ(polling(), "30\n");
    EXPECT_FALSE(
        contains(r.output + logs() + kivtest::run("cat /opt/kiv/vital/*.json").output, "Key-Secret-5"));
}

// A settings file the user imports goes in whole or not at all: an entry
// that cannot be set (a staging directory refused, missing or not empty), or
// that its gate refuses, leaves every setting as it was and ends the import
// with status 1, never with its success text.
TEST_F(Startup, AnImportWithAnEntryThatCannotBeSetAppliesNothing)
{
    ASSERT_EQ(kiv("-set stageretrycount=2 pollingintervalinminutes=5").status, 0);
    ASSERT_EQ(
        kivtest::run("rm -rf /var/tmp/full && mkdir -p /var/tmp/full && touch /var/tmp/full/x").exitCode, 0);
    const std::string file = "/opt/kiv/tmp/settings.dat";
    const auto values = [] {
        return kivtest::run(
                   "jq -c '[.StageRetryCount, .SaveLogs]' /opt/kiv/vital/CKIVSettingsData.json && jq -c "
                   "'[.PollingIntervalInMinutes, .StagingDirectory]' /opt/kiv/vital/CKIVData.json")
            .output;
    };
    const std::string before = values();
    struct Case {
        std::string entries;
        std::string output;  // a part of the output
    } cases[] = {
        {"[<STAGERETRYCOUNT>]\n5\n[<STAGINGDIRECTORY>]\nrelative/x\n[<SAVELOGS>]\nfalse\n",
         "Failed to set StagingDirectory: Target directory is not allowed"},
        {"[<STAGINGDIRECTORY>]\n/var/tmp/none/sub\n[<POLLINGINTERVALINMINUTES>]\n30\n",
         "Failed to set StagingDirectory: Target directory could not be created"},
        {"[<SAVELOGS>]\nfalse\n[<STAGINGDIRECTORY>]\n/var/tmp/full\n",
         "Failed to set StagingDirectory: Target directory is not empty"},
        {"[<STAGERETRYCOUNT>]\n5\n[<KIVCOMPNAME>]\nkiv-9.rpm\n", "Failed to import configuration settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        kivtest::writeFile(file, c.entries);
        const Outcome r = kiv("-importconfig " + file);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(contains(r.output, c.output)) << r.output;
        EXPECT_TRUE(contains(r.output, "Failed to import configuration settings\n")) << r.output;
        EXPECT_FALSE(contains(r.output, "imported successfully")) << r.output;
        EXPECT_EQ(values(), before);
    }
    EXPECT_FALSE(kivtest::fileExists("/var/tmp/none"));
    kivtest::writeFile(file, "[<STAGERETRYCOUNT>]\n5\n[<SAVELOGS>]\nfalse\n");
    const Outcome r = kiv("-importconfig " + file);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "imported successfully")) << r.output;
    EXPECT_TRUE(contains(values(), "[5,false]")) << values();
}

// A provider of an older version is removed and this version's registered;
// the settings come back from the backup of the older version's place.
class ProviderMigration : public Startup {
protected:
    void SetUp() override
    {
        Startup::SetUp();
        toolPages();
        replace("/redfish/v1/Providers/1/", R"({"@odata.id":"/redfish/v1/Providers/1/","Name":"KIV",
            "Resources":[{"href":"/redfish/v1/systems/1/qvkiv/","Type":"#KIV.v2_8_0.KIV"},
                         {"href":"/redfish/v1/systems/1/qvserversettings/"}]})");
    }
    // The types the registered providers serve the tool's root with.
    std::vector<std::string> providerTypes()
    {
        std::vector<std::string> types;
        const Json::Value resources = state("redfish.resources");
        for (const Json::Value& member : resources[resttest::kProviders]["Members"]) {
            for (const Json::Value& entry : resources[member["@odata.id"].asString()]["Resources"]) {
                if (entry.isMember("Type"))
                    types.push_back(entry["Type"].asString());
            }
        }
        return types;
    }
};

TEST_F(ProviderMigration, BelowVersion25TheLogDirectorysBackupIsTheOne)
{
    plant(resttest::kToolRoot, R"({"ServiceVersion":"2.4.9","IsSelfUpdate":false})");
    kivtest::writeFile("/opt/kiv/tmp/backup_cfg.dat", "settings of 2.4.9\n");
    ASSERT_EQ(kiv("-status").status, 0);
    const std::string log = logs();
    for (const char* line :
         {"The provider type from RIS is #KIV.v2_8_0.KIV and the qvkivversion is 2_9_1",
          "Self Update flag on RIS is 0", "Provider Migration: Removing KIV external provider",
          "Successfully removed KIV external Provider", "Importing settings from backup",
          "Provider version is lower than 250", "major = 2 minor=4 submajor=9",
          "Settings backup: /opt/kiv/tmp/backup_cfg.dat"})
        EXPECT_TRUE(contains(log, line)) << line;
    EXPECT_EQ(providerTypes(), std::vector<std::string>{"#KIV.v2_9_1.KIV"});

    // Registered now: the next command leaves the provider alone.
    kivtest::run("rm -f /opt/kiv/tmp/*.log");
    ASSERT_EQ(kiv("-status").status, 0);
    EXPECT_TRUE(contains(logs(), "The provider type from RIS is #KIV.v2_9_1.KIV"));
    EXPECT_FALSE(contains(logs(), "Provider Migration"));
}

TEST_F(ProviderMigration, FromVersion25OnTheVitalBackupIsTheOne)
{
    plant(resttest::kToolRoot, R"({"ServiceVersion":"2.5.0","IsSelfUpdate":false})");
    kivtest::writeFile("/opt/kiv/tmp/backup_cfg.dat", "settings of 2.4.9\n");
    ASSERT_EQ(kiv("-status").status, 0);
    const std::string log = logs();
    EXPECT_FALSE(contains(log, "Provider version is lower than 250"));
    EXPECT_TRUE(contains(log, "Settings backup: /opt/kiv/vital/backup_cfg.dat")) << log;
    EXPECT_EQ(providerTypes(), std::vector<std::string>{"#KIV.v2_9_1.KIV"});
}

// Without its self-update backup (here the path is taken by a directory, so
// the export fails) the old provider and with it the settings stay; once the
// backup can be written, the migration carries them over.
TEST_F(ProviderMigration, AnUnwrittenSelfUpdateBackupKeepsTheOldProviderAndTheSettings)
{
    plant(resttest::kToolRoot, R"({"ServiceVersion":"2.8.0","IsSelfUpdate":true,"Mode":"autodeploy",
                                   "PollingIntervalInMinutes":30,"ServiceState":"Running"})");
    ASSERT_EQ(kivtest::run("mkdir /opt/kiv/tmp/backup_cfg_selfupdate.dat").exitCode, 0);
    kiv("-status");
    std::string log = logs();
    EXPECT_TRUE(contains(log, "Failed to export: Unable to create")) << log;
    EXPECT_TRUE(contains(log, "Provider Migration stopped: no settings backup, the old provider is kept"))
        << log;
    EXPECT_FALSE(contains(log, "Removing KIV external provider"));
    EXPECT_EQ(providerTypes(), std::vector<std::string>{"#KIV.v2_8_0.KIV"});
    EXPECT_EQ(stored(resttest::kToolRoot)["Mode"].asString(), "autodeploy");
    EXPECT_EQ(stored(resttest::kToolRoot)["PollingIntervalInMinutes"].asInt(), 30);

    kivtest::run("rmdir /opt/kiv/tmp/backup_cfg_selfupdate.dat && rm -f /opt/kiv/tmp/*.log");
    ASSERT_EQ(kiv("-status").status, 0);
    log = logs();
    EXPECT_TRUE(contains(log, "Settings backup: /opt/kiv/tmp/backup_cfg_selfupdate.dat")) << log;
    EXPECT_EQ(providerTypes(), std::vector<std::string>{"#KIV.v2_9_1.KIV"});
    EXPECT_EQ(stored(resttest::kToolRoot)["Mode"].asString(), "autodeploy");
    EXPECT_EQ(stored(resttest::kToolRoot)["PollingIntervalInMinutes"].asInt(), 30);
    EXPECT_FALSE(stored(resttest::kToolRoot)["IsSelfUpdate"].asBool());
}

// A self-update backup that this migration did not write holds an earlier
// run's settings: it is never imported.
TEST_F(ProviderMigration, AStaleSelfUpdateBackupIsNotImported)
{
    plant(resttest::kToolRoot, R"({"ServiceVersion":"2.8.0","IsSelfUpdate":true})");
    const std::string stale = "settings of an earlier self-update\n";
    kivtest::writeFile("/opt/kiv/tmp/backup_cfg_selfupdate.dat", stale);
    ASSERT_EQ(kiv("-status").status, 0);
    const std::string log = logs();
    EXPECT_TRUE(contains(log, "Self Update flag on RIS is 1"));
    EXPECT_TRUE(contains(log, "Successfully removed KIV external Provider"));
    if (kivtest::readFile("/opt/kiv/tmp/backup_cfg_selfupdate.dat") == stale) {
        EXPECT_FALSE(contains(log, "Settings backup: /opt/kiv/tmp/backup_cfg_selfupdate.dat")) << log;
        EXPECT_TRUE(contains(log, "Settings backup: /opt/kiv/vital/backup_cfg.dat")) << log;
    }
    EXPECT_EQ(providerTypes(), std::vector<std::string>{"#KIV.v2_9_1.KIV"});
}

}  // namespace
