// REGISTER, DEREGISTER and the register-provider step in the sandbox, under
// faketime for their 5 s and 60 s waits and the start's 20 s: the register
// gate, the on-demand mode, the processor out of reach, the start executor
// run or skipped, the staging directory; the deregistration's stop, its wait
// for the service's end and unregistration, a failed stop that stays a failure beside a removed provider, the
// cleared namespaces, and the lock files beside the executable only.
#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <stdexcept>

#include "commands/deregistercommandexecutor.h"
#include "commands/qvtoolslinuxservicemanager.h"
#include "commands/registercommandexecutor.h"
#include "commands/registerprovidercommandexecutor.h"
#include "commands/startcommandexecutor.h"
#include "lifecyclefixture.h"

namespace {

using namespace lifecycletest;

const char kSuccessful[] = "Registration successful\n";
const char kStaging[] = "/var/tmp/kivstaging/under/here";
const char kProvider[] = "/redfish/v1/Providers/1/";

class RegisterCommand : public LifecycleTest {
protected:
    void SetUp() override
    {
        LifecycleTest::SetUp();
        kivtest::run("rm -rf /var/tmp/kivstaging /opt/kiv/bin/*.lock");
        tool(std::string(R"(.StagingDirectory = ")") + kStaging + "\"");
    }
    CQVToolsServiceManagerSharedPtr manager()
    {
        return CQVToolsServiceManagerSharedPtr(new CQVToolsLinuxServiceManager(cache.get()));
    }
    Ran registration(bool force = false, bool skipStart = false)
    {
        const CQVToolsServiceManagerSharedPtr sm = manager();
        const CCommandExecutorSharedPtr start(
            new CStartCommandExecutor(false, false, sm, facade.get(), adapter.get(), false));
        CRegisterCommandExecutor executor(false, false, sm, start, QStringLiteral("/opt/kiv/bin/kiv"),
                                          facade.get(), force, skipStart);
        return runExecutor(executor);
    }
    Ran deregistration(bool removeProvider, bool deleteLockFiles)
    {
        CDeregisterCommandExecutor executor(false, false, manager(), adapter.get(), facade.get(),
                                            removeProvider, deleteLockFiles);
        return runExecutor(executor);
    }
    static bool stagingExists() { return QDir(QString::fromLatin1(kStaging)).exists(); }
};

TEST_F(RegisterCommand, EmptyServiceManagerThrows)
{
    for (int which = 0; which < 2; ++which) {
        try {
            if (which == 0)
                CRegisterCommandExecutor(false, false, CQVToolsServiceManagerSharedPtr(),
                                         CCommandExecutorSharedPtr(), QString(), facade.get(), false, false);
            else
                CDeregisterCommandExecutor(false, false, CQVToolsServiceManagerSharedPtr(), adapter.get(),
                                           facade.get(), true, true);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Uninitialized pointer of type CQVToolsServiceManagerSharedPtr");
        }
    }
}

TEST_F(RegisterCommand, GateRefusesActivatingButNotAnInstallingSelfUpdate)
{
    // On demand: an allowed registration ends in success without a service step.
    tool(R"(.Mode = "ondemand")");
    struct Case {
        const char* status;
        bool selfUpdate;
        bool allowed;
    } cases[] = {{"Activating", false, false}, {"activating", true, false}, {"Staging", false, false},
                 {"Installing", false, false}, {"Installing", true, true},  {"Pending", false, true},
                 {"StageFailed", false, true}, {"Idle", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.selfUpdate ? " self-update" : ""));
        settings(std::string(R"(.RequestStatus = ")") + c.status + "\"");
        tool(std::string(".IsSelfUpdate = ") + (c.selfUpdate ? "true" : "false"));
        const Ran ran = registration();
        EXPECT_EQ(ran.result, c.allowed ? 0 : 15);
        EXPECT_EQ(ran.out, c.allowed ? std::string(kSuccessful)
                                     : std::string("Current deploy status is ") + c.status +
                                           ". Register command is not allowed\n");
    }
    EXPECT_TRUE(esxcli({"daemon"}).empty());
}

TEST_F(RegisterCommand, OnDemandModeRegistersNothingButMakesTheStagingDirectory)
{
    tool(R"(.Mode = "ondemand")");
    const Ran ran = registration();
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, kSuccessful);
    EXPECT_TRUE(log->has("INFO", "Zem Accessibility = 1"));
    EXPECT_TRUE(esxcli().empty()) << "no service call at all";
    EXPECT_EQ(audits(), std::vector<std::string>{"KIV service is registered successfully"});
    EXPECT_TRUE(stagingExists());

    // Forced, the mode does not count for the registration, but the start
    // step still refuses an on-demand mode.
    const Ran forced = registration(true);
    EXPECT_EQ(forced.result, 1);
    EXPECT_EQ(forced.out,
              "Service already registered\nThis operation is not allowed as the mode is onDemand\n"
              "Registration failed\n");
}

// The staging directory's missing levels are made private, and a default one
// another user laid first is left to them: staging moves into the tool's own
// directory.
TEST_F(RegisterCommand, TheStagingDirectoryIsMadePrivateOrMovedToTheToolsOwn)
{
    tool(R"(.Mode = "ondemand")");
    EXPECT_EQ(registration().result, 0);
    EXPECT_EQ(
        kivtest::run("stat -c '%U %a' /var/tmp/kivstaging /var/tmp/kivstaging/under " + std::string(kStaging))
            .output,
        "root 700\nroot 700\nroot 700\n");

    kivtest::run(
        "rm -rf /tmp/stagingdirectory /opt/kiv/tmp/stagingdirectory && setpriv --reuid=65534 --regid=65534 "
        "--clear-groups -- mkdir /tmp/stagingdirectory");
    tool(R"(.StagingDirectory = "/tmp/stagingdirectory")");
    const Ran ran = registration();
    EXPECT_EQ(ran.result, 0);
    EXPECT_NE(ran.out.find("Staging directory /tmp/stagingdirectory cannot be used ("), std::string::npos)
        << ran.out;
    EXPECT_EQ(toolValue("StagingDirectory"), "\"/opt/kiv/tmp/stagingdirectory\"");
    EXPECT_EQ(kivtest::run("stat -c '%U %a' /opt/kiv/tmp/stagingdirectory").output, "root 700\n");
    kivtest::run("rm -rf /tmp/stagingdirectory");
}

TEST_F(RegisterCommand, RegisteredServiceIsStartedUnlessSkipped)
{
    tool(R"(.Mode = "autodeploy")");
    // Stopped: the start executor's messages and result.
    Ran ran = registration();
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out,
              "Service already registered\nKIV Service started successfully\n" + std::string(kSuccessful));
    EXPECT_TRUE(log->has("INFO", "start command retCode is = 0"));
    EXPECT_EQ(audits(), (std::vector<std::string>{"KIV Service started successfully",
                                                  "KIV service is registered successfully"}));

    // Skipped: 0 at once.
    endStandIn();
    kivtest::clearFakeCalls();
    ran = registration(false, true);
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, "Service already registered\n" + std::string(kSuccessful));
    EXPECT_TRUE(esxcli().empty());

    // A failed start fails the registration, and the staging directory is
    // still made.
    kivtest::run("rm -rf /var/tmp/kivstaging");
    withoutFakes();
    ran = registration();
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, "Service already registered\nFailed to start KIV Service\nRegistration failed\n");
    EXPECT_TRUE(log->has("ERROR", "Registration failed"));
    EXPECT_EQ(audits().back(), "KIV service registration failed");
    EXPECT_TRUE(stagingExists());
}

TEST_F(RegisterCommand, MissingServiceIsInstalledThenStarted)
{
    tool(R"(.Mode = "autostage")");
    script(false);
    // Skipping the start: the installation's 0 after 5 s.
    auto began = std::chrono::steady_clock::now();
    Ran ran = registration(false, true);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, kSuccessful);
    EXPECT_TRUE(log->has("INFO", "installService status is = 0"));
    EXPECT_FALSE(log->has("INFO", "start command retCode is = 0"));

    // With the start: the script is still missing, so the start fails.
    ran = registration();
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out,
              "Failed to get details of KIV Service; KIV may not be registered as a service\n"
              "Registration failed\n");
    EXPECT_TRUE(log->has("INFO", "start command retCode is = 1"));
}

TEST_F(RegisterCommand, UnreachableProcessorSkipsGateModeAndStagingDirectory)
{
    tool(R"(.Mode = "ondemand")");
    settings(R"(.RequestStatus = "Activating")");
    unreachable();
    const Ran ran = registration();
    EXPECT_EQ(ran.result, 0);
    // The host's side done, then the communication-failure text and what
    // was not done.
    const std::string done =
        "Service already registered\nKIV Service started successfully\n" + std::string(kSuccessful);
    EXPECT_EQ(ran.out.substr(0, done.size()), done);
    EXPECT_NE(ran.out.find("The configuration changes for the command will be saved once the details "
                           "are provided\nThe host service is registered; Zem could not be reached\n"),
              std::string::npos)
        << ran.out;
    EXPECT_TRUE(log->has("INFO", "Zem Accessibility = 0"));
    EXPECT_FALSE(stagingExists());
}

// The wait for the stop ends with the service (60 s at most; none for a
// service that was not running); the success is said once the provider is
// gone.
TEST_F(RegisterCommand, DeregistrationWaitsForTheStopAndRemovesTheProvider)
{
    struct Case {
        const char* name;
        bool running;
        const char* stop;  // the stand-in's answer to its stop
        int from, to;      // seconds the deregistration takes
        std::string out;
    } cases[] = {
        {"stopped", false, "{}", 0, 5,
         "KIV is not running as a service\nSuccessfully removed KIV RIS Provider\n"
         "Service deregistration successful\n"},
        {"running", true, "{}", 0, 15,
         "Successfully removed KIV RIS Provider\nService deregistration successful\n"},
        {"ending after 30 s", true, R"({"removeAfter": 30})", 30, 45,
         "Successfully removed KIV RIS Provider\nService deregistration successful\n"},
        {"never ending", true, R"({"removeAfter": null})", 60, 75,
         "Successfully removed KIV RIS Provider\nService deregistration successful\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request();
        endStandIn();
        daemon("{}", c.stop);
        if (c.running)
            runningService();
        const size_t audited = audits().size();
        const auto began = std::chrono::steady_clock::now();
        const Ran ran = deregistration(true, false);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, std::chrono::seconds(c.from));
        EXPECT_LT(took, std::chrono::seconds(c.to));
        EXPECT_EQ(ran.result, 0);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(esxcli({"daemon"}).size(), c.running ? 1u : 0u);
        if (c.running) {
            EXPECT_EQ(esxcli({"daemon"})[0],
                      (std::vector<std::string>{"daemon", "control", "stop", "-s", "kiv"}));
        }
        EXPECT_EQ(since("DELETE", kProvider).size(), 1u);
        ASSERT_EQ(audits().size(), audited + 1);
        EXPECT_EQ(audits().back(), "KIV service deregistration successful");
        // The three namespaces' local copies are gone.
        for (const char* name : {kTool, kSettings, kInventory})
            EXPECT_FALSE(mirrortest::fileExists(name)) << name;
    }
}

// A removed provider does not turn a failed stop into success: the service
// may still be running.
TEST_F(RegisterCommand, AFailedStopStaysAFailureWhenTheProviderIsRemoved)
{
    runningService();
    withoutFakes();
    // A chain's deregistration: only the service steps.
    auto began = std::chrono::steady_clock::now();
    Ran ran = deregistration(false, false);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60)) << "no wait";
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, "Failed to stop service. Service deregistration failed\n");
    EXPECT_EQ(audits().back(), "KIV failed to stop its service. Service deregistration failed");
    EXPECT_TRUE(since("DELETE", kProvider).empty());

    ran = deregistration(true, false);
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out,
              "Failed to stop service. Service deregistration failed\n"
              "Successfully removed KIV RIS Provider\n");
    EXPECT_FALSE(mirrortest::fileExists(kTool)) << "the provider's namespaces are forgotten";

    // No provider left: no provider message, the failure stays.
    ran = deregistration(true, false);
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, "Failed to stop service. Service deregistration failed\n");

    // A removal the processor refuses keeps the namespaces and the result.
    request();
    const std::string before = toolValue("Mode");
    answers(R"([{"method":"DELETE","status":500,"count":3}])");
    ran = deregistration(true, false);
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(
        ran.out,
        "Failed to stop service. Service deregistration failed\n"
        "Zem Channel Interface Driver is not installed; KIV cannot function with out Zem Channel Interface "
        "Driver\n"
        "The configuration changes for the command will be saved once the details are provided\n"
        "Failed to remove the KIV RIS Provider\n");
    EXPECT_TRUE(mirrortest::fileExists(kTool));
    EXPECT_EQ(toolValue("Mode"), before);
}

// A provider that could not be read or removed is said, never a success:
// the communication-failure text (once a process), what was left, nothing
// forgotten; the result stays the host side's, 0 with the service
// unregistered.
TEST_F(RegisterCommand, AProviderNotReadOrNotRemovedIsNoSuccess)
{
    struct Case {
        const char* name;
        const char* answers;
        const char* note;
        bool failureText;  // the first failure of the process
    } cases[] = {
        {"not read", R"([{"method":"GET","status":500,"count":0}])",
         "Zem could not be read: the KIV RIS Provider was not removed and may still be registered.\n", true},
        {"not removed", R"([{"method":"DELETE","status":500,"count":0}])",
         "Failed to remove the KIV RIS Provider\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request();
        answers(c.answers);
        const Ran ran = deregistration(true, false);
        answers("[]");
        EXPECT_EQ(ran.result, 0);
        const size_t failure = ran.out.find(
            "The configuration changes for the command will be saved once the details are provided\n");
        if (c.failureText) {
            EXPECT_NE(failure, std::string::npos) << ran.out;
            EXPECT_LT(failure, ran.out.find(c.note)) << ran.out;
        }
        EXPECT_NE(ran.out.find(c.note), std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("successful"), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find(
                      "The KIV service is unregistered, but the KIV RIS Provider was not removed from Zem. "
                      "Service deregistration failed\n"),
                  std::string::npos)
            << ran.out;
        EXPECT_EQ(audits().back(),
                  "KIV service unregistered, its RIS Provider not removed. Service deregistration failed");
        EXPECT_TRUE(mirrortest::fileExists(kTool)) << "the namespaces are kept";
    }
}

TEST_F(RegisterCommand, LockFilesBesideTheExecutableOnly)
{
    kivtest::writeFile("/opt/kiv/bin/service.lock", "");
    ASSERT_TRUE(kivtest::fileExists("/opt/kiv/tmp/zemrest.lock"));
    // Not asked: the files stay.
    Ran ran = deregistration(true, false);
    EXPECT_TRUE(kivtest::fileExists("/opt/kiv/bin/service.lock"));

    // Asked: only the present one is deleted and logged; the gateway's own
    // lock file in the work directory stays.
    request();
    ran = deregistration(true, true);
    EXPECT_EQ(ran.result, 0);
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/bin/service.lock"));
    EXPECT_TRUE(log->has("INFO", "Deleted /opt/kiv/bin/service.lock"));
    EXPECT_EQ(mirrortest::occurrences(log->text(), "zemrest.lock"), 0u);
    EXPECT_EQ(mirrortest::occurrences(log->text(), "ondemand.lock"), 0u);
    EXPECT_TRUE(kivtest::fileExists("/opt/kiv/tmp/zemrest.lock"));

    // Without a provider the file step still runs; one that cannot be
    // removed is logged and the next one is still tried.
    kivtest::run(
        "mkdir -p /opt/kiv/bin/ondemand.lock/x; touch /opt/kiv/bin/zemrest.lock /opt/kiv/bin/service.lock");
    ran = deregistration(true, true);
    EXPECT_EQ(ran.out, "KIV is not running as a service\nService deregistration successful\n");
    EXPECT_TRUE(log->has("INFO", "Deleted /opt/kiv/bin/zemrest.lock"));
    EXPECT_TRUE(log->has("INFO", "Failed to delete /opt/kiv/bin/ondemand.lock"));
    EXPECT_TRUE(log->has("INFO", "Deleted /opt/kiv/bin/service.lock"));
    EXPECT_TRUE(kivtest::fileExists("/opt/kiv/tmp/zemrest.lock"));
    kivtest::run("rm -rf /opt/kiv/bin/ondemand.lock");

    // The executable's directory missing.
    CGlobal::applicationDirectory.setPath(QStringLiteral("/opt/kiv/nowhere"));
    ran = deregistration(true, true);
    EXPECT_TRUE(log->has("INFO", "Unable to access folder  /opt/kiv/nowhere"));
}

TEST_F(RegisterCommand, RegisterProviderIsTheForcedRegistration)
{
    CRegisterProviderCommandExecutor executor(false, false, facade.get());
    EXPECT_TRUE(executor.isCommandAllowed());
    const Ran ran = runExecutor(executor);
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(log->has("INFO", "Performing provider registration"));
    EXPECT_FALSE(since("POST", kProviders).empty() && since("PUT", kToolRoot).empty())
        << "the registration reached the processor";
}

}  // namespace
