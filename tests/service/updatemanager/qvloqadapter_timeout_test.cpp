// The adapter's time-outs against the fake update manager under a fast
// faketime (1000 times faster; QProcess waits and the fake's sleeps scale
// alike): a version query that does not end, and runs that outlast theirs.
// No processor: nothing here needs one, and its exchanges would not keep up
// with this clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runfixture.h"

namespace {

using namespace adaptertest;

class TimeOut : public RunTest {};

TEST_F(TimeOut, AVersionQueryThatDoesNotEndOrCannotStart)
{
    // The clock leaves the start enough time: a query that ends is read
    // (the security state cannot be asked here, which passes the gate).
    scenario(R"({"version":"8.1.0"})");
    EXPECT_EQ(make()->getLOQVersion(), 0);

    scenario(R"({"version":{"hang":true}})");
    CQVLOQAdapter newNames(QString::fromLatin1(kStaging), q(kSource), facade.get(), false, true);
    EXPECT_EQ(newNames.getLOQVersion(), 101);
    CQVLOQAdapter oldNames(QStringLiteral("/opt/kiv/old"), q(kSource), facade.get(), false, false);
    EXPECT_EQ(oldNames.getLOQVersion(), 46);
    EXPECT_EQ(processesRunning("loq.py"), 0);

    // A tree of the other names has no such program.
    CQVLOQAdapter missing(QStringLiteral("/opt/kiv/old"), q(kSource), facade.get(), false, true);
    EXPECT_EQ(missing.getLOQVersion(), 101);
    EXPECT_TRUE(missing.version().isEmpty());
}

// One run of the held scenario. On a busy machine the fast clock can let the
// 30 s start window pass before the child is seen to start: such a run ends
// within the hour without a time-out, and is tried again.
template <typename Run>
int startedRun(const kivtest::LogCapture& log, Run run)
{
    int result = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int before = loggedCount(log, "INFO", "Timeout occurred = 3600000");
        const auto start = std::chrono::steady_clock::now();
        result = run();
        if (loggedCount(log, "INFO", "Timeout occurred = 3600000") > before ||
            std::chrono::steady_clock::now() - start >= std::chrono::hours(1))
            break;
    }
    return result;
}

TEST_F(TimeOut, DeployAndVerifyRunsAllowTheirHours)
{
    // A run of an hour and a half, held in a file this run's follower never adopts
    // (it was there before): online deploys allow it, offline ones and verify
    // runs stop after an hour.
    kivtest::writeFile("/var/log/loq/LOQ_Execution_Details_pre.xml", "<LOQExecutionDetails/>");
    scenario(
        R"({"states":[{"file":"LOQ_Execution_Details_pre.xml","node":{"status_code":"LOQ.1.Long"},"hold":5400}]})");
    EXPECT_EQ(startedRun(*log, [&] { return make(true, false)->install(); }), 2);
    EXPECT_EQ(loggedCount(*log, "INFO", "Timeout occurred"), 0);
    EXPECT_EQ(startedRun(*log, [&] { return make(true, true)->install(); }), 1);
    EXPECT_EQ(loggedCount(*log, "INFO", "Timeout occurred = 3600000"), 1);
    HIntentList components;
    EXPECT_EQ(startedRun(*log,
                         [&] {
                             components.clear();
                             components.append(HSharedPtr(new CHIntent()));
                             return make(true, false)->verify(components);
                         }),
              1);
    EXPECT_EQ(loggedCount(*log, "INFO", "Timeout occurred = 3600000"), 2);
    EXPECT_TRUE(components.isEmpty());
    EXPECT_TRUE(logged(*log, "INFO", "LOQ completed return code : 1"));
    EXPECT_EQ(processesRunning("loq.py"), 0);
}

}  // namespace
