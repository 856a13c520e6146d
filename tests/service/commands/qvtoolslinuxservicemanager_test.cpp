// The service manager in the sandbox: the status table from the control
// script, the pid file and the requests this object made, the start and stop
// requests through the fake esxcli's daemon control, and the systemd rule.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/qvtoolslinuxservicemanager.h"
#include "platform/global.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

using kivtest::fileExists;
using kivtest::writeFile;

// Without this script the status is NotInstalled, even when the pid file names a live process.
// SetUp() removes only the pid file, so a test that expects no script depends on a sandbox where
// none was written.
const std::string kScript = "/opt/kiv/bin/kivd.sh";
const std::string kPidFile = "/var/run/vmware/daemon-kiv-kiv.pid";

// The values are compared with the plain int from getServiceStatus(), so they must stay equal to
// the numbers the manager returns.
enum { Running = 9, Stopped = 10, NotInstalled = 11, StartPending = 13, StopPending = 14 };

// Polls every 50 ms of the (fake) clock for up to the given milliseconds.
bool waitFor(const std::function<bool()>& done, int milliseconds = 60000)
{
    // Time is counted in sleeps, not read from a clock. The default of 60000 allows 1200 sleeps,
    // with a check before each and a last one after the loop, so a condition met during the final
    // sleep still counts.
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The arguments of each recorded esxcli call (the program's path left out).
std::vector<std::vector<std::string>> esxcliArguments()
{
    std::vector<std::vector<std::string>> calls = kivtest::fakeCalls("esxcli");
    // The first element is the program's path. Erasing it lets tests compare the arguments alone.
    for (auto& call : calls)
        call.erase(call.begin());
    return calls;
}

// The pid of a process that has ended and been reaped.
int deadPid()
{
    // The child leaves through _exit(), so it neither runs the test program's exit handlers nor
    // flushes its copied output buffers a second time.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Reaping matters: until it is waited for, an ended child remains a zombie whose pid still
    // exists, and a liveness probe could take it for running.
    waitpid(child, nullptr, 0);
    return static_cast<int>(child);
}

class ServiceManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests write under /opt/kiv and /var/run, so they must not touch a real host. A fatal
        // failure here also keeps the test body from running.
        ASSERT_TRUE(kivtest::inSandbox());
        kivtest::clearFakeCalls();
        std::remove(kPidFile.c_str());
    }
    void TearDown() override
    {
        // A stand-in still running ends with the sandbox.
        if (!path_.empty())
            setenv("PATH", path_.c_str(), 1);
    }
    // Both arguments are JSON texts pasted in unchanged, so each must be a complete value; "{}"
    // sets no option for that request.
    void daemonState(const std::string& start, const std::string& stop)
    {
        kivtest::setFakeState(R"({"esxcli": {"daemon": {"start": )" + start + R"(, "stop": )" + stop + "}}}");
    }
    void withoutFakes()
    {
        // The copy has to be taken before setenv(), which may invalidate the pointer getenv()
        // returned. A non-empty path_ also tells TearDown() that there is a PATH to restore.
        path_ = std::getenv("PATH");
        setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    }
    static bool pidFileExists() { return fileExists(kPidFile); }

    kivtest::LogCapture log_;
    std::string path_;
};

TEST_F(ServiceManager, StatusTableWithoutRequests)
{
    // The test's own process serves as the live service, since it is certain to run until the test
    // ends.
    const std::string live = std::to_string(getpid());
    const std::string dead = std::to_string(deadPid());
    // This marks a case without a pid file, as distinct from "", which writes an empty one.
    const std::string none = "(none)";
    struct Case {
        bool script;
        std::string pidFile;
        int status;
    } cases[] = {
        {false, none, NotInstalled},
        {false, live, NotInstalled},
        {true, none, Stopped},
        {true, live, Running},
        {true, live + "\n", Running},
        // A service that ended without its stop leaves its pid file behind.
        {true, dead, Stopped},
        {true, "", Stopped},
        {true, "not a pid", Stopped},
        {true, "0", Stopped},
        {true, "-1", Stopped},
    };
    // The cases "0" and "-1" matter because kill() takes such values as groups of processes, so a
    // bare probe could succeed. Both must give Stopped.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script ? "script, pid file " : "no script, pid file ") + c.pidFile);
        // Files of the previous case would otherwise carry over: the case with a script and no pid
        // file would find the pid file written just before it.
        std::remove(kScript.c_str());
        std::remove(kPidFile.c_str());
        if (c.script)
            writeFile(kScript, "#!/bin/sh\n");
        if (c.pidFile != none)
            writeFile(kPidFile, c.pidFile);
        // Each case gets a new manager because an object's own start and stop requests affect the
        // status it reports.
        CQVToolsLinuxServiceManager manager(nullptr);
        EXPECT_EQ(manager.getServiceStatus(), c.status);
    }
    EXPECT_TRUE(
        log_.has("INFO", "The service pid " + dead + " is not running; its pid file counts as absent"));
    EXPECT_FALSE(log_.has("INFO", "KIV Start service request pending"));
    EXPECT_FALSE(log_.has("INFO", "KIV Stop service request pending"));
}

TEST_F(ServiceManager, ScriptIsLookedForInTheToolsDirectoryOnThisHost)
{
    ASSERT_EQ(kivtest::run("mkdir -p /usr/lib/systemd/scripts").exitCode, 0);
    writeFile("/usr/lib/systemd/scripts/kivd.sh", "#!/bin/sh\n");
    CQVToolsLinuxServiceManager manager(nullptr);
    EXPECT_FALSE(manager.isSystemdOs());
    EXPECT_EQ(manager.getServiceStatus(), NotInstalled);
    writeFile(kScript, "#!/bin/sh\n");
    // The same object now sees the script, so the status must be worked out at each call and not
    // remembered.
    EXPECT_EQ(manager.getServiceStatus(), Stopped);
}

TEST_F(ServiceManager, StartAndStopThroughTheDaemonControl)
{
    writeFile(kScript, "#!/bin/sh\n");
    // The stand-in writes its pid file 30 s after its start and removes it 30 s after SIGTERM.
    daemonState(R"({"pidFileAfter": 30})", R"({"removeAfter": 30})");
    CQVToolsLinuxServiceManager manager(nullptr);
    ASSERT_EQ(manager.getServiceStatus(), Stopped);

    // The return value is an error flag: false means the request was launched, true that it was
    // not.
    EXPECT_FALSE(manager.startService());
    EXPECT_TRUE(log_.has("INFO", "Starting KIV service Succeeded"));
    // With the script present and no pid file yet, this object's own start request turns Stopped
    // into StartPending.
    EXPECT_EQ(manager.getServiceStatus(), StartPending);
    EXPECT_TRUE(log_.has("INFO", "KIV Start service request pending"));
    ASSERT_TRUE(waitFor(pidFileExists));
    EXPECT_EQ(manager.getServiceStatus(), Running);

    // Detached, without a shell, from the tools directory.
    const auto calls = esxcliArguments();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"daemon", "control", "start", "-s", "kiv"}));
    EXPECT_NE(kivtest::readFile("/run/kivfake/calls.jsonl").find(R"("cwd": "/opt/kiv/bin")"),
              std::string::npos);

    // A later object knows nothing of the earlier start.
    EXPECT_EQ(CQVToolsLinuxServiceManager(nullptr).getServiceStatus(), Running);

    EXPECT_FALSE(manager.stopService());
    EXPECT_FALSE(log_.has("INFO", "Stopping KIV service failed"));
    // Both requests made: the pid file decides between stop and start pending.
    EXPECT_EQ(manager.getServiceStatus(), StopPending);
    EXPECT_TRUE(log_.has("INFO", "KIV Stop service request pending"));
    ASSERT_TRUE(waitFor([] { return !pidFileExists(); }));
    // The earlier start request still counts in this object, so an absent pid file reads as
    // StartPending. A new object, with no requests of its own, reports Stopped for the same files.
    EXPECT_EQ(manager.getServiceStatus(), StartPending);
    EXPECT_EQ(CQVToolsLinuxServiceManager(nullptr).getServiceStatus(), Stopped);

    // Reading element 1 below needs both calls recorded, so the count is awaited first.
    ASSERT_TRUE(waitFor([] { return kivtest::fakeCalls("esxcli").size() == 2; }));
    EXPECT_EQ(esxcliArguments()[1], (std::vector<std::string>{"daemon", "control", "stop", "-s", "kiv"}));
}

TEST_F(ServiceManager, StopOfADaemonThatNeverEndsStaysPending)
{
    writeFile(kScript, "#!/bin/sh\n");
    daemonState("{}", R"({"removeAfter": null})");
    // A separate object makes the start, so that the manager under test carries only a stop
    // request.
    CQVToolsLinuxServiceManager starter(nullptr);
    ASSERT_FALSE(starter.startService());
    ASSERT_TRUE(waitFor(pidFileExists));

    CQVToolsLinuxServiceManager manager(nullptr);
    ASSERT_EQ(manager.getServiceStatus(), Running);
    EXPECT_FALSE(manager.stopService());
    ASSERT_TRUE(waitFor([] { return kivtest::fakeCalls("esxcli").size() == 2; }));
    // A further minute passes while the process and its pid file remain, and the pending state
    // must not lapse by itself in that time.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    EXPECT_EQ(manager.getServiceStatus(), StopPending);
}

TEST_F(ServiceManager, DaemonEndingWithoutRemovingItsPidFileCountsAsStopped)
{
    writeFile(kScript, "#!/bin/sh\n");
    daemonState("{}", R"({"leaveFile": true})");
    CQVToolsLinuxServiceManager starter(nullptr);
    ASSERT_FALSE(starter.startService());
    ASSERT_TRUE(waitFor(pidFileExists));
    // The pid is kept to recognise this process later. std::stoi() throws on text without a
    // number, so the file must have appeared first.
    const int pid = std::stoi(kivtest::readFile(kPidFile));

    CQVToolsLinuxServiceManager manager(nullptr);
    EXPECT_FALSE(manager.stopService());
    // The file stays behind here, so the end of the process is the only sign to wait for.
    ASSERT_TRUE(waitFor([pid] { return !CGlobal::isProcessAlive(pid); }));
    EXPECT_TRUE(pidFileExists());
    // A dead pid counts as no pid file, and with only a stop requested that gives Stopped, not
    // StopPending.
    EXPECT_EQ(manager.getServiceStatus(), Stopped);

    // And it can be started again: the stand-in replaces the stale file.
    EXPECT_FALSE(manager.startService());
    ASSERT_TRUE(waitFor([pid] { return std::stoi(kivtest::readFile(kPidFile)) != pid; }));
    // This object has now made both requests and the pid is live, so the status is StopPending
    // although the start came last.
    EXPECT_EQ(manager.getServiceStatus(), StopPending);
}

TEST_F(ServiceManager, RequestsThatCannotBeLaunched)
{
    writeFile(kScript, "#!/bin/sh\n");
    withoutFakes();
    CQVToolsLinuxServiceManager manager(nullptr);
    EXPECT_TRUE(manager.startService());
    EXPECT_TRUE(log_.has("INFO", "Starting KIV service failed"));
    EXPECT_FALSE(log_.has("INFO", "Starting KIV service Succeeded"));
    // A launch that fails must not be remembered as a request, or the status would be StartPending
    // here.
    EXPECT_EQ(manager.getServiceStatus(), Stopped);

    // The test's own pid plays the running service. The failed stop must leave it at Running, not
    // StopPending.
    writeFile(kPidFile, std::to_string(getpid()));
    EXPECT_TRUE(manager.stopService());
    EXPECT_TRUE(log_.has("INFO", "Stopping KIV service failed"));
    EXPECT_EQ(manager.getServiceStatus(), Running);
    EXPECT_TRUE(kivtest::fakeCalls("esxcli").empty());
}

TEST_F(ServiceManager, InstallAndUninstallDoNothing)
{
    CQVToolsLinuxServiceManager manager(nullptr);
    // Zero is returned although nothing is installed: no script appears, the status stays
    // NotInstalled and esxcli is not called.
    EXPECT_EQ(manager.installService(QStringLiteral("/opt/kiv/bin/kiv")), 0);
    EXPECT_EQ(manager.uninstallService(), 0);
    EXPECT_FALSE(fileExists(kScript));
    EXPECT_EQ(manager.getServiceStatus(), NotInstalled);
    EXPECT_TRUE(kivtest::fakeCalls("esxcli").empty());
}

TEST(SystemdRelease, NameExactlyAndTheVersionsIntegerPart)
{
    struct Case {
        const char* name;
        const char* version;
        bool systemd;
    } cases[] = {
        {"Red Hat Linux", "7.2", true},  {"Red Hat Linux", "6.9", false}, {"Red Hat Linux", "7", true},
        {"SUSE Linux", "15", true},      {"SUSE Linux", "14.9", false},   {"SUSE Linux", "15.1", true},
        {"red hat linux", "7.2", false}, {"SUSE LINUX", "15", false},     {"VMware ESXi", "7.0.0", false},
        {"Red Hat Linux", "", false},    {"Red Hat Linux", "x", false},   {"SUSE Linux", "-20", false},
    };
    // The integer part is cut off, not rounded: "14.9" counts as 14 and fails for SUSE Linux,
    // where 15 passes, and "6.9" counts as 6 and fails for Red Hat Linux, where 7 passes. Names
    // must match in case too, and an empty, non-numeric or negative version gives false.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.version);
        EXPECT_EQ(CQVToolsLinuxServiceManager::isSystemdRelease(QString::fromLatin1(c.name),
                                                                QString::fromLatin1(c.version)),
                  c.systemd);
    }
}

}  // namespace
