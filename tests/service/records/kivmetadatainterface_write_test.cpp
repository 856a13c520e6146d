// The namespace facade against the simulator, its mirror files read back
// with jq: the routing of reads, the typed write road with its one repeat
// after a re-registration, the whole-object writes, the etag bookkeeping, the
// schedule status, messages, reset and clearing, and the registration seeded
// from the initial values or the mirror.
#include <gtest/gtest.h>

#include <QFile>
#include <stdexcept>
#include <string>
#include <vector>

#include "facadefixture.h"

namespace {

using namespace facadetest;
using namespace resttest;
using mirrortest::jq;

const char kTool[] = "CKIVData";
const char kSettings[] = "CKIVSettingsData";
const char kInventory[] = "CSystemInventory";
const char kConsole[] = "CYRData";

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

std::string answer(const std::string& method, const std::string& uri, int status, int count)
{
    return R"({"method":")" + method + R"(","uri":")" + uri + R"(","status":)" + std::to_string(status) +
           R"(,"count":)" + std::to_string(count) + "}";
}

class Facade : public FacadeTest {};

TEST_F(Facade, ReadsComeFromTheMirrorSaveTheQueueAndTheTaskSettings)
{
    for (const char* name : {"QVKIV", "Settings", "SystemInventory", "QvServerSettings"})
        EXPECT_NE(CKIVMetadataInterface::namespaceClassName(q(name)), q(name));
    EXPECT_EQ(CKIVMetadataInterface::namespaceClassName(q("QvServerSettings")), q(kConsole));
    EXPECT_EQ(CKIVMetadataInterface::namespaceClassName(q("settings")), q("settings"));
    EXPECT_EQ(CKIVMetadataInterface::namespaceClassName(q("DeployResults")), q("DeployResults"));

    toolPages("{}", R"({"RequestStatus":"Staged","OperationMode":"Offline"})");
    queue({"Pending"});
    mirrorDefaults();
    mark();
    EXPECT_EQ(facade->getString(q("Settings"), q("RequestStatus")), q("Idle"));
    EXPECT_EQ(facade->getInteger(q("QVKIV"), q("PollingIntervalInMinutes")), 5);
    EXPECT_FALSE(facade->getBool(q("Settings"), q("RebootAllowed")));
    EXPECT_TRUE(facade->getHIntent(q("Settings"), q("RebootOptions")));
    EXPECT_EQ(facade->getInteger(q("Settings"), q("Missing")), static_cast<int>(CHIntent::FAILED_INTEGER));
    EXPECT_FALSE(facade->hasKey(q("tasksettings"), q("TaskSettings")));
    EXPECT_TRUE(facade->hasKey(q("QVKIV"), q("Mode")));
    EXPECT_TRUE(facade->getHIntentList(q("UpdateTaskQueue"), q("Members")).isEmpty());
    EXPECT_TRUE(since().empty()) << "nothing asked of the processor";

    EXPECT_EQ(facade->getHIntentList(q("updatetaskqueue"), q("Members")).size(), 1);
    EXPECT_EQ(since("GET", kQueue).size(), 1u);
    EXPECT_THROW(facade->getInteger(q("tasksettings"), q("Missing")), std::runtime_error);
    EXPECT_TRUE(facade->getHIntentList(q("tasksettings"), q("TaskSettings")).isEmpty());
    EXPECT_EQ(since("GET", kTaskSettingsPage).size(), 1u);

    // The operation mode is the cache's, not the mirror's.
    EXPECT_EQ(facade->getOperationMode(), q("Offline"));
    EXPECT_TRUE(log->has("INFO", "operation mode: Offline"));

    // Copies share both objects; a copy going leaves them to the original.
    {
        CKIVMetadataInterface copy(*facade);
        EXPECT_EQ(copy.risInterface(), cache.get());
        EXPECT_EQ(copy.jsonInterface(), mirror.get());
        copy.updateEtag(q(kTool), q("E7"));
    }
    EXPECT_EQ(facade->getString(q("QVKIV"), q("etag")), q("E7"));
    EXPECT_EQ(facade->getString(q("QVKIV"), q("Mode")), q("autostage"));

    const HIntentList messages = {object(R"({"MessageID":"KIV.2.9.1.A"})"), object(R"({"MessageID":""})"),
                                  object(R"({"Other":1})"), object(R"({"MessageID":"KIV.2.9.1.C"})")};
    EXPECT_EQ(CKIVMetadataInterface::getMessageId(messages),
              (QStringList{q("KIV.2.9.1.A"), q("KIV.2.9.1.C")}));
}

TEST_F(Facade, TypedWritesGoToTheProcessorThenTheMirrorRepeatedOnceAfterRegistering)
{
    // One key reaching the processor is not the whole file: only a
    // registration (which pushes the mirror) marks it synced. A refusal
    // other than an etag conflict leaves the value pending in the mirror,
    // which counts as written; after a conflict the processor's copy is the
    // newer one and the mirror is left as it was.
    struct Case {
        const char* name;
        bool wasSynced;
        int status;        // the scripted answer to the PATCH
        int refusals;      // how many PATCHes it answers: a failing call is tried three times
        int result;        // the facade's
        int written;       // PATCHes the processor took
        const char* held;  // the processor's request status afterwards
        const char* kept;  // the mirror's
        bool newEtag;      // the processor's etag recorded
        bool synced;
        bool refused;  // the processor's refusal logged
    } cases[] = {
        {"72 then 0", false, 404, 3, 0, 1, "Staging", "Staging", true, true, false},
        {"72 twice", false, 404, 6, 0, 0, "Idle", "Staging", false, false, true},
        {"0 at once on a file not synced", false, 0, 0, 0, 1, "Staging", "Staging", true, false, false},
        {"0 at once on a synced file", true, 0, 0, 0, 1, "Staging", "Staging", true, true, false},
        {"refused on a synced file", true, 500, 3, 0, 0, "Idle", "Staging", false, false, true},
        {"an etag conflict", true, 412, 3, 17, 0, "Idle", "Idle", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toolPages();
        kivtest::run("rm -f /opt/kiv/vital/*.json");
        mirrorDefaults();
        edit(kSettings,
             std::string(R"(.etag = "old" | .isWriteSynced = )") + (c.wasSynced ? "true" : "false"));
        cache->invalidateNamespace(q("Settings"));
        answers(c.refusals ? "[" + answer("PATCH", kSettingsPage, c.status, c.refusals) + "]" : "[]");
        const int errors = log->count("ERROR", "Unable to perform set string in RIS for Settings");
        mark();

        EXPECT_EQ(facade->setString(q("Settings"), q("RequestStatus"), q("Staging")), c.result);
        EXPECT_EQ(since("PUT", kToolRoot).size(), c.status == 404 ? 1u : 0u) << "one re-registration";
        EXPECT_TRUE(since("POST", kProviders).empty()) << "on the provider the processor lists";
        EXPECT_EQ(answered("PATCH", kSettingsPage, true), static_cast<size_t>(c.refusals));
        EXPECT_EQ(answered("PATCH", kSettingsPage, false), static_cast<size_t>(c.written));
        EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), c.held);
        EXPECT_EQ(jq(kSettings, ".RequestStatus"), std::string("\"") + c.kept + "\"");
        const std::string etag = c.newEtag ? processorEtag("settings") : "old";
        EXPECT_EQ(jq(kSettings, "[.etag, .isWriteSynced]"),
                  "[\"" + etag + "\"," + (c.synced ? "true" : "false") + "]");
        EXPECT_EQ(log->count("ERROR", "Unable to perform set string in RIS for Settings"),
                  errors + c.refused);
        EXPECT_EQ(facade->isWritePending(q("Settings")), !c.synced);
    }

    // A refused value is not lost: the next synchronisation pushes it.
    toolPages();
    kivtest::run("rm -f /opt/kiv/vital/*.json");
    mirrorDefaults();
    cache->invalidateNamespace(q("Settings"));
    answers("[" + answer("PATCH", kSettingsPage, 500, 3) + "]");
    EXPECT_EQ(facade->setString(q("Settings"), q("UriBaseline"), q("https://h/new.iso")), 0);
    EXPECT_TRUE(
        log->has("WARN", "Zem did not take a value of Settings; it is kept locally until the next sync"));
    answers("[]");
    EXPECT_EQ(facade->setString(q("Settings"), q("RequestStatus"), q("Pending")), 0);
    facade->syncFromRIS(true, false, false, false);
    EXPECT_EQ(stored(kSettingsPage)["UriBaseline"].asString(), "https://h/new.iso");
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(jq(kSettings, "[.UriBaseline, .isWriteSynced]"), R"(["https://h/new.iso",true])");

    // A registration that cannot read the providers is not repeated by the
    // same run: the write is kept locally at once, and the next write of the
    // run asks for no providers. The next pass (a fresh session) asks again.
    toolPages();
    cache->invalidateNamespace(q("Settings"));
    answers("[" + answer("PATCH", kSettingsPage, 404, 0) + "," + answer("GET", kProviders, 500, 0) + "]");
    mark();
    EXPECT_EQ(facade->setString(q("Settings"), q("RequestStatus"), q("Staging")), 0);
    EXPECT_EQ(answered("PATCH", kSettingsPage, true), 3u) << "the write is not tried again";
    EXPECT_EQ(answered("GET", kProviders, true), 3u);
    EXPECT_TRUE(since("PUT", kToolRoot).empty());
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .isWriteSynced]"), R"(["Staging",false])");
    mark();
    EXPECT_EQ(facade->setString(q("Settings"), q("RequestStatus"), q("Pending")), 0);
    EXPECT_EQ(answered("PATCH", kSettingsPage, true), 3u);
    EXPECT_TRUE(since("GET", kProviders).empty()) << "the run's registration is not tried again";
    answers("[" + answer("PATCH", kSettingsPage, 404, 3) + "]");
    adapter->refreshSession();
    mark();
    EXPECT_EQ(facade->setString(q("Settings"), q("RequestStatus"), q("Staging")), 0);
    EXPECT_EQ(since("PUT", kToolRoot).size(), 1u) << "the next pass registers again";
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Staging");

    // Each type reaches both copies.
    answers("[]");
    EXPECT_EQ(facade->setInteger(q("QVKIV"), q("PollingIntervalInMinutes"), 30), 0);
    EXPECT_EQ(facade->setBool(q("Settings"), q("RebootAllowed"), true), 0);
    EXPECT_EQ(facade->setHIntent(q("Settings"), q("RebootOptions"),
                                 object(R"({"Action":"Always","DelaySeconds":120,"RebootMessage":"Now"})")),
              0);
    EXPECT_EQ(facade->setHIntentList(q("Settings"), q("InstallSet"), {object(R"({"Name":"a.zip"})")}), 0);
    EXPECT_EQ(stored(kToolRoot)["PollingIntervalInMinutes"].asInt(), 30);
    EXPECT_TRUE(stored(kSettingsPage)["RebootAllowed"].asBool());
    EXPECT_EQ(stored(kSettingsPage)["RebootOptions"]["DelaySeconds"].asInt(), 120);
    EXPECT_EQ(stored(kSettingsPage)["InstallSet"][0]["Name"].asString(), "a.zip");
    EXPECT_EQ(jq(kTool, "[.PollingIntervalInMinutes, .isWriteSynced]"), "[30,true]");
    EXPECT_EQ(jq(kSettings, "[.RebootAllowed, .RebootOptions.DelaySeconds, [.InstallSet[].Name]]"),
              R"([true,120,["a.zip"]])");
    // The mirror's result: 1 without a file.
    EXPECT_EQ(facade->setString(q("DeployResults"), q("Name"), q("x")), 1);
}

TEST_F(Facade, WholeObjectsGoToTheMirrorFirstThenTheProcessor)
{
    toolPages();
    mirrorDefaults();
    const HSharedPtr tools = mirrortest::dataFile("KIV_Sorn10.json");
    tools->setString(q("Mode"), q("autodeploy"));
    tools->setString(q("etag"), q("caller"));
    tools->setBool(q("isWriteSynced"), false);
    tools->setStringList(q("unsyncedMembers"), QStringList{q("Mode")});
    // The console changed another member meanwhile, which the mirror has
    // not seen: only the member the write changed goes, in one PATCH, and
    // the mirror then takes the console's value.
    plant(kToolRoot, R"({"PollingIntervalInMinutes":7})");
    mark();
    EXPECT_EQ(facade->setQVTools(*tools), 0);
    EXPECT_FALSE(tools->hasMember(q("etag")));
    EXPECT_FALSE(tools->hasMember(q("isWriteSynced")));
    EXPECT_FALSE(tools->hasMember(q("unsyncedMembers")));
    EXPECT_TRUE(since("PUT", kToolRoot).empty());
    ASSERT_EQ(since("PATCH", kToolRoot).size(), 1u);
    EXPECT_EQ(compact(since("PATCH", kToolRoot)[0]["body"]), R"({"Mode":"autodeploy"})");
    EXPECT_EQ(stored(kToolRoot)["Mode"].asString(), "autodeploy");
    EXPECT_EQ(stored(kToolRoot)["PollingIntervalInMinutes"].asInt(), 7);
    EXPECT_EQ(jq(kTool, ".PollingIntervalInMinutes"), "7");
    // The caller's next object holds what the mirror holds.
    tools->setInt(q("PollingIntervalInMinutes"), 7);
    const std::string toolEtag = processorEtag("");
    EXPECT_EQ(jq(kTool, "[.Mode, .etag, .isWriteSynced]"), R"(["autodeploy",")" + toolEtag + R"(",true])");

    // Refused: the mirror holds the object, and only the member the write
    // changed waits for the next synchronisation.
    answers("[" + answer("PATCH", kToolRoot, 500, 6) + "]");
    tools->setString(q("Mode"), q("ondemand"));
    EXPECT_EQ(facade->setQVTools(*tools), 0);
    EXPECT_TRUE(log->has("ERROR", "Unable to set QV Tools in RIS"));
    EXPECT_EQ(stored(kToolRoot)["Mode"].asString(), "autodeploy");
    EXPECT_EQ(jq(kTool, "[.Mode, .etag, .isWriteSynced, .unsyncedMembers]"),
              R"(["ondemand",")" + toolEtag + R"(",false,["Mode"]])");
    // The same object again: nothing more is kept.
    EXPECT_EQ(facade->setQVTools(*tools), 0);
    EXPECT_EQ(jq(kTool, ".unsyncedMembers"), R"(["Mode"])");

    // Taken by the processor, kept nowhere else: the mirror could not be
    // written.
    answers("[]");
    tools->setString(q("Mode"), q("autostage"));
    ASSERT_EQ(
        kivtest::run("mount --bind /opt/kiv/vital /opt/kiv/vital && mount -o remount,ro,bind /opt/kiv/vital")
            .exitCode,
        0);
    EXPECT_EQ(facade->setQVTools(*tools), CKIVMetadataInterface::LocalCopyNotWritten);
    EXPECT_EQ(facade->setString(q("QVKIV"), q("Verify"), q("noVerify")),
              CKIVMetadataInterface::LocalCopyNotWritten);
    EXPECT_EQ(facade->localCopyFailure(),
              q("the local copy in /opt/kiv/vital could not be written: Read-only file system"));
    kivtest::run("umount /opt/kiv/vital");
    EXPECT_EQ(stored(kToolRoot)["Mode"].asString(), "autostage");
    EXPECT_EQ(stored(kToolRoot)["Verify"].asString(), "noVerify");
    EXPECT_EQ(jq(kTool, ".Mode"), R"("ondemand")");

    // The settings, missing at first: one registration, from the mirror that
    // already holds the new object, and the repeat.
    answers("[" + answer("PATCH", kSettingsPage, 404, 3) + "]");
    const HSharedPtr settings = mirrortest::dataFile("KIVSettings_Sorn10.json");
    settings->setString(q("RequestStatus"), q("Pending"));
    mark();
    EXPECT_EQ(facade->setQVToolsSettings(*settings), 0);
    EXPECT_EQ(since("PUT", kToolRoot).size(), 1u) << "one registration";
    EXPECT_TRUE(since("POST", kProviders).empty()) << "on the provider the processor lists";
    EXPECT_EQ(answered("PUT", kSettingsPage, false), 1u) << "the registration's";
    EXPECT_EQ(answered("PATCH", kSettingsPage, false), 1u) << "the repeat";
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .etag, .isWriteSynced]"),
              R"(["Pending",")" + processorEtag("settings") + R"(",true])");

    // The inventory: the mirror first, the processor's result.
    answers("[" + answer("PUT", kInventoryPage, 500, 3) + "]");
    const HSharedPtr inventory = object(R"({"ComponentInventory":[{"Name":"nic"}],"ComponentCount":1})");
    EXPECT_NE(facade->setSystemInventory(*inventory), 0);
    EXPECT_TRUE(log->has("ERROR", "Unable to set QV Tools System Inventory in RIS"));
    EXPECT_EQ(jq(kInventory, "[[.ComponentInventory[].Name], .ComponentCount]"), R"([["nic"],1])");
    answers("[]");
    EXPECT_EQ(facade->setSystemInventory(*inventory), 0);
    EXPECT_EQ(stored(kInventoryPage)["ComponentInventory"][0]["Name"].asString(), "nic");
    CHIntent read;
    EXPECT_EQ(facade->getSystemInventory(read), 0);
    bool ok = false;
    EXPECT_EQ(read.getHIntentList(q("ComponentInventory"), ok).size(), 1);

    // The whole-object reads: the mirror's files.
    EXPECT_EQ(facade->getQVTools().getString(q("Mode"), ok), q("ondemand"));
    EXPECT_EQ(facade->getQVToolsSettings().getString(q("RequestStatus"), ok), q("Pending"));
    EXPECT_TRUE(facade->getYRData().hasMember(q("BaselineUri")));
}

TEST_F(Facade, AnEtagIsRecordedOnlyWhenNewIgnoringCase)
{
    struct Case {
        const char* etag;
        const char* level;
        const char* message;
        const char* marks;
    } cases[] = {
        {"", "ERROR", "The ETAG value is Empty, not updated on DB", R"(["abc",false])"},
        {"ABC", "INFO", "The ETAG value has not changed, not updated on DB", R"(["abc",false])"},
        {"def", nullptr, nullptr, R"(["def",true])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.etag);
        mirrortest::plant(kTool, R"({"etag":"abc","isWriteSynced":false})");
        facade->updateEtag(q(kTool), q(c.etag));
        if (c.message) {
            EXPECT_TRUE(log->has(c.level, c.message));
        }
        EXPECT_EQ(jq(kTool, "[.etag, .isWriteSynced]"), c.marks);
    }
}

TEST_F(Facade, ScheduleStatusMessagesResetAndClearing)
{
    // The processor without the tool's namespaces: the mirror holds the code.
    mirrorDefaults();
    mark();
    facade->setScheduleStatus(7);
    EXPECT_EQ(facade->getScheduleStatus(), 7);
    EXPECT_TRUE(facade->isScheduleActive());
    EXPECT_EQ(facade->getScheduleStatusText(), q("In Progress"));
    EXPECT_EQ(jq(kSettings, ".Schedule.ScheduleStatus"), R"("In Progress")");
    EXPECT_TRUE(log->has("ERROR", "The ETAG value is Empty, not updated on DB"));
    EXPECT_EQ(since("POST", kProviders).size(), 0u);
    // The refused write leaves the file for the next synchronisation.
    EXPECT_EQ(jq(kSettings, ".isWriteSynced"), "false");

    // The refused write kept the word alone for the next synchronisation.
    EXPECT_EQ(jq(kSettings, ".unsyncedMembers"), R"(["Schedule.ScheduleStatus"])");

    // Taken by the processor: its etag recorded, and the word the file kept
    // is taken off; on a synced file it stays synced.
    toolPages();
    cache->invalidateNamespace(q("Settings"));
    facade->setScheduleStatus(5);
    EXPECT_EQ(stored(kSettingsPage)["Schedule"]["ScheduleStatus"].asString(), "Waiting");
    EXPECT_EQ(jq(kSettings, "[.Schedule.ScheduleStatus, .etag, .isWriteSynced]"),
              R"(["Waiting",")" + processorEtag("settings") + R"(",true])");
    edit(kSettings, ".isWriteSynced = true");
    facade->setScheduleStatus(8);
    EXPECT_EQ(jq(kSettings, "[.Schedule.ScheduleStatus, .etag, .isWriteSynced]"),
              R"(["Completed",")" + processorEtag("settings") + R"(",true])");
    // Refused now: the file is marked not synced again.
    answers("[" + answer("PATCH", kSettingsPage, 500, 3) + "]");
    facade->setScheduleStatus(7);
    EXPECT_EQ(stored(kSettingsPage)["Schedule"]["ScheduleStatus"].asString(), "Completed");
    EXPECT_EQ(jq(kSettings, "[.Schedule.ScheduleStatus, .isWriteSynced]"), R"(["In Progress",false])");
    answers("[]");
    edit(kSettings, ".isWriteSynced = true");

    // The additional message: one entry in the mirror, the processor's list.
    const QString id = q("KIV.2.9.1.StagingTimeOutOccurred");
    EXPECT_EQ(facade->setAdditionalMessage(id, q("a,b"), true), 0);
    EXPECT_EQ(jq(kSettings, ".AdditionalMessageIDs"),
              R"([{"MessageArgs":["a","b"],"MessageID":"KIV.2.9.1.StagingTimeOutOccurred"}])");
    EXPECT_EQ(stored(kSettingsPage)["AdditionalMessageIDs"][0]["MessageID"].asString(), id.toStdString());
    EXPECT_EQ(
        CKIVMetadataInterface::getMessageId(facade->getHIntentList(q("Settings"), q("AdditionalMessageIDs"))),
        QStringList{id});

    // The reset: no repeat on 72; a refused one marks the settings not synced.
    plant(kSettingsPage, R"({"UriBaselineVersion":"1.0"})");
    cache->invalidateNamespace(q("Settings"));
    answers("[" + answer("PATCH", kSettingsPage, 404, 0) + "]");
    mark();
    EXPECT_EQ(facade->resetRequestState(), 0);
    EXPECT_EQ(since("POST", kProviders).size(), 0u);
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .AdditionalMessageIDs, .UriBaseline, .isWriteSynced]"),
              R"(["Idle",[],"None",false])");
    EXPECT_EQ(jq(kSettings, ".unsyncedMembers"),
              R"(["RequestStatus","MessageID","AdditionalMessageIDs","UriBaseline","UriBaselineVersion"])");
    answers("[]");

    // Clearing: the inventory in both copies; a namespace only marked.
    mark();
    facade->clearSystemInventory();
    EXPECT_FALSE(mirrortest::fileExists(kInventory));
    EXPECT_FALSE(stored(kInventoryPage).isMember("ComponentInventory"));
    EXPECT_EQ(since("PUT", kInventoryPage).size(), 1u);
    mark();
    facade->clearNamespace(q("QVKIV"));
    EXPECT_FALSE(mirrortest::fileExists(kTool));
    EXPECT_TRUE(since().empty());
    EXPECT_FALSE(cache->isLoaded(q("QVKIV")));
}

TEST_F(Facade, RegistrationSeedsFromTheInitialValuesThenFillsTheMirror)
{
    mark();
    EXPECT_EQ(facade->initialize(true), 0);
    EXPECT_TRUE(log->has("INFO", "qvkivschemafile: /opt/kiv/bin/../data/KIV_Sorn10.json"));
    EXPECT_TRUE(log->has("INFO", "qvkivsettingsschemafiles: /opt/kiv/bin/../data/KIVSettings_Sorn10.json"));
    EXPECT_EQ(since("POST", kProviders).size(), 1u);
    EXPECT_EQ(stored(kToolRoot)["Mode"].asString(), "autostage");
    EXPECT_EQ(jq(kTool, "[.Mode, .etag, .isWriteSynced]"),
              R"(["autostage",")" + processorEtag("") + R"(",true])");
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .etag, .isWriteSynced]"),
              R"(["Idle",")" + processorEtag("settings") + R"(",true])");
    EXPECT_EQ(jq(kInventory, R"(."@odata.id")"), R"("/redfish/v1/Systems/1/qvkiv/systeminventory/")");
}

TEST_F(Facade, RegistrationSeedsFromTheProcessorWithTheUnsyncedMembersLaidOver)
{
    // Each page as the processor holds it, the members the tool wrote that
    // it has not taken laid over (a file marked as a whole lays every
    // member over); the mirror's other values are not sent.
    toolPages(R"({"Mode":"ondemand","PollingIntervalInMinutes":7})", R"({"StageRetryCount":7})");
    mirrorDefaults();
    edit(kTool, R"(.Mode = "autodeploy" | .PollingIntervalInMinutes = 90 | .etag = "m1" | )"
                R"(.isWriteSynced = false | .unsyncedMembers = ["PollingIntervalInMinutes"])");
    edit(kSettings, R"(.RequestStatus = "Staged" | .etag = "m2" | .isWriteSynced = false)");
    mark();
    EXPECT_EQ(facade->initialize(true), 0);
    EXPECT_FALSE(log->has("INFO", "qvkivschemafile: /opt/kiv/bin/../data/KIV_Sorn10.json"));
    ASSERT_EQ(since("PUT", kToolRoot).size(), 1u);
    const Json::Value toolPage = since("PUT", kToolRoot)[0]["body"];
    EXPECT_EQ(toolPage["Mode"].asString(), "ondemand");
    EXPECT_EQ(toolPage["PollingIntervalInMinutes"].asInt(), 90);
    EXPECT_FALSE(toolPage.isMember("etag") || toolPage.isMember("isWriteSynced") ||
                 toolPage.isMember("unsyncedMembers"));
    const Json::Value settingsPage = since("PUT", kSettingsPage)[0]["body"];
    EXPECT_EQ(settingsPage["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(settingsPage["StageRetryCount"].asInt(), 2) << "the whole file laid over";
    EXPECT_FALSE(settingsPage.isMember("etag") || settingsPage.isMember("isWriteSynced"));
    // The task settings Zem holds stay.
    EXPECT_TRUE(since("PUT", kTaskSettingsPage).empty());
    // Sent: the files count as synced, their values stay.
    EXPECT_EQ(jq(kTool, "[.Mode, .PollingIntervalInMinutes, .isWriteSynced, .unsyncedMembers]"),
              R"(["autodeploy",90,true,null])");
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .isWriteSynced]"), R"(["Staged",true])");

    // Pages the processor does not hold (the provider gone with them): the
    // local copy is the only one left, and they get its values back.
    QString etag;
    ASSERT_EQ(adapter->deregisterProvider(etag), 0);
    edit(kTool, R"(.isWriteSynced = false | .unsyncedMembers = ["Mode"])");
    mark();
    EXPECT_EQ(facade->initialize(true), 0);
    EXPECT_EQ(since("POST", kProviders).size(), 1u);
    const Json::Value seeded = since("PUT", kToolRoot).back()["body"];
    EXPECT_EQ(seeded["Mode"].asString(), "autodeploy");
    EXPECT_EQ(seeded["PollingIntervalInMinutes"].asInt(), 90);
    EXPECT_FALSE(seeded.isMember("etag") || seeded.isMember("isWriteSynced") ||
                 seeded.isMember("unsyncedMembers"));
    EXPECT_EQ(since("PUT", kSettingsPage).back()["body"]["RequestStatus"].asString(), "Staged");
    EXPECT_TRUE(log->has("WARN", "Zem holds no valid page for CKIVData; seeded from the local copy"));

    // A read that failed otherwise (three replies 500) registers nothing:
    // the page the processor holds may carry the console's newer values.
    plant(kToolRoot, R"({"PollingIntervalInMinutes":7})");
    answers("[" + answer("GET", kToolRoot, 500, 3) + "]");
    mark();
    EXPECT_EQ(facade->initialize(true), 18) << "the read's result";
    EXPECT_TRUE(since("PUT", kToolRoot).empty());
    EXPECT_TRUE(since("PUT", kSettingsPage).empty());
    EXPECT_EQ(stored(kToolRoot)["PollingIntervalInMinutes"].asInt(), 7);
    answers("[]");
}

TEST_F(Facade, AnUnreadableInitialValuesFileStopsTheRegistration)
{
    const char data[] = "/opt/kiv/data/KIVSettings_Sorn10.json";
    ASSERT_TRUE(QFile::rename(q(data), q("/opt/kiv/data/moved.json")));
    mark();
    EXPECT_EQ(facade->initialize(true), 1);
    EXPECT_TRUE(
        log->has("INFO", "Failed to read initial values from /opt/kiv/bin/../data/KIVSettings_Sorn10.json"));
    EXPECT_EQ(since("POST", kProviders).size(), 0u);
    EXPECT_TRUE(QFile::rename(q("/opt/kiv/data/moved.json"), q(data)));

    // The provider type: 72 re-registers and reads once more.
    mark();
    facade->getProviderType(q("QVKIV"));
    EXPECT_TRUE(log->has("INFO", "Inside getQVKIVProviderType"));
    EXPECT_TRUE(log->has("INFO", "RetCode: 72"));
    EXPECT_EQ(since("POST", kProviders).size(), 1u);
    EXPECT_EQ(since("GET", kToolRoot).size() >= 2, true);
}

}  // namespace
