// The REST gateway's tries and their 2000 ms waits, under faketime (50 times
// faster): three tries of a call that keeps failing with a wait between two
// tries and none after the last, none of a result that ends the call, and no
// read-back after a failed write.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "model/hintent.h"
#include "rest/risadapter.h"
#include "restfixture.h"

namespace {

using resttest::kSystem;
using Clock = std::chrono::steady_clock;

// The clock is read under faketime, so the limits in these tests are in the waits' own seconds. A
// wait of 2000 ms counts as 2.0 here but takes about 40 ms of real time.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The number is that of the try that has just failed, so a call with three failed tries logs 1 and
// 2 and never 3.
std::string retryRecord(int attempt)
{
    return "REST call failed, wait 2 seconds before retrying " + std::to_string(attempt) + " time";
}

class Retries : public resttest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/kiv/bin"), false, true);
        // This first call creates the client and logs in, which would otherwise add to the
        // measured times. It also leaves a GET of the system page in the exchanges, so tests on
        // that page compare against a count taken beforehand.
        CHIntent none;
        ASSERT_EQ(adapter->executeRESTCall(QStringLiteral("rawget"), QString::fromLatin1(kSystem), body, etag,
                                           none),
                  0)
            << "the client exists and is logged in before the clock starts";
    }
    int call(const char* operation, const char* uri)
    {
        CHIntent request;
        request.setString(QStringLiteral("Name"), QStringLiteral("x"));
        // The reply and the etag are cleared so that what a test finds afterwards comes from this
        // call and not from an earlier one.
        body.clear();
        etag.clear();
        return adapter->executeRESTCall(QString::fromLatin1(operation), QString::fromLatin1(uri), body, etag,
                                        request);
    }
    // The records of the failed tries: a wait after each but the last.
    int retryRecords()
    {
        // A call that fails all its tries gives 3: the waits after tries 1 and 2, and the record
        // of giving up. A call that ends at once gives 0.
        int n = log->count("ERROR", "REST call failed 3 times, giving up");
        for (int attempt = 1; attempt <= 3; ++attempt)
            n += log->count("ERROR", retryRecord(attempt));
        return n;
    }

    std::unique_ptr<CRISAdapter> adapter;
    QByteArray body;
    QString etag;
};

TEST_F(Retries, ThreeTriesTwoSecondsApartNoWaitAfterTheLast)
{
    answers(R"([{"method":"GET","uri":"/redfish/v1/Missing/","status":404,"count":0,"body":{"error":{}}}])");
    const auto start = Clock::now();
    EXPECT_EQ(call("rawget", "/redfish/v1/Missing/"), 72);
    const double took = secondsSince(start);
    // Two waits of 2 seconds make at least 4. A third wait, after the last try, would bring it to
    // 6, hence the upper limit.
    EXPECT_GE(took, 4.0) << "a wait between two tries";
    EXPECT_LT(took, 6.0) << "none after the third";
    for (int attempt = 1; attempt <= 2; ++attempt)
        EXPECT_EQ(log->count("ERROR", retryRecord(attempt)), 1) << attempt;
    EXPECT_EQ(log->count("ERROR", retryRecord(3)), 0);
    EXPECT_EQ(log->count("ERROR", "REST call failed 3 times, giving up"), 1);
    EXPECT_EQ(exchanges("GET", "/redfish/v1/Missing/").size(), 3u);
}

// The first 401 leads to a new login and one repeat inside the client. The second is final: 22
// comes back after two GETs, with no wait and no further tries.
TEST_F(Retries, UnauthorizedTwiceEndsAtOnce)
{
    answers(
        R"([{"method":"GET","uri":"/redfish/v1/Systems/1/","status":401,"count":2,"body":{"error":{}}}])");
    const size_t gets = exchanges("GET", kSystem).size();
    const auto start = Clock::now();
    EXPECT_EQ(call("rawget", kSystem), 22);
    EXPECT_LT(secondsSince(start), 2.0) << "no waits";
    EXPECT_EQ(retryRecords(), 0);
    EXPECT_EQ(exchanges("GET", kSystem).size(), gets + 2) << "the call and its one repeat";
}

// 0, 20, 22, 124 and 125 end the call at once: 22 and 124 have had their
// re-login and repeat in the client already.
TEST_F(Retries, ResultsThatEndTheCallAtOnce)
{
    // Must be installed before failRedfish is used below, which makes the client's exchange fail
    // with a chosen errno instead of getting a reply from the service.
    resttest::ScriptedChannel::install();
    struct Case {
        const char* name;
        int channelStatus;   // the client's exchange fails with it; 0 for none
        const char* answer;  // or the service answers
        int result;
    } cases[] = {
        {"empty reply", 0, R"([{"method":"GET","uri":"/redfish/v1/Systems/1/","status":204}])", 20},
        {"access denied without credentials", EACCES, "[]", 125},
        {"no driver: logged in again and repeated", ENODEV, "[]", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        answers(k.answer);
        if (k.channelStatus)
            resttest::ScriptedChannel::failRedfish(k.channelStatus);
        const auto start = Clock::now();
        EXPECT_EQ(call("rawget", kSystem), k.result);
        EXPECT_LT(secondsSince(start), 2.0);
        EXPECT_EQ(retryRecords(), 0);
    }
}

// Each scripted reply carries its own number, so the body shows which try it came from: it must be
// the third. The GET count must not move, since a failed write has nothing to read back.
TEST_F(Retries, FailedWriteKeepsItsLastReplyAndIsNotReadBack)
{
    answers(R"([{"method":"PATCH","uri":"/redfish/v1/Systems/1/","status":400,"body":{"error":{"try":1}}},)"
            R"({"method":"PATCH","uri":"/redfish/v1/Systems/1/","status":400,"body":{"error":{"try":2}}},)"
            R"({"method":"PATCH","uri":"/redfish/v1/Systems/1/","status":400,"body":{"error":{"try":3}}}])");
    const size_t gets = exchanges("GET", kSystem).size();
    EXPECT_EQ(call("rawpatch", kSystem), 21);
    EXPECT_EQ(body.toStdString(), R"({"error":{"try":3}})");
    EXPECT_EQ(retryRecords(), 3);
    EXPECT_EQ(exchanges("GET", kSystem).size(), gets);
}

TEST_F(Retries, ReadBackOfASuccessfulWriteIsTriedAsAnyCall)
{
    // The PUT succeeds; its read-back finds nothing three times.
    answers(R"([{"method":"PUT","uri":"/redfish/v1/Systems/1/","status":200,"body":{"Id":"1"}},)"
            R"({"method":"GET","uri":"/redfish/v1/Systems/1/","status":404,"count":3,"body":{"error":{}}}])");
    // The result is the read-back's 72, although the write succeeded. Only the read is repeated:
    // there is one PUT, and the three records belong to the GET.
    EXPECT_EQ(call("rawput", kSystem), 72);
    EXPECT_EQ(exchanges("PUT", kSystem).size(), 1u);
    EXPECT_EQ(retryRecords(), 3);
}

TEST_F(Retries, FailedDownloadIsTriedThreeTimesWithoutALogin)
{
    // The local variable hides the method of the same name, so the calls need this->. Downloads
    // return 1 on failure and log an error for each try, with the same two waits between them.
    const int logins = this->logins();
    const auto start = Clock::now();
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("absent.zip"), QStringLiteral("/tmp/absent.zip")), 1);
    EXPECT_GE(secondsSince(start), 4.0);
    EXPECT_EQ(log->count("ERROR", "Error while downloading component absent.zip from repository"), 3);
    EXPECT_EQ(this->logins(), logins);
}

}  // namespace
