// The facade's synchronisation against the simulator: what each flag copies
// into the mirror, the check that keeps a bad namespace out, the console read
// that gave no etag, the recovery when the mirror holds writes that never
// reached the processor (in its order), the inventory kept after a failed
// read, the console's request into the tool and back (17 when the console
// changed it meanwhile); and the status queries with their log lines.
#include <gtest/gtest.h>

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

const char kToolSynced[] = "In SyncFromRISToDB(): Sync of QVTOOLS NS is successful";
const char kSettingsSynced[] = "In SyncFromRISToDB(): Sync of QVTOOLS SETTINGS NS is successful";
const char kConsoleSynced[] = "In SyncFromRISToDB(): Sync of YR NS is successful";

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

const char kConsoleRequest[] = R"({"BaselineUri":"https://h/b.iso","EnableZemQueuedUpdates":true,)"
                               R"("InstallType":"FirmwareOnly","InstallState":{"State":"Pending"}})";

class Sync : public FacadeTest {
protected:
    // A registered tool: its pages, the console's request, the queue and the
    // mirror's default files.
    void registered()
    {
        toolPages();
        console(kConsoleRequest);
        queue({});
        mirrorDefaults();
        mark();
    }
    std::string marks(const char* className) { return jq(className, "[.etag, .isWriteSynced]"); }
    std::string syncedWith(const std::string& page, const std::string& subPage = "")
    {
        return R"([")" + processorEtag(page, subPage) + R"(",true])";
    }
};

TEST_F(Sync, EachFlagCopiesItsNamespacesIntoTheMirror)
{
    registered();
    // The queue alone: the refresh's result, no namespace copied.
    EXPECT_EQ(facade->syncFromRIS(false, false, true, false), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"GET " + std::string(kQueue)});
    EXPECT_TRUE(log->has("INFO", "Inside syncFromRIS"));
    EXPECT_FALSE(log->has("INFO", "Inside syncFromRISToDB"));

    // The console and the inventory only.
    replace(kInventoryPage, R"({"ComponentInventory":[{"Name":"remote"}],"ComponentCount":1})");
    const std::string toolFile = kivtest::readFile(mirrortest::mirrorFile(kTool));
    EXPECT_EQ(facade->syncFromRIS(false, true, false, false), 0);
    EXPECT_EQ(jq(kConsole, "[.BaselineUri, .InstallState.State, .InstallType]"),
              R"(["https://h/b.iso","Pending","FirmwareOnly"])");
    EXPECT_EQ(marks(kConsole), syncedWith("qvserversettings", "firmwaredriverbaselinesettings"));
    EXPECT_EQ(jq(kInventory, "[.ComponentInventory[].Name]"), R"(["remote"])");
    EXPECT_EQ(kivtest::readFile(mirrortest::mirrorFile(kTool)), toolFile);
    EXPECT_TRUE(log->has("INFO", kConsoleSynced));
    EXPECT_FALSE(log->has("INFO", kToolSynced));

    // Everything: each file takes its namespace and its etag.
    plant(kToolRoot, R"({"Mode":"autodeploy"})");
    plant(kSettingsPage, R"({"RequestStatus":"Staged"})");
    EXPECT_EQ(facade->syncFromRIS(true, true, true, true), 0);
    EXPECT_EQ(jq(kTool, ".Mode"), R"("autodeploy")");
    EXPECT_EQ(marks(kTool), syncedWith(""));
    EXPECT_EQ(jq(kSettings, ".RequestStatus"), R"("Staged")");
    EXPECT_EQ(marks(kSettings), syncedWith("settings"));
    EXPECT_TRUE(log->has("INFO", kToolSynced));
    EXPECT_TRUE(log->has("INFO", kSettingsSynced));
}

TEST_F(Sync, ABadNamespaceOrAnUnreadConsoleLeavesItsFileAndItsMark)
{
    // Nothing was written: a failed read marks no file as holding writes
    // that the next synchronisation would push over the processor's values.
    registered();
    plant(kToolRoot, R"({"PollingIntervalInMinutes":1})");
    plant(kSettingsPage, R"({"RequestStatus":"Staged"})");
    edit(kTool, ".isWriteSynced = true");
    edit(kConsole, ".isWriteSynced = true");
    EXPECT_EQ(facade->syncFromRISToDB(true, true), 0);
    EXPECT_TRUE(log->has("ERROR", "In SyncFromRISToDB(): Unable to read QVTOOLS NS, sync operation failed"));
    EXPECT_EQ(jq(kTool, "[.PollingIntervalInMinutes, .isWriteSynced]"), "[5,true]");
    EXPECT_TRUE(log->has("INFO", kSettingsSynced)) << "the settings step runs all the same";
    EXPECT_EQ(jq(kSettings, ".RequestStatus"), R"("Staged")");

    // In the mini-ISO mode the console is not read: no etag.
    remake(false, true);
    facade = std::make_unique<CKIVMetadataInterface>(cache.get(), mirror.get(), false);
    EXPECT_EQ(facade->syncFromRISToDB(false, true), 0);
    EXPECT_TRUE(log->has("ERROR", "In SyncFromRISToDB(): Unable to read YR NS, sync operation failed"));
    EXPECT_EQ(jq(kConsole, ".isWriteSynced"), "true");
}

TEST_F(Sync, WritesThatNeverReachedTheProcessorAreSentFirstAndAloneOverItsValues)
{
    // The mirror lists the members the tool wrote that the processor has not
    // taken; the console changed other members meanwhile, on the same page
    // and on another. A file an earlier version left marked not synced
    // without a list holds its whole namespace.
    struct Case {
        const char* name;
        const char* settingsMarks;  // jq edit of the settings file
        const char* sent;           // the PATCH body's keys
        const char* retryCount;     // the settings' StageRetryCount afterwards, at both copies
        int delay;                  // and RebootOptions.DelaySeconds at the processor
    } cases[] = {
        {"listed members", R"(.unsyncedMembers = ["RequestStatus", "RebootOptions.Action"])",
         "RebootOptions,RequestStatus", "7", 120},
        {"a whole namespace", ".", "", "2", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::run("rm -f /opt/kiv/vital/*.json");
        registered();
        edit(kSettings, std::string(R"(.RequestStatus = "Staged" | .RebootOptions.Action = "Always" | )") +
                            R"(.etag = "old" | .isWriteSynced = false | )" + c.settingsMarks);
        plant(kSettingsPage,
              R"({"StageRetryCount":7,)"
              R"("RebootOptions":{"Action":"IfNeeded","DelaySeconds":120,"RebootMessage":"r"}})");
        plant(kToolRoot, R"({"PollingIntervalInMinutes":7})");
        mark();

        EXPECT_EQ(facade->syncFromRISToDB(true, false), 0);
        const std::vector<std::string> order = calls();
        const std::string settingsPage(kSettingsPage);
        auto at = [&](const std::string& call, size_t from) {
            for (size_t i = from; i < order.size(); ++i)
                if (QString::fromStdString(order[i]).compare(QString::fromStdString(call),
                                                             Qt::CaseInsensitive) == 0)
                    return i;
            return order.size();
        };
        // Read, the kept members sent, read again; no registration.
        const size_t firstRead = at("GET " + settingsPage, 0);
        const size_t sent = at("PATCH " + settingsPage, firstRead);
        const size_t secondRead = at("GET " + settingsPage, sent);
        EXPECT_LT(firstRead, sent);
        EXPECT_LT(sent, secondRead);
        EXPECT_LT(secondRead, order.size());
        EXPECT_TRUE(since("PUT", kToolRoot).empty() && since("PUT", kSettingsPage).empty() &&
                    since("PUT", kTaskSettingsPage).empty())
            << "nothing written whole";
        EXPECT_TRUE(since("POST", kProviders).empty());
        ASSERT_EQ(since("PATCH", kSettingsPage).size(), 1u);
        const Json::Value body = since("PATCH", kSettingsPage)[0]["body"];
        if (*c.sent) {
            std::string keys;
            for (const std::string& key : body.getMemberNames())
                keys += (keys.empty() ? "" : ",") + key;
            EXPECT_EQ(keys, c.sent);
            EXPECT_EQ(body["RebootOptions"].getMemberNames(), std::vector<std::string>{"Action"});
        }
        EXPECT_TRUE(since("PATCH", kToolRoot).empty()) << "the tool's page holds nothing kept";

        // The kept members won; the console's other members survive.
        const Json::Value page = stored(kSettingsPage);
        EXPECT_EQ(page["RequestStatus"].asString(), "Staged");
        EXPECT_EQ(page["RebootOptions"]["Action"].asString(), "Always");
        EXPECT_EQ(jq(kSettings, "[.RequestStatus, .RebootOptions.Action]"), R"(["Staged","Always"])");
        EXPECT_EQ(std::to_string(page["StageRetryCount"].asInt()), c.retryCount);
        EXPECT_EQ(page["RebootOptions"]["DelaySeconds"].asInt(), c.delay);
        EXPECT_EQ(jq(kSettings, ".StageRetryCount"), c.retryCount);
        EXPECT_EQ(jq(kTool, ".PollingIntervalInMinutes"), "7");
        EXPECT_EQ(jq(kSettings, "[.etag, .isWriteSynced, .unsyncedMembers]"),
                  R"([")" + processorEtag("settings") + R"(",true,null])");
    }
}

TEST_F(Sync, MembersThatCannotBeSentAreKeptAndTheOthersTakeTheProcessorsValues)
{
    registered();
    edit(kSettings, R"(.RequestStatus = "Staged" | .etag = "old" | .isWriteSynced = false | )"
                    R"(.unsyncedMembers = ["RequestStatus"])");
    plant(kSettingsPage, R"({"StageRetryCount":7})");
    answers(R"([{"method":"PATCH","uri":")" + std::string(kSettingsPage) + R"(","status":500,"count":0}])");

    facade->syncFromRISToDB(true, false);
    EXPECT_TRUE(log->has(
        "ERROR", "In SyncFromRISToDB(): Unable to send the values kept locally to Zem (18), they are kept"));
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Idle");
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .StageRetryCount, .etag, .isWriteSynced, .unsyncedMembers]"),
              R"(["Staged",7,"old",false,["RequestStatus"]])");

    // Once the processor takes them, the next synchronisation sends them.
    answers("[]");
    facade->syncFromRISToDB(true, false);
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(stored(kSettingsPage)["StageRetryCount"].asInt(), 7);
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .isWriteSynced]"), R"(["Staged",true])");
}

TEST_F(Sync, AMissingNamespaceIsRegisteredFromTheMirror)
{
    // A run that could not reach the processor kept a tool member; the next
    // run finds no tool page: the registration seeds it from the mirror,
    // the only copy left, on one provider.
    console(kConsoleRequest);
    queue({});
    mirrorDefaults();
    edit(kTool, R"(.PollingIntervalInMinutes = 90 | .Mode = "autodeploy" | .isWriteSynced = false | )"
                R"(.unsyncedMembers = ["PollingIntervalInMinutes"])");
    mark();
    EXPECT_EQ(facade->getProviderType(q("QVKIV")).toStdString(), "#KIV.v2_9_1.KIV");
    EXPECT_EQ(since("POST", kProviders).size(), 1u);
    EXPECT_EQ(facade->syncFromRISToDB(true, false), 0);
    EXPECT_EQ(log->text().find(mirrortest::kRefusal), std::string::npos) << "nothing left to send";
    EXPECT_EQ(since("POST", kProviders).size(), 1u);
    EXPECT_EQ(stored(kProviders)["Members"].size(), 1u);
    EXPECT_EQ(stored(kToolRoot)["PollingIntervalInMinutes"].asInt(), 90);
    EXPECT_EQ(stored(kToolRoot)["Mode"].asString(), "autodeploy")
        << "the mirror's value, not the initial one";
    EXPECT_EQ(jq(kTool, "[.PollingIntervalInMinutes, .Mode, .isWriteSynced]"), R"([90,"autodeploy",true])");
}

TEST_F(Sync, AFailedInventoryReadKeepsTheMirrorsInventory)
{
    registered();
    mirrortest::plant(kInventory, R"({"ComponentInventory":[{"Name":"local"}],"ComponentCount":1})");
    const std::string before = kivtest::readFile(mirrortest::mirrorFile(kInventory));
    answers(R"([{"method":"GET","uri":")" + std::string(kInventoryPage) + R"(","status":500,"count":0}])");
    EXPECT_NE(facade->syncFromRISToDB(false, false), 0);
    EXPECT_EQ(kivtest::readFile(mirrortest::mirrorFile(kInventory)), before);
    EXPECT_TRUE(log->has("ERROR",
                         "In SyncFromRISToDB(): Unable to read System Inventory NS, the local inventory "
                         "is kept"));
    // The registration that follows still carries the components.
    EXPECT_EQ(facade->initialize(true), 0);
    EXPECT_EQ(since("PUT", kInventoryPage).back()["body"]["ComponentInventory"][0]["Name"].asString(),
              "local");

    answers("[]");
    replace(kInventoryPage, R"({"ComponentInventory":[{"Name":"remote"}],"ComponentCount":1})");
    EXPECT_EQ(facade->syncFromRISToDB(false, false), 0);
    EXPECT_EQ(jq(kInventory, "[.ComponentInventory[].Name]"), R"(["remote"])");
}

TEST_F(Sync, TheConsolesRequestIntoTheToolAndItsStateBack)
{
    registered();
    // As a pass does it: the namespaces read first, then the request moved.
    EXPECT_EQ(facade->syncFromRIS(true, true, true, true), 0);
    EXPECT_EQ(facade->syncYRToQVTools(false), 0);
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(jq(kSettings, "[.RequestStatus, .UriBaseline]"), R"(["Pending","https://h/b.iso"])");
    EXPECT_EQ(marks(kSettings), syncedWith("settings"));
    EXPECT_EQ(marks(kTool), syncedWith(""));

    // Back to the console: the requestor is the console now.
    plant(kToolRoot, R"({"OperationRequestor":"QVKestrum"})");
    cache->invalidateNamespace(q("QVKIV"));
    EXPECT_EQ(facade->syncQVToolsToYR(false, false), 0);
    EXPECT_EQ(jq(kConsole, ".BaselineUri"), R"("https://h/b.iso")");
    EXPECT_EQ(marks(kConsole), syncedWith("qvserversettings", "firmwaredriverbaselinesettings"));

    // The console changed its request meanwhile: 17 reaches the caller, and
    // the mirror is refreshed all the same.
    plant(kConsolePage, R"({"InstallState":{"State":"Idle"}})");
    EXPECT_EQ(facade->syncQVToolsToYR(false, false), 17);
    EXPECT_TRUE(log->has("ERROR", "Unable to sync QV Tools to YR in Quenlo mode in RIS"));
    EXPECT_EQ(marks(kSettings), syncedWith("settings"));
    EXPECT_EQ(marks(kConsole), syncedWith("qvserversettings", "firmwaredriverbaselinesettings"));

    // An unreadable console: nothing moves into the tool.
    answers(R"([{"method":"GET","uri":")" + std::string(kConsolePage) + R"(","status":500,"count":0}])");
    cache->invalidateNamespace(q("QvServerSettings"));
    mark();
    EXPECT_EQ(facade->syncYRToQVTools(false), 1);
    EXPECT_TRUE(log->has("ERROR", "Unable to sync YR to QV Tools in RIS"));
    EXPECT_TRUE(since("GET", kToolRoot).empty());
}

TEST_F(Sync, StatusQueriesForwardWithTheirLogLines)
{
    registered();
    struct Name {
        int code;
        const char* name;
    } names[] = {{-1, "Idle"},
                 {0, "Idle"},
                 {1, "Idle"},
                 {2, "Pending"},
                 {3, "CouldNotHonor"},
                 {4, "WaitingForStageAndDeploy"},
                 {5, "WaitingForRetryStageAndDeploy"},
                 {6, "WaitingForDeploy"},
                 {7, "ScheduleDeployInProgress"},
                 {8, "Completed"},
                 {9, "Idle"}};
    for (const Name& n : names)
        EXPECT_EQ(CKIVMetadataInterface::scheduleStatusName(n.code), q(n.name)) << n.code;

    // The update mode: nothing logged for 84, the ERROR line for 1.
    EXPECT_EQ(facade->checkZemQueuedUpdates(), 84);
    EXPECT_EQ(facade->getQueuedUpdateStatus(), 84);
    EXPECT_FALSE(facade->hasQueuedTasks());
    EXPECT_FALSE(facade->isQueuedUpdateInProgress());
    EXPECT_FALSE(log->has("ERROR", "Unable to check update mode from RIS"));
    answers(R"([{"method":"GET","uri":")" + std::string(kQueue) + R"(","status":500,"count":0}])");
    EXPECT_EQ(facade->checkZemQueuedUpdates(), 1);
    EXPECT_EQ(log->count("ERROR", "Unable to check update mode from RIS"), 1);
    answers("[]");

    // The scheduled time: the ERROR line once when the settings hold none.
    edit(kSettings, "del(.Schedule)");
    EXPECT_EQ(facade->getScheduledDateTime(), QString());
    EXPECT_EQ(log->count("ERROR", "Unable to read scheduled date-time from DB"), 1);
    EXPECT_EQ(facade->getScheduleOption(), q("StageImmediatelyAndRetryAtDeployTime"));
    edit(kSettings,
         R"(.Schedule = {"DateTime":"2031-01-01T00:00:00Z","ScheduleOptions":"StageImmediately"})");
    EXPECT_EQ(facade->getScheduledDateTime(), q("2031-01-01T00:00:00Z"));
    EXPECT_EQ(facade->getScheduleOption(), q("StageImmediately"));
    EXPECT_EQ(log->count("ERROR", "Unable to read scheduled date-time from DB"), 1);

    // The processor's clock and version, the console's request checked.
    setState("processor.dateTime", R"("2030-05-06T07:08:09Z")");
    EXPECT_EQ(facade->getZemDateTime(), q("2030-05-06T07:08:09Z"));
    EXPECT_FALSE(log->has("ERROR", "Unable to query current Zem time from DB"));
    EXPECT_EQ(facade->checkZemVersion(), 0);
    int generation = 0;
    float version = 0;
    EXPECT_EQ(facade->getZemVersion(generation, version, false), 0);
    EXPECT_EQ(generation, 5);
    EXPECT_TRUE(facade->validateServerSettings());
    // It checks the request the last synchronisation read.
    console(R"({"BaselineUri":"None","Unknown":1})");
    EXPECT_TRUE(facade->validateServerSettings());
    facade->syncFromRISToDB(false, true);
    EXPECT_FALSE(facade->validateServerSettings());
    EXPECT_FALSE(facade->isManagedByHFM());
}

}  // namespace
