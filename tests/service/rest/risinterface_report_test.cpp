// The tool's install state reported to the console against the simulator:
// only for the console's requests, the full and the short report, the
// console's own change of state (17), the whole-resource road, additional
// message IDs, a failed activation in each side's word, the task list handed
// to the console and the inventory cleared.
#include <gtest/gtest.h>

#include <string>

#include "interfacefixture.h"

namespace {

using namespace resttest;

// The processor's clock for the whole fixture. Reports stamp InstalledStateTimestamp from it, so
// the tests can compare that member as exact text.
const char kNow[] = "2031-05-06T07:08:09Z";

// Holds a tool state and a console state that start() plants and loads. The tests then compare
// three views: the requests sent since the mark, the console page in the simulator, and the
// cache's own copy of that page.
class Report : public InterfaceTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        // The state value is JSON text, so the quotes belong to it.
        setState("processor.dateTime", std::string("\"") + kNow + "\"");
    }
    // The console's request as the cache loaded it, and the tool's state.
    void start(const std::string& consoleState, const std::string& requestStatus,
               const std::string& requestor = "QVKestrum")
    {
        // The first text lands on the tool's root page, the second on its settings page. Reports
        // take their values from the settings page.
        toolPages(
            R"({"OperationRequestor":")" + requestor + "\"}",
            R"({"RequestStatus":")" + requestStatus +
                R"(","MessageID":"KIV.2.9.1.Progress",)"
                R"("AdditionalMessageIDs":[{"MessageID":"extra"}],"InstallOrStageOccurredViaMode":"Manual",)"
                R"("UpdateSubOperationAllowed":"Stage"})");
        // The console's MessageID, mode and empty list differ from the tool's on purpose, so a
        // member that a report fails to overwrite shows up in the comparison.
        console(R"({"BaselineUri":"b","EnableZemQueuedUpdates":true,"InstallState":{"State":")" +
                consoleState +
                R"(","MessageID":"m","AdditionalMessageIDs":[],"InstallOrStageOccurredViaMode":"v"}})");
        remake(false, false);
        // This call also loads the console page into the cache. The State loaded here is what a
        // later sync compares with a fresh read to notice that the console changed it.
        ASSERT_TRUE(cache->isConsoleSettingsReadable());
        // Set after the loading, so since() returns only what the call under test sends.
        mark();
    }
    Json::Value consoleInstallState() { return stored(kConsolePage)["InstallState"]; }
    // Reads the cache's copy, not the simulator's page; the two can differ after a report. A
    // missing InstallState comes back as a null value.
    Json::Value cachedInstallState()
    {
        bool ok = false;
        const HSharedPtr state = cache->getNamespaceObject(QStringLiteral("QvServerSettings"))
                                     .getHIntent(QStringLiteral("InstallState"), ok);
        return state ? parse(state->toJson()) : Json::Value();
    }
};

// With any requestor but QVKestrum here, the sync returns 0 before it even reads the console page,
// so neither the mismatch check nor the report takes place.
TEST_F(Report, OnlyForTheConsolesRequests)
{
    start("Staged", "Staged", "OS Administrator");
    EXPECT_EQ(cache->syncQVToolsToYR(etag, false, false), 0);
    EXPECT_TRUE(log->has("INFO", "Operation requestor is not YR; skipping update to YR namespace"));
    EXPECT_TRUE(since("GET", kConsolePage).empty());
    EXPECT_EQ(consoleInstallState()["State"].asString(), "Staged");
}

TEST_F(Report, FullAndShortReports)
{
    // The tool's Staged against the console's Staging is no mismatch. The check sets the console's
    // cached State against its present one, and both are Staging.
    start("Staging", "Staged");
    EXPECT_EQ(cache->syncQVToolsToYR(etag, false, false), 0);
    EXPECT_TRUE(log->has("INFO", "No state mismatch in YR"));
    // Four members come from the tool's settings and the fifth from the clock.
    // UpdateSubOperationAllowed stays in the tool and is not reported.
    const Json::Value full = parse(std::string(R"({"State":"Staged","MessageID":"KIV.2.9.1.Progress",)"
                                               R"("AdditionalMessageIDs":[{"MessageID":"extra"}],)"
                                               R"("InstallOrStageOccurredViaMode":"Manual",)"
                                               R"("InstalledStateTimestamp":")") +
                                   kNow + "\"}");
    ASSERT_EQ(since("PATCH", kConsolePage).size(), 1u);
    EXPECT_EQ(since("PATCH", kConsolePage)[0]["body"]["InstallState"], full);
    EXPECT_EQ(consoleInstallState(), full);
    EXPECT_EQ(cachedInstallState(), full);

    // The short one, and the cache holds only its two members afterwards.
    mark();
    // The second argument chooses the short report, which leaves out State, the list and the mode.
    EXPECT_EQ(cache->syncQVToolsToYR(etag, true, false), 0);
    const Json::Value brief =
        parse(std::string(R"({"MessageID":"KIV.2.9.1.Progress","InstalledStateTimestamp":")") + kNow + "\"}");
    EXPECT_EQ(since("PATCH", kConsolePage).at(0)["body"]["InstallState"], brief);
    EXPECT_EQ(cachedInstallState(), brief);
}

// The third argument sends the whole resource by PUT instead of InstallState by PATCH. The page
// then says Staged while the cache still says Staging, so code that needs the new state has to
// load the namespace again.
TEST_F(Report, WholeResourceRoadLeavesTheCacheAlone)
{
    start("Staging", "Staged");
    EXPECT_EQ(cache->syncQVToolsToYR(etag, false, true), 0);
    EXPECT_TRUE(since("PATCH", kConsolePage).empty());
    ASSERT_EQ(since("PUT", kConsolePage).size(), 1u);
    EXPECT_EQ(since("PUT", kConsolePage)[0]["body"]["BaselineUri"].asString(), "b") << "the whole resource";
    EXPECT_EQ(consoleInstallState()["State"].asString(), "Staged");
    EXPECT_EQ(cachedInstallState()["State"].asString(), "Staging");
}

// A console State that changed behind the cache's back ends a running tool request with the
// failure of its phase: Staging becomes StageFailed, and installedpendingreboot, matched without
// regard to case, becomes InstallFailed. Pending is left as it was.
TEST_F(Report, ConsoleChangingItsStateEndsTheToolsRequest)
{
    struct Case {
        const char* requestStatus;
        const char* newStatus;  // the tool's request afterwards
    } cases[] = {{"Staging", "StageFailed"},
                 {"installedpendingreboot", "InstallFailed"},
                 {"Activated", "ActivateFailed"},
                 {"Pending", "Pending"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.requestStatus);
        start("Staged", k.requestStatus);
        // Changes the page only. The cache still holds Staged from start(), and that difference is
        // the mismatch.
        plant(kConsolePage, R"({"InstallState":{"State":"Idle"}})");
        // 17 reports the mismatch, but does not stop the report that follows.
        EXPECT_EQ(cache->syncQVToolsToYR(etag, false, false), 17);
        EXPECT_TRUE(log->has("INFO", "State mismatch in YR detected"));
        EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), k.newStatus);
        // An ended request costs two PATCHes, one for RequestStatus and one for
        // UpdateSubOperationAllowed, which turns from Stage to Ignore. For Pending both
        // expectations flip: no PATCH, and Stage stays.
        const bool ended = std::string(k.newStatus) != k.requestStatus;
        EXPECT_EQ(stored(kSettingsPage)["UpdateSubOperationAllowed"].asString(), ended ? "Ignore" : "Stage");
        EXPECT_EQ(since("PATCH", kSettingsPage).size(), ended ? 2u : 0u);
        // The full report follows: the console's Idle may be overwritten.
        EXPECT_EQ(consoleInstallState()["State"].asString(),
                  std::string(k.newStatus) == "ActivateFailed" ? "ActivationFailed" : k.newStatus);
    }
}

TEST_F(Report, WhileAQueuedUpdateRunsOnlyTheShortReport)
{
    start("Staged", "Installing");
    queue({"Pending"});
    // The queue has to be checked first, because the sync relies on the result the cache keeps
    // from it. Staged changing to Pending on the console would otherwise count as a mismatch.
    ASSERT_EQ(cache->checkZemQueuedUpdates(), 86);
    plant(kConsolePage, R"({"InstallState":{"State":"Pending"}})");
    mark();
    EXPECT_EQ(cache->syncQVToolsToYR(etag, false, false), 0) << "no mismatch is looked for";
    EXPECT_TRUE(log->has("WARN", "State in YR name space is pending/uninitialized; skipping update to YR"));
    EXPECT_TRUE(since("PATCH", kConsolePage).empty());
    EXPECT_TRUE(since("PATCH", kSettingsPage).empty());
}

// Splitting keeps empty parts, so "a,,c" gives three arguments, the middle one blank; unsplit it
// stays one argument. An empty string gives no MessageArgs at all, not a list holding one blank.
TEST_F(Report, AdditionalMessageIsTheFirstOfTenEntries)
{
    struct Case {
        const char* args;
        bool split;
        const char* messageArgs;  // JSON, or null: no member
    } cases[] = {{"a,,c", true, R"(["a","","c"])"}, {"a,,c", false, R"(["a,,c"])"}, {"", true, nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.args) + (k.split ? " split" : ""));
        start("Staging", "Staged");
        EXPECT_EQ(cache->setAdditionalMessage(QStringLiteral("KIV.2.9.1.Note"), QString::fromLatin1(k.args),
                                              k.split),
                  0);
        // The list is looked for in the last PATCH to the settings page, whatever was written
        // before it.
        const std::vector<Json::Value> patches = since("PATCH", kSettingsPage);
        ASSERT_FALSE(patches.empty());
        const Json::Value list = patches.back()["body"]["AdditionalMessageIDs"];
        // The list has a fixed length: the new message takes entry 0 and entries 1 to 9 are blank.
        // The "extra" entry planted by start() is gone.
        ASSERT_EQ(list.size(), 10u);
        EXPECT_EQ(list[0]["MessageID"].asString(), "KIV.2.9.1.Note");
        if (k.messageArgs)
            EXPECT_EQ(list[0]["MessageArgs"], parse(std::string(k.messageArgs)));
        else
            EXPECT_FALSE(list[0].isMember("MessageArgs"));
        for (Json::Value::ArrayIndex i = 1; i < 10; ++i)
            EXPECT_EQ(list[i], parse(std::string(R"({"MessageID":""})")));
        // Reported on the whole-resource road.
        EXPECT_EQ(since("PUT", kConsolePage).size(), 1u);
        EXPECT_EQ(consoleInstallState()["AdditionalMessageIDs"].size(), 10u);
    }
}

// The tool says ActivateFailed where the console says ActivationFailed. Each direction has to
// translate, and the comparison has to treat both words as one state, or every sync would see a
// change.
TEST_F(Report, FailedActivationInEachSidesWord)
{
    toolPages(R"({"OperationRequestor":"QVKestrum"})", R"({"RequestStatus":"Activating"})");
    console(R"({"EnableZemQueuedUpdates":true,"InstallState":{"State":"ActivationFailed","MessageID":"m"}})");
    remake(false, false);
    ASSERT_TRUE(cache->isConsoleSettingsReadable());
    EXPECT_EQ(cache->syncYRToQVTools(etag, true), 0);
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "ActivateFailed") << "the tool's word";

    mark();
    EXPECT_EQ(cache->syncYRToQVTools(etag, true), 0);
    EXPECT_TRUE(since("PATCH", kSettingsPage).size() <= 2u) << "the same state: only the schedule";
    EXPECT_TRUE(log->has(
        "INFO", "Not syncing the values from YR, as the State in KIV Settings and YR namespace are same."));

    EXPECT_EQ(cache->syncQVToolsToYR(etag, false, false), 0);
    EXPECT_EQ(consoleInstallState()["State"].asString(), "ActivationFailed") << "the console's word";
    // Drops the cached copy, so that validation works on the page as the report left it.
    cache->invalidateNamespace(QStringLiteral("QvServerSettings"));
    ASSERT_TRUE(cache->isConsoleSettingsReadable());
    EXPECT_EQ(cache->validateServerSettings(), 0) << "the console can read what the tool reported";
}

TEST_F(Report, TaskListToTheConsoleAndInventoryCleared)
{
    toolPages();
    const std::string entry =
        R"({"Properties":{"BaselineSettings":{"Type":"firmware"},"TaskResults":{"TaskState":"Idle"}}})";
    replace(kTaskSettingsPage, R"({"TaskSettings":[)" + entry + "," + entry + "]}");
    plant(kConsoleTaskSettingsPage, R"({"Name":"console tasks"})");
    // Two entries with an argument of 2 leave nothing to send. That is logged as an error, yet the
    // result is 0.
    EXPECT_EQ(cache->syncTaskSettings(2), 0);
    EXPECT_TRUE(log->has("ERROR", "Nothing to sync"));
    EXPECT_TRUE(since("PATCH", kConsoleTaskSettingsPage).empty());

    // A new cache, so the longer list is read from the page instead of the two entries loaded
    // before.
    remake(false, false);
    replace(kTaskSettingsPage, R"({"TaskSettings":[)" + entry + "," + entry + "," + entry + "]}");
    mark();
    EXPECT_EQ(cache->syncTaskSettings(0), 0);
    ASSERT_EQ(since("PATCH", kConsoleTaskSettingsPage).size(), 1u);
    EXPECT_EQ(since("PATCH", kConsoleTaskSettingsPage)[0]["body"]["TaskSettings"].size(), 3u);

    plant(kInventoryPage, R"({"Components":[{"Name":"x"}]})");
    CHIntent inventory;
    // Loads the inventory first, so the clearing has to empty the cached copy as well as the page.
    // Both keep just the two @odata members.
    ASSERT_EQ(cache->getSystemInventory(inventory, etag, true), 0);
    EXPECT_EQ(cache->clearSystemInventory(), 0);
    EXPECT_EQ(stored(kInventoryPage),
              parse(std::string(R"({"@odata.id":"/redfish/v1/Systems/1/qvkiv/systeminventory/",)"
                                R"("@odata.context":"/redfish/v1/$metadata#kiv.kiv/"})")));
    EXPECT_EQ(cache->getNamespaceObject(QStringLiteral("SystemInventory")).memberNames().size(), 2);
}

}  // namespace
