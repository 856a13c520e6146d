// The queued-update executor's reboot decision under a frozen clock, so that
// the host's boot moment (now less the fake esxcli's uptime) is exact: a boot
// 5 s after the recorded stamp is no reboot, 6 s is (a running clock would
// move that boundary between the fake's reading and the executor's). The
// stamp "None", an unreadable uptime, a run that may not reboot, the
// administrator's "Always", a failure that wins over a required reset, and a
// reboot order that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queuefixture.h"

namespace {

using namespace queuetest;
using Strings = std::vector<std::string>;

class RebootDecision : public QueueTest {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        // The frozen clock, and the host booted an hour before it.
        boot = QDateTime::currentDateTime().addSecs(-3600);
        fake["esxcli"]["bootTime"] = static_cast<Json::Int64>(boot.toSecsSinceEpoch());
        applyFake();
    }
    std::string stamp(int secondsBeforeBoot) const
    {
        return boot.addSecs(-secondsBeforeBoot).toString(QStringLiteral("yyyyMMddhhmmss")).toStdString();
    }
    std::string bootText() const { return "\"" + stamp(0) + "\""; }

    QDateTime boot;
};

TEST_F(RebootDecision, BootMomentAgainstTheStamp)
{
    const std::string resetRequired =
        R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"Zorvex.SystemResetRequired"}})";
    const std::string success =
        R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"Success"}})";
    struct Case {
        const char* name;
        std::string entry;
        std::string lastBoot;  // the recorded stamp
        const char* action;    // the settings' reboot action
        bool uptimeReadable;
        bool rebootAllowed;
        bool ordered;  // the reboot executor ran
        const char* messageId;
        std::string lastBootAfter;
    } cases[] = {
        {"booted 5 s after the stamp: not yet", resetRequired, stamp(5), "IfNeeded", true, true, true,
         "ZemQueuedUpdateRebootRequired", bootText()},
        {"booted 6 s after the stamp: done", resetRequired, stamp(6), "IfNeeded", true, true, false,
         "ZemQueuedUpdateCompleted", "\"" + stamp(6) + "\""},
        {"no stamp", resetRequired, "None", "IfNeeded", true, true, true, "ZemQueuedUpdateRebootRequired",
         bootText()},
        {"no stamp, lower case", resetRequired, "none", "IfNeeded", true, true, true,
         "ZemQueuedUpdateRebootRequired", bootText()},
        {"uptime unreadable", resetRequired, stamp(6), "IfNeeded", false, true, false,
         "ZemQueuedUpdateRebootRequired", "\"\""},
        {"reboot not allowed", resetRequired, stamp(5), "IfNeeded", true, false, false,
         "ZemQueuedUpdateRebootRequired", bootText()},
        {"always", success, "None", "Always", true, true, true, "ZemQueuedUpdateRebootRequired", bootText()},
        {"always, rebooted since", success, stamp(6), "Always", true, true, false, "ZemQueuedUpdateCompleted",
         "\"" + stamp(6) + "\""},
        {"always in lower case", success, "None", "always", true, true, false, "ZemQueuedUpdateCompleted",
         "\"None\""},
        {"nothing needs a reboot", success, "None", "IfNeeded", true, true, false, "ZemQueuedUpdateCompleted",
         "\"None\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue({c.entry});
        tool("LastBootUptime", resttest::quoted(c.lastBoot));
        settings("RebootOptions", std::string(R"({"Action":")") + c.action + R"(","DelaySeconds":60})");
        if (c.uptimeReadable)
            fake["esxcli"].removeMember("calls");
        else
            fake["esxcli"]["calls"]["system stats uptime get"]["rc"] = 1;
        applyFake();
        reboot->runs = 0;
        EXPECT_EQ(run(c.rebootAllowed), 0) << "the reboot step's result is only logged";
        EXPECT_EQ(reboot->runs, c.ordered ? 1 : 0);
        EXPECT_EQ(messageId(), c.messageId);
        EXPECT_EQ(lastBootUptime(), c.lastBootAfter);
        EXPECT_TRUE(reboot->overrides.empty()) << "the end of a run never overrides";
    }
    EXPECT_TRUE(log->has("INFO",
                         "Reset server request is not processed by KIV as server uptime is empty or cannot "
                         "be read"));
    EXPECT_TRUE(log->has("INFO",
                         "Set the kiv service mode to autodeployreboot using command kiv -set "
                         "mode=autodeployreboot or issue kiv -deployreboot ondemand command"));
    EXPECT_TRUE(log->has("INFO", "Recorded last boot time : " + stamp(6)));
}

// A reset an earlier run asked for and the host has carried out: the run of
// a queue with entries still pending or in progress resets the stamp to
// "None" first, yet the completed entry that asked for the reset is judged
// by the stamp as it stood before the run, on this run and the next.
TEST_F(RebootDecision, AResetOfAnEarlierRunIsNotOrderedAgain)
{
    const std::string resetRequired =
        R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"SystemResetRequired"}})";
    const std::string expiredForeign =
        R"({"State":"Pending","UpdatableBy":["Bmc"],"Command":"ApplyUpdate","Expire":")" + kEarlier + "\"}";
    struct Case {
        const char* name;
        std::string after;      // the entry after the completed one
        int secondsBeforeBoot;  // the stamp of the earlier run
        bool ordered;
    } cases[] = {
        {"an expired entry of another agent", expiredForeign, 6, false},
        {"an own reset left in progress",
         R"({"State":"InProgress","UpdatableBy":["RuntimeAgent"],"Command":"ResetServer"})", 6, false},
        {"booted only 5 s after the stamp", expiredForeign, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool("LastBootUptime", resttest::quoted(stamp(c.secondsBeforeBoot)));
        for (int pass : {1, 2}) {
            SCOPED_TRACE(pass);
            queue({resetRequired, c.after});
            reboot->runs = 0;
            EXPECT_EQ(run(true), 0);
            EXPECT_TRUE(mode == 86 || mode == 88) << mode;
            EXPECT_EQ(reboot->runs, c.ordered ? 1 : 0);
            EXPECT_EQ(messageId(), c.ordered ? "ZemQueuedUpdateRebootRequired" : "ZemQueuedUpdateCompleted");
            EXPECT_EQ(lastBootUptime(), c.ordered ? bootText() : "\"" + stamp(c.secondsBeforeBoot) + "\"");
            if (c.ordered)
                break;
        }
    }
}

// A due reset of another agent: the reboot is outstanding and left to it.
TEST_F(RebootDecision, AForeignDueResetStaysOutstanding)
{
    settings("RebootOptions", R"({"Action":"Always","DelaySeconds":60})");
    queue({R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"SystemResetRequired"}})",
           R"({"State":"Pending","UpdatableBy":["Bmc"],"Command":"ResetServer"})"});
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(reboot->runs, 0);
    EXPECT_EQ(messageId(), "ZemQueuedUpdateRebootRequired");
    EXPECT_EQ(lastBootUptime(), bootText());
    EXPECT_TRUE(
        log->has("INFO", "KIV is not performing the reboot, user needs to wait till the system is rebooted"));
}

// A failure seen in the walk decides: no reboot although an entry asked for
// one; with the run's result 96 the boot moment is recorded first.
TEST_F(RebootDecision, FailureWinsOverARequiredReset)
{
    queue({R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"SystemResetRequired"}})",
           R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ResetBmc"})"});
    tool("LastBootUptime", R"("None")");
    EXPECT_EQ(run(true), 96);
    EXPECT_EQ(reboot->runs, 0);
    EXPECT_EQ(messageId(), "ZemQueuedUpdateCompleted");
    EXPECT_EQ(lastBootUptime(), bootText());
}

// The queue's own reset: ordered with the override, "Complete" patched before
// it; a failed order is patched "UpdateFailed" and becomes the run's result.
TEST_F(RebootDecision, OwnResetAndAFailedOrder)
{
    for (int answer : {34, 56}) {
        SCOPED_TRACE(answer);
        queue({R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ResetServer"})"});
        reboot->answer = answer;
        reboot->overrides.clear();
        const std::string word = answer == 56 ? "UpdateFailed" : "Success";
        EXPECT_EQ(run(false), answer);
        EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", "Complete !KIV!", "Complete !KIV! " + word,
                                       "Complete !KIV! " + word}));
        EXPECT_EQ(reboot->overrides, std::vector<bool>{true});
        EXPECT_EQ(lastBootUptime(), bootText()) << "recorded before the order";
        EXPECT_TRUE(log->has("INFO", "Processing Reset server request and overriding present KIV settings"));
    }
}

}  // namespace
