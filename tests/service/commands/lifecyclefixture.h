// What the tests of the lifecycle commands share, over the executor tests'
// fixture: the program's directories at their installed places, the
// service's control script and pid file with the fake daemon control and its
// stand-in, the host's esxcli calls, the processor made unreachable, the
// audit trail's syslog records, and one run of an executor with what it
// printed.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "executorfixture.h"
#include "platform/global.h"
#include "support/syslogcatcher.h"

namespace lifecycletest {

using namespace executortest;
using namespace resttest;
using mirrortest::jq;

const char kScript[] = "/opt/kiv/bin/kivd.sh";
const char kPidFile[] = "/var/run/vmware/daemon-kiv-kiv.pid";

enum { Running = 9, Stopped = 10, NotInstalled = 11, StartPending = 13, StopPending = 14 };

// What one execute() returned and printed.
struct Ran {
    int result;
    std::string out;
};

inline Ran runExecutor(CCommandExecutor& executor)
{
    testing::internal::CaptureStdout();
    const int result = executor.execute();
    return {result, testing::internal::GetCapturedStdout()};
}

// Polls every 50 ms of the (fake) clock for up to the given milliseconds.
inline bool waitFor(const std::function<bool()>& done, int milliseconds = 60000)
{
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

inline bool pidFileExists()
{
    return kivtest::fileExists(kPidFile);
}

class LifecycleTest : public ExecutorTest {
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        CGlobal::serviceProcess = false;
        CGlobal::applicationDirectory.setPath(QStringLiteral("/opt/kiv/bin"));
        CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
        CGlobal::workDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
        endStandIn();
        kivtest::setFakeState("{}");
        kivtest::clearFakeCalls();
        script(true);
        catcher = std::make_unique<kivtest::SyslogCatcher>();
    }
    void TearDown() override
    {
        if (!path_.empty())
            setenv("PATH", path_.c_str(), 1);
        ScriptedChannel::remove();
        endStandIn();
        catcher.reset();
        ExecutorTest::TearDown();
    }

    // A stand-in of an earlier test, also one that ignores its stop, ends.
    static void endStandIn()
    {
        const std::string pid = kivtest::readFile(kPidFile);
        if (!pid.empty() && std::atoi(pid.c_str()) > 0)
            kill(std::atoi(pid.c_str()), SIGKILL);
        std::remove(kPidFile);
    }
    static void script(bool present)
    {
        if (present)
            kivtest::writeFile(kScript, "#!/bin/sh\n");
        else
            std::remove(kScript);
    }
    // The fake daemon control's answers (sim/README.md).
    static void daemon(const std::string& start, const std::string& stop)
    {
        kivtest::setFakeState(R"({"esxcli": {"daemon": {"start": )" + start + R"(, "stop": )" + stop + "}}}");
    }
    // A running service: the stand-in started through the fake.
    static void runningService()
    {
        ASSERT_EQ(kivtest::run("esxcli daemon control start -s kiv").exitCode, 0);
        ASSERT_TRUE(waitFor(pidFileExists));
        kivtest::clearFakeCalls();
    }
    // The argument vectors of esxcli's calls (program left out), or of
    // those that begin with the given words.
    static std::vector<std::vector<std::string>> esxcli(const std::vector<std::string>& prefix = {})
    {
        std::vector<std::vector<std::string>> out;
        for (std::vector<std::string> call : kivtest::fakeCalls("esxcli")) {
            call.erase(call.begin());
            if (call.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), call.begin()))
                out.push_back(call);
        }
        return out;
    }
    // esxcli and the other fakes gone from PATH.
    void withoutFakes()
    {
        path_ = std::getenv("PATH");
        setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    }
    // The processor's status query fails: its version cannot be read.
    static void unreachable()
    {
        ScriptedChannel::install();
        ScriptedChannel::failStatus(true);
    }
    // Values of the mirror's files, as jq filters.
    void tool(const std::string& filter) { edit(kTool, filter); }
    void settings(const std::string& filter) { edit(kSettings, filter); }
    std::string toolValue(const std::string& key) { return jq(kTool, "." + key); }
    // The audit trail's syslog records since the test began.
    std::vector<std::string> audits() { return catcher->messages("auditLog"); }

    std::unique_ptr<kivtest::SyslogCatcher> catcher;

private:
    std::string path_;
};

}  // namespace lifecycletest
