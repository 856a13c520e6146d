// The local mirror in the sandbox's /opt/kiv/vital, read back with jq: files
// created once per process from the classes' defaults, one-key reads and
// writes with their etag and synced marks, the settings' children copied by
// their rows, object lists over an empty JSON array, the additional message,
// the whole-object writes with their refusal, the inventory and the
// schedule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "mirrorfixture.h"
#include "namespaces/operatingsystemsettingsns.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "records/jsoninterface.h"

namespace {

using namespace mirrortest;

const char kTool[] = "CKIVData";
const char kSettings[] = "CKIVSettingsData";
const char kInventory[] = "CSystemInventory";
const char kConsole[] = "CYRData";

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

class Mirror : public ::testing::Test {
protected:
    HSharedPtr object(const std::string& json)
    {
        return CHIntent::fromJsonText(QString::fromStdString(json));
    }
    // A new mirror object: what a new process starts with.
    void newProcess() { mirror = std::make_unique<CJsonInterface>(false, true, nullptr); }
    std::string marks(const std::string& className) { return jq(className, "[.etag, .isWriteSynced]"); }

    MirrorFiles files;
    kivtest::LogCapture log;
    std::unique_ptr<CJsonInterface> mirror = std::make_unique<CJsonInterface>(false, true, nullptr);
};

TEST_F(Mirror, FirstWritesOfAProcessCreateTheFilesFromTheDefaults)
{
    EXPECT_EQ(mirror->getString(q(kSettings), q("RequestStatus")), QString());
    EXPECT_FALSE(mirror->hasKey(q(kSettings), q("RequestStatus")));
    EXPECT_FALSE(fileExists(kSettings)) << "reads create nothing";

    EXPECT_EQ(mirror->setString(q(kSettings), q("RequestStatus"), q("Staging")), 0);
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .UriBaseline, .StageRetryDelay, .RebootOptions.Action]"),
              R"(["Staging","None",600,"IfNeeded"])");
    EXPECT_EQ(marks(kSettings), R"(["",true])");
    EXPECT_TRUE(log.has("INFO", "baseline URI: None"));
    EXPECT_EQ(mirror->getString(q(kSettings), q("RequestStatus")), q("Staging"));

    // The settings count as handling the tool's file: it is not created.
    EXPECT_EQ(mirror->setString(q(kTool), q("Mode"), q("ondemand")), 1);
    EXPECT_FALSE(fileExists(kTool));
    // Until it is invalidated.
    mirror->invalidate(q(kTool));
    EXPECT_EQ(mirror->setString(q(kTool), q("Mode"), q("ondemand")), 0);
    EXPECT_EQ(jq(kTool, "[.Mode, .PollingIntervalInMinutes, .ID]"), R"(["ondemand",5,"QVKIV"])");

    // The console's file is looked at on every call.
    mirror->ensureInitialized(q(kConsole));
    mirror->ensureInitialized(q(kConsole));
    EXPECT_EQ(log.count("INFO", "YR DB already initialised"), 1);
    EXPECT_EQ(jq(kConsole, "[.BaselineUri, .EnableZemQueuedUpdates, .isWriteSynced]"), R"(["",false,true])");

    // A new process: the console's file handles the tool's too.
    kivtest::run("rm -f /opt/kiv/vital/CKIVData.json");
    newProcess();
    mirror->ensureInitialized(q(kConsole));
    EXPECT_EQ(mirror->setBool(q(kTool), q("IsSelfUpdate"), true), 1);
    EXPECT_FALSE(fileExists(kTool));

    // invalidate deletes any name's file and forgets the class.
    plant("Other", "{}");
    mirror->invalidate(q("Other"));
    EXPECT_FALSE(fileExists("Other"));
    mirror->invalidate(q(kSettings));
    EXPECT_FALSE(fileExists(kSettings));
    EXPECT_EQ(mirror->setString(q(kSettings), q("RequestStatus"), q("Pending")), 0);
    EXPECT_EQ(jq(kSettings, ".RequestStatus"), R"("Pending")");
    EXPECT_TRUE(mirror->clearSystemInventory());
}

TEST_F(Mirror, OneKeyWritesRecordTheEtagAndMarkSyncedButNeverUnmark)
{
    struct Case {
        const char* name;
        const char* stored;  // the file's "etag" and "isWriteSynced" members
        const char* etag;
        bool synced;
        const char* after;
    } cases[] = {
        {"empty etag, not synced", R"("etag":"E1","isWriteSynced":true)", "", false, R"(["E1",true])"},
        {"null etag, synced", R"("etag":"E1","isWriteSynced":false)", nullptr, true, R"(["E1",true])"},
        {"no marks yet, synced", R"("Mode":"autostage")", nullptr, true, R"([null,true])"},
        {"new etag, not synced", R"("etag":"E1","isWriteSynced":false)", "E2", false, R"(["E2",false])"},
        {"new etag, synced", R"("etag":"E1","isWriteSynced":true)", "E2", false, R"(["E2",true])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plant(kTool, std::string("{\"StageRetryCount\":2,") + c.stored + "}");
        EXPECT_EQ(
            mirror->setString(q(kTool), q("Mode"), q("autodeploy"), c.etag ? q(c.etag) : QString(), c.synced),
            0);
        EXPECT_EQ(marks(kTool), c.after);
        EXPECT_EQ(jq(kTool, ".Mode"), R"("autodeploy")");
    }

    // A member of another type keeps its value; the file is still written.
    EXPECT_EQ(mirror->setString(q(kTool), q("StageRetryCount"), q("many"), q("E3")), 0);
    EXPECT_EQ(jq(kTool, "[.StageRetryCount, .etag]"), R"([2,"E3"])");
    // Integers are read and written as 32-bit values.
    plant(kTool, R"({"QVLOQPID":4294967301})");
    EXPECT_EQ(mirror->getInteger(q(kTool), q("QVLOQPID")), 5);
    EXPECT_EQ(mirror->getInteger(q(kTool), q("Missing")), static_cast<int>(CHIntent::FAILED_INTEGER));
    EXPECT_EQ(mirror->setInteger(q(kTool), q("QVLOQPID"), -7), 0);
    EXPECT_EQ(jq(kTool, ".QVLOQPID"), "-7");
    EXPECT_EQ(mirror->getInteger(q("Absent"), q("QVLOQPID")), 0);
}

TEST_F(Mirror, SettingsChildrenAreCopiedByTheirRows)
{
    mirror->ensureInitialized(q(kSettings));
    // Reads: a copy of the row when the stored child has its first member.
    HSharedPtr reboot = mirror->getHIntent(q(kSettings), q("RebootOptions"));
    ASSERT_TRUE(reboot);
    EXPECT_EQ(reboot->className(), q("RebootOptions"));
    EXPECT_EQ(sorted(reboot),
              R"({"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"Rebooting this server"})");
    const HSharedPtr other = mirror->getHIntent(q(kSettings), q("Unknown"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->className(), q("Unknown"));
    EXPECT_TRUE(other->memberNames().isEmpty());

    // Writes: the row's members from the given child; the stored child's
    // other members stay; a missing member gets the getter's failure value.
    kivtest::run(
        "jq -c '.RebootOptions.Extra = 1 | .RebootOptions |= del(.Action)' "
        "/opt/kiv/vital/CKIVSettingsData.json > /tmp/s && mv /tmp/s /opt/kiv/vital/CKIVSettingsData.json");
    reboot = mirror->getHIntent(q(kSettings), q("RebootOptions"));
    ASSERT_TRUE(reboot);
    EXPECT_TRUE(reboot->memberNames().isEmpty()) << "the stored child lacks its first member";
    EXPECT_EQ(mirror->setHIntent(q(kSettings), q("RebootOptions"),
                                 object(R"({"Action":"Never","RebootMessage":"Bye","Ignored":true})")),
              0);
    EXPECT_EQ(jq(kSettings, ".RebootOptions | [.Action, .DelaySeconds, .RebootMessage, .Extra, .Ignored]"),
              R"(["Never",-3276890,"Bye",1,null])");

    // A child without the row's first member stores nothing.
    EXPECT_EQ(mirror->setHIntent(q(kSettings), q("Schedule"), object(R"({"Recurrence":3})"), q("E9")), 0);
    EXPECT_EQ(jq(kSettings, "[.Schedule.Recurrence, .etag]"), R"([0,"E9"])");

    // A file without the child: each row logs its own line.
    struct Case {
        const char* key;
        const char* child;
        const char* message;
        const char* members;
    } cases[] = {
        {"InstallationOptions", R"({"Downgrade":true})", "installOptionsPtr is null",
         R"(["Downgrade","FirmwareOnly","Rewrite","SoftwareOnly"])"},
        {"OptionalComponents", R"({"KZM":true})", "optionalPtr is null", R"(["KZM","SNMP","WBEM"])"},
        {"RebootOptions", R"({"Action":"Always"})", "rebootPtr is null",
         R"(["Action","DelaySeconds","RebootMessage"])"},
        {"Schedule", R"({"DateTime":"2031-01-01T00:00:00Z"})", "schedPtr is null",
         R"(["DateTime","Recurrence","ScheduleOptions","ScheduleStatus","ScheduleType"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        plant(kSettings, "{}");
        EXPECT_EQ(mirror->setHIntent(q(kSettings), q(c.key), object(c.child)), 0);
        EXPECT_TRUE(log.has("INFO", c.message));
        EXPECT_EQ(jq(kSettings, std::string(".") + c.key + " | keys"), c.members);
    }

    // Another class stores the child as it is.
    mirror->ensureInitialized(q(kConsole));
    EXPECT_EQ(mirror->setHIntent(q(kConsole), q("InstallState"), object(R"({"State":"Pending","X":1})")), 0);
    EXPECT_EQ(jq(kConsole, ".InstallState"), R"({"State":"Pending","X":1})");
    EXPECT_EQ(sorted(mirror->getHIntent(q(kConsole), q("InstallState"))), R"({"State":"Pending","X":1})");
}

TEST_F(Mirror, ObjectListsAndTheAdditionalMessageOverADefaultFile)
{
    // A default file holds its empty lists as [], which read back as text lists.
    mirror->ensureInitialized(q(kSettings));
    ASSERT_EQ(jq(kSettings, "[.InstallSet, .AdditionalMessageIDs]"), "[[],[]]");
    EXPECT_EQ(mirror->setHIntentList(q(kSettings), q("InstallSet"),
                                     {object(R"({"Name":"fw.fwpkg","Version":"1.2"})")}),
              0);
    EXPECT_EQ(jq(kSettings, ".InstallSet"), R"([{"Name":"fw.fwpkg","Version":"1.2"}])");
    EXPECT_EQ(mirror->getHIntentList(q(kSettings), q("InstallSet")).size(), 1);

    const QString id = q("KIV.2.9.1.StagingTimeOutOccurred");
    struct Case {
        const char* args;
        bool split;
        const char* stored;
    } cases[] = {
        {"a,b", true, R"([{"MessageArgs":["a","b"],"MessageID":"KIV.2.9.1.StagingTimeOutOccurred"}])"},
        {"a,b", false, R"([{"MessageArgs":["a,b"],"MessageID":"KIV.2.9.1.StagingTimeOutOccurred"}])"},
        {"", true, R"([{"MessageID":"KIV.2.9.1.StagingTimeOutOccurred"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Each time over the [] the reset leaves.
        EXPECT_EQ(mirror->resetRequestState(), 0);
        ASSERT_EQ(jq(kSettings, ".AdditionalMessageIDs"), "[]");
        mirror->setAdditionalMessage(id, q(c.args), c.split);
        EXPECT_EQ(jq(kSettings, ".AdditionalMessageIDs"), c.stored);
        const HIntentList entries = mirror->getHIntentList(q(kSettings), q("AdditionalMessageIDs"));
        ASSERT_EQ(entries.size(), 1);
        bool ok = false;
        EXPECT_EQ(entries.first()->getString(q("MessageID"), ok), id);
    }

    // The reset's five values; the marks stay.
    kivtest::run(
        "jq -c '.isWriteSynced = false | .etag = \"E4\"' /opt/kiv/vital/CKIVSettingsData.json > /tmp/s"
        " && mv /tmp/s /opt/kiv/vital/CKIVSettingsData.json");
    mirror->setString(q(kSettings), q("UriBaseline"), q("https://h/b.iso"));
    EXPECT_EQ(mirror->resetRequestState(), 0);
    EXPECT_EQ(jq(kSettings,
                 "[.RequestStatus, .MessageID, .AdditionalMessageIDs, .UriBaseline, "
                 ".UriBaselineVersion, .etag, .isWriteSynced]"),
              R"(["Idle","",[],"None","","E4",false])");

    // Without a file nothing is written.
    mirror->invalidate(q(kSettings));
    mirror->setAdditionalMessage(id, q("a"), false);
    EXPECT_FALSE(fileExists(kSettings));
}

TEST_F(Mirror, WholeObjectRefreshesAreRefusedWhileTheFileIsNotSynced)
{
    const HSharedPtr tools = dataFile("KIV_Sorn10.json");
    const HSharedPtr settings = dataFile("KIVSettings_Sorn10.json");
    const HSharedPtr console = object(R"({"BaselineUri":"None","InstallType":"FirmwareOnly"})");
    ASSERT_TRUE(tools && settings && console);
    struct Writer {
        const char* className;
        std::function<int(CJsonInterface&, const QString&)> write;
    } writers[] = {
        {kTool, [&](CJsonInterface& m, const QString& etag) { return m.setQVTools(*tools, etag); }},
        {kSettings,
         [&](CJsonInterface& m, const QString& etag) { return m.setQVToolsSettings(*settings, etag); }},
        {kConsole, [&](CJsonInterface& m, const QString& etag) { return m.setYRData(*console, etag); }},
    };
    struct Case {
        const char* name;
        bool synced;
        const char* etag;  // null: none supplied
        int result;
        const char* after;
    } cases[] = {
        {"none supplied, not synced", false, nullptr, 0, R"(["E1",true])"},
        {"empty, not synced", false, "", 127, R"(["E1",false])"},
        {"equal, not synced", false, "E1", 127, R"(["E1",false])"},
        {"other, not synced", false, "E2", 127, R"(["E1",false])"},
        {"empty, synced", true, "", 0, R"(["E1",true])"},
        {"other, synced", true, "E2", 0, R"(["E2",true])"},
        {"none supplied, synced", true, nullptr, 0, R"(["E1",true])"},
    };
    for (const Writer& w : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.className) + ": " + c.name);
            newProcess();
            plant(w.className,
                  std::string(R"({"etag":"E1","isWriteSynced":)") + (c.synced ? "true" : "false") + "}");
            const size_t before = occurrences(log.text(), kRefusal);
            EXPECT_EQ(w.write(*mirror, c.etag ? q(c.etag) : QString()), c.result);
            // The tool's own write of its namespaces leaves the marks: the
            // processor's answer to it sets them.
            const bool ownWrite = !c.etag && std::string(w.className) != kConsole;
            EXPECT_EQ(marks(w.className), ownWrite
                                              ? std::string(R"(["E1",)") + (c.synced ? "true]" : "false]")
                                              : std::string(c.after));
            EXPECT_EQ(occurrences(log.text(), kRefusal), before + (c.result == 127 ? 1 : 0));
        }
    }

    // The refusal comes before the check of the object.
    plant(kTool, R"({"isWriteSynced":false})");
    EXPECT_EQ(mirror->setQVTools(*object(R"({"Mode":"sometimes"})"), q("")), 127);
    EXPECT_EQ(mirror->setQVTools(*object(R"({"Mode":"sometimes"})")), 1);
    EXPECT_TRUE(log.has("ERROR", "Setting data to KIV failed as data is not valid"));
    EXPECT_EQ(mirror->setQVToolsSettings(*object(R"({"RequestStatus":"Sleeping"})")), 1);
    EXPECT_TRUE(log.has("ERROR", "Setting data to KIV settings failed as data is not valid"));
    // The console's request needs its baseline, whatever the marks say.
    plant(kConsole, R"({"isWriteSynced":true,"InstallType":"x"})");
    EXPECT_EQ(mirror->setYRData(*object(R"({"InstallType":"y"})")), 1);
    EXPECT_TRUE(log.has("ERROR", "Setting data to YR failed as data is not valid"));
    EXPECT_EQ(jq(kConsole, ".InstallType"), R"("x")");
}

TEST_F(Mirror, TheUnsyncedMembersAreListedKeptThroughARefreshAndTakenOff)
{
    const HSharedPtr tools = dataFile("KIV_Sorn10.json");
    const HSharedPtr settings = dataFile("KIVSettings_Sorn10.json");
    ASSERT_TRUE(tools && settings);
    const std::string toolFile =
        R"({"Mode":"ondemand","PollingIntervalInMinutes":90,"Verify":"autoVerify",)"
        R"("etag":"E1","isWriteSynced":false,"unsyncedMembers":["PollingIntervalInMinutes"]})";

    // A refresh takes every member but the listed ones; the file keeps its
    // marks and etag, and says so with 127.
    plant(kTool, toolFile);
    tools->setString(q("Mode"), q("autodeploy"));
    tools->setString(q("Verify"), q("noVerify"));
    EXPECT_EQ(mirror->setQVTools(*tools, q("E2")), 127);
    EXPECT_EQ(
        jq(kTool, "[.PollingIntervalInMinutes, .Mode, .Verify, .etag, .isWriteSynced, .unsyncedMembers]"),
        R"([90,"autodeploy","noVerify","E1",false,["PollingIntervalInMinutes"]])");
    EXPECT_EQ(occurrences(log.text(), kRefusal), 0u);
    // A settings child's member and the install set by their paths.
    plant(kSettings, R"({"RebootOptions":{"Action":"Always","DelaySeconds":1,"RebootMessage":"m"},)"
                     R"("InstallSet":[{"Name":"mine"}],"StageRetryCount":1,"isWriteSynced":false,)"
                     R"("unsyncedMembers":["RebootOptions.Action","InstallSet"]})");
    EXPECT_EQ(mirror->setQVToolsSettings(*settings, q("E2")), 127);
    EXPECT_EQ(
        jq(kSettings, "[.RebootOptions, [.InstallSet[].Name], .StageRetryCount]"),
        R"([{"Action":"Always","DelaySeconds":60,"RebootMessage":"Rebooting this server"},["mine"],2])");

    // The tool's own write says which members it changed and leaves the
    // marks.
    QStringList changed;
    tools->setLongLong(q("PollingIntervalInMinutes"), 90);
    tools->setString(q("Mode"), q("ondemand"));
    tools->setString(q("Verify"), q("autoVerify"));
    plant(kTool, R"({"isWriteSynced":true})");
    ASSERT_EQ(mirror->setQVTools(*tools), 0);
    tools->setString(q("Mode"), q("autostage"));
    tools->setLongLong(q("PollingIntervalInMinutes"), 30);
    EXPECT_EQ(mirror->setQVTools(*tools, QString(), false, &changed), 0);
    EXPECT_EQ(changed, (QStringList{q("Mode"), q("PollingIntervalInMinutes")}));
    EXPECT_EQ(jq(kTool, "[.isWriteSynced, .unsyncedMembers]"), "[true,null]");

    // Marked, listed once, taken off; the last one taken marks the file
    // synced. A whole child takes its members with it.
    EXPECT_EQ(mirror->markUnsynced(q(kTool), {q("Mode"), q("ServiceState")}), 0);
    EXPECT_EQ(mirror->markUnsynced(q(kTool), {q("Mode")}), 0);
    bool whole = true;
    EXPECT_EQ(mirror->unsyncedMembers(q(kTool), whole), (QStringList{q("Mode"), q("ServiceState")}));
    EXPECT_FALSE(whole);
    CHIntent body;
    EXPECT_TRUE(mirror->layOverUnsynced(q(kTool), body));
    EXPECT_EQ(sorted(HSharedPtr(new CHIntent(body))), R"({"Mode":"autostage","ServiceState":"Disabled"})");
    EXPECT_EQ(mirror->markTaken(q(kTool), {q("Mode")}), 0);
    EXPECT_EQ(jq(kTool, "[.isWriteSynced, .unsyncedMembers]"), R"([false,["ServiceState"]])");
    EXPECT_EQ(mirror->markTaken(q(kTool), {q("ServiceState")}), 0);
    EXPECT_EQ(jq(kTool, "[.isWriteSynced, .unsyncedMembers]"), "[true,null]");
    EXPECT_FALSE(mirror->layOverUnsynced(q(kTool), body));
    plant(kSettings, R"({"isWriteSynced":true})");
    EXPECT_EQ(
        mirror->markUnsynced(q(kSettings), {q("RebootOptions.Action"), q("RebootOptions.DelaySeconds")}), 0);
    EXPECT_EQ(mirror->markTaken(q(kSettings), {q("RebootOptions")}), 0);
    EXPECT_EQ(jq(kSettings, "[.isWriteSynced, .unsyncedMembers]"), "[true,null]");

    // A file marked not synced without a list holds its whole namespace: a
    // refresh is refused, nothing is taken off, every member is laid over.
    plant(kTool, R"({"Mode":"ondemand","isWriteSynced":false})");
    EXPECT_EQ(mirror->markUnsynced(q(kTool), {q("Mode")}), 0);
    EXPECT_EQ(mirror->markTaken(q(kTool), {q("Mode")}), 0);
    EXPECT_EQ(mirror->unsyncedMembers(q(kTool), whole), QStringList());
    EXPECT_TRUE(whole);
    EXPECT_EQ(jq(kTool, "[.isWriteSynced, .unsyncedMembers]"), "[false,null]");
    EXPECT_EQ(mirror->setQVTools(*tools, q("E3")), 127);
    EXPECT_EQ(occurrences(log.text(), kRefusal), 1u);
    EXPECT_EQ(jq(kTool, ".Mode"), R"("ondemand")");
    CHIntent all;
    EXPECT_TRUE(mirror->layOverUnsynced(q(kTool), all));
    EXPECT_TRUE(all.hasMember(q("Mode")));
    EXPECT_EQ(mirror->markSynced(q(kTool)), 0);
    EXPECT_EQ(jq(kTool, "[.isWriteSynced, .unsyncedMembers]"), "[true,null]");
}

TEST_F(Mirror, WholeObjectWritesCopyTheirNamespacesKeys)
{
    // The tool: its fourteen keys, 32-bit integers, a missing one written
    // with the getter's failure value, the file's other members kept.
    plant(kTool, R"({"Extra":"kept","Verify":"autoVerify","isWriteSynced":true})");
    const HSharedPtr tools = dataFile("KIV_Sorn10.json");
    tools->removeMember(q("Verify"));
    tools->setLongLong(q("QVLOQPID"), 4294967301LL);
    tools->setString(q("NotAKey"), q("x"));
    EXPECT_EQ(mirror->setQVTools(*tools, q("T1")), 0);
    EXPECT_EQ(jq(kTool, "[.Extra, .Verify, .QVLOQPID, .Mode, .ID, .NotAKey, .etag, .isWriteSynced]"),
              R"(["kept","",5,"autostage","QVKIV",null,"T1",true])");
    EXPECT_EQ(jq(kTool, "keys | length"), "17");

    // Reading it whole: the file's members, the marks included; the class
    // name stays. Without a file the object is left alone.
    CQVToolsNS read;
    mirror->getQVTools(read);
    EXPECT_EQ(read.className(), q("CQVToolsNS"));
    bool ok = false;
    EXPECT_EQ(read.getString(q("etag"), ok), q("T1"));
    EXPECT_EQ(read.getString(q("Extra"), ok), q("kept"));
    CQVToolsSettingsNS none;
    none.setString(q("Mine"), q("1"));
    mirror->getQVToolsSettings(none);
    EXPECT_EQ(none.memberNames(), QStringList{q("Mine")});
    EXPECT_TRUE(log.has("ERROR", "Could not get the QV Tools Settings values from DB"));
    COperatingSystemSettingsNS console;
    mirror->getYRData(console);
    EXPECT_TRUE(log.has("ERROR", "Could not get the YR NS values from DB"));

    // The settings: children the file lacks are made; a child member missing
    // gets the failure value; the install set replaces the default file's [];
    // a key outside the list ("IgnoreWarnings") stays.
    mirror->ensureInitialized(q(kSettings));
    kivtest::run(
        "jq -c 'del(.InstallationOptions) | del(.OptionalComponents) | .IgnoreWarnings = true' "
        "/opt/kiv/vital/CKIVSettingsData.json > /tmp/s && mv /tmp/s /opt/kiv/vital/CKIVSettingsData.json");
    const HSharedPtr settings = dataFile("KIVSettings_Sorn10.json");
    const HSharedPtr schedule = settings->getHIntent(q("Schedule"), ok);
    ASSERT_TRUE(schedule);
    schedule->removeMember(q("Recurrence"));
    schedule->setString(q("DateTime"), q("2031-01-01T00:00:00Z"));
    settings->setString(q("RequestStatus"), q("Staged"));
    settings->setBool(q("IgnoreWarnings"), false);
    settings->removeMember(q("InstallSet"));
    settings->setHIntentList(q("InstallSet"), {object(R"({"Name":"a.zip"})"), object(R"({"Name":"b.zip"})")});
    EXPECT_EQ(mirror->setQVToolsSettings(*settings), 0);
    EXPECT_TRUE(log.has("INFO", "installOpts is null"));
    EXPECT_TRUE(log.has("INFO", "optionalCompsPtr is null"));
    EXPECT_EQ(jq(kSettings,
                 "[.RequestStatus, .IgnoreWarnings, .RebootOptions.DelaySeconds, "
                 ".Schedule.DateTime, .Schedule.Recurrence, .InstallationOptions.Rewrite, "
                 ".OptionalComponents.WBEM, [.InstallSet[].Name]]"),
              R"(["Staged",true,60,"2031-01-01T00:00:00Z",-3276890,false,false,["a.zip","b.zip"]])");
    // An object without a schedule or an install set: the file's schedule
    // stays, the install set becomes empty.
    settings->removeMember(q("Schedule"));
    settings->removeMember(q("InstallSet"));
    EXPECT_EQ(mirror->setQVToolsSettings(*settings), 0);
    EXPECT_EQ(jq(kSettings, "[.Schedule.DateTime, .InstallSet]"), R"(["2031-01-01T00:00:00Z",[]])");

    // The console's request: its six members only; a missing child stays.
    mirror->ensureInitialized(q(kConsole));
    EXPECT_EQ(mirror->setYRData(*object(R"({"BaselineUri":"https://h/b.iso","ForceInstall":true,)"
                                        R"("InstallState":{"State":"Pending"},"ApplianceUri":"https://a"})"),
                                q("Y1")),
              0);
    EXPECT_EQ(jq(kConsole,
                 "[.BaselineUri, .ApplianceUri, .ForceInstall, .InstallState, "
                 ".InstallSchedule.DateTime, .InstallType, .EnableZemQueuedUpdates, .etag]"),
              R"(["https://h/b.iso","https://a",null,{"State":"Pending"},"","",false,"Y1"])");
}

TEST_F(Mirror, TheInventoryFileIsReplacedWhole)
{
    // The default file.
    CHIntent target;
    EXPECT_EQ(mirror->getSystemInventory(target), 0);
    EXPECT_EQ(jq(kInventory, "[(.ComponentInventory | type), .ComponentCount]"), R"(["object",0])");
    bool ok = false;
    EXPECT_TRUE(target.getHIntentList(q("ComponentInventory"), ok).isEmpty());
    EXPECT_TRUE(ok);

    plant(kInventory, R"({"etag":"old","Stale":1})");
    const HSharedPtr inventory = object(
        R"({"@odata.id":"/x","ComponentInventory":[{"Name":"nic","Version":"2"},{"Name":"bios"}],)"
        R"("FailedDependencyComponents":[],"ComponentCount":2,"NodeStatus":"Ok","HasOmittedComponents":true})");
    EXPECT_EQ(mirror->setSystemInventory(*inventory), 0);
    EXPECT_EQ(jq(kInventory,
                 "[.etag, .Stale, [.ComponentInventory[].Name], .FailedDependencyComponents, "
                 ".ComponentCount, (keys | length)]"),
              R"([null,null,["nic","bios"],[],2,6])");

    CHIntent read;
    read.setString(q("Own"), q("kept"));
    EXPECT_EQ(mirror->getSystemInventory(read), 0);
    EXPECT_EQ(read.getHIntentList(q("ComponentInventory"), ok).size(), 2);
    EXPECT_EQ(read.getString(q("NodeStatus"), ok), q("Ok"));
    EXPECT_TRUE(read.getBool(q("HasOmittedComponents"), ok));
    EXPECT_EQ(read.getLongLong(q("ComponentCount"), ok), 2);
    EXPECT_EQ(read.getString(q("Own"), ok), q("kept"));
    EXPECT_FALSE(read.hasMember(q("@odata.id")));

    // A file without "ComponentInventory" gives nothing.
    EXPECT_EQ(mirror->setSystemInventory(*object(R"({"NodeStatus":"Bad"})")), 0);
    CHIntent untouched;
    EXPECT_EQ(mirror->getSystemInventory(untouched), 1);
    EXPECT_TRUE(untouched.memberNames().isEmpty());
    EXPECT_TRUE(mirror->clearSystemInventory());
    EXPECT_FALSE(fileExists(kInventory));
}

TEST_F(Mirror, TheScheduleCodeIsKeptInMemoryAndItsWordInTheSettings)
{
    EXPECT_EQ(mirror->getScheduleStatus(), 1);
    EXPECT_FALSE(mirror->isScheduleActive());
    EXPECT_EQ(mirror->getScheduleStatusText(), q("Idle"));

    // Without a settings file: the code is kept, nothing is created.
    mirror->setScheduleStatus(3);
    EXPECT_EQ(mirror->getScheduleStatus(), 3);
    EXPECT_TRUE(log.has("INFO", "Schedule is null in KIV settings unable to set status = Missed."));
    EXPECT_FALSE(fileExists(kSettings));
    EXPECT_EQ(mirror->getScheduleOption(), q("StageImmediatelyAndRetryAtDeployTime"));
    EXPECT_TRUE(mirror->getScheduledDateTime().isNull());

    mirror->ensureInitialized(q(kSettings));
    EXPECT_EQ(mirror->getScheduleOption(), q("")) << "the default schedule's empty option";
    EXPECT_FALSE(mirror->getScheduleOption().isNull());
    mirror->setHIntent(q(kSettings), q("Schedule"),
                       object(R"({"DateTime":"2031-01-01T00:00:00Z","Recurrence":2,"ScheduleType":"Once",)"
                              R"("ScheduleStatus":"","ScheduleOptions":"StageImmediately"})"));
    struct Case {
        int code;
        const char* word;
        bool active;
    } cases[] = {{-1, "Idle", false},     {0, "Idle", false},   {1, "Idle", false},
                 {2, "Waiting", true},    {3, "Missed", false}, {4, "Waiting", true},
                 {5, "Waiting", true},    {6, "Waiting", true}, {7, "In Progress", true},
                 {8, "Completed", false}, {9, "Idle", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        mirror->setScheduleStatus(c.code);
        EXPECT_EQ(mirror->getScheduleStatus(), c.code);
        EXPECT_EQ(mirror->isScheduleActive(), c.active);
        EXPECT_EQ(mirror->getScheduleStatusText(), q(c.word));
        EXPECT_EQ(jq(kSettings,
                     ".Schedule | [.ScheduleStatus, .DateTime, .Recurrence, .ScheduleType, "
                     ".ScheduleOptions]"),
                  std::string("[\"") + c.word + R"(","2031-01-01T00:00:00Z",2,"Once","StageImmediately"])");
        EXPECT_TRUE(log.has("INFO", std::string("Schedule status set = ") + c.word + ". retCode=0"));
    }
    EXPECT_EQ(mirror->getScheduledDateTime(), q("2031-01-01T00:00:00Z"));
    EXPECT_TRUE(log.has("INFO", "Schedule time read from DB = 2031-01-01T00:00:00Z."));
    EXPECT_EQ(mirror->getScheduleOption(), q("StageImmediately"));

    // A new process starts at 1 again.
    newProcess();
    EXPECT_EQ(mirror->getScheduleStatus(), 1);

    // A stored schedule without "DateTime": nothing stored, a null time.
    kivtest::run(
        "jq -c '.Schedule |= del(.DateTime)' /opt/kiv/vital/CKIVSettingsData.json > /tmp/s"
        " && mv /tmp/s /opt/kiv/vital/CKIVSettingsData.json");
    mirror->setScheduleStatus(7);
    EXPECT_EQ(jq(kSettings, ".Schedule.ScheduleStatus"), R"("Idle")");
    EXPECT_TRUE(mirror->getScheduledDateTime().isNull());
    EXPECT_TRUE(log.has("INFO", "Schedule time read from DB = ."));
}

}  // namespace

namespace {

TEST_F(Mirror, ANewProcessRemovesWhatKilledWritesLeftBesideTheFiles)
{
    // The credentials record of a writer killed before its rename; a
    // writer that is still running keeps its file.
    EXPECT_EQ(mirror->setString(q(kSettings), q("RequestStatus"), q("Staged")), 0);
    const std::string killed = "/opt/kiv/vital/CKIVZemDetails.json.999999999.a1B2c3";
    const std::string running =
        "/opt/kiv/vital/CKIVSettingsData.json." + std::to_string(::getpid()) + ".d4E5f6";
    kivtest::writeFile(killed, R"({"zemusername":"x"})");
    kivtest::writeFile(running, "{}");
    newProcess();
    EXPECT_FALSE(kivtest::fileExists(killed));
    EXPECT_TRUE(kivtest::fileExists(running));
    EXPECT_EQ(mirror->getString(q(kSettings), q("RequestStatus")), q("Staged"));
}

}  // namespace
