// The resident service end to end in the sandbox against the simulator, run
// under faketime (50 times faster): start, the first pass, the stop by signal
// during a wait or a tick, the pid file, ServiceState and the credentials'
// mark, the update modes' actions, the self-update hold and its limit, one
// instance only, a one-shot command beside the service, the daemon control
// of the host, another user's "kiv /svc" that is not the service, and the
// audit trail.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service/app/kivrun.h"
#include "support/testsupport.h"

namespace {

using kivrun::kKiv;
using kivtest::contains;

const char kPidFile[] = "/var/run/vmware/daemon-kiv-kiv.pid";
const char kFast[] = "faketime -f '+0 x50' ";

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The service's log files.
std::string serviceLog()
{
    return kivtest::run("cat /opt/kiv/tmp/kivservice_*.log 2>/dev/null").output;
}

// Waits (real time, up to a minute) until the service's log holds the text
// the given number of times.
bool waitForLog(const std::string& text, size_t times = 1)
{
    for (int i = 0; i < 600; ++i) {
        if (count(serviceLog(), text) >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool alive(int pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

class Service : public kivrun::SandboxTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        freshStart(kPidFile);
        replace(resttest::kQueue, R"({"Members":[],"Members@odata.count":0})");
    }
    void TearDown() override
    {
        if (alive(servicePid()))
            kill(servicePid(), SIGKILL);
        InterfaceTest::TearDown();
    }

    // A self-update "InProgress" at the console and in the mirror, after a
    // one-shot command filled the mirror.
    void beginSelfUpdate()
    {
        ASSERT_EQ(oneShot("-status"), 0);
        plant(resttest::kToolRoot, R"({"SelfUpdateStatus":"InProgress"})");
        ASSERT_EQ(kivtest::run(
                      "cd /opt/kiv/vital && jq -c '.SelfUpdateStatus = \"InProgress\"' CKIVData.json > m && "
                      "mv m CKIVData.json")
                      .exitCode,
                  0);
    }

    // A one-shot command: registers the provider and fills the mirror.
    static int oneShot(const std::string& arguments, std::string* output = nullptr)
    {
        const kivrun::Outcome r = kivrun::run(arguments, {50, false, false, 0});
        if (output)
            *output = r.output;
        return r.status;
    }
    // The service started detached as the host starts it, and its pid once
    // the pid file names it.
    int start(bool fast = true)
    {
        kivtest::run(std::string("cd /opt/kiv/bin && (setsid ") + (fast ? kFast : "") + kKiv +
                     " /svc < /dev/null > /tmp/service.out 2>&1 &)");
        for (int i = 0; i < 600 && servicePid() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return servicePid();
    }
    static int servicePid()
    {
        return kivtest::fileExists(kPidFile) ? std::atoi(kivtest::readFile(kPidFile).c_str()) : 0;
    }
    // Waits (real time, up to a minute) until the process has ended.
    static bool ended(int pid)
    {
        for (int i = 0; i < 600 && alive(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !alive(pid);
    }
    // The texts of the processor's event-log records (the audit trail).
    std::string eventLog()
    {
        std::string text;
        for (const Json::Value& r : state("flightrec.records")) {
            const std::string hex = r["data"].asString();
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                const char c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                text += c ? c : '\n';
            }
        }
        return text;
    }
    std::string serviceState() { return stored(resttest::kToolRoot)["ServiceState"].asString(); }
    // The account each Redfish exchange after the first `skip` went out
    // under: the user of its channel's last login ("" when it had none).
    static std::vector<std::string> accountsOfExchanges(size_t skip)
    {
        std::map<int, std::string> loggedIn;
        std::vector<std::string> accounts;
        size_t seen = 0;
        for (const Json::Value& line : chantest::SimControl::journal()) {
            const int node = line["node"].asInt();
            const std::string event = line["event"].asString();
            if (event == "redfish") {
                if (seen++ >= skip)
                    accounts.push_back(loggedIn[node]);
            } else if (event == "connect" || event == "disconnect") {
                loggedIn.erase(node);
            } else if (line.isMember("command") && (line["command"].asUInt() & 0x7FFF) == 0x0078 &&
                       line["service"].asUInt() == 0) {
                loggedIn[node] = line["operation"].asString() == "login" ? line["user"].asString() : "";
            }
        }
        return accounts;
    }
    static bool credentialsRead()
    {
        return kivtest::run("jq -r .isread /opt/kiv/vital/CKIVZemDetails.json").output == "true\n";
    }
    // A stop after the first pass, checked: the pid file gone, ServiceState
    // "Stopped", the credentials' mark cleared, no process left.
    void stopAndCheck(int pid, int signal = SIGTERM)
    {
        ASSERT_EQ(kill(pid, signal), 0);
        ASSERT_TRUE(ended(pid)) << "the service ignored the signal";
        EXPECT_FALSE(kivtest::fileExists(kPidFile));
        EXPECT_EQ(serviceState(), "Stopped");
        EXPECT_FALSE(credentialsRead());
        EXPECT_EQ(kivtest::run("ps -C kiv -o pid= | wc -l").output, "0\n");
        const std::string log = serviceLog();
        EXPECT_TRUE(contains(log, "Service stopped\n")) << log;
        EXPECT_TRUE(contains(log, "Successfully set the isread flag to false"));
    }
};

// A stop during a wait: no further tick, everything recorded; SIGUSR1 as
// SIGTERM.
TEST_F(Service, StartsPassesAndStopsOnASignalDuringAWait)
{
    for (int signal : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(signal);
        kivtest::run("rm -f /opt/kiv/tmp/kivservice_*.log");
        const int pid = start();
        ASSERT_GT(pid, 0) << kivtest::readFile("/tmp/service.out");
        ASSERT_TRUE(waitForLog("PollingIntervalInMinutes=5 minutes\n")) << serviceLog();
        EXPECT_EQ(serviceState(), "Running");
        EXPECT_TRUE(credentialsRead()) << "handed over on the first tick";
        const std::string log = serviceLog();
        for (const char* line :
             {"KIV: startOnLinuxAsService\n", "Service started\n", "Starting polling loop\n",
              "Successfully set the isread flag to true", "Running automode on service start\n",
              "OS and Zem details:", "Mode of update is detected as 84.",
              "No action needed, firmware deployment request is empty and Zem queue is empty."})
            EXPECT_TRUE(contains(log, line)) << line;
        EXPECT_EQ(count(log, "Successfully set the isread flag to true"), 1u) << "once only";
        EXPECT_GE(count(log, "KIV Log"), 2u) << "the pass starts a new logger";
        stopAndCheck(pid, signal);
        EXPECT_FALSE(contains(serviceLog(), "Polling interval reached")) << "no second pass in five minutes";
    }
}

// A stop during a tick: the tick (here the first pass, slowed by the
// registration's retries in real time) is finished first.
TEST_F(Service, AStopDuringATickLetsTheTickFinish)
{
    const int pid = start(false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("Running automode on service start\n"));
    ASSERT_FALSE(contains(serviceLog(), "Mode of update is detected")) << "the pass was still running";
    stopAndCheck(pid);
    const std::string log = serviceLog();
    const size_t detected = log.find("Mode of update is detected as 84.");
    ASSERT_NE(detected, std::string::npos) << log;
    EXPECT_LT(detected, log.find("Service stopped\n"));
    EXPECT_EQ(count(log, "Running automode"), 1u);
}

// A stop asked for before the first tick (pending, the signal blocked from
// the start): no tick runs. Without faketime, whose wrapper would take the
// signal.
TEST_F(Service, AStopBeforeTheFirstTickRunsNoTick)
{
    ASSERT_EQ(oneShot("-status"), 0);
    const kivtest::CommandResult r = kivtest::run(
        "cd /opt/kiv/bin && /usr/bin/python3 -c '\n"
        "import os, signal\n"
        "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    os.execv(\"/opt/kiv/bin/kiv\", [\"/opt/kiv/bin/kiv\", \"/svc\"])\n"
        "os.kill(pid, signal.SIGTERM)\n"
        "print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n"
        "' < /dev/null");
    EXPECT_EQ(r.output, "0\n") << "ended normally";
    const std::string log = serviceLog();
    const size_t loop = log.find("Starting polling loop\n");
    ASSERT_NE(loop, std::string::npos) << log;
    EXPECT_FALSE(contains(log, "Running automode")) << log;
    EXPECT_FALSE(contains(log, "isread flag to true"));
    EXPECT_LT(loop, log.find("Service stopped\n"));
    EXPECT_FALSE(kivtest::fileExists(kPidFile));
}

// A service that never ran does not report success.
TEST_F(Service, WithoutAWritablePidFileTheBodyEndsAtOnceWithOne)
{
    kivtest::run("rm -rf /var/run/vmware && touch /var/run/vmware");
    const kivtest::CommandResult r =
        kivtest::run("cd /opt/kiv/bin && timeout 60 " + std::string(kFast) + kKiv + " /svc < /dev/null 2>&1");
    kivtest::run("rm -f /var/run/vmware && mkdir -p /var/run/vmware");
    EXPECT_EQ(r.exitCode, 1);
    const std::string log = serviceLog();
    EXPECT_TRUE(contains(log, "writeLinuxServicePidToFile:not able to create a pid file\n")) << log;
    EXPECT_FALSE(contains(log, "Starting polling loop"));
    EXPECT_FALSE(contains(log, "Service stopped"));
}

// A second start while the service runs (here without arguments, as the
// host's start would) finds the instance lock held: it ends with 1 and
// leaves the pid file alone, so the host's stop still reaches the first.
TEST_F(Service, ASecondServiceEndsAtOnceAndLeavesThePidFileAlone)
{
    const int pid = start();
    ASSERT_GT(pid, 0) << kivtest::readFile("/tmp/service.out");
    ASSERT_TRUE(waitForLog("PollingIntervalInMinutes=5 minutes\n")) << serviceLog();
    const kivtest::CommandResult second =
        kivtest::run("cd /opt/kiv/bin && timeout 30 " + std::string(kFast) + kKiv + " < /dev/null 2>&1");
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_EQ(servicePid(), pid);
    EXPECT_TRUE(alive(pid));
    EXPECT_TRUE(contains(serviceLog(), "Another instance of the KIV service is running")) << serviceLog();
    EXPECT_EQ(count(serviceLog(), "Starting polling loop\n"), 1u);

    ASSERT_EQ(kivtest::run("esxcli daemon control stop -s kiv").exitCode, 0);
    ASSERT_TRUE(ended(pid)) << "the host's stop reached the first service";
    EXPECT_FALSE(kivtest::fileExists(kPidFile));
    EXPECT_EQ(serviceState(), "Stopped");
    EXPECT_EQ(kivtest::run("ps -C kiv -o pid= | wc -l").output, "0\n");

    // Once it has ended, the lock is free for the next start.
    const int next = start();
    ASSERT_GT(next, 0);
    ASSERT_TRUE(waitForLog("Starting polling loop\n", 2));
    stopAndCheck(next);
}

// A one-shot command tests the instance lock with a shared lock that it
// holds for a moment (widened here to half a second by flock(1)): a service
// starting at that moment waits for it instead of calling it another
// instance. A service holding the lock still keeps a second one out (above).
TEST_F(Service, AOneShotCommandsLockTestDoesNotKeepTheServiceFromStarting)
{
    kivtest::run("(flock -s /opt/kiv/tmp/kivservice.lock sleep 0.5 > /dev/null 2>&1 &)");
    bool held = false;
    for (int i = 0; i < 100 && !held; ++i) {
        held = kivtest::run("flock -n /opt/kiv/tmp/kivservice.lock true").exitCode != 0;
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(held) << "the shared lock was never taken";
    const int pid = start(false);
    ASSERT_GT(pid, 0) << kivtest::readFile("/tmp/service.out") << serviceLog();
    ASSERT_TRUE(waitForLog("Starting polling loop\n")) << serviceLog();
    EXPECT_FALSE(contains(serviceLog(), "Another instance of the KIV service is running")) << serviceLog();
    stopAndCheck(pid);
}

// The lock is taken only where no one but root can plant or swap it: in a
// directory another user may write, or as a link, the service does not start.
TEST_F(Service, AnInstanceLockThatCannotBeTakenSafelyKeepsTheServiceFromStarting)
{
    const struct {
        const char* name;
        const char* prepare;
        const char* undo;
    } cases[] = {
        {"group-writable directory", "chmod 0775 /opt/kiv/tmp", "chmod 0755 /opt/kiv/tmp"},
        {"link", "ln -s /tmp/elsewhere.lock /opt/kiv/tmp/kivservice.lock",
         "rm -f /opt/kiv/tmp/kivservice.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::run("rm -f /opt/kiv/tmp/kivservice_*.log");
        ASSERT_EQ(kivtest::run(c.prepare).exitCode, 0);
        const kivtest::CommandResult r = kivtest::run("cd /opt/kiv/bin && timeout 30 " + std::string(kFast) +
                                                      kKiv + " /svc < /dev/null 2>&1");
        kivtest::run(c.undo);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(contains(serviceLog(), "The service's instance lock cannot be taken")) << serviceLog();
        EXPECT_FALSE(kivtest::fileExists(kPidFile));
        EXPECT_FALSE(kivtest::fileExists("/tmp/elsewhere.lock"));
    }
}

// With the smallest interval (2 minutes, 2.4 s here) the next pass comes
// when the interval has passed.
TEST_F(Service, TheNextPassComesWhenTheIntervalHasPassed)
{
    ASSERT_EQ(oneShot("-status"), 0);
    plant(resttest::kToolRoot, R"({"PollingIntervalInMinutes":2})");
    ASSERT_EQ(oneShot("-status"), 0) << "the mirror takes the interval";
    const int pid = start();
    ASSERT_TRUE(waitForLog("PollingIntervalInMinutes=2 minutes\n"));
    ASSERT_TRUE(waitForLog("Polling interval reached\n")) << serviceLog();
    ASSERT_TRUE(waitForLog("Mode of update is detected as 84.", 2));
    EXPECT_EQ(count(serviceLog(), "Running automode\n"), 1u);
    stopAndCheck(pid);
}

// Credentials stored while the service runs are taken up at its next tick:
// it drops the account it logged in with and logs in with the stored one
// (the high-security state, where the login uses them).
TEST_F(Service, CredentialsStoredWhileItRunsAreTakenUp)
{
    setSecurityState(4);
    setState("processor.users", std::string(R"([{"name":"Administrator","password":")") +
                                    resttest::kPassword +
                                    R"(","privileges":2147483647},)"
                                    R"({"name":"Operator","password":"op-pass-9","privileges":2147483647}])");
    plant(resttest::kToolRoot, R"({"PollingIntervalInMinutes":2})");
    std::string output;
    ASSERT_EQ(
        oneShot(std::string("-set zemusername=Administrator zempassword=") + resttest::kPassword, &output), 0)
        << output;
    const int pid = start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("Mode of update is detected as 84.")) << serviceLog();
    EXPECT_TRUE(credentialsRead());

    ASSERT_EQ(oneShot("-set zemusername=Operator zempassword=op-pass-9", &output), 0) << output;
    ASSERT_TRUE(waitForLog("Successfully set the isread flag to true", 2)) << serviceLog();
    EXPECT_TRUE(credentialsRead());
    // The service may take the record up while the command that stored it
    // still runs, so what counts is the account the next pass's exchanges
    // go out under, not how many logins were seen around it.
    const size_t exchanged = exchanges().size();
    const size_t passes = count(serviceLog(), "Mode of update is detected as 84.");
    ASSERT_TRUE(waitForLog("Mode of update is detected as 84.", passes + 1)) << serviceLog();
    const std::vector<std::string> accounts = accountsOfExchanges(exchanged);
    ASSERT_FALSE(accounts.empty());
    for (const std::string& account : accounts)
        EXPECT_EQ(account, "Operator") << "the next pass uses the stored account";
    stopAndCheck(pid);
}

// The update modes' actions and the auto-deploy decision, each read from the
// first pass's log.
struct ModeCase {
    const char* name;
    std::vector<std::string> queue;  // task states; empty: an empty queue
    const char* tool;                // merged over the tool's page
    const char* settings;            // merged over the settings page
    std::vector<const char*> lines;
    const char* serviceState;
};

void PrintTo(const ModeCase& c, std::ostream* out)
{
    *out << c.name;
}

class UpdateMode : public Service, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(UpdateMode, TheFirstPassActsOnIt)
{
    const ModeCase& c = GetParam();
    ASSERT_EQ(oneShot("-status"), 0);
    queue(c.queue);
    plant(resttest::kToolRoot, c.tool);
    plant(resttest::kSettingsPage, c.settings);
    const int pid = start();
    ASSERT_TRUE(waitForLog("PollingIntervalInMinutes=")) << serviceLog();
    const std::string log = serviceLog();
    for (const char* line : c.lines)
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    EXPECT_EQ(serviceState(), c.serviceState);
    if (std::string(c.name) == "completed") {
        EXPECT_EQ(stored(resttest::kToolRoot)["LastBootUptime"].asString(), "None");
        const Json::Value options = stored(resttest::kSettingsPage)["RebootOptions"];
        EXPECT_EQ(options["Action"].asString(), "IfNeeded");
        EXPECT_EQ(options["DelaySeconds"].asInt(), 60);
        EXPECT_EQ(options["RebootMessage"].asString(), "Rebooting this server");
    }
    stopAndCheck(pid);
}

INSTANTIATE_TEST_SUITE_P(
    Service, UpdateMode,
    ::testing::Values(
        ModeCase{"off",
                 {},
                 "{}",
                 R"({"EnableZemQueuedUpdates":false})",
                 {"Mode of update is detected as 85.",
                  "A legacy update is initiated on a VMWare system. Skipping the request"},
                 "Running"},
        ModeCase{"autostage",
                 {"Pending"},
                 R"({"Mode":"autostage"})",
                 "{}",
                 {"Mode of update is detected as 86.", "auto mode is autostage : nothing to be done",
                  "Execute deploy or deployreboot command to deploy the components in the task queue"},
                 "Running"},
        ModeCase{"ondemand",
                 {"InProgress"},
                 R"({"Mode":"OnDemand"})",
                 "{}",
                 {"Mode of update is detected as 88.", "Mode is not auto mode, exiting"},
                 "Disabled"},
        ModeCase{"completed",
                 {"Complete"},
                 R"({"LastBootUptime":"2026-01-01T00:00:00Z"})",
                 R"({"MessageID":"ZemQueuedUpdateCompleted",
                     "RebootOptions":{"Action":"Always","DelaySeconds":120,"RebootMessage":"Bye"}})",
                 {"Mode of update is detected as 89.",
                  "No action needed, Zem queued firmware/software update is completed."},
                 "Running"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(Service, ATaskQueueThatCannotBeReadIsLoggedAsAnError)
{
    ASSERT_EQ(oneShot("-status"), 0);
    Json::Value resources = state("redfish.resources");
    resources.removeMember(resttest::kQueue);
    setState("redfish.resources", compact(resources));
    const int pid = start();
    ASSERT_TRUE(waitForLog("PollingIntervalInMinutes="));
    EXPECT_TRUE(contains(serviceLog(), "Mode of update is detected as 1."));
    EXPECT_TRUE(contains(serviceLog(), "Not able to determine the update mode"));
    stopAndCheck(pid);
}

// A self-update in progress holds the passes back; it is looked at again
// every 30 s, and once over a pass runs in the same tick.
TEST_F(Service, ASelfUpdateHoldsThePassesUntilItIsOver)
{
    ASSERT_NO_FATAL_FAILURE(beginSelfUpdate());
    const int pid = start();
    ASSERT_TRUE(waitForLog("Self update is in progress; skipping automode execution\n")) << serviceLog();
    ASSERT_TRUE(
        waitForLog("Self update is in progress; waiting for completion before resuming normal auto mode "
                   "execution.\n",
                   2));
    EXPECT_FALSE(contains(serviceLog(), "Mode of update is detected")) << "no pass while held";
    plant(resttest::kToolRoot, R"({"SelfUpdateStatus":"Completed"})");
    ASSERT_TRUE(
        waitForLog("Self update process is completed and KIV Service is going to resume the normal mode of "
                   "operation"));
    ASSERT_TRUE(waitForLog("Mode of update is detected as 84.")) << "the pass runs at once";
    const std::string log = serviceLog();
    EXPECT_LT(log.find("Self update process is completed"), log.find("Running automode\n"));
    stopAndCheck(pid);
}

// A self-update that stays "InProgress" holds the passes for six hours at
// most: the 30 s re-checks do not move the pass timer, so when the hold's
// limit has passed the pass that came due meanwhile runs. The service's
// clock is moved seven hours on while it runs (libfaketime reading its spec
// from a file on every call).
TEST_F(Service, ASelfUpdateThatNeverEndsHoldsThePassesSixHoursAtMost)
{
    ASSERT_NO_FATAL_FAILURE(beginSelfUpdate());
    const std::string clock = "/tmp/service.faketime";
    kivtest::writeFile(clock, "+0 x50\n");
    kivtest::run("cd /opt/kiv/bin && (FAKETIME_TIMESTAMP_FILE=" + clock +
                 " FAKETIME_NO_CACHE=1 LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 "
                 "setsid " +
                 kKiv + " /svc < /dev/null > /tmp/service.out 2>&1 &)");
    for (int i = 0; i < 600 && servicePid() <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int pid = servicePid();
    ASSERT_GT(pid, 0) << kivtest::readFile("/tmp/service.out");
    ASSERT_TRUE(waitForLog("Self update is in progress; skipping automode execution\n")) << serviceLog();
    ASSERT_TRUE(waitForLog(
        "Self update is in progress; waiting for completion before resuming normal auto mode execution.\n"));
    EXPECT_FALSE(contains(serviceLog(), "Mode of update is detected")) << "no pass while held";

    kivtest::writeFile(clock, "+7h x50\n");
    ASSERT_TRUE(waitForLog("Mode of update is detected as 84.")) << serviceLog();
    const std::string log = serviceLog();
    EXPECT_LE(count(log, "Polling interval reached\n"), 2u) << "a held-back pass is logged once";
    EXPECT_EQ(count(log, "Running automode\n"), 1u);
    // Still in progress: the next tick holds again, for another six hours.
    ASSERT_TRUE(waitForLog(
        "Self update is in progress; waiting for completion before resuming normal auto mode execution.\n",
        count(log, "waiting for completion") + 1));
    EXPECT_EQ(count(serviceLog(), "Mode of update is detected"), 1u);
    stopAndCheck(pid);
}

// A one-shot command beside the service: it runs (the gateway's lock keeps
// their exchanges apart), except while an initialisation is to be finished.
// The service is seen by its pid file, and without it by its instance lock.
TEST_F(Service, AOneShotCommandBesideTheService)
{
    const int pid = start();
    ASSERT_TRUE(waitForLog("PollingIntervalInMinutes="));
    std::string output;
    EXPECT_EQ(oneShot("-status", &output), 0) << output;
    EXPECT_TRUE(contains(output, "Mode of Operation")) << output;

    kivtest::writeFile("/usr/local/kiv/kiv_recovery.dat", "");
    EXPECT_EQ(oneShot("-status", &output), 1);
    EXPECT_EQ(output, "KIV initialization is in progress, please retry the command later.\n");
    const std::string pidFile = kivtest::readFile(kPidFile);
    kivtest::run(std::string("rm -f ") + kPidFile);
    EXPECT_EQ(oneShot("-status", &output), 1);
    EXPECT_EQ(output, "KIV initialization is in progress, please retry the command later.\n");
    // The check left the lock to its holder.
    EXPECT_EQ(kivtest::run("flock -n /opt/kiv/tmp/kivservice.lock true").exitCode, 1);
    kivtest::writeFile(kPidFile, pidFile);
    kivtest::run("rm -f /usr/local/kiv/kiv_recovery.dat");
    stopAndCheck(pid);
}

// Another user's program named kiv, run as "kiv /svc", is not the service:
// with the recovery file present, a command is not held back by it.
TEST_F(Service, AnotherUsersKivSvcIsNotTheService)
{
    const kivtest::NamedProgram impostor("kiv", {"/svc"}, true);
    kivtest::writeFile("/usr/local/kiv/kiv_recovery.dat", "");
    std::string output;
    oneShot("-status", &output);
    kivtest::run("rm -f /usr/local/kiv/kiv_recovery.dat");
    EXPECT_FALSE(contains(output, "KIV initialization is in progress")) << output;
    EXPECT_TRUE(contains(output, "Mode of Operation")) << output;
}

// The host's daemon control starts and stops the real service; "Service
// started" and "Service stopped" reach the processor's event log.
TEST_F(Service, TheHostsDaemonControlStartsAndStopsIt)
{
    kivtest::setFakeState(R"({"vmware":{"calls":{"-v":{"stdout":"VMware ESXi 6.7.0 build-17700523\n"}}},
                              "esxcli":{"daemon":{"start":{"service":true}}}})");
    ASSERT_EQ(kivtest::run(std::string(kFast) + "esxcli daemon control start -s kiv").exitCode, 0);
    for (int i = 0; i < 600 && servicePid() <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int pid = servicePid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(
        contains(kivtest::run("ps -o args= -p " + std::to_string(pid)).output, "/opt/kiv/bin/kiv /svc"));
    ASSERT_TRUE(waitForLog("PollingIntervalInMinutes="));
    ASSERT_EQ(kivtest::run("esxcli daemon control stop -s kiv").exitCode, 0);
    ASSERT_TRUE(ended(pid));
    EXPECT_FALSE(kivtest::fileExists(kPidFile));
    EXPECT_EQ(serviceState(), "Stopped");
    const std::string sent = eventLog();
    EXPECT_TRUE(contains(sent, "Service started")) << sent;
    EXPECT_TRUE(contains(sent, "Service stopped")) << sent;
}

// START and STOP typed on a host other than 7.0.0 run the service through
// the host's daemon control (skipped while their executors are not built).
TEST_F(Service, TheStartAndStopCommandsRunTheServiceThroughTheHost)
{
    kivtest::setFakeState(R"({"vmware":{"calls":{"-v":{"stdout":"VMware ESXi 6.7.0 build-17700523\n"}}},
                              "esxcli":{"daemon":{"start":{"service":true}}}})");
    kivtest::writeFile("/opt/kiv/bin/kivd.sh", "#!/bin/sh\n");
    kivtest::run("chmod 0755 /opt/kiv/bin/kivd.sh");
    std::string output;
    oneShot("-start", &output);
    if (contains(kivtest::run("cat /opt/kiv/tmp/kiv_*.log").output,
                 "Object creation failed for command command 14"))
        GTEST_SKIP() << "START's executor is not part of this build";
    for (int i = 0; i < 600 && servicePid() <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int pid = servicePid();
    ASSERT_TRUE(alive(pid)) << output;
    EXPECT_TRUE(
        contains(kivtest::run("ps -o args= -p " + std::to_string(pid)).output, "/opt/kiv/bin/kiv /svc"));
    ASSERT_TRUE(waitForLog("PollingIntervalInMinutes="));
    oneShot("-stop", &output);
    ASSERT_TRUE(ended(pid)) << output;
    EXPECT_FALSE(kivtest::fileExists(kPidFile));
    EXPECT_EQ(serviceState(), "Stopped");
}

}  // namespace
