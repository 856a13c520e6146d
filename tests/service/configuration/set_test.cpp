// The SET executor against the simulator and the mirror: the console's order
// of texts, every handler's text and stored value, the gates by request
// state and requestor with the results 15 and 16, the import's internal
// entries, the baseline URI's pending request and the queued-update switch,
// and a failed settings write.
#include "setfixture.h"

namespace {

using namespace settest;

class Set : public SetTest {};

TEST(SetTables, OptionNamesAndIds)
{
    QHash<QString, int> options;
    QHash<QString, int> internal;
    CCommand::initSetOptionTable(options, internal);
    const QHash<QString, int> expectedOptions = {{"POLLINGINTERVALINMINUTES", 1},
                                                 {"MODE", 2},
                                                 {"STAGINGDIRECTORY", 3},
                                                 {"FORCE", 4},
                                                 {"IGNOREWARNINGS", 5},
                                                 {"OPTIONALCOMPONENTS", 6},
                                                 {"ACTION", 7},
                                                 {"REBOOTMESSAGE", 8},
                                                 {"REBOOTDELAY", 9},
                                                 {"BASELINEURI", 10},
                                                 {"SAVELOGS", 11},
                                                 {"STAGERETRYCOUNT", 12},
                                                 {"TPMBYPASSFLAG", 13},
                                                 {"INSTALLSTAGEOCCURREDMODE", 21},
                                                 {"REBOOTALLOWED", 23},
                                                 {"ENABLEZEMQUEUEDUPDATES", 24},
                                                 {"ZEMUSERNAME", 25},
                                                 {"ZEMPASSWORD", 26},
                                                 {"ZEMCERTIFICATE", 28}};
    const QHash<QString, int> expectedInternal = {
        {"OPERATIONREQUESTOR", 14}, {"ISSELFUPDATE", 15},
        {"SELFUPDATESTATUS", 16},   {"KIVCOMPNAME", 17},
        {"QVLOQPID", 18},           {"REQUESTSTATUS", 19},
        {"BASELINEVERSION", 20},    {"VERIFY", 22},
        {"DIRECTDEPLOY", 27},       {"UPDATESUBOPERATIONALLOWED", 29}};
    EXPECT_EQ(options, expectedOptions);
    EXPECT_EQ(internal, expectedInternal);
}

TEST_F(Set, EmptyListRunsOnlyTheBackup)
{
    const Outcome o = run(HIntentList());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(backup->runs, 1);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Set, SettingsTextsComeBeforeToolTexts)
{
    const Outcome o = set("STAGERETRYCOUNT=3 SAVELOGS=false");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "Set SaveLogs: False\n\nSet StageRetryCount: 3\n\n");
    EXPECT_EQ(jq(kSettings, "[.StageRetryCount, .SaveLogs]"), "[3,false]");
    // One settings write of the changed members, no tool-state write.
    EXPECT_EQ(writes(), std::vector<std::string>({"SaveLogs", "StageRetryCount"}));
    EXPECT_EQ(patched("StageRetryCount"), Json::Value(3));
    EXPECT_EQ(patched("SaveLogs"), Json::Value(false));
    EXPECT_EQ(backup->runs, 1);
}

TEST_F(Set, HandlerTextsAndValues)
{
    struct Case {
        const char* options;
        const char* settings;  // over the stored settings first
        const char* out;
        const char* className;
        const char* filter;
        const char* value;
    } cases[] = {
        {"POLLINGINTERVALINMINUTES=30", ".", "Set PollingIntervalInMinutes : 30\n\n", kTool,
         ".PollingIntervalInMinutes", "30"},
        {"FORCE=DOWNGRADE,ALL", ".",
         "Set ForceOptions: ALL\nForce options will take effect during next stage/deploy operation\n\n",
         kSettings, ".InstallationOptions",
         R"({"Downgrade":true,"FirmwareOnly":true,"Rewrite":true,"SoftwareOnly":true})"},
        {"FORCE=REWRITE", R"(.RequestStatus = "Staged" | .InstallationOptions.Downgrade = true)",
         "Set ForceOptions: REWRITE\nCurrent deploy status is staged. For force options to take effect "
         "reissue "
         "the stage command\n\n",
         kSettings, "[.InstallationOptions.Downgrade, .InstallationOptions.Rewrite]", "[true,true]"},
        {"FORCE=None", R"(.RequestStatus = "Pending" | .InstallationOptions.Downgrade = true)",
         "Set ForceOptions: None\n\n", kSettings, "[.InstallationOptions[]] | any", "false"},
        {"OPTIONALCOMPONENTS=KZM,WBEM", ".",
         "Set OptionalComponents: KZM,WBEM\nOptionalComponents settings will take effect during next "
         "stage/deploy operation\n\n",
         kSettings, ".OptionalComponents", R"({"KZM":true,"SNMP":false,"WBEM":true})"},
        // The mirror keeps no IgnoreWarnings: the processor's copy shows it.
        {"IGNOREWARNINGS=TRUE", ".", "Set IgnoreWarnings: True\n\n", nullptr, "IgnoreWarnings", "true"},
        {"ACTION=yes", ".",
         "Set RebootAction: yes\nRebootOptions settings will take effect during the next activation "
         "operation\n\n",
         kSettings, ".RebootOptions.Action", R"("yes")"},
        {"REBOOTMESSAGE=", ".",
         "RebootOptions settings will take effect during the next activation operation\n\n", kSettings,
         ".RebootOptions.RebootMessage", R"("Rebooting this server")"},
        {"REBOOTDELAY=120", ".",
         "Set RebootDelay: 120\nRebootOptions settings will take effect during the next activation "
         "operation\n\n",
         kSettings, ".RebootOptions.DelaySeconds", "120"},
        {"REBOOTALLOWED=yes", ".", "Successfully set reboot allowed flag to : true\n", kSettings,
         ".RebootAllowed", "true"},
        {"TPMBYPASSFLAG=false", ".", "Set TpmByPassFlag: False\n\n", kSettings, ".TpmByPassFlag", "false"},
        // (A value that is no number is refused by the parser.)
        {"STAGERETRYCOUNT=0", ".", "Set StageRetryCount: 0\n\n", kSettings, ".StageRetryCount", "0"},
        {"ENABLEZEMQUEUEDUPDATES=false", ".", "Successfully set Enable Zem queued update to : false\n",
         kSettings, ".EnableZemQueuedUpdates", "false"},
        // On from the command line: the baseline is withdrawn, nothing is pending.
        {"ENABLEZEMQUEUEDUPDATES=true",
         R"(.UriBaseline = "https://h/a.iso" | .EnableZemQueuedUpdates = false)",
         "Successfully set Enable Zem queued update to : true\nSet Baseline URI: None\n\n", kSettings,
         "[.EnableZemQueuedUpdates, .UriBaseline, .RequestStatus, .UpdateSubOperationAllowed]",
         R"([true,"None","Idle","Ignore"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        stored(".", std::string(R"(.RequestStatus = "Idle" | )") + c.settings);
        const Outcome o = set(c.options);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, c.out);
        if (c.className) {
            EXPECT_EQ(jq(c.className, c.filter), c.value);
        } else {
            EXPECT_EQ(patched(c.filter), Json::Value(std::string(c.value) == "true"));
            EXPECT_EQ(state("redfish.resources")[resttest::kSettingsPage][c.filter],
                      Json::Value(std::string(c.value) == "true"));
        }
        EXPECT_EQ(backup->runs, 1);
    }
}

TEST_F(Set, GatesByStateAndRequestor)
{
    const std::string kestrum =
        "Setting enable Zem queued update flag is not allowed when system is under QVKestrum control. "
        "Contact "
        "your Kestrum administrator to change the flag\n";
    struct Case {
        const char* options;
        const char* requestStatus;
        const char* requestor;
        int result;
        std::string out;
    } cases[] = {
        {"FORCE=ALL", "Staging", "OS Administrator", 15,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\n"},
        {"OPTIONALCOMPONENTS=KZM", "Staging", "OS Administrator", 15,
         "Failed to set OptionalComponents: OptionalComponents cannot be set in the Staging state\n"},
        {"STAGERETRYCOUNT=3", "Staging", "OS Administrator", 15, ""},
        {"INSTALLSTAGEOCCURREDMODE=None", "Installing", "OS Administrator", 15, ""},
        {"STAGINGDIRECTORY=/tmp/x", "Activating", "OS Administrator", 15,
         "Failed to set StagingDirectory: Current deploy status is Activating. Staging directory cannot be "
         "changed in this state.\n"},
        {"BASELINEURI=https://h/a.iso", "Staging", "OS Administrator", 15,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\n"},
        {"BASELINEURI=https://h/a.iso", "Idle", "QVKestrum", 15,
         "Failed to set Baseline URI: Server is under Kestrum control, Baseline URI cannot be changed. "
         "Contact "
         "your Kestrum administrator to change baseline\n"},
        {"ENABLEZEMQUEUEDUPDATES=false", "Installing", "OS Administrator", 15,
         "Setting enable Zem queued update flag is not allowed in state Installing\n"},
        {"ENABLEZEMQUEUEDUPDATES=false", "Idle", "QVKestrum", 15, kestrum},
        {"ENABLEZEMQUEUEDUPDATES=false", "Idle", "Ostrand Relay Kit", 15,
         "Setting enable Zem queued update flag is not allowed in state Idle\n"},
        {"ZEMCERTIFICATE=c", "Idle", "OS Administrator", 15, ""},
        // Allowed: the credentials change nothing, the rest write.
        {"ZEMUSERNAME=u ZEMPASSWORD=p", "Staging", "QVKestrum", 0, ""},
        {"STAGINGDIRECTORY=/tmp/stagingdirectory", "Pending", "OS Administrator", 0,
         "Set StagingDirectory: /tmp/stagingdirectory\n"},
        {"SAVELOGS=true", "Installing", "QVKestrum", 0, "Set SaveLogs: True\n\n"},
        {"INSTALLSTAGEOCCURREDMODE=StagedInAutoMode", "Staged", "QVKestrum", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.requestStatus + " " + c.requestor);
        stored(std::string(R"(.OperationRequestor = ")") + c.requestor + "\"",
               std::string(R"(.RequestStatus = ")") + c.requestStatus + "\"");
        const Outcome o = set(c.options);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(backup->runs, c.result == 0 ? 1 : 0);
        if (c.result != 0) {
            EXPECT_TRUE(writes().empty());
        }
    }
}

TEST_F(Set, BaselineRefusedWhileTheQueueHoldsTasks)
{
    queue({"Pending"});
    facade->checkZemQueuedUpdates();
    ASSERT_TRUE(facade->hasQueuedTasks());
    mark();
    Outcome o = set("BASELINEURI=https://h/a.iso");
    EXPECT_EQ(o.result, 15);
    EXPECT_EQ(o.out, "Set baselineuri can be set only when Zem task queue is empty\n");
    o = set("BASELINEURI=None");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(jq(kSettings, ".UriBaseline"), R"("None")");
}

// From the command line the options go in together or not at all: one that
// its gate refuses or its handler cannot make, before or after the others,
// leaves every setting and the backup as they were, and the run fails.
TEST_F(Set, AnOptionThatCannotBeSetLeavesEveryOtherUnwritten)
{
    kivtest::run("rm -rf /tmp/setnone /tmp/setfull && mkdir -p /tmp/setfull && touch /tmp/setfull/x");
    const std::string notChanged = "No setting was changed: an option could not be set\n";
    struct Case {
        const char* options;
        const char* requestStatus;
        int result;
        std::string out;
    } cases[] = {
        {"FORCE=ALL SAVELOGS=false", "Staging", 15,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\nSet SaveLogs: "
         "False\n\n" +
             notChanged},
        {"SAVELOGS=false FORCE=ALL", "Staging", 15,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\nSet SaveLogs: "
         "False\n\n" +
             notChanged},
        {"SAVELOGS=false MODE=ondemand", "Staging", 15,
         "Mode cannot be set from autostage to ondemand in the Staging state\nSet SaveLogs: False\n\n" +
             notChanged},
        {"STAGERETRYCOUNT=3 STAGINGDIRECTORY=rel/dir", "Idle", 17,
         "Set StageRetryCount: 3\nFailed to set StagingDirectory: Target directory is not allowed\n\n" +
             notChanged},
        {"STAGINGDIRECTORY=/tmp/setnone/sub POLLINGINTERVALINMINUTES=30", "Idle", 17,
         "Failed to set StagingDirectory: Target directory could not be created\nSet "
         "PollingIntervalInMinutes : 30\n\n" +
             notChanged},
        {"SAVELOGS=false STAGINGDIRECTORY=/tmp/setfull", "Idle", 17,
         "Set SaveLogs: False\n\nFailed to set StagingDirectory: Target directory is not empty\n\n" +
             notChanged},
        // Alone, the option's own text says it all.
        {"STAGINGDIRECTORY=rel/dir", "Idle", 17,
         "Failed to set StagingDirectory: Target directory is not allowed\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.requestStatus);
        stored(R"(.StagingDirectory = "/tmp/stagingdirectory")",
               std::string(R"(.RequestStatus = ")") + c.requestStatus + "\"");
        const std::string before = jq(kSettings, ".") + jq(kTool, ".");
        const Outcome o = set(c.options);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.out, c.out);
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(jq(kSettings, ".") + jq(kTool, "."), before);
        EXPECT_EQ(backup->runs, 0);
    }
    EXPECT_FALSE(kivtest::run("test -e /tmp/setnone").exitCode == 0);
}

TEST_F(Set, BaselineValueCheckThroughTheList)
{
    const Outcome o = run(records({{"BASELINEURI", "ftp://h/a.iso"}}));
    EXPECT_EQ(o.result, 16);
    EXPECT_EQ(o.out, "Argument value provided is invalid 10\n");
    EXPECT_EQ(backup->runs, 0);
    EXPECT_TRUE(writes().empty());
    // Entries without an id or a value are skipped without a word.
    HIntentList list = records({{"SAVELOGS", "false"}});
    list[0]->removeMember(QStringLiteral("parameter_value"));
    HIntentList noId = records({{"SAVELOGS", "false"}});
    noId[0]->removeMember(QStringLiteral("parameter_index"));
    list << noId;
    EXPECT_EQ(run(list).out, "");
    EXPECT_EQ(jq(kSettings, ".SaveLogs"), "true");
}

TEST_F(Set, SelfUpdateEntryOpensTheInternalEntries)
{
    const std::vector<std::pair<std::string, std::string>> internal = {{"KIVCOMPNAME", "kiv-3.0.zip"},
                                                                       {"REQUESTSTATUS", "Staged"},
                                                                       {"QVLOQPID", "77"},
                                                                       {"VERIFY", "noAutoVerify"}};
    Outcome o = run(records(internal), true);
    EXPECT_EQ(o.result, 15);
    EXPECT_EQ(backup->runs, 0);
    // Without the opening entry the two ids of every file still apply.
    auto list = internal;
    list.push_back({"DIRECTDEPLOY", "true"});
    list.push_back({"UPDATESUBOPERATIONALLOWED", "StageOnly"});
    o = run(records(list), true);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(jq(kTool, "[.KIVCompName, .QVLOQPID]"), R"(["",0])");
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .DirectDeploy, .UpdateSubOperationAllowed]"),
              R"(["Idle",true,"StageOnly"])");

    list.insert(list.begin(), {"ISSELFUPDATE", "TRUE"});
    o = run(records(list), true);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(jq(kTool, "[.IsSelfUpdate, .KIVCompName, .QVLOQPID, .Verify]"),
              R"([true,"kiv-3.0.zip",77,"noAutoVerify"])");
    EXPECT_EQ(jq(kSettings, ".RequestStatus"), R"("Staged")");
}

TEST_F(Set, NewBaselineBecomesAPendingRequest)
{
    stored(R"(.OperationRequestor = "Ostrand Relay Kit" | .Mode = "autodeploy")",
           R"(.UriBaselineVersion = "1.0" | .DirectDeploy = true | .EnableZemQueuedUpdates = true)");
    const Outcome o = set("BASELINEURI=https://admin:secret@depot.example/tav.iso");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(
        o.out,
        "Set Baseline URI: https://<********>depot.example/tav.iso\nThe Mode is already set to Auto. Service "
        "will pick up the new baseline setting automatically\n\n");
    EXPECT_EQ(o.out.find("secret"), std::string::npos);
    EXPECT_EQ(jq(kSettings,
                 "[.UriBaseline, .UriBaselineVersion, .EnableZemQueuedUpdates, .RequestStatus, "
                 ".DirectDeploy, .UpdateSubOperationAllowed]"),
              R"(["https://admin:secret@depot.example/tav.iso","",false,"Pending",false,"Ignore"])");
    EXPECT_EQ(jq(kTool, ".OperationRequestor"), R"("OS Administrator")");
    EXPECT_TRUE(log->has("INFO", "Install state set to pending"));

    // While pending: no new request, the version kept; on demand: the command text.
    stored(R"(.Mode = "ondemand")", R"(.UriBaselineVersion = "2.0" | .RequestStatus = "Pending")");
    EXPECT_EQ(set("BASELINEURI=http://h/b.iso").out, "Set Baseline URI: http://h/b.iso\n\n");
    EXPECT_EQ(jq(kSettings, ".UriBaselineVersion"), R"("2.0")");
    stored(".", R"(.RequestStatus = "Idle")");
    EXPECT_EQ(
        set("BASELINEURI=None").out,
        "Set Baseline URI: None\nIssue stage/deploy/deployreboot command for the new baseline setting to "
        "take effect\n\n");
}

TEST_F(Set, ABaselineTheProcessorRefusedIsPushedAtTheNextSync)
{
    stored(".", R"(.UriBaseline = "None")");
    // The settings write carrying the baseline is refused, not the pending
    // request's.
    answers(R"([{"method":"PATCH","uri":")" + std::string(resttest::kSettingsPage) +
            R"(","contains":"UriBaseline","status":500,"count":3}])");
    const Outcome o = set("BASELINEURI=https://h/new.iso");
    EXPECT_EQ(o.result, 0) << "kept in the mirror for the next synchronisation";
    EXPECT_NE(o.out.find("Set Baseline URI: https://h/new.iso\n"), std::string::npos);
    EXPECT_EQ(state("redfish.resources")[resttest::kSettingsPage]["RequestStatus"].asString(), "Pending")
        << "the one-key write went through";
    EXPECT_EQ(jq(kSettings, "[.UriBaseline, .RequestStatus, .isWriteSynced]"),
              R"(["https://h/new.iso","Pending",false])");

    // The next command's synchronisation: the mirror's values reach the
    // processor instead of the processor's old baseline replacing them.
    answers("[]");
    facade->syncFromRIS(true, true, true, true);
    EXPECT_EQ(state("redfish.resources")[resttest::kSettingsPage]["UriBaseline"].asString(),
              "https://h/new.iso");
    EXPECT_EQ(state("redfish.resources")[resttest::kSettingsPage]["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(jq(kSettings, "[.UriBaseline, .RequestStatus, .isWriteSynced]"),
              R"(["https://h/new.iso","Pending",true])");
}

TEST_F(Set, AFollowUpWriteThatReachedNeitherCopyFailsTheRun)
{
    // The processor takes the settings but refuses the pending request, and
    // the mirror cannot be written.
    answers(R"([{"method":"PATCH","uri":")" + std::string(resttest::kSettingsPage) +
            R"(","contains":"RequestStatus","status":500,"count":0}])");
    ASSERT_EQ(kivtest::run("mount --bind /opt/kiv/vital /opt/kiv/vital && "
                           "mount -o remount,ro,bind /opt/kiv/vital")
                  .exitCode,
              0);
    const Outcome o = set("BASELINEURI=https://h/new.iso");
    kivtest::run("umount /opt/kiv/vital");
    EXPECT_NE(o.result, 0);
    EXPECT_NE(o.out.find("Failed to save the settings: neither Zem nor the local copy took them\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(state("redfish.resources")[resttest::kSettingsPage]["UriBaseline"].asString(),
              "https://h/new.iso");
    EXPECT_NE(state("redfish.resources")[resttest::kSettingsPage]["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(backup->runs, 0);
}

TEST_F(Set, MaskedBaselineOfAnImportIsNotApplied)
{
    stored(".", R"(.UriBaseline = "https://admin:secret@depot.example/tav.iso")");
    const Outcome o = run(records({{"BASELINEURI", "https://<********>depot.example/tav.iso"}}), true);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(jq(kSettings, ".UriBaseline"), R"("https://admin:secret@depot.example/tav.iso")");
    EXPECT_TRUE(log->has("INFO", "Imported baseline URI holds masked credentials; not applied"));
}

TEST_F(Set, FailedSettingsWriteStopsTheRun)
{
    // The processor refuses the settings and the mirror cannot take them
    // (a refused processor write alone counts as done: the mirror keeps the
    // value, marked unsynced). A local copy that does not read sends the
    // whole object. Another requestor's request, for the requestor step to
    // take over.
    stored(R"(.OperationRequestor = "Ostrand Relay Kit")");
    answers(R"([{"method":"PUT","uri":")" + std::string(resttest::kSettingsPage) +
            R"(","status":500,"count":0}])");
    ASSERT_EQ(kivtest::run("cp /opt/kiv/vital/CKIVSettingsData.json /tmp/settings.json && "
                           "echo 'no json' > /opt/kiv/vital/CKIVSettingsData.json && "
                           "mount --bind /opt/kiv/vital /opt/kiv/vital && "
                           "mount -o remount,ro,bind /opt/kiv/vital")
                  .exitCode,
              0);
    const Outcome o = set("SAVELOGS=false POLLINGINTERVALINMINUTES=30 BASELINEURI=https://h/a.iso");
    kivtest::run("umount /opt/kiv/vital && cp /tmp/settings.json /opt/kiv/vital/CKIVSettingsData.json");
    EXPECT_NE(o.result, 0);
    EXPECT_NE(o.out.find("Failed to write into KIV settings namespace\n"), std::string::npos);
    // No tool-state write, no backup; the requestor step still tried.
    EXPECT_TRUE(since("PUT", resttest::kToolRoot).empty());
    EXPECT_EQ(backup->runs, 0);
    EXPECT_EQ(jq(kTool, ".PollingIntervalInMinutes"), "5");
    EXPECT_FALSE(since("PATCH", resttest::kToolRoot).empty());
}

}  // namespace
