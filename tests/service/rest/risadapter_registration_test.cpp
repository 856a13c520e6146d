// Provider registration against the simulator: the registration's exchanges
// in order, a second call that only recovers, a forced one, a page failure
// undone or not (the recovery file), its recovery, the tool's provider posted
// once whatever calls follow, and deregistration of every provider of the tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <functional>
#include <string>

#include "namespacefixture.h"
#include "namespaces/qvtoolssysteminventoryns.h"

namespace {

using namespace resttest;

// The adapter reports this same file as /opt/kiv/bin/../data/KIVRegisterSequence.json, built from
// the directory it is constructed with. The tests use the resolved form, so both spellings must go
// on meaning one file.
const char kRecoveryFile[] = "/opt/kiv/data/KIVRegisterSequence.json";
const char kRegistryEn[] = "/redfish/v1/registrystore/registries/en/kivreg.v2_9_1.kivreg/";
const char kRegistryJp[] = "/redfish/v1/registrystore/registries/jp/kivreg.v2_9_1.kivreg/";

// Builds the eight schema PUTs in the exact order the adapter must send them: schema by schema,
// and jp before en within each. The first is "PUT /redfish/v1/schemastore/jp/KIV.v2_9_1.json/".
// The registries go the other way round, en before jp, and the call lists are compared whole, so
// neither order can be changed here alone.
std::vector<std::string> schemaPuts()
{
    std::vector<std::string> out;
    for (const char* schema : {"KIV", "KIVSettings", "KIVTaskSettings", "KIVSystemInventory"})
        for (const char* language : {"jp", "en"})
            out.push_back(std::string("PUT /redfish/v1/schemastore/") + language + "/" + schema +
                          ".v2_9_1.json/");
    return out;
}

// Lets an expected call list be written as a braced list plus schemaPuts(). The left side is taken
// by value, so the appending works on a copy and neither operand changes.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Holds the two seeded pages that registration writes, and helpers that edit the simulator's
// resource map directly. Those edits make no REST exchange of the adapter's own, so they set up a
// state without adding to the calls under test.
class Registration : public NamespaceTest {
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        // The file is on the real disk and outlives a test. One left behind would make the next
        // unforced registration run a recovery and add its PUTs to the compared exchanges. The
        // result is ignored because the file is usually absent.
        unlink(kRecoveryFile);
        tool = seed("KIV_Sorn10.json");
        settings = seed("KIVSettings_Sorn10.json");
    }
    // Dereferences both seeds, so SetUp must have run. The same inventory object goes into every
    // call of a test, which leaves force as the only argument that varies.
    int registerProvider(bool force) { return adapter->registerProvider(*tool, *settings, inventory, force); }
    size_t providers() { return stored(kProviders)["Members"].size(); }
    // The listed providers that serve the tool's pages.
    size_t ownProviders()
    {
        // Works on one snapshot of the resource map: each listed member is looked up by its
        // @odata.id, and each of its entries whose href equals the tool's root adds one. A
        // provider with the tool page and the server settings page therefore counts once, and a
        // listed provider without a resource adds nothing.
        const Json::Value resources = state("redfish.resources");
        size_t n = 0;
        for (const Json::Value& member : resources[kProviders]["Members"])
            for (const Json::Value& entry : resources[member["@odata.id"].asString()]["Resources"])
                n += entry["href"].asString() == kToolRoot;
        return n;
    }
    // The processor as before any registration: no provider, no tool page.
    void noProviders()
    {
        Json::Value resources = state("redfish.resources");
        // getMemberNames returns a separate list, so members can be removed while looping. The
        // prefix test also matches the pages below the tool's root, such as settings and
        // tasksettings, so a later registration has to write them all again.
        for (const std::string& key : resources.getMemberNames())
            if (key.rfind(kProviders, 0) == 0 || key.rfind(kToolRoot, 0) == 0)
                resources.removeMember(key);
        // The loop has removed the provider list along with its entries. Registration reads that
        // list before anything else, so it is put back empty instead of being left missing.
        resources[kProviders] = parse(std::string(R"({"@odata.id":")") + kProviders +
                                      R"(","Members":[],"Members@odata.count":0})");
        replaceAll(resources);
    }
    // Writes the complete map, not one page: keys the caller has removed are meant to be gone
    // afterwards. Pass a map that began as a full snapshot, as noProviders does.
    void replaceAll(const Json::Value& resources) { setState("redfish.resources", compact(resources)); }
    // A provider of another program, and one more of the tool as an older
    // run may have left it, listed before and after the fixture's one.
    void foreignAndSecondOwnProvider()
    {
        provide();
        plant("/redfish/v1/Providers/7/",
              R"({"@odata.id":"/redfish/v1/Providers/7/",)"
              R"("Resources":[{"href":"/redfish/v1/systems/1/other/","Type":"x"}]})");
        plant("/redfish/v1/Providers/2/",
              R"({"@odata.id":"/redfish/v1/Providers/2/","Name":"KIV",)"
              R"("Resources":[{"href":"/redfish/v1/systems/1/qvkiv/","Type":"#KIV.v2_9_1.KIV"},)"
              R"({"href":"/redfish/v1/systems/1/qvserversettings/"}]})");
        // The list order is 1, 7, 2, with the other program's provider between the tool's two. A
        // walk has to pass over 7 to reach 2, and a failure at 1 shows whether 2 is still tried.
        replace(kProviders,
                R"({"Members":[{"@odata.id":"/redfish/v1/Providers/1/"},)"
                R"({"@odata.id":"/redfish/v1/Providers/7/"},{"@odata.id":"/redfish/v1/Providers/2/"}],)"
                R"("Members@odata.count":3})");
    }

    HSharedPtr tool, settings;
    CQVToolsSystemInventoryNS inventory;
};

// The exchanges are compared as whole ordered lists, so an extra, missing or swapped call fails
// the test. The three stages build on each other: the recovery and the forced call both need the
// adapter and the pages that the first registration leaves.
TEST_F(Registration, FromScratchInOrderThenOnlyRecoveryUnlessForced)
{
    // Starts from a directory other than the tool's, so the later check of the current path proves
    // that registration itself changes to /opt/kiv/bin.
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/")));
    EXPECT_EQ(registerProvider(false), 0);
    EXPECT_TRUE(adapter->isRegistrationDone());
    // The task settings are written only where Zem holds none.
    const std::vector<std::string> pages =
        std::vector<std::string>{"PUT /redfish/v1/systems/1/qvkiv/",
                                 "GET /redfish/v1/systems/1/qvkiv/",
                                 "PUT /redfish/v1/systems/1/qvkiv/settings/",
                                 "GET /redfish/v1/systems/1/qvkiv/settings/",
                                 "PUT /redfish/v1/systems/1/qvkiv/systeminventory/",
                                 "GET /redfish/v1/systems/1/qvkiv/systeminventory/",
                                 "GET /redfish/v1/systems/1/qvkiv/tasksettings/",
                                 "PUT /redfish/v1/systems/1/qvkiv/tasksettings/",
                                 "GET /redfish/v1/systems/1/qvkiv/tasksettings/",
                                 std::string("PUT ") + kRegistryEn,
                                 std::string("PUT ") + kRegistryJp} +
        schemaPuts();
    // The providers are looked up first: none of the tool's, so it posts one.
    const std::vector<std::string> registration =
        std::vector<std::string>{"GET /redfish/v1/Providers/", "POST /redfish/v1/Providers/",
                                 "GET /redfish/v1/Providers/"} +
        pages;
    EXPECT_EQ(calls(), registration);
    EXPECT_EQ(QDir::currentPath().toStdString(), "/opt/kiv/bin");
    EXPECT_EQ(stored(kToolRoot)["ServiceVersion"].asString(), "2.9.1.0");
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Idle");
    EXPECT_EQ(stored(kInventoryPage)["@odata.context"].asString(), "/redfish/v1/$metadata#kiv.kiv/");
    EXPECT_TRUE(stored(kTaskSettingsPage)["TaskSettings"].isArray());
    EXPECT_TRUE(log->has("INFO", "Namespace path=/redfish/v1/systems/1/qvkiv/"));
    EXPECT_TRUE(adapter->isProviderRegistered(etag));

    // Registered: an unforced call only runs the recovery, here of the schemas.
    kivtest::writeFile(kRecoveryFile, R"({"RegisterSequence":1})");
    // Sequence 1 leaves just the schemas to do, so exactly the eight schema PUTs are expected and
    // the file is removed after them. The mark keeps the first registration's exchanges out of
    // calls().
    mark();
    EXPECT_EQ(registerProvider(false), 0);
    EXPECT_EQ(calls(), schemaPuts());
    EXPECT_FALSE(kivtest::fileExists(kRecoveryFile));
    EXPECT_TRUE(
        log->has("INFO", "KIV Message Catalog or schema registration is success during recovery attempt"));
    mark();
    // With the recovery file gone and the adapter registered, an unforced call has nothing to do
    // and must not touch the processor at all.
    EXPECT_EQ(registerProvider(false), 0);
    EXPECT_TRUE(calls().empty());

    // Forced, it writes the pages again on the provider it finds, save the
    // task settings it now holds.
    mark();
    EXPECT_EQ(registerProvider(true), 0);
    std::vector<std::string> again = pages;
    // Erases from the task settings PUT up to, but not including, the English registry PUT. That
    // drops the PUT and its read-back, two of the 19 entries, and leaves the GET before them that
    // finds the page already held.
    again.erase(std::find(again.begin(), again.end(), "PUT /redfish/v1/systems/1/qvkiv/tasksettings/"),
                std::find(again.begin(), again.end(), std::string("PUT ") + kRegistryEn));
    const std::vector<std::string> kept =
        std::vector<std::string>{"GET /redfish/v1/Providers/", "GET /redfish/v1/Providers/1/"} + again;
    EXPECT_EQ(calls(), kept);
    EXPECT_EQ(providers(), 1u);
}

// Each case reaches a state where the tool already has a provider, by a different route, and then
// forces a registration. The result must be the same each time: no POST, one provider of the tool,
// and its pages written again.
TEST_F(Registration, TheToolsProviderIsPostedOnceAndKeptByLaterRegistrations)
{
    struct Case {
        const char* what;
        std::function<void()> before;
        const char* kept;  // the provider the registration keeps
    } cases[] = {
        {"a forced call after this adapter's registration", [&] { ASSERT_EQ(registerProvider(false), 0); },
         "/redfish/v1/Providers/1/"},
        {"a new run's adapter",
         [&] {
             // Replacing the adapter drops what it remembers of the registration, while the
             // simulator keeps the provider and pages. The new one can only learn of them by
             // reading the provider list.
             ASSERT_EQ(registerProvider(false), 0);
             adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/kiv/bin"), false, true);
         },
         "/redfish/v1/Providers/1/"},
        {"an earlier run's provider listed after another program's",
         [&] {
             // The foreign provider comes first in the list, so taking the first member without
             // looking at its resources would pick the wrong one.
             plant("/redfish/v1/Providers/7/",
                   R"({"Resources":[{"href":"/redfish/v1/systems/1/other/","Type":"x"}]})");
             provide();
             replace(kProviders, R"({"Members":[{"@odata.id":"/redfish/v1/Providers/7/"},)"
                                 R"({"@odata.id":"/redfish/v1/Providers/1/"}],"Members@odata.count":2})");
         },
         "/redfish/v1/Providers/1/"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both the simulator and the adapter are reset before each case, since the previous one
        // leaves a provider, its pages and an adapter that counts as registered.
        noProviders();
        adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/kiv/bin"), false, true);
        k.before();
        // Has to be read before the forced call, because that call writes the page when it is
        // missing. The expectation below then works both ways: a PUT if the page was absent, none
        // if it was held.
        const bool taskSettingsHeld = exists(kTaskSettingsPage);
        mark();
        EXPECT_EQ(registerProvider(true), 0);
        EXPECT_TRUE(since("POST", kProviders).empty());
        EXPECT_EQ(since("PUT", kTaskSettingsPage).empty(), taskSettingsHeld)
            << "the task settings Zem holds stay";
        EXPECT_EQ(ownProviders(), 1u);
        EXPECT_EQ(since("PUT", kToolRoot).size(), 1u) << "the pages are written again";
        EXPECT_EQ(stored(kToolRoot)["ServiceVersion"].asString(), "2.9.1.0");
        EXPECT_TRUE(log->has(
            "INFO", std::string("KIV is registered in ZEM as ") + k.kept + ", the provider is kept"));
        EXPECT_TRUE(adapter->isRegistrationDone());
    }

    // Providers that cannot be read: nothing is posted, the user is told.
    noProviders();
    // Three failures use up all the tries of one call, so the lookup itself fails with 18. An
    // unread list must not be taken for an empty one, or a second provider of the tool could be
    // posted.
    answers(R"([{"method":"GET","uri":"/redfish/v1/Providers/","status":500,"count":3}])");
    mark();
    // The failure prints a message for the user, and capturing keeps it out of the test's output.
    // The text is dropped here; the failed POST test below checks its wording.
    testing::internal::CaptureStdout();
    EXPECT_EQ(registerProvider(true), 18);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(since("POST", kProviders).empty());
    EXPECT_TRUE(log->has("INFO", "Unable to read the providers of ZEM (18)"));
    EXPECT_TRUE(log->has("INFO", "Failed to register KIV as external provider"));
    answers("[]");
    // Once the list can be read again, the same adapter registers normally. The provider count of
    // one shows that the failed attempt left nothing behind.
    EXPECT_EQ(registerProvider(true), 0);
    EXPECT_EQ(ownProviders(), 1u);
}

// The settings page is the second one written, so the provider and the tool's page already exist
// when it fails. The undo deletes the provider and succeeds, yet the call still returns 18, the
// result of the PUT that caused it.
TEST_F(Registration, PageFailureUndoneReturnsTheFailedPutsResult)
{
    answers(R"([{"method":"PUT","uri":"/redfish/v1/systems/1/qvkiv/settings/","status":500,"count":3}])");
    EXPECT_EQ(registerProvider(false), 18);
    EXPECT_FALSE(adapter->isRegistrationDone()) << "the next call registers again";
    EXPECT_TRUE(log->has("ERROR", "Failed to PUT values to Kiv Settings page"));
    EXPECT_TRUE(log->has("INFO", "KIV provider deregistered successfully"));
    EXPECT_EQ(since("DELETE", "/redfish/v1/Providers/1/").size(), 1u);
    EXPECT_EQ(providers(), 0u);
    EXPECT_FALSE(exists(kToolRoot)) << "the provider's pages went with it";
    // Registries come after the pages, so a page failure must end the registration before the
    // first of them is sent.
    EXPECT_TRUE(since("PUT", kRegistryEn).empty());
    EXPECT_FALSE(kivtest::fileExists(kRecoveryFile));

    mark();
    // No force is needed here: the failed call left the adapter unregistered, and its three tries
    // used up the scripted errors.
    EXPECT_EQ(registerProvider(false), 0);
    EXPECT_TRUE(adapter->isRegistrationDone());
    EXPECT_EQ(providers(), 1u);
}

// When the undo fails as well, the step that failed is kept in the recovery file. Each case fails
// a different page and checks the number written.
TEST_F(Registration, FailedUndoLeavesTheFailedStepForTheRecovery)
{
    struct Case {
        const char* page;
        const char* record;  // the error record of the page
        // The number is higher the earlier the failure: 5 for the tool's page, 4 for the settings,
        // 2 for the task settings. The recovery tests show the low end, where 1 leaves only the
        // schemas to write.
        int step;
    } cases[] = {
        {kToolRoot, "Failed to PUT values to KIV.json page", 5},
        {kSettingsPage, "Failed to PUT values to Kiv Settings page", 4},
        {kTaskSettingsPage,
         "Failed to PUT values to /redfish/v1/registrystore/registries/en/kivreg.v2_9_1.kivreg/ registries",
         2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.page);
        // The page fails, its undo too, and the recovery cannot register the
        // registries: the file stays.
        answers(std::string(R"([{"method":"PUT","uri":")") + k.page + R"(","status":500,"count":3},)" +
                R"({"method":"DELETE","status":500,"count":3},)" + R"({"method":"PUT","uri":")" +
                kRegistryEn + R"(","status":500}])");
        // The pages and the DELETE need three errors to fail, one for each try. The registry rule
        // has no count and answers once, which is enough because a registry PUT that fails is not
        // tried again.
        mark();
        EXPECT_EQ(registerProvider(true), 18) << "the undo's result";
        EXPECT_TRUE(log->has("ERROR", k.record));
        EXPECT_TRUE(log->has("ERROR", "Failed to deregister the external provider KIV"));
        EXPECT_TRUE(
            log->has("ERROR", "Recovery file /opt/kiv/bin/../data/KIVRegisterSequence.json is created"));
        EXPECT_TRUE(log->has("ERROR", "KIV Message Catalog registration failed"));
        // Both sides are parsed before comparing, so spacing and line ends in the file do not
        // matter, only its content.
        EXPECT_EQ(parse(kivtest::readFile(kRecoveryFile)),
                  parse(R"({"RegisterSequence":)" + std::to_string(k.step) + "}"));
        EXPECT_FALSE(adapter->isRegistrationDone());
        // The failed recovery leaves the file on purpose. It is removed here so that the next case
        // can only find a file its own failure wrote.
        unlink(kRecoveryFile);
    }
}

// The recovery file is written whole beside the one an earlier run left and
// renamed over it: the earlier file (seen through a second link) is never
// truncated and rewritten, so a kill in the write leaves one or the other.
TEST_F(Registration, RecoveryFileIsReplacedWholeNotRewrittenInPlace)
{
    const std::string earlier = std::string(kRecoveryFile) + ".earlier";
    kivtest::writeFile(kRecoveryFile, R"({"RegisterSequence":5})");
    // link() fails if the new name already exists, so a leftover from an interrupted run has to go
    // first.
    unlink(earlier.c_str());
    // Both names now lead to the same file. Writing in place would change what both show, giving 4
    // under each. A rename moves only the recovery name to a new file, so that one reads 4 while
    // the second link still reads 5.
    ASSERT_EQ(link(kRecoveryFile, earlier.c_str()), 0);
    // Fails the settings page, the undo and then the registry, as in the step 4 case above. The
    // registry error matters: without it the recovery in the same call would succeed and remove
    // the file before it could be read.
    answers(std::string(R"([{"method":"PUT","uri":")") + kSettingsPage + R"(","status":500,"count":3},)" +
            R"({"method":"DELETE","status":500,"count":3},)" + R"({"method":"PUT","uri":")" + kRegistryEn +
            R"(","status":500}])");
    EXPECT_EQ(registerProvider(true), 18);
    EXPECT_EQ(parse(kivtest::readFile(kRecoveryFile)), parse(std::string(R"({"RegisterSequence":4})")));
    EXPECT_EQ(parse(kivtest::readFile(earlier)), parse(std::string(R"({"RegisterSequence":5})")))
        << "rewritten in place";
    unlink(earlier.c_str());
    unlink(kRecoveryFile);
}

// Unlike the two tests above, the registries can be written here. The recovery at the end of the
// failing call therefore completes and removes the file that the call has just created.
TEST_F(Registration, RecoveryFileIsConsumedByTheCallThatWroteIt)
{
    answers(R"([{"method":"PUT","uri":"/redfish/v1/systems/1/qvkiv/settings/","status":500,"count":3},)"
            R"({"method":"DELETE","status":500,"count":3}])");
    EXPECT_EQ(registerProvider(false), 18);
    EXPECT_TRUE(log->has("ERROR", "Recovery file /opt/kiv/bin/../data/KIVRegisterSequence.json is created"));
    EXPECT_FALSE(kivtest::fileExists(kRecoveryFile));
    std::vector<std::string> after;
    bool deleted = false;
    for (const std::string& call : calls()) {
        // The flag is tested before it is updated, so the first DELETE is not collected but
        // everything after it is. That leaves the two repeated DELETEs, two registry PUTs and
        // eight schema PUTs, twelve calls in all.
        if (deleted)
            after.push_back(call);
        deleted = deleted || call.rfind("DELETE ", 0) == 0;
    }
    // After the three DELETE tries, the registries and schemas.
    EXPECT_EQ(after, (std::vector<std::string>{
                          "DELETE /redfish/v1/Providers/1/", "DELETE /redfish/v1/Providers/1/",
                          std::string("PUT ") + kRegistryEn, std::string("PUT ") + kRegistryJp} +
                      schemaPuts()));
    // The recovery has written registries and schemas but not the pages, so the adapter must not
    // count as registered, or the next unforced call would skip them.
    EXPECT_FALSE(adapter->isRegistrationDone());

    // An unreadable recovery file stays for the next call.
    kivtest::writeFile(kRecoveryFile, "not json");
    mark();
    // The full registration runs, as the adapter was not registered, and returns 0 although the
    // recovery file cannot be parsed. That failure is only logged.
    EXPECT_EQ(registerProvider(false), 0);
    EXPECT_TRUE(log->has("INFO", "Failed to read from file ../data/KIVRegisterSequence.json"));
    EXPECT_TRUE(kivtest::fileExists(kRecoveryFile));
}

// The POST is the step everything else hangs on: when it fails, no page is written and the user is
// told. The second half shows the opposite, steps whose failure is logged while the registration
// still returns 0.
TEST_F(Registration, FailedProviderPostStopsAndTellsTheUserWhy)
{
    answers(R"([{"method":"POST","uri":"/redfish/v1/Providers/","status":500,"count":3}])");
    testing::internal::CaptureStdout();
    EXPECT_EQ(registerProvider(false), 18);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        printed.find("The configuration changes for the command will be saved once the details are provided"),
        std::string::npos);
    EXPECT_TRUE(log->has("INFO", "Failed to register KIV as external provider"));
    EXPECT_TRUE(since("PUT", kToolRoot).empty());
    EXPECT_FALSE(adapter->isRegistrationDone());

    // What fails after the pages does not stop the registration.
    answers(
        R"([{"method":"PUT","uri":"/redfish/v1/systems/1/qvkiv/systeminventory/","status":500,"count":3},)"
        R"({"method":"PUT","uri":")" +
        std::string(kRegistryEn) +
        R"(","status":500},)"
        R"({"method":"PUT","uri":"/redfish/v1/schemastore/jp/KIV.v2_9_1.json/","status":500}])");
    mark();
    // The inventory page fails all its tries, a registry and a schema fail once, and the call
    // still succeeds and marks the adapter registered. Only the log shows what was not written.
    EXPECT_EQ(registerProvider(false), 0);
    EXPECT_TRUE(adapter->isRegistrationDone());
    EXPECT_TRUE(log->has("INFO", "Unable to PUT default value in qvkiv/systeminventory namespace"));
    EXPECT_TRUE(log->has("WARN", std::string("Failed to PUT values to ") + kRegistryEn + " registries"));
    EXPECT_TRUE(
        log->has("WARN", "Failed to PUT values to /redfish/v1/schemastore/en/KIV.v2_9_1.json/ schemas"));
}

TEST_F(Registration, DeregistrationFindsTheToolsProvider)
{
    // Having nothing to remove counts as success: the list is read once and the result is 0.
    EXPECT_EQ(adapter->deregisterProvider(etag), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"GET /redfish/v1/Providers/"}) << "no provider, no DELETE";

    // Another provider's entry is passed over.
    plant("/redfish/v1/Providers/7/",
          R"({"Resources":[{"href":"/redfish/v1/systems/1/other/","Type":"x"}]})");
    plant(kProviders, R"({"Members":[{"@odata.id":"/redfish/v1/Providers/7/"}]})");
    ASSERT_EQ(registerProvider(false), 0);
    // The other program's provider is member 0, so the new one is appended as member 1. Its
    // address is read from the list because the simulator assigns it.
    const std::string ours = stored(kProviders)["Members"][1]["@odata.id"].asString();
    QString providerUri, toolHref, type, consoleHref;
    // Fills its arguments from the provider that serves the tool: its own address, the tool page's
    // href and type, and the href of the server settings page. The values must come from the
    // second member, not from provider 7.
    EXPECT_EQ(adapter->getProviderResources(providerUri, toolHref, type, consoleHref, etag), 0);
    EXPECT_EQ(providerUri.toStdString(), ours);
    EXPECT_EQ(toolHref.toStdString(), kToolRoot);
    EXPECT_EQ(type.toStdString(), "#KIV.v2_9_1.KIV");
    EXPECT_EQ(consoleHref.toStdString(), "/redfish/v1/systems/1/qvserversettings/");
    mark();
    EXPECT_EQ(adapter->deregisterProvider(etag), 0);
    EXPECT_EQ(since("DELETE", ours).size(), 1u);
    EXPECT_FALSE(adapter->isProviderRegistered(etag));
    EXPECT_TRUE(exists("/redfish/v1/Providers/7/"));
}

TEST_F(Registration, DeregistrationRemovesEveryProviderOfTheTool)
{
    // Starts with providers 1, 7 and 2 listed. One DELETE each for 1 and 2 and none for 7 shows
    // that the walk goes on after the first match and skips the foreign entry.
    foreignAndSecondOwnProvider();
    ASSERT_EQ(ownProviders(), 2u);
    EXPECT_EQ(adapter->deregisterProvider(etag), 0);
    EXPECT_EQ(since("DELETE", "/redfish/v1/Providers/1/").size(), 1u);
    EXPECT_EQ(since("DELETE", "/redfish/v1/Providers/2/").size(), 1u);
    EXPECT_TRUE(since("DELETE", "/redfish/v1/Providers/7/").empty());
    EXPECT_EQ(ownProviders(), 0u);
    EXPECT_TRUE(exists("/redfish/v1/Providers/7/"));
    EXPECT_FALSE(adapter->isProviderRegistered(etag));

    // A failed DELETE ends the walk with its result; what is left stays.
    foreignAndSecondOwnProvider();
    answers(R"([{"method":"DELETE","uri":"/redfish/v1/Providers/1/","status":500,"count":3}])");
    mark();
    // The DELETE of provider 1 fails all three tries and gives 18. Provider 2 comes later in the
    // list and is never tried, so both are still there and a later call can start over.
    EXPECT_EQ(adapter->deregisterProvider(etag), 18);
    EXPECT_TRUE(since("DELETE", "/redfish/v1/Providers/2/").empty());
    EXPECT_EQ(ownProviders(), 2u);
}

}  // namespace
