// SET as the factory builds it, with the real lifecycle executors over the
// fake esxcli and its daemon stand-in: leaving the on-demand mode registers
// and starts the service, going back stops and deregisters it, a "7.0.0"
// host does neither; a run ending in 0 leaves the settings backup.
#include "configuration/settingsfile.h"
#include "factory/commandexecutorfactory.h"
#include "service/commands/lifecyclefixture.h"
#include "setfixture.h"

namespace {

using namespace lifecycletest;

class SetLifecycle : public LifecycleTest {
protected:
    void SetUp() override
    {
        LifecycleTest::SetUp();
        CGlobal::osVersion700 = false;
        kivtest::run("rm -f /opt/kiv/vital/backup_cfg.dat");
        tool(R"(.Mode = "ondemand" | .ServiceState = "Disabled" | .OperationRequestor = "OS Administrator")");
        settings(R"(.RequestStatus = "Idle")");
    }
    void TearDown() override
    {
        CGlobal::osVersion700 = false;
        LifecycleTest::TearDown();
    }
    Ran set(const std::string& options)
    {
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, false, false, false);
        HIntentList list = settest::commandLine(options);
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createExecutor(CCommand::CMD_SET, list, executor, false));
        return runExecutor(*executor);
    }
};

TEST_F(SetLifecycle, ModeChangesRegisterAndDeregisterTheService)
{
    Ran ran = set("MODE=AutoDeploy");
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out,
              "Set Mode: AutoDeploy\nService will be registered and started\nService already registered\n"
              "KIV Service started successfully\nRegistration successful\n");
    EXPECT_TRUE(waitFor(pidFileExists));
    ASSERT_FALSE(audits().empty());
    EXPECT_EQ(audits().front(), "KIV's mode of operation is changing from OnDemand to Automatic");
    // The backup of a run ending in 0, read back as the mode now stored.
    HIntentList parameters;
    ASSERT_TRUE(CSettingsFile().readConfigFile(QString::fromLatin1(settest::kBackup), parameters, true));
    EXPECT_NE(kivtest::readFile(settest::kBackup).find("[<MODE>]\nAutoDeploy\n"), std::string::npos);

    kivtest::clearFakeCalls();
    ran = set("MODE=ondemand");
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out.rfind("Set Mode: ondemand\nService will be stopped and unregistered\n", 0), 0u)
        << ran.out;
    EXPECT_EQ(esxcli({"daemon"}),
              (std::vector<std::vector<std::string>>{{"daemon", "control", "stop", "-s", "kiv"}}));
    EXPECT_FALSE(pidFileExists());
    EXPECT_EQ(audits().back(), "KIV service deregistration successful");
    EXPECT_FALSE(CGlobal::serviceProcess);
}

TEST_F(SetLifecycle, VersionSevenHostLeavesTheServiceAlone)
{
    CGlobal::osVersion700 = true;
    const Ran ran = set("MODE=AutoStage");
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, "Set Mode: AutoStage\n\n");
    EXPECT_TRUE(esxcli().empty());
    EXPECT_EQ(toolValue("ServiceState"), R"("Running")");
}

}  // namespace
