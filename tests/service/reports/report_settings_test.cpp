// The settings section: its defaults, every conditional line on and every one
// off (golden outputs, byte for byte), the schedule's time notes against the
// processor's clock, and the installation and optional-component values.
#include "reportfixture.h"

namespace {

using namespace reporttest;

class ReportSettings : public ReportTest {
protected:
    void TearDown() override
    {
        isSupportedGeneration = true;
        ReportTest::TearDown();
    }
    // The line of a label after one report.
    std::string line(const std::string& label) { return lineOf(generate(), label); }
    // A waiting schedule at the time given.
    void schedule(const std::string& dateTime, const std::string& status = "Waiting")
    {
        settings(".Schedule = {\"DateTime\":\"" + dateTime + "\",\"ScheduleStatus\":\"" + status +
                 "\",\"ScheduleType\":\"Once\",\"Recurrence\":0,\"ScheduleOptions\":\"\"}");
    }
};

TEST_F(ReportSettings, DefaultsOfTheTable)
{
    // Nothing collected: the defaults alone (no certificate-login lines, as
    // the login was not read), the switches' lines when the console's
    // request carries both.
    for (bool switches : {false, true}) {
        SCOPED_TRACE(switches);
        if (switches)
            consoleSwitches();
        CReport report(facade.get(), QString(), false);
        EXPECT_GOLDEN(printed([&] { report.writeSettings(); }),
                      switches ? "settings_defaults_switches.txt" : "settings_defaults.txt");
    }
}

TEST_F(ReportSettings, EveryConditionalLineOn)
{
    tool(R"(.Mode = "autodeploy" | .OperationRequestor = "QVKestrum" | .PollingIntervalInMinutes = 15)");
    settings(R"(.RequestStatus = "Installing" | .UriBaseline = "https://admin:secret@depot.example/tav.iso" |
                .UriBaselineVersion = "2031.05.0" | .InstallationOptions.Downgrade = true |
                .OptionalComponents.SNMP = true | .OptionalComponents.WBEM = true |
                .EnableZemQueuedUpdates = false |
                .AdditionalMessageIDs = [{"MessageID":"LOQ.1.0.ComponentDeploymentInProgress",
                                          "MessageArgs":["a","b","c.zip","2","7"]},
                                         {"MessageID":"KIV.2.9.1.Success"}])");
    schedule("2031-05-06T07:09:39Z");
    consoleMirror(R"(.ApplianceUri = "https://kestrum:pw@10.0.0.5/" | .InstallType = "FirmwareAndSoftware")");
    consoleSwitches();
    plant("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
          R"({"CertificateLoginEnabled":true,"StrictCACModeEnabled":false})");
    stagingRegistry(R"({"ComponentDeploymentInProgress":{"Message":"Deploying %1 (%2 of %3). ",
                                                        "Resolution":"Wait for it to complete."}})");
    kivtest::run("rm -f /opt/kiv/vital/CSystemInventory.json");
    EXPECT_GOLDEN(generate(), "settings_all_on.txt");
    EXPECT_FALSE(log->has("INFO", "Schedule is null"));
}

TEST_F(ReportSettings, EveryConditionalLineOff)
{
    // A queued update in progress (the report ends after the section, whatever
    // the request state and the inventory), the server managed by the fleet
    // manager, no schedule, and a process of an older generation.
    queuedUpdateInProgress();
    plant("/redfish/v1/", R"({"Oem":{"Zorvex":{"Manager":[{"ExternalManager":"Halvern Fleet Manager"}]}}})");
    settings(R"(del(.Schedule) | .RequestStatus = "Activated")");
    inventory(R"({"IsInstallerSuccess":true,"ComponentCount":0})");
    consoleSwitches();
    isSupportedGeneration = false;
    EXPECT_GOLDEN(generate(), "settings_all_off.txt");
    EXPECT_TRUE(log->has("INFO", "Schedule is null"));
    EXPECT_TRUE(log->has("INFO", "Quenlo Mode : Fetch Zem task queue directly"));
    EXPECT_TRUE(log->has("INFO", "Message code = ZemQueuedUpdatePending"));
}

TEST_F(ReportSettings, ScheduleNotesAgainstTheProcessorsClock)
{
    const std::string window = "(+15 minutes window to execute the schedule)";
    const std::string passed =
        " minutes have passed since the scheduled time, schedule will be executed in next polling interval)";
    struct Case {
        const char* dateTime;
        const char* status;
        std::string shown;
    } cases[] = {
        {"2031-05-06T07:09:39Z", "Waiting", "Waiting (1 minutes remaining until deployment)"},
        {"2031-05-06T07:09:08Z", "waiting", "waiting (0" + passed},
        {"2031-05-06T06:52:10Z", "Waiting", "Waiting (15" + passed},
        {"2031-05-06T06:52:09Z", "Waiting",
         "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)"},
        {"2031-05-06T09:00:00Z", "completed", "completed"},
        {"next tuesday", "Waiting", "Waiting (0" + passed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dateTime);
        schedule(k.dateTime, k.status);
        const std::string out = generate();
        EXPECT_EQ(lineOf(out, "Scheduled Status"), labelled("Scheduled Status", k.shown));
        EXPECT_EQ(lineOf(out, "Scheduled Time in UTC"),
                  labelled("Scheduled Time in UTC", k.dateTime + window));
        EXPECT_EQ(lineOf(out, "Current Zem Time in UTC"), labelled("Current Zem Time in UTC", kZemTime));
    }

    // The processor's clock unreadable: the line is left out, and the
    // difference counts as 0.
    schedule("2031-05-06T09:00:00Z");
    answers(R"([{"method":"GET","uri":"/redfish/v1/Managers/1/DateTime/","status":500,"count":0}])");
    std::string out = generate();
    EXPECT_EQ(lineOf(out, "Scheduled Status"), labelled("Scheduled Status", "Waiting (0" + passed));
    EXPECT_NE(lineOf(out, "Scheduled Time in UTC"), "");
    EXPECT_EQ(lineOf(out, "Current Zem Time in UTC"), "");
    answers("[]");

    // An empty time hides all three lines.
    schedule("");
    out = generate();
    EXPECT_EQ(lineOf(out, "Scheduled Status") + lineOf(out, "Scheduled Time in UTC") +
                  lineOf(out, "Current Zem Time in UTC"),
              "");
}

TEST_F(ReportSettings, InstallationOptionsAndOptionalComponents)
{
    struct Case {
        const char* name;
        const char* filter;  // over the settings
        bool switches;       // the console's request carries Downgrade and Rewrite
        const char* force;
        const char* downgrade;  // null: no line
        const char* rewrite;
        const char* optional;
    } cases[] = {
        {"all false", ".", false, "No", nullptr, nullptr, "None"},
        {"downgrade", ".InstallationOptions.Downgrade = true | .OptionalComponents.KZM = true", false, "Yes",
         nullptr, nullptr, "KZM"},
        {"rewrite", ".InstallationOptions.Rewrite = true", false, "Yes", nullptr, nullptr, "None"},
        {"downgrade, console switches",
         ".InstallationOptions.Downgrade = true | .OptionalComponents.SNMP = true | .OptionalComponents.WBEM "
         "= true",
         true, "No", "Yes", "No", "SNMP,WBEM"},
        {"no children, console switches", "del(.InstallationOptions) | del(.OptionalComponents)", true, "No",
         "No", "No", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        kivtest::run("rm -f /opt/kiv/vital/CKIVSettingsData.json");
        mirrorDefaults();
        settings(k.filter);
        if (k.switches)
            consoleSwitches();
        else
            consoleRequest("{}");
        const std::string out = generate();
        EXPECT_EQ(lineOf(out, "Force Deploy"), labelled("Force Deploy", k.force));
        EXPECT_EQ(lineOf(out, "Downgrade"), k.downgrade ? labelled("Downgrade", k.downgrade) : "");
        EXPECT_EQ(lineOf(out, "Rewrite"), k.rewrite ? labelled("Rewrite", k.rewrite) : "");
        EXPECT_EQ(lineOf(out, "Optional Components"), labelled("Optional Components", k.optional));
    }
}

TEST_F(ReportSettings, CurrentOperationOnlineWithoutQueuedUpdates)
{
    stagingRegistry(
        R"j({"ComponentDeploymentInProgress":{"Message":"Deploying %1 (%2 of %3)","Resolution":"None"},
                        "Copying":
{
    "Message" : "Copying %1. ", "Resolution" : "Wait."
}
})j");
    const std::string failed = kivtest::run(
                                   "jq -j '.Messages.QVLOQDeploymentFailed | .Message + .Resolution' "
                                   "/opt/kiv/data/KIVRegistryEN_Redfish.json")
                                   .output;
    struct Case {
        const char* state;
        bool queuedUpdates;
        const char* messages;
        const char* shown;  // null: no line
    } cases[] = {
        {"Installing", false,
         R"([{"MessageID":"LOQ.1.0.ComponentDeploymentInProgress","MessageArgs":["a","b"]}])",
         "Deploying a (b of %3)"},
        {"Activating", false, R"([{"MessageID":"LOQ.1.0.Copying","MessageArgs":["%2 files","x"]},
                                  {"MessageID":"KIV.2.9.1.QVLOQDeploymentFailed"}])",
         "Copying %2 files. Wait."},
        {"Staging", false, R"([{"MessageID":"kiv.2.9.1.QVLOQDeploymentFailed"}])", failed.c_str()},
        {"Staging", false, R"([{"MessageID":"LOQ.1.0.Copying"}])", "Copying %1. Wait."},
        {"Staging", false, R"([{"MessageID":"LOQ.1.0.Unknown","MessageArgs":["a"]}])", ""},
        {"Staging", false, R"([{"MessageID":"KIV.2.9.1.Success"},{"MessageID":"LOQ.1.0.Copying"}])", nullptr},
        {"Staging", false, R"([{"MessageID":""}])", nullptr},
        {"Staging", false, "[]", nullptr},
        {"staging", false, R"([{"MessageID":"LOQ.1.0.Copying"}])", nullptr},
        {"Staged", false, R"([{"MessageID":"LOQ.1.0.Copying"}])", nullptr},
        {"Staging", true, R"([{"MessageID":"LOQ.1.0.Copying"}])", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.state) + " " + k.messages);
        settings(std::string(".RequestStatus = \"") + k.state + "\" | .EnableZemQueuedUpdates = " +
                 (k.queuedUpdates ? "true" : "false") + " | .AdditionalMessageIDs = " + k.messages);
        EXPECT_EQ(line("Current Operation Status"),
                  k.shown ? labelled("Current Operation Status", k.shown) : "");
    }
}

TEST_F(ReportSettings, OfflineReport)
{
    // The task states come from the tool's task settings on the processor;
    // no current operation is shown.
    toolPages();
    replace(resttest::kTaskSettingsPage, R"({"TaskSettings":)" +
                                             tasks({{"BIOS", "Pending"},
                                                    {"storage", "Completed"},
                                                    {nullptr, "Lost"},
                                                    {"Firmware", "Other"},
                                                    {"bios", "Failed"}}) +
                                             "}");
    settings(R"(.RequestStatus = "Installing" | .EnableZemQueuedUpdates = false |
                .AdditionalMessageIDs = [{"MessageID":"KIV.2.9.1.QVLOQDeploymentFailed"}])");
    const std::string out = generate(true);
    EXPECT_EQ(lineOf(out, "Task Status"),
              labelled("Task Status", "Bios:Failed; LocalStorage:Completed; Deploy:Installing"));
    EXPECT_EQ(lineOf(out, "Current Operation Status"), "");
    EXPECT_NE(lineOf(generate(false), "Current Operation Status"), "");

    // Without task settings both parts read N/A.
    replace(resttest::kTaskSettingsPage, R"({"TaskSettings":[]})");
    freshCache();
    EXPECT_EQ(lineOf(generate(true), "Task Status"),
              labelled("Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Installing"));
}

TEST(ReportTaskStates, IncompleteEntriesArePassedOver)
{
    HIntentList tasks;
    for (const char* json : {
             R"({"Properties":{"BaselineSettings":{"Type":"BIOS"},"TaskResults":{"TaskState":"Pending"}}})",
             R"({"Properties":{"BaselineSettings":{"Type":"BIOS"}}})",
             R"({"Properties":{"TaskResults":{"TaskState":"NoBaseline"}}})",
             R"({"Properties":{"BaselineSettings":{},"TaskResults":{"TaskState":"NoType"}}})",
             R"({"Other":{}})",
             R"({"Properties":{"BaselineSettings":{"Type":"Storage"},"TaskResults":{}}})",
         })
        tasks.append(resttest::object(json));
    QString bios = QStringLiteral("stale");
    QString storage = QStringLiteral("stale");
    CReport::taskStates(tasks, bios, storage);
    EXPECT_EQ(bios, QStringLiteral("Pending"));
    EXPECT_EQ(storage, QString()) << "a storage task without a state";
}

TEST_F(ReportSettings, LabelledLineForm)
{
    EXPECT_EQ(CReport::labelledLine("Task Status", "Idle").toStdString(),
              "Task Status" + std::string(29, '.') + ": Idle" + std::string(36, ' '));
    const std::string forty(40, 'L');
    EXPECT_EQ(CReport::labelledLine(QString::fromStdString(forty), "").toStdString(),
              forty + ": " + std::string(40, ' '));
    const std::string longer = forty + "M";
    const std::string value(45, 'v');
    EXPECT_EQ(
        CReport::labelledLine(QString::fromStdString(longer), QString::fromStdString(value)).toStdString(),
        longer + ": " + value);
    // Nothing in a label or value is read as a placeholder.
    EXPECT_EQ(CReport::labelledLine("%2", "%1").toStdString(), labelled("%2", "%1"));
}

}  // namespace
