// The console's request brought into the tool against the simulator: the
// operation requestor, the gate and the copy into "Settings" in its order,
// the schedule table with its minute test against the processor's clock, and
// the reset of the tool's request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfacefixture.h"
#include "platform/global.h"

namespace {

using namespace resttest;

// A bare member without braces, to be spliced into a larger object.
const char kSchedule[] =
    R"("InstallSchedule":{"DateTime":"2031-01-01T00:00:00Z","ScheduleOptions":"StageImmediately"})";

// Plants a console request and a tool state, runs one step of the copy and checks the settings
// page, the order of the writes or the schedule status the cache holds.
class Sync : public InterfaceTest {
protected:
    // The members PATCHed onto the settings page since the mark, in order.
    std::vector<std::string> patchedSettings()
    {
        // Keys of separate PATCHes keep the order of sending. Within one body JsonCpp returns them
        // sorted by name, so the order there says nothing about the sender.
        std::vector<std::string> keys;
        for (const Json::Value& e : since("PATCH", kSettingsPage))
            for (const std::string& key : e["body"].getMemberNames())
                keys.push_back(key);
        return keys;
    }
    // Takes the ID from the program's own table by its code, so the tests need not spell it out.
    static std::string messageId(int code)
    {
        QString id;
        CGlobal::messageId(code, id);
        return id.toStdString();
    }
};

// An unreadable console or an uninitialized one takes the requestor away from QVKestrum; pending,
// in either case of letters, gives it to QVKestrum. In another state the queued updates switch
// decides, and switched off it changes nothing. Only the uninitialized console also resets the
// tool's request, and only if QVKestrum was the requestor; a different name is kept.
TEST_F(Sync, OperationRequestorFollowsTheConsole)
{
    struct Case {
        const char* name;
        bool readable;
        const char* console;
        const char* before;
        const char* after;
        bool reset;  // the tool's request put back to idle
    } cases[] = {
        {"console unreadable", false, R"({"InstallState":{"State":"Pending"}})", "QVKestrum",
         "OS Administrator", false},
        {"pending", true, R"({"InstallState":{"State":"pending"}})", "OS Administrator", "QVKestrum", false},
        {"uninitialized after the console's request", true, R"({"InstallState":{"State":"Uninitialized"}})",
         "QVKestrum", "OS Administrator", true},
        {"uninitialized, another requestor", true, R"({"InstallState":{"State":"Uninitialized"}})",
         "Ostrand Relay Kit", "Ostrand Relay Kit", false},
        {"another state, queued updates on", true,
         R"({"InstallState":{"State":"Staged"},"EnableZemQueuedUpdates":true})", "OS Administrator",
         "QVKestrum", false},
        {"another state, queued updates off", true,
         R"({"InstallState":{"State":"Staged"},"EnableZemQueuedUpdates":false})", "OS Administrator",
         "OS Administrator", false},
        {"no install state", true, R"({"BaselineUri":"b"})", "QVKestrum", "QVKestrum", false},
        {"unreadable, the administrator's", false, R"({"BaselineUri":"b"})", "OS Administrator",
         "OS Administrator", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // RequestStatus starts as Staged in each case, so Idle afterwards can only come from the
        // reset.
        toolPages(std::string(R"({"OperationRequestor":")") + k.before + "\"}",
                  R"({"RequestStatus":"Staged","UriBaseline":"http://b/bundle.iso"})");
        console(k.console);
        // The failing answer covers three GETs, so repeated attempts at one read fail too.
        // Readable cases set an empty list, which keeps the first case's failures out of the later
        // ones.
        answers(k.readable ? "[]"
                           : std::string(R"([{"method":"GET","uri":")") + kConsolePage +
                                 R"(","status":500,"count":3}])");
        remake(false, false);
        EXPECT_EQ(cache->updateOperationRequestor(etag), 0);
        EXPECT_EQ(stored(kToolRoot)["OperationRequestor"].asString(), k.after);
        EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), k.reset ? "Idle" : "Staged");
    }
    EXPECT_TRUE(log->has("INFO", "Unable to read from qvserversettings"));
}

TEST_F(Sync, RefreshReloadsWhatItIsAskedToAndSetsTheRequestor)
{
    toolPages(R"({"OperationRequestor":"OS Administrator"})");
    console(R"({"InstallState":{"State":"Pending"}})");
    plant(kQueue, R"({"Members":[],"Members@odata.count":0})");
    // Loaded beforehand, so the GETs counted below show that the refresh reads pages the cache
    // already has.
    cache->loadNamespace(QStringLiteral("QVKIV"), etag);
    mark();
    EXPECT_EQ(cache->refreshNamespaces(true, true, true, true, etag), 0);
    EXPECT_EQ(since("GET", kToolRoot).size(), 3u) << "reloaded, read back after two writes";
    EXPECT_EQ(since("GET", kSettingsPage).size(), 1u);
    EXPECT_EQ(since("GET", kConsolePage).size(), 1u);
    EXPECT_EQ(since("GET", kQueue).size(), 1u);
    // The requestor is set from the console's Pending, so it depends on the console page being
    // readable during the refresh.
    EXPECT_EQ(stored(kToolRoot)["OperationRequestor"].asString(), "QVKestrum");
    EXPECT_TRUE(log->has("INFO", "Successfully set the Operation Requestor to QVKestrum"));
    EXPECT_NE(stored(kToolRoot)["LastOperationTime"].asString(), "None");

    // A failed reload ends it with its result.
    answers(std::string(R"([{"method":"GET","uri":")") + kSettingsPage + R"(","status":500,"count":3}])");
    mark();
    // The settings read fails, so the call returns 1 and goes no further.
    EXPECT_EQ(cache->refreshNamespaces(true, true, false, false, etag), 1);
    EXPECT_TRUE(since("GET", kConsolePage).empty());
}

// Checks which settings are written and in which order. Whatever the gate decides, the schedule
// and UpdateSubOperationAllowed are written at the end; a refusal only leaves out the members
// before them. The gate refuses an unforced Staged request, an equal state, an offline request
// online, a missing switch and an uninitialized console.
TEST_F(Sync, ConsoleRequestIsCopiedInItsOrder)
{
    const std::string request = R"("BaselineUri":"http://baseline/bundle.iso","InstallType":"FirmwareOnly",)"
                                R"("EnableZemQueuedUpdates":true,)" +
                                std::string(kSchedule);
    // The inside of InstallState without its State, which each case puts in front.
    const std::string installState =
        R"("MessageID":"KIV.2.9.1.Console","AdditionalMessageIDs":[{"MessageID":"a"}],)"
        R"("UpdateSubOperationAllowed":"Stage")";
    // The status write of the schedule, then the schedule itself.
    struct Case {
        const char* name;
        const char* state;
        bool force;
        // The tool's state before the sync. "staged" against the console's "Staged" counts as the
        // same state, so case does not matter, and even a forced copy is refused.
        const char* requestStatus;
        const char* extra;  // further members of the console's request
        // Compared in full, so an additional write or a changed order fails the case. The forced
        // Staged request writes neither UriBaseline nor InstallOrStageOccurredViaMode, while the
        // unforced Pending one writes both.
        std::vector<std::string> keys;
    } cases[] = {
        {"forced",
         "Staged",
         true,
         "Idle",
         "",
         {"RequestStatus", "IgnoreWarnings", "MessageID", "AdditionalMessageIDs", "InstallationOptions",
          "Schedule", "Schedule", "UpdateSubOperationAllowed"}},
        {"pending, not forced",
         "Pending",
         false,
         "Idle",
         "",
         {"RequestStatus", "IgnoreWarnings", "UriBaseline", "MessageID", "AdditionalMessageIDs",
          "InstallOrStageOccurredViaMode", "InstallationOptions", "Schedule", "Schedule",
          "UpdateSubOperationAllowed"}},
        {"the gate refuses a staged request unforced",
         "Staged",
         false,
         "Idle",
         "",
         {"Schedule", "Schedule", "UpdateSubOperationAllowed"}},
        {"forced, the same state",
         "Staged",
         true,
         "staged",
         "",
         {"Schedule", "Schedule", "UpdateSubOperationAllowed"}},
        {"an offline request online",
         "Pending",
         true,
         "Idle",
         R"(,"InstallType":"firmwareonlyoffline")",
         {"Schedule", "Schedule", "UpdateSubOperationAllowed"}},
        {"no switch",
         "Pending",
         true,
         "Idle",
         R"(,"EnableZemQueuedUpdates":"yes")",
         {"Schedule", "Schedule", "UpdateSubOperationAllowed"}},
        {"uninitialized",
         "Uninitialized",
         true,
         "Idle",
         "",
         {"Schedule", "Schedule", "UpdateSubOperationAllowed"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        toolPages("{}", std::string(R"({"RequestStatus":")") + k.requestStatus +
                            R"(","EnableZemQueuedUpdates":true})");
        Json::Value page =
            parse("{" + request + R"(,"InstallState":{"State":")" + k.state + "\"," + installState + "}}");
        // The extra text begins with a comma, which is cut off to make an object of it:
        // ,"InstallType":"x" becomes {"InstallType":"x"}. Empty text becomes {}.
        const Json::Value extra = parse("{" + std::string(k.extra).substr(k.extra[0] ? 1 : 0) + "}");
        // Assigning by key replaces a member the request already has.
        // "EnableZemQueuedUpdates":"yes" thus takes the place of true, and as a string it does not
        // count as switched on.
        for (const std::string& key : extra.getMemberNames())
            page[key] = extra[key];
        console(compact(page));
        remake(false, false);
        // The console page must be loaded before the sync, which otherwise returns 1 without
        // sending anything, as the end of this test shows.
        ASSERT_TRUE(cache->isConsoleSettingsReadable());
        // Leaves the loading out of the writes that are compared.
        mark();
        EXPECT_EQ(cache->syncYRToQVTools(etag, k.force), 0);
        EXPECT_EQ(patchedSettings(), k.keys);
    }
    EXPECT_TRUE(log->has("WARN", "Could not sync the values as OS Settings State is: Staged"));
    EXPECT_TRUE(log->has(
        "ERROR", "Not syncing the values from YR, as Environment is Online but the request is Offline"));
    EXPECT_TRUE(log->has(
        "INFO", "Not syncing the values from YR, as the State in KIV Settings and YR namespace are same."));

    // What the copy wrote, forced and not.
    toolPages("{}", R"({"RequestStatus":"Idle"})");
    // BaselineUri appears twice in this text and the later value counts. "NULL" is stored in the
    // settings as "None".
    console("{" + request + R"(,"InstallState":{"State":"Pending",)" + installState +
            R"(},"BaselineUri":"NULL"})");
    remake(false, false);
    ASSERT_TRUE(cache->isConsoleSettingsReadable());
    EXPECT_EQ(cache->syncYRToQVTools(etag, false), 0);
    const Json::Value settings = stored(kSettingsPage);
    EXPECT_EQ(settings["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(settings["UriBaseline"].asString(), "None");
    // The console's MessageID is not taken over but blanked, while its additional IDs are copied.
    EXPECT_EQ(settings["MessageID"].asString(), "");
    EXPECT_EQ(settings["AdditionalMessageIDs"][0]["MessageID"].asString(), "a");
    // InstallType arrives as a word and is stored as a flag of that name in InstallationOptions.
    EXPECT_TRUE(settings["InstallationOptions"]["FirmwareOnly"].asBool());
    EXPECT_EQ(settings["OperationMode"].asString(), "Online");
    EXPECT_EQ(settings["UpdateSubOperationAllowed"].asString(), "Stage");
    // DateTime and ScheduleOptions come from the console. The other members get fixed starting
    // values, apart from ScheduleStatus, which follows from the state.
    EXPECT_EQ(settings["Schedule"],
              parse(std::string(R"({"DateTime":"2031-01-01T00:00:00Z",)"
                                R"("ScheduleOptions":"StageImmediately","ScheduleType":"",)"
                                R"("Recurrence":1,"ScheduledDelayedDateTime":"",)"
                                R"("ScheduleStatus":"Waiting"})")));
    EXPECT_TRUE(log->has("INFO", "Zem Interface : Set the Operation mode to Online"));

    // Unreadable console: nothing.
    remake(false, false);
    // The new cache has not loaded the console page, so the sync stops before its first request.
    mark();
    EXPECT_EQ(cache->syncYRToQVTools(etag, true), 1);
    EXPECT_TRUE(since().empty());
}

// The counterpart of the offline request refused online: in the offline environment the same kind
// of request is copied.
TEST_F(Sync, OfflineRequestInTheOfflineEnvironment)
{
    toolPages("{}", R"({"RequestStatus":"Idle","WaitTimeInSeconds":0})");
    // 4294967396 is 2^32 + 100, so cutting it to 32 bits leaves 100. The settings start with 0,
    // which makes the written value visible.
    console(
        R"({"InstallType":"FirmwareOnlyOffline","EnableZemQueuedUpdates":true,"WaitTimeInSeconds":4294967396,)"
        R"("InstallState":{"State":"Pending"}})");
    // The first argument makes the environment offline.
    remake(true, false);
    ASSERT_TRUE(cache->isConsoleSettingsReadable());
    EXPECT_EQ(cache->syncYRToQVTools(etag, true), 0);
    EXPECT_EQ(stored(kSettingsPage)["OperationMode"].asString(), "Offline");
    EXPECT_EQ(stored(kSettingsPage)["WaitTimeInSeconds"].asInt(), 100) << "the low 32 bits";
    EXPECT_TRUE(log->has("INFO", "Zem Interface : Set the Operation mode to Offline"));
    EXPECT_EQ(stored(kSettingsPage)["Schedule"]["ScheduleStatus"].asString(), "Idle") << "no schedule time";
}

// The status follows from the state first, then from the mode, the options, the additional message
// or the self-update flag, depending on the state. Scheduled gives 3 with the missed message and 6
// with none. For InstallFailed the automatic mode outweighs the missed message and gives 8.
// Installing gives 7 for the automatic mode or a self-update, and otherwise leaves the status
// alone.
TEST_F(Sync, ScheduleTable)
{
    // The additional messages that steer the table, looked up by code.
    const std::string missed = messageId(64), retry = messageId(71);
    struct Case {
        const char* state;
        const char* via;
        const char* options;
        std::string messageId;  // of AdditionalMessageIDs
        bool selfUpdate;
        // 0 stands for a row that matches no rule, such as StageFailed without StagedInAutoMode.
        // The status set before the call then has to survive.
        int code;  // 0: unchanged (the held 5)
    } cases[] = {
        {"Pending", "", "StageAlongWithDeploy", "", false, 4},
        {"pending", "", "StageImmediately", "", false, 2},
        {"Staging", "", "StageAlongWithDeploy", "", false, 4},
        {"Staged", "", "StageImmediately", "", false, 6},
        {"Staged", "StagedInAutoMode", "StageAlongWithDeploy", "", false, 7},
        {"Staged", "stagedinautomode", "StageImmediately", "", false, 6},
        {"StageFailed", "StagedInAutoMode", "StageImmediately", "", false, 3},
        {"StageFailed", "StagedInAutoMode", "StageAlongWithDeploy", "", false, 8},
        {"StageFailed", "", "StageImmediately", "", false, 0},
        {"Scheduled", "", "", missed, false, 3},
        {"Scheduled", "", "", retry, false, 5},
        {"Scheduled", "", "", "", false, 6},
        {"Installing", "DeployedInAutoMode", "", "", false, 7},
        {"Installing", "", "", "", true, 7},
        {"Installing", "", "", "", false, 0},
        {"InstallFailed", "DeployedInAutoMode", "", missed, false, 8},
        {"InstalledPendingReboot", "", "", "", true, 8},
        {"Activating", "", "", missed, false, 3},
        {"Activated", "", "", retry, false, 5},
        {"ActivateFailed", "", "StageAlongWithDeploy", "", false, 4},
        {"ActivationFailed", "", "StageImmediately", "", false, 6},
        {"ScheduleFailed", "", "", "", false, 3},
        {"Idle", "", "StageAlongWithDeploy", "", false, 1},
        {"Uninitialized", "", "", "", false, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.state) + " via " + k.via + " " + k.options + " " + k.messageId);
        // The self-update flag is read from the tool's root page, not from the console's request.
        toolPages(k.selfUpdate ? R"({"IsSelfUpdate":true})" : R"({"IsSelfUpdate":false})");
        remake(false, false);
        // Sets a known status before each row, so an unchanged one can be told from the row's own
        // result.
        cache->setScheduleStatus(5, etag);
        const HSharedPtr console = object(
            std::string(R"({"InstallState":{"State":")") + k.state +
            R"(","InstallOrStageOccurredViaMode":")" + k.via + R"(","AdditionalMessageIDs":[{"MessageID":")" +
            k.messageId + R"("}]},"InstallSchedule":{"DateTime":"2031-01-01T00:00:00Z","ScheduleOptions":")" +
            k.options + "\"}}");
        const HSharedPtr schedule(new CHIntent());
        // The state is passed separately from the console object, so the caller has to keep the
        // two in agreement, as this call does.
        cache->buildScheduleFromYR(QString::fromLatin1(k.state), *console, schedule, etag);
        EXPECT_EQ(cache->getScheduleStatus(), k.code ? k.code : 5);
        bool ok = false;
        // The schedule carries the status as text, and it has to match the code the cache holds,
        // also when no rule applied.
        EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleStatus"), ok), cache->getScheduleStatusText());
    }
}

// The schedule counts as passed only after 60 full seconds. With the clock at 07:08:09, 07:07:10
// is 59 seconds back and gives 6, while 07:07:09 is exactly 60 and gives 7. A later time or
// unreadable text counts as not passed.
TEST_F(Sync, ScheduleTimeAWholeMinutePastTheProcessorsClock)
{
    toolPages();
    // The comparison uses the processor's clock, not that of the machine running the tests, so the
    // boundary can be hit to the second.
    setState("processor.dateTime", R"("2031-05-06T07:08:09Z")");
    struct Case {
        const char* dateTime;
        int code;
    } cases[] = {{"2031-05-06T07:07:10Z", 6},
                 {"2031-05-06T07:07:09Z", 7},
                 {"2031-05-06T07:00:00Z", 7},
                 {"2031-05-06T07:09:09Z", 6},
                 {"not a time", 6}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dateTime);
        const HSharedPtr console =
            object(std::string(R"({"InstallState":{"State":"Staged",)"
                               R"("InstallOrStageOccurredViaMode":"StagedInAutoMode"},)"
                               R"("InstallSchedule":{"DateTime":")") +
                   k.dateTime + R"(","ScheduleOptions":"StageImmediatelyAndRetryAtDeployTime"}})");
        const HSharedPtr schedule(new CHIntent());
        cache->buildScheduleFromYR(QStringLiteral("Staged"), *console, schedule, etag);
        EXPECT_EQ(cache->getScheduleStatus(), k.code);
    }

    // No schedule time: idle, and nothing written.
    mark();
    const HSharedPtr schedule(new CHIntent());
    // Without a DateTime the rest of the console's schedule is ignored too: the option "x" does
    // not reach the result, which holds only the starting values.
    cache->buildScheduleFromYR(QStringLiteral("Pending"),
                               *object(R"({"InstallSchedule":{"ScheduleOptions":"x"}})"), schedule, etag);
    EXPECT_EQ(cache->getScheduleStatus(), 1);
    EXPECT_TRUE(since("PATCH", kSettingsPage).empty());
    EXPECT_EQ(parse(schedule->toJson()),
              parse(std::string(R"({"DateTime":"","ScheduleOptions":"","ScheduleType":"",)"
                                R"("Recurrence":1,"ScheduledDelayedDateTime":"",)"
                                R"("ScheduleStatus":"Idle"})")));
}

TEST_F(Sync, ScheduleStatusNeedsASchedule)
{
    toolPages();
    Json::Value settings = stored(kSettingsPage);
    // Without a Schedule member the status has no place on the page. The call returns 1 but keeps
    // the code in the cache, so getScheduleStatus() can differ from what the tool's page says.
    settings.removeMember("Schedule");
    replace(kSettingsPage, compact(settings));
    EXPECT_EQ(cache->setScheduleStatus(6, etag), 1);
    EXPECT_EQ(cache->getScheduleStatus(), 6) << "held all the same";
    EXPECT_TRUE(log->has("INFO", "Schedule is null in KIV settings unable to set status = Waiting."));
}

// Members that already have their idle value are not written. MessageID is blank here, so four of
// the five go out, RequestStatus first.
TEST_F(Sync, ResetWritesTheFiveMembersThatDiffer)
{
    toolPages("{}", R"({"RequestStatus":"Staged","MessageID":"","UriBaseline":"http://b/bundle.iso",)"
                    R"("UriBaselineVersion":"1.0","AdditionalMessageIDs":[]})");
    // The cached settings are what the reset compares with, so they have to be loaded first.
    cache->loadNamespace(QStringLiteral("Settings"), etag);
    mark();
    EXPECT_EQ(cache->resetRequestState(etag), 0);
    EXPECT_EQ(patchedSettings(), (std::vector<std::string>{"RequestStatus", "AdditionalMessageIDs",
                                                           "UriBaseline", "UriBaselineVersion"}));
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Idle");
    // A null value also has size 0 in JsonCpp, so the type is checked separately: the list must be
    // emptied, not removed.
    EXPECT_TRUE(stored(kSettingsPage)["AdditionalMessageIDs"].isArray());
    EXPECT_EQ(stored(kSettingsPage)["AdditionalMessageIDs"].size(), 0u);

    mark();
    // An empty list is accepted with result 0, but causes no request of any kind, not even a read.
    EXPECT_EQ(
        cache->setHIntentList(QStringLiteral("DeployResults"), QStringLiteral("X"), HIntentList(), etag), 0);
    EXPECT_TRUE(since().empty());

    // The first write refused, the others taken: the reset reports the refusal.
    plant(kSettingsPage, R"({"RequestStatus":"Staged","UriBaseline":"http://b/bundle.iso"})");
    // The last argument forces a new read. The cache still holds the idle values of the first
    // reset, and against those the second one would find nothing to write.
    cache->loadNamespace(QStringLiteral("Settings"), etag, true);
    // The three refusals are used up by the attempts at RequestStatus, so the writes after it get
    // through.
    answers(std::string(R"([{"method":"PATCH","uri":")") + kSettingsPage + R"(","status":500,"count":3}])");
    // A failed write does not end the reset, so after 18 the settings can be partly reset:
    // RequestStatus is still Staged, but UriBaseline is already None.
    EXPECT_EQ(cache->resetRequestState(etag), 18);
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(stored(kSettingsPage)["UriBaseline"].asString(), "None");
}

}  // namespace
