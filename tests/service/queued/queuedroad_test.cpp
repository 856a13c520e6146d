// The queued road as a deploy command takes it: the executor factory builds
// the queued-update executor with its own clear-staging and reboot executors,
// and one run installs this agent's components, waits for another agent's
// entry and reports each; a deploy-and-reboot orders the reboot a component
// asks for through the fake esxcli. Waits of 30 s under faketime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commandline/command.h"
#include "factory/commandexecutorfactory.h"
#include "platform/global.h"
#include "queuefixture.h"

namespace {

using namespace queuetest;
using Strings = std::vector<std::string>;

class QueuedRoad : public QueueTest {
protected:
    int deploy(int command)
    {
        mode = facade->checkZemQueuedUpdates();
        mark();
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, false, false, true);
        CCommandExecutorSharedPtr made;
        HIntentList none;
        EXPECT_TRUE(factory.createExecutor(command, none, made, false));
        return made ? made->execute() : -1;
    }
    size_t reboots() const
    {
        size_t n = 0;
        for (const Strings& call : kivtest::fakeCalls("esxcli"))
            n += call.size() > 3 && call[1] == "system" && call[2] == "shutdown" && call[3] == "reboot";
        return n;
    }
};

TEST_F(QueuedRoad, DeployInstallsOwnComponentsAndWaitsForForeignOnes)
{
    installable("nic");
    installable("hba", R"({"Name":"hba"})");
    component("bios", R"({"Name":"bios","UpdatableBy":["Bmc"],"Filename":"bios.zip"})");
    queue({applyEntry("nic"), applyEntry("bios", R"({"UpdatableBy":["Bmc"]})"), applyEntry("hba")});
    timeline(2, R"([{"after":1,"State":"Complete","Result":{"MessageId":"Success"}}])");
    kivtest::writeFile(kStage + "/leftover.zip", "old");

    EXPECT_EQ(deploy(CCommand::CMD_DEPLOY), 0);
    EXPECT_FALSE(kivtest::fileExists(kStage + "/leftover.zip")) << "the staging directory was cleared";
    for (int n : {1, 3})
        EXPECT_EQ(patches(n), (Strings{"InProgress !KIV!", "Complete log Success"})) << n;
    EXPECT_TRUE(patches(2).empty()) << "the foreign entry is only read";
    EXPECT_EQ(gets(2), 2);
    EXPECT_TRUE(log->has("INFO", "Component (nic.zip) deployment completed with (Success)"));
    EXPECT_TRUE(log->has("INFO", "Component (hba.zip) deployment completed with (Success)"));
    EXPECT_EQ(messageId(), "ZemQueuedUpdateCompleted");
    EXPECT_EQ(patched("InstallOrStageOccurredViaMode").asString(), "DeployedInOnDemandZemQueuedMode");
    EXPECT_EQ(reboots(), 0u);
}

// A staging directory the rule refuses (empty, relative, "/", or another
// user's directory) stops the road before anything is downloaded: no
// "/srv.zip", no "/srv" extracted, installed and removed.
TEST_F(QueuedRoad, AStagingDirectoryTheRuleRefusesStopsTheRoadFirst)
{
    installable("srv");
    kivtest::run(
        "rm -rf /var/tmp/others && mkdir -m 0777 /var/tmp/others && mkdir -p /srv/keep && touch "
        "/srv/keep/file");
    struct Case {
        const char* directory;
        const char* refusal;
    };
    const Case cases[] = {
        {"", "Staging directory \"\" refused: the path is empty; the task queue is not worked through"},
        {"stage",
         "Staging directory \"stage\" refused: the path is not absolute; the task queue is not worked "
         "through"},
        {"/",
         "Staging directory \"/\" refused: it is the root directory; the task queue is not worked through"},
        {"/var/tmp/others/stage",
         "Staging directory /var/tmp/others/stage refused: /var/tmp/others is writable by "
         "group or others; the task queue is not worked through"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        tool("StagingDirectory", resttest::quoted(c.directory));
        queue({applyEntry("srv")});
        kivtest::clearFakeCalls();
        EXPECT_EQ(deploy(CCommand::CMD_DEPLOY), 15);
        EXPECT_TRUE(log->has("ERROR", c.refusal)) << log->text();
        EXPECT_TRUE(patches(1).empty());
        EXPECT_FALSE(kivtest::fileExists("/srv.zip"));
        EXPECT_TRUE(kivtest::fileExists("/srv/keep/file"));
        for (const Strings& call : kivtest::fakeCalls("esxcli"))
            EXPECT_TRUE(call.size() < 4 || (call[3] != "apply" && call[3] != "install")) << call[2];
    }
}

// The default staging directory in /tmp laid by another user first (after a
// reboot empties /tmp): the road goes on in the tool's own directory, and
// nothing of the user's directory is used or removed.
TEST_F(QueuedRoad, ADefaultStagingDirectoryAnotherUserLaidMovesTheRoadToTheToolsOwn)
{
    installable("nic");
    kivtest::run(
        "rm -rf /tmp/stagingdirectory /opt/kiv/tmp/stagingdirectory && setpriv --reuid=65534 --regid=65534 "
        "--clear-groups -- /bin/sh -c 'mkdir /tmp/stagingdirectory && touch /tmp/stagingdirectory/mine'");
    tool("StagingDirectory", resttest::quoted("/tmp/stagingdirectory"));
    queue({applyEntry("nic")});
    const QDir work = CGlobal::workDirectory;
    CGlobal::workDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
    EXPECT_EQ(deploy(CCommand::CMD_DEPLOY), 0);
    CGlobal::workDirectory = work;
    EXPECT_TRUE(log->has("INFO", "Component (nic.zip) deployment completed with (Success)"));
    EXPECT_EQ(mirrortest::jq(kTool, ".StagingDirectory"), "\"/opt/kiv/tmp/stagingdirectory\"");
    EXPECT_TRUE(kivtest::fileExists("/tmp/stagingdirectory/mine"));
    EXPECT_EQ(kivtest::run("stat -c '%U %a' /opt/kiv/tmp/stagingdirectory").output, "root 700\n");
    kivtest::run("rm -rf /tmp/stagingdirectory");
}

// A component that needs a reboot: DEPLOYREBOOT orders it, DEPLOY declines.
TEST_F(QueuedRoad, DeployRebootOrdersTheRebootAComponentAsksFor)
{
    component("raid",
              R"({"Name":"raid","Version":"2.0","UpdatableBy":["RuntimeAgent"],"Filename":"raid.zip"})");
    file("raid.zip", archive("raid.zip", "RaidComp.zip"));
    fake["esxcli"]["install"]["RaidComp.zip"]["stdout"] =
        "Installation Result\n   Components Installed: RaidComp_2.0\n   Components Removed:\n"
        "   Components Skipped:\n   Message: The update completed successfully, but the system needs to be "
        "rebooted for the changes to be effective.\n   Reboot Required: true\n";
    fake["esxcli"]["bootTime"] = static_cast<Json::Int64>(QDateTime::currentSecsSinceEpoch() - 3600);
    applyFake();
    settings("RebootOptions", R"({"Action":"IfNeeded","DelaySeconds":60})");
    for (int command : {CCommand::CMD_DEPLOY, CCommand::CMD_DEPLOY_REBOOT}) {
        SCOPED_TRACE(command);
        queue({applyEntry("raid")});
        kivtest::clearFakeCalls();
        deploy(command);
        EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", "Complete log SystemResetRequired"}));
        EXPECT_EQ(messageId(), "ZemQueuedUpdateRebootRequired");
        EXPECT_NE(lastBootUptime(), "\"None\"") << "the boot moment is recorded before the reboot";
        EXPECT_EQ(reboots(), command == CCommand::CMD_DEPLOY_REBOOT ? 1u : 0u);
    }
    EXPECT_TRUE(log->has("INFO", "Reset server request is not processed by KIV"));
}

// A deploy in which an entry of this agent failed does not succeed, though
// the walk went on and a later entry's installation succeeded (the command
// line's exit status is 0 only for the results 0 and 34).
TEST_F(QueuedRoad, DeployWithAFailedOwnEntryFails)
{
    installable("nic");
    component("raid",
              R"({"Name":"raid","Version":"2.0","UpdatableBy":["RuntimeAgent"],"Filename":"raid.zip"})");
    file("raid.zip", archive("raid.zip", "RaidComp.zip"));
    fake["esxcli"]["install"]["RaidComp.zip"] = Json::Value(Json::arrayValue);
    for (int attempt = 0; attempt < 2; ++attempt)
        fake["esxcli"]["install"]["RaidComp.zip"].append(Json::Value(Json::objectValue))["stdout"] =
            "[DependencyError]\n VIB Zorvex_bootbank_raid_2.0 requires a host acceptance level of "
            "CommunitySupported. To change the host acceptance level, use the 'esxcli software acceptance "
            "set' command.\n Please refer to the log file for more details.\n";
    applyFake();
    queue({applyEntry("raid"), applyEntry("nic")});
    const int result = deploy(CCommand::CMD_DEPLOY);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, 34);
    EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", "Exception log UpdateDependencyFailure"}));
    EXPECT_EQ(patches(2), (Strings{"InProgress !KIV!", "Complete log Success"}));
    EXPECT_EQ(messageId(), "ZemQueuedUpdateCompleted");
}

}  // namespace
