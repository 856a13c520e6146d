// The queued-update executor's long waits for an entry another agent carries
// out, under faketime: the hour without a final state with its progress
// lines every twenty sleeps, and the grace of 300 s for an entry that
// vanished and does not come back.
#include <gtest/gtest.h>

#include <string>

#include "queuefixture.h"

namespace {

using namespace queuetest;

class QueueWaits : public QueueTest {};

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

TEST_F(QueueWaits, AVanishedEntryGetsThreeHundredSeconds)
{
    queue({R"({"State":"InProgress","UpdatableBy":["Bmc"],"Command":"ApplyUpdate","Filename":"nic.zip"})"});
    timeline(1, R"([{"after":0,"gone":true}])");
    EXPECT_EQ(run(), 1);
    // The walk's read, the first read of the wait (the grace starts), and
    // one read after each of ten sleeps (fewer when the reads' time counts);
    // each read that finds nothing is three GETs (the gateway's tries).
    EXPECT_GE(gets(1), 3 * 9);
    EXPECT_LE(gets(1), 3 * 12);
    EXPECT_TRUE(
        log->has("ERROR", "GET command for " + entryUri(1) +
                              " failed with return code 404, Task queue URI might have deleted. Please "
                              "retry the operation to update other pending task queue items."));
    EXPECT_TRUE(executor->cumulativeFailure());
}

}  // namespace
