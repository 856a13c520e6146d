// A management processor that stops answering, end to end: the installed
// executable against the simulator with a fault armed for every request, each
// run under faketime (5 times faster), each case in a sandbox of its own.
// Every one-shot command ends within the bound (180 s) with the
// communication-failure text, leaving zemrest.lock free, and with the row's
// exit status of the README's table: 1 for a command whose job needed the
// processor (-status says its values are the last known ones, -deploy and
// -stage that they did not start, never a refusal drawn from the last known
// request state, the credentials or a certificate never blamed), 0 for one
// that did its job on the host (its change kept in the mirror and sent at
// the next command, the export written from the mirror, the host's service
// unregistered whatever became of the provider). A command that needs no
// processor reaches it not at all, whatever credentials are stored; the
// service asked to stop ends within the same bound and removes its pid file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "service/app/kivrun.h"
#include "support/testsupport.h"

namespace {

using kivrun::kKiv;
using kivrun::lockIsFree;
using kivrun::Outcome;
using kivtest::contains;

const char kPidFile[] = "/var/run/vmware/daemon-kiv-kiv.pid";
const int kSpeed = 5;
const double kBoundSeconds = 180.0;
const char kSaved[] = "The configuration changes for the command will be saved once the details are provided";
const char kLastKnown[] =
    "Zem could not be read: the values below are the last known ones, not the current ones.";
const char kDeployNotStarted[] = "Zem could not be read: the deploy was not started.";
const char kStageNotStarted[] = "Zem could not be read: the staging was not started.";
const char kProviderNotRead[] =
    "Zem could not be read: the KIV RIS Provider was not removed and may still be registered.";
const char kCredentialsNotChecked[] =
    "Zem could not be reached: the Zem credentials were not checked or saved.";
const char kBusy[] = "busy";  // every node busy instead of a fault
const char kProviderLeft[] =
    "The KIV service is unregistered, but the KIV RIS Provider was not removed from Zem. Service "
    "deregistration failed";
const char kSetCredentials[] = "-set zemusername=Administrator zempassword=kiv-sim-password";
const char kBlamed[] = "cannot be accessed with the username";
const char kCertificateNotChecked[] = "Zem could not be reached: the certificate was not checked or saved.";
const char kCacHint[] = "verify Zem is in CAC mode";
const char kRegistered[] = "The host service is registered; Zem could not be reached";
// A client certificate with its key, and the answers to the prompts for them.
const char kClientCertificate[] =
    "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kiv -keyout /opt/kiv/tmp/client.key -out "
    "/opt/kiv/tmp/client.pem > /dev/null 2>&1 && printf '/opt/kiv/tmp/client.key\\nno\\n' > "
    "/opt/kiv/tmp/answers";

// One run of the executable under faketime; killed after 800 s of its own
// time, far past the bound. Standard input is empty unless the arguments
// redirect it (the answers to a command's prompts).
Outcome kiv(const std::string& arguments)
{
    return kivrun::run(arguments, {kSpeed, false, true, 800});
}

class Silence : public kivrun::SandboxTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        freshStart(kPidFile);
        replace(resttest::kQueue, R"({"Members":[],"Members@odata.count":0})");
        // A run that reached the processor: the provider and the local mirror.
        const Outcome first = kiv("-status");
        ASSERT_EQ(first.status, 0) << first.output;
        ASSERT_FALSE(contains(first.output, kLastKnown));
    }
    void TearDown() override
    {
        sim->expectOk(R"({"cmd":"clear"})");
        InterfaceTest::TearDown();
    }
};

const char kExportLastKnown[] =
    "Zem could not be read: the file holds the last known values, not the current ones.";
const char kSetSaved[] = "Set PollingIntervalInMinutes : 90";
const std::vector<const char*> kServerSettingsUnsaid = {"Zem Security Mode", "nothing is pending",
                                                        "holds no task settings"};

struct Case {
    const char* name;
    const char* arguments;
    const char* fault;               // armed for every request, or kBusy
    std::vector<const char*> notes;  // said after the communication-failure text, in order
    int status = 1;
    const char* setup = "";                // shell, run before the command
    std::vector<const char*> absent = {};  // never said
    const char* kept = "";                 // on the tool's page once the processor answers again
    bool otherHost = false;  // a host version other than 7.0.0, whose daemon control runs a stand-in
    double bound = kBoundSeconds;
};

// Replies 20 s late by the command's clock: past the 15 s of most exchanges.
const std::string kLate = R"("kind":"delay","ms":)" + std::to_string(20000 / kSpeed);

const char kOtherHost[] = R"({"vmware":{"calls":{"-v":{"stdout":"VMware ESXi 6.7.0 build-17700523\n"}}}})";
const char kDaemonScript[] =
    "printf '#!/bin/sh\\n' > /opt/kiv/bin/kivd.sh && chmod 0755 /opt/kiv/bin/kivd.sh";

const Case kCases[] = {
    {"StatusDrop", "-status", R"("kind":"drop")", {kLastKnown}},
    {"StatusHangup", "-status", R"("kind":"hangup")", {kLastKnown}},
    {"StatusError", "-status", R"("kind":"error")", {kLastKnown}},
    {"StatusRunt", "-status", R"("kind":"runt")", {kLastKnown}},
    {"StatusEmpty", "-status", R"("kind":"empty")", {kLastKnown}},
    {"StatusTamper", "-status", R"("kind":"tamper")", {kLastKnown}},
    {"Status401", "-status", R"("kind":"http-status","status":401)", {kLastKnown}},
    {"Status500", "-status", R"("kind":"http-status","status":500)", {kLastKnown}},
    {"DeployDrop", "-deploy", R"("kind":"drop")", {kDeployNotStarted}},
    {"DeployError", "-deploy", R"("kind":"error")", {kDeployNotStarted}},
    {"DeployHangup", "-deploy", R"("kind":"hangup")", {kDeployNotStarted}},
    {"Deploy404", "-deploy", R"("kind":"http-status","status":404)", {kDeployNotStarted}},
    {"StageTamper", "-stage", R"("kind":"tamper")", {kStageNotStarted}},
    {"DeployRebootDrop", "-deployreboot", R"("kind":"drop")", {kDeployNotStarted}},
    // Only the last known values, no security state asserted beside them,
    // and no sentence of what Zem would have said.
    {"ServerSettingsDrop",
     "-status serversettings",
     R"("kind":"drop")",
     {kLastKnown, "Task Status"},
     1,
     "",
     kServerSettingsUnsaid},
    {"ServerSettingsError",
     "-status serversettings",
     R"("kind":"error")",
     {kLastKnown, "Task Status"},
     1,
     "",
     kServerSettingsUnsaid},
    // The replies come, broken: the task list's 404 survives, the console's
    // settings do not parse.
    {"ServerSettingsTamper",
     "-status serversettings",
     R"("kind":"tamper")",
     {kLastKnown, "Task Status"},
     1,
     "",
     kServerSettingsUnsaid},
    {"AddCertificateDrop",
     "-addcertificate /opt/kiv/tmp/client.pem",
     R"("kind":"drop")",
     {kCertificateNotChecked},
     1,
     "touch /opt/kiv/tmp/client.pem"},
    // The version gate passes (the channel answers), the connection gets
    // error replies: not the certificate's fault.
    {"AddCertificate500",
     "-addcertificate /opt/kiv/tmp/client.pem < /opt/kiv/tmp/answers",
     R"("kind":"http-status","status":500)",
     {kCertificateNotChecked},
     1,
     kClientCertificate,
     {kCacHint}},
    // The file written from the mirror is the command's job done.
    {"ExportConfigDrop",
     "-exportconfig FILENAME=/opt/kiv/tmp/export.dat",
     R"("kind":"drop")",
     {"Exported to /opt/kiv/tmp/export.dat successfully", kExportLastKnown},
     0},
    // Kept in the mirror, sent at the next command that reaches the processor.
    {"SetDrop",
     "-set pollingintervalinminutes=90",
     R"("kind":"drop")",
     {kSetSaved},
     0,
     "",
     {},
     R"({"PollingIntervalInMinutes":90})"},
    {"ImportConfigDrop",
     "-importconfig /opt/kiv/tmp/import.dat",
     R"("kind":"drop")",
     {"imported successfully"},
     0,
     "printf '[<POLLINGINTERVALINMINUTES>]\\n75\\n' > /opt/kiv/tmp/import.dat",
     {},
     R"({"PollingIntervalInMinutes":75})"},
    // Done on the host alone.
    {"ClearStagingDrop", "-clearstaging", R"("kind":"drop")", {}, 0},
    {"StartDrop",
     "-start",
     R"("kind":"drop")",
     {"KIV Service started successfully"},
     0,
     kDaemonScript,
     {},
     "",
     true},
    {"StopDrop",
     "-stop",
     R"("kind":"drop")",
     {"KIV is not running as a service"},
     0,
     kDaemonScript,
     {},
     R"({"ServiceState":"Stopped"})",
     true},
    {"ImportKeysDrop",
     "-importkeys dir=/opt/kiv/tmp/nokeys",
     R"("kind":"drop")",
     {"The Import of public keys has failed. Check Logs for more details."},
     1,
     "mkdir -p /opt/kiv/tmp/nokeys && echo none > /opt/kiv/tmp/nokeys/readme.txt"},
    // Late replies keep coming: the silence is found from the preparations
    // they fail, well within the bound.
    {"DeployLate", "-deploy", kLate.c_str(), {kDeployNotStarted}, 1, "", {}, "", false, 120},
    {"DeployBusy", "-deploy", kBusy, {kDeployNotStarted}},
    // The host's service is unregistered: the result is the host side's,
    // the provider's fate is said.
    {"DeregisterDrop",
     "-deregister",
     R"("kind":"drop")",
     {kProviderNotRead, kProviderLeft},
     0,
     "",
     {"successful"}},
    {"DeregisterHangup",
     "-deregister",
     R"("kind":"hangup")",
     {kProviderNotRead, kProviderLeft},
     0,
     "",
     {"successful"}},
    {"DeregisterLate",
     "-deregister",
     kLate.c_str(),
     {kProviderNotRead, kProviderLeft},
     0,
     "",
     {"successful"},
     "",
     false,
     120},
    {"DeregisterBusy", "-deregister", kBusy, {kProviderNotRead, kProviderLeft}, 0, "", {"successful"}},
    // No usable answer checked nothing: the credentials are not blamed.
    {"SetCredentialsDrop", kSetCredentials, R"("kind":"drop")", {kCredentialsNotChecked}, 1, "", {kBlamed}},
    {"SetCredentialsLate",
     kSetCredentials,
     kLate.c_str(),
     {kCredentialsNotChecked},
     1,
     "",
     {kBlamed},
     "",
     false,
     120},
    {"SetCredentialsTamper",
     kSetCredentials,
     R"("kind":"tamper")",
     {kCredentialsNotChecked},
     1,
     "",
     {kBlamed}},
    {"SetCredentialsError", kSetCredentials, R"("kind":"error")", {kCredentialsNotChecked}, 1, "", {kBlamed}},
    // The host's service is registered: the result is the host side's, and
    // the processor not reached is said, whatever the fault.
    {"RegisterDrop", "-register", R"("kind":"drop")", {kRegistered}, 0, kDaemonScript, {}, "", true},
    {"RegisterHangup", "-register", R"("kind":"hangup")", {kRegistered}, 0, kDaemonScript, {}, "", true},
    {"RegisterError", "-register", R"("kind":"error")", {kRegistered}, 0, kDaemonScript, {}, "", true},
    {"RegisterTamper", "-register", R"("kind":"tamper")", {kRegistered}, 0, kDaemonScript, {}, "", true},
    {"Register401",
     "-register",
     R"("kind":"http-status","status":401)",
     {kRegistered},
     0,
     kDaemonScript,
     {},
     "",
     true},
    {"Register500",
     "-register",
     R"("kind":"http-status","status":500)",
     {kRegistered},
     0,
     kDaemonScript,
     {},
     "",
     true},
    {"RegisterLate", "-register", kLate.c_str(), {kRegistered}, 0, kDaemonScript, {}, "", true, 120},
};

// -stage in the background (its process number in /tmp/run.pid, its output
// in /tmp/run.out, its exit status in /tmp/run.status once it ended), and
// whether it came to the wait for busy media: the retry's granular status in
// the mirror, which the wait follows at once.
bool stageWaitsForTheMedia()
{
    kivtest::run("rm -f /tmp/run.* /opt/kiv/tmp/kiv_*.log");
    kivtest::run("cd /opt/kiv/bin && (setsid faketime -f '+0 x" + std::to_string(kSpeed) + "' /bin/sh -c '" +
                 kKiv +
                 " -stage < /dev/null > /tmp/run.out 2>&1 & echo $! > /tmp/run.pid; wait $!; "
                 "echo $? > /tmp/run.status' > /dev/null 2>&1 &)");
    bool waiting = false;
    for (int i = 0; i < 1200 && !waiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        waiting =
            contains(kivtest::readFile("/opt/kiv/vital/CKIVSettingsData.json"), "VirtualMediaMountRetry");
    }
    return waiting;
}

// Every node busy (on), or free again.
void allNodesBusy(chantest::SimControl& control, bool on)
{
    for (int node = 0; node < 8; ++node)
        control.expectOk(R"({"cmd":"busy","node":)" + std::to_string(node) + (on ? "}" : R"(,"on":false})"));
}

// The case's name in the test's name.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SilentProcessor : public Silence, public testing::WithParamInterface<Case> {};

TEST_P(SilentProcessor, OneShotCommandEndsWithinTheBound)
{
    const Case& c = GetParam();
    if (*c.setup) {
        ASSERT_EQ(kivtest::run(c.setup).exitCode, 0) << c.setup;
    }
    if (c.otherHost)
        kivtest::setFakeState(kOtherHost);
    sim->expectOk(R"({"cmd":"clear"})");
    const bool busy = std::string(c.fault) == kBusy;
    if (busy)
        allNodesBusy(*sim, true);
    else
        sim->expectOk(std::string(R"({"cmd":"fault","count":0,)") + c.fault + "}");
    const Outcome r = kiv(c.arguments);
    sim->expectOk(R"({"cmd":"clear"})");
    if (busy)
        allNodesBusy(*sim, false);
    ASSERT_NE(r.status, -1) << "still running after 800 s";
    EXPECT_LE(r.seconds, c.bound);
    EXPECT_EQ(r.status, c.status) << r.output;
    const size_t failure = r.output.find(kSaved);
    EXPECT_NE(failure, std::string::npos) << "the communication-failure text\n" << r.output;
    size_t said = failure;
    for (const char* note : c.notes) {
        const size_t at = r.output.find(note, said == std::string::npos ? 0 : said);
        EXPECT_NE(at, std::string::npos) << note << "\n" << r.output;
        said = at;
    }
    EXPECT_FALSE(contains(r.output, "not allowed")) << "judged on the last known state\n" << r.output;
    for (const char* unsaid : c.absent)
        EXPECT_FALSE(contains(r.output, unsaid)) << unsaid << "\n" << r.output;
    EXPECT_TRUE(lockIsFree());
    if (std::string(c.arguments) == "-deregister") {
        EXPECT_GT(stored(resttest::kProviders)["Members"].size(), 0u) << "the provider is still listed";
    }
    if (contains(c.arguments, "-exportconfig")) {
        EXPECT_TRUE(contains(kivtest::readFile("/opt/kiv/tmp/export.dat"), "[<POLLINGINTERVALINMINUTES>]"));
    }
    if (std::string(c.arguments) == "-status") {
        EXPECT_LT(r.output.find(kLastKnown), r.output.find("System Update Manager")) << "said first";
    }

    // The processor answering again, the next command reaches it.
    const Outcome again = kiv("-status");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_FALSE(contains(again.output, kLastKnown));
    if (*c.kept) {
        const Json::Value page = stored(resttest::kToolRoot);
        const Json::Value kept = resttest::parse(std::string(c.kept));
        for (const std::string& member : kept.getMemberNames())
            EXPECT_EQ(page[member], kept[member]) << member;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SilentProcessor, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A command that needs no processor makes no connection and no login, even
// with credentials stored: it ends at once, and the simulator sees nothing.
TEST_F(Silence, ACommandThatNeedsNoProcessorDoesNotReachIt)
{
    const Outcome stored =
        kiv(std::string("-set zemusername=Administrator zempassword=") + resttest::kPassword);
    ASSERT_EQ(stored.status, 0) << stored.output;
    sim->expectOk(R"({"cmd":"fault","kind":"drop","count":0})");
    const struct {
        const char* arguments;
        int status;
        const char* said;
    } commands[] = {
        {"-version", 0, "2.9.1"},
        {"-help", 0, "-status"},
        {"-nosuchcommand", 1, "Command or parameter(s) is invalid or out-of-range."},
        {"-clearzemcreds", 0, "Removed Zem credentials from database."},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.arguments);
        const size_t before = chantest::SimControl::journal().size();
        const Outcome r = kiv(c.arguments);
        ASSERT_NE(r.status, -1) << "still running after 800 s";
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(contains(r.output, c.said)) << r.output;
        EXPECT_FALSE(contains(r.output, kSaved)) << r.output;
        EXPECT_LT(r.seconds, 10.0);
        const std::vector<Json::Value> journal = chantest::SimControl::journal();
        for (size_t i = before; i < journal.size(); ++i)
            ADD_FAILURE() << "reached the processor: " << compact(journal[i]);
    }
    EXPECT_TRUE(lockIsFree());
}

// Asked to stop during its first pass, whose start-up logins the processor
// holds up: replies dropped, or every reply 20 s late.
TEST_F(Silence, TheServiceStopsWithinTheBoundAndRemovesItsPidFile)
{
    struct Stop {
        const char* name;
        std::string fault;
    } stops[] = {{"dropped", R"("kind":"drop")"}, {"late", kLate}};
    for (const Stop& c : stops) {
        SCOPED_TRACE(c.name);
        sim->expectOk(R"({"cmd":"clear"})");
        sim->expectOk(R"({"cmd":"fault","count":0,)" + c.fault + "}");
        kivtest::run("cd /opt/kiv/bin && (setsid faketime -f '+0 x" + std::to_string(kSpeed) + "' " + kKiv +
                     " /svc < /dev/null > /tmp/service.out 2>&1 &)");
        int pid = 0;
        for (int i = 0; i < 600 && pid <= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (kivtest::fileExists(kPidFile))
                pid = std::atoi(kivtest::readFile(kPidFile).c_str());
        }
        ASSERT_GT(pid, 0) << kivtest::readFile("/tmp/service.out");
        // Into its first pass, which the processor holds up.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(kill(pid, 0), 0) << "the service ended by itself";
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        const auto asked = std::chrono::steady_clock::now();
        // 600 s of its own time, far past the bound.
        while (kill(pid, 0) == 0 &&
               std::chrono::steady_clock::now() - asked < std::chrono::seconds(600 / kSpeed))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count() * kSpeed;
        const bool ended = kill(pid, 0) != 0;
        if (!ended)
            kill(pid, SIGKILL);
        ASSERT_TRUE(ended) << "still running 600 s after the stop";
        // Well within the bound: the stop ends the pass's waits and logins.
        EXPECT_LE(took, kBoundSeconds / 2) << took;
        EXPECT_FALSE(kivtest::fileExists(kPidFile));
        EXPECT_TRUE(lockIsFree());
    }
}

// Busy virtual media waits as configured (StageRetryCount 2, StageRetryDelay
// 600 s) while the processor answers; once it stops answering during the
// first wait (found by the wait's own asking), the stage makes no further
// attempt: within the bound from that moment it fails with the mount
// failure, says why and gives the communication-failure text; the state is
// kept in the mirror for the next synchronisation.
TEST_F(Silence, BusyMediaIsNotWaitedForThroughASilentProcessor)
{
    const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
    const char kWait[] = "Zem Virtual Media is busy; attempt 2 of 3 in 600 seconds";
    const Outcome set = kiv("-set baselineuri=https://depot.example/bundles/bundle.iso stageretrycount=2");
    ASSERT_EQ(set.status, 0) << set.output;
    merge(R"({"redfish":{"resources":{")" + std::string(kDvd) + R"(":{"busy":true}}}})");
    onTheBundleRoad();
    ASSERT_TRUE(stageWaitsForTheMedia()) << kivtest::readFile("/tmp/run.out");
    // The processor goes silent during the first wait.
    sim->expectOk(R"({"cmd":"fault","kind":"drop","count":0})");
    const auto silent = std::chrono::steady_clock::now();
    // Past the bound and a minute, the run is given up.
    while (!kivtest::fileExists("/tmp/run.status") &&
           std::chrono::steady_clock::now() - silent < std::chrono::seconds(240 / kSpeed))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - silent).count() * kSpeed;
    if (!kivtest::fileExists("/tmp/run.status"))
        kill(std::atoi(kivtest::readFile("/tmp/run.pid").c_str()), SIGKILL);
    sim->expectOk(R"({"cmd":"clear"})");
    merge(R"({"redfish":{"resources":{")" + std::string(kDvd) + R"(":{"busy":false}}}})");
    const std::string said = kivtest::readFile("/tmp/run.out");
    ASSERT_TRUE(kivtest::fileExists("/tmp/run.status")) << "still waiting\n" << said;
    EXPECT_LE(took, kBoundSeconds) << said;
    EXPECT_EQ(std::atoi(kivtest::readFile("/tmp/run.status").c_str()), 1) << said;
    EXPECT_TRUE(contains(said, kWait)) << said;
    EXPECT_TRUE(contains(said, "Zem does not answer: mount attempt 2 of 3 is not made")) << said;
    EXPECT_TRUE(contains(said, kSaved)) << "the communication-failure text\n" << said;
    EXPECT_FALSE(contains(said, "attempt 3 of 3")) << said;
    EXPECT_EQ(kivtest::run("jq -r '.RequestStatus + \" \" + .MessageID' /opt/kiv/vital/CKIVSettingsData.json")
                  .output,
              "StageFailed VirtualMediaMountingFailed\n");
    EXPECT_TRUE(lockIsFree());
}

// Busy media, then a processor silent for 65 s between the attempts
// (StageRetryCount 2, StageRetryDelay 120 s) that answers again, the DVD
// free, before the next attempt is due: the wait asks again before it gives
// up, rides the silence out, and the second attempt stages the bundle. A
// silence that lasts still ends the stage within the bound (above).
TEST_F(Silence, BusyMediaRetriesRideOutABriefSilence)
{
    if (!kivtest::fileExists(std::string(KIV_DEVELOPMENT_SET) + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
    const char kWait[] = "Zem Virtual Media is busy; attempt 2 of 3 in 120 seconds";
    ASSERT_TRUE(kivtest::coverHostDevices());
    kivtest::TempDir bundle;
    ASSERT_NO_FATAL_FAILURE(
        bundleOnTheDvd(bundle, "--keys-from " + kivtest::shellQuote(KIV_DEVELOPMENT_SET), true));
    const Outcome set = kiv("-set baselineuri=https://depot.example/bundles/bundle.iso stageretrycount=2");
    ASSERT_EQ(set.status, 0) << set.output;
    // The console's retry delay.
    plant(resttest::kSettingsPage, R"({"StageRetryDelay":120})");
    onTheBundleRoad();
    ASSERT_TRUE(stageWaitsForTheMedia()) << kivtest::readFile("/tmp/run.out");
    // Silent for 65 s of the command's clock, then answering, the DVD free.
    sim->expectOk(R"({"cmd":"fault","kind":"drop","count":0})");
    std::this_thread::sleep_for(std::chrono::milliseconds(65000 / kSpeed));
    merge(R"({"redfish":{"resources":{")" + std::string(kDvd) + R"(":{"busy":false}}}})");
    sim->expectOk(R"({"cmd":"clear"})");
    const auto answering = std::chrono::steady_clock::now();
    while (!kivtest::fileExists("/tmp/run.status") &&
           std::chrono::steady_clock::now() - answering < std::chrono::seconds(600 / kSpeed))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!kivtest::fileExists("/tmp/run.status"))
        kill(std::atoi(kivtest::readFile("/tmp/run.pid").c_str()), SIGKILL);
    const std::string said = kivtest::readFile("/tmp/run.out");
    kivtest::run("/usr/bin/fusermount -u /media/osdvd > /dev/null 2>&1");
    ASSERT_TRUE(kivtest::fileExists("/tmp/run.status")) << "still running\n" << said;
    EXPECT_EQ(std::atoi(kivtest::readFile("/tmp/run.status").c_str()), 0) << said;
    EXPECT_TRUE(contains(said, kWait)) << said;
    EXPECT_FALSE(contains(said, "Zem does not answer")) << said;
    EXPECT_FALSE(contains(said, "attempt 3 of 3")) << said;
    EXPECT_EQ(stored(resttest::kSettingsPage)["RequestStatus"].asString(), "Staged") << said;
    EXPECT_FALSE(stored(kDvd)["Inserted"].asBool()) << "ejected";
    EXPECT_TRUE(lockIsFree());
}

}  // namespace
