// The command layer's long waits against the simulator, under faketime (50
// times faster): the list's busy retry after 2.5 s, the bounded asking for an
// empty first piece, and a BLOB command that times out after 30 s.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/mpifsession.h"
#include "commands/zemblob.h"
#include "commands/zemrepository.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using chantest::SimControl;
using Clock = std::chrono::steady_clock;

// Measures in the faked time the library itself sees. At fifty times the speed, a wait of 30 s
// here takes about 0.6 s of real time.
double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t requestsOf(unsigned command)
{
    size_t n = 0;
    for (const Json::Value& r : SimControl::requests())
        n += r["command"].asUInt() == command;
    return n;
}

// The simulator is a plain member and so exists before SetUp runs. It is declared before the
// session and therefore outlives it.
class SlowCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        ASSERT_EQ(ChanInitialize(), 0);
        ChanDisableSecurity();  // as in Production, where the REST client switches it off
        ASSERT_EQ(session.Create(0), 0);
        // Two names in tmp, so that a list that succeeds after the wait can be told from an empty
        // one by its count.
        sim.expectOk(R"({"cmd":"merge","value":{"blobStore":{"namespaces":{"tmp":{"a":{},"b":{}}}}}})");
    }
    void TearDown() override
    {
        session.Close();
        ChanTerminate();
    }
    SimControl sim;
    MPIF::Session session;
};

// The lower bound sits just under the 2.5 s pause to allow for timing, and the upper one equals
// two such pauses, so a second wait would fail the test. Each call sends two requests, which makes
// four after both.
TEST_F(SlowCommands, BusyListIsAskedAgainOnceAfterTwoAndAHalfSeconds)
{
    qvsrv::StringList names;
    sim.expectOk(R"({"cmd":"fault","kind":"list-busy"})");
    auto start = Clock::now();
    ASSERT_EQ(Zem::BLOB::List(&session, "tmp", names), 0u);
    double took = seconds(start);
    EXPECT_GE(took, 2.4);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(names.Count(), 2u);
    EXPECT_EQ(requestsOf(0x0108), 2u);

    sim.expectOk(R"({"cmd":"fault","kind":"list-busy","count":2})");
    EXPECT_EQ(Zem::BLOB::List(&session, "tmp", names), 6u) << "a second busy answer is the result";
    EXPECT_EQ(requestsOf(0x0108), 4u);
}

// An empty first piece is asked for again, which for a file that really is empty would go on for
// ever without a limit. After the tenth ask the transfer gives up with 1.
TEST_F(SlowCommands, EmptyFileIsAskedForBoundedTimes)
{
    sim.expectOk(R"({"cmd":"merge","value":{"repository":{"files":{"empty":{"text":""}}}}})");
    kivtest::TempDir dir;
    auto start = Clock::now();
    EXPECT_EQ(Zem::GetFileFromRepo(&session, "empty", dir.file("empty").c_str()), 1);
    EXPECT_LT(seconds(start), 10.0);
    std::vector<Json::Value> transfers;
    for (const Json::Value& r : SimControl::requests()) {
        if (r["command"].asUInt() == 0x0129)
            transfers.push_back(r);
    }
    ASSERT_EQ(transfers.size(), 11u) << "ten asks and the end request";
    EXPECT_EQ(transfers.back()["name"].asString(), "");
}

// The three BLOB requests are the create, the dropped query and its repeat. The transfer sends its
// dropped request and then the end request, because a time-out does not make it ask for the piece
// again.
TEST_F(SlowCommands, TimedOutCommandIsRepeatedOnceTransferIsNot)
{
    ASSERT_EQ(Zem::BLOB::Create(&session, "tmp", "T", nullptr, nullptr), 0u);
    sim.expectOk(R"({"cmd":"fault","kind":"drop","command":284})");
    auto start = Clock::now();
    uint32_t length = 1;
    EXPECT_EQ(Zem::BLOB::GetInfo(&session, "tmp", "T", nullptr, &length), 0u);
    EXPECT_GE(seconds(start), 29.0) << "the BLOB command's own 30 s";
    EXPECT_EQ(requestsOf(0x011C), 3u);

    sim.expectOk(R"({"cmd":"merge","value":{"repository":{"files":{"f":{"size":10}}}}})");
    sim.expectOk(R"({"cmd":"fault","kind":"drop","command":297})");
    kivtest::TempDir dir;
    EXPECT_EQ(Zem::GetFileFromRepo(&session, "f", dir.file("f").c_str()), 1);
    EXPECT_EQ(requestsOf(0x0129), 2u) << "no repeat, then the end request";
}

}  // namespace
