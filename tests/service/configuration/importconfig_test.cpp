// The IMPORTCONFIG command over the SET executor of the configuration tests
// (its register, deregister and backup executors counted): the file an
// export wrote, the gate by request state, self-update and operation mode,
// the file name parameter, a bad entry that applies nothing, the internal
// options a self-update file opens, the system inventory restore with its
// members stripped, the console by the flags and the factory row.
#include "configuration/importconfigcommandexecutor.h"

#include "commandline/command.h"
#include "factory/commandexecutorfactory.h"
#include "setfixture.h"

namespace {

using namespace settest;

// An outcome as a pair, to compare and print.
template <typename Outcome>
std::pair<int, std::string> pair(const Outcome& o)
{
    return {o.result, o.out};
}

const std::string kFile = "/opt/kiv/tmp/settings.dat";
const char kImporting[] = "Importing configuration settings\n";
const char kImported[] =
    "Configuration settings imported successfully and will take effect during stage/deploy operation\n";
const std::string kInventoryFile = "/opt/kiv/tmp/stagingdirectory/ExportedSystemInventoryData.json";

HIntentList fileName(const std::string& path, const std::string& name = "FILENAME")
{
    HSharedPtr p(new CHIntent());
    p->setString(QStringLiteral("parameter_name"), QString::fromStdString(name));
    p->setString(QStringLiteral("parameter_value"), QString::fromStdString(path));
    return HIntentList{p};
}

class ImportConfig : public SetTest {
protected:
    void SetUp() override
    {
        SetTest::SetUp();
        CGlobal::initDirectories(QString());
        kivtest::run("rm -rf " + kFile +
                     " /opt/kiv/tmp/stagingdirectory && mkdir -p /opt/kiv/tmp/stagingdirectory");
        stored(R"(.StagingDirectory = "/opt/kiv/tmp/stagingdirectory" | .IsSelfUpdate = false)",
               R"(.RequestStatus = "Idle" | .SaveLogs = true | .OperationMode = "Online")");
    }
    Outcome import(const HIntentList& list, bool importEverything = false, bool offline = false,
                   bool silent = false)
    {
        backup = QSharedPointer<Counting>(new Counting(facade.get(), 0));
        registration = QSharedPointer<Counting>(new Counting(facade.get(), 0));
        deregistration = QSharedPointer<Counting>(new Counting(facade.get(), 0));
        CCommandExecutorSharedPtr set(new CSetCommandExecutor(false, silent, facade.get(), HIntentList(),
                                                              registration, deregistration, backup,
                                                              QStringLiteral("/opt/kiv/bin/kiv"), true));
        CImportConfigCommandExecutor importer(false, silent, facade.get(), list, set, importEverything,
                                              offline);
        Outcome outcome{-1, ""};
        testing::internal::CaptureStdout();
        outcome.result = importer.execute();
        outcome.out = testing::internal::GetCapturedStdout();
        return outcome;
    }
    std::string saveLogs() { return jq(kSettings, ".SaveLogs"); }
    size_t inventoryWrites()
    {
        size_t n = 0;
        for (const char* method : {"PUT", "PATCH"})
            n += since(method, resttest::kInventoryPage).size();
        return n;
    }
};

TEST_F(ImportConfig, TheFileAnExportWroteIsAppliedThroughSet)
{
    edit(kSettings, ".SaveLogs = false | .StageRetryCount = 3");
    CExportConfigCommandExecutor exporter(false, true, true, facade.get(), fileName(kFile), false);
    ASSERT_EQ(exporter.execute(), 0);
    edit(kSettings, ".SaveLogs = true | .StageRetryCount = 2");
    const Outcome o = import(fileName(kFile));
    EXPECT_EQ(o.result, 0) << o.out;
    EXPECT_EQ(o.out.rfind(kImporting, 0), 0u) << o.out;
    EXPECT_NE(o.out.find(kImported), std::string::npos) << o.out;
    EXPECT_EQ(saveLogs(), "false");
    EXPECT_EQ(jq(kSettings, ".StageRetryCount"), "3");
    EXPECT_EQ(backup->runs, 1);
    EXPECT_TRUE(log->has("INFO", "Importing from config file " + kFile));
    EXPECT_EQ(inventoryWrites(), 0u);
}

// A file sets exactly the force options and optional components it lists
// and clears the others, so that an export imported on another host
// reproduces them; "ALL" and "None" keep their meaning.
TEST_F(ImportConfig, ListsInAFileSetExactlyWhatTheyName)
{
    const char* const host =
        R"(.InstallationOptions = {"Downgrade":false,"Rewrite":false,"FirmwareOnly":true,"SoftwareOnly":false})"
        R"( | .OptionalComponents = {"KZM":false,"SNMP":true,"WBEM":false})";
    const struct {
        const char* force;
        const char* optional;
        const char* options;     // Downgrade, Rewrite, FirmwareOnly, SoftwareOnly
        const char* components;  // KZM, SNMP, WBEM
    } cases[] = {
        {"DOWNGRADE", "KZM", "[true,false,false,false]", "[true,false,false]"},
        {"REWRITE,SOFTWARE", "KZM,WBEM", "[false,true,false,true]", "[true,false,true]"},
        {"ALL", "SNMP", "[true,true,true,true]", "[false,true,false]"},
        {"None", "None", "[false,false,false,false]", "[false,false,false]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.force) + " " + c.optional);
        held(kSettings, host);
        kivtest::writeFile(
            kFile, std::string("[<FORCE>]\n") + c.force + "\n[<OPTIONALCOMPONENTS>]\n" + c.optional + "\n");
        const Outcome o = import(fileName(kFile));
        EXPECT_EQ(o.result, 0) << o.out;
        EXPECT_NE(o.out.find(kImported), std::string::npos) << o.out;
        EXPECT_EQ(
            jq(kSettings, "[.InstallationOptions | .Downgrade, .Rewrite, .FirmwareOnly, .SoftwareOnly]"),
            c.options);
        EXPECT_EQ(jq(kSettings, "[.OptionalComponents | .KZM, .SNMP, .WBEM]"), c.components);
    }

    // The round trip: what one host exported, another gets exactly.
    held(
        kSettings,
        R"(.InstallationOptions = {"Downgrade":true,"Rewrite":false,"FirmwareOnly":false,"SoftwareOnly":true})"
        R"( | .OptionalComponents = {"KZM":true,"SNMP":false,"WBEM":false})");
    const std::string exported = jq(kSettings, "[.InstallationOptions, .OptionalComponents]");
    CExportConfigCommandExecutor exporter(false, true, true, facade.get(), fileName(kFile), false);
    ASSERT_EQ(exporter.execute(), 0);
    held(kSettings, host);
    EXPECT_EQ(import(fileName(kFile)).result, 0);
    EXPECT_EQ(jq(kSettings, "[.InstallationOptions, .OptionalComponents]"), exported);

    // The program's restore of a backup, as the factory builds it, sets
    // exactly the listed flags as well.
    held(kSettings, host);
    kivtest::writeFile(kFile, "[<FORCE>]\nREWRITE\n[<OPTIONALCOMPONENTS>]\nKZM\n");
    CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, false, true, false);
    CCommandExecutorSharedPtr made;
    HIntentList list = fileName(kFile);
    ASSERT_TRUE(factory.createExecutor(CCommand::CMD_IMPORT_CONFIG, list, made, false));
    EXPECT_EQ(made->execute(), 0);
    EXPECT_EQ(jq(kSettings, "[.InstallationOptions | .Downgrade, .Rewrite, .FirmwareOnly, .SoftwareOnly]"),
              "[false,true,false,false]");
    EXPECT_EQ(jq(kSettings, "[.OptionalComponents | .KZM, .SNMP, .WBEM]"), "[true,false,false]");
}

// A restore of the tool's own backup (the program's silent restores, and a
// self-update's file, which opens the internal options) keeps the staging
// directory the backup names when it is root's alone, files and all, and
// records it as the tool's; one that is not is refused alone, with its
// reason, and the other settings are applied. A user's import stays whole or
// nothing, and a directory holding files is refused there.
TEST_F(ImportConfig, ARestoreKeepsTheBackupsStagingDirectory)
{
    const std::string record = "/opt/kiv/vital/stagingdirectories";
    const std::string plain = "[<STAGINGDIRECTORY>]\n/var/stage\n[<POLLINGINTERVALINMINUTES>]\n7\n";
    const std::string selfUpdate = "[<ISSELFUPDATE>]\ntrue\n" + plain;
    const char kRefused[] = "StagingDirectory /var/stage of the backup is not restored: ";
    const struct {
        const char* what;
        const std::string* file;
        bool silent;          // a restore the program runs
        const char* prepare;  // /var/stage as the older installation left it
        bool kept;
        const char* state = "Idle";
    } cases[] = {
        {"the program's restore", &plain, true, "chmod 700 /var/stage", true},
        {"a self-update's import", &selfUpdate, false, "chmod 700 /var/stage", true},
        {"a user's import", &plain, false, "chmod 700 /var/stage", false},
        {"writable by the group", &plain, true, "chmod 770 /var/stage", false},
        {"another's", &selfUpdate, false, "chown 65534 /var/stage", false},
        {"a link", &plain, true, "mv /var/stage /var/stage.real && ln -s /var/stage.real /var/stage", false},
        // The state's gate refuses the directory alone as well.
        {"while installing", &selfUpdate, false, "chmod 700 /var/stage", false, "Installing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::run("rm -rf /var/stage /var/stage.real " + record +
                     " && mkdir -p /var/stage /opt/kiv/tmp/stagingdirectory && echo staged > "
                     "/var/stage/component.zip && " +
                     c.prepare);
        // An import while installing is a self-update's.
        const bool installing = c.state == std::string("Installing");
        stored(std::string(R"(.StagingDirectory = "/opt/kiv/tmp/stagingdirectory" | .IsSelfUpdate = )") +
                   (installing ? "true" : "false") + " | .PollingIntervalInMinutes = 5",
               std::string(R"(.RequestStatus = ")") + c.state + "\"");
        kivtest::writeFile(kFile, *c.file);
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, false, c.silent,
                                        false);
        CCommandExecutorSharedPtr made;
        HIntentList list = fileName(kFile);
        ASSERT_TRUE(factory.createExecutor(CCommand::CMD_IMPORT_CONFIG, list, made, false));
        const size_t logged = log->text().size();
        testing::internal::CaptureStdout();
        const int result = made->execute();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string said = log->text().substr(logged);
        const bool restore = c.silent || c.file == &selfUpdate;
        EXPECT_EQ(kivtest::readFile("/var/stage/component.zip"), "staged\n");
        if (c.kept) {
            EXPECT_EQ(result, 0) << out;
            EXPECT_EQ(jq(kTool, ".StagingDirectory"), R"("/var/stage")");
            EXPECT_EQ(kivtest::readFile(record), "/var/stage\n");
        } else {
            EXPECT_EQ(jq(kTool, ".StagingDirectory"), R"("/opt/kiv/tmp/stagingdirectory")");
            EXPECT_EQ(kivtest::run("cat " + record + " 2> /dev/null | grep -c /var/stage").output, "0\n");
        }
        if (restore) {
            // The other settings are applied whatever became of the directory.
            EXPECT_EQ(result, 0) << out;
            EXPECT_EQ(jq(kTool, ".PollingIntervalInMinutes"), "7");
            const std::string refusal = installing ? "Current deploy status is Installing" : kRefused;
            EXPECT_EQ(said.find(refusal) != std::string::npos, !c.kept) << said;
            if (!c.silent) {
                EXPECT_EQ(out.find(refusal) != std::string::npos, !c.kept) << out;
            }
        } else {
            EXPECT_EQ(result, CSetCommandExecutor::NotApplied) << out;
            EXPECT_NE(out.find("Failed to set StagingDirectory: Target directory is not empty\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(jq(kTool, ".PollingIntervalInMinutes"), "5");
        }
    }
    kivtest::run("rm -rf /var/stage /var/stage.real");
}

TEST_F(ImportConfig, GateByRequestStateSelfUpdateAndOperationMode)
{
    kivtest::writeFile(kFile, "[<SAVELOGS>]\nfalse\n");
    const struct {
        const char* state;
        bool selfUpdate;
        const char* mode;
        bool offline;
        bool allowed;
    } cases[] = {
        {"Idle", false, "Online", false, true},
        {"activatefailed", false, "Online", true, true},
        {"InstalledPendingReboot", false, "Online", false, true},
        {"Installing", true, "Online", false, true},
        {"scheduled", true, "Online", true, true},
        {"Installing", false, "Online", false, false},
        {"Staging", false, "Offline", false, true},
        {"Staging", false, "offline", true, false},
        {"Activating", false, "Online", false, false},
        {"", false, "Online", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.selfUpdate ? " self-update" : "") + " " + c.mode +
                     (c.offline ? " offline" : ""));
        edit(kTool, std::string(".IsSelfUpdate = ") + (c.selfUpdate ? "true" : "false"));
        edit(kSettings, std::string(".SaveLogs = true | .RequestStatus = \"") + c.state +
                            "\" | .OperationMode = \"" + c.mode + "\"");
        const Outcome o = import(fileName(kFile), false, c.offline);
        EXPECT_EQ(o.result, c.allowed ? 0 : 1);
        if (c.allowed) {
            EXPECT_EQ(o.out.rfind(kImporting, 0), 0u) << o.out;
        } else {
            EXPECT_EQ(o.out, "Current deploy status is " + std::string(c.state) +
                                 ". ImportConfig command is not allowed\n");
        }
        EXPECT_EQ(saveLogs(), c.allowed ? "false" : "true");
    }
}

TEST_F(ImportConfig, TheFileIsTheFirstParameterNamedFilenameExactly)
{
    kivtest::writeFile(kFile, "[<SAVELOGS>]\nfalse\n");
    HIntentList second = fileName("/opt/kiv/tmp/other.dat", "importeverything");
    second << fileName(kFile).first();
    for (const HIntentList& list : {fileName(kFile, "filename"), second, HIntentList()}) {
        const Outcome o = import(list);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.out, std::string(kImporting) + "Config file does not exist in TAV\n");
    }
    EXPECT_EQ(import(fileName("/opt/kiv/tmp/missing.dat")).out,
              std::string(kImporting) + "Config file /opt/kiv/tmp/missing.dat does not exist in TAV\n");
    EXPECT_TRUE(log->has("ERROR", "Config file does not exist in TAV"));
    EXPECT_EQ(saveLogs(), "true");
}

TEST_F(ImportConfig, ABadEntryAppliesNothing)
{
    kivtest::writeFile(kFile, "[<SAVELOGS>]\nfalse\n[<STAGERETRYCOUNT>]\n3\n[<NOSUCHOPTION>]\nx\n");
    const Outcome o = import(fileName(kFile));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, std::string(kImporting) + "Error while reading config file " + kFile + "\n");
    EXPECT_EQ(saveLogs(), "true");
    EXPECT_EQ(jq(kSettings, ".StageRetryCount"), "2");
    EXPECT_EQ(backup->runs, 0);
}

TEST_F(ImportConfig, InternalOptionsOpenOnlyToASelfUpdateFile)
{
    kivtest::writeFile(kFile, "[<KIVCOMPNAME>]\nkiv-2.9.2-1.linux.noarch.rpm\n");
    Outcome o = import(fileName(kFile));
    EXPECT_EQ(o.result, 15) << o.out;
    EXPECT_NE(o.out.find("Failed to import configuration settings\n"), std::string::npos) << o.out;
    EXPECT_EQ(jq(kTool, ".KIVCompName"), "\"\"");

    kivtest::writeFile(kFile, "[<ISSELFUPDATE>]\ntrue\n[<KIVCOMPNAME>]\nkiv-2.9.2-1.linux.noarch.rpm\n");
    o = import(fileName(kFile));
    EXPECT_EQ(o.result, 0) << o.out;
    EXPECT_EQ(jq(kTool, ".KIVCompName"), "\"kiv-2.9.2-1.linux.noarch.rpm\"");
    EXPECT_EQ(jq(kTool, ".IsSelfUpdate"), "true");
}

TEST_F(ImportConfig, TheInventoryIsRestoredWithoutItsTypeMembersAndNeverChangesTheResult)
{
    kivtest::writeFile(kInventoryFile,
                       R"({"Type":"x","@odata.type":"#KIV.v2_9_1.SystemInventory","@odata.id":"/stale/",)"
                       R"("@odata.context":"/ctx/","ComponentCount":2,"NodeStatus":"Done",)"
                       R"("ComponentInventory":[{"ComponentFileName":"a.rpm"}]})");
    // Everything asked, the settings file missing: the inventory still comes back.
    mark();
    Outcome o = import(fileName("/opt/kiv/tmp/missing.dat"), true);
    EXPECT_EQ(o.result, 1);
    const std::vector<Json::Value> writes = since("PUT", resttest::kInventoryPage);
    ASSERT_EQ(writes.size(), 1u);
    const Json::Value body = writes[0]["body"];
    for (const char* member : {"Type", "@odata.type", "@odata.id", "@odata.context"})
        EXPECT_FALSE(body.isMember(member)) << member;
    EXPECT_EQ(body["ComponentCount"].asInt(), 2);
    EXPECT_EQ(body["NodeStatus"].asString(), "Done");
    EXPECT_EQ(body["ComponentInventory"][0]["ComponentFileName"].asString(), "a.rpm");
    EXPECT_EQ(jq(executortest::kInventory, ".NodeStatus"), "\"Done\"");
    EXPECT_TRUE(log->has("INFO", "Successfully imported system inventory name space content"));

    // A self-update restores it as well; otherwise it is left alone.
    kivtest::writeFile(kFile, "[<SAVELOGS>]\nfalse\n");
    edit(kTool, ".IsSelfUpdate = true");
    mark();
    EXPECT_EQ(import(fileName(kFile)).result, 0);
    EXPECT_EQ(inventoryWrites(), 1u);
    edit(kTool, ".IsSelfUpdate = false");
    mark();
    EXPECT_EQ(import(fileName(kFile)).result, 0);
    EXPECT_EQ(inventoryWrites(), 0u);

    // A file that is no JSON, or none: nothing written, the result as it was.
    kivtest::writeFile(kInventoryFile, "{not json");
    mark();
    EXPECT_EQ(import(fileName(kFile), true).result, 0);
    EXPECT_TRUE(log->has("ERROR", "Failed to create JSON out of " + kInventoryFile));
    kivtest::run("rm -f " + kInventoryFile);
    EXPECT_EQ(import(fileName(kFile), true).result, 0);
    EXPECT_TRUE(log->has("ERROR", "File " + kInventoryFile + " does not exists"));
    EXPECT_EQ(log->count("ERROR", "Failed to import system inventory name space content"), 2);
    EXPECT_EQ(inventoryWrites(), 0u);
}

// The inventory file is read back only from root's own directory, never
// through a link, and only up to the size of a settings file.
TEST_F(ImportConfig, TheInventoryIsNotReadThroughALinkOrFromAnotherUsersDirectory)
{
    kivtest::writeFile("/opt/kiv/private.json", R"({"NodeStatus":"FromElsewhere"})");
    kivtest::run("chmod 0600 /opt/kiv/private.json");
    kivtest::writeFile(kFile, "[<SAVELOGS>]\nfalse\n");
    const std::string directory = "/opt/kiv/tmp/stagingdirectory";
    struct Case {
        const char* setUp;
        std::string reason;
    };
    const Case cases[] = {
        {"rm -f /opt/kiv/tmp/stagingdirectory/* && ln -s /opt/kiv/private.json "
         "/opt/kiv/tmp/stagingdirectory/ExportedSystemInventoryData.json",
         kInventoryFile + " is a link"},
        {"rm -f /opt/kiv/tmp/stagingdirectory/* && head -c 1048577 /dev/zero | tr '\\0' ' ' > "
         "/opt/kiv/tmp/stagingdirectory/ExportedSystemInventoryData.json",
         kInventoryFile + " holds more than 1048576 bytes"},
        {"cp /opt/kiv/private.json /opt/kiv/tmp/stagingdirectory/ExportedSystemInventoryData.json && chown "
         "-R "
         "65534 /opt/kiv/tmp/stagingdirectory",
         directory + " is owned by user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        kivtest::run("mkdir -p " + directory + " && chown 0 " + directory + " && " + c.setUp);
        mark();
        EXPECT_EQ(import(fileName(kFile), true).result, 0);
        EXPECT_TRUE(log->has("ERROR", "Failed to read from " + kInventoryFile + ": " + c.reason))
            << log->text();
        EXPECT_EQ(inventoryWrites(), 0u);
    }
    kivtest::run("chown -R 0 " + directory);
}

TEST_F(ImportConfig, SilentRestoresSpeakToTheLogOnly)
{
    kivtest::writeFile(kFile, "[<SAVELOGS>]\nfalse\n");
    EXPECT_EQ(import(fileName(kFile), false, false, true).out, "");
    EXPECT_EQ(saveLogs(), "false");
    EXPECT_TRUE(log->has("INFO",
                         "Configuration settings imported successfully and will take effect during "
                         "stage/deploy operation"));
    edit(kSettings, ".RequestStatus = \"Staging\"");
    EXPECT_EQ(pair(import(fileName(kFile), false, false, true)), std::make_pair(1, std::string()));
    EXPECT_TRUE(log->has("INFO", "Current deploy status is Staging. ImportConfig command is not allowed"));
}

TEST_F(ImportConfig, FactoryRow)
{
    for (bool everything : {false, true}) {
        SCOPED_TRACE(everything);
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, true, true, false);
        HIntentList list = fileName(kFile);
        if (everything)
            list << fileName("", "ImportEverything").first();
        CCommandExecutorSharedPtr made;
        ASSERT_TRUE(factory.createExecutor(CCommand::CMD_IMPORT_CONFIG, list, made, false));
        const auto* importer = dynamic_cast<CImportConfigCommandExecutor*>(made.data());
        ASSERT_NE(importer, nullptr);
        EXPECT_EQ(importer->importEverything(), everything);
        EXPECT_TRUE(importer->offlineEnvironment());
        EXPECT_TRUE(importer->silentRun());
        const auto* set = dynamic_cast<CSetCommandExecutor*>(importer->setExecutor().data());
        ASSERT_NE(set, nullptr);
        EXPECT_TRUE(set->fromImport());
        EXPECT_TRUE(set->silentRun());
    }
}

}  // namespace
