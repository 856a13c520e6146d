// The user-action sentence as one table over the request state, the mode,
// the requestor, the sub-operation permission, the schedule and whether the
// service runs (a process of the test's own named by the pid file); the
// failed states' registry rules; the lookups
// in both registries (jq on the installed tool registry as the oracle); and
// the arguments put into the placeholders.
#include <memory>

#include "platform/global.h"
#include "platform/messageidtext.h"
#include "reportfixture.h"

namespace {

using namespace reporttest;

// Drives the report's choice of a next-step sentence by editing the mirror's files, running a
// status collection and comparing what it stored, then checks the registry lookup and the
// placeholder filling on their own. Rows of a table share one simulator, mirror and log, so each
// row writes the fields it depends on before the report is made. Expected registry texts come from
// jq rather than from the class under test. The path below keeps its "bin/.." because log records
// are matched against it as text, while jq reads the same file by the shorter path.
const char kToolRegistry[] = "/opt/kiv/bin/../data/KIVRegistryEN_Redfish.json";
// Must stay the same path that the fixture's stagingRegistry() writes, since tests here delete or
// replace that file and then look for the path in the log.
const char kStagingRegistry[] = "/tmp/stagingdirectory/LOQRegistryEN.json";

// The sentences are compared byte for byte, so a change of wording, quotes or punctuation in the
// report has to be repeated here. S1 is expected when the stored operation mode says offline in
// any letter case but the collection runs online.
const std::string S1 =
    "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
    "\"deployreboot\" "
    "commands are not allowed.";
const std::string S2 =
    "If the mode is one of the auto modes, wait for the service to start the operation / If the mode is "
    "onDemand, "
    "execute any command to update the status";
// Expected for an idle request whose requestor is neither of the two consoles; "qvkestrum" and
// "ostrand relay kit" get S2 in the same state and mode.
const std::string S3 =
    "To perform the firmware updates import the server to Kestrum or use Ostrand Relay Kit. If imported into "
    "Kestrum create a server profile with a firmware baseline and apply the profile to the server.";
const std::string S4 =
    "Currently KIV Service is not running, KIV service must be running at the scheduled time for deployment "
    "to "
    "happen.";
// S5 and S6 differ in the modes they name. The table reaches S5 with QVKestrum as requestor in
// AutoStage and S6 with OS Administrator in ondemand.
const std::string S5 =
    "Current mode is not supported for schedule, please make sure that mode is changed to AutoDeployReboot "
    "before "
    "schedule time.";
const std::string S6 =
    "Current mode is not supported for schedule, please make sure that mode is changed to "
    "AutoDeploy/AutoDeployReboot before schedule time.";
const std::string S7 =
    "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components";
// Expected in an auto mode when the permission names another step than the one the state waits
// for: Pending with "Deploy", Staged with "Stage", InstalledPendingReboot with "Deploy".
const std::string S8 =
    "The update state is waiting for a user triggered action. Provide further instructions from Management "
    "Appliance to allow the update to proceed.";
const std::string S9 =
    "An instance of LOQ is found to be running. Stage/Deploy operation cannot be performed when LOQ is "
    "running.";
// A sentence that is really stored, to be kept apart from an empty one and from kNotStored.
const std::string S10 = "None";
const std::string S11 = "Staging is in progress and will take several minutes to complete";
const std::string S12 =
    "The current mode of KIV is not sufficient to proceed with update. Upgrade the KIV mode to proceed.";
const std::string S13 = "Execute \"deploy\" or \"deployreboot\" command to deploy the components";
const std::string S14 = "Deploy is in progress, user needs to wait for the operation to complete";
const std::string S15 =
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components";
const std::string S16 = "Verification is automatic, user needs to wait until the state moves to Activated";
const std::string S17 = "Execute verify command after the system gets rebooted";
const std::string S18 = "None. Activation is complete and node is updated with the current baseline";
// Not stored: the registry rules found no text.
const std::string kNotStored = "<not stored>";

// A text of the installed tool registry, read with jq.
std::string registryText(const std::string& id, const std::string& field)
{
    // With -j jq prints the bare text without a newline, so Message and Resolution can be joined
    // and compared exactly. The id goes in as a jq variable, but the field is spliced into the
    // program and must be a plain member name. An id the registry lacks comes back as the text
    // "null", not as an empty string.
    std::string out = kivtest::run("jq -j --arg id " + kivtest::shellQuote(id) + " '.Messages[$id]." + field +
                                   "' /opt/kiv/data/KIVRegistryEN_Redfish.json")
                          .output;
    return out;
}

// Shared ground of the registry and sentence tests. A test edits the mirror with tool() and
// settings(), sets the pid file where the service matters, and then calls action() or
// registryMessage(), each of which makes a new report over the same facade.
class ReportUserAction : public ReportTest {
protected:
    void SetUp() override
    {
        // The base goes first because it removes /tmp/stagingdirectory; a registry written before
        // it would be gone when the test starts.
        ReportTest::SetUp();
        // A registry of the update manager with a message of ten arguments.
        stagingRegistry(R"({
            "ComponentInstallFailed":{"Message":"The component %1 could not be installed. ",
                                      "Resolution":"Review the component's log, then deploy again."},
            "StartupError":{"Message":"The update manager could not start.","Resolution":"none"},
            "Ten":{"Message":"%1-%2-%3-%4-%5-%6-%7-%8-%9-%10 %11","Resolution":"None"}})");
    }

    // The user action after the status collection: what it stored, or
    // kNotStored.
    std::string action(bool offline = false)
    {
        CReport report(facade.get(), QString(), false);
        report.collectStatus(offline);
        bool ok = false;
        // Tells a missing member from a stored empty text. The rows for "idle" and "Verifying"
        // expect "", the ones with an unknown message expect kNotStored.
        if (!report.settingsTable()->hasMember(QStringLiteral("User Action Needed")))
            return kNotStored;
        return report.settingsTable()->getString(QStringLiteral("User Action Needed"), ok).toStdString();
    }
    // The service: a process of root's running as "kiv /svc", named by the
    // pid file.
    void serviceRunning(bool running)
    {
        const std::string pidFile = "/var/run/vmware/daemon-kiv-kiv.pid";
        // Only the pid file goes away here. The process stays alive, so a later row can name it
        // again without starting another.
        if (!running) {
            kivtest::run("rm -f " + pidFile);
            return;
        }
        // Started by the first row that needs it and reused afterwards; the pid written below is
        // that of the one process.
        if (!service)
            service = std::make_unique<kivtest::NamedProgram>("kiv", std::vector<std::string>{"/svc"});
        kivtest::writeFile(pidFile, std::to_string(service->pid()));
    }
    void TearDown() override
    {
        // The pid file is removed before the process ends, so it does not go on naming a pid that
        // has gone or been given to another process.
        serviceRunning(false);
        service.reset();
        ReportTest::TearDown();
    }
    std::unique_ptr<kivtest::NamedProgram> service;
    // With includeMessage the Message is put before the Resolution, without it the Resolution
    // comes alone; staging picks the update manager's registry instead of the tool's.
    QString registryMessage(const char* id, bool includeMessage, bool staging)
    {
        CReport report(facade.get(), QString(), false);
        return report.getRegistryMessage(QLatin1String(id), includeMessage, staging);
    }
};

// Each row sets every input of the decision, so rows can be added or moved without inheriting a
// value from the one before. Neighbouring rows often differ in one column, which shows the rule
// that decides between them.
TEST_F(ReportUserAction, OneTableOverTheRules)
{
    // The texts are pasted into jq filters between double quotes without escaping, so they must
    // hold no quote or backslash.
    struct Case {
        // Letter case counts here: "Idle" gives S3, while "idle" with the same other columns gives
        // an empty sentence.
        const char* state;
        const char* mode;
        const char* requestor;
        // "Ignore", in either letter case, lets the step pass: Staged in autodeploy gives S10 with
        // "Ignore" but S8 with "Stage".
        const char* allowed;
        const char* schedule;  // the schedule's time, "" for none; "Waiting" in any case
        // Matters while a schedule is waited for: Pending with "+90" and no service gives S4
        // whatever AutoStage would have given (S5). With the missed "-960" the stopped service is
        // not mentioned and S7 results.
        bool serviceRunning;
        bool updateManagerRunning;  // the additional messages report a running update manager
        // Decides between S16 and S17 while Activating in ondemand, without regard to case. In
        // autostage the same state gives S10.
        const char* verify;
        const char* operationMode;
        // Handed to the collection itself. With the stored mode "Offline" and this true the two
        // agree, so a Staged request gets S13 instead of S1.
        bool offline;
        std::string sentence;
    } cases[] = {
        {"Staged", "ondemand", "OS Administrator", "Ignore", "", true, false, "autoVerify", "offline", false,
         S1},
        {"Idle", "autostage", "OS Administrator", "Ignore", "", true, false, "autoVerify", "OFFLINE", false,
         S1},
        {"Staged", "ondemand", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Offline", true,
         S13},
        {"Idle", "autostage", "qvkestrum", "Ignore", "", true, false, "autoVerify", "Online", false, S2},
        {"Idle", "autostage", "ostrand relay kit", "Ignore", "", true, false, "autoVerify", "Online", false,
         S2},
        {"Idle", "autostage", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Online", false,
         S3},
        {"idle", "autostage", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Online", false,
         ""},
        // Waiting for the schedule.
        {"Pending", "AutoStage", "QVKestrum", "Ignore", "+90", false, false, "autoVerify", "Online", false,
         S4},
        {"Pending", "AutoStage", "QVKestrum", "Ignore", "+90", true, false, "autoVerify", "Online", false,
         S5},
        {"Pending", "ondemand", "OS Administrator", "Ignore", "+90", true, false, "autoVerify", "Online",
         false, S6},
        {"Scheduled", "autodeploy", "QVKestrum", "Ignore", "+90", true, false, "autoVerify", "Online", false,
         S10},
        {"Scheduled", "AutoDeployReboot", "OS Administrator", "Ignore", "+90", true, true, "autoVerify",
         "Online", false, S9},
        // Not waiting (a missed schedule is not waiting).
        {"Pending", "ondemand", "OS Administrator", "Ignore", "-960", false, false, "autoVerify", "Online",
         false, S7},
        {"Pending", "autostage", "OS Administrator", "Deploy", "", true, false, "autoVerify", "Online", false,
         S8},
        {"Pending", "autostage", "OS Administrator", "Stage", "", true, false, "autoVerify", "Online", false,
         S10},
        {"Pending", "autodeploy", "OS Administrator", "ignore", "", true, true, "autoVerify", "Online", false,
         S9},
        {"Staging", "ondemand", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Online", false,
         S11},
        {"Staged", "autodeploy", "OS Administrator", "Stage", "", true, false, "autoVerify", "Online", false,
         S8},
        {"Staged", "autodeploy", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Online", false,
         S10},
        {"Staged", "autodeploy", "OS Administrator", "Ignore", "", true, true, "autoVerify", "Online", false,
         S9},
        {"Staged", "autostage", "OS Administrator", "Deploy", "", true, false, "autoVerify", "Online", false,
         S12},
        {"Staged", "ondemand", "OS Administrator", "Deploy", "", true, false, "autoVerify", "Online", false,
         S13},
        {"Installing", "ondemand", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Online",
         false, S14},
        {"InstalledPendingReboot", "autodeployreboot", "OS Administrator", "Deploy", "", true, false,
         "autoVerify", "Online", false, S8},
        {"InstalledPendingReboot", "autodeployreboot", "OS Administrator", "Ignore", "", true, true,
         "autoVerify", "Online", false, S10},
        {"InstalledPendingReboot", "autodeploy", "OS Administrator", "Reboot", "", true, false, "autoVerify",
         "Online", false, S12},
        {"InstalledPendingReboot", "ondemand", "OS Administrator", "Reboot", "", true, false, "autoVerify",
         "Online", false, S15},
        {"Activating", "ondemand", "OS Administrator", "Ignore", "", true, false, "AUTOVERIFY", "Online",
         false, S16},
        {"Activating", "ondemand", "OS Administrator", "Ignore", "", true, false, "manualVerify", "Online",
         false, S17},
        {"Activating", "autostage", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Online",
         false, S10},
        {"Activated", "autostage", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Online",
         false, S18},
        {"Verifying", "autostage", "OS Administrator", "Ignore", "", true, false, "autoVerify", "Online",
         false, ""},
    };
    for (const Case& k : cases) {
        // The rows have no names, so the trace spells out the columns that identify a failing one.
        SCOPED_TRACE(std::string(k.state) + " " + k.mode + " " + k.requestor + " " + k.allowed + " [" +
                     k.schedule + "] " + std::to_string(k.serviceRunning) +
                     std::to_string(k.updateManagerRunning));
        tool(std::string(".Mode = \"") + k.mode + "\" | .OperationRequestor = \"" + k.requestor +
             "\" | .Verify = \"" + k.verify + "\"");
        // The offsets are seconds from the processor's clock, which the fixture sets to 07:08:09:
        // +90 gives 07:09:39 and -960, sixteen minutes back, gives 06:52:09. Any other text in the
        // column turns into no schedule, so a new offset needs its own branch here.
        const std::string time = std::string(k.schedule) == "+90"    ? "2031-05-06T07:09:39Z"
                                 : std::string(k.schedule) == "-960" ? "2031-05-06T06:52:09Z"
                                                                     : "";
        // ScheduleStatus is WAITING in every row, even without a time, so it is the time that
        // makes a row wait or not. The message list is written empty when no update manager runs,
        // which clears the entry of an earlier row.
        settings(std::string(".RequestStatus = \"") + k.state + "\" | .UpdateSubOperationAllowed = \"" +
                 k.allowed + "\" | .OperationMode = \"" + k.operationMode + "\" | .Schedule.DateTime = \"" +
                 time + "\" | .Schedule.ScheduleStatus = \"WAITING\" | .AdditionalMessageIDs = " +
                 (k.updateManagerRunning ? R"([{"MessageID":"KIV.2.9.1.loqrunninginstancefound"}])" : "[]"));
        // Set before the collection below, which is what looks for the service.
        serviceRunning(k.serviceRunning);
        EXPECT_EQ(action(k.offline), k.sentence);
    }
}

// Covers which message is chosen, which registry it is read from and how much of its text is used.
// An entry from AdditionalMessageIDs gives Message and Resolution, the request's own MessageID
// gives the Resolution alone.
TEST_F(ReportUserAction, FailedStatesTakeTheirTextFromTheRegistries)
{
    // The fixture's Message with cp1.zip in place of %1, followed by its Resolution. The blank
    // between them is the end of the Message itself; nothing is added when they are joined.
    const std::string installFailed =
        "The component cp1.zip could not be installed. Review the component's log, then deploy again.";
    struct Case {
        const char* name;
        const char* state;
        // A JSON array pasted into the filter as it stands. The last entry that is not passed over
        // wins: after ComponentInstallFailed, QVLOQInventoryFailed and Success the sentence is
        // that of QVLOQInventoryFailed.
        const char* messages;   // AdditionalMessageIDs
        // Used when the list yields no entry. It does not step in for a chosen entry that the
        // registry lacks: with LOQ.1.0.Unheard in the list nothing is stored, although this ID is
        // a known one.
        const char* messageId;  // the request's MessageID
        std::string sentence;
    } cases[] = {
        {"the update manager's message after the tool's own", "InstallFailed",
         R"([{"MessageID":"KIV.2.9.1.QVLOQDeploymentFailed"},
             {"MessageID":"LOQ.1.0.ComponentInstallFailed","MessageArgs":["cp1.zip","x"]}])",
         "KIV.2.9.1.QVLOQExecutionError", installFailed},
        {"the last chosen entry counts", "StageFailed",
         R"([{"MessageID":"LOQ.1.0.ComponentInstallFailed","MessageArgs":["cp1.zip"]},
             {"MessageID":"qvkiv.2.9.1.QVLOQInventoryFailed"},{"MessageID":"KIV.2.9.1.Success"}])",
         "",
         registryText("QVLOQInventoryFailed", "Message") +
             registryText("QVLOQInventoryFailed", "Resolution")},
        {"success and failed dependency passed over: the request's message", "ActivateFailed",
         R"([{"MessageID":"KIV.2.9.1.FailedDependencyComponent","MessageArgs":["a"]},
             {"MessageID":"KIV.2.9.1.Success"}])",
         "KIV.2.9.1.ActivationFailed", registryText("ActivationFailed", "Resolution")},
        {"no additional message", "ScheduleFailed", "[]", "KIV.2.9.1.ScheduleMissed",
         registryText("ScheduleMissed", "Resolution")},
        {"a Resolution of none in lower case: the Message alone", "InstallFailed",
         R"([{"MessageID":"LOQ.1.0.StartupError"}])", "", "The update manager could not start."},
        {"the chosen message unknown", "InstallFailed", R"([{"MessageID":"LOQ.1.0.Unheard"}])",
         "KIV.2.9.1.QVLOQExecutionError", kNotStored},
        {"the request's message unknown", "InstallFailed", "[]", "KIV.2.9.1.NoSuchMessage", kNotStored},
        {"ID text compared with regard to case", "InstallFailed", "[]", "KIV.2.9.1.scheduleMissed",
         kNotStored},
        {"ten placeholders, an argument holding a placeholder", "StageFailed",
         R"([{"MessageID":"LOQ.1.0.Ten","MessageArgs":["%2","b","c","d","e","f","g","h","i","j"]}])", "",
         "%2-b-c-d-e-f-g-h-i-j %11"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        settings(std::string(".RequestStatus = \"") + k.state + "\" | .AdditionalMessageIDs = " + k.messages +
                 " | .MessageID = \"" + k.messageId + "\"");
        EXPECT_EQ(action(), k.sentence);
    }

    // The update manager's registry missing: one error record, no sentence.
    kivtest::run(std::string("rm -f ") + kStagingRegistry);
    // StartupError gave a sentence in the table above, so the deleted file is the one reason for
    // its absence now.
    settings(
        R"(.RequestStatus = "InstallFailed" | .AdditionalMessageIDs = [{"MessageID":"LOQ.1.0.StartupError"}])");
    EXPECT_EQ(action(), kNotStored);
    // The registry was present for every row above, so the single record belongs to this
    // collection and also shows that the read is not tried twice.
    EXPECT_EQ(log->count("ERROR", std::string("Reading Contents from file ") + kStagingRegistry + " failed"),
              1);
}

TEST_F(ReportUserAction, QueuedUpdateModesTakeTheToolRegistrysResolution)
{
    // 87: the queue finished and its completion not recorded. The settings'
    // offline mark would give the first sentence had the rules been asked.
    toolPages("{}", R"({"MessageID":"None"})");
    // The queue has to be in place before the check below, which reads it and sets the update
    // mode.
    queue({"Completed"});
    // An ASSERT, because with any other mode the expectations that follow would be about the
    // ordinary rules.
    ASSERT_EQ(facade->checkZemQueuedUpdates(), 87);
    settings(R"(.OperationMode = "Offline")");
    // The Resolution alone, as for a request's own message.
    EXPECT_EQ(action(), registryText("ZemQueuedUpdateRebootRequired", "Resolution"));
    // The two records show that the sentence came by way of the queued update mode and not from a
    // rule that happens to give the same text.
    EXPECT_TRUE(log->has("INFO", "Message code = ZemQueuedUpdateRebootRequired"));
    EXPECT_TRUE(log->has("INFO", "Update mode = 87"));
}

// Runs the lookup against the installed registry, then against staged files that are missing,
// damaged, refused or replaced, without going through a status collection.
TEST_F(ReportUserAction, RegistryLookups)
{
    // Every message of the tool's table is in the installed registry, with
    // its Message before its Resolution ("None" leaves the Message alone).
    for (int code = 0; code <= 200; ++code) {
        // Codes without a message give an empty text and are skipped, so the range may have gaps.
        const std::string id = messageIdText(code).toStdString();
        if (id.empty())
            continue;
        SCOPED_TRACE(id);
        const std::string resolution = registryText(id, "Resolution");
        // compare() returns 0 on a match, so a Resolution of "None" in any letter case adds
        // nothing and every other one is appended.
        const std::string expected =
            registryText(id, "Message") +
            (QString::fromStdString(resolution).compare("None", Qt::CaseInsensitive) ? resolution
                                                                                     : std::string());
        EXPECT_EQ(registryMessage(id.c_str(), true, false).toStdString(), expected);
        // Without the Message the Resolution is returned as it stands, even when it is "None".
        EXPECT_EQ(registryMessage(id.c_str(), false, false).toStdString(), resolution);
    }
    EXPECT_EQ(log->count("ERROR", std::string("File ") + kToolRegistry + " does not contain Success code"),
              0);

    // The same entry asked for twice: alone, its "none" is returned unchanged; with the Message,
    // it is dropped.
    EXPECT_EQ(registryMessage("StartupError", false, true), QStringLiteral("none"));
    EXPECT_EQ(registryMessage("StartupError", true, true),
              QStringLiteral("The update manager could not start."));
    // StartupError exists in the staged registry alone, so asking the tool's registry finds
    // nothing and does not fall back to the other. QString() compares equal to any empty string,
    // so this does not tell null from empty.
    EXPECT_EQ(registryMessage("StartupError", true, false), QString());
    EXPECT_EQ(
        log->count("ERROR", std::string("File ") + kToolRegistry + " does not contain StartupError code"), 1);

    // One row for each stage at which reading can stop: no file, text that is not JSON, no
    // Messages object, no such ID.
    struct Broken {
        const char* content;  // null: no file
        std::string error;
    } broken[] = {
        {nullptr, std::string("Reading Contents from file ") + kStagingRegistry + " failed"},
        {"{\"Messages\": ",
         std::string("Could not convert JSON content from ") + kStagingRegistry + " to HIntent"},
        {R"({"Registry":{"StartupError":{}}})",
         std::string("File ") + kStagingRegistry + " does not contain 'Messages' section"},
        {R"({"Messages":{"Other":{}}})",
         std::string("File ") + kStagingRegistry + " does not contain StartupError code"},
    };
    for (const Broken& k : broken) {
        SCOPED_TRACE(k.error);
        // Removed in every round, so that a row with null content really meets a missing file and
        // not the one left by its forerunner.
        kivtest::run(std::string("rm -f ") + kStagingRegistry);
        if (k.content)
            kivtest::writeFile(kStagingRegistry, k.content);
        EXPECT_EQ(registryMessage("StartupError", true, true), QString());
        // The log is not cleared between rows; a count of one holds because each row has an error
        // text of its own.
        EXPECT_EQ(log->count("ERROR", k.error), 1);
    }

    // The staged registry comes from the bundle: a link or a file over the
    // bound is not read, whatever it holds; a byte order mark is no fault.
    const std::string good = R"({"Messages":{"StartupError":{"Message":"M. ","Resolution":"R."}}})";
    // A valid registry outside the staging directory. The link to it is refused although its
    // content would have given a text.
    kivtest::writeFile("/tmp/elsewhere.json", good);
    // The closing brace is cut off, the blanks go in, and the brace is put back, so the text is
    // still valid JSON and its size alone is the reason for refusal. The expected record below
    // writes the bound out as 4194304 and does not follow the constant.
    const std::string padded = good.substr(0, good.size() - 1) +
                               std::string(static_cast<size_t>(CGlobal::kRegistryFileLimit), ' ') + "}";
    struct Planted {
        // When true a link to the file above is made and the content column is not used.
        bool link;
        std::string content;
        const char* found;   // null: not read
        std::string reason;  // logged when not read
    } planted[] = {
        {true, "", nullptr, std::string(kStagingRegistry) + " is a link"},
        {false, padded, nullptr, std::string(kStagingRegistry) + " holds more than 4194304 bytes"},
        {false, "\xEF\xBB\xBF" + good, "M. R.", ""},
    };
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.reason);
        // Needed before both branches: ln -s fails where a file already stands, and writing while
        // the link is there would go through it into /tmp/elsewhere.json.
        kivtest::run(std::string("rm -f ") + kStagingRegistry);
        if (p.link)
            kivtest::run(std::string("ln -s /tmp/elsewhere.json ") + kStagingRegistry);
        else
            kivtest::writeFile(kStagingRegistry, p.content);
        // A null in the found column becomes an empty text, which equals the empty result of a
        // refused file.
        EXPECT_EQ(registryMessage("StartupError", true, true), QString::fromLatin1(p.found ? p.found : ""));
        if (!p.found) {
            EXPECT_EQ(log->count("ERROR", p.reason), 1);
        }
    }

    // The file is read anew: one added later is found by the next lookup.
    stagingRegistry(R"({"StartupError":{"Message":"M. ","Resolution":"R."}})");
    EXPECT_EQ(registryMessage("StartupError", true, true), QStringLiteral("M. R."));
    // The record has no blank between "is" and the text, and the match is literal.
    EXPECT_TRUE(log->has("INFO", "Resolution message isM. R."));
    // A staging directory ending in "/" gets no second one.
    tool(R"(.StagingDirectory = "/tmp/stagingdirectory/")");
    EXPECT_EQ(registryMessage("StartupError", false, true), QStringLiteral("R."));
}

// A plain TEST, since fillPlaceholders() is static and needs neither facade nor simulator.
TEST(ReportPlaceholders, OnePassLowestNumberFirst)
{
    // Arguments go to the placeholders by rank, not by number: in "%3 before %1" the lowest, %1,
    // takes "a" and %3 takes "b". Too few arguments leave the higher placeholders as they are,
    // spare ones are dropped, and %0 or a lone % is ordinary text. A two-digit number is read
    // whole, so "%10" with one argument gives "a" and not "a0".
    struct Case {
        const char* text;
        QStringList arguments;
        const char* filled;
    } cases[] = {
        {"%1 and %2", {"a", "b"}, "a and b"},
        {"%3 before %1", {"a", "b"}, "b before a"},
        {"%1 %2 %3", {"a"}, "a %2 %3"},
        {"%1", {"a", "b"}, "a"},
        {"%1%2", {"%2", "x"}, "%2x"},
        {"%1 %10", {"a", "b"}, "a b"},
        {"%1-%2-%3-%4-%5-%6-%7-%8-%9-%10",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"},
         "1-2-3-4-5-6-7-8-9-ten"},
        {"%10", {"a"}, "a"},
        {"100% sure, %0 %x %", {"a"}, "100% sure, %0 %x %"},
        {"%1", {}, "%1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // The filling is one pass over the original text: "%1%2" with "%2" and "x" gives "%2x",
        // where replacing one number after the other would find the inserted "%2" and give "xx".
        EXPECT_EQ(CReport::fillPlaceholders(QString::fromUtf8(k.text), k.arguments).toStdString(), k.filled);
    }
}

}  // namespace
