// The deploy command and its completion against the simulator, the mirror and
// the fake update manager: the gate, the request states end to end (a stage
// of the test's own, the deploy run's result categories, the verification
// chained or after a simulated reboot), the offline road, the self-update
// start and the staging failures.
#include <QDateTime>
#include <algorithm>

#include "deploy/installcommandexecutor.h"
#include "deploy/verifycommandexecutor.h"
#include "deployfixture.h"
#include "service/deploy/recordingoperations.h"
#include "verification/securityutility.h"

namespace {

using namespace deploytest;

// The stage step: the request becomes "Staged" (or the stage fails).
class StageExecutor : public CCommandExecutor {
public:
    // Only 34 makes this stage write "Staged". Other results are returned with the request left as
    // it was, so a test can run the deploy again from the same state.
    StageExecutor(CKIVMetadataInterface* metadata, int result)
        : CCommandExecutor(true, true, metadata), result_(result)
    {
    }
    int execute() override
    {
        ++runs;
        // The state has to be written before 34 is returned, because the deploy goes on from a
        // staged request. A failed write answers 1 instead, which the deploy treats as a failed
        // stage.
        if (result_ == 34 && setStateAndMessage(QStringLiteral("Staged"), 34) != 0)
            return 1;
        return result_;
    }
    // Counted on entry, so a stage that fails still shows as run; 0 means the deploy never reached
    // the stage step.
    int runs = 0;

private:
    int result_;
};

// Fixture that runs the real deploy command with the stage, reboot and registration steps replaced
// by fakes. The package and update-manager checks are faked too, while the verification is the
// real command unless a test passes its own.
class Deploy : public DeployTest {
protected:
    // The base leaves the request at "InstalledPendingReboot", so it must run first and this one
    // then overlays "Pending". Values are merged into the pages and the mirror, so
    // StagingDirectory and Verify "autoVerify" from the base stay in force.
    void SetUp() override
    {
        DeployTest::SetUp();
        values(R"({"Mode":"ondemand","IsSelfUpdate":false})",
               R"({"RequestStatus":"Pending","OperationMode":"Online","UpdateSubOperationAllowed":"Ignore",)"
               R"("SaveLogs":false,"WaitTimeInSeconds":0})");
        // The installation's folder beside the log directory (the export makes none).
        sh("rm -rf /opt/kiv/tmp/logs /opt/kiv/config && mkdir -p /opt/kiv/config");
        // Two hours back leaves room for a test to move the boot moment forward and still have it
        // in the past, which is how a reboot is simulated.
        bootTime(QDateTime::currentSecsSinceEpoch() - 7200);
    }
    // Runs one deploy with fresh stage, reboot and registration fakes, so their counters cover the
    // latest call only. The signature fake is a member and lives on across calls: what it recorded
    // adds up until a test replaces it.
    int run(bool rebootRequested = false, bool offline = false, int stageResult = 34,
            CCommandExecutorSharedPtr verifier = CCommandExecutorSharedPtr())
    {
        stage = QSharedPointer<StageExecutor>::create(facade.get(), stageResult);
        // The reboot answers 56 and the registration 0, so a test can tell from the deploy's
        // result whether the reboot's answer was passed on.
        reboot = QSharedPointer<CountingExecutor>::create(facade.get(), 56);
        registration = QSharedPointer<CountingExecutor>::create(facade.get(), 0);
        // Built on each call rather than once, so that it shares whatever signature fake the test
        // has set by then with the deploy itself.
        if (!verifier)
            verifier = CCommandExecutorSharedPtr(new CVerifyCommandExecutor(
                true, true, facade.get(), CCommandExecutorSharedPtr(),
                CQVToolsServiceManagerSharedPtr(new FixedServiceManager(11)), true, false, signature));
        CInstallCommandExecutor deploy(false, false, facade.get(), adapter.get(), cache.get(), stage, reboot,
                                       registration, verifier, signature, rebootRequested, offline,
                                       &operations);
        return deploy.execute();
    }
    // The value comes back as JSON text, quotes included, which is why expectations read
    // "\"Activated Success\"" with the state and the message joined by one space.
    std::string state() const { return mirror(kSettings, ".RequestStatus + \" \" + .MessageID"); }

    QSharedPointer<StageExecutor> stage;
    QSharedPointer<CountingExecutor> reboot;
    QSharedPointer<CountingExecutor> registration;
    // Result 0 lets both the package check and the update-manager check pass. A test swaps in
    // another object before run() to make one fail.
    QSharedPointer<FixedSignature> signature = QSharedPointer<FixedSignature>::create(0);
    RecordingOperations operations;
};

TEST_F(Deploy, PendingThroughRebootAndVerifyToActivated)
{
    // Exit status 1 from the update manager means installed with a reboot outstanding: the run
    // answers 34 and both components stay at SuccessRebootRequired.
    scenario(R"({"deploy":{"rc":1}})");
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(stage->runs, 1);
    EXPECT_EQ(state(), "\"InstalledPendingReboot Success\"");
    EXPECT_EQ(results(), R"(["SuccessRebootRequired","SuccessRebootRequired"])");
    EXPECT_EQ(mirror(kInventory, ".RebootRequiredAfterDeploy"), "true");
    const std::string recorded = mirror(kTool, ".LastBootUptime");
    // The mirror's text includes the two JSON quotes, so 16 characters mean a recorded boot moment
    // of 14.
    EXPECT_EQ(recorded.size(), 16u) << recorded;
    EXPECT_TRUE(kivtest::fileExists("/opt/kiv/tmp/logs/kiv_deploy_results.txt"));
    EXPECT_TRUE(log->has("INFO",
                         "For more details use kiv -status command or review "
                         "/opt/kiv/tmp/logs/kiv_deploy_results.txt"));
    EXPECT_EQ(registration->runs, 1) << "on demand with autoVerify";
    // The settings backup taken before the run, beside the log directory.
    EXPECT_TRUE(kivtest::fileExists("/opt/kiv/config/backup_cfg_installing.dat"));
    // The completion restores that backup first.
    EXPECT_EQ(operations.calls,
              (std::vector<std::string>{"export ../config/backup_cfg_installing.dat", "restore"}));
    EXPECT_EQ(reboot->runs, 0) << "DEPLOY does not reboot";

    // Before the reboot VERIFY does not activate; after it, it does.
    auto verify = [&] {
        // This is VERIFY as a command of its own: the first two flags and the one after the
        // service manager are false, where run() passes true for the chained verification.
        CVerifyCommandExecutor command(false, false, facade.get(), CCommandExecutorSharedPtr(),
                                       CQVToolsServiceManagerSharedPtr(new FixedServiceManager(11)), false,
                                       false, signature);
        return command.execute();
    };
    // The new scenario replaces the deploy one but keeps the boot time, which is a separate entry
    // in the fakes. Nothing needs installing any more, yet the answer is 74, because the host's
    // boot moment has not moved since the deploy recorded it.
    scenario(R"({"verify":{"rc":0,"combinedReport":{"needsInstall":null}}})");
    EXPECT_EQ(verify(), 74);
    EXPECT_EQ(state(), "\"InstalledPendingReboot Success\"");
    // The boot moment jumps from about 7200 to 60 seconds ago. With the same update manager report
    // as before, this change alone turns 74 into 34 and activates the request.
    bootTime(QDateTime::currentSecsSinceEpoch() - 60);
    EXPECT_EQ(verify(), 34);
    EXPECT_EQ(state(), "\"Activated Success\"");
    EXPECT_EQ(results(), R"(["Success","Success"])");
    EXPECT_NE(mirror(kTool, ".LastBootUptime"), recorded) << "the new boot moment";
}

TEST_F(Deploy, DeployRebootOrdersTheRebootAfterTheResults)
{
    // Starting from "Staged" skips the stage step, hence the count of 0 below.
    values(R"({"Mode":"autodeploy"})",
           R"({"RequestStatus":"Staged","UpdateSubOperationAllowed":"DeployReboot"})");
    scenario(R"({"deploy":{"rc":1}})");
    EXPECT_EQ(run(true), 56) << "the reboot's result";
    EXPECT_EQ(reboot->runs, 1);
    EXPECT_EQ(stage->runs, 0);
    EXPECT_EQ(state(), "\"InstalledPendingReboot HigherKIVModeIsNeeded\"")
        << "autodeploy with reboot allowed";
    EXPECT_EQ(registration->runs, 0) << "not on demand";

    // Already pending a reboot: DEPLOYREBOOT only reboots, DEPLOY is refused.
    mark();
    // The first run left the request at "InstalledPendingReboot". From there a requested reboot
    // still answers 56, while a plain deploy is refused with 15; neither starts the update
    // manager, so the record keeps its single line.
    EXPECT_EQ(run(true), 56);
    EXPECT_EQ(run(false), 15);
    EXPECT_TRUE(log->has("INFO", "Current deploy status is InstalledPendingReboot. Deployment not allowed"));
    const std::string runs = loqRuns();
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << "one deploy run";
}

// Exit statuses 0 and 3 both lead straight into the chained verification, whose outcome then
// decides the request: 34 and "Activated" when nothing needs installing, 74 and "ActivateFailed"
// when a.rpm is still listed.
TEST_F(Deploy, NoRebootNeededIsVerifiedAtOnce)
{
    struct Case {
        int rc;
        const char* verify;
        int result;
        const char* state;
    } cases[] = {
        {0, R"({"rc":0,"combinedReport":{"needsInstall":null}})", 34, "\"Activated Success\""},
        {3, R"({"rc":1,"combinedReport":{"needsInstall":[{"filename":"a.rpm","name":"A"}]}})", 74,
         "\"ActivateFailed ActivationFailed\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        freshStage();
        // Each case ends in a state the next cannot start from (the gate refuses "Activated", for
        // one), so the request is put back to "Staged".
        values(R"({"Verify":"autoVerify"})", R"({"RequestStatus":"Staged"})");
        scenario(std::string(R"({"deploy":{"rc":)") + std::to_string(c.rc) + R"(},"verify":)" + c.verify +
                 "}");
        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(registration->runs, 0);
        EXPECT_EQ(mirror(kTool, ".LastBootUptime"), "\"\"")
            << "a chained verification records no boot moment";
    }
    // The verification refusing: its code becomes the state's.
    values(R"({"Verify":"autoVerify"})", R"({"RequestStatus":"Staged"})");
    scenario(R"({"deploy":{"rc":0}})");
    // The verifier's 76 shows only in the message. The deploy itself still answers 74, as for any
    // failed activation here.
    EXPECT_EQ(run(false, false, 34, CCommandExecutorSharedPtr(new CountingExecutor(facade.get(), 76))), 74);
    EXPECT_EQ(state(), "\"ActivateFailed ActivationFailedDueToMissingFiles\"");
}

// Whatever the update manager's exit status or report, each case ends with the same result, 103,
// and the same state. They differ only in the additional message that names the failed components.
TEST_F(Deploy, FailedCategoriesEndInstallFailed)
{
    struct Case {
        const char* scenario;
        const char* failed;  // the additional message's argument list, or null for none
    } cases[] = {
        {R"({"rc":255})", nullptr},
        {R"({"rc":254})", nullptr},
        {R"({"rc":253,"installDetails":{"components":[)"
         R"({"ComponentName":"a.rpm","IsComponentSuccess":"false","ResultCode":"2"},)"
         R"({"ComponentName":"b.fcexe","IsComponentSuccess":"false","ResultCode":"2"}]}})",
         R"(["a.rpm,b.fcexe"])"},
        {R"({"rc":253,"installDetails":{"components":[]}})", ""},
        {R"({"rc":0,"installDetails":false})", nullptr},
        {R"({"rc":7})", nullptr},
        // A report whose node code is no integer: broken or unfinished,
        // never a success, whatever the update manager's exit status.
        {R"({"rc":0,"installDetails":{"NodeReturnCode":"error"}})", nullptr},
        {R"({"rc":0,"installDetails":{"NodeReturnCode":""}})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Clears the update manager's files from the case before, so that no case is judged by an
        // older report.
        freshStage();
        values("{}", R"({"RequestStatus":"Staged"})");
        scenario(std::string(R"({"deploy":)") + c.scenario + "}");
        EXPECT_EQ(run(), 103);
        EXPECT_EQ(state(), "\"InstallFailed LOQDeploymentFailed\"");
        EXPECT_TRUE(log->has("ERROR", "Deployment Failed"));
        // Null skips the check, an empty string expects the message without arguments, and other
        // text is its argument list. For status 253 the two failed names arrive joined in one
        // argument, "a.rpm,b.fcexe"; with an empty component list the message stands alone.
        if (c.failed) {
            const std::string entry =
                *c.failed ? executortest::entry(executortest::id("ComponentFailedToDeploy"), c.failed)
                          : executortest::entry(executortest::id("ComponentFailedToDeploy"));
            EXPECT_EQ(additional(), executortest::entries({entry}));
        }
    }
    EXPECT_TRUE(log->has("INFO", "Failed to update deploy results")) << "category 1 writes no inventory";
}

// Exit status 1 leaves an online request pending a reboot; offline the same status goes directly
// to "Activated" and the components to Success, with later verification switched off.
TEST_F(Deploy, OfflineActivatesAtOnceAndWaitsForTheConsole)
{
    values("{}", R"({"RequestStatus":"Staged","OperationMode":"Offline","WaitTimeInSeconds":40})");
    scenario(R"({"deploy":{"rc":1}})");
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    // The offline flag and OperationMode "Offline" have to agree, or the gate refuses the run.
    EXPECT_EQ(run(false, true), 34);
    EXPECT_GE(QDateTime::currentMSecsSinceEpoch() - start, 40000);
    EXPECT_EQ(state(), "\"Activated Success\"");
    EXPECT_EQ(results(), R"(["Success","Success"])");
    EXPECT_EQ(mirror(kTool, ".Verify"), "\"noVerify\"");
    EXPECT_TRUE(log->has("INFO", "Waiting for 40 seconds for the client to read system inventory results"));
}

// A refusal answers 15 and leaves RequestStatus alone; the last two cases change only the message.
// Lowercase "offline" is refused, so the mode is compared by case. The "Installing" case ends with
// "noVerify", so on the offline road that value is written even when the state is then refused.
TEST_F(Deploy, GateRefusals)
{
    struct Case {
        const char* tool;
        const char* settings;
        bool offline;
        int result;
        const char* state;  // the state and message afterwards
        const char* verify;
    } cases[] = {
        {"{}", R"({"OperationMode":"Offline"})", false, 15, "\"Pending None\"", "autoVerify"},
        {"{}", R"({"OperationMode":"offline"})", true, 15, "\"Pending None\"", "autoVerify"},
        {"{}", R"({"OperationMode":"Offline","RequestStatus":"Installing"})", true, 15, "\"Installing None\"",
         "noVerify"},
        {"{}", R"({"RequestStatus":"Activated"})", false, 15, "\"Activated None\"", "autoVerify"},
        {R"({"Mode":"autostage"})", R"({"UpdateSubOperationAllowed":"Stage"})", false, 15,
         "\"Pending HigherKIVModeIsNeeded\"", "autoVerify"},
        {R"({"Mode":"autodeploy"})", R"({"UpdateSubOperationAllowed":"None"})", false, 15,
         "\"Pending WaitingForUpdateManagerInstruction\"", "autoVerify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + c.settings);
        // Values merge, so without this baseline a field set by one case, such as Mode or
        // OperationMode, would leak into the next.
        values(R"({"Verify":"autoVerify","Mode":"ondemand"})",
               R"({"RequestStatus":"Pending","MessageID":"None","OperationMode":"Online",)"
               R"("UpdateSubOperationAllowed":"Ignore"})");
        values(c.tool, c.settings);
        EXPECT_EQ(run(false, c.offline), c.result);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(mirror(kTool, ".Verify"), std::string("\"") + c.verify + "\"");
        EXPECT_EQ(stage->runs, 0);
    }
    EXPECT_EQ(loqRuns(), "");

    // A stage that fails, or answers 0, ends the deploy.
    values(R"({"Mode":"ondemand"})", R"({"RequestStatus":"Pending","UpdateSubOperationAllowed":"Ignore"})");
    // Only 34 lets the deploy continue. Even 0 counts as a failure here, and the stage's own
    // answer is passed back unchanged. The fake leaves the request "Pending", so the second round
    // passes the gate as well.
    for (int stageResult : {0, 55}) {
        EXPECT_EQ(run(false, false, stageResult), stageResult);
        EXPECT_TRUE(log->has("ERROR", "Staging failed; could not proceed to deploy"));
    }
    EXPECT_EQ(loqRuns(), "");
}

TEST_F(Deploy, SelfUpdateStartsBehindTheSignatureCheck)
{
    values(R"({"IsSelfUpdate":true,"SelfUpdateStatus":"Pending","KIVCompName":"kiv-2.9.2.vib"})",
           R"({"RequestStatus":"Staged"})");
    signature = QSharedPointer<FixedSignature>::create(1);
    EXPECT_EQ(run(), 80);
    EXPECT_EQ(state(), "\"InstallFailed CompSecurityVerficationFailed\"");
    // The path checked is the staging directory joined with KIVCompName.
    EXPECT_EQ(signature->checked, QStringList{QString::fromStdString(kStage + "/kiv-2.9.2.vib")});

    // IsSelfUpdate stays true from the first call. MessageID is reset because the failed check
    // overwrote it, and the next expectation is that the run leaves it alone.
    values(R"({"SelfUpdateStatus":"Pending","KIVCompName":"kiv-2.9.2.vib"})",
           R"({"RequestStatus":"Staged","MessageID":"Success"})");
    signature = QSharedPointer<FixedSignature>::create(0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(state(), "\"Staged Success\"") << "the request is left for the new build";
    EXPECT_EQ(mirror(kTool, ".SelfUpdateStatus"), "\"InProgress\"");
    EXPECT_NE(log->text().find("Another version of KIV is about to get deployed."), std::string::npos);
    EXPECT_EQ(run(), 0) << "in progress: nothing happens";
    EXPECT_TRUE(log->has("INFO", "Self-update is in progress; doing nothing"));

    values(R"({"SelfUpdateStatus":"Pending","KIVCompName":"../../bin/kiv"})",
           R"({"RequestStatus":"Staged"})");
    EXPECT_EQ(run(), 80) << "a name that is no plain file name is not checked";
    // The one entry is from the run that started the self-update; neither the run in progress nor
    // the name with "../" added another.
    EXPECT_EQ(signature->checked.size(), 1);

    // The own package is not taken from another user's directory.
    values(R"({"SelfUpdateStatus":"Pending","KIVCompName":"kiv-2.9.2.vib"})",
           R"({"RequestStatus":"Staged"})");
    sh("chmod 0777 " + kStage);
    // A directory that others may write to is refused before the package is looked at, so the list
    // of checked paths does not grow.
    EXPECT_EQ(run(), 51);
    EXPECT_EQ(state(), "\"InstallFailed StagingDirectoryValidationFailed\"");
    EXPECT_EQ(signature->checked.size(), 1);
    sh("chmod 0755 " + kStage);
    EXPECT_EQ(loqRuns(), "");
}

TEST_F(Deploy, StagingFailures)
{
    values("{}", R"({"RequestStatus":"Staged"})");
    // The inventory still lists b.fcexe, so its absence ends the deploy with 79.
    sh("rm " + kStage + "/b.fcexe");
    EXPECT_EQ(run(), 79);
    EXPECT_EQ(state(), "\"InstallFailed InstallFailedDueToMissingFiles\"");

    values("{}", R"({"RequestStatus":"Staged"})");
    scenario(R"({"version":"7.3.0"})");
    // The file is put back so that the run gets past the missing-file check and fails on the
    // version, with 49.
    sh("touch " + kStage + "/b.fcexe");
    EXPECT_EQ(run(), 49);
    EXPECT_EQ(state(), "\"InstallFailed QVLOQVersionMismatch\"");

    // Another user's staging directory: the update manager is not run from
    // it, nor its log script.
    values("{}", R"({"RequestStatus":"Staged","SaveLogs":true})");
    sh("chown 65534 " + kStage);
    EXPECT_EQ(run(), 51);
    EXPECT_EQ(state(), "\"InstallFailed StagingDirectoryValidationFailed\"");
    EXPECT_TRUE(log->has("ERROR", "Staging directory " + kStage + " refused: " + kStage +
                                      " is owned by user 65534; deploy failed"))
        << log->text();
    EXPECT_EQ(loqRuns(), "");
    EXPECT_TRUE(log->has("INFO", kStage + "/gatherlogs.sh was not verified in this run; it is not run"));
    EXPECT_EQ(log->text().find("programName=" + kStage), std::string::npos);
    sh("chown 0 " + kStage);

    // Update-manager files that fail their verification: not even the
    // version probe runs.
    log.reset();
    log = std::make_unique<kivtest::LogCapture>();
    values("{}", R"({"RequestStatus":"Staged","SaveLogs":false})");
    // Package signatures pass and the update-manager check fails, so 73 can only come from the
    // latter.
    signature = QSharedPointer<FixedSignature>::create(0, 1);
    EXPECT_EQ(run(), 73);
    EXPECT_EQ(state(), "\"InstallFailed LOQSecurityVerficationFailed\"");
    EXPECT_EQ(signature->managerChecked, QStringList{QString::fromStdString(kStage)});
    // The run record cannot show a version probe: it was still empty after the version mismatch
    // above. The log line is what tells.
    EXPECT_EQ(log->text().find(":: LOQ version :"), std::string::npos);
    EXPECT_EQ(loqRuns(), "");
    signature = QSharedPointer<FixedSignature>::create(0);

    values("{}", R"({"RequestStatus":"Staged"})");
    sh("rm -rf " + kStage);
    EXPECT_EQ(run(), 51);
    EXPECT_EQ(state(), "\"InstallFailed StagingDirectoryValidationFailed\"");
    // The additional message carries the directory's path as its single argument.
    EXPECT_EQ(additional(),
              executortest::entries({executortest::entry(
                  executortest::id("StagingDirectoryValidationFailedDetail"), "[\"" + kStage + "\"]")}));
    EXPECT_EQ(loqRuns(), "");
}

}  // namespace
