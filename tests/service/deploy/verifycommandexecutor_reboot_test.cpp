// The verify command's reboot detection under a frozen clock: the boot moment
// recorded at deployment time against the one the fake esxcli's uptime gives
// (its "bootTime"), 5 seconds either way counting as no reboot, and the
// moments that cannot be compared.
#include <QDateTime>

#include "deploy/verifycommandexecutor.h"
#include "deployfixture.h"

namespace {

using namespace deploytest;

class VerifyReboot : public DeployTest {
protected:
    void SetUp() override
    {
        DeployTest::SetUp();
        now = QDateTime::currentDateTime();
        ASSERT_EQ(now, QDateTime::currentDateTime()) << "the clock is frozen";
        // The staging directory is gone: a detected reboot ends at the file check.
        sh("rm -rf " + kStage);
    }
    int run()
    {
        CVerifyCommandExecutor verify(false, false, facade.get(), CCommandExecutorSharedPtr(),
                                      CQVToolsServiceManagerSharedPtr(new FixedServiceManager(11)), false,
                                      false, QSharedPointer<FixedSignature>::create(0));
        return verify.execute();
    }
    // The recorded boot moment, the given seconds before the current one.
    void recorded(const std::string& text)
    {
        values(R"({"LastBootUptime":")" + text + R"(","Verify":"noAutoVerify","KIVCompName":"k.vib"})",
               R"({"RequestStatus":"InstalledPendingReboot","MessageID":"Success"})");
        mark();
    }
    std::string moment(qint64 secondsBeforeBoot) const
    {
        return boot.addSecs(-secondsBeforeBoot).toString(QStringLiteral("yyyyMMddhhmmss")).toStdString();
    }

    QDateTime now;
    QDateTime boot;
};

TEST_F(VerifyReboot, FiveSecondsEitherWayIsNoReboot)
{
    boot = now.addSecs(-3600);
    bootTime(boot.toSecsSinceEpoch());
    for (qint64 offset : {5, 0, -5}) {
        SCOPED_TRACE(offset);
        recorded(moment(offset));
        EXPECT_EQ(run(), 74);
        EXPECT_TRUE(log->has("INFO", "Server Reboot didn't happen so not verifying"));
        EXPECT_TRUE(log->has("INFO",
                             "Requires reboot to activate some of the components. Use -activate command to "
                             "reboot"));
        EXPECT_EQ(mirror(kSettings, ".RequestStatus + \" \" + .MessageID"),
                  "\"InstalledPendingReboot Success\"");
        EXPECT_EQ(mirror(kTool, "[.Verify, .LastBootUptime, .KIVCompName]"),
                  "[\"noAutoVerify\",\"" + moment(offset) + "\",\"\"]")
            << "the marker back, the moment kept";
    }
}

TEST_F(VerifyReboot, SixSecondsLaterIsAReboot)
{
    boot = now.addSecs(-60);
    bootTime(boot.toSecsSinceEpoch());
    recorded(moment(6));
    EXPECT_EQ(run(), 76);
    EXPECT_TRUE(log->has("INFO", "Current boot uptime is more than last boot uptime; Reboot detected"));
    EXPECT_EQ(mirror(kSettings, ".RequestStatus"), "\"ActivateFailed\"");
    EXPECT_EQ(mirror(kTool, "[.Verify, .LastBootUptime]"), "[\"noVerify\",\"" + moment(0) + "\"]")
        << "the current boot moment recorded";
}

TEST_F(VerifyReboot, MomentsThatCannotBeComparedFailTheDetection)
{
    boot = now.addSecs(-600);
    bootTime(boot.toSecsSinceEpoch());
    struct Case {
        std::string recorded;
        bool uptimeFails;
    } cases[] = {
        {moment(-6), false},  // the host booted before the deployment: earlier than recorded
        {"None", false},           {"", false},        {"2027-01-01 00:00:00", false},
        {"20271399250000", false}, {moment(60), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        if (c.uptimeFails) {
            fakes["esxcli"]["calls"]["system stats uptime get"]["rc"] = 1;
            applyFakes();
        }
        recorded(c.recorded);
        EXPECT_EQ(run(), 81);
        EXPECT_EQ(mirror(kSettings, ".RequestStatus + \" \" + .MessageID"),
                  "\"InstalledPendingReboot RebootDetectionFailed\"");
        EXPECT_EQ(mirror(kTool, ".Verify"), "\"noAutoVerify\"");
    }
}

}  // namespace
