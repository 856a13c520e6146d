// The executor factory against the simulator: ids outside the table, rows
// whose executor is not there and the queued-update run without its flag
// (false, the caller's executor kept), the STATUS row's two executors by the
// queued update in progress with the factory's flags and the option
// "serversettings", the deploy commands' verify field in
// both forms as the journal and the mirror show it, and the path of the
// settings backup.
#include <gtest/gtest.h>

#include <QDir>
#include <stdexcept>
#include <string>
#include <vector>

#include "commandline/command.h"
#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "deploy/verifycommandexecutor.h"
#include "factory/commandexecutorfactory.h"
#include "reports/quenlostatuscommandexecutor.h"
#include "reports/statuscommandexecutor.h"
#include "service/records/facadefixture.h"

namespace {

using namespace facadetest;
using namespace resttest;
using mirrortest::jq;

const char kTool[] = "CKIVData";
const char kNotCreated[] = "not created";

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
        HSharedPtr p(new CHIntent());
        p->setString(QStringLiteral("parameter_name"), QString::fromStdString(name));
        p->setString(QStringLiteral("parameter_value"), QString());
        p->setInt(QStringLiteral("parameter_index"), -1);
        out << p;
    }
    return out;
}

class Factory : public FacadeTest {
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        reset();
    }
    // "Verify" unset on both copies, then the mark.
    void reset()
    {
        toolPages(R"({"Verify":"unset"})");
        cache->invalidateNamespace(QStringLiteral("QVKIV"));
        kivtest::run("rm -f /opt/kiv/vital/*.json");
        mirrorDefaults();
        edit(kTool, R"(.Verify = "unset")");
        mark();
    }
    CCommandExecutorFactory make(bool queued)
    {
        return CCommandExecutorFactory(facade.get(), adapter.get(), cache.get(), false, false, false, queued);
    }
    size_t notCreated() { return mirrortest::occurrences(log->text(), kNotCreated); }
};

TEST_F(Factory, IdsOutsideTheTableThrow)
{
    CCommandExecutorFactory factory = make(true);
    const CCommandExecutorSharedPtr kept(new Kept(facade.get()));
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
        EXPECT_EQ(out, kept);
    }
    EXPECT_TRUE(since().empty());
}

TEST_F(Factory, RowsWithoutTheirExecutorGiveFalseAndKeepTheCallersExecutor)
{
    const CCommandExecutorSharedPtr kept(new Kept(facade.get()));
    // The rows get their executors one by one; a row that builds one
    // leaves this list for a test of its own.
    const int table[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20, 22, 23, 25, 26, 27, 28};
    for (bool queued : {false, true}) {
        CCommandExecutorFactory factory = make(queued);
        for (int id : table) {
            SCOPED_TRACE(std::to_string(id) + (queued ? " queued" : ""));
            CCommandExecutorSharedPtr out = kept;
            HIntentList list = parameters({"kivreturncode", "force"});
            const size_t before = notCreated();
            EXPECT_FALSE(factory.createExecutor(id, list, out, true));
            EXPECT_EQ(out, kept);
            // The queued-update run without its flag is no missing row.
            const bool missing = id != CCommand::CMD_ZEM_QUEUED_UPDATE || queued;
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
    EXPECT_EQ(std::vector<bool>({flags.backgroundRun(), flags.offlineEnvironment(), flags.silentRun(),
                                 flags.zemQueuedUpdate()}),
              std::vector<bool>({true, false, true, false}));
}

TEST_F(Factory, StatusRowByTheQueuedUpdateAndTheServerSettingsOption)
{
    struct Case {
        std::vector<std::string> names;
        bool serverSettings;
    } cases[] = {
        {{}, false},
        {{"ZEMUSERNAME", "ServerSettings"}, true},
        {{"SERVERSETTINGS"}, true},
        {{"serversetting"}, false},
    };
    for (bool inProgress : {false, true}) {
        if (inProgress) {
            queue({"Pending"});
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

TEST_F(Factory, VerifyRowAndTheHighSecurityOfflineDeploy)
{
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
        EXPECT_FALSE(verify->skipRebootCheck());
        EXPECT_TRUE(out->backgroundRun());
        EXPECT_TRUE(out->silentRun());
    }
    // "offlinehighsecurity" anywhere, with either queued-update flag, and
    // before the verify field.
    for (bool queued : {false, true}) {
        for (bool offline : {false, true}) {
            SCOPED_TRACE(std::to_string(queued) + " " + std::to_string(offline));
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
    EXPECT_TRUE(since("PATCH", kToolRoot).empty());
}

TEST_F(Factory, DeployVerifyFieldForms)
{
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
        reset();
        const int before = c.logged ? log->count("INFO", c.logged) : 0;
        CCommandExecutorSharedPtr out;
        HIntentList list = parameters(c.names);
        make(c.queued).createExecutor(c.id, list, out, false);
        EXPECT_EQ(stored(kToolRoot)["Verify"].asString(), c.processor);
        EXPECT_EQ(since("PATCH", kToolRoot).size(), c.logged ? 1u : 0u);
        EXPECT_EQ(jq(kTool, ".Verify"), "\"" + std::string(c.mirror) + "\"");
        if (c.logged) {
            EXPECT_EQ(log->count("INFO", c.logged), before + 1);
        }
    }
}

TEST_F(Factory, BackupExportPathRule)
{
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
    ASSERT_EQ(kivtest::run("mkdir -p /opt/kiv/tmp && ln -s /opt/kiv/tmp " + dir.file("logs")).exitCode, 0);
    CGlobal::logDirectory.setPath(QString::fromStdString(dir.file("logs")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CCommandExecutorFactory::backupExportPath(QString::fromLatin1(c.name)).toStdString(),
                  c.path);
    }
    // One FILENAME record.
    const HIntentList list =
        CCommandExecutorFactory::backupExportParameters(QStringLiteral("backup_cfg.dat"));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(mirrortest::sorted(list[0]), R"({"parameter_index":-1,"parameter_name":"FILENAME",)"
                                           R"("parameter_value":"/opt/kiv/vital/backup_cfg.dat"})");
    // No export executor yet: callers get null.
    EXPECT_FALSE(CCommandExecutorFactory::createBackupExportExecutor(
        true, true, QStringLiteral("backup_cfg.dat"), facade.get(), false));

    // A log directory that is not there keeps its plain path.
    CGlobal::logDirectory.setPath(QString::fromStdString(dir.file("none")));
    EXPECT_EQ(CCommandExecutorFactory::backupExportPath(QStringLiteral("x.dat")).toStdString(),
              dir.file("none") + "/x.dat");
}

TEST_F(Factory, ParameterLookups)
{
    const HIntentList list = parameters({"Force", "kivreturncode"});
    EXPECT_TRUE(CCommandExecutorFactory::firstParameterIs(list, QStringLiteral("FORCE")));
    EXPECT_FALSE(CCommandExecutorFactory::firstParameterIs(list, QStringLiteral("kivreturncode")));
    EXPECT_TRUE(CCommandExecutorFactory::someParameterIs(list, QStringLiteral("KIVRETURNCODE")));
    EXPECT_FALSE(CCommandExecutorFactory::someParameterIs(HIntentList(), QStringLiteral("force")));
    EXPECT_FALSE(CCommandExecutorFactory::firstParameterIs(HIntentList(), QStringLiteral("force")));

    HIntentList code = parameters({"KIVRETURNCODE"});
    code[0]->setString(QStringLiteral("parameter_value"), QStringLiteral(" 3 "));
    EXPECT_EQ(CCommandExecutorFactory::firstParameterValue(code, QStringLiteral("kivreturncode"),
                                                           QStringLiteral("1")),
              QStringLiteral("3"));
    EXPECT_EQ(CCommandExecutorFactory::firstParameterValue(list, QStringLiteral("kivreturncode"),
                                                           QStringLiteral("1")),
              QStringLiteral("1"))
        << "only the first parameter counts";
}

}  // namespace
