// The executor factory against the simulator: ids outside the table, rows
// whose executor is not there and the queued-update run without its flag
// (false, the caller's executor kept), the STATUS row's two executors by the
// queued update in progress with the factory's flags and the option
// "serversettings", the lifecycle rows with their flags and one service
// manager per chain, the SET and EXPORTCONFIG rows, the deploy commands'
// verify field in
// both forms as the journal and the mirror show it, and the path of the
// settings backup.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "commandline/command.h"
#include "commands/addcertificatecommandexecutor.h"
#include "commands/clearstagingdirectorycommandexecutor.h"
#include "commands/clearzemcredscommandexecutor.h"
#include "commands/deletecertificatecommandexecutor.h"
#include "commands/deregistercommandexecutor.h"
#include "commands/helpcommandexecutor.h"
#include "commands/isselfupdatecommandexecutor.h"
#include "commands/qvtoolslinuxservicemanager.h"
#include "commands/rebootcommandexecutor.h"
#include "commands/registercommandexecutor.h"
#include "commands/startcommandexecutor.h"
#include "commands/stopcommandexecutor.h"
#include "commands/versioncommandexecutor.h"
#include "configuration/exportconfigcommandexecutor.h"
#include "configuration/setcommandexecutor.h"
#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "deploy/installcommandexecutor.h"
#include "deploy/installfinishcommandexecutor.h"
#include "deploy/verifycommandexecutor.h"
#include "factory/commandexecutorfactory.h"
#include "queued/zemqueuedupdateexecutor.h"
#include "reports/quenlostatuscommandexecutor.h"
#include "reports/statuscommandexecutor.h"
#include "service/deploy/recordingoperations.h"
#include "service/records/facadefixture.h"
#include "staging/stagecommandexecutor.h"

namespace {

using namespace facadetest;
using namespace resttest;
using mirrortest::jq;

// The tool's record as the mirror names it, for edit() and jq(). The processor's copy of the same
// data is addressed by kToolRoot, and the two can differ after a DEPLOY.
const char kTool[] = "CKIVData";
// The tail of the log line for a row without an executor; notCreated() counts it.
const char kNotCreated[] = "not created";

// A marker object for the caller's pointer. Tests hand it to createExecutor() and compare pointers
// afterwards: the same object means that the factory left the caller's executor alone, another one
// that it built its own.
class Kept : public CCommandExecutor {
public:
    explicit Kept(CKIVMetadataInterface* metadata) : CCommandExecutor(false, false, metadata) {}
    int execute() override { return 0; }
};

// A parameter list as the command intent carries it.
HIntentList parameters(const std::vector<std::string>& names)
{
    HIntentList out;
    for (const std::string& name : names) {
        // A new record for each name, so a value set later on one parameter does not show up in
        // another.
        HSharedPtr p(new CHIntent());
        p->setString(QStringLiteral("parameter_name"), QString::fromStdString(name));
        // Values start empty. A test that needs one sets it on the finished list, on the first or
        // the last record depending on what it wants to prove.
        p->setString(QStringLiteral("parameter_value"), QString());
        p->setInt(QStringLiteral("parameter_index"), -1);
        out << p;
    }
    return out;
}

// Gives each test a tool record whose "Verify" is neither "autoVerify" nor "noAutoVerify", so that
// both a write and the absence of one can be seen.
class Factory : public FacadeTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because reset() already works with the cache it provides.
        FacadeTest::SetUp();
        reset();
    }
    // "Verify" unset on both copies, then the mark.
    void reset()
    {
        // The processor's copy is set first and the cached namespace dropped next, so that a later
        // read cannot return the value from before.
        toolPages(R"({"Verify":"unset"})");
        cache->invalidateNamespace(QStringLiteral("QVKIV"));
        // The mirror's files are removed and rebuilt from the defaults before the edit; a value
        // left by an earlier case would otherwise survive in fields that the edit does not touch.
        kivtest::run("rm -f /opt/kiv/vital/*.json");
        mirrorDefaults();
        edit(kTool, R"(.Verify = "unset")");
        // Last on purpose: since() and calls() then leave out the traffic of the reset itself, and
        // a test can count the factory's own requests.
        mark();
    }
    // A factory with the background, offline and silent flags off, for tests in which only the
    // queued-update flag matters. Tests about the other flags call the constructor themselves.
    CCommandExecutorFactory make(bool queued)
    {
        return CCommandExecutorFactory(facade.get(), adapter.get(), cache.get(), false, false, false, queued);
    }
    // Counts over the whole log text, so callers take the number before the call and compare it
    // with the one after.
    size_t notCreated() { return mirrortest::occurrences(log->text(), kNotCreated); }
};

TEST_F(Factory, IdsOutsideTheTableThrow)
{
    CCommandExecutorFactory factory = make(true);
    const CCommandExecutorSharedPtr kept(new Kept(facade.get()));
    // Gaps inside the table's range are tried as well as a negative id and one far beyond it. They
    // must throw, not return false, which is the answer for a known row that has no executor.
    for (int id : {0, 18, 21, 24, 29, -1, 1000}) {
        SCOPED_TRACE(id);
        CCommandExecutorSharedPtr out = kept;
        HIntentList none;
        try {
            factory.createExecutor(id, none, out, false);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to initialize command execution object; unsupported command");
        }
        // The throw must come before the caller's pointer is touched.
        EXPECT_EQ(out, kept);
    }
    // An unknown id is turned down before any request goes out.
    EXPECT_TRUE(since().empty());
}

TEST_F(Factory, RowsWithoutTheirExecutorGiveFalseAndKeepTheCallersExecutor)
{
    const CCommandExecutorSharedPtr kept(new Kept(facade.get()));
    // The rows get their executors one by one; a row that builds one
    // leaves this list for a test of its own.
    const int table[] = {25};
    for (bool queued : {false, true}) {
        CCommandExecutorFactory factory = make(queued);
        for (int id : table) {
            // The queued road's rows (QueuedRoad).
            const int queuedRows[] = {CCommand::CMD_DEPLOY, CCommand::CMD_DEPLOY_REBOOT,
                                      CCommand::CMD_DEPLOY_FINISH, CCommand::CMD_ZEM_QUEUED_UPDATE};
            if (queued && std::find(std::begin(queuedRows), std::end(queuedRows), id) != std::end(queuedRows))
                continue;
            SCOPED_TRACE(std::to_string(id) + (queued ? " queued" : ""));
            CCommandExecutorSharedPtr out = kept;
            // A filled list and the installer flag are passed to show that neither makes the
            // factory build something for such a row.
            HIntentList list = parameters({"kivreturncode", "force"});
            const size_t before = notCreated();
            EXPECT_FALSE(factory.createExecutor(id, list, out, true));
            EXPECT_EQ(out, kept);
            // The queued-update run without its flag is no missing row.
            const bool missing = id != CCommand::CMD_ZEM_QUEUED_UPDATE || queued;
            // The bool adds 0 or 1: with 5 such lines before, a missing row must give 6, and a
            // queued-update run without its flag must stay at 5.
            EXPECT_EQ(notCreated(), before + missing);
            if (missing) {
                EXPECT_TRUE(log->has(
                    "INFO", "No executor for command " + std::to_string(id) + " in this build; not created"));
            }
        }
    }
    // Only the two deploy rows wrote anything (their verify field).
    for (const std::string& call : calls())
        EXPECT_TRUE(call == "PATCH " + std::string(kToolRoot) || call.rfind("GET ", 0) == 0) << call;

    // The constructor's order of flags.
    const CCommandExecutorFactory flags(facade.get(), adapter.get(), cache.get(), true, false, true, false);
    // The values alternate, so exchanging two neighbouring flags in the constructor or in the
    // getters would show.
    EXPECT_EQ(std::vector<bool>({flags.backgroundRun(), flags.offlineEnvironment(), flags.silentRun(),
                                 flags.zemQueuedUpdate()}),
              std::vector<bool>({true, false, true, false}));
}

// With the queued-update flag the deploy commands and the internal run are
// the queued-update executor: only DEPLOYREBOOT may reboot on its own, only
// DEPLOY takes the factory's offline environment, and the return code of the
// tool's own installation comes from a first "kivreturncode", trimmed.
TEST_F(Factory, QueuedRoad)
{
    // The default differs by row: without a first "kivreturncode" DEPLOYFINISH takes "1" and the
    // internal run takes an empty code, while the deploy commands have an empty code whatever they
    // are given. " 96\t" becomes "96" after trimming.
    struct Case {
        int id;
        std::vector<std::string> names;
        const char* value;  // of the first parameter
        bool rebootAllowed;
        bool offline;
        const char* returnCode;
    } cases[] = {
        {CCommand::CMD_DEPLOY, {}, "", false, true, ""},
        {CCommand::CMD_DEPLOY, {"noautoverify", "kivreturncode"}, "", false, true, ""},
        {CCommand::CMD_DEPLOY_REBOOT, {}, "", true, false, ""},
        {CCommand::CMD_DEPLOY_FINISH, {}, "", false, false, "1"},
        {CCommand::CMD_DEPLOY_FINISH, {"KivReturnCode"}, " 96\t", false, false, "96"},
        {CCommand::CMD_DEPLOY_FINISH, {"force", "kivreturncode"}, "", false, false, "1"},
        {CCommand::CMD_ZEM_QUEUED_UPDATE, {}, "", false, false, ""},
        {CCommand::CMD_ZEM_QUEUED_UPDATE, {"kivreturncode"}, " 0 ", false, false, "0"},
    };
    // Offline is on here, so a false in the table is the row's own decision and not just the
    // factory's flag handed through.
    CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), true, true, false, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.value);
        HIntentList list = parameters(c.names);
        // An empty list has no first record to write to. In the row with "force" first, the value
        // goes to "force", and the code still ends as the default "1".
        if (!list.isEmpty())
            list[0]->setString(QStringLiteral("parameter_value"), QString::fromLatin1(c.value));
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createExecutor(c.id, list, out, false));
        const auto* queued = dynamic_cast<CZEMQueuedUpdateExecutor*>(out.data());
        // The cast gives null for any other class; the assertion ends the test here, before the
        // pointer is used.
        ASSERT_NE(queued, nullptr);
        EXPECT_EQ(queued->rebootAllowed(), c.rebootAllowed);
        EXPECT_EQ(queued->offline(), c.offline);
        EXPECT_EQ(queued->returnCode().toStdString(), c.returnCode);
    }
    // "offlinehighsecurity" never takes the queued road.
    CCommandExecutorSharedPtr out;
    HIntentList list = parameters({"offlinehighsecurity"});
    factory.createExecutor(CCommand::CMD_DEPLOY, list, out, false);
    // What is built in its place is checked further down, together with the verify field.
    EXPECT_EQ(dynamic_cast<CZEMQueuedUpdateExecutor*>(out.data()), nullptr);
}

// Background is on and silent is off in all four combinations, so these two cannot be exchanged
// unnoticed while the offline and queued-update flags vary. The queued-update flag does not change
// the class here, it is only handed on.
TEST_F(Factory, StageRowWithTheFactorysFlags)
{
    for (bool queued : {false, true}) {
        for (bool offline : {false, true}) {
            SCOPED_TRACE(std::to_string(queued) + " " + std::to_string(offline));
            CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), true, offline, false,
                                            queued);
            CCommandExecutorSharedPtr out;
            HIntentList none;
            ASSERT_TRUE(factory.createExecutor(CCommand::CMD_STAGE, none, out, false));
            const auto* stage = dynamic_cast<CStageCommandExecutor*>(out.data());
            ASSERT_NE(stage, nullptr);
            EXPECT_TRUE(stage->backgroundRun());
            EXPECT_FALSE(stage->silentRun());
            EXPECT_EQ(stage->offlineEnvironment(), offline);
            EXPECT_EQ(stage->zemQueuedUpdate(), queued);
        }
    }
}

// The class depends on the queued update that the cache knows of, not on the factory's own flag,
// which is off throughout this test.
TEST_F(Factory, StatusRowByTheQueuedUpdateAndTheServerSettingsOption)
{
    struct Case {
        // The option counts at any position and in any case, but as a whole name: "serversetting",
        // one letter short, does not switch it on.
        std::vector<std::string> names;
        bool serverSettings;
    } cases[] = {
        {{}, false},
        {{"ZEMUSERNAME", "ServerSettings"}, true},
        {{"SERVERSETTINGS"}, true},
        {{"serversetting"}, false},
    };
    // The order matters: once the update is queued it stays so for the rest of the test, hence the
    // plain status rows must come first.
    for (bool inProgress : {false, true}) {
        if (inProgress) {
            queue({"Pending"});
            // Besides proving the set-up with 86, the call makes the cache take notice of the
            // queued update before the factory is asked.
            ASSERT_EQ(cache->checkZemQueuedUpdates(), 86);
        }
        for (const Case& k : cases) {
            for (bool offline : {false, true}) {
                SCOPED_TRACE(std::to_string(inProgress) + " " + std::to_string(k.names.size()) + " " +
                             std::to_string(offline));
                CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), true, offline,
                                                false, false);
                HIntentList list = parameters(k.names);
                CCommandExecutorSharedPtr out;
                ASSERT_TRUE(factory.createExecutor(CCommand::CMD_STATUS, list, out, false));
                const auto* queued = dynamic_cast<CQuenloStatusCommandExecutor*>(out.data());
                const auto* plain = dynamic_cast<CStatusCommandExecutor*>(out.data());
                // One of the two casts must succeed and the other give null; the checks below then
                // use whichever pointer is set.
                ASSERT_EQ(queued != nullptr, inProgress);
                ASSERT_EQ(plain != nullptr, !inProgress);
                EXPECT_EQ(queued ? queued->serverSettings() : plain->serverSettings(), k.serverSettings);
                EXPECT_EQ(queued ? queued->offlineEnvironment() : plain->offlineEnvironment(), offline);
                EXPECT_TRUE(out->backgroundRun());
                EXPECT_FALSE(out->silentRun());
                EXPECT_EQ(out->metadata(), facade.get());
            }
        }
    }
}

// The verify row is built even with the queued-update flag on, so that flag does not lead this
// command onto the queued road.
TEST_F(Factory, VerifyRowAndTheHighSecurityOfflineDeploy)
{
    // "Force" counts in second place here, unlike for ACTIVATE, where it has to come first.
    // "forced" is another name and does not match.
    struct Case {
        std::vector<std::string> names;
        bool force;
    } cases[] = {{{}, false}, {{"ZEMUSERNAME", "Force"}, true}, {{"forced"}, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.names.size());
        HIntentList list = parameters(k.names);
        CCommandExecutorSharedPtr out;
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), true, false, true, true);
        ASSERT_TRUE(factory.createExecutor(CCommand::CMD_VERIFY, list, out, false));
        const auto* verify = dynamic_cast<CVerifyCommandExecutor*>(out.data());
        ASSERT_NE(verify, nullptr);
        EXPECT_EQ(verify->force(), k.force);
        // A typed VERIFY keeps the reboot check; the runs that skip it set the flag themselves.
        EXPECT_FALSE(verify->skipRebootCheck());
        EXPECT_TRUE(out->backgroundRun());
        EXPECT_TRUE(out->silentRun());
    }
    // "offlinehighsecurity" anywhere, with either queued-update flag, and
    // before the verify field.
    for (bool queued : {false, true}) {
        for (bool offline : {false, true}) {
            SCOPED_TRACE(std::to_string(queued) + " " + std::to_string(offline));
            // The option stands second, behind "noautoverify", which on its own would make DEPLOY
            // write the verify field. No write may follow.
            HIntentList list = parameters({"noautoverify", "OfflineHighSecurity"});
            CCommandExecutorSharedPtr out;
            CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, offline, false,
                                            queued);
            ASSERT_TRUE(factory.createExecutor(CCommand::CMD_DEPLOY, list, out, false));
            const auto* deploy = dynamic_cast<CHighSecurityOfflineDeployCommandExecutor*>(out.data());
            ASSERT_NE(deploy, nullptr);
            EXPECT_EQ(deploy->offlineEnvironment(), offline);
            EXPECT_FALSE(out->backgroundRun());
            EXPECT_EQ(out->metadata(), facade.get());
        }
    }
    // Covers all the calls of this test: neither VERIFY nor the high-security deploy patches the
    // tool's record.
    EXPECT_TRUE(since("PATCH", kToolRoot).empty());
}

// The counterpart of QueuedRoad: the same three commands, with the flag off, give the install
// executors.
TEST_F(Factory, InstallChainRowsWithoutTheQueuedUpdateFlag)
{
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline);
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), true, offline, false,
                                        false);
        struct Case {
            int id;
            bool reboot;
            // DEPLOY takes the factory's offline flag, so its expected value follows the loop,
            // while DEPLOYREBOOT has false even in an offline factory.
            bool offline;
        } cases[] = {{CCommand::CMD_DEPLOY, false, offline}, {CCommand::CMD_DEPLOY_REBOOT, true, false}};
        for (const Case& c : cases) {
            HIntentList none;
            CCommandExecutorSharedPtr out;
            ASSERT_TRUE(factory.createExecutor(c.id, none, out, false));
            const auto* install = dynamic_cast<CInstallCommandExecutor*>(out.data());
            ASSERT_NE(install, nullptr) << c.id;
            EXPECT_EQ(install->rebootRequested(), c.reboot);
            EXPECT_EQ(install->offlineEnvironment(), c.offline);
            EXPECT_TRUE(out->backgroundRun());
        }
    }
    // DEPLOYFINISH: the return code of a first "kivreturncode", trimmed, else "1".
    struct Finish {
        // The third row has the return code parameter in second place with the value "0"; the
        // result is still "1", because the position decides and not the presence.
        std::vector<std::string> names;
        const char* value;
        const char* code;
    } finishes[] = {{{}, "", "1"}, {{"KivReturnCode"}, " 0 ", "0"}, {{"force", "kivreturncode"}, "0", "1"}};
    for (const Finish& f : finishes) {
        HIntentList list = parameters(f.names);
        // Here the value goes to the last record, so in the third row it really belongs to
        // "kivreturncode". QueuedRoad writes to the first record instead.
        if (!list.isEmpty())
            list.last()->setString(QStringLiteral("parameter_value"), QString::fromLatin1(f.value));
        CCommandExecutorSharedPtr out;
        // The factory is a temporary that is gone after this statement, while the executor is
        // still read below.
        ASSERT_TRUE(make(false).createExecutor(CCommand::CMD_DEPLOY_FINISH, list, out, false));
        const auto* finish = dynamic_cast<CInstallFinishCommandExecutor*>(out.data());
        ASSERT_NE(finish, nullptr);
        EXPECT_EQ(finish->returnCode().toStdString(), f.code);
        EXPECT_TRUE(finish->initializeFirst());
    }
}

// The pointer is handed on as given, null included, so an executor built without operations
// reports null and not a substitute.
TEST_F(Factory, DeployExecutorsGetTheOperationsTheFactoryWasBuiltWith)
{
    deploytest::RecordingOperations operations;
    // Both entries are cast to the base pointer because a braced list in a range loop needs one
    // common type.
    for (CCommandOperations* given :
         {static_cast<CCommandOperations*>(&operations), static_cast<CCommandOperations*>(nullptr)}) {
        SCOPED_TRACE(given ? "given" : "none");
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), true, false, false, false,
                                        given);
        EXPECT_EQ(factory.operations(), given);
        for (int id : {CCommand::CMD_DEPLOY, CCommand::CMD_DEPLOY_REBOOT}) {
            HIntentList none;
            CCommandExecutorSharedPtr out;
            ASSERT_TRUE(factory.createExecutor(id, none, out, false));
            const auto* install = dynamic_cast<CInstallCommandExecutor*>(out.data());
            ASSERT_NE(install, nullptr) << id;
            EXPECT_EQ(install->operations(), given) << id;
        }
        HIntentList none;
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createExecutor(CCommand::CMD_DEPLOY_FINISH, none, out, false));
        const auto* finish = dynamic_cast<CInstallFinishCommandExecutor*>(out.data());
        ASSERT_NE(finish, nullptr);
        EXPECT_EQ(finish->operations(), given);
    }
    // The recorder would list any operation called on it; creating the executors must leave it
    // empty.
    EXPECT_TRUE(operations.calls.empty()) << "building runs none of them";
}

TEST_F(Factory, LifecycleRowsAndTheirFlags)
{
    const CCommandExecutorSharedPtr kept(new Kept(facade.get()));
    // Starts from the kept executor each time, so an unchanged pointer counts as a failure even if
    // the factory returned true. The result has the base type, and callers cast it to the class
    // they expect.
    auto build = [&](CCommandExecutorFactory& factory, int id, const std::vector<std::string>& names,
                     bool installerRun = false) {
        CCommandExecutorSharedPtr out = kept;
        HIntentList list = parameters(names);
        EXPECT_TRUE(factory.createExecutor(id, list, out, installerRun)) << id;
        EXPECT_NE(out, kept) << id;
        return out;
    };
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "not queued");
        // Background and silent are on and offline is off, which is what the row checks below
        // expect.
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), true, false, true, queued);
        // Each row's class, with the factory's console flags.
        const struct {
            int id;
            // A plain function pointer is enough, since the lambdas capture nothing. Each one
            // tells by a cast whether the executor has the row's class.
            bool (*is)(CCommandExecutor*);
        } rows[] = {
            {1, [](CCommandExecutor* e) { return dynamic_cast<CHelpCommandExecutor*>(e) != nullptr; }},
            {9, [](CCommandExecutor* e) { return dynamic_cast<CRegisterCommandExecutor*>(e) != nullptr; }},
            {10, [](CCommandExecutor* e) { return dynamic_cast<CDeregisterCommandExecutor*>(e) != nullptr; }},
            {11,
             [](CCommandExecutor* e) {
                 return dynamic_cast<CClearStagingDirectoryCommandExecutor*>(e) != nullptr;
             }},
            {12, [](CCommandExecutor* e) { return dynamic_cast<CRebootCommandExecutor*>(e) != nullptr; }},
            {13, [](CCommandExecutor* e) { return dynamic_cast<CStopCommandExecutor*>(e) != nullptr; }},
            {14, [](CCommandExecutor* e) { return dynamic_cast<CStartCommandExecutor*>(e) != nullptr; }},
            {15, [](CCommandExecutor* e) { return dynamic_cast<CVersionCommandExecutor*>(e) != nullptr; }},
            {19,
             [](CCommandExecutor* e) { return dynamic_cast<CIsSelfUpdateCommandExecutor*>(e) != nullptr; }},
            {26,
             [](CCommandExecutor* e) { return dynamic_cast<CClearZEMCredsCommandExecutor*>(e) != nullptr; }},
            {27,
             [](CCommandExecutor* e) { return dynamic_cast<CAddCertificateCommandExecutor*>(e) != nullptr; }},
            {28,
             [](CCommandExecutor* e) {
                 return dynamic_cast<CDeleteCertificateCommandExecutor*>(e) != nullptr;
             }},
        };
        for (const auto& row : rows) {
            const CCommandExecutorSharedPtr made = build(factory, row.id, {});
            EXPECT_TRUE(row.is(made.data())) << row.id;
            EXPECT_TRUE(made->backgroundRun() && made->silentRun()) << row.id;
        }

        // REGISTER: its own start executor over the same service manager,
        // both flags off, the program's path.
        const auto reg = build(factory, 9, {}).dynamicCast<CRegisterCommandExecutor>();
        const auto start = reg->startExecutor().dynamicCast<CStartCommandExecutor>();
        // A null here means another class or no start executor at all, and the checks below would
        // use it unguarded.
        ASSERT_TRUE(start);
        EXPECT_EQ(start->serviceManager(), reg->serviceManager());
        EXPECT_TRUE(reg->serviceManager().dynamicCast<CQVToolsLinuxServiceManager>());
        EXPECT_EQ(start->zemQueuedUpdate(), queued);
        EXPECT_FALSE(reg->forceRegistration() || reg->skipServiceStart());
        // Another call, another service manager.
        EXPECT_NE(build(factory, 9, {}).dynamicCast<CRegisterCommandExecutor>()->serviceManager(),
                  reg->serviceManager());
        // The typed START takes the queued-update flag just as the start executor inside REGISTER
        // does.
        EXPECT_EQ(build(factory, 14, {}).dynamicCast<CStartCommandExecutor>()->zemQueuedUpdate(), queued);

        // DEREGISTER: the provider removed; lock files only from the installer.
        for (bool installer : {false, true}) {
            const auto dereg = build(factory, 10, {}, installer).dynamicCast<CDeregisterCommandExecutor>();
            // Differs from the deregistration that belongs to a mode change: that one leaves the
            // provider in place, see SetAndExportRows.
            EXPECT_TRUE(dereg->removeProvider());
            EXPECT_EQ(dereg->deleteLockFiles(), installer);
        }
        // CLEARSTAGING: the typed command's flags, whatever the factory's.
        const auto clear = build(factory, 11, {}).dynamicCast<CClearStagingDirectoryCommandExecutor>();
        EXPECT_FALSE(clear->chainedRun() || clear->zemQueuedUpdate());

        // ACTIVATE: no question only with "force" first; VERSION short only
        // with "short" first.
        const struct {
            // With {"zemusername", "force"} the question stays, because "force" is not first;
            // "FORCE" alone removes it, as case does not matter.
            std::vector<std::string> names;
            bool confirm;
        } activations[] = {{{}, true}, {{"FORCE"}, false}, {{"zemusername", "force"}, true}};
        for (const auto& a : activations) {
            const auto reboot = build(factory, 12, a.names).dynamicCast<CRebootCommandExecutor>();
            EXPECT_EQ(reboot->confirmReboot(), a.confirm) << a.names.size();
            EXPECT_EQ(reboot->zemQueuedUpdate(), queued);
        }
        // The same rule as for ACTIVATE: "Short" matches in spite of its case, and {"x", "short"}
        // below does not, for its position.
        EXPECT_TRUE(build(factory, 15, {"Short"}).dynamicCast<CVersionCommandExecutor>()->shortForm());
        EXPECT_FALSE(build(factory, 15, {}).dynamicCast<CVersionCommandExecutor>()->shortForm());
        EXPECT_FALSE(build(factory, 15, {"x", "short"}).dynamicCast<CVersionCommandExecutor>()->shortForm());
    }
    // Building writes nothing.
    for (const std::string& call : calls())
        EXPECT_EQ(call.rfind("GET ", 0), 0u) << call;
}

TEST_F(Factory, DeployVerifyFieldForms)
{
    // The two commands differ in reach. For {"force", "noautoverify"} DEPLOY finds the second
    // parameter and writes "noAutoVerify", whereas DEPLOYREBOOT looks at "force" alone and writes
    // nothing. They also differ in the log: DEPLOYREBOOT logs the value in lower case, though it
    // stores "autoVerify" or "noAutoVerify".
    struct Case {
        int id;
        bool queued;
        std::vector<std::string> names;
        const char* processor;  // the processor's "Verify" afterwards
        const char* mirror;     // the mirror's
        const char* logged;     // or null: nothing written
    } cases[] = {
        // DEPLOY: any parameter counts; the processor's copy only.
        {4, false, {}, "autoVerify", "unset", "successfully set verify field to autoVerify"},
        {4, true, {"noautoverify"}, "noAutoVerify", "unset", "successfully set verify field to noAutoVerify"},
        {4,
         false,
         {"force", "NoAutoVerify"},
         "noAutoVerify",
         "unset",
         "successfully set verify field to noAutoVerify"},
        {4, true, {"offlinehighsecurity", "noautoverify"}, "unset", "unset", nullptr},
        {4, false, {"NOAUTOVERIFY", "OfflineHighSecurity"}, "unset", "unset", nullptr},
        // DEPLOYREBOOT: the first parameter only; through the facade.
        {5, true, {}, "autoVerify", "autoVerify", "successfully set verify field to autoverify"},
        {5, false, {}, "autoVerify", "autoVerify", "successfully set verify field to autoverify"},
        {5,
         false,
         {"NoAutoVerify"},
         "noAutoVerify",
         "noAutoVerify",
         "successfully set verify field to noautoverify"},
        {5,
         true,
         {"noautoverify", "force"},
         "noAutoVerify",
         "noAutoVerify",
         "successfully set verify field to noautoverify"},
        {5, false, {"force", "noautoverify"}, "unset", "unset", nullptr},
        {5, true, {"offlinehighsecurity"}, "unset", "unset", nullptr},
    };
    for (const Case& c : cases) {
        std::string names;
        for (const std::string& n : c.names)
            names += " " + n;
        SCOPED_TRACE(std::to_string(c.id) + (c.queued ? " queued" : "") + names);
        // Each case needs both copies back at "unset" and a new mark; otherwise the value and the
        // PATCH of the case before would count for this one.
        reset();
        // The reset does not empty the log, and several cases share one message, so the increase
        // by one is checked and not the mere presence.
        const int before = c.logged ? log->count("INFO", c.logged) : 0;
        CCommandExecutorSharedPtr out;
        HIntentList list = parameters(c.names);
        make(c.queued).createExecutor(c.id, list, out, false);
        EXPECT_EQ(stored(kToolRoot)["Verify"].asString(), c.processor);
        // At most one request per command; a row without a log text must send none.
        EXPECT_EQ(since("PATCH", kToolRoot).size(), c.logged ? 1u : 0u);
        // After DEPLOY the mirror still says "unset" while the processor already has the new
        // value; after DEPLOYREBOOT the two agree.
        EXPECT_EQ(jq(kTool, ".Verify"), "\"" + std::string(c.mirror) + "\"");
        if (c.logged) {
            EXPECT_EQ(log->count("INFO", c.logged), before + 1);
        }
    }
}

TEST_F(Factory, BackupExportPathRule)
{
    // Only the exact name "backup_cfg.dat" goes to the vital directory. A capital letter or a
    // trailing blank makes it another name, which lands in the log directory. The name is appended
    // as it is, so "../config/" stays in the path unresolved.
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"backup_cfg.dat", "/opt/kiv/vital/backup_cfg.dat"},
        {"Backup_cfg.dat", "/opt/kiv/tmp/Backup_cfg.dat"},
        {"backup_cfg.dat ", "/opt/kiv/tmp/backup_cfg.dat "},
        {"backup_cfg_selfupdate.dat", "/opt/kiv/tmp/backup_cfg_selfupdate.dat"},
        {"../config/backup_cfg_installing.dat", "/opt/kiv/tmp/../config/backup_cfg_installing.dat"},
    };
    // The log directory through a link: its canonical path counts.
    kivtest::TempDir dir;
    // The link's target must exist, as a canonical path can be found only for a directory that is
    // there.
    ASSERT_EQ(kivtest::run("mkdir -p /opt/kiv/tmp && ln -s /opt/kiv/tmp " + dir.file("logs")).exitCode, 0);
    // This is static state shared by the whole program, so it has to be set before the path is
    // asked for.
    CGlobal::logDirectory.setPath(QString::fromStdString(dir.file("logs")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected paths start with /opt/kiv/tmp and not with the link's own name, which shows
        // that the link was resolved.
        EXPECT_EQ(CCommandExecutorFactory::backupExportPath(QString::fromLatin1(c.name)).toStdString(),
                  c.path);
    }
    // One FILENAME record.
    const HIntentList list =
        CCommandExecutorFactory::backupExportParameters(QStringLiteral("backup_cfg.dat"));
    ASSERT_EQ(list.size(), 1);
    // The record has the same shape as one from a typed command, index -1 included, so the export
    // executor can read its file from it like any other parameter.
    EXPECT_EQ(mirrortest::sorted(list[0]), R"({"parameter_index":-1,"parameter_name":"FILENAME",)"
                                           R"("parameter_value":"/opt/kiv/vital/backup_cfg.dat"})");
    // A silent export into that file, with the builder's flags.
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        // The tool state gets the opposite of the other two flags, so it cannot be mixed up with
        // them. Silent is not among the arguments: it has to be true in both rounds.
        const auto backup = CCommandExecutorFactory::createBackupExportExecutor(
                                flag, flag, QStringLiteral("backup_cfg.dat"), facade.get(), !flag)
                                .dynamicCast<CExportConfigCommandExecutor>();
        ASSERT_TRUE(backup);
        EXPECT_EQ(std::vector<bool>({backup->backgroundRun(), backup->silentRun(), backup->ignoreSelfUpdate(),
                                     backup->includeToolState()}),
                  std::vector<bool>({flag, true, flag, !flag}));
        EXPECT_EQ(backup->filePath().toStdString(), "/opt/kiv/vital/backup_cfg.dat");
    }

    // A log directory that is not there keeps its plain path.
    CGlobal::logDirectory.setPath(QString::fromStdString(dir.file("none")));
    // Qt gives an empty canonical path for a directory that does not exist; used as it is, that
    // would leave "/x.dat" at the root. The plain path is taken instead.
    EXPECT_EQ(CCommandExecutorFactory::backupExportPath(QStringLiteral("x.dat")).toStdString(),
              dir.file("none") + "/x.dat");
}

TEST_F(Factory, SetAndExportRows)
{
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        // Background is always the opposite of silent, so a mix-up of the two in any of the
        // executors below would fail.
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), !silent, false, silent,
                                        false);
        CCommandExecutorSharedPtr out;
        HIntentList list = parameters({"FILENAME"});
        ASSERT_TRUE(factory.createExecutor(CCommand::CMD_SET, list, out, false));
        const auto set = out.dynamicCast<CSetCommandExecutor>();
        ASSERT_TRUE(set);
        EXPECT_EQ(std::vector<bool>({set->backgroundRun(), set->silentRun(), set->fromImport()}),
                  std::vector<bool>({!silent, silent, false}));
        // The executor must carry the list it was created from, since the settings to change are
        // in there.
        EXPECT_EQ(set->parameterList(), list);
        // The mode change's sub-executors share one service manager.
        const auto registration = set->registerExecutor().dynamicCast<CRegisterCommandExecutor>();
        const auto deregistration = set->deregisterExecutor().dynamicCast<CDeregisterCommandExecutor>();
        ASSERT_TRUE(registration && deregistration);
        // The two are built separately but belong to one chain; two separate REGISTER calls, by
        // contrast, get different managers.
        EXPECT_EQ(registration->serviceManager(), deregistration->serviceManager());
        EXPECT_TRUE(registration->startExecutor().dynamicCast<CStartCommandExecutor>());
        // Both take the silent flag from the factory. The other flags stay off, "remove the
        // provider" included, which a typed DEREGISTER has on.
        EXPECT_EQ(std::vector<bool>({registration->silentRun(), registration->forceRegistration(),
                                     registration->skipServiceStart(), deregistration->silentRun(),
                                     deregistration->removeProvider(), deregistration->deleteLockFiles()}),
                  std::vector<bool>({silent, false, false, silent, false, false}));
        // Its backup: silent, without the tool state, into the fixed file.
        const auto backup = set->backupExportExecutor().dynamicCast<CExportConfigCommandExecutor>();
        ASSERT_TRUE(backup);
        // Silent even when SET itself is not, and unlike a typed export it ignores a self-update.
        EXPECT_EQ(std::vector<bool>({backup->backgroundRun(), backup->silentRun(), backup->ignoreSelfUpdate(),
                                     backup->includeToolState()}),
                  std::vector<bool>({!silent, true, true, false}));
        EXPECT_EQ(backup->filePath().toStdString(), "/opt/kiv/vital/backup_cfg.dat");

        ASSERT_TRUE(factory.createExecutor(CCommand::CMD_EXPORT_CONFIG, list, out, false));
        const auto exporter = out.dynamicCast<CExportConfigCommandExecutor>();
        ASSERT_TRUE(exporter);
        // A typed EXPORTCONFIG follows the factory's silent flag and does not ignore a
        // self-update.
        EXPECT_EQ(std::vector<bool>({exporter->backgroundRun(), exporter->silentRun(),
                                     exporter->ignoreSelfUpdate(), exporter->includeToolState()}),
                  std::vector<bool>({!silent, silent, false, false}));
        EXPECT_EQ(exporter->parameterList(), list);
    }
}

// These lookups carry the position rules that the rows above depend on: names are compared without
// regard to case, and an empty list matches nothing.
TEST_F(Factory, ParameterLookups)
{
    const HIntentList list = parameters({"Force", "kivreturncode"});
    EXPECT_TRUE(CCommandExecutorFactory::firstParameterIs(list, QStringLiteral("FORCE")));
    // "kivreturncode" is in the list but second, so the lookup of the first parameter says no; the
    // lookup over all parameters below finds it.
    EXPECT_FALSE(CCommandExecutorFactory::firstParameterIs(list, QStringLiteral("kivreturncode")));
    EXPECT_TRUE(CCommandExecutorFactory::someParameterIs(list, QStringLiteral("KIVRETURNCODE")));
    EXPECT_FALSE(CCommandExecutorFactory::someParameterIs(HIntentList(), QStringLiteral("force")));
    EXPECT_FALSE(CCommandExecutorFactory::firstParameterIs(HIntentList(), QStringLiteral("force")));

    HIntentList code = parameters({"KIVRETURNCODE"});
    // The blanks around the value are there to show the trimming: " 3 " has to come back as "3".
    code[0]->setString(QStringLiteral("parameter_value"), QStringLiteral(" 3 "));
    EXPECT_EQ(CCommandExecutorFactory::firstParameterValue(code, QStringLiteral("kivreturncode"),
                                                           QStringLiteral("1")),
              QStringLiteral("3"));
    // The first parameter is "Force", so the given default "1" is returned and not the empty value
    // of the second record.
    EXPECT_EQ(CCommandExecutorFactory::firstParameterValue(list, QStringLiteral("kivreturncode"),
                                                           QStringLiteral("1")),
              QStringLiteral("1"))
        << "only the first parameter counts";
}

}  // namespace
