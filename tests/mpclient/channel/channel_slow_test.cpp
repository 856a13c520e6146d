// The channel's long fixed waits against the simulator, run under faketime
// (50 times faster): the 6000 ms driver reads within a receive time-out, the
// five creation tries 2 s apart, and the 60 s reset-and-verify.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "channel/chan.h"
#include "channel/chansec.h"
#include "chantest.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using chantest::Bytes;
using chantest::packet;
using chantest::SimControl;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class SlowChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        ASSERT_EQ(ChanInitialize(), 0);
        ChanDisableSecurity();  // the unsecured channel's waits
        ASSERT_EQ(ChanCreate(&channel, 0), 0);
    }
    void TearDown() override
    {
        ChanClose(channel);
        ChanTerminate();
    }
    int status(uint16_t sequence, int32_t timeout)
    {
        Bytes request = packet(8, sequence, 0x0002);
        std::vector<uint8_t> reply(100);
        return ChanPacketExchange(channel, request.data(), reply.data(), 100, timeout);
    }
    SimControl sim;
    HCHANNEL channel = nullptr;
};

TEST_F(SlowChannel, ReceiveTimeOutWaitsWholeDriverReads)
{
    ASSERT_EQ(status(1, 1000), 0);
    struct Case {
        int32_t timeout;  // 0: the channel's 15000 ms
        double from, to;  // seconds
    } cases[] = {{1000, 5.5, 9.0}, {0, 17.5, 23.0}};
    uint16_t sequence = 10;
    for (const Case& c : cases) {
        sim.expectOk(R"({"cmd":"fault","kind":"drop","command":2})");
        auto start = Clock::now();
        EXPECT_EQ(status(++sequence, c.timeout), EAGAIN);
        double took = seconds(start);
        EXPECT_GE(took, c.from) << c.timeout;
        EXPECT_LT(took, c.to) << c.timeout;
        EXPECT_EQ(ChanNeedsReset(channel), 0) << "a time-out is no broken channel";
        EXPECT_EQ(status(++sequence, 1000), 0);
    }
}

TEST_F(SlowChannel, CreationTriesFiveTimesWhenEveryNodeIsBusy)
{
    for (int n = 0; n < 8; ++n)
        sim.expectOk(R"({"cmd":"busy","node":)" + std::to_string(n) + "}");
    auto start = Clock::now();
    EXPECT_EQ(ChanPing(channel), ENOENT);
    double took = seconds(start);
    EXPECT_GE(took, 7.5);
    EXPECT_LT(took, 12.0);
    EXPECT_TRUE(SimControl::events("connect").empty());

    sim.expectOk(R"({"cmd":"busy","node":6,"on":false})");
    EXPECT_EQ(ChanPing(channel), 0);
}

TEST_F(SlowChannel, SearchNeverPassesTheGap)
{
    // The gap must exist when the driver layer counts the nodes.
    ChanClose(channel);
    ChanTerminate();
    sim.expectOk(R"({"cmd":"missing","node":4})");
    for (int n = 0; n < 4; ++n)
        sim.expectOk(R"({"cmd":"busy","node":)" + std::to_string(n) + "}");
    ASSERT_EQ(ChanInitialize(), 0);
    ChanDisableSecurity();
    ASSERT_EQ(ChanCreate(&channel, 0), 0);
    EXPECT_EQ(ChanPing(channel), ENOENT);
    EXPECT_TRUE(SimControl::events("connect").empty()) << "nodes 5 to 7 are never opened";
}

TEST_F(SlowChannel, ResetAndVerifyGivesUpAfterSixtySeconds)
{
    ASSERT_EQ(ChanPing(channel), 0);
    sim.expectOk(R"({"cmd":"fault","kind":"drop","command":4095,"count":0})");
    auto start = Clock::now();
    EXPECT_EQ(ChanResetAndVerify(channel, 0), ETIMEDOUT);
    double took = seconds(start);
    EXPECT_GT(took, 60.0);
    EXPECT_LT(took, 80.0);
    // One reset and ping per try, each ping waiting out its 10 s.
    size_t connects = SimControl::events("connect").size();
    EXPECT_GE(connects, 5u);
    EXPECT_LE(connects, 7u);
}

}  // namespace

// A processor that has not answered for a whole reset-and-verify, or for 60 s
// of exchanges in a row, is not asked again by this process until the
// silence is reset: every exchange then fails at once and sends nothing.
TEST_F(SlowChannel, SilentProcessorIsNotAskedAgainUntilReset)
{
    struct Case {
        const char* name;
        bool resetAndVerify;  // else exchanges of 40 s each, in a row
    } cases[] = {{"a failed reset-and-verify", true}, {"60 s without an answer", false}};
    uint16_t sequence = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChanResetSilence();
        ASSERT_EQ(status(++sequence, 1000), 0);
        EXPECT_EQ(ChanProcessorSilent(), 0);
        sim.expectOk(R"({"cmd":"fault","kind":"drop","count":0})");
        if (c.resetAndVerify) {
            EXPECT_EQ(ChanResetAndVerify(channel, 0), ETIMEDOUT);
        } else {
            EXPECT_NE(status(++sequence, 40000), 0);
            EXPECT_EQ(ChanProcessorSilent(), 0) << "40 s are not yet silence";
            EXPECT_NE(status(++sequence, 40000), 0);
        }
        EXPECT_EQ(ChanProcessorSilent(), 1);

        // Answering again changes nothing for this process...
        sim.expectOk(R"({"cmd":"clear"})");
        const size_t requests = SimControl::requests().size();
        auto start = Clock::now();
        EXPECT_EQ(status(++sequence, 1000), ETIMEDOUT);
        EXPECT_EQ(ChanResetAndVerify(channel, 0), ETIMEDOUT);
        EXPECT_EQ(ChanPing(channel), ETIMEDOUT);
        EXPECT_LT(seconds(start), 1.0) << "no time-out waited, no new cycle";
        EXPECT_EQ(SimControl::requests().size(), requests) << "nothing sent";

        // ... until the silence is reset.
        ChanResetSilence();
        EXPECT_EQ(ChanProcessorSilent(), 0);
        EXPECT_EQ(ChanResetAndVerify(channel, 0), 0);
        EXPECT_EQ(status(++sequence, 1000), 0);
    }
}

// Every 60 s of silence one exchange goes through: a failed one starts the
// next 60 s at once, an answered one ends the silence.
TEST_F(SlowChannel, SilentProcessorIsAskedOnceEverySixtySeconds)
{
    ChanResetSilence();
    sim.expectOk(R"({"cmd":"fault","kind":"drop","count":0})");
    EXPECT_EQ(ChanResetAndVerify(channel, 0), ETIMEDOUT);
    ASSERT_EQ(ChanProcessorSilent(), 1);
    uint16_t sequence = 200;
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers);
        if (answers)
            sim.expectOk(R"({"cmd":"clear"})");
        std::this_thread::sleep_for(std::chrono::seconds(65));
        const size_t requests = SimControl::requests().size();
        EXPECT_EQ(status(++sequence, 1000), answers ? 0 : EAGAIN) << "the probe";
        EXPECT_GT(SimControl::requests().size(), requests);
        EXPECT_EQ(ChanProcessorSilent(), answers ? 0 : 1);
        auto start = Clock::now();
        EXPECT_EQ(status(++sequence, 1000), answers ? 0 : ETIMEDOUT);
        EXPECT_LT(seconds(start), 2.0);
    }
}

namespace {

// A preparation of two steps whose replies come 20 s late: the first waits
// 30 s and gets its reply, the second waits 15 s and does not.
int lateSteps(HCHANNEL channel, void*)
{
    static uint16_t sequence = 0x7000;
    for (int32_t timeout : {30000, 15000}) {
        Bytes request = packet(8, ++sequence, 0x0002);
        std::vector<uint8_t> reply(100);
        if (int r = ChanPacketExchange(channel, request.data(), reply.data(), 100, timeout))
            return r;
    }
    return 0;
}

void allNodesBusy(SimControl& sim, bool on)
{
    for (int n = 0; n < 8; ++n)
        sim.expectOk(R"({"cmd":"busy","node":)" + std::to_string(n) + (on ? "}" : R"(,"on":false})"));
}

}  // namespace

// Exchanges failing for 60 s make the processor silent also when they fail
// before anything is sent (no node free for a channel), when only some
// replies of a preparation come in their time (replies 20 s late), or when
// every reply comes 20 s late inside its exchange's wait of 30 s: such an
// exchange gets its reply, yet counts as unanswered.
TEST_F(SlowChannel, SilenceCountsFailedCreationsAndLateReplies)
{
    struct Case {
        const char* name;
        bool busy;      // else replies 20 s late (400 ms of the real clock)
        bool answered;  // the channel prepared at once, each exchange gets its late reply
    } cases[] = {{"every node busy", true, false},
                 {"replies 20 s late", false, false},
                 {"replies 20 s late inside their wait", false, true}};
    uint16_t sequence = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChanResetSilence();
        ChanClose(channel);
        ASSERT_EQ(ChanCreate(&channel, 0), 0);
        if (c.busy) {
            allNodesBusy(sim, true);
        } else {
            if (!c.answered) {
                ASSERT_EQ(ChanSetInitCallback(channel, lateSteps, nullptr), 0);
            }
            sim.expectOk(R"({"cmd":"fault","kind":"delay","ms":400,"count":0})");
        }
        auto start = Clock::now();
        while (ChanProcessorSilent() == 0 && seconds(start) < 200) {
            if (c.answered)
                EXPECT_EQ(status(++sequence, 30000), 0) << "the late reply is used";
            else
                EXPECT_NE(status(++sequence, 30000), 0);
        }
        EXPECT_EQ(ChanProcessorSilent(), 1);
        EXPECT_LT(seconds(start), 100.0) << "60 s of failures and the one under way";

        sim.expectOk(R"({"cmd":"clear"})");
        if (c.busy)
            allNodesBusy(sim, false);
        ChanSetInitCallback(channel, nullptr, nullptr);
        ChanResetSilence();
        EXPECT_EQ(status(++sequence, 1000), 0);
    }
}

// Once the process was asked to stop, an answering processor is still
// asked; a wait for a reply ends at its next driver read, and the first
// exchange left unanswered fails every later one at once, sending nothing.
TEST_F(SlowChannel, StopRequestEndsTheWaitsAtOnce)
{
    static std::atomic<bool> stop{false};
    ChanResetSilence();
    ChanSetStopQuery([] { return stop.load(); });
    stop.store(true);
    EXPECT_EQ(status(400, 1000), 0) << "an answer still counts";
    sim.expectOk(R"({"cmd":"fault","kind":"drop","count":0})");
    auto start = Clock::now();
    EXPECT_NE(status(401, 60000), 0);
    EXPECT_LT(seconds(start), 10.0) << "one driver read, not the whole 60 s";
    EXPECT_EQ(ChanProcessorSilent(), 1);
    const size_t requests = SimControl::requests().size();
    start = Clock::now();
    EXPECT_EQ(status(402, 60000), ETIMEDOUT);
    EXPECT_EQ(ChanResetAndVerify(channel, 0), ETIMEDOUT);
    EXPECT_LT(seconds(start), 1.0);
    EXPECT_EQ(SimControl::requests().size(), requests) << "nothing sent";
    ChanSetStopQuery(nullptr);
    stop.store(false);
    sim.expectOk(R"({"cmd":"clear"})");
    ChanResetSilence();
    EXPECT_EQ(status(403, 1000), 0);
}

// The stop's signal arriving while a reply is on its way cuts that driver
// read short: the read is tried again and the answer counts, so a stop
// during a healthy exchange does not make the processor silent.
TEST_F(SlowChannel, AStopSignalDuringAnAnsweredExchangeLeavesTheAnswer)
{
    static std::atomic<bool> stop{false};
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = [](int) { stop.store(true); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the driver's wait is cut short
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    ChanResetSilence();
    ChanSetStopQuery([] { return stop.load(); });
    sim.expectOk(R"({"cmd":"fault","kind":"delay","ms":60,"count":0})");

    int result = -1;
    std::atomic<bool> started{false};
    std::thread exchange([&] {
        started.store(true);
        result = status(500, 15000);
    });
    while (!started.load())
        std::this_thread::yield();
    // Into the driver's wait for the delayed reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pthread_kill(exchange.native_handle(), SIGUSR2);
    exchange.join();
    EXPECT_TRUE(stop.load());
    EXPECT_EQ(result, 0) << "the reply on its way was not waited for";
    EXPECT_EQ(ChanProcessorSilent(), 0);

    ChanSetStopQuery(nullptr);
    stop.store(false);
    sigaction(SIGUSR2, &previous, nullptr);
    sim.expectOk(R"({"cmd":"clear"})");
    ChanResetSilence();
}
