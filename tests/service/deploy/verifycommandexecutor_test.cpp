// The verify executor against the simulator, the mirror and the fake update
// manager: the gate, the chained verification (files, the update manager's
// verify run, the activation results), the forced one, the request already
// activated and the service's deregistration.
#include "deploy/verifycommandexecutor.h"
#include "deployfixture.h"

namespace {

using namespace deploytest;

// A test seeds the tool's values and the settings, shapes the staging directory or the simulator's
// scenario, then calls run() and reads the outcome from the mirror, the log and the update
// manager's runs.
class Verify : public DeployTest {
protected:
    // Builds a new executor for each call, so a second run in one test shares nothing with the
    // first but the stored values, the stage and the signature. The default service status keeps
    // deregistration out of tests that are not about it.
    int run(bool skipRebootCheck, bool force, int serviceStatus = CQVToolsServiceManager::ServiceNotInstalled)
    {
        // A fresh counter per run: deregister->runs covers the latest run alone, which the loop
        // over modes relies on.
        deregister = QSharedPointer<CountingExecutor>::create(facade.get());
        CVerifyCommandExecutor verify(false, false, facade.get(), deregister,
                                      CQVToolsServiceManagerSharedPtr(new FixedServiceManager(serviceStatus)),
                                      skipRebootCheck, force, signature);
        return verify.execute();
    }
    QSharedPointer<CountingExecutor> deregister;
    // run() passes whatever this holds at the time, so a test that wants another verification
    // result replaces it before the call.
    QSharedPointer<FixedSignature> signature = QSharedPointer<FixedSignature>::create(0);
};

TEST_F(Verify, GateRefusesByMarkerAndState)
{
    // The first two rows are refused for their marker, the last two for the request's state. The
    // state goes into the message as it is, so an empty one gives "status is . Verify".
    struct Case {
        const char* verify;
        const char* state;
        const char* message;
    } cases[] = {
        {"noVerify", "Activating", "Verify command is not allowed as verification is already performed"},
        {"verifying", "InstalledPendingReboot",
         "Verify command is not allowed when verification is in progress"},
        {"autoVerify", "Installing", "Current deploy status is Installing. Verify command is not allowed"},
        {"noAutoVerify", "", "Current deploy status is . Verify command is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        values(std::string(R"({"Verify":")") + c.verify + R"(","KIVCompName":"kiv.vib"})",
               std::string(R"({"RequestStatus":")") + c.state + "\"}");
        // Set after the seeding, so that writes() shows what the run itself wrote; a refusal must
        // write nothing.
        mark();
        EXPECT_EQ(run(false, false), 15);
        EXPECT_TRUE(log->has("INFO", c.message));
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(mirror(kTool, ".Verify + \" \" + .KIVCompName"),
                  std::string("\"") + c.verify + " kiv.vib\"");
    }
}

// A null "needsInstall" with return code 0 means that nothing is left to install, and the request
// becomes Activated. The marker ends as "noVerify", and the boot time and component name seeded
// here are emptied.
TEST_F(Verify, ChainedVerificationActivates)
{
    values(R"({"LastBootUptime":"20270101000000","KIVCompName":"kiv.vib"})",
           R"({"RequestStatus":"Activating","SaveLogs":false})");
    scenario(R"({"verify":{"rc":0,"combinedReport":{"needsInstall":null}}})");
    EXPECT_EQ(run(true, false), 34);
    EXPECT_EQ(mirror(kSettings, ".RequestStatus + \" \" + .MessageID"), "\"Activated Success\"");
    EXPECT_EQ(results(), R"(["Success","Success"])");
    EXPECT_EQ(mirror(kTool, "[.Verify, .LastBootUptime, .KIVCompName]"), R"(["noVerify","",""])");
    EXPECT_TRUE(log->has("INFO", "Verification successful"));
    // Shows that the activation rests on a real verify run of the update manager and not on the
    // file check alone.
    EXPECT_NE(loqRuns().find("Verify"), std::string::npos);
    EXPECT_EQ(deregister->runs, 0) << "the service is not installed";
}

// The verify run reports two components that still need installing, so the request fails with 74
// and both results stay at SuccessRebootRequired instead of turning into Success.
TEST_F(Verify, ComponentsWithoutEffectFailActivation)
{
    scenario(R"({"verify":{"rc":1,"combinedReport":{"needsInstall":[)"
             R"({"filename":"a.rpm","name":"A"},{"filename":"b.fcexe","name":"B"}]}}})");
    EXPECT_EQ(run(true, false), 74);
    EXPECT_EQ(mirror(kSettings, ".RequestStatus + \" \" + .MessageID"),
              "\"ActivateFailed ActivationFailed\"");
    // The file names, not the display names "A" and "B", are joined by a comma without a blank
    // into one single argument: "a.rpm" and "b.fcexe" give "a.rpm,b.fcexe".
    EXPECT_EQ(additional(), executortest::entries({executortest::entry(
                                executortest::id("ActivationFailedDetail"), R"(["a.rpm,b.fcexe"])")}));
    EXPECT_EQ(results(), R"(["SuccessRebootRequired","SuccessRebootRequired"])");
    EXPECT_EQ(mirror(kTool, ".Verify"), "\"noVerify\"");
    EXPECT_TRUE(log->has("INFO", "Verification failed"));
}

// Missing files end with 76, apart from the 74 of a verify run that found components without
// effect, and are noticed before the update manager is started.
TEST_F(Verify, MissingFilesFailActivation)
{
    struct Case {
        const char* what;
        std::string command;
    } cases[] = {
        {"a staged component", "rm " + kStage + "/b.fcexe"},
        {"an update-manager file", "rm " + kStage + "/x64/rest/zemrest"},
        {"the staging directory", "rm -rf " + kStage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages the stage and ends the request as ActivateFailed, so both the stage
        // and the stored values are built anew before the next one.
        freshStage();
        values(R"({"Verify":"autoVerify"})", R"({"RequestStatus":"InstalledPendingReboot"})");
        sh(c.command);
        EXPECT_EQ(run(true, false), 76);
        EXPECT_EQ(mirror(kSettings, ".RequestStatus + \" \" + .MessageID"),
                  "\"ActivateFailed ActivationFailedDueToMissingFiles\"");
        EXPECT_TRUE(log->has("WARN", "Activation failed due to missing LOQ files"));
        EXPECT_EQ(loqRuns(), "") << "no run";
    }
}

// Nothing of the staging directory runs, the version probe and the log
// script included, unless the directory is root's own and the update
// manager passes its verification in this run.
TEST_F(Verify, UnverifiedUpdateManagerIsNotRun)
{
    // One reason for refusal per row: the first leaves the directory alone ("true" changes
    // nothing) and fails the signature, the other two pass the signature with 0 and spoil the
    // owner or the mode.
    struct Case {
        const char* what;
        std::string command;
        int managerResult;
        std::string logged;
    } cases[] = {
        {"files that fail their verification", "true", 1,
         "The update manager's files in " + kStage + " failed their verification; they are not run"},
        {"a directory of another user's", "chown -R 65534:65534 " + kStage, 0,
         "Staging directory " + kStage + " refused: "},
        {"a directory others can write", "chmod 0777 " + kStage, 0,
         "Staging directory " + kStage + " refused: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshStage();
        // "SaveLogs" is on so that the log script would be due; the last check then shows that it
        // was skipped.
        values(R"({"Verify":"autoVerify"})", R"({"RequestStatus":"InstalledPendingReboot","SaveLogs":true})");
        sh(c.command);
        signature = QSharedPointer<FixedSignature>::create(0, c.managerResult);
        // This scenario would activate the request if the update manager were run, so the 76 below
        // can come only from the refusal.
        scenario(R"({"verify":{"rc":0,"combinedReport":{"needsInstall":null}}})");
        mark();
        EXPECT_EQ(run(true, false), 76);
        EXPECT_EQ(mirror(kSettings, ".RequestStatus + \" \" + .MessageID"),
                  "\"ActivateFailed ActivationFailedDueToMissingFiles\"");
        const std::string text = log->text();
        EXPECT_NE(text.find("[ERROR]"), std::string::npos);
        EXPECT_NE(text.find(":: " + c.logged), std::string::npos) << text;
        EXPECT_EQ(text.find(":: LOQ version :"), std::string::npos) << "no version probe";
        EXPECT_EQ(loqRuns(), "") << "no run";
        EXPECT_EQ(text.find("programName=" + kStage), std::string::npos);
        EXPECT_TRUE(log->has("INFO", kStage + "/gatherlogs.sh was not verified in this run; it is not run"));
    }
}

// "kiv.vib" is added to the inventory but not put into the stage. With the self-update completed
// and KIVCompName naming it, the run still reaches 34 instead of the 76 for missing files, and the
// name is then cleared.
TEST_F(Verify, SelfUpdatedPackageMayBeMissing)
{
    values(R"({"SelfUpdateStatus":"Completed","KIVCompName":"kiv.vib"})");
    edit(kInventory,
         R"(.ComponentInventory += [{"ComponentFileName":"kiv.vib","DeploymentResult":"Success"}])");
    scenario(R"({"verify":{"rc":0,"combinedReport":{"needsInstall":null}}})");
    EXPECT_EQ(run(true, false), 34);
    EXPECT_EQ(mirror(kTool, ".KIVCompName"), "\"\"");
}

TEST_F(Verify, OldNamingActivatesWithoutAVerifyRun)
{
    freshStage("--old");
    EXPECT_EQ(run(true, false), 34);
    EXPECT_EQ(results(), R"(["Success","Success"])");
    EXPECT_EQ(loqRuns(), "");
}

TEST_F(Verify, ForceActivatesAndEndsTheVerification)
{
    // Without force an absent stage gives 76; the forced run activates all the same.
    sh("rm -rf " + kStage);
    EXPECT_EQ(run(false, true), 34);
    EXPECT_EQ(mirror(kSettings, ".RequestStatus + \" \" + .MessageID"), "\"Activated Success\"");
    EXPECT_EQ(mirror(kTool, ".Verify"), "\"noVerify\"") << "a later VERIFY is refused as done";
    EXPECT_TRUE(log->has("INFO", "Force Verification successful"));
    mark();
    // The request is Activated by now, yet the marker "noVerify" decides first and the answer is
    // 15. With "autoVerify" an activated request returns 34, as the next test shows.
    EXPECT_EQ(run(false, false), 15);
    EXPECT_TRUE(log->has("INFO", "Verify command is not allowed as verification is already performed"));
}

// The mode is compared without regard to case, and a stopped service is deregistered just like a
// running one.
TEST_F(Verify, ActivatedRequestEndsTheVerificationAndDeregistersInOnDemandMode)
{
    struct Case {
        const char* mode;
        int status;
        int deregistered;
    } cases[] = {
        {"onDemand", CQVToolsServiceManager::ServiceRunning, 1},
        {"ondemand", CQVToolsServiceManager::ServiceStopped, 1},
        {"ondemand", CQVToolsServiceManager::ServiceNotInstalled, 0},
        {"autodeploy", CQVToolsServiceManager::ServiceRunning, 0},
    };
    values("{}", R"({"RequestStatus":"Activated"})");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.status));
        values(std::string(R"({"Mode":")") + c.mode + R"(","KIVCompName":"kiv.vib","Verify":"autoVerify"})");
        mark();
        EXPECT_EQ(run(false, false, c.status), 34);
        EXPECT_EQ(deregister->runs, c.deregistered);
        // The verification ends: nothing else changes.
        EXPECT_EQ(mirror(kTool, ".Verify + \" \" + .KIVCompName"), "\"noVerify kiv.vib\"");
        // Exactly one write, the tool's marker; the settings stay Activated, which is why they are
        // seeded once before the loop.
        EXPECT_EQ(writes(), std::vector<std::string>{std::string("PATCH ") + resttest::kToolRoot});
    }
}

}  // namespace
