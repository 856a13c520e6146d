// The gateway's namespaces against the simulator: their addresses, the
// checked reads and writes, one-field PATCH bodies, the reply parse, the
// initial tool page, the provider description and the session delete.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <climits>
#include <string>

#include "namespacefixture.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "namespaces/tasksettingsns.h"
#include "platform/global.h"

namespace {

using namespace resttest;

// The tests call the adapter's namespace methods and compare three things: the result, the object
// or etag handed back, and the exchanges the simulator recorded. A result of 0 means success, 72 a
// page that was not found, 20 a page that exists but has no content yet, and 1 other failures or a
// refusal before anything is sent. Pages are planted or replies scripted before a call, and the
// recorded exchanges are read after it. Some tests set a new mark between steps so that earlier
// traffic isn't counted again.
class Namespaces : public NamespaceTest {};

TEST_F(Namespaces, AddressesAreBuiltFromLowerCaseNames)
{
    // Each row gives a name, a sub-name and the address expected for them. Two rows differ only in
    // the letter case of the sub-name and must end at the same address.
    struct Case {
        const char* name;
        const char* subName;
        const char* uri;
    } cases[] = {
        {"", "", kToolRoot},
        {"settings", "", kSettingsPage},
        {"systeminventory", "", kInventoryPage},
        {"tasksettings", "", kTaskSettingsPage},
        {"deployresults", "", "/redfish/v1/systems/1/qvkiv/deployresults/"},
        {"qvserversettings", "firmwaredriverbaselinesettings", kConsolePage},
        {"qvserversettings", "yrtasksettings", kConsoleTaskSettingsPage},
        {"qvserversettings", "YRTaskSettings", kConsoleTaskSettingsPage},
        {"qvserversettings", "", "/redfish/v1/systems/1/qvserversettings/"},
        {"updatetaskqueue", "", kQueue},
    };
    for (const Case& k : cases) {
        // Names the row in a failure message, for example "qvserversettings/yrtasksettings", since
        // all rows share one check.
        SCOPED_TRACE(std::string(k.name) + "/" + k.subName);
        EXPECT_EQ(
            adapter->namespaceUri(QString::fromLatin1(k.name), QString::fromLatin1(k.subName)).toStdString(),
            k.uri);
    }
    // The console's task settings go to its "tasksettings" page, never one
    // named "yrtasksettings".
    plant(kConsoleTaskSettingsPage, R"({"TaskSettings":[]})");
    CHIntent console;
    console.setString(QStringLiteral("Name"), QStringLiteral("tasks"));
    // A patch makes two exchanges, the PATCH and a GET that reads the page back. Together with the
    // separate read below that gives the three calls expected.
    EXPECT_EQ(adapter->patchYRTaskSettingsNamespace(console, etag), 0);
    CHIntent read;
    EXPECT_EQ(adapter->getYRTaskSettingsNamespace(read, etag), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"PATCH " + std::string(kConsoleTaskSettingsPage),
                                                 "GET " + std::string(kConsoleTaskSettingsPage),
                                                 "GET " + std::string(kConsoleTaskSettingsPage)}));
    bool ok = false;
    // The value patched in comes back through the second method, so writing and reading use the
    // same page.
    EXPECT_EQ(read.getString(QStringLiteral("Name"), ok).toStdString(), "tasks");
}

TEST_F(Namespaces, CheckedReadsPassOnlyAcceptedPagesAndTheirOwnFailures)
{
    const HSharedPtr tool = seed("KIV_Sorn10.json");
    const HSharedPtr settings = seed("KIVSettings_Sorn10.json");
    using Read = int (CRISAdapter::*)(CHIntent&, QString&);
    // The three reads have the same signature, so a member pointer per row lets one loop run them
    // all.
    struct Namespace {
        const char* name;
        Read read;
        const char* uri;
        const char* message;
    } namespaces[] = {
        {"QVKIV", &CRISAdapter::getQVKIVNamespace, kToolRoot, "Failed to get data from kiv name space"},
        {"settings", &CRISAdapter::getSettingsNamespace, kSettingsPage,
         "Failed to get data from kiv settings name space"},
        {"tasksettings", &CRISAdapter::getTaskSettingsNamespace, kTaskSettingsPage,
         "Failed to get data from kiv tasksettings name space"},
    };
    // The results are listed per page because they differ: without a provider the tool and
    // settings reads hand back 72, while the task settings read answers 1.
    struct Outcome {
        const char* name;
        bool provider;              // the tool's pages exist
        const char* answer;         // a scripted reply for the page, or null
        int tool, settings, tasks;  // the results
    } outcomes[] = {
        {"no provider (404)", false, nullptr, 72, 72, 1},
        {"not written yet (204)", true, nullptr, 20, 20, 20},
        {"server error", true, R"({"status":500,"count":3})", 1, 1, 1},
        {"no JSON object", true, R"({"status":200,"count":3,"body":{"text":"plain"}})", 1, 1, 1},
    };
    // The row without a provider has to come first, because the pages made by provide() stay for
    // the rest of the test.
    for (const Outcome& o : outcomes) {
        if (o.provider)
            provide();
        for (const Namespace& n : namespaces) {
            SCOPED_TRACE(std::string(o.name) + ": " + n.name);
            // The scripted reply is completed with the address of the page about to be read and
            // replaces the previous list, so every read gets a reply meant for it.
            if (o.answer) {
                Json::Value answer = parse(std::string(o.answer));
                answer["uri"] = n.uri;
                answer["method"] = "GET";
                answers("[" + compact(answer) + "]");
            }
            // The member set here shows that a failed read neither adds to the target nor clears
            // it.
            CHIntent target;
            target.setString(QStringLiteral("Untouched"), QStringLiteral("yes"));
            // The log collects over all rows, so only the growth counts: each failed read must add
            // exactly one record of its own message.
            const int records = log->count("INFO", n.message);
            // Picks the column of the outcome that belongs to the read being run, by comparing the
            // member pointers.
            const int expected = n.read == &CRISAdapter::getQVKIVNamespace      ? o.tool
                                 : n.read == &CRISAdapter::getSettingsNamespace ? o.settings
                                                                                : o.tasks;
            EXPECT_EQ((adapter.get()->*n.read)(target, etag), expected);
            EXPECT_EQ(target.memberNames(), QStringList(QStringLiteral("Untouched")));
            EXPECT_EQ(log->count("INFO", n.message), records + 1);
        }
    }

    // Written pages reach the target when their class accepts them.
    replace(kToolRoot, tool->toJson().toStdString());
    // The tool and settings pages are whole sample pages, as a page missing what its class asks
    // for would be refused.
    replace(kSettingsPage, settings->toJson().toStdString());
    replace(kTaskSettingsPage, R"({"TaskSettings":[]})");
    for (const Namespace& n : namespaces) {
        SCOPED_TRACE(std::string("accepted: ") + n.name);
        CHIntent target;
        EXPECT_EQ((adapter.get()->*n.read)(target, etag), 0);
        // On success the target is filled and an etag handed back, the opposite of the failures
        // above.
        EXPECT_FALSE(target.memberNames().isEmpty());
        EXPECT_FALSE(etag.isEmpty());
    }
    // A page its class refuses does not.
    plant(kToolRoot, R"({"PollingIntervalInMinutes":1})");
    // The target starts empty and has to stay so: the page did arrive, but none of it may reach
    // the caller once its class refuses it.
    CHIntent target;
    EXPECT_EQ(adapter->getQVKIVNamespace(target, etag), 1);
    EXPECT_TRUE(target.memberNames().isEmpty());
}

TEST_F(Namespaces, CheckedWritesSendNothingTheClassRefuses)
{
    provide();
    HSharedPtr settings = seed("KIVSettings_Sorn10.json");
    // One bad value in an otherwise complete sample page is enough to have the write refused.
    settings->setString(QStringLiteral("OperationMode"), QStringLiteral("Sideways"));
    EXPECT_EQ(adapter->putSettingsNamespace(*settings, etag), 1);
    EXPECT_TRUE(log->has("INFO", "Failed to put into kiv settings name space"));
    HSharedPtr tool = seed("KIV_Sorn10.json");
    tool->setString(QStringLiteral("Mode"), QStringLiteral("sometimes"));
    EXPECT_EQ(adapter->putQVKIVNamespace(*tool, etag), 1);
    EXPECT_TRUE(log->has("INFO", "Failed to put into qvkiv name space"));
    // Covers both refused writes at once: the check comes before any exchange, so not even a GET
    // goes out.
    EXPECT_TRUE(since().empty());

    // Accepted, the page is written and read back with its etag.
    settings->setString(QStringLiteral("OperationMode"), QStringLiteral("Online"));
    // The same object is used with only OperationMode corrected, which shows that this value alone
    // caused the refusal.
    EXPECT_EQ(adapter->putSettingsNamespace(*settings, etag), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"PUT " + std::string(kSettingsPage),
                                                 "GET " + std::string(kSettingsPage)}));
    EXPECT_EQ(stored(kSettingsPage)["OperationMode"].asString(), "Online");
    // The reply header carries the etag in double quotes and the adapter hands it back without
    // them, so they are put back for the comparison.
    EXPECT_EQ("\"" + etag.toStdString() + "\"", since().back()["replyHeaders"]["ETag"].asString());
}

TEST_F(Namespaces, OneFieldPatchSendsThatFieldOrNothing)
{
    provide();
    plant(kSettingsPage, R"({"OperationMode":"Online"})");
    // Count is 2 to the power of 32 plus 2. Cut to 32 bits it would arrive as 2, so the row with
    // 4294967298 proves that the full number is sent.
    const HSharedPtr source =
        object(R"({"OperationMode":"Offline","Count":4294967298,"Flag":true,)"
               R"("Ratio":0.5,"Child":{"A":"b"},"List":[{"MessageID":"x"}],"Empty":[]})");
    // The type is a plain int so that a value outside the listed field types, here 7, can be
    // passed as well.
    struct Case {
        const char* field;
        int type;
        const char* body;  // the PATCH body, or null: 1 and nothing sent
    } cases[] = {
        {"OperationMode", CRISAdapter::StringField, R"({"OperationMode":"Offline"})"},
        {"OperationMode", CRISAdapter::IntegerField, nullptr},
        {"Missing", CRISAdapter::StringField, nullptr},
        {"Count", CRISAdapter::IntegerField, R"({"Count":4294967298})"},
        {"Flag", CRISAdapter::BoolField, R"({"Flag":true})"},
        {"Ratio", CRISAdapter::DoubleField, R"({"Ratio":0.5})"},
        {"Child", CRISAdapter::ObjectField, R"({"Child":{"A":"b"}})"},
        {"List", CRISAdapter::ObjectListField, R"({"List":[{"MessageID":"x"}]})"},
        {"Empty", CRISAdapter::ObjectListField, R"({"Empty":[]})"},
        {"Child", CRISAdapter::ObjectListField, nullptr},
        {"Flag", 7, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " as " + std::to_string(k.type));
        // A new mark per row keeps the PATCH of an earlier row from being counted for this one.
        mark();
        const int result = adapter->patchSettingsField(*source, QString::fromLatin1(k.field), k.type, etag);
        // A field that is missing, one held as another type and an unknown type all end the same
        // way: 1, with nothing sent.
        if (!k.body) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(since().empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        // Filtered by method and address, so any read-back of the page isn't counted. An empty
        // list is still a value and goes out as [], unlike a missing field.
        const std::vector<Json::Value> patches = since("PATCH", kSettingsPage);
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches[0]["body"], parse(std::string(k.body)));
    }
    // Later rows patched other fields of the same page, and the value from the first row is still
    // there.
    EXPECT_EQ(stored(kSettingsPage)["OperationMode"].asString(), "Offline");

    // The other pages of the one-field PATCH.
    plant(kToolRoot, "{}");
    plant(kTaskSettingsPage, "{}");
    plant(kConsolePage, "{}");
    mark();
    EXPECT_EQ(adapter->patchQVKIVField(*source, QStringLiteral("Flag"), CRISAdapter::BoolField, etag), 0);
    EXPECT_EQ(adapter->patchTaskSettingsField(*source, QStringLiteral("Flag"), CRISAdapter::BoolField, etag),
              0);
    EXPECT_EQ(
        adapter->patchServerSettingsField(*source, QStringLiteral("Flag"), CRISAdapter::BoolField, etag), 0);
    std::vector<std::string> patched;
    // Only the PATCH requests are kept, in the order sent, so the list shows which page each of
    // the three methods writes to.
    for (const Json::Value& e : since())
        if (e["method"].asString() == "PATCH")
            patched.push_back(e["uri"].asString());
    EXPECT_EQ(patched, (std::vector<std::string>{kToolRoot, kTaskSettingsPage, kConsolePage}));
}

TEST_F(Namespaces, RepliesAreReadFromTheirFirstBrace)
{
    // Text before the first brace is skipped. An object without members parses but counts as a
    // failure, just like text that isn't JSON.
    struct Case {
        const char* name;
        const char* body;  // the reply body's text
        int result;
    } cases[] = {
        {"text before the object", "status: {\"Name\":\"found\"}", 0},
        {"an empty object", "{}", 1},
        {"no JSON after the brace", "{ not json", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The body travels as text inside the scripted JSON, so its own quotation marks have to be
        // escaped; otherwise the reply with "Name" in it would break the script.
        answers(R"([{"method":"GET","uri":"/redfish/v1/Systems/1/","count":3,"body":{"text":)" +
                quoted(k.body) + "}}]");
        // Starts with an object of its own, and the copy of the pointer below tells whether the
        // call put another one in its place.
        HSharedPtr fetched = object(R"({"Kept":true})");
        const HSharedPtr before = fetched;
        EXPECT_EQ(adapter->fetchResource(QString::fromLatin1(kSystem), fetched, etag), k.result);
        if (k.result == 0) {
            bool ok = false;
            EXPECT_EQ(fetched->getString(QStringLiteral("Name"), ok).toStdString(), "found");
        } else {
            EXPECT_EQ(fetched, before) << "the pointer is left alone";
        }
    }
    // A failed GET hands its result back and leaves the pointer alone.
    HSharedPtr fetched;
    // This reply names no address and so isn't tied to one. The 404 comes back as 72, not as the 1
    // of an unreadable body.
    answers(R"([{"method":"GET","status":404,"count":3}])");
    EXPECT_EQ(adapter->fetchResource(QString::fromLatin1(kSystem), fetched, etag), 72);
    EXPECT_FALSE(fetched);
}

TEST_F(Namespaces, InitialToolPageTakesTheStagingDirectoryOnlyWithoutALocalRecord)
{
    provide();
    // Removes any local record, so the first put runs as if the tool had never saved its data.
    unlink("/opt/kiv/vital/CKIVData.json");
    HSharedPtr page = seed("KIV_Sorn10.json");
    page->setString(QStringLiteral("StagingDirectory"), QStringLiteral("/var/tmp/staged"));
    page->setString(QStringLiteral("ServiceVersion"), QStringLiteral("1.0.0.0"));
    EXPECT_EQ(adapter->putInitialQVKIVNamespace(*page, etag), 0);
    EXPECT_EQ(stored(kToolRoot)["StagingDirectory"].asString(), "/tmp/stagingdirectory");
    EXPECT_EQ(stored(kToolRoot)["ServiceVersion"].asString(), "2.9.1.0");

    // The record holds a mode and no staging directory, yet it is enough to make the second put
    // keep the directory set on the page.
    kivtest::writeFile("/opt/kiv/vital/CKIVData.json", R"({"Mode":"autostage"})");
    // Both fields are set again so that the second put starts from the same values as the first.
    page->setString(QStringLiteral("StagingDirectory"), QStringLiteral("/var/tmp/staged"));
    page->setString(QStringLiteral("ServiceVersion"), QStringLiteral("1.0.0.0"));
    EXPECT_EQ(adapter->putInitialQVKIVNamespace(*page, etag), 0);
    EXPECT_EQ(stored(kToolRoot)["StagingDirectory"].asString(), "/var/tmp/staged");
    EXPECT_EQ(stored(kToolRoot)["ServiceVersion"].asString(), "2.9.1.0");
}

TEST_F(Namespaces, InitialTaskSettingsComeFromTheirDataFile)
{
    provide();
    CTaskSettingsNS taskSettings;
    EXPECT_EQ(adapter->putInitialTaskSettings(taskSettings), 0);
    // at() throws when no PUT was recorded, so the test fails cleanly instead of reading past an
    // empty list.
    EXPECT_EQ(since("PUT", kTaskSettingsPage).at(0)["body"], parse(std::string(R"({"TaskSettings":[]})")));

    ASSERT_EQ(unlink("/opt/kiv/data/KIVTasksettings.json"), 0);
    mark();
    // Without its data file the method stops before any exchange, so the page on the service stays
    // as it was.
    EXPECT_EQ(adapter->putInitialTaskSettings(taskSettings), 1);
    EXPECT_TRUE(
        log->has("INFO", "Failed to read initial values from /opt/kiv/bin/../data/KIVTasksettings.json"));
    EXPECT_TRUE(since().empty());
}

TEST_F(Namespaces, ProviderDescriptionIsPostedFromTheProgramsDirectory)
{
    // Moves to another directory first; otherwise the check after the call could pass without the
    // call having changed anything. The change of directory lasts beyond the call.
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/tmp")));
    EXPECT_EQ(adapter->postProviderDescription(etag), 0);
    EXPECT_EQ(QDir::currentPath().toStdString(), "/opt/kiv/bin");
    const std::vector<Json::Value> posts = since("POST", kProviders);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], parse(kivtest::readFile("/opt/kiv/data/KIVProvider_Sorn10.json")));
    CHIntent page;
    EXPECT_EQ(adapter->getNamespace(QString(), page, etag), 20) << "its pages exist now, not written yet";
    // Posting the description creates the pages but doesn't yet count as registered, since the
    // tool's page has no content so far.
    EXPECT_FALSE(adapter->isProviderRegistered(etag));

    // Without the file the POST still goes out, empty.
    ASSERT_EQ(unlink("/opt/kiv/data/KIVProvider_Sorn10.json"), 0);
    mark();
    // The result isn't checked here; what matters is that exactly one POST goes out and that its
    // body is an empty object.
    adapter->postProviderDescription(etag);
    ASSERT_EQ(since("POST", kProviders).size(), 1u);
    EXPECT_EQ(since("POST", kProviders)[0]["body"], parse(std::string("{}")));
}

TEST_F(Namespaces, SessionDeleteWithoutASessionExchangesNothing)
{
    // No login came before this call, so there is no session to delete: it answers 1 without
    // asking the service.
    EXPECT_EQ(adapter->deleteSession(etag), 1);
    EXPECT_TRUE(since().empty());
    EXPECT_FALSE(log->has("INFO", "Session deleted succesfully"));
    // Asked last, because this query reads the tool's page and its exchange would spoil the check
    // above for an empty list.
    EXPECT_FALSE(adapter->isProviderRegistered(etag)) << "no provider: the tool's page is not found";
}

}  // namespace
