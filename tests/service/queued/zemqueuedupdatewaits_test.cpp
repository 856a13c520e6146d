// The queued-update executor's long waits for an entry another agent carries
// out, under faketime: the hour without a final state with its progress
// lines every twenty sleeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <string>
#include <thread>
#include <vector>

#include "platform/processwait.h"
#include "queuefixture.h"

namespace {

using namespace queuetest;

using Strings = std::vector<std::string>;

class QueueWaits : public QueueTest {
protected:
    // One run, and the seconds it took on the test's clock.
    int timedRun(qint64& seconds)
    {
        QElapsedTimer timer;
        timer.start();
        const int result = run();
        seconds = timer.elapsed() / 1000;
        return result;
    }
};

TEST_F(QueueWaits, AnHourWithoutAFinalState)
{
    queue({R"({"State":"InProgress","UpdatableBy":["Bmc"],"Command":"ApplyUpdate","Filename":"nic.zip"})",
           R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"Wait"})"});
    EXPECT_EQ(run(), 1);
    // The walk's read, then one read before each sleep of 30 s: 120 of them
    // fill the hour, fewer when the reads' own time counts.
    EXPECT_GE(gets(1), 100);
    EXPECT_LE(gets(1), 121);
    EXPECT_EQ(gets(2), 0) << "the walk ends";
    for (int minutes : {10, 20, 30, 40})
        EXPECT_TRUE(
            log->has("INFO", "Waited for the Zem task queue for " + std::to_string(minutes) + " minutes"))
            << minutes;
    EXPECT_FALSE(log->has("INFO", "Waited for the Zem task queue for 9 minutes"));
    EXPECT_TRUE(log->has("ERROR", "Component nic.zip not completed within one hour timeout period"));
    EXPECT_EQ(messageId(), "ZemQueuedUpdateCompleted");
    EXPECT_EQ(cumulativeLines(), 0);
}

// A Wait entry of this agent waits no longer than its execution timeout, or
// an hour without one.
TEST_F(QueueWaits, AWaitIsBoundedByTheEntrysTimeout)
{
    struct Case {
        const char* more;  // members of the entry
        qint64 bound;
    } cases[] = {
        {R"("ExecutionTimeoutMinutes":20)", 1200},
        {R"("ExecutionTimeoutMinutes":0)", 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more);
        queue({std::string(R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"Wait",)") +
               R"("WaitTimeSeconds":1000000000,)" + c.more + "}"});
        qint64 seconds = 0;
        EXPECT_EQ(timedRun(seconds), 0);
        EXPECT_GE(seconds, c.bound);
        EXPECT_LT(seconds, c.bound + 300);
        EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", "Complete !KIV! Success"}));
        EXPECT_TRUE(log->has("INFO", "Wait time of 1000000000 seconds is above the limit of " +
                                         std::to_string(c.bound) + " seconds, waiting " +
                                         std::to_string(c.bound) + " seconds"));
    }
}

// An interrupted Wait entry of this agent (nobody else completes it) is
// settled by the next run: at once when its time has passed since it was
// taken over, else after what is left of it.
TEST_F(QueueWaits, AnInterruptedOwnWaitIsSettled)
{
    struct Case {
        const char* name;
        std::string more;  // members of the entry
        qint64 least;      // the seconds waited at least
        qint64 most;
    } cases[] = {
        {"its time has passed", R"("Modified":"2031-05-06T06:38:09Z")", 0, 400},
        {"30 s of it passed", R"("Modified":"2031-05-06T07:07:39Z")", 1170, 1500},
        {"the schedule's start when not modified", R"("StartAfter":"2031-05-06T06:58:09Z")", 600, 900},
        {"no start known: all of it", R"("Created":"")", 1200, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue({R"({"State":"InProgress","UpdatableBy":["RuntimeAgent"],"Command":"Wait","ResultLog":"!KIV!",)"
               R"("WaitTimeSeconds":1200,)" +
                   c.more + "}",
               R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"Success"}})"});
        setState("taskQueue.gets", "{}");
        qint64 seconds = 0;
        EXPECT_EQ(timedRun(seconds), 0);
        EXPECT_GE(seconds, c.least);
        EXPECT_LT(seconds, c.most);
        EXPECT_EQ(patches(1), (Strings{"Complete !KIV! Success"}));
        EXPECT_LE(gets(1), 2) << "not waited for as another agent's entry";
        EXPECT_EQ(gets(2), 1);
    }
}

// A stop request ends a Wait entry's wait; the entry stays in progress for
// the next run. (The stop flag stays set for the rest of the process: this
// test comes last.)
TEST_F(QueueWaits, AStopRequestEndsAWait)
{
    queue({R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"Wait","WaitTimeSeconds":3000})",
           R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"Success"}})"});
    ASSERT_TRUE(CProcessWait::setupSignalHandlers());
    std::thread stopper([] {
        usleep(300000);
        kill(getpid(), SIGTERM);
    });
    qint64 seconds = 0;
    const int result = timedRun(seconds);
    stopper.join();
    EXPECT_EQ(result, 1);
    EXPECT_LT(seconds, 3000);
    EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!"}));
    EXPECT_EQ(gets(2), 0) << "the walk ends";
    EXPECT_TRUE(log->has("INFO", "Wait request interrupted by a stop request"));
}

}  // namespace
