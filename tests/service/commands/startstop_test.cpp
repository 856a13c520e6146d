// START and STOP in the sandbox, through the fake daemon control and its
// stand-in, under faketime for the 20 s wait and STOP's polls: the gates by
// request state, self-update, queued-update flag and status; the on-demand
// mode; the processor out of reach; each service status at the outset and
// after the request; the REST lock free during the waits; ServiceState;
// the audit records at syslog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "commands/qvtoolslinuxservicemanager.h"
#include "commands/startcommandexecutor.h"
#include "commands/stopcommandexecutor.h"
#include "lifecyclefixture.h"

namespace {

using namespace lifecycletest;

const char kStarted[] = "KIV Service started successfully";
// The audit record keeps this line break while the console shows a space in its place, so the
// start cases spell the console text out separately.
const char kAccepted[] =
    "KIV Service accepted the start request successfully\nCheck the service status after some time";
const char kFailedToStart[] = "Failed to start KIV Service";
const char kNotRegistered[] = "Failed to get details of KIV Service; KIV may not be registered as a service";
const char kOnDemand[] = "This operation is not allowed as the mode is onDemand";
const char kStopped[] = "KIV Service stopped successfully";
// Printed as soon as the gate lets a stop through, before the service's status decides anything; a
// stop that then ends with 1 still shows it.
const char kStopAccepted[] = "KIV Service accepted the stop request successfully";

// Every start() or stop() builds a new executor over the fixture's cache, facade and adapter. What
// carries over from one command to the next is therefore the host's and processor's state, the
// cache, the log and the audit records, which is why many checks compare against a count taken
// beforehand.
class StartStop : public LifecycleTest {
protected:
    CQVToolsServiceManagerSharedPtr manager()
    {
        return CQVToolsServiceManagerSharedPtr(new CQVToolsLinuxServiceManager(cache.get()));
    }
    // An empty manager means a new one for this command. A test that needs a pending status issues
    // the request on a manager of its own and passes that same one in.
    Ran start(bool queued = false, CQVToolsServiceManagerSharedPtr sm = CQVToolsServiceManagerSharedPtr())
    {
        CStartCommandExecutor executor(false, false, sm ? sm : manager(), facade.get(), adapter.get(),
                                       queued);
        return runExecutor(executor);
    }
    Ran stop(CQVToolsServiceManagerSharedPtr sm = CQVToolsServiceManagerSharedPtr())
    {
        CStopCommandExecutor executor(false, false, sm ? sm : manager(), adapter.get(), facade.get());
        return runExecutor(executor);
    }
    // The queued-update status the facade holds, from a queue of one entry
    // in that state (85: queued updates switched off at the console).
    void queuedStatus(int status)
    {
        // The switch is off for 85 alone; 86 and 88 both have it on and differ only in the queue
        // entry, Pending for 86 and InProgress for 88.
        const std::string on = status != 85 ? "true" : "false";
        console(R"({"BaselineUri":"b","EnableZemQueuedUpdates":)" + on +
                R"(,"InstallState":{"State":"Staged"}})");
        plant(kSettingsPage, R"({"EnableZemQueuedUpdates":)" + on + "}");
        queue({status == 88 ? "InProgress" : "Pending"});
        // Without this the facade could answer from copies cached before the new state was
        // planted.
        for (const char* name : {"QvServerSettings", "Settings", "updatetaskqueue"})
            cache->invalidateNamespace(QString::fromLatin1(name));
        // Proves that the planted state really yields the wanted status. A mismatch leaves only
        // this helper; the calling test goes on to its own checks.
        ASSERT_EQ(facade->checkZemQueuedUpdates(), status);
    }
};

TEST_F(StartStop, EmptyServiceManagerThrows)
{
    // Both constructors have to refuse the empty manager themselves, before anything is executed;
    // the failure line is reached only if one of them returns normally.
    for (int which = 0; which < 2; ++which) {
        try {
            if (which == 0)
                CStartCommandExecutor(false, false, CQVToolsServiceManagerSharedPtr(), facade.get(),
                                      adapter.get(), false);
            else
                CStopCommandExecutor(false, false, CQVToolsServiceManagerSharedPtr(), adapter.get(),
                                     facade.get());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Uninitialized pointer of type CQVToolsServiceManagerSharedPtr");
        }
    }
}

TEST_F(StartStop, StartGateByRequestStateSelfUpdateAndQueuedFlag)
{
    // Without the control script an allowed START ends at the status.
    script(false);
    // Self-update lifts the refusal for Installing but not for Staging, while the queued flag
    // lifts both. The status is compared without regard to case, yet the refusal quotes it as it
    // was written: "staging" is refused as "staging".
    struct Case {
        const char* status;
        bool selfUpdate;
        bool queued;
        bool allowed;
    } cases[] = {
        {"Staging", false, false, false},
        {"staging", false, false, false},
        {"Staging", false, true, true},
        {"Installing", true, false, true},
        {"Installing", false, false, false},
        {"Installing", false, true, true},
        {"Staging", true, false, false},
        {"Activating", false, false, true},
        {"Pending", false, false, true},
        {"InstalledPendingReboot", false, false, true},
        {"", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.selfUpdate ? " self-update" : "") +
                     (c.queued ? " queued" : ""));
        settings(std::string(R"(.RequestStatus = ")") + c.status + "\"");
        tool(std::string(".IsSelfUpdate = ") + (c.selfUpdate ? "true" : "false"));
        const Ran ran = start(c.queued);
        // A refused START and one that finds no service both give 1, so only the text tells them
        // apart.
        EXPECT_EQ(ran.result, 1);
        const std::string refusal =
            std::string("Current deploy status is ") + c.status + ". start command is not allowed\n";
        EXPECT_EQ(ran.out, c.allowed ? std::string(kNotRegistered) + "\n" : refusal);
    }
    EXPECT_TRUE(esxcli({"daemon"}).empty());
}

TEST_F(StartStop, StartInAnOnDemandModeOnlyWhileTheProcessorAnswers)
{
    struct Case {
        const char* mode;
        bool reachable;
        int result;
        std::string out;
    } cases[] = {
        {"ondemand", true, 1, std::string(kOnDemand) + "\n"},
        {"OnDemand", true, 1, std::string(kOnDemand) + "\n"},
        {"AutoStage", true, 0, "KIV Service is already running\n"},
        // Out of reach: neither the gate (a staging request) nor the mode counts.
        {"ondemand", false, 0, "KIV Service is already running\n"},
    };
    // With the service already running, a START that gets past the mode ends with 0 at once,
    // without a request to the host or the 20 s wait.
    runningService();
    settings(R"(.RequestStatus = "Staging")");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.reachable ? "" : " unreachable"));
        // The unreachable case comes last because the loop does not bring the processor back into
        // reach.
        if (!c.reachable)
            unreachable();
        else
            settings(R"(.RequestStatus = "Idle")");
        tool(std::string(R"(.Mode = ")") + c.mode + "\"");
        const Ran ran = start();
        EXPECT_EQ(ran.result, c.result);
        EXPECT_EQ(ran.out, c.out);
    }
    EXPECT_TRUE(esxcli({"daemon"}).empty());
}

TEST_F(StartStop, StartOfAStoppedServiceWaitsTwentySeconds)
{
    // Only a service seen running within the 20 s counts as started. A pid file due after 60 s, or
    // never, gives the "accepted" text, but the result is 0 in all four cases.
    struct Case {
        const char* name;
        const char* daemonStart;  // the stand-in's pid file: at once, late, never
        bool deadPidFile;         // a pid file left by a service that ended
        int result;
        const char* console;
        const char* audit;
    } cases[] = {
        {"at once", "{}", false, 0, kStarted, kStarted},
        {"a dead pid in the file", "{}", true, 0, kStarted, kStarted},
        {"after a minute", R"({"pidFileAfter": 60})", false, 0,
         "KIV Service accepted the start request successfully Check the service status after some time",
         kAccepted},
        {"never", R"({"pidFileAfter": null})", false, 0,
         "KIV Service accepted the start request successfully Check the service status after some time",
         kAccepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's service has to go first, or this START would find it running and
        // issue no request.
        endStandIn();
        daemon(c.daemonStart, "{}");
        // The comparison of esxcli calls below is exact, so the calls of earlier cases must not be
        // in the record.
        kivtest::clearFakeCalls();
        // The number stands for a process that no longer exists, so the file alone must not make
        // the service look running.
        if (c.deadPidFile)
            kivtest::writeFile(kPidFile, "999999");
        const size_t before = audits().size();
        const auto began = std::chrono::steady_clock::now();
        const Ran ran = start();
        const auto waited = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(ran.result, c.result);
        EXPECT_EQ(ran.out, std::string(c.console) + "\n");
        // The wait is not cut short: even a service that is up at once takes the full 20 s.
        EXPECT_GE(waited, std::chrono::seconds(20));
        EXPECT_EQ(esxcli(),
                  (std::vector<std::vector<std::string>>{{"daemon", "control", "start", "-s", "kiv"}}));
        const std::vector<std::string> trail = audits();
        ASSERT_EQ(trail.size(), before + 1);
        EXPECT_EQ(trail.back(), c.audit) << "the audit record keeps the line end";
        EXPECT_TRUE(log->has("INFO", QString::fromLatin1(c.console).simplified().toStdString()));
        // A late stand-in writes its file before the next case begins.
        if (std::string(c.name) == "after a minute") {
            ASSERT_TRUE(waitFor(pidFileExists, 120000));
        }
    }
}

TEST_F(StartStop, StartAtEachOtherStatus)
{
    // Running: nothing asked of the host.
    runningService();
    Ran ran = start();
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, "KIV Service is already running\n");

    // Stop pending (this chain's manager asked for a stop that never ends).
    daemon("{}", R"({"removeAfter": null})");
    // The pending state is seen by the manager that made the request, so this one goes on to the
    // executor; the default argument would bring a new one.
    CQVToolsServiceManagerSharedPtr sm = manager();
    // False here does not mean that nothing was asked: the status right after it is StopPending.
    ASSERT_FALSE(sm->stopService());
    ASSERT_EQ(sm->getServiceStatus(), StopPending);
    ran = start(false, sm);
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, "");

    // Start pending: no message either.
    endStandIn();
    daemon(R"({"pidFileAfter": null})", "{}");
    // A new manager, so that the stop requested above does not count for this step.
    sm = manager();
    ASSERT_FALSE(sm->startService());
    ran = start(false, sm);
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, "");

    // Not installed.
    script(false);
    ran = start();
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, std::string(kNotRegistered) + "\n");

    // The request not issued: esxcli missing.
    endStandIn();
    // The service has to be installed and stopped again, so that START gets as far as issuing its
    // request. The fakes are taken away last, since nothing here puts them back.
    script(true);
    withoutFakes();
    const size_t before = audits().size();
    ran = start();
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, std::string(kFailedToStart) + "\n");
    EXPECT_TRUE(log->has("ERROR", kFailedToStart));
    // The audit trail grows through the whole test, so the one new record is checked against the
    // count taken before.
    ASSERT_EQ(audits().size(), before + 1);
    EXPECT_EQ(audits().back(), "KIV failed to start its service");
}

TEST_F(StartStop, StopGateByQueuedStatusRequestorAndRequestState)
{
    // Without the control script an allowed STOP ends at the status (1).
    script(false);
    // At 88 the requestor decides first: QVKestrum is refused with the queued-update text, while
    // OS Administrator, in any case, passes on to the request state. There Staging is refused and
    // Installing passes only as a self-update, just as at 85. At 86 the request state does not
    // stop the command: Staging passes without a self-update.
    struct Case {
        const char* status;
        int queued;
        const char* requestor;
        bool selfUpdate;
        const char* out;  // the gate's own lines
    } cases[] = {
        {"Idle", 88, "QVKestrum", false,
         "Stop command is not allowed when Zem queued update is in progress\n"},
        {"Idle", 88, "OS Administrator", false, "KIV Service accepted the stop request successfully\n"},
        {"Staging", 88, "os administrator", false,
         "Current deploy status is Staging. stop command is not allowed\n"},
        {"Installing", 88, "OS Administrator", true, "KIV Service accepted the stop request successfully\n"},
        {"Staging", 86, "QVKestrum", false, "KIV Service accepted the stop request successfully\n"},
        {"Staging", 85, "QVKestrum", false,
         "Current deploy status is Staging. stop command is not allowed\n"},
        {"installing", 85, "QVKestrum", false,
         "Current deploy status is installing. stop command is not allowed\n"},
        {"Installing", 85, "QVKestrum", true, "KIV Service accepted the stop request successfully\n"},
        {"Activating", 85, "QVKestrum", false, "KIV Service accepted the stop request successfully\n"},
        {"Pending", 85, "QVKestrum", false, "KIV Service accepted the stop request successfully\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.queued) + " " + c.requestor);
        queuedStatus(c.queued);
        settings(std::string(R"(.RequestStatus = ")") + c.status + "\"");
        tool(std::string(R"(.OperationRequestor = ")") + c.requestor + R"(" | .IsSelfUpdate = )" +
             (c.selfUpdate ? "true" : "false"));
        // The expected result follows from the expected text: the acceptance line means the gate
        // was passed and the missing service then gives 1, while any other text is a refusal with
        // 15.
        const bool allowed = std::string(c.out) == std::string(kStopAccepted) + "\n";
        const Ran ran = stop();
        EXPECT_EQ(ran.result, allowed ? 1 : 15);
        EXPECT_EQ(ran.out, c.out);
    }

    // A scheduled request: its time, then the acceptance.
    settings(R"(.RequestStatus = "Scheduled")");
    // Taken from the same facade that the command uses, so the expected text needs no fixed time.
    const std::string when = facade->getScheduledDateTime().toStdString();
    const Ran ran = stop();
    EXPECT_EQ(ran.out, "A deploy request has been Scheduled at " + when +
                           ". Scheduled deploy request will not be processed when the service is stopped.\n" +
                           kStopAccepted + "\n");
    EXPECT_TRUE(esxcli({"daemon"}).empty());
}

TEST_F(StartStop, StopGateWithoutTheProcessorOrTheRegistration)
{
    // A staging request at queued status 85 is what the gate test above sees refused with 15. The
    // 0 in every case here shows that the gate was not applied.
    settings(R"(.RequestStatus = "Staging")");
    queuedStatus(85);
    struct Case {
        const char* name;
        const char* mode;
        const char* state;
    } cases[] = {{"unreachable", "ondemand", "Disabled"},
                 {"unreachable", "autodeploy", "Stopped"},
                 {"not registered", "autostage", "Stopped"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        // Starting from "Running" makes a ServiceState that was never written show up as a
        // mismatch. The written value follows the mode: Disabled for ondemand, Stopped for
        // autodeploy and autostage.
        tool(std::string(R"(.Mode = ")") + c.mode + R"(" | .ServiceState = "Running")");
        if (std::string(c.name) == "unreachable") {
            unreachable();
        } else {
            // The tool's namespace gone: no provider registration.
            Json::Value resources = state("redfish.resources");
            resources.removeMember(kToolRoot);
            setState("redfish.resources", compact(resources));
        }
        const Ran ran = stop();
        ScriptedChannel::remove();
        // Stopped at the outset: the stop is recorded by the mode.
        EXPECT_EQ(ran.result, 0);
        // The acceptance line is missing as well, since it comes from the gate.
        EXPECT_EQ(ran.out, "KIV is not running as a service\n");
        EXPECT_EQ(toolValue("ServiceState"), std::string("\"") + c.state + "\"");
    }
}

TEST_F(StartStop, StopOfARunningServiceHoldsTheLockOnlyForTheRequest)
{
    // The polled flag marks the services still there after the first 20 s: one that ends after 60
    // s and one that never ends. A service whose process has ended but whose pid file remains
    // counts as stopped without polling.
    struct Case {
        const char* name;
        const char* daemonStop;
        const char* mode;
        int result;
        const char* last;
        const char* state;
        bool polled;
    } cases[] = {
        {"at once", "{}", "autodeploy", 0, kStopped, "Stopped", false},
        {"after a minute", R"({"removeAfter": 60})", "autodeploy", 0, kStopped, "Stopped", true},
        {"leaving its pid file", R"({"leaveFile": true})", "ondemand", 0, kStopped, "Disabled", false},
        {"never", R"({"removeAfter": null})", "autostage", 0,
         "KIV Service is performing an operation, Check the service status after the operation is completed",
         "Stopped", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endStandIn();
        daemon("{}", c.daemonStop);
        runningService();
        tool(std::string(R"(.Mode = ")") + c.mode + R"(" | .ServiceState = "Running")");
        const size_t audited = audits().size();
        // The log is kept from case to case, so the polls of this one are counted from here.
        const int pendingLines = log->count("INFO", "KIV Stop service request pending");

        // Another process's view of the REST lock while the command runs.
        std::atomic<bool> done(false);
        std::atomic<int> freeTimes(0);
        std::thread watcher([&] {
            // A flock belongs to the open file description, so this separate open conflicts with
            // the command's lock just as another process would, although both are in one process.
            // If the open fails, the count stays 0 and the check below fails.
            const int fd = open("/opt/kiv/tmp/zemrest.lock", O_RDWR | O_CLOEXEC);
            while (!done) {
                // The attempt never blocks, and a lock it gets is given back at once, so the
                // watcher hardly holds up the command it observes.
                if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    ++freeTimes;
                    flock(fd, LOCK_UN);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (fd >= 0)
                close(fd);
        });
        const auto began = std::chrono::steady_clock::now();
        const Ran ran = stop();
        const auto waited = std::chrono::steady_clock::now() - began;
        // Has to come before the join, or the watcher would loop for ever. No fatal assertion may
        // stand between the thread's start and its join: returning with the thread still joinable
        // would end the whole test program.
        done = true;
        watcher.join();

        EXPECT_EQ(ran.result, c.result);
        std::string expected = std::string(kStopAccepted) + "\nKIV Service is running; stopping it\n";
        if (c.polled)
            expected += "Waiting for KIV Service to stop\n";
        EXPECT_EQ(ran.out, expected + c.last + "\n");
        // Attempts are 100 ms apart, so more than 20 successes mean about two seconds of free lock
        // at least. A command that held the lock through its waits would leave almost none.
        EXPECT_GT(freeTimes.load(), 20) << "the lock is free during the waits";
        // The state and the audit record follow the request, not the service's end: the "never"
        // case also gets Stopped and the "stopped successfully" record.
        EXPECT_EQ(toolValue("ServiceState"), std::string("\"") + c.state + "\"");
        EXPECT_EQ(esxcli({"daemon"}),
                  (std::vector<std::vector<std::string>>{{"daemon", "control", "stop", "-s", "kiv"}}));
        ASSERT_EQ(audits().size(), audited + 1);
        EXPECT_EQ(audits().back(), kStopped);
        if (std::string(c.name) == "never") {
            // 20 s, then polls 10 s apart until the timer passed 299 999 ms.
            EXPECT_GE(waited, std::chrono::seconds(320));
            // The last poll's own time is stretched fifty times by the clock,
            // more on a loaded machine.
            EXPECT_LT(waited, std::chrono::seconds(400));
            // Each poll also takes its own time (the status runs the host's
            // version query), so there may be fewer than 30.
            const int polls = log->count("INFO", "KIV Stop service request pending") - pendingLines - 1;
            EXPECT_LE(polls, 30);
            EXPECT_GE(polls, 20);
        }
    }
}

TEST_F(StartStop, StopAtEachOtherStatus)
{
    // The on-demand message appears only where the stop cannot go ahead: a missing or still
    // starting service gives 1 with it in an on-demand mode and 1 without any text in the others.
    // A stopped service gives 0 even on demand.
    struct Case {
        const char* name;
        const char* mode;
        int result;
        const char* out;  // after the gate's acceptance
    } cases[] = {
        {"stopped", "ondemand", 0, "KIV is not running as a service\n"},
        {"not installed", "ondemand", 1, "This operation is not allowed as the mode is onDemand\n"},
        {"not installed", "autodeploy", 1, ""},
        {"start pending", "OnDemand", 1, "This operation is not allowed as the mode is onDemand\n"},
        {"start pending", "autostage", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        tool(std::string(R"(.Mode = ")") + c.mode + R"(" | .ServiceState = "Running")");
        // Set in every case, not only when the script is to be missing, because the previous case
        // may have taken it away.
        script(std::string(c.name) != "not installed");
        // One manager for the whole case: the start it requests below is what makes the following
        // stop find the service pending.
        CQVToolsServiceManagerSharedPtr sm = manager();
        if (std::string(c.name) == "start pending") {
            daemon(R"({"pidFileAfter": null})", "{}");
            ASSERT_FALSE(sm->startService());
        }
        // The missing registration is reported in the log only, not on the console, and earlier
        // cases have already left such lines, so the difference is what counts.
        const int warnings = log->count(
            "WARN", "Failed to get details of KIV Service; KIV may not be registered as a service");
        const Ran ran = stop(sm);
        EXPECT_EQ(ran.result, c.result);
        EXPECT_EQ(ran.out, std::string(kStopAccepted) + "\n" + c.out);
        EXPECT_EQ(log->count("WARN",
                             "Failed to get details of KIV Service; KIV may not be registered as a service") -
                      warnings,
                  std::string(c.name) == "not installed" ? 1 : 0);
        // Only the stopped service, the one case with result 0, has its state rewritten, to
        // Disabled for its on-demand mode; a stop that ends with 1 leaves "Running" in place.
        EXPECT_EQ(toolValue("ServiceState"), c.result == 0 ? "\"Disabled\"" : "\"Running\"");
    }

    // A stop request that was not issued leaves the service running.
    script(true);
    daemon("{}", "{}");
    runningService();
    // Taken away only once the service is up: the stop still sees it running and says so, but its
    // request cannot be issued and the result is 1.
    withoutFakes();
    const Ran ran = stop();
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, std::string(kStopAccepted) + "\nKIV Service is running; stopping it\n" +
                           "KIV Service could not be stopped\n");
}

}  // namespace
