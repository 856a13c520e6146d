// The namespace cache against the simulator: what is loaded once and what
// every time, the failure report, the console's namespaces skipped, typed
// reads with their errors and typed writes with what they send.
#include <gtest/gtest.h>

#include <QDateTime>
#include <functional>
#include <stdexcept>
#include <string>

#include "interfacefixture.h"

namespace {

using namespace resttest;

// Looked for with find() in the captured standard output, so just this closing part of the failure
// report is pinned and the text before it may vary.
const char kFailureTail[] =
    "The configuration changes for the command will be saved once the details are provided";

// Each test checks two sides of the cache: what a call returns, and which requests reached the
// simulator since the last mark().
class Cache : public InterfaceTest {
protected:
    // The exchanges of one URI since the mark, any method.
    size_t exchangesOf(const std::string& uri)
    {
        size_t n = 0;
        for (const Json::Value& e : since())
            n += QString::fromStdString(e["uri"].asString())
                     .compare(QString::fromStdString(uri), Qt::CaseInsensitive) == 0;
        return n;
    }
    // Turns the outcome of a call into a text that can be compared. A call that does not throw
    // gives "no exception", so a missing error shows up as a plain mismatch; an exception of
    // another type is not caught here and fails the test through the framework.
    std::string message(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no exception";
    }
};

TEST_F(Cache, NamespacesLoadOnceUntilInvalidatedTheQueueEveryTime)
{
    toolPages();
    // An empty queue makes the expected count 0 while the page still exists, so each read has
    // something to load.
    plant(kQueue, R"({"Members":[],"Members@odata.count":0})");
    // Two identical rounds are what tells the namespaces apart: one that is kept shows one GET
    // afterwards, one that is loaded for each read shows two.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cache->getString(QStringLiteral("QVKIV"), QStringLiteral("Mode"), etag).toStdString(),
                  "autostage");
        EXPECT_EQ(cache->getBool(QStringLiteral("Settings"), QStringLiteral("RebootAllowed"), etag), false);
        EXPECT_EQ(
            cache->getInteger(QStringLiteral("updatetaskqueue"), QStringLiteral("Members@odata.count"), etag),
            0);
    }
    // No mark() comes between the checks on the tool page, so its count adds up: 1 after both
    // rounds, 2 after the invalidation and the read that follows it, 3 after the forced read.
    EXPECT_EQ(since("GET", kToolRoot).size(), 1u);
    EXPECT_EQ(since("GET", kSettingsPage).size(), 1u);
    EXPECT_EQ(since("GET", kQueue).size(), 2u);
    cache->invalidateNamespace(QStringLiteral("QVKIV"));
    cache->getString(QStringLiteral("QVKIV"), QStringLiteral("Mode"), etag);
    EXPECT_EQ(since("GET", kToolRoot).size(), 2u);
    CHIntent tool;
    // The namespace was loaded by the read just above, so a third GET can come only from the last
    // argument, which forces a load.
    EXPECT_EQ(cache->getQVTools(tool, etag, true), 0);
    EXPECT_EQ(since("GET", kToolRoot).size(), 3u) << "forced";

    // The tool's task settings: each load first pushes the console's task
    // list, and nothing loads them again.
    plant(kConsoleTaskSettingsPage,
          R"({"TaskSettings":[{"Properties":{"BaselineSettings":{"Type":"firmware"},)"
          R"("TaskResults":{"TaskState":"Pending"}}}]})");
    mark();
    CHIntent tasks;
    EXPECT_EQ(cache->getTaskSettings(tasks, etag), 0);
    // The whole sequence is compared, so an extra or reordered request fails the test. The
    // console's list has to be PUT to the processor's page before the GETs of that page, or they
    // would read the list as it was before the push.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "GET /redfish/v1/", "GET " + std::string(kConsoleTaskSettingsPage),
                           "PUT " + std::string(kTaskSettingsPage), "GET " + std::string(kTaskSettingsPage),
                           "GET " + std::string(kTaskSettingsPage)}));
    EXPECT_EQ(stored(kTaskSettingsPage)["TaskSettings"].size(), 1u);
    // For the tool page an invalidation led to a new GET; here the same call has no such effect,
    // so a change made to the page after the first load goes unseen by this cache.
    cache->invalidateNamespace(QStringLiteral("tasksettings"));
    mark();
    EXPECT_EQ(cache->getTaskSettings(tasks, etag), 0);
    EXPECT_TRUE(since().empty()) << "never again";
}

TEST_F(Cache, AFailedToolLoadReportsWhyUnlessNotFound)
{
    // The failure report goes to standard output and not to the log, hence the capture. The
    // framework allows one capture at a time, so each has to be fetched before the next begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(cache->getString(QStringLiteral("QVKIV"), QStringLiteral("Mode"), etag).toStdString(), "")
        << "no provider: 72, the default, no exception";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    provide();
    // One failing GET is sent three times, so a count of 3 is spent by this single load and the
    // read further down gets the real page again.
    answers(R"([{"method":"GET","uri":"/redfish/v1/systems/1/qvkiv/settings/","status":500,"count":3}])");
    testing::internal::CaptureStdout();
    EXPECT_EQ(cache->getString(QStringLiteral("Settings"), QStringLiteral("UriBaseline"), etag).toStdString(),
              "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find(kFailureTail), std::string::npos);
    // After a failed load the namespace stays unloaded, so the next read tries again. The
    // console's namespaces behave the other way round, as the next test shows.
    EXPECT_FALSE(cache->isLoaded(QStringLiteral("Settings")));

    // A page not written yet is created from the cached object.
    replace(kSettingsPage, seed("KIVSettings_Sorn10.json")->toJson().toStdString());
    // Fills the cache with the object that the rest of the test depends on; without it there would
    // be nothing to create the page from, hence the ASSERT.
    ASSERT_EQ(cache->getString(QStringLiteral("Settings"), QStringLiteral("UriBaseline"), etag).toStdString(),
              "None");
    // Invalidating makes the next load go to the processor but does not discard the object, which
    // is why its content can still be written below.
    cache->invalidateNamespace(QStringLiteral("Settings"));
    // Takes just the settings page out of the simulator: the whole resource map is read, one
    // member removed and the map put back, so the other pages stay.
    Json::Value resources = state("redfish.resources");
    resources.removeMember(kSettingsPage);
    setState("redfish.resources", compact(resources));
    mark();
    EXPECT_EQ(cache->loadNamespace(QStringLiteral("Settings"), etag), 0);
    // The first GET finds no page, the PUT creates it and the second GET reads it back. The load
    // as a whole returns 0, so the caller does not learn that the page was absent.
    EXPECT_EQ(calls(), (std::vector<std::string>{"GET " + std::string(kSettingsPage),
                                                 "PUT " + std::string(kSettingsPage),
                                                 "GET " + std::string(kSettingsPage)}));
    // The page had been removed from the simulator, so this value can have come only from the
    // cached object.
    EXPECT_EQ(stored(kSettingsPage)["UriBaseline"].asString(), "None");
}

TEST_F(Cache, ConsoleNamespacesAreSkippedInMiniIsoModeAndUnderTheFleetManager)
{
    console(R"({"InstallState":{"State":"Pending"}})");
    // A failed GET counts as loaded, with the console unread.
    answers(std::string(R"([{"method":"GET","uri":")") + kConsolePage + R"(","status":500,"count":3}])");
    // 18 is the result of a status 500 here, as it is for the refused PATCH in the typed writes
    // test.
    EXPECT_EQ(cache->loadNamespace(QStringLiteral("QvServerSettings"), etag), 18);
    EXPECT_TRUE(cache->isLoaded(QStringLiteral("QvServerSettings")));
    EXPECT_FALSE(cache->isConsoleSettingsReadable());
    mark();
    // The second load returns 0 without a request, although nothing was ever read. A result of 0
    // therefore does not prove that the console's values are present; isConsoleSettingsReadable()
    // tells the two apart.
    EXPECT_EQ(cache->loadNamespace(QStringLiteral("QvServerSettings"), etag), 0);
    EXPECT_TRUE(since().empty());
    // Invalidation also takes back the unreadable state, so one failed GET does not shut the
    // console out for the life of the cache.
    cache->invalidateNamespace(QStringLiteral("QvServerSettings"));
    EXPECT_TRUE(cache->isConsoleSettingsReadable());

    // Mini-ISO mode: never read; a write still goes out.
    remake(false, true);
    mark();
    // Skipping counts as success: the load returns 0, and just the log line and the missing GET
    // show that nothing was read.
    EXPECT_EQ(cache->loadNamespace(QStringLiteral("QvServerSettings"), etag), 0);
    EXPECT_TRUE(log->has("INFO", "In miniiso, YR sync stopped"));
    EXPECT_FALSE(cache->isConsoleSettingsReadable());
    EXPECT_TRUE(since("GET", kConsolePage).empty());
    EXPECT_EQ(cache->setString(QStringLiteral("QvServerSettings"), QStringLiteral("BaselineUri"),
                               QStringLiteral("http://b/"), etag),
              0);
    EXPECT_EQ(since("PATCH", kConsolePage).size(), 1u);

    // The fleet manager, asked afresh at each load.
    remake(false, false);
    plant("/redfish/v1/", R"({"Oem":{"Zorvex":{"Manager":[{"ExternalManager":"Halvern Fleet Manager"}]}}})");
    mark();
    // Two different console namespaces are loaded, and each asks the service root for the manager
    // again: two loads, two GETs, and none of the console's page.
    EXPECT_EQ(cache->loadNamespace(QStringLiteral("QvServerSettings"), etag), 0);
    EXPECT_EQ(cache->loadNamespace(QStringLiteral("yrtasksettings"), etag), 0);
    EXPECT_TRUE(log->has("INFO", "External Manager is HFM , YR sync stopped"));
    EXPECT_EQ(since("GET", "/redfish/v1/").size(), 2u);
    EXPECT_TRUE(since("GET", kConsolePage).empty());
    // The same cache follows the change at once, without an invalidation, because the manager's
    // name is not remembered between calls.
    plant("/redfish/v1/", R"({"Oem":{"Zorvex":{"Manager":[{"ExternalManager":"None"}]}}})");
    EXPECT_TRUE(cache->isConsoleSettingsReadable());
}

TEST_F(Cache, TypedReadsThrowForWhatTheNamespaceDoesNotHold)
{
    // 4294967298 is 2^32 + 2, too large for 32 bits. Digits holds a number as text, and Ratio is a
    // true fraction, so each typed getter meets both a value it takes and one it refuses.
    toolPages("{}", R"({"Count":4294967298,"Digits":"42","Ratio":0.25})");
    // The whole error text is compared. An empty key has its own message, with two spaces where
    // the name would stand, and getNumber() refuses an integer instead of widening it. A name
    // unknown to the cache gives the same mismatch error as an absent key, so a caller cannot tell
    // them apart by the text.
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* error;
    } cases[] = {
        {"absent key", [&] { cache->getString(QStringLiteral("Settings"), QStringLiteral("Nothing"), etag); },
         "Type mismatch when reading field Nothing from Zem"},
        {"empty key", [&] { cache->getBool(QStringLiteral("Settings"), QString(), etag); },
         "Field  is missing while reading from Zem"},
        {"digits are text",
         [&] { cache->getInteger(QStringLiteral("Settings"), QStringLiteral("Digits"), etag); },
         "Type mismatch when reading field Digits from Zem"},
        {"an integer is no number",
         [&] { cache->getNumber(QStringLiteral("Settings"), QStringLiteral("Count"), etag); },
         "Type mismatch when reading field Count from Zem"},
        {"a name the cache does not know",
         [&] { cache->getString(QStringLiteral("DeployResults"), QStringLiteral("Mode"), etag); },
         "Type mismatch when reading field Mode from Zem"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(message(k.call), k.error);
    }
    // The value is cut and not refused: 4294967298 - 4294967296 = 2. Callers get no sign that the
    // upper bits were lost.
    EXPECT_EQ(cache->getInteger(QStringLiteral("Settings"), QStringLiteral("Count"), etag), 2)
        << "the low 32 bits";
    EXPECT_EQ(cache->getNumber(QStringLiteral("Settings"), QStringLiteral("Ratio"), etag), 0.25);
    // The object and list getters do not throw for an absent key as the scalar ones do; they
    // return a null object or an empty list, which the caller has to check.
    EXPECT_FALSE(cache->getHIntent(QStringLiteral("Settings"), QStringLiteral("Nothing"), etag));
    EXPECT_TRUE(cache->getHIntent(QStringLiteral("Settings"), QStringLiteral("RebootOptions"), etag));
    EXPECT_TRUE(cache->getHIntentList(QStringLiteral("Settings"), QStringLiteral("Nothing"), etag).isEmpty());
    EXPECT_TRUE(cache->hasKey(QStringLiteral("Settings"), QStringLiteral("Digits"), etag));
    QString mode;
    // The mode comes back through the parameter, and the return value is just the status.
    EXPECT_EQ(cache->getOperationMode(mode), 0);
    EXPECT_EQ(mode.toStdString(), "Online");
}

TEST_F(Cache, TypedWritesSendOnlyChangesObjectsAlways)
{
    // Count is 2^32 + 2 again. An integer write compares with the low 32 bits, so writing 2 counts
    // as no change and sends nothing, while 3 is sent.
    toolPages("{}", R"({"Count":4294967298})");
    // The cases run in order on one page, so each sees what the earlier ones wrote. The second
    // leaves OperationMode at "Offline", which the refused write after the loop relies on.
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* body;  // the PATCH of the settings page, or null: nothing sent
    } cases[] = {
        {"the same text",
         [&] {
             return cache->setString(QStringLiteral("Settings"), QStringLiteral("OperationMode"),
                                     QStringLiteral("Online"), etag);
         },
         nullptr},
        {"a new text",
         [&] {
             return cache->setString(QStringLiteral("Settings"), QStringLiteral("OperationMode"),
                                     QStringLiteral("Offline"), etag);
         },
         R"({"OperationMode":"Offline"})"},
        {"false for an absent key",
         [&] { return cache->setBool(QStringLiteral("Settings"), QStringLiteral("Absent"), false, etag); },
         nullptr},
        {"empty text for an absent key",
         [&] {
             // An absent key compares as the default of its type, here empty text and in the case
             // before it false. Writing that default therefore neither sends anything nor creates
             // the key.
             return cache->setString(QStringLiteral("Settings"), QStringLiteral("Absent"), QString(), etag);
         },
         nullptr},
        {"the low 32 bits held",
         [&] { return cache->setInteger(QStringLiteral("Settings"), QStringLiteral("Count"), 2, etag); },
         nullptr},
        {"another integer",
         [&] { return cache->setInteger(QStringLiteral("Settings"), QStringLiteral("Count"), 3, etag); },
         R"({"Count":3})"},
        {"a number",
         [&] { return cache->setNumber(QStringLiteral("Settings"), QStringLiteral("Ratio"), 0.5, etag); },
         R"({"Ratio":0.5})"},
        {"an object equal to the stored one",
         [&] {
             // The stored object is read and handed back unchanged, yet it is sent: objects are
             // not compared with the cached value first.
             return cache->setHIntent(
                 QStringLiteral("Settings"), QStringLiteral("RebootOptions"),
                 cache->getHIntent(QStringLiteral("Settings"), QStringLiteral("RebootOptions"), etag), etag);
         },
         R"({"RebootOptions":{"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"Rebooting this server"}})"},
        {"a list where an empty array was",
         [&] {
             return cache->setHIntentList(QStringLiteral("Settings"), QStringLiteral("AdditionalMessageIDs"),
                                          HIntentList{object(R"({"MessageID":"x"})")}, etag);
         },
         R"({"AdditionalMessageIDs":[{"MessageID":"x"}]})"},
        {"a name that takes no writes",
         [&] {
             // The result is 0 although nothing is written, so a caller cannot see from it that
             // this name takes no writes.
             return cache->setString(QStringLiteral("DeployResults"), QStringLiteral("X"),
                                     QStringLiteral("y"), etag);
         },
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Loading before the mark keeps any GET that is still due out of the record; otherwise the
        // check for no requests at all could fail on a reload instead of on the write.
        cache->loadNamespace(QStringLiteral("Settings"), etag);
        mark();
        EXPECT_EQ(k.call(), 0);
        const std::vector<Json::Value> patches = since("PATCH", kSettingsPage);
        // A null body demands no request of any method, not merely no PATCH.
        if (!k.body) {
            EXPECT_TRUE(since().empty());
            continue;
        }
        ASSERT_EQ(patches.size(), 1u);
        // Both sides are parsed JSON, so member order and spacing do not matter, but an unchanged
        // member sent along would fail the comparison.
        EXPECT_EQ(patches[0]["body"], parse(std::string(k.body)));
    }

    // A refused write leaves the cache with the processor's value, so the
    // same write later is sent again instead of comparing equal; a key the
    // refused write would have added is gone again.
    answers(R"([{"method":"PATCH","status":500,"count":6}])");
    // A refused PATCH is sent three times, so the count of 6 covers exactly this write and the
    // setBool() below. The write after the next mark() then meets no failure.
    EXPECT_EQ(cache->setString(QStringLiteral("Settings"), QStringLiteral("OperationMode"),
                               QStringLiteral("Online"), etag),
              18);
    EXPECT_EQ(
        cache->getString(QStringLiteral("Settings"), QStringLiteral("OperationMode"), etag).toStdString(),
        "Offline");
    // True differs from the default of an absent key, so unlike the false in the table it is sent,
    // and then refused.
    EXPECT_EQ(cache->setBool(QStringLiteral("Settings"), QStringLiteral("Added"), true, etag), 18);
    EXPECT_FALSE(cache->hasKey(QStringLiteral("Settings"), QStringLiteral("Added"), etag));
    EXPECT_EQ(stored(kSettingsPage)["OperationMode"].asString(), "Offline");
    mark();
    EXPECT_EQ(cache->setString(QStringLiteral("Settings"), QStringLiteral("OperationMode"),
                               QStringLiteral("Online"), etag),
              0);
    EXPECT_EQ(since("PATCH", kSettingsPage).size(), 1u);
    EXPECT_EQ(stored(kSettingsPage)["OperationMode"].asString(), "Online");

    // The inventory is written whole; whole-object reads.
    mark();
    // For this namespace even one new member leads to a PUT of the page and not to a PATCH.
    EXPECT_EQ(cache->setString(QStringLiteral("SystemInventory"), QStringLiteral("Note"), QStringLiteral("n"),
                               etag),
              0);
    EXPECT_EQ(since("PUT", kInventoryPage).size(), 1u);
    EXPECT_EQ(stored(kInventoryPage)["Note"].asString(), "n");
    CHIntent inventory;
    EXPECT_EQ(cache->getSystemInventory(inventory, etag, false), 0);
    bool ok = false;
    EXPECT_EQ(inventory.getString(QStringLiteral("Note"), ok).toStdString(), "n");
}

TEST_F(Cache, InventoryNotLoadedLeavesTheCopyAlone)
{
    CHIntent inventory;
    // A member put in beforehand shows whether the call touches its output: clearing would lose
    // it, and copying would add names beside it.
    inventory.setString(QStringLiteral("Kept"), QStringLiteral("yes"));
    EXPECT_EQ(cache->getSystemInventory(inventory, etag, true), 1);
    EXPECT_EQ(inventory.memberNames(), QStringList(QStringLiteral("Kept")));
}

TEST_F(Cache, ProcessorClockIsAskedThreeTimes)
{
    // Each try sends its request three times, so six 404 answers use up two tries and the third
    // gets the date.
    answers(R"([{"uri":"/redfish/v1/Managers/1/DateTime/","status":404,"count":6},)"
            R"({"uri":"/redfish/v1/Managers/1/DateTime/","body":{"DateTime":"2031-05-06T07:08:09Z"}}])");
    EXPECT_EQ(cache->getZemDateTime(etag).toStdString(), "2031-05-06T07:08:09Z") << "the third try";
    EXPECT_TRUE(log->has("INFO",
                         "Try # 2 was unsuccessful to get the current Zem DateTime, will retry after 10 "
                         "seconds again."));
    // Nine answers are three tries of three requests, so all of them fail. The result is then an
    // empty text and not an exception, which callers have to test for.
    answers(R"([{"uri":"/redfish/v1/Managers/1/DateTime/","status":404,"count":9}])");
    EXPECT_EQ(cache->getZemDateTime(etag).toStdString(), "");
    EXPECT_NE(log->text().find("Try # 3 was unsuccessful to get the current Zem DateTime, unable get the"),
              std::string::npos);

    toolPages();
    // With the processor's clock set to null and the planted answers cleared, the operation time
    // still has to be written as a valid date.
    setState("processor.dateTime", "null");
    answers("[]");
    EXPECT_EQ(cache->setLastOperationTime(etag), 0);
    const QDateTime written = QDateTime::fromString(
        QString::fromStdString(stored(kToolRoot)["LastOperationTime"].asString()), Qt::ISODate);
    EXPECT_TRUE(written.isValid());
    // Qt reads an ISO text without a zone as local time, so this check fails if the stored text
    // does not mark itself as UTC.
    EXPECT_EQ(written.timeSpec(), Qt::UTC);
}

}  // namespace
