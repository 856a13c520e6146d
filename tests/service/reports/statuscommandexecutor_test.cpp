// The STATUS command: the full report whatever the silent flags say, and the
// console's short block with "serversettings": in "Production" (golden output;
// the task states, the force and switch rules, the result by what is pending)
// and in a high-security state with and without an install set on a USB
// mount point (the mount fake), an unreadable state counting as Production;
// a block not read from the processor says its values are the last known
// ones, and a failed block says why.
#include "reports/statuscommandexecutor.h"

#include <cstring>
#include <tuple>

#include "reportfixture.h"

namespace {

using namespace reporttest;

const char kLastKnown[] =
    "Zem could not be read: the values below are the last known ones, not the current ones.\n";
const char kNoTaskSettings[] =
    "Zem holds no task settings of the console (qvserversettings/tasksettings not found): Bios and "
    "LocalStorage read N/A.\n";

class StatusCommand : public ReportTest {
protected:
    // The result and what the command printed.
    std::pair<int, std::string> run(bool serverSettings, bool silent = false, bool offline = false)
    {
        CStatusCommandExecutor status(silent, silent, facade.get(), offline, serverSettings);
        int result = -1;
        const std::string out = printed([&] { result = status.execute(); });
        return {result, out};
    }
    // The tool's namespaces read from the processor, as the one-shot path
    // does before the command.
    void readToolNamespaces()
    {
        toolPages();
        QString etag;
        ASSERT_EQ(cache->loadNamespace(QStringLiteral("QVKIV"), etag), 0);
        ASSERT_EQ(cache->loadNamespace(QStringLiteral("Settings"), etag), 0);
    }
    // The console's request in the mirror, its switches on the processor,
    // its task list on the processor.
    void request(const std::string& filter, bool switches, const std::string& taskList = "[]")
    {
        consoleMirror(R"(.InstallState = {"State":"Idle"} | .ForceInstall = false | .BaselineUri = "b" |
                         .ApplianceUri = "https://kestrum.example/" | .InstallType = "FirmwareOnly" | )" +
                      filter);
        if (switches)
            consoleSwitches();
        else
            consoleRequest(R"({"BaselineUri":"b"})");
        replace(resttest::kConsoleTaskSettingsPage, R"({"TaskSettings":)" + taskList + "}");
        freshCache();
    }
};

TEST_F(StatusCommand, FullReportWhateverTheSilentFlags)
{
    settings(R"(.RequestStatus = "StageFailed" | .MessageID = "KIV.2.9.1.NoSuchMessage")");
    readToolNamespaces();
    const std::string report = generate();
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        EXPECT_EQ(run(false, silent), std::make_pair(0, report));
    }
    EXPECT_EQ(lineOf(report, "User Action Needed"), labelled("User Action Needed", ""));
}

// When the tool's namespaces were not read from the processor (it did not
// answer), the report says first that its values are the last known ones,
// and the command fails.
TEST_F(StatusCommand, ValuesNotReadFromTheProcessorAreSaidToBeTheLastKnown)
{
    settings(R"(.RequestStatus = "Staged")");
    const std::string report = generate();
    const std::string note =
        "Zem could not be read: the values below are the last known ones, not the current ones.\n";
    EXPECT_EQ(run(false), std::make_pair(1, note + report));
    EXPECT_EQ(lineOf(report, "Task Status"),
              labelled("Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Staged"));

    // One of the two read is not enough.
    toolPages();
    QString etag;
    ASSERT_EQ(cache->loadNamespace(QStringLiteral("QVKIV"), etag), 0);
    EXPECT_EQ(run(false).first, 1);
    readToolNamespaces();
    EXPECT_EQ(run(false), std::make_pair(0, report));
}

TEST_F(StatusCommand, ProductionBlock)
{
    request(R"(.InstallState.State = "Staged" | .ForceInstall = true |
               .BaselineUri = "https://admin:secret@depot.example/tav.iso" |
               .ApplianceUri = "https://kestrum:pw@10.0.0.5/")",
            true, tasks({{"BIOS", "Idle"}}));
    settings(R"(.InstallationOptions.Downgrade = true)");
    const auto [result, out] = run(true, true);
    EXPECT_EQ(result, 0);
    EXPECT_GOLDEN(out, "status_serversettings.txt");
}

TEST_F(StatusCommand, ProductionTasksOptionsAndResult)
{
    struct Case {
        const char* name;
        const char* filter;  // over the console's request in the mirror
        bool switches;       // the console's request carries Downgrade and Rewrite
        std::vector<std::pair<const char*, const char*>> tasks;
        const char* settings;  // over the tool's settings
        const char* taskStatus;
        const char* force;
        const char* downgrade;  // null: no line
        const char* rewrite;
        int result;
    } cases[] = {
        {"staged, no task",
         R"(.InstallState.State = "Staged")",
         false,
         {},
         ".",
         "Bios:N/A; LocalStorage:N/A; Deploy:Pending",
         "No",
         nullptr,
         nullptr,
         0},
        {"installing",
         R"(.InstallState.State = "installing")",
         false,
         {},
         ".",
         "Bios:N/A; LocalStorage:N/A; Deploy:Pending",
         "No",
         nullptr,
         nullptr,
         0},
        {"idle, BIOS pending",
         ".",
         false,
         {{"BIOS", "Pending"}},
         ".",
         "Bios:Pending; LocalStorage:N/A; Deploy:Idle",
         "No",
         nullptr,
         nullptr,
         0},
        {"later BIOS entry, storage pending",
         ".",
         false,
         {{"bios", "Pending"}, {"Storage", "Pending"}, {"BIOS", "Failed"}, {"firmware", "Pending"}},
         ".",
         "Bios:Failed; LocalStorage:Pending; Deploy:Idle",
         "No",
         nullptr,
         nullptr,
         0},
        {"nothing pending",
         ".",
         false,
         {{"BIOS", "Failed"}, {"STORAGE", "Activated"}},
         ".",
         "Bios:Failed; LocalStorage:Activated; Deploy:Idle",
         "No",
         nullptr,
         nullptr,
         1},
        {"console switches: the console's force ignored",
         ".ForceInstall = true",
         true,
         {},
         ".InstallationOptions.Downgrade = true",
         "Bios:N/A; LocalStorage:N/A; Deploy:Idle",
         "No",
         "Yes",
         "No",
         1},
        {"console switches, no tool options, console force",
         ".ForceInstall = true",
         true,
         {},
         "del(.InstallationOptions)",
         "Bios:N/A; LocalStorage:N/A; Deploy:Idle",
         "No",
         nullptr,
         nullptr,
         1},
        {"console switches, no force",
         ".",
         true,
         {},
         ".InstallationOptions.Rewrite = true",
         "Bios:N/A; LocalStorage:N/A; Deploy:Idle",
         "No",
         "No",
         "Yes",
         1},
        {"tool's downgrade without console switches",
         ".",
         false,
         {},
         ".InstallationOptions.Downgrade = true",
         "Bios:N/A; LocalStorage:N/A; Deploy:Idle",
         "Yes",
         nullptr,
         nullptr,
         1},
        {"console force without switches",
         ".ForceInstall = true",
         false,
         {},
         ".",
         "Bios:N/A; LocalStorage:N/A; Deploy:Idle",
         "Yes",
         nullptr,
         nullptr,
         1},
        {"pending deploy state in any case",
         R"(.InstallState.State = "PENDING")",
         false,
         {},
         ".",
         "Bios:N/A; LocalStorage:N/A; Deploy:PENDING",
         "No",
         nullptr,
         nullptr,
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        kivtest::run("rm -f /opt/kiv/vital/CKIVSettingsData.json /opt/kiv/vital/CYRData.json");
        mirrorDefaults();
        request(k.filter, k.switches, tasks(k.tasks));
        settings(k.settings);
        const int errors = log->count("ERROR",
                                      "Cannot proceed offline update wit Deploy: Idle, LocalStorage: "
                                      "Activated, Bios: Failed");
        const auto [result, out] = run(true);
        EXPECT_EQ(result, k.result);
        EXPECT_EQ(lineOf(out, "Task Status"), labelled("Task Status", k.taskStatus));
        EXPECT_EQ(lineOf(out, "Force Deploy"), labelled("Force Deploy", k.force));
        EXPECT_EQ(lineOf(out, "Downgrade"), k.downgrade ? labelled("Downgrade", k.downgrade) : "");
        EXPECT_EQ(lineOf(out, "Rewrite"), k.rewrite ? labelled("Rewrite", k.rewrite) : "");
        EXPECT_EQ(lineOf(out, "Zem Security Mode"), labelled("Zem Security Mode", "Production"))
            << "the whole block is printed";
        if (std::string(k.name) == "nothing pending") {
            EXPECT_EQ(log->count("ERROR",
                                 "Cannot proceed offline update wit Deploy: Idle, LocalStorage: Activated, "
                                 "Bios: Failed"),
                      errors + 1);
        }
    }

    // No install state in the mirror: nothing printed, 0.
    consoleMirror("del(.InstallState)");
    EXPECT_EQ(run(true), std::make_pair(0, std::string()));
    EXPECT_TRUE(log->has("INFO", "Unable to read InstallState from qvserversettings namespace"));
}

TEST_F(StatusCommand, HighSecurityBlockAndAnUnreadableState)
{
    kivtest::TempDir usb;
    ASSERT_TRUE(kivtest::coverHostDevices());
    ASSERT_TRUE(kivtest::plantUsbMedium(usb.path()));
    struct Case {
        const char* name;
        bool medium;
        bool installSet;
        const char* deploy;
    } cases[] = {
        {"install set on the USB media", true, true, "Pending"},
        {"USB media without it", true, false, "Uninitialized"},
        {"no USB media", false, false, "Uninitialized"},
    };
    request(R"(.InstallState.State = "Staged")", false);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!k.medium)
            kivtest::run("/usr/bin/umount " + usb.path());
        kivtest::run("rm -f " + usb.file("installset.json"));
        if (k.installSet)
            kivtest::writeFile(usb.file("installset.json"), "{}");
        setSecurityState(5);  // FIPS
        EXPECT_EQ(run(true),
                  std::make_pair(0, labelled("Task Status",
                                             std::string("Bios:NA; LocalStorage:NA; Deploy:") + k.deploy) +
                                        "\n" + labelled("Zem Security Mode", "High Security") + "\n"));
    }

    // A state the processor does not name counts as Production; this one
    // also refuses the reads, so the block holds only the last known values
    // and asserts no security state.
    setSecurityState(9);
    const auto [result, out] = run(true);
    EXPECT_EQ(result, 1) << out;
    EXPECT_NE(out.find(kLastKnown), std::string::npos) << out;
    EXPECT_EQ(lineOf(out, "Task Status"),
              labelled("Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Pending"));
    EXPECT_EQ(lineOf(out, "Zem Security Mode"), "");
    EXPECT_TRUE(log->has("INFO", "Security State in Zem is unknown"));
}

// A run that ends with 1 says why: nothing pending (with the task states), or
// the console's task settings missing on the processor.
TEST_F(StatusCommand, AFailedServerSettingsBlockSaysWhy)
{
    request(".", false, tasks({{"BIOS", "Failed"}}));
    auto [result, out] = run(true);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("An offline update cannot proceed: nothing is pending (Bios:Failed; LocalStorage:N/A; "
                       "Deploy:Idle).\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(kLastKnown), std::string::npos) << out;

    Json::Value resources = state("redfish.resources");
    resources.removeMember(resttest::kConsoleTaskSettingsPage);
    setState("redfish.resources", compact(resources));
    freshCache();
    std::tie(result, out) = run(true);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find(kNoTaskSettings), std::string::npos) << out;
    EXPECT_LT(out.find(kNoTaskSettings), out.find("An offline update cannot proceed: nothing is pending "
                                                  "(Bios:N/A; LocalStorage:N/A; Deploy:Idle).\n"))
        << out;
    EXPECT_EQ(lineOf(out, "Zem Security Mode"), labelled("Zem Security Mode", "Production"));

    // A pending deploy with the task settings missing: the result is 0, and
    // the block holds its labelled lines only; the missing task settings are
    // logged.
    request(R"(.InstallState.State = "Pending")", false);
    resources = state("redfish.resources");
    resources.removeMember(resttest::kConsoleTaskSettingsPage);
    setState("redfish.resources", compact(resources));
    freshCache();
    std::tie(result, out) = run(true);
    EXPECT_EQ(result, 0) << out;
    EXPECT_EQ(out.find(kNoTaskSettings), std::string::npos) << out;
    EXPECT_TRUE(log->has("INFO", std::string(kNoTaskSettings, std::strlen(kNoTaskSettings) - 1)));
}

// The console's settings that arrive broken are not read either: only the
// last known values, no security state, and no reason drawn from them.
TEST_F(StatusCommand, ConsoleSettingsThatDoNotParseAreNotCurrent)
{
    request(".", false, tasks({{"BIOS", "Failed"}}));
    answers(std::string(R"([{"method":"GET","uri":")") + resttest::kConsolePage +
            R"(","status":200,"body":{"text":"{\"InstallState\":"},"count":0}])");
    const auto [result, out] = run(true);
    EXPECT_EQ(result, 1) << out;
    EXPECT_NE(out.find(kLastKnown), std::string::npos) << out;
    EXPECT_EQ(lineOf(out, "Zem Security Mode"), "") << out;
    EXPECT_EQ(out.find("nothing is pending"), std::string::npos) << out;
}

}  // namespace
