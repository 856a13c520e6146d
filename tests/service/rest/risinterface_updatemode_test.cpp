// The update mode for each shape of the task queue and each side of the
// request, and the questions asked of the console's request: is every member
// understood, the installation options it asks for, whether its state may be
// overwritten, and the clearing of additional message IDs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfacefixture.h"

namespace {

using namespace resttest;

// The requests a case makes matter as much as the mode it ends with, so this fixture adds a count
// of them to what InterfaceTest provides.
class UpdateMode : public InterfaceTest {
protected:
    size_t expandedReads()
    {
        size_t n = 0;
        // Each comparison adds 0 or 1, so n ends as the number of recorded requests whose URI
        // carries the expand query, which is how the queue's entries are read. A repeated try
        // after a failed reply counts again.
        for (const Json::Value& e : since())
            n += e["uri"].asString().find("$expand=.") != std::string::npos;
        return n;
    }
};

// Each case builds the tool's pages, optionally a console request, and a queue, then asks for the
// mode once. The first entry that is neither finished nor skipped decides: Completed, InProgress,
// Pending gives 88, while Pending, InProgress gives 86. With nothing left to do, the recorded
// message or the console's install state separates 87 from 89.
TEST_F(UpdateMode, EachQueueShape)
{
    struct Case {
        const char* name;
        const char* settings;  // merged over the tool's settings
        // A console request that is in use outranks the tool's settings: in the reboot case the
        // tool has the switch off and a completed message, yet the console's switch and state give
        // 87 instead of 85 or 89. An Uninitialized state hands the decision back, so the console's
        // false switch is ignored there and the pending entry gives 86.
        const char* console;   // the console's request, or null: the tool's side
        std::vector<std::string> states;
        const char* answers;  // scripted replies, or null
        // 84 stands for an empty queue and 85 for the switch being off, while 1 reports a failed
        // read. The failure wins over the switch: with the switch off and an unreadable count the
        // result is 1, not 85.
        int mode;
        int count;
        // Zero when the count is 0 or could not be read, since there is then nothing to expand. A
        // queue that reads normally costs one request however many entries it has, even with the
        // switch off. Three appear when the entries' read is answered with 500 each time, because
        // the read is tried three times.
        size_t expanded;
    } cases[] = {
        {"switched off, three pending",
         R"({"EnableZemQueuedUpdates":false})",
         nullptr,
         {"Pending", "Pending", "Pending"},
         nullptr,
         85,
         3,
         1},
        {"empty", "{}", nullptr, {}, nullptr, 84, 0, 0},
        {"pending", "{}", nullptr, {"Completed", "Pending"}, nullptr, 86, 2, 1},
        {"finished, not recorded", R"({"MessageID":"None"})", nullptr, {"Completed"}, nullptr, 87, 1, 1},
        {"finished and recorded",
         R"({"MessageID":"ZemQueuedUpdateCompleted"})",
         nullptr,
         {"Completed"},
         nullptr,
         89,
         1,
         1},
        {"in progress", "{}", nullptr, {"InProgress"}, nullptr, 88, 1, 1},
        {"in progress before pending",
         "{}",
         nullptr,
         {"Completed", "InProgress", "Pending"},
         nullptr,
         88,
         3,
         1},
        {"pending before in progress", "{}", nullptr, {"Pending", "InProgress"}, nullptr, 86, 2, 1},
        {"the console's request, installed pending reboot",
         R"({"MessageID":"ZemQueuedUpdateCompleted","EnableZemQueuedUpdates":false})",
         R"({"InstallState":{"State":"installedpendingreboot"},"EnableZemQueuedUpdates":true,"BaselineUri":"None"})",
         {"Completed"},
         nullptr,
         87,
         1,
         1},
        {"an uninitialized console: the tool's side",
         "{}",
         R"({"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":false,"BaselineUri":"None"})",
         {"Pending"},
         nullptr,
         86,
         1,
         1},
        {"the count cannot be read, switch off",
         R"({"EnableZemQueuedUpdates":false})",
         nullptr,
         {"Pending"},
         R"([{"method":"GET","uri":"/redfish/v1/updateService/updatetaskqueue/","status":500,"count":3}])",
         1,
         0,
         0},
        {"the entries cannot be read",
         "{}",
         nullptr,
         {"Pending"},
         R"([{"method":"GET","uri":"/redfish/v1/updateService/updatetaskqueue/",)"
         R"("body":{"Members":[],"Members@odata.count":1}},)"
         R"({"method":"GET","uri":"/redfish/v1/updateService/updatetaskqueue/","status":500,"count":3}])",
         1,
         1,
         3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        toolPages("{}", k.settings);
        remake(false, false);
        if (k.console) {
            console(k.console);
            // Without this guard, a console request that failed to load could let a case pass or
            // fail on the tool's side instead. A fatal assertion leaves the whole test function,
            // so the remaining cases do not run either.
            ASSERT_TRUE(cache->isConsoleSettingsReadable());
        }
        queue(k.states);
        // Set for each case, with an empty script where none is given, so that the scripted
        // failures of one case are not left for the next.
        answers(k.answers ? k.answers : "[]");
        // Placed after the setup and directly before the call under test, so that expandedReads()
        // counts just the requests of that call.
        mark();
        EXPECT_EQ(cache->checkZemQueuedUpdates(), k.mode);
        // The mode is kept as well as returned, and both must agree, including after a failed
        // read.
        EXPECT_EQ(cache->getQueuedUpdateStatus(), k.mode);
        EXPECT_EQ(cache->taskCount(), k.count);
        // This follows the count and not the mode: when the count is read as 1 but the entries
        // fail, the mode is 1 and there are still queued tasks.
        EXPECT_EQ(cache->hasQueuedTasks(), k.count > 0);
        // The range is wider than the method's name suggests: 87 and 89, where the entries are
        // finished, count as in progress too, while 1, 84 and 85 do not.
        EXPECT_EQ(cache->isQueuedUpdateInProgress(), k.mode >= 86 && k.mode <= 89);
        EXPECT_EQ(expandedReads(), k.expanded);
    }
}

// A queued run that did not reach its end (killed after its last entry's
// patch, or stopped by Zem's failure) left its message behind: once every
// entry is settled, the entries' results decide the mode and the message the
// run should have ended with. A run that did end keeps its own.
TEST_F(UpdateMode, ARunThatDidNotReachItsEndTakesItsMessageFromTheEntries)
{
    // A run's message is replaced when it says in progress or interrupted and no entry is left. A
    // due reset then gives 87, unless another entry failed, which gives 89. The last two cases
    // hold results that would lead to the other mode, to show that a message from a run that ended
    // is not recalculated.
    struct Case {
        const char* name;
        const char* message;  // MessageID as the run left it
        std::vector<std::string> states;
        std::vector<std::string> results;  // each entry's Result MessageId ("": none)
        int mode;
        const char* settled;
    } cases[] = {
        {"killed after its last patch",
         "ZemQueuedUpdateInProgress",
         {"Complete", "Complete"},
         {"Success", ""},
         89,
         "ZemQueuedUpdateCompleted"},
        {"killed, a reset due",
         "ZemQueuedUpdateInProgress",
         {"Complete", "Complete"},
         {"Success", "SystemResetRequired"},
         87,
         "ZemQueuedUpdateRebootRequired"},
        {"killed, a reset due and a failure",
         "ZemQueuedUpdateInProgress",
         {"Complete", "Exception"},
         {"SystemResetRequired", "UpdateFailed"},
         89,
         "ZemQueuedUpdateCompleted"},
        {"interrupted, settled since",
         "ZemQueuedUpdateInterrupted",
         {"Complete"},
         {"Success"},
         89,
         "ZemQueuedUpdateCompleted"},
        {"interrupted, an entry left",
         "ZemQueuedUpdateInterrupted",
         {"Complete", "Pending"},
         {"Success", ""},
         86,
         ""},
        {"ended, a reboot pending", "ZemQueuedUpdateRebootRequired", {"Complete"}, {"Success"}, 87, ""},
        {"ended", "ZemQueuedUpdateCompleted", {"Complete"}, {"SystemResetRequired"}, 89, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The message is spliced into a JSON object, for example
        // {"MessageID":"ZemQueuedUpdateInterrupted"}, and becomes part of the tool's settings for
        // this case.
        toolPages("{}", std::string(R"({"MessageID":")") + k.message + "\"}");
        remake(false, false);
        queue(k.states);
        // The queue's entries are numbered from 1 in their URIs, so results[0] belongs to entry 1.
        // queue() has to run first, because plant() adds the Result to an entry that already
        // carries its state. An empty string leaves that entry without a Result.
        for (size_t i = 0; i < k.results.size(); ++i) {
            if (!k.results[i].empty())
                plant(std::string(kQueueEntries) + std::to_string(i + 1) + "/",
                      R"({"Result":{"MessageId":")" + k.results[i] + "\"}}");
        }
        EXPECT_EQ(cache->checkZemQueuedUpdates(), k.mode);
        // Asked after the mode has been worked out, so that both answers come from the same
        // reading of the entries.
        EXPECT_EQ(cache->settledQueueMessage().toStdString(), k.settled);
    }
}

TEST_F(UpdateMode, AQueueWithoutItsCountThrows)
{
    toolPages();
    replace(kQueue, R"({"Members":[]})");
    EXPECT_THROW(cache->checkZemQueuedUpdates(), std::runtime_error);
}

// validateServerSettings() returns 0 when it understands the whole request and 1 at a refusal.
// Values are compared without regard to case, as the accepted "firmwareonly" shows, but the words
// must be the console's own: ActivationFailed passes and ActivateFailed does not.
TEST_F(UpdateMode, ConsoleRequestMembersMustBeUnderstood)
{
    struct Case {
        const char* name;
        const char* console;
        int result;
        // A problem inside InstallState is recorded twice, once for the inner member and once for
        // InstallState itself. This field names the outer one; the inner records are checked after
        // the loop.
        const char* refused;  // the member named in the ERROR record
    } cases[] = {
        {"all understood",
         R"({"ApplianceUri":"a","BaselineUri":"b","InstallType":"firmwareonly","ForceInstall":false,)"
         R"("Downgrade":true,"Rewrite":false,"InstallSchedule":{},"@odata.type":"t","Name":"n",)"
         R"("InstallState":{"State":"ActivationFailed","MessageID":"m","AdditionalMessageIDs":[],)"
         R"("InstalledStateTimestamp":"t","UpdateSubOperationAllowed":"Ignore","InstallOrStageOccurredViaMode":"v"}})",
         0, nullptr},
        {"an extra member", R"({"BaselineUri":"b","Oem":{}})", 1, "Oem"},
        {"a switch holding text", R"({"forceinstall":"true"})", 1, "forceinstall"},
        {"the tool's word for a failed activation", R"({"InstallState":{"State":"ActivateFailed"}})", 1,
         "InstallState"},
        {"an unknown install state member", R"({"InstallState":{"State":"Staged","Extra":1}})", 1,
         "InstallState"},
        {"an unknown install type", R"({"InstallType":"Everything"})", 1, "InstallType"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        console(k.console);
        // The namespace is dropped before it is read again, since otherwise the previous case's
        // request could still answer from the cache.
        cache->invalidateNamespace(QStringLiteral("QvServerSettings"));
        ASSERT_TRUE(cache->isConsoleSettingsReadable());
        const std::string record =
            k.refused ? std::string("KIV cannot understand member ") + k.refused + " on qvserversettings"
                      : std::string();
        // Two cases are refused with the same InstallState record, so finding the text in the log
        // would not prove that the second one wrote it. Counting before and after does: each
        // refusal must add exactly one.
        const int records = k.refused ? log->count("ERROR", record) : 0;
        EXPECT_EQ(cache->validateServerSettings(), k.result);
        if (k.refused) {
            EXPECT_EQ(log->count("ERROR", record), records + 1);
        }
    }
    EXPECT_TRUE(log->has("ERROR", "KIV cannot understand member Extra in InstallState on qvserversettings"));

    // The check stops at the first member it refuses.
    console(R"({"Oem":{},"Unknown":1,"Other":true})");
    cache->invalidateNamespace(QStringLiteral("QvServerSettings"));
    ASSERT_TRUE(cache->isConsoleSettingsReadable());
    // Remembering the log's length limits the following count to what this one call writes,
    // leaving out the refusals the loop has already logged.
    const size_t before = log->text().size();
    EXPECT_EQ(cache->validateServerSettings(), 1);
    const std::string records = log->text().substr(before);
    size_t refusals = 0;
    // Searching on from one character past each hit counts the records. The request holds three
    // unknown members, so going on after the first refusal would give 3 instead of 1.
    for (size_t at = records.find("KIV cannot understand member"); at != std::string::npos;
         at = records.find("KIV cannot understand member", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u);
    EXPECT_TRUE(log->has("ERROR", "KIV cannot understand member State in InstallState on qvserversettings"));
}

TEST_F(UpdateMode, InstallationOptionsFromTheConsolesRequest)
{
    struct Case {
        const char* console;
        // ForceInstall alone turns on both rewrite and downgrade, and for FirmwareAndOSDrivers
        // firmware and software as well. With explicit switches, as in the fifth case, rewrite and
        // downgrade follow those and the firmware and software pair stays off. The firmware-only
        // types set firmware regardless of ForceInstall.
        bool rewrite, downgrade, firmware, software;
    } cases[] = {
        {R"({"InstallType":"FirmwareAndOSDrivers","ForceInstall":true})", true, true, true, true},
        {R"({"InstallType":"firmwareonlyoffline","ForceInstall":true})", true, true, true, false},
        {R"({"InstallType":"FirmwareOnly","ForceInstall":false})", false, false, true, false},
        {R"({"InstallType":"FirmwareAndOSDrivers","ForceInstall":false})", false, false, false, false},
        {R"({"InstallType":"FirmwareAndOSDrivers","ForceInstall":true,"Downgrade":true,"Rewrite":false})",
         false, true, false, false},
        {R"({"InstallType":"FirmwareOnly","ForceInstall":true,"Downgrade":false,"Rewrite":true})", true,
         false, true, false},
        {R"({"InstallType":"FirmwareOnly","ForceInstall":true,"Downgrade":true})", true, true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.console);
        console(k.console);
        cache->invalidateNamespace(QStringLiteral("QvServerSettings"));
        ASSERT_TRUE(cache->isConsoleSettingsReadable());
        // A new, empty object for each case, so that a switch set by an earlier request cannot
        // satisfy a later one.
        const HSharedPtr options(new CHIntent());
        EXPECT_EQ(cache->buildInstallationOptions(
                      cache->getNamespaceObject(QStringLiteral("QvServerSettings")), options),
                  0);
        bool ok = false;
        EXPECT_EQ(options->getBool(QStringLiteral("Rewrite"), ok), k.rewrite);
        EXPECT_EQ(options->getBool(QStringLiteral("Downgrade"), ok), k.downgrade);
        EXPECT_EQ(options->getBool(QStringLiteral("FirmwareOnly"), ok), k.firmware);
        EXPECT_EQ(options->getBool(QStringLiteral("SoftwareOnly"), ok), k.software);
    }
}

// A Pending candidate is refused when the reference holds another state, but accepted when the
// reference is Pending as well, whatever the letter case. Uninitialized is refused, and so is a
// candidate with no install state. Installing is accepted even though its reference has no state
// to compare with.
TEST_F(UpdateMode, ConsoleStateMayBeOverwrittenUnlessPendingOrUninitialized)
{
    struct Case {
        const char* candidate;
        const char* reference;
        bool updatable;
    } cases[] = {
        {R"({"InstallState":{"State":"Pending"}})", R"({"InstallState":{"State":"Staged"}})", false},
        {R"({"InstallState":{"State":"pending"}})", R"({"InstallState":{"State":"Pending"}})", true},
        {R"({"InstallState":{"State":"Installing"}})", R"({"Name":"x"})", true},
        {R"({"InstallState":{"State":"UNINITIALIZED"}})", R"({"Name":"x"})", false},
        {R"({"Name":"no install state"})", R"({"Name":"x"})", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.candidate);
        EXPECT_EQ(cache->isInstallStateUpdatable(*object(k.candidate), *object(k.reference)), k.updatable);
    }
    EXPECT_EQ(cache->compareInstallStates(*object(R"({"InstallState":{"State":"Staged"}})"),
                                          *object(R"({"InstallState":{"State":"staged"}})")),
              0);
    EXPECT_NE(cache->compareInstallStates(*object(R"({"InstallState":{"State":"Staged"}})"),
                                          *object(R"({"InstallState":{"Other":1}})")),
              0);
    // Two missing states do not count as equal: the first object has no InstallState and the
    // second has one without a State, and the answer is -1, not 0.
    EXPECT_EQ(
        cache->compareInstallStates(*object(R"({"Name":"x"})"), *object(R"({"InstallState":{"Other":1}})")),
        -1);
    // Objects with an empty or absent MessageID are left out and the others keep their order, so
    // four objects yield two IDs.
    EXPECT_EQ(CRISInterface::collectMessageIds({object(R"({"MessageID":"a"})"), object(R"({"MessageID":""})"),
                                                object(R"({"Other":1})"), object(R"({"MessageID":"b"})")}),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));
}

// The IDs sit at the top level of the tool's settings but inside InstallState on the console's
// page. Clearing the console's side therefore has to rewrite a nested object, and the checks on
// State and BaselineUri show that the neighbours at both levels survive.
TEST_F(UpdateMode, AdditionalMessageIdsAreClearedOnBothSides)
{
    toolPages(R"({"OperationRequestor":"QVKestrum"})", R"({"AdditionalMessageIDs":[{"MessageID":"old"}]})");
    console(
        R"({"BaselineUri":"b","InstallState":{"State":"Staged","AdditionalMessageIDs":[{"MessageID":"old"}]}})");
    cache->loadNamespace(QStringLiteral("QVKIV"), etag);
    EXPECT_EQ(cache->clearAdditionalMessageIds(true), 0);
    EXPECT_FALSE(stored(kSettingsPage).isMember("AdditionalMessageIDs"));
    EXPECT_FALSE(stored(kConsolePage)["InstallState"].isMember("AdditionalMessageIDs"));
    EXPECT_EQ(stored(kConsolePage)["InstallState"]["State"].asString(), "Staged");
    EXPECT_EQ(stored(kConsolePage)["BaselineUri"].asString(), "b");

    // The console's side only when asked.
    plant(kSettingsPage, R"({"AdditionalMessageIDs":[{"MessageID":"again"}]})");
    plant(kConsolePage, R"({"InstallState":{"AdditionalMessageIDs":[{"MessageID":"again"}]}})");
    // Both pages hold IDs again, so the flag alone explains why one page loses them and the other
    // keeps them.
    EXPECT_EQ(cache->clearAdditionalMessageIds(false), 0);
    EXPECT_FALSE(stored(kSettingsPage).isMember("AdditionalMessageIDs"));
    EXPECT_TRUE(stored(kConsolePage)["InstallState"].isMember("AdditionalMessageIDs"));
}

// The cached copy of the settings is older than the stored page, and the fresh read fails. Sending
// the cached copy would wipe out the other process's baseline, so the clearing must give up with a
// non-zero result and leave both pages as they are.
TEST_F(UpdateMode, AdditionalMessageIdsAreNotClearedOverAPageThatCouldNotBeRead)
{
    toolPages(R"({"OperationRequestor":"QVKestrum"})", R"({"AdditionalMessageIDs":[{"MessageID":"old"}]})");
    console(
        R"({"BaselineUri":"b","InstallState":{"State":"Staged","AdditionalMessageIDs":[{"MessageID":"old"}]}})");
    cache->loadNamespace(QStringLiteral("QVKIV"), etag);
    // Loading the page now puts a copy without UriBaseline into the cache, which is the copy that
    // must not be sent later.
    cache->loadNamespace(QStringLiteral("Settings"), etag);
    // Another process sets a baseline after this one read the page.
    plant(kSettingsPage, R"({"UriBaseline":"https://h/new.iso"})");
    // The reply is scripted three times because a failing read is repeated; with fewer, a later
    // try could succeed and the case would no longer test a failure.
    answers(std::string(R"([{"method":"GET","uri":")") + kSettingsPage + R"(","status":500,"count":3}])");
    mark();
    EXPECT_NE(cache->clearAdditionalMessageIds(true), 0);
    EXPECT_TRUE(since("PUT", kSettingsPage).empty()) << "the stale page is not sent";
    // The console's page is readable here, yet it is not written either: the failure on the tool's
    // side ends the operation for both.
    EXPECT_TRUE(since("PUT", kConsolePage).empty());
    EXPECT_EQ(stored(kSettingsPage)["UriBaseline"].asString(), "https://h/new.iso");
    EXPECT_TRUE(stored(kSettingsPage).isMember("AdditionalMessageIDs"));
}

TEST_F(UpdateMode, ScheduleWords)
{
    // Both arrays are indexed by the status code. The display words are coarser than the stored
    // names: codes 2, 4, 5 and 6 are all shown as Waiting but have four different names.
    const char* display[] = {"Idle",    "Idle",    "Waiting",     "Missed",    "Waiting",
                             "Waiting", "Waiting", "In Progress", "Completed", "Idle"};
    const char* names[] = {"Idle",
                           "Idle",
                           "Pending",
                           "CouldNotHonor",
                           "WaitingForStageAndDeploy",
                           "WaitingForRetryStageAndDeploy",
                           "WaitingForDeploy",
                           "ScheduleDeployInProgress",
                           "Completed",
                           "Idle"};
    toolPages("{}", R"({"Schedule":{"DateTime":"2031-01-01T00:00:00Z","ScheduleOptions":""}})");
    cache->loadNamespace(QStringLiteral("Settings"), etag);
    for (int code = 0; code <= 9; ++code) {
        SCOPED_TRACE(code);
        cache->setScheduleStatus(code, etag);
        EXPECT_EQ(cache->getScheduleStatusText().toStdString(), display[code]);
        EXPECT_EQ(CRISInterface::scheduleStatusName(code).toStdString(), names[code]);
        // Waiting and running codes are active. Code 3, a missed schedule, is not, although it
        // lies between active ones, and neither is 8, which has completed.
        EXPECT_EQ(cache->isScheduleActive(), code == 2 || (code >= 4 && code <= 7));
    }
    EXPECT_EQ(cache->getScheduleOption().toStdString(), "StageImmediatelyAndRetryAtDeployTime");
    EXPECT_EQ(cache->getScheduledDateTime().toStdString(), "2031-01-01T00:00:00Z");
    // The page holds the name for the last code set, 9, so setScheduleStatus() writes to the
    // stored page and not just to the cache. The planted date is still there after ten such
    // writes.
    EXPECT_EQ(stored(kSettingsPage)["Schedule"]["ScheduleStatus"].asString(), "Idle");
}

}  // namespace
