// The deploy finish against the simulator, the mirror and the fake update
// manager: the wait for an update manager that outlived the process that
// started it (found by its pid only), the pid cases, the initialisation and
// its recovery marker, the self-update finish and its inventory marks, the
// old staging directory's lock through the fake chattr.
#include <unistd.h>

#include <QDateTime>
#include <algorithm>

#include "deploy/installfinishcommandexecutor.h"
#include "deploy/verifycommandexecutor.h"
#include "deployfixture.h"
#include "service/deploy/recordingoperations.h"
#include "service/queued/installfixture.h"
#include "verification/cryptointerfacelinux.h"

namespace {

using namespace deploytest;

const std::string kMarker = "/usr/local/kiv/kiv_recovery.dat";
const std::string kOldStaging = "/opt/qv/qvkiv/stagingdirectory";

class DeployFinish : public DeployTest {
protected:
    void SetUp() override
    {
        DeployTest::SetUp();
        sh("rm -rf /usr/local/kiv /opt/qv && mkdir -p /usr/local/kiv && touch " + kMarker);
        values(
            R"({"Mode":"ondemand","IsSelfUpdate":true,"QVLOQPID":0})",
            R"({"RequestStatus":"Installing","MessageID":"Success","SaveLogs":false,"WaitTimeInSeconds":0})");
        bootTime(QDateTime::currentSecsSinceEpoch() - 7200);
        kivtest::clearFakeCalls();
    }
    int run(const std::string& returnCode = "1", bool initializeFirst = true)
    {
        reboot = QSharedPointer<CountingExecutor>::create(facade.get(), 56);
        registration = QSharedPointer<CountingExecutor>::create(facade.get(), 0);
        provider = QSharedPointer<CountingExecutor>::create(facade.get(), 0);
        install = QSharedPointer<CountingExecutor>::create(facade.get(), 0);
        const CCommandExecutorSharedPtr verify(
            new CVerifyCommandExecutor(true, true, facade.get(), CCommandExecutorSharedPtr(),
                                       CQVToolsServiceManagerSharedPtr(new FixedServiceManager(11)), true,
                                       false, QSharedPointer<FixedSignature>::create(0)));
        CInstallFinishCommandExecutor finish(
            false, false, facade.get(), adapter.get(), cache.get(), reboot, registration, verify, provider,
            install, QString::fromStdString(returnCode), initializeFirst, &operations);
        testing::internal::CaptureStdout();
        const int result = finish.execute();
        console = testing::internal::GetCapturedStdout();
        return result;
    }
    // A deploy run of the fake update manager started in its folder, as a
    // run is, from a shell that ends at once: its process is no child of
    // this one. Its pid.
    int detachedDeployRun()
    {
        CCryptoInterfaceLinux holder(16);
        EXPECT_EQ(holder.generateKey(0), 0);
        QString cipher;
        QString key;
        EXPECT_EQ(holder.encrypt(QString::fromStdString("SILENT=YES\nSOURCEPATH=" + kStage + "\n"), cipher),
                  0);
        const std::string input = kStage + "/deployinputfile.txt";
        kivtest::writeFile(input, cipher.toStdString());
        EXPECT_EQ(holder.exportKey(0, key, false), 0);
        const kivtest::CommandResult started =
            kivtest::run("cd " + kStage + "/x64 && (echo " + key.toStdString() +
                         " | exec ./loq_bin_x64 -inputfileenc " + input + " > /dev/null 2>&1 & echo $!)");
        EXPECT_EQ(started.exitCode, 0);
        return std::stoi(started.output);
    }
    std::string state() const { return mirror(kSettings, ".RequestStatus + \" \" + .MessageID"); }

    QSharedPointer<CountingExecutor> reboot, registration, provider, install;
    RecordingOperations operations;
    std::string console;
};

TEST_F(DeployFinish, WaitsForTheUpdateManagerThatOutlivedItsDeploy)
{
    scenario(R"({"deploy":{"rc":1,"pace":40}})");
    const int pid = detachedDeployRun();
    ASSERT_TRUE(CGlobal::isUpdateManagerProcess(pid));
    values(std::string(R"({"QVLOQPID":)") + std::to_string(pid) + "}");
    sh("mkdir -p " + kOldStaging);

    EXPECT_EQ(run(), 34);
    EXPECT_EQ(console.rfind("Deployment in progress...", 0), 0u) << console;
    EXPECT_NE(console.find("."), std::string::npos);
    EXPECT_GE(log->count("INFO", "Waiting for LOQ to exit"), 1);
    EXPECT_TRUE(log->has("INFO", "LOQ process finished"));
    EXPECT_EQ(state(), "\"InstalledPendingReboot Success\"") << "nothing of the run lost";
    EXPECT_EQ(results(), R"(["SuccessRebootRequired","SuccessRebootRequired"])");
    EXPECT_EQ(mirror(kTool, "[.IsSelfUpdate, .QVLOQPID]"), "[false,0]");
    EXPECT_EQ(provider->runs, 1);
    EXPECT_EQ(reboot->runs, 0) << "the finish requests no reboot";
    EXPECT_FALSE(kivtest::fileExists(kMarker));
    // The old staging directory's lock, two blanks before the path.
    std::string text = log->unwrapped();
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    EXPECT_NE(
        text.find("Removing the lock created on qvkiv staging directory using chattr -R -i  " + kOldStaging),
        std::string::npos);
    EXPECT_EQ(installtest::callsOf("chattr").size(), 1u);
    EXPECT_EQ(installtest::callsOf("chattr")[0].argv,
              (installtest::Words{"chattr", "-R", "-i", kOldStaging}));
    EXPECT_TRUE(log->has("INFO", "qvkiv staging directory lock successfully removed"));
}

TEST_F(DeployFinish, ProcessIdsThatNeedNoWait)
{
    // No pid: nothing to wait for, the flags still reset.
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(log->has("ERROR", "Invalid LOQ pid found"));
    EXPECT_EQ(mirror(kTool, "[.IsSelfUpdate, .QVLOQPID]"), "[false,0]");
    EXPECT_EQ(state(), "\"Installing Success\"");

    // A pid whose process has ended: the completion at once, here without
    // install details (the run was lost): a failed deployment.
    sh("touch " + kMarker);
    values(R"({"QVLOQPID":2147483000,"IsSelfUpdate":true})");
    EXPECT_EQ(run(), 103);
    EXPECT_EQ(console.find("Deployment in progress..."), std::string::npos);
    EXPECT_EQ(log->count("INFO", "Waiting for LOQ to exit"), 0);
    EXPECT_TRUE(log->has("INFO", "Old staging directory is not present"));
    EXPECT_EQ(state(), "\"InstallFailed LOQDeploymentFailed\"");
    EXPECT_EQ(mirror(kTool, "[.IsSelfUpdate, .QVLOQPID]"), "[false,0]");

    // The number held by an unrelated process (this test's own): it is not
    // the update manager, and the completion comes at once.
    sh("touch " + kMarker);
    values(R"({"QVLOQPID":)" + std::to_string(::getpid()) + R"(,"IsSelfUpdate":true})",
           R"({"RequestStatus":"Installing","MessageID":"Success"})");
    EXPECT_EQ(run(), 103);
    EXPECT_EQ(log->count("INFO", "Waiting for LOQ to exit"), 0);
    EXPECT_TRUE(log->has("INFO", "Process " + std::to_string(::getpid()) +
                                     " is not the update manager; it is not waited for"));
    EXPECT_EQ(mirror(kTool, "[.IsSelfUpdate, .QVLOQPID]"), "[false,0]");
}

TEST_F(DeployFinish, InitialisationNeedsTheMarkerAndKeepsWhatFailedToImport)
{
    sh("rm " + kMarker);
    EXPECT_EQ(run(), 1) << "no marker: nothing else is done";
    EXPECT_EQ(state(), "\"Installing Success\"");
    EXPECT_EQ(provider->runs, 1);

    // A settings file that cannot be imported stays, and so does the marker;
    // the user settings are still imported and their file removed.
    sh("touch " + kMarker + " /usr/local/kiv/kiv_cfg.dat /usr/local/kiv/kiv_cfg_bkp.dat");
    operations.importResults["/usr/local/kiv/kiv_cfg_bkp.dat"] = 1;
    operations.calls.clear();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"import /usr/local/kiv/kiv_cfg_bkp.dat",
                                                          "import /usr/local/kiv/kiv_cfg.dat"}));
    EXPECT_TRUE(kivtest::fileExists(kMarker));
    EXPECT_TRUE(kivtest::fileExists("/usr/local/kiv/kiv_cfg_bkp.dat"));
    EXPECT_FALSE(kivtest::fileExists("/usr/local/kiv/kiv_cfg.dat"));
    EXPECT_TRUE(log->has("INFO", "Importing backup config"));
    EXPECT_TRUE(log->has("INFO", "User config file successfully deleted after import"));
    EXPECT_EQ(state(), "\"Installing Success\"") << "nothing else is done";

    // Both imported: the files and the marker go, and the finish goes on.
    operations.importResults.clear();
    EXPECT_EQ(run(), 1) << "an invalid pid";
    EXPECT_EQ(kivtest::run("ls -A /usr/local/kiv").output, "");
    EXPECT_TRUE(log->has("INFO", "Recovery file successfully deleted after initialisation"));

    // The recovery command's instance skips the initialisation.
    values("{}", R"({"RequestStatus":"Idle"})");
    EXPECT_EQ(run("1", false), 0);
    EXPECT_EQ(provider->runs, 0);
}

TEST_F(DeployFinish, InitialisationReturnsADisabledAutostageToolToAutostage)
{
    struct Case {
        const char* tool;
        std::vector<std::string> calls;
    } cases[] = {
        {R"({"Mode":"autostage","ServiceState":"Disabled"})",
         {"autostage", "import /usr/local/kiv/kiv_cfg.dat"}},
        {R"({"Mode":"autostage","ServiceState":"Running"})", {"import /usr/local/kiv/kiv_cfg.dat"}},
        {R"({"Mode":"ondemand","ServiceState":"Disabled"})", {"import /usr/local/kiv/kiv_cfg.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        sh("touch " + kMarker + " /usr/local/kiv/kiv_cfg.dat");
        values(c.tool);
        operations.calls.clear();
        run();
        EXPECT_EQ(operations.calls, c.calls);
    }
}

TEST_F(DeployFinish, SelfUpdateFinishMarksTheToolsOwnPackage)
{
    const std::string components =
        R"([)"
        R"({"ComponentFileName":"kiv-2.9.2.vib","InstalledVersion":"2.9.1","VersionInBaseline":"2.9.2",)"
        R"("DeploymentResult":"Pending"},)"
        R"({"ComponentFileName":"a.rpm","InstalledVersion":"1.0","VersionInBaseline":"1.1","DeploymentResult":"Pending"},)"
        R"({"ComponentFileName":"new-kiv-2.9.2.vib","InstalledVersion":"","VersionInBaseline":"2.9.2",)"
        R"("DeploymentResult":"Pending"}])";
    struct Case {
        const char* returnCode;
        const char* name;
        const char* mode;
        const char* marks;  // [InstalledVersion, PreviousInstalledVersion, DeploymentResult] of each
        bool removed;
        int installs;
    } cases[] = {
        {"1", "kiv-2.9.2.vib", "ondemand",
         R"([["2.9.2","2.9.1","Success"],["1.0",null,"Pending"],["2.9.2","NotInstalled","Success"]])", true,
         1},
        {"0", "kiv-2.9.2.vib", "autodeploy",
         R"([["",null,"Failed"],["1.0",null,"Pending"],["",null,"Failed"]])", true, 0},
        {"x", "kiv-2.9.2.vib", "autodeploy",
         R"([["",null,"Failed"],["1.0",null,"Pending"],["",null,"Failed"]])", true, 0},
        // An empty name marks nothing and removes nothing.
        {"1", "", "ondemand", R"([["2.9.1",null,"Pending"],["1.0",null,"Pending"],["",null,"Pending"]])",
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.returnCode) + " " + c.name);
        sh("touch " + kMarker + " " + kStage + "/kiv-2.9.2.vib");
        this->inventory(components);
        values(std::string(R"({"SelfUpdateStatus":"InProgress","IsSelfUpdate":true,"Mode":")") + c.mode +
                   R"(","KIVCompName":")" + c.name + "\"}",
               R"({"RequestStatus":"Staged"})");
        EXPECT_EQ(run(c.returnCode), 1);
        EXPECT_EQ(mirror(kInventory,
                         "[.ComponentInventory[] | [.InstalledVersion, .PreviousInstalledVersion, "
                         ".DeploymentResult]]"),
                  c.marks);
        EXPECT_EQ(mirror(kTool, "[.SelfUpdateStatus, .IsSelfUpdate]"), R"(["Completed",false])");
        EXPECT_EQ(kivtest::fileExists(kStage + "/kiv-2.9.2.vib"), !c.removed);
        EXPECT_TRUE(kivtest::fileExists(kStage + "/a.rpm"));
        EXPECT_EQ(install->runs, c.installs);
    }
    EXPECT_TRUE(log->has("INFO", "Mode is not ondemand; so exiting"));
    EXPECT_TRUE(log->has("INFO", "KIV installation failed"));

    // Nothing in progress: 1 for a staged request, 0 for any other state.
    values(R"({"SelfUpdateStatus":"Completed"})", R"({"RequestStatus":"Staged"})");
    sh("touch " + kMarker);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(install->runs, 0);
    sh("touch " + kMarker);
    values("{}", R"({"RequestStatus":"Idle"})");
    EXPECT_EQ(run(), 0);
}

}  // namespace
