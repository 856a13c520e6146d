// The settings file both ways: the export's text, summary and result, the
// tool-state entries by builder and self-update with the inventory beside
// them, the version gates, values that would not read back (left out or
// made one line), the file replaced whole or not at all; the reader's
// rules; and a file exported, read, applied and exported again.
#include "configuration/settingsfile.h"

#include "setfixture.h"

namespace {

using namespace settest;

const char kFile[] = "/tmp/cfg/a.dat";

class SettingsFile : public SetTest {
protected:
    void SetUp() override
    {
        SetTest::SetUp();
        kivtest::run("rm -rf /tmp/cfg && mkdir -p /tmp/cfg");
    }
    Outcome exportTo(const std::string& path, bool ignoreSelfUpdate = false, bool includeToolState = false)
    {
        CExportConfigCommandExecutor exporter(false, false, ignoreSelfUpdate, facade.get(),
                                              records({{"FILENAME", path}}), includeToolState);
        Outcome o{-1, ""};
        testing::internal::CaptureStdout();
        o.result = exporter.execute();
        o.out = testing::internal::GetCapturedStdout();
        return o;
    }
    // The file's key lines, in order.
    static std::string keys(const std::string& path)
    {
        return kivtest::run("grep '^\\[<' " + path + " | tr -d '[<>]' | tr '\\n' ' '").output;
    }
    bool read(const std::string& text, HIntentList& parameters, bool write = true)
    {
        if (write)
            kivtest::writeFile("/tmp/cfg/in.dat", text);
        return CSettingsFile().readConfigFile(QStringLiteral("/tmp/cfg/in.dat"), parameters, true);
    }
    static std::string summaryLine(const std::string& label, const std::string& value)
    {
        return QStringLiteral("%1:  %2\n")
            .arg(QString::fromStdString(label).leftJustified(50, QLatin1Char('.')),
                 QString::fromStdString(value).leftJustified(50, QLatin1Char(' ')))
            .toStdString();
    }
};

TEST_F(SettingsFile, ExportTextAndSummary)
{
    stored(R"(.Mode = "autodeploy" | .StagingDirectory = "/tmp/stage dir")",
           R"(.InstallationOptions.Downgrade = true | .InstallationOptions.SoftwareOnly = true |
              .OptionalComponents.KZM = true | .OptionalComponents.WBEM = true | .RebootAllowed = true)");
    const Outcome o = exportTo(kFile);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(
        kivtest::readFile(kFile),
        "[<FORCE>]\nDOWNGRADE,SOFTWARE\n[<ACTION>]\nIfNeeded\n[<REBOOTMESSAGE>]\nRebooting this server\n"
        "[<REBOOTDELAY>]\n60\n[<STAGINGDIRECTORY>]\n/tmp/stage dir\n[<SAVELOGS>]\ntrue\n"
        "[<TPMBYPASSFLAG>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\n5\n[<IGNOREWARNINGS>]\nfalse\n"
        "[<OPTIONALCOMPONENTS>]\nKZM,WBEM\n[<MODE>]\nautodeploy\n[<STAGERETRYCOUNT>]\n2\n"
        "[<ENABLEZEMQUEUEDUPDATES>]\ntrue\n[<REBOOTALLOWED>]\ntrue\n");
    const std::string summary =
        std::string("Exporting configuration setting to /tmp/cfg/a.dat\n") +
        summaryLine("ForceOptions", "DOWNGRADE,SOFTWARE") + summaryLine("RebootAction", "IfNeeded") +
        summaryLine("RebootMessage", "Rebooting this server") + summaryLine("RebootDelay", "60") +
        summaryLine("StagingDirectory", "/tmp/stage dir") + summaryLine("SaveLogs", "true") +
        summaryLine("TpmByPassFlag", "true") + summaryLine("PollingIntervalInMinutes", "5") +
        summaryLine("IgnoreWarnings", "false") + summaryLine("OptionalComponents", "KZM,WBEM") +
        summaryLine("Mode", "autodeploy") + summaryLine("StageRetryCount", "2") +
        summaryLine("EnableZemQueuedUpdates", "true") + summaryLine("RebootAllowed", "true");
    EXPECT_EQ(o.out, summary + "\nExported to /tmp/cfg/a.dat successfully\n");
    // An existing file is replaced; a silent backup prints nothing.
    CExportConfigCommandExecutor silent(false, true, true, facade.get(), records({{"FILENAME", kFile}}),
                                        false);
    stored(R"(.Mode = "ondemand")");
    testing::internal::CaptureStdout();
    EXPECT_EQ(silent.execute(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(kivtest::run("grep -c . " + std::string(kFile)).output, "28\n");
    EXPECT_NE(kivtest::readFile(kFile).find("[<MODE>]\nondemand\n"), std::string::npos);
}

TEST_F(SettingsFile, ToolStateByBuilderAndSelfUpdate)
{
    kivtest::run("rm -rf /tmp/stagingdirectory && mkdir -p /tmp/stagingdirectory");
    edit(executortest::kInventory, R"(. + {"Type":"x","@odata.type":"y","NodeStatus":"Ok"})");
    struct Case {
        bool ignoreSelfUpdate;
        bool includeToolState;
        bool selfUpdate;
        bool toolState;
    } cases[] = {
        {false, false, false, false},  // the user's export
        {false, false, true, true},    // ... during a self-update
        {true, false, true, false},    // the SET backup, never
        {true, true, false, true},     // the self-update and install backups, always
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ignoreSelfUpdate) + std::to_string(c.includeToolState) +
                     std::to_string(c.selfUpdate));
        kivtest::run("rm -f /tmp/stagingdirectory/*");
        stored(std::string(".IsSelfUpdate = ") + (c.selfUpdate ? "true" : "false"));
        EXPECT_EQ(exportTo(kFile, c.ignoreSelfUpdate, c.includeToolState).result, 0);
        const std::string text = kivtest::readFile(kFile);
        EXPECT_EQ(text.rfind(c.toolState ? "[<ISSELFUPDATE>]\n" : "[<FORCE>]\n", 0), 0u) << text;
        const std::string inventory = "/tmp/stagingdirectory/ExportedSystemInventoryData.json";
        EXPECT_EQ(kivtest::fileExists(inventory), c.toolState);
        if (c.toolState) {
            EXPECT_EQ(
                keys(kFile),
                "ISSELFUPDATE SELFUPDATESTATUS OPERATIONREQUESTOR QVLOQPID REQUESTSTATUS "
                "BASELINEURI INSTALLSTAGEOCCURREDMODE VERIFY UPDATESUBOPERATIONALLOWED "
                "DirectDeploy FORCE ACTION REBOOTMESSAGE REBOOTDELAY STAGINGDIRECTORY SAVELOGS TPMBYPASSFLAG "
                "POLLINGINTERVALINMINUTES IGNOREWARNINGS OPTIONALCOMPONENTS MODE STAGERETRYCOUNT "
                "ENABLEZEMQUEUEDUPDATES REBOOTALLOWED ");
            EXPECT_EQ(kivtest::run("jq -c '[has(\"Type\"), has(\"@odata.type\"), .NodeStatus]' " + inventory)
                          .output,
                      "[false,false,\"Ok\"]\n");
        }
    }
    // No staging directory: the file is still written, the inventory fails.
    kivtest::run("rm -rf /tmp/stagingdirectory");
    EXPECT_EQ(exportTo(kFile, true, true).result, 0);
    EXPECT_TRUE(log->has("ERROR", "Failed to export system inventory content"));
}

// The default staging directory below /tmp that another user made first,
// with the inventory file a link to a file of root's: that file stays as it
// was. In root's own directory a link left there is replaced, not followed.
TEST_F(SettingsFile, TheInventoryExportNeverWritesThroughALink)
{
    kivtest::run("rm -rf /tmp/stagingdirectory && printf 'root:x:0:0\\n' > /etc/kivvictim");
    kivtest::run(
        "setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c 'mkdir /tmp/stagingdirectory "
        "&& ln -s /etc/kivvictim /tmp/stagingdirectory/ExportedSystemInventoryData.json'");
    EXPECT_EQ(exportTo(kFile, true, true).result, 0);
    EXPECT_EQ(kivtest::readFile("/etc/kivvictim"), "root:x:0:0\n");
    EXPECT_TRUE(log->has("ERROR",
                         "Staging directory /tmp/stagingdirectory refused: /tmp/stagingdirectory is "
                         "owned by user 65534; system inventory export failed"));

    kivtest::run(
        "rm -rf /tmp/stagingdirectory && mkdir /tmp/stagingdirectory && ln -s /etc/kivvictim "
        "/tmp/stagingdirectory/ExportedSystemInventoryData.json");
    EXPECT_EQ(exportTo(kFile, true, true).result, 0);
    EXPECT_EQ(kivtest::readFile("/etc/kivvictim"), "root:x:0:0\n");
    EXPECT_EQ(
        kivtest::run("find /tmp/stagingdirectory/ExportedSystemInventoryData.json -type f -perm 0600").output,
        "/tmp/stagingdirectory/ExportedSystemInventoryData.json\n");
    EXPECT_EQ(
        kivtest::run("jq -r .NodeStatus /tmp/stagingdirectory/ExportedSystemInventoryData.json").exitCode, 0);
    kivtest::run("rm -f /etc/kivvictim");
}

TEST_F(SettingsFile, VersionGates)
{
    struct Case {
        const char* version;
        bool subOperation;
        bool stagingDirectory;
        const char* logged;
    } cases[] = {
        {"2.5.1", false, true, "major = 2 minor=5 submajor=1 "},
        {"2.6.0", true, true, "major = 2 minor=6 submajor=0 "},
        {"3.0.0-12", true, true, "major = 3 minor=0 submajor=0 "},
        {"1.9.0", false, true, "major = 1 minor=9 submajor=0 "},
        {"2.3.5", false, false, "major = 2 minor=3 submajor=5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        stored(std::string(R"(.ServiceVersion = ")") + c.version + "\"");
        EXPECT_EQ(exportTo(kFile, true, true).result, 0);
        const std::string text = kivtest::readFile(kFile);
        EXPECT_EQ(text.find("[<UPDATESUBOPERATIONALLOWED>]") != std::string::npos, c.subOperation);
        EXPECT_EQ(text.find("[<STAGINGDIRECTORY>]") != std::string::npos, c.stagingDirectory);
        EXPECT_TRUE(log->has("INFO", c.logged));
    }
}

TEST_F(SettingsFile, ReaderRules)
{
    struct Case {
        const char* name;
        const char* text;
        bool result;
        std::string parameters;  // name=value;...
        const char* logged;
    } cases[] = {
        {"unknown key", "[<MODE>]\nondemand\n[<BOGUS>]\ntrue\n", false, "MODE=ondemand;",
         "Parameter name BOGUS is invalid"},
        {"empty key", "[<  >]\nx\n", false, "", "Parameter name is an empty string; config file incorrect"},
        {"two values", "[<MODE>]\nautostage\nondemand\n", false, "MODE=autostage;",
         "Parameter followed by multiple values"},
        {"value first", "autostage\n[<MODE>]\nondemand\n", false, "",
         "Parameter followed by multiple values"},
        {"unclosed key", "[<MODE\nondemand\n", false, "", "Parameter followed by multiple values"},
        {"missing integer", "[<POLLINGINTERVALINMINUTES>]\n-3276890\n", false, "",
         "Parameter value -3276890 for parameter POLLINGINTERVALINMINUTES is invalid"},
        {"CRLF and blanks", "[<mode>]\r\n AutoDeploy \r\n  [<  SaveLogs >]  \r\ntrue\r\n", true,
         "MODE=AutoDeploy;SAVELOGS=true;", nullptr},
        {"trailing key", "[<MODE>]\nondemand\n[<FORCE>]\n", true, "MODE=ondemand;", nullptr},
        {"comments", "# a\n  // b\n\n", true, "", nullptr},
        {"as read", "[<FORCE>]\nDOWNGRADE,ALL\n[<REBOOTALLOWED>]\nYES\n[<DirectDeploy>]\ntrue\n", true,
         "FORCE=DOWNGRADE,ALL;REBOOTALLOWED=YES;DIRECTDEPLOY=true;", nullptr},
        {"key waiting", "[<MODE>]\n\n# c\n[<SAVELOGS>]\nfalse\n[<MODE>]\nondemand\n", true,
         "SAVELOGS=false;MODE=ondemand;", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HIntentList parameters = records({{"SAVELOGS", "stale"}});
        EXPECT_EQ(read(c.text, parameters), c.result);
        std::string got;
        bool ok = false;
        for (const HSharedPtr& p : parameters) {
            got += p->getString(QStringLiteral("parameter_name"), ok).toStdString() + "=" +
                   p->getString(QStringLiteral("parameter_value"), ok).toStdString() + ";";
            EXPECT_EQ(p->memberType(QStringLiteral("parameter_index")), QMetaType::LongLong);
        }
        EXPECT_EQ(got, c.parameters);
        if (c.logged) {
            EXPECT_TRUE(log->has("INFO", c.logged));
        }
    }
    // A file that cannot be opened leaves the list alone.
    HIntentList parameters = records({{"SAVELOGS", "kept"}});
    kivtest::run("rm -f /tmp/cfg/in.dat");
    EXPECT_FALSE(read("", parameters, false));
    EXPECT_EQ(parameters.size(), 1);
    EXPECT_TRUE(log->has("INFO", "File read operation failed"));
}

// The reader's bounds: a line of at most 64 KiB and a file of at most 1 MiB
// are read, anything larger is refused before a line is looked at, and so
// is a path that is no regular file (a link to one included); a refusal
// leaves the list alone. A failing value is logged by its start only.
TEST_F(SettingsFile, ReaderBoundsAndPlainFilesOnly)
{
    const std::string entry = "[<SAVELOGS>]\nfalse\n";
    const std::string line = "#" + std::string(CSettingsFile::MaxLineBytes - 1, 'x');
    // The entry, then comment lines up to 1 MiB exactly.
    std::string mebibyte = entry;
    while (mebibyte.size() + 1024 <= static_cast<size_t>(CSettingsFile::MaxFileBytes))
        mebibyte += "#" + std::string(1022, 'y') + "\n";
    mebibyte += "#" + std::string(CSettingsFile::MaxFileBytes - mebibyte.size() - 2, 'y') + "\n";
    ASSERT_EQ(mebibyte.size(), static_cast<size_t>(CSettingsFile::MaxFileBytes));
    kivtest::run(
        "mkdir -p /tmp/cfg/dir && printf '[<SAVELOGS>]\\nfalse\\n' > /tmp/cfg/good.dat && "
        "ln -s /tmp/cfg/good.dat /tmp/cfg/link.dat");
    struct Case {
        const char* name;
        std::string text;  // written to the path first unless path is given
        const char* path;
        bool result;
        const char* logged;
    } cases[] = {
        {"a line of 64 KiB", line + "\n" + entry, nullptr, true, nullptr},
        {"the same with CRLF", line + "\r\n" + entry, nullptr, true, nullptr},
        {"a line beyond", line + "x\n" + entry, nullptr, false, "a line is longer than 65536 bytes"},
        {"the last line beyond", entry + line + "x", nullptr, false, "a line is longer than 65536 bytes"},
        {"a file of 1 MiB", mebibyte, nullptr, true, nullptr},
        {"a file beyond", mebibyte + "\n", nullptr, false, "it is larger than 1048576 bytes"},
        {"a directory", "", "/tmp/cfg/dir", false, "it is not a regular file"},
        {"a device", "", "/dev/null", false, "it is not a regular file"},
        {"a link to a good file", "", "/tmp/cfg/link.dat", false, "it cannot be opened"},
        {"the good file itself", "", "/tmp/cfg/good.dat", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path ? c.path : "/tmp/cfg/in.dat";
        if (!c.path)
            kivtest::writeFile(path, c.text);
        HIntentList parameters = records({{"SAVELOGS", "stale"}});
        EXPECT_EQ(CSettingsFile().readConfigFile(QString::fromStdString(path), parameters, true), c.result);
        bool ok = false;
        ASSERT_EQ(parameters.size(), 1);
        EXPECT_EQ(parameters[0]->getString(QStringLiteral("parameter_value"), ok).toStdString(),
                  c.result ? "false" : "stale");
        if (c.logged) {
            EXPECT_TRUE(log->has("INFO", "Settings file " + path + " not read: " + c.logged)) << log->text();
        }
    }
    EXPECT_TRUE(log->has("INFO", "File read operation failed"));

    // A value the rules refuse, 300 characters long: 80 of them logged.
    HIntentList parameters;
    EXPECT_FALSE(read("[<REBOOTMESSAGE>]\n" + std::string(300, 'm') + "\n", parameters));
    EXPECT_TRUE(log->has(
        "INFO", "Parameter value " + std::string(80, 'm') + "... for parameter REBOOTMESSAGE is invalid"));
    EXPECT_FALSE(log->has("INFO", std::string(81, 'm')));
}

TEST_F(SettingsFile, ExportReadApplyExportGivesTheSameBytes)
{
    kivtest::run("rm -rf /tmp/cfgstage && mkdir -p /tmp/cfgstage");
    stored(R"(.Mode = "autodeploy" | .PollingIntervalInMinutes = 30 | .StagingDirectory = "/tmp/cfgstage")",
           R"(.InstallationOptions.Rewrite = true | .RebootOptions.RebootMessage = "Going down now" |
              .RebootOptions.Action = "Always" | .RebootOptions.DelaySeconds = 300 | .SaveLogs = false |
              .OptionalComponents.SNMP = true | .StageRetryCount = 7 | .EnableZemQueuedUpdates = false |
              .RebootAllowed = true)");
    ASSERT_EQ(exportTo(kFile).result, 0);
    const std::string first = kivtest::readFile(kFile);

    // Back to the defaults, then the file applied.
    kivtest::run("rm -f /opt/kiv/vital/*.json");
    mirrorDefaults();
    stored(R"(.OperationRequestor = "OS Administrator" | .ServiceState = "Running")",
           R"(.RequestStatus = "Idle")");
    HIntentList parameters;
    ASSERT_TRUE(CSettingsFile().readConfigFile(QString::fromLatin1(kFile), parameters, true));
    EXPECT_EQ(run(parameters, true).result, 0);
    ASSERT_EQ(exportTo(kFile).result, 0);
    EXPECT_EQ(kivtest::readFile(kFile), first);
}

TEST_F(SettingsFile, ValuesThatWouldNotReadBackKeepTheFileReadable)
{
    stored(R"(.KIVCompName = "" | .StagingDirectory = "[<MODE>]" | del(.PollingIntervalInMinutes))",
           R"(.RebootOptions.RebootMessage = "Going\ndown\r\nnow" | .RebootOptions.Action = "Never" |
              .UriBaseline = "https://admin:secret@depot.example/tav.iso" | .UriBaselineVersion = "//v")");
    ASSERT_EQ(exportTo(kFile, true, true).result, 0);
    const std::string text = kivtest::readFile(kFile);
    EXPECT_NE(text.find("[<REBOOTMESSAGE>]\nGoing down now\n"), std::string::npos);
    EXPECT_NE(text.find("[<BASELINEURI>]\nhttps://<********>depot.example/tav.iso\n"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    for (const char* key : {"KIVCOMPNAME", "STAGINGDIRECTORY", "POLLINGINTERVALINMINUTES", "BASELINEVERSION"})
        EXPECT_EQ(text.find(std::string("[<") + key + ">]"), std::string::npos) << key;
    EXPECT_TRUE(log->has(
        "INFO", "Setting BASELINEVERSION left out of the settings file: its value would read as a comment"));
    EXPECT_TRUE(log->has(
        "INFO", "Setting STAGINGDIRECTORY left out of the settings file: its value would read as a key"));
    EXPECT_TRUE(log->has("INFO",
                         "Setting POLLINGINTERVALINMINUTES left out of the settings file: the mirror does "
                         "not hold it"));

    // It reads back, and applying it keeps the stored URI.
    HIntentList parameters;
    ASSERT_TRUE(CSettingsFile().readConfigFile(QString::fromLatin1(kFile), parameters, true));
    const Outcome applied = run(parameters, true);
    EXPECT_EQ(applied.result, 0);
    EXPECT_EQ(jq(kSettings, ".UriBaseline"), R"("https://admin:secret@depot.example/tav.iso")");
    EXPECT_EQ(jq(kSettings, ".RebootOptions.RebootMessage"), R"("Going down now")");
}

TEST_F(SettingsFile, UnwritableDirectoryKeepsTheOldFile)
{
    kivtest::writeFile(kFile, "old\n");
    ASSERT_EQ(kivtest::run("mount --bind /tmp/cfg /tmp/cfg && mount -o remount,ro,bind /tmp/cfg").exitCode,
              0);
    const Outcome o = exportTo(kFile);
    kivtest::run("umount /tmp/cfg");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "Failed to export: Unable to create /tmp/cfg/a.dat file\n");
    EXPECT_EQ(kivtest::readFile(kFile), "old\n");
    EXPECT_EQ(kivtest::run("ls /tmp/cfg").output, "a.dat\n");
    EXPECT_TRUE(log->has("ERROR", "Failed to export: Unable to create /tmp/cfg/a.dat file"));
}

// The export makes a missing folder itself, private, and only where no other
// user could swap a level: never below a user's directory or through a link.
TEST_F(SettingsFile, MissingFoldersAreMadeOnlyBelowRootsOwnDirectories)
{
    const struct {
        const char* setUp;
        const char* path;
        const char* refusal;  // empty: written
    } cases[] = {
        {"", "/tmp/cfg/new/deeper/a.dat", ""},
        {"chown 65534:65534 /tmp/cfg/user", "/tmp/cfg/user/new/deeper/a.dat",
         "/tmp/cfg/user is owned by user 65534"},
        {"chmod 0777 /tmp/cfg/user", "/tmp/cfg/user/new/a.dat",
         "/tmp/cfg/user is writable by group or others"},
        {"ln -s /tmp/cfg/user /tmp/cfg/link", "/tmp/cfg/link/new/a.dat", "/tmp/cfg/link is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        kivtest::run("rm -rf /tmp/cfg && mkdir -p /tmp/cfg/user && chmod 0755 /tmp/cfg/user");
        ASSERT_EQ(kivtest::run(c.setUp).exitCode, 0);
        const Outcome o = exportTo(c.path);
        const std::string path = c.path;
        const std::string folder = path.substr(0, path.rfind('/'));
        if (*c.refusal == '\0') {
            EXPECT_EQ(o.result, 0);
            EXPECT_NE(kivtest::readFile(path), "");
            EXPECT_EQ(kivtest::run("stat -c %a /tmp/cfg/new /tmp/cfg/new/deeper").output, "700\n700\n");
            EXPECT_TRUE(log->has("INFO", "Successfully created the location provided"));
        } else {
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.out, "Failed to export: Unable to create " + path + " file\n");
            EXPECT_TRUE(log->has("INFO", "Could not create the provided location: " + std::string(c.refusal)))
                << log->text();
            EXPECT_EQ(kivtest::run("ls -A /tmp/cfg/user").output, "");
        }
        EXPECT_TRUE(log->has("INFO", "Absolute path of the file is " + folder));
    }
}

}  // namespace
