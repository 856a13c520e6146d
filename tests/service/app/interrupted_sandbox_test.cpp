// A stage killed while its request is "Staging", end to end: the installed
// executable against the simulator, the bundle on the virtual DVD. The kill
// lands a counted number of Redfish exchanges after the "Staging" write (the
// exchanges slowed down, so that the stage is still running; every run under
// faketime); the next
// command finds the state without a live owner, reports "StageFailed" with
// RecoveryStageFailed, ejects and unmounts the bundle, and a new stage runs.
// A stage waiting for busy virtual media ends its wait at a stop request,
// and a stage asked to stop during its first mount attempt ends too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "service/app/kivrun.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using kivrun::kDvd;
using kivrun::kKiv;
using kivrun::kOsPoint;
using kivtest::contains;

// Every run 20 times faster (the gateway's waits between tries).
const int kSpeed = 20;
const char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::string kiv(const std::string& arguments)
{
    return kivrun::run(arguments, {kSpeed, false, true, 0}).output;
}

// -stage started from /opt/kiv/bin, faked in the process itself (so that a
// kill reaches the program), its output to the file (empty: to /dev/null).
pid_t startStage(const std::string& output)
{
    const std::string rate = kivrun::rate(kSpeed);
    const pid_t stage = ::fork();
    if (stage == 0) {
        ::chdir("/opt/kiv/bin");
        ::setenv("LD_PRELOAD", kFakeTimeLibrary, 1);
        ::setenv("FAKETIME", rate.c_str(), 1);
        const int devNull = ::open("/dev/null", O_RDWR);
        const int out = output.empty() ? devNull : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(devNull, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(kKiv, kKiv, "-stage", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return stage;
}

bool mounted(const std::string& path)
{
    return contains(kivtest::readFile("/proc/self/mounts"), " " + path + " ");
}

class Interrupted : public kivrun::SandboxTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        ASSERT_TRUE(kivtest::coverHostDevices());
        freshStart("");
        kivtest::setFakeState("{}");
        replace(resttest::kQueue, R"({"Members":[],"Members@odata.count":0})");
        ASSERT_NO_FATAL_FAILURE(bundleOnTheDvd(bundle, ""));
        // The update mode cannot be read: the bundle road.
        onTheBundleRoad();
    }
    void TearDown() override
    {
        sim->expectOk(R"({"cmd":"clear"})");
        kivtest::run(std::string("/usr/bin/fusermount -u ") + kOsPoint + " > /dev/null 2>&1");
        InterfaceTest::TearDown();
    }
    // The Redfish exchanges after the one that wrote "Staging"; -1 before it.
    static int exchangesSinceStaging()
    {
        int since = -1;
        for (const Json::Value& e : chantest::SimControl::events("redfish")) {
            if (since >= 0)
                ++since;
            else if (e["body"].isObject() && e["body"]["RequestStatus"].asString() == "Staging")
                since = 0;
        }
        return since;
    }

    kivtest::TempDir bundle;
};

TEST_F(Interrupted, AKilledStageIsSettledByTheNextCommand)
{
    for (int after : {0, 2, 5}) {
        SCOPED_TRACE("killed " + std::to_string(after) + " exchanges after the Staging write");
        sim->expectOk(R"({"cmd":"clear"})");
        kiv("-set baselineuri=https://depot:secret@depot.example/bundles/bundle.iso");
        ASSERT_EQ(requestStatus(), "Pending");
        kivtest::run(": > " + chantest::SimControl::journalPath());
        // Every reply late: the stage is still running when it is killed.
        sim->expectOk(R"({"cmd":"fault","kind":"delay","ms":100,"count":0})");
        const pid_t stage = startStage("");
        ASSERT_GT(stage, 0);
        bool reached = false;
        for (int i = 0; i < 1200 && !reached; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            reached = exchangesSinceStaging() >= after;
        }
        ::kill(stage, SIGKILL);
        int status = 0;
        ::waitpid(stage, &status, 0);
        sim->expectOk(R"({"cmd":"clear"})");
        ASSERT_TRUE(reached) << "the stage never wrote Staging";
        ASSERT_EQ(requestStatus(), "Staging") << "killed before its outcome";

        // The next command, whatever it is, settles the request.
        kiv("-status");
        EXPECT_EQ(requestStatus(), "StageFailed");
        EXPECT_TRUE(contains(stored(resttest::kSettingsPage)["MessageID"].asString(), "RecoveryStageFailed"));
        EXPECT_FALSE(stored(kDvd)["Inserted"].asBool()) << "ejected";
        EXPECT_FALSE(mounted(kOsPoint));

        // And the next stage runs.
        kiv("-set baselineuri=https://depot:secret@depot.example/bundles/bundle.iso");
        const std::string again = kiv("-stage");
        EXPECT_FALSE(contains(again, "Staging not allowed")) << again;
        EXPECT_TRUE(contains(again, "Staging in progress...")) << again;
        EXPECT_NE(requestStatus(), "Staging");
    }
}

// Busy media waits as the settings say (the defaults: 3 tries, 600 s apart);
// SIGTERM, or an interrupt of the command, ends the wait at once with the
// stage's failure and exit status 1.
TEST_F(Interrupted, AStopRequestEndsTheWaitForBusyMedia)
{
    const char kWait[] = "Zem Virtual Media is busy; attempt 2 of 3 in 600 seconds";
    for (int stop : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(stop));
        kiv("-set baselineuri=https://depot.example/bundles/bundle.iso");
        ASSERT_EQ(requestStatus(), "Pending");
        merge(R"({"redfish":{"resources":{")" + std::string(kDvd) + R"(":{"busy":true}}}})");
        const std::string output = bundle.file("stage.out");
        kivtest::run("rm -f /opt/kiv/tmp/kiv_*.log");
        const pid_t stage = startStage(output);
        ASSERT_GT(stage, 0);
        bool waiting = false;
        for (int i = 0; i < 1200 && !waiting; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            // The log, as the console output to a file is buffered; stops
            // are caught from the mount's first attempt on.
            waiting = contains(kivtest::run("cat /opt/kiv/tmp/kiv_*.log 2> /dev/null").output, kWait);
        }
        ::kill(stage, stop);
        const auto asked = std::chrono::steady_clock::now();
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(stage, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (ended == 0) {
            ::kill(stage, SIGKILL);
            ::waitpid(stage, &status, 0);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        const std::string said = kivtest::readFile(output);
        merge(R"({"redfish":{"resources":{")" + std::string(kDvd) + R"(":{"busy":false}}}})");
        ASSERT_TRUE(waiting) << said;
        ASSERT_EQ(ended, stage) << "still waiting\n" << said;
        // 600 s at the program's speed would be 30 s.
        EXPECT_LT(took, 10.0) << said;
        EXPECT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), 1) << said;
        EXPECT_TRUE(contains(said, "Stop requested: mount attempt 2 of 3 is not made")) << said;
        EXPECT_TRUE(contains(said, "ISO Mounting failed; Staging Failed")) << said;
        EXPECT_FALSE(contains(said, "attempt 3 of 3")) << said;
        EXPECT_EQ(requestStatus(), "StageFailed");
    }
}

// SIGTERM or SIGINT while the first mount attempt is under way (the
// simulator holds its insert until the signal was sent) ends the stage once
// the attempt has mounted the bundle, which the stage would otherwise stage:
// StageFailed, exit status 1, the bundle unmounted and ejected, no mark left.
TEST_F(Interrupted, AStopDuringTheFirstMountAttemptEndsTheStage)
{
    // A bundle the uncut stage stages: signed with the build's development set.
    if (!kivtest::fileExists(std::string(KIV_DEVELOPMENT_SET) + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    ASSERT_EQ(kivrun::makeBundle(bundle.path(),
                                 "--keys-from " + kivtest::shellQuote(KIV_DEVELOPMENT_SET) + " > /dev/null")
                  .exitCode,
              0);
    const std::string held = bundle.file("insert.held");
    merge(R"({"redfish":{"resources":{")" + std::string(kDvd) + R"(":{"host":{"hook":")" + "touch " + held +
          "; while [ -e " + held + R"( ]; do sleep 0.02; done"}}}}})");
    for (int stop : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(stop));
        kiv("-set baselineuri=https://depot.example/bundles/bundle.iso");
        ASSERT_EQ(requestStatus(), "Pending");
        const std::string output = bundle.file("stage.out");
        const pid_t stage = startStage(output);
        ASSERT_GT(stage, 0);
        bool inserting = false;
        for (int i = 0; i < 1200 && !inserting; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            inserting = kivtest::fileExists(held);
        }
        ::kill(stage, stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kivtest::run("rm -f " + held);
        int status = 0;
        pid_t ended = 0;
        const auto asked = std::chrono::steady_clock::now();
        while ((ended = ::waitpid(stage, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - asked < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (ended == 0) {
            ::kill(stage, SIGKILL);
            ::waitpid(stage, &status, 0);
        }
        const std::string said = kivtest::readFile(output);
        ASSERT_TRUE(inserting) << said;
        ASSERT_EQ(ended, stage) << "still running\n" << said;
        EXPECT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), 1) << said;
        EXPECT_TRUE(contains(said, "Stop requested: the mounted bundle is not staged")) << said;
        EXPECT_TRUE(contains(said, "Staging stopped; Staging Failed")) << said;
        EXPECT_EQ(requestStatus(), "StageFailed");
        EXPECT_FALSE(stored(kDvd)["Inserted"].asBool()) << "ejected";
        EXPECT_FALSE(mounted("/media/qvkivvmediaiso"));
        EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/stagerun.mark"));
    }
}

}  // namespace
