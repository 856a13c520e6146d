// Each outcome of a stage with its state, message code, additional messages
// and console text; the gate's refusals; the budget against the stage timer;
// the signature failures that empty the staging directory.
#include <chrono>

#include "commandline/command.h"
#include "factory/commandexecutorfactory.h"
#include "stagefixture.h"

namespace {

using namespace stagetest;

// One row of the table: what is prepared before the stage runs and what must be seen after it. The
// rows are read in StateCodeAndText; a field left at its neutral value (nullptr, "" or false)
// leaves out that preparation or check.
struct Outcome {
    const char* name;
    const char* bundleOptions;  // nullptr: no bundle inserted
    // Runs after the bundle is inserted and before the stage, on the test's own fixture. A row may
    // pass nullptr, which makes an empty function that must not be called.
    std::function<void(StageTest&)> setup;
    int result;
    const char* state;
    const char* messageId;
    const char* console;     // a line the stage printed
    const char* additional;  // a text of the additional entries ("" none asked)
    // False means the directory is not looked at, not that files must be left in it.
    bool emptied;            // the staging directory emptied
    // Passed to stage() as time already spent. The budget is 120 minutes, 7200000 ms, so 7200001
    // is one millisecond past it and turns a failed copy from 45 into 55, while 6900000 is 115
    // minutes and leaves five.
    qint64 offsetMs;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the bytes of the struct.
void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << o.name;
}

// Joins the stage fixture with the table's parameter, so each row gets a newly constructed fixture
// and can change settings without touching the next row.
class StageOutcome : public StageTest, public ::testing::WithParamInterface<Outcome> {};

// Reads the fake update manager's record, one JSON object per line, and keeps the runs whose mode
// is "Stage". Other modes are passed over, so an empty result means no stage pass, not that the
// update manager was never started.
std::vector<Json::Value> stageRuns()
{
    std::vector<Json::Value> runs;
    std::istringstream in(kivtest::readFile("/run/kivfake/loq.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        const Json::Value run = resttest::parse(line);
        if (run["mode"].asString() == "Stage")
            runs.push_back(run);
    }
    return runs;
}

void fakeState(const std::string& json)
{
    kivtest::setFakeState(json);
}

// A file the clear step leaves in the staging directory, so that the copy of
// its name fails (copies never overwrite).
std::function<void(StageTest&)> blocking(const std::string& path)
{
    // The path is captured by value in both lambdas, because the inner one runs later, during the
    // stage, when the argument of blocking() is long gone. The obstacle has to be planted from the
    // clear step's hook: placed earlier, it would be subject to the clearing itself.
    return [path](StageTest& t) {
        t.clearStep().after = [path] {
            // The parent is made first, since touch does not create directories: for
            // "x64/rest/zemrest" this makes x64/rest and then an empty file zemrest.
            kivtest::run(std::string("mkdir -p $(dirname ") + kStaging + "/" + path + ") && touch " +
                         kStaging + "/" + path);
        };
    };
}

// Two raw literals joined into one JSON text; the \n in them stay as JSON escapes and become line
// ends when the state is parsed. The output reports 1000 blocks of 1024 bytes, all available,
// which is too few for the update manager's files.
const char kDf[] = R"({"df":{"stdout":"Filesystem 1024-blocks Used Available Capacity Mounted on\n)"
                   R"(tmpfs 1000 0 1000 1% /opt/kiv\n"}})";

TEST_P(StageOutcome, StateCodeAndText)
{
    // The order matters: bundle, then the row's setup, then mark(), then the stage. The setup can
    // so build on an inserted bundle, and what it does itself lies before the mark.
    const Outcome& o = GetParam();
    // Tests the pointer, not the text: "" inserts a bundle with default options, nullptr inserts
    // nothing.
    if (o.bundleOptions)
        bundle(o.bundleOptions);
    // Calling an empty std::function throws std::bad_function_call, so rows without a setup are
    // skipped here.
    if (o.setup)
        o.setup(*this);
    mark();
    EXPECT_EQ(stage(false, false, o.offsetMs), o.result) << log->text();
    // setting() gives the value as JSON text, so a string is compared with its quotes.
    EXPECT_EQ(setting("RequestStatus"), std::string("\"") + o.state + "\"");
    EXPECT_EQ(setting("MessageID"), std::string("\"") + o.messageId + "\"");
    EXPECT_TRUE(printedLine(o.console)) << printedText;
    // Looks at the first character, so "" asks for nothing; searching for an empty text would
    // succeed on any input and prove nothing. The match is a part of the list, which lets a row
    // name just the entry it cares about.
    if (*o.additional) {
        EXPECT_NE(additional().find(o.additional), std::string::npos) << additional();
    }
    if (o.emptied) {
        EXPECT_EQ(tree(), "");
    }
    // Whatever was inserted is ejected again.
    EXPECT_FALSE(inserted());
}

// The notice before the last of two retries, matching StageRetryCount = 2 in its row. It is a
// named object of static storage because the row keeps the pointer from c_str(), which would
// dangle if it came from a temporary string.
const std::string kSecondNotice =
    "Mount attempt failed sleeping for 0 seconds before retry 2 out of total 2 retries.";

// Each row becomes its own test, named by the function at the end. GoogleTest requires these names
// to be unique and made of letters, digits and underscores, so a new row needs such a name too.
INSTANTIATE_TEST_SUITE_P(
    Table, StageOutcome,
    ::testing::Values(
        // The only location the settings take that names no image.
        Outcome{"InvalidLocation", nullptr, [](StageTest& t) { t.useSettings(R"(.UriBaseline = "None")"); },
                36, "StageFailed", "InvalidBaselineUri", "Invalid baselineuri provided. Staging failed",
                R"({"MessageArgs":["None"],"MessageID":"KIV.2.9.1.InvalidBaselineUriDetail"})", false, 0},
        // Nothing mounted where the image was: the device search finds none.
        Outcome{"MountFailedAfterRetries", nullptr,
                [](StageTest& t) { t.useSettings(".StageRetryCount = 2"); }, 40, "StageFailed",
                "VirtualMediaMountingFailed", kSecondNotice.c_str(), "", false, 0},
        Outcome{"BusyOnTheLastTry", nullptr, [](StageTest& t) { t.plantResource(kDvd, R"({"busy":true})"); },
                41, "StageFailed", "VirtualMediaBusy", "ISO Mounting failed; Staging Failed", "", false, 0},
        Outcome{"NotABundle", "--no-bundle-xml", nullptr, 43, "StageFailed", "BaselineUriIsNotAnTAV",
                "Staging Failed", "KIV.2.9.1.BaselineUriIsNotAnTAVDetail", false, 0},
        Outcome{"NoBundleRoot", "--root other", nullptr, 43, "StageFailed", "BaselineUriIsNotAnTAV",
                "Staging Failed", "", false, 0},
        Outcome{"NoUpdateManager", "--no-loq", nullptr, 46, "StageFailed", "QVLOQExecutionError",
                "Mounted TAV does not contain LOQ; Staging Failed", "", false, 0},
        Outcome{"StagingDirectoryNotMade", "",
                [](StageTest& t) {
                    // A directory cannot be made below a regular file, whatever the rights of the
                    // caller, so this fails even when the tests run as root.
                    kivtest::run("touch /opt/kiv/plainfile");
                    t.editMirror(kTool, R"(.StagingDirectory = "/opt/kiv/plainfile/staging")");
                },
                53, "StageFailed", "StagingDirectoryCreationFailed",
                "Staging directory creation failed; stage failed",
                R"("MessageArgs":["/opt/kiv/plainfile/staging"])", false, 0},
        Outcome{"NoRoomForTheUpdateManager", "", [](StageTest&) { fakeState(kDf); }, 38, "StageFailed",
                "InsufficientDiskSpace",
                "Insufficient available disk space to copy LOQ files; Staging Failed",
                R"("MessageArgs":["/opt/kiv/staging","10)", false, 0},
        Outcome{"UpdateManagerCopyFailed", "", blocking("qvoncfg"), 45, "StageFailed", "FileCopyError",
                "LOQ could not be copied to staging directory; Staging Failed", "", false, 0},
        Outcome{
            "UpdateManagerCopyPastTheBudget", "", blocking("qvoncfg"), 55, "StageFailed",
            "StagingTimeOutOccurred",
            "LOQ could not be copied to staging directory in the alloted time for Staging; Staging Failed",
            "", false, 7200001},
        Outcome{"RestToolCopyFailed", "", blocking("x64/rest/zemrest"), 45, "StageFailed", "FileCopyError",
                "zemrest files could not be copied to staging directory; Staging Failed", "", false, 0},
        Outcome{"ChanDriverCopyFailed", "",
                [](StageTest& t) {
                    // Here the obstacle is a directory bearing the file's name, not an empty file
                    // as blocking() makes.
                    t.clearStep().after = [] {
                        kivtest::run(std::string("mkdir -p ") + kStaging + "/x64/chandriver/chandriver.conf");
                    };
                },
                45, "StageFailed", "FileCopyError",
                "chan drivers could not be copied to staging directory; Staging Failed", "", false, 0},
        Outcome{"TamperedUpdateManager", "--tamper x64/loq_bin_x64", nullptr, 73, "StageFailed",
                "LOQSecurityVerficationFailed", "Signature verification of LOQ files failed; Staging Failed",
                "", true, 0},
        // Files outside the verifier's fixed list, by the signed aggregate list.
        Outcome{"TamperedRestTool", "--tamper x64/rest/zemrest_chan.so", nullptr, 73, "StageFailed",
                "LOQSecurityVerficationFailed", "Signature verification of LOQ files failed; Staging Failed",
                "", true, 0},
        Outcome{"TamperedChanDriver", "--tamper x64/chandriver/chandriver.conf", nullptr, 73, "StageFailed",
                "LOQSecurityVerficationFailed", "Signature verification of LOQ files failed; Staging Failed",
                "", true, 0},
        Outcome{"TamperedPackage", "--old --tamper zemchan-1.4.0-1.noarch.rpm", nullptr, 80, "StageFailed",
                "CompSecurityVerficationFailed",
                "Signature verification of components failed; Staging Failed", "", true, 0},
        Outcome{"UpdateManagerTooOld", "", [](StageTest&) { fakeState(R"({"loq":{"version":"7.3.0"}})"); },
                49, "StageFailed", "QVLOQVersionMismatch",
                "Version of LOQ in the baseline ISO is lower than 7.4; Staging Failed", "", false, 0},
        Outcome{"StagePassFailed", "", [](StageTest&) { fakeState(R"({"loq":{"stage":{"rc":255}}})"); }, 102,
                "StageFailed", "LOQInventoryFailed",
                "LOQ Inventory could not be completed successfully; Staging Failed", "", false, 0},
        Outcome{"StagePassFailedOldNames", "--old",
                [](StageTest&) { fakeState(R"({"loq":{"stage":{"rc":255}}})"); }, 47, "StageFailed",
                "QVLOQInventoryFailed", "LOQ Inventory could not be completed successfully; Staging Failed",
                "", false, 0},
        Outcome{
            "TooLittleTimeLeftForTheStagePass", "", nullptr, 55, "StageFailed", "StagingTimeOutOccurred",
            "LOQ Inventory could not be completed successfully because of time out occured; Staging Failed",
            "", false, 6900000},
        Outcome{"NothingApplicable", "",
                [](StageTest&) { fakeState(R"({"loq":{"combinedReport":{"needsInstall":[]}}})"); }, 34,
                "Activated", "Success",
                "Moving the firmware Install state to activated as the server is up-to-date", "", false, 0},
        Outcome{"PackageNotCopied", "",
                [](StageTest&) {
                    // The first name is not in the bundle and the second is: one component that
                    // cannot be copied fails the stage even though another could be.
                    fakeState(
                        R"({"loq":{"combinedReport":{"needsInstall":[{"filename":"missing.rpm","name":"m"},)"
                        R"({"filename":"zemchan-1.4.0-1.noarch.rpm","name":"z"}]}}})");
                },
                45, "StageFailed", "FileCopyError",
                "Components could not be copied to staging directory/swpackages; Staging Failed", "", false,
                0},
        Outcome{"AutostageWhileDeployIsAsked", "",
                [](StageTest& t) {
                    // The stage itself succeeds and the request ends as "Staged", but the result
                    // is 83 and the code asks for a higher mode, because "autostage" does not
                    // cover the deploy that "StageDeploy" includes.
                    t.editMirror(kTool, R"(.Mode = "autostage")");
                    t.useSettings(R"(.UpdateSubOperationAllowed = "StageDeploy")");
                },
                83, "Staged", "HigherKIVModeIsNeeded", "Staged 7 components to [/opt/kiv/staging]", "", false,
                0},
        Outcome{"ClearingFailed", nullptr, [](StageTest& t) { t.clearStep().result = 1; }, 35, "StageFailed",
                "ClearStagingFailed", "Could not clear the staging directory. Staging failed", "", false, 0}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// Looks closer at the table's row of the same offset: the stage pass must not be started at all,
// rather than started and cut off, and the log must give the times.
TEST_F(StageTest, TooLittleTimeLeftRunsNoStagePass)
{
    bundle();
    EXPECT_EQ(stage(false, false, 6900000), 55);
    EXPECT_TRUE(stageRuns().empty());
    // 115 minutes and the stage's own run so far.
    const std::string text = log->text();
    // The search text stops after "11", so the last digit of the minutes is left open: 115
    // normally, or a little more on a slow machine, up to 119.
    const size_t at = text.find("TimeOut occured; total time elapsed = 11");
    // Stops the test when the text is missing; the offset below would otherwise wrap round and
    // compare unrelated text.
    ASSERT_NE(at, std::string::npos);
    // The searched text is 40 characters long and one more is the open digit, so the rest begins
    // at 41; 44 is the length of the expected ending.
    EXPECT_EQ(text.substr(at + 41, 44), " minutes, staging allowed time = 120 minutes");
}

// Busy virtual media is the processor's answer, not its silence: it is
// tried 1 + StageRetryCount times, StageRetryDelay seconds apart, and each
// wait says what it waits for and how long.
TEST_F(StageTest, BusyMediaIsTriedAsTheSettingsSay)
{
    // The delays are really waited for, so {2, 60} alone takes at least two minutes. {3, 0}
    // retries without a pause, and {0, 600} has a long delay that no retry ever uses.
    const struct {
        int count;
        int delay;
    } cases[] = {{2, 3}, {2, 60}, {3, 0}, {0, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " retries, " + std::to_string(c.delay) + " s apart");
        fresh();
        settings(".StageRetryCount = " + std::to_string(c.count) +
                 " | .StageRetryDelay = " + std::to_string(c.delay));
        plant(kDvd, R"({"busy":true})");
        // The steady clock is not moved by changes of the system time, which could otherwise make
        // the measured wait too short.
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(stage(), 41);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // Only a lower bound: the stage's other work adds to the time, and a slow machine must not
        // fail the test. For {2, 3} it is 6 seconds.
        EXPECT_GE(took, c.count * c.delay) << "the waits as configured";
        const int attempts = 1 + c.count;
        // The attempt counts up while the retries left count down: with 2 retries the pairs are 1
        // and 2, 2 and 1, 3 and 0.
        for (int attempt = 1; attempt <= attempts; ++attempt)
            EXPECT_TRUE(log->has("INFO", "Baseline URI [bundle.iso] mount attempt " +
                                             std::to_string(attempt) + " retry count " +
                                             std::to_string(attempts - attempt)))
                << attempt;
        // Counts the mount lines, because the loop above shows that the expected attempts were
        // made but not that there were no more.
        size_t tries = 0;
        for (size_t at = printedText.find("Mounting Baseline URI "); at != std::string::npos;
             at = printedText.find("Mounting Baseline URI ", at + 1))
            ++tries;
        EXPECT_EQ(tries, static_cast<size_t>(attempts)) << printedText;
        // Each wait is told twice with different numbering. For {2, 3} the first wait reads
        // "attempt 2 of 3 in 3 seconds" and also "retry 1 out of total 2 retries": one counts all
        // attempts, the other just the repeats.
        for (int retry = 1; retry <= c.count; ++retry) {
            const std::string wait = "Zem Virtual Media is busy; attempt " + std::to_string(retry + 1) +
                                     " of " + std::to_string(attempts) + " in " + std::to_string(c.delay) +
                                     " seconds";
            EXPECT_TRUE(printedLine(wait)) << printedText;
            EXPECT_TRUE(log->has("INFO", wait));
            EXPECT_TRUE(printedLine("Mount attempt failed sleeping for " + std::to_string(c.delay) +
                                    " seconds before retry " + std::to_string(retry) + " out of total " +
                                    std::to_string(c.count) + " retries."))
                << printedText;
        }
        // The last try's answer, then the stage's failure.
        EXPECT_TRUE(printedLine("Zem Virtual Media is busy")) << printedText;
        // A busy answer must not be described as running out of time.
        EXPECT_EQ(printedText.find("time limit"), std::string::npos) << printedText;
        if (c.count == 0) {
            EXPECT_EQ(printedText.find("Mount attempt failed"), std::string::npos);
        }
        EXPECT_EQ(setting("RequestStatus"), "\"StageFailed\"");
    }
}

// Each refusal returns 15 and leaves the staging directory alone; what differs is the console text
// and what is written to the request.
TEST_F(StageTest, GateRefusals)
{
    // An empty printed text marks the row refused because of the auto mode. It has no console text
    // to check and expects a message code instead.
    const struct {
        const char* status;
        const char* mode;
        const char* subOperation;
        const char* operationMode;
        int result;
        const char* printed;
    } cases[] = {
        {"Idle", "ondemand", "StageDeploy", "Online", 15,
         "Current deploy status is Idle. Staging not allowed"},
        {"StageFailed", "ondemand", "StageDeploy", "Online", 15,
         "Current deploy status is StageFailed. Staging not allowed"},
        {"Pending", "ondemand", "StageDeploy", "offline", 15,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"},
        {"Pending", "autodeploy", "Deploy", "Online", 15, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + std::string(" ") + c.mode + " " + c.subOperation + " " + c.operationMode);
        fresh();
        edit(kTool, std::string(R"(.Mode = ")") + c.mode + "\"");
        settings(std::string(R"(.RequestStatus = ")") + c.status + R"(" | .UpdateSubOperationAllowed = ")" +
                 c.subOperation + R"(" | .OperationMode = ")" + c.operationMode + "\"");
        EXPECT_EQ(stage(), c.result);
        // The gate decides before the clear step, so a refused stage cannot destroy what an
        // earlier one has staged.
        EXPECT_EQ(clear->runs, 0);
        if (*c.printed) {
            EXPECT_TRUE(printedLine(c.printed)) << printedText;
            EXPECT_EQ(setting("MessageID"), "\"None\"");
        } else {
            // An auto mode the console lets only deploy: the state again, with 82.
            EXPECT_EQ(setting("MessageID"), "\"WaitingForUpdateManagerInstruction\"");
            EXPECT_EQ(setting("RequestStatus"), "\"Pending\"");
        }
    }
    // Offline environment, online mode.
    fresh();
    // The first argument of stage() is the offline environment. This is the reverse of the
    // "offline" row above, where the setting is offline and the environment is not.
    EXPECT_EQ(stage(true), 15);
    EXPECT_TRUE(
        printedLine("Mode is recognised as Online but Environment is Offline. Command will not proceed"));
}

TEST_F(StageTest, QueuedUpdateModeOnlyClearsTheStagingDirectory)
{
    // The clear step's result for this round. A failed clearing adds a console line but changes
    // neither the stage's result nor the request.
    for (int cleared : {0, 1}) {
        SCOPED_TRACE(cleared);
        fresh();
        clear->result = cleared;
        // Set to zero so that the exact count below covers this round's stage alone.
        clear->runs = 0;
        mark();
        EXPECT_EQ(stage(false, true), 1);
        EXPECT_EQ(clear->runs, 1);
        EXPECT_TRUE(printedLine("Zem queued updates mode is enabled, staging operation is not required"));
        // Checks both directions at once: the line must appear when clearing failed and must be
        // absent when it worked.
        EXPECT_EQ(printedLine("Failed to clear staging directory"), cleared != 0);
        EXPECT_EQ(setting("RequestStatus"), "\"Pending\"");
        // No writes since mark(): the request stays "Pending" because it was not touched, not
        // because it was written again with the same value.
        EXPECT_TRUE(writes().empty());
    }
}

// The reset replaces all three options together, and the comparison of the action is exact:
// "ifneeded" is reset to "IfNeeded", 60 and the default message, while "IfNeeded" keeps its 120
// and "m".
TEST_F(StageTest, RebootOptionsDefaultsUnlessIfNeededOrNo)
{
    const struct {
        const char* action;
        bool reset;
    } cases[] = {{"Never", true}, {"Always", true}, {"ifneeded", true}, {"IfNeeded", false}, {"No", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        fresh();
        settings(std::string(R"(.RebootOptions = {"Action":")") + c.action +
                 R"(","DelaySeconds":120,"RebootMessage":"m"} | .UriBaseline = "None")");
        // The invalid location ends the stage early with 36, so no bundle is needed; the options
        // must have been settled by then.
        EXPECT_EQ(stage(), 36);
        EXPECT_EQ(mirrortest::jq(kSettings, ".RebootOptions | [.Action, .DelaySeconds, .RebootMessage]"),
                  c.reset ? R"(["IfNeeded",60,"Rebooting this server"])"
                          : std::string(R"([")") + c.action + R"(",120,"m"])");
    }
}

// The schedule's status decides whether the final state is replaced by "Scheduled": it is for 2
// and 5 here, and not for 7. The result and the message code stay those of the stage itself.
TEST_F(StageTest, AWaitingScheduleKeepsTheRequestScheduled)
{
    // Staged under a waiting schedule: "Scheduled", the code kept.
    bundle();
    settings(R"(.Schedule = {"ScheduleOptions":"StageImmediatelyAndRetryAtDeployTime"})");
    facade->setScheduleStatus(2);
    EXPECT_EQ(stage(), 34) << log->text();
    EXPECT_EQ(setting("RequestStatus"), "\"Scheduled\"");
    EXPECT_EQ(setting("MessageID"), "\"Success\"");

    // A failure, retried at the deploy time: 71 before the failure's own.
    const struct {
        // Both options keep the request "Scheduled" after a failure; just the first one adds the
        // entry announcing a retry.
        const char* option;
        bool retry;
    } cases[] = {{"StageImmediatelyAndRetryAtDeployTime", true}, {"StageAtScheduleTime", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        fresh();
        settings(std::string(R"(.Schedule = {"ScheduleOptions":")") + c.option + R"("})");
        settings(R"(.RequestStatus = "Scheduled" | .UriBaseline = "None")");
        facade->setScheduleStatus(5);
        EXPECT_EQ(stage(), 36);
        EXPECT_EQ(setting("RequestStatus"), "\"Scheduled\"");
        const std::string detail =
            R"({"MessageArgs":["None"],"MessageID":"KIV.2.9.1.InvalidBaselineUriDetail"})";
        // The list is left open at its end, since further entries may follow. With a retry its
        // entry must stand first and the failure's detail second; without one the detail itself is
        // first.
        const std::string expected =
            c.retry ? "[" + entry(id("RetryStageAtScheduleTime")) + "," + detail : "[" + detail;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(additional().rfind(expected, 0), 0u) << additional();
    }
    // In progress (7) is active but not waiting: the state as reported.
    fresh();
    settings(R"(.UriBaseline = "None")");
    facade->setScheduleStatus(7);
    EXPECT_EQ(stage(), 36);
    EXPECT_EQ(setting("RequestStatus"), "\"StageFailed\"");
}

}  // namespace

namespace {

TEST_F(StageTest, AConsoleRequestTheToolDoesNotUnderstandFailsBeforeAnyMount)
{
    fresh();
    edit(kTool, R"(.OperationRequestor = "QVKestrum")");
    // The page is well-formed JSON with known members, and "NoSuchMember" is the one the tool
    // cannot place. Queued updates are enabled in it as well, yet the stage must end with 59.
    console(
        R"({"BaselineUri":"b","EnableZemQueuedUpdates":true,"NoSuchMember":1,"InstallState":{"State":"Staged",)"
        R"("MessageID":"m","AdditionalMessageIDs":[],"InstallOrStageOccurredViaMode":"v"}})");
    // Drops the cached copy, so that the page just written is read and not an earlier one.
    cache->invalidateNamespace(QStringLiteral("QvServerSettings"));
    // Establishes first that the page can be read, so that the 59 below is about its content.
    ASSERT_TRUE(cache->isConsoleSettingsReadable());
    mark();
    EXPECT_EQ(stage(), 59) << log->text();
    EXPECT_EQ(setting("RequestStatus"), "\"StageFailed\"");
    EXPECT_EQ(setting("MessageID"), "\"UnknownDataInQVServerSettings\"");
    EXPECT_TRUE(printedLine("KIV could not understand request received from ZORVEX Kestrum. Staging failed"));
    EXPECT_EQ(clear->runs, 0);
    // No request to the virtual DVD since the mark: the refusal comes before an image is inserted.
    EXPECT_TRUE(since("PATCH", kDvd).empty());
}

}  // namespace

namespace {

// The update manager's own log script once its files are staged; before
// that only the program's own one would do, and there is none here.
TEST_F(StageTest, SavedLogsComeFromTheStagedUpdateManager)
{
    bundle();
    settings(".SaveLogs = true");
    // Forgets calls recorded earlier, so that the count of one belongs to this stage.
    kivtest::clearFakeCalls();
    EXPECT_EQ(stage(), 34) << log->text();
    const auto calls = kivtest::fakeCalls("gatherlogs");
    // An assertion that stops the test, as the lines below index the first call.
    ASSERT_EQ(calls.size(), 1u);
    // Element 0 of a recorded call is the script's path and the rest are its arguments.
    EXPECT_EQ(calls[0][0], std::string(kStaging) + "/gatherlogs.sh");
    EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 1, calls[0].end()),
              (std::vector<std::string>{"--debuglogdir", "/opt/kiv/tmp/loq"}));

    // Without the update manager the stage ends with 46 before a script is staged, so collecting
    // the logs is given up with a warning and the stage's own result stands.
    fresh();
    bundle("--no-loq");
    settings(".SaveLogs = true");
    kivtest::clearFakeCalls();
    EXPECT_EQ(stage(), 46);
    EXPECT_TRUE(kivtest::fakeCalls("gatherlogs").empty());
    EXPECT_TRUE(log->has("WARN", "Unable to collect logs ; gatherlogs file doesn't exist"));
}

// A failed copy of the REST tool or the channel driver is one outcome: one
// state write after "Staging" and one console text, not the update
// manager's copy failure on top.
TEST_F(StageTest, AFailedToolCopyIsReportedOnce)
{
    const struct {
        const char* name;
        const char* blocked;  // made a directory in the staging directory
        const char* text;
    } cases[] = {
        {"rest tool", "x64/rest/zemrest",
         "zemrest files could not be copied to staging directory; Staging Failed"},
        {"chan driver", "x64/chandriver/chandriver.conf",
         "chan drivers could not be copied to staging directory; Staging Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        bundle();
        const std::string blocked = std::string(kStaging) + "/" + c.blocked;
        // Makes a directory with the tool's file name after the clearing, so that the copy of that
        // file fails. The path is captured by value because the hook runs inside stage().
        clearStep().after = [blocked] { kivtest::run("mkdir -p " + kivtest::shellQuote(blocked)); };
        mark();
        EXPECT_EQ(stage(), 45) << log->text();
        EXPECT_EQ(setting("RequestStatus"), "\"StageFailed\"");
        std::vector<Json::Value> states;
        // Other writes to the settings page are passed over; just those carrying RequestStatus
        // show how often the state was reported.
        for (const Json::Value& e : since("PATCH", kSettingsPage)) {
            if (e["body"].isMember("RequestStatus"))
                states.push_back(e["body"]["RequestStatus"]);
        }
        // The exact count is what catches a second failure report, and it guards the indexing
        // below.
        ASSERT_EQ(states.size(), 2u) << printedText;
        EXPECT_EQ(states[0].asString(), "Staging");
        EXPECT_EQ(states[1].asString(), "StageFailed");
        EXPECT_TRUE(printedLine(c.text)) << printedText;
        EXPECT_EQ(printedText.find("LOQ could not be copied"), std::string::npos) << printedText;
        EXPECT_FALSE(inserted());
    }
}

// A first stage into a staging directory that does not exist yet: it is
// made before the bundle database is copied into it, so the database's
// selection is staged, not every package manager package.
TEST_F(StageTest, AMissingStagingDirectoryIsMadeBeforeTheDatabaseCopy)
{
    bundle("--old --root qv/swpackages");
    // Removes the directory once the clear step is through, so the stage itself has to make it
    // again before its first copy.
    clearStep().after = [] { kivtest::run(std::string("rm -rf ") + kStaging); };
    EXPECT_EQ(stage(), 34) << log->text();
    EXPECT_EQ(setting("RequestStatus"), "\"Staged\"");
    EXPECT_FALSE(log->has("ERROR", "Copying BaselineDB.pdb file to staging directory failed."));
    const std::string root = std::string("copying file: ") + kOsPoint + "/qv/swpackages/";
    EXPECT_TRUE(log->has("INFO", root + "zemchan-1.4.0-1.noarch.rpm"));
    // Neither package is in the database's selection. tapetool is the telling one: the "*.rpm"
    // fallback, taken when the database cannot be used, would copy it.
    for (const char* name : {"tapetool-1.0.0-1.noarch.rpm", "CP001002.fcexe"})
        EXPECT_FALSE(log->has("INFO", root + name)) << name;
}

// A direct deploy whose install set cannot be read from the console's
// Settings fails the stage; it never reads as "nothing to update".
TEST_F(StageTest, DirectDeployWithAnUnreadableInstallSetFails)
{
    // Two ways for the set to be malformed: a text in place of the list, and a list whose entries
    // are texts in place of objects with an InstallComponent member.
    const struct {
        const char* name;
        std::function<void(StageTest&)> spoil;
    } cases[] = {
        {"not a list", [](StageTest& t) { t.plantResource(kSettingsPage, R"({"InstallSet":"all"})"); }},
        {"a list of texts",
         [](StageTest& t) {
             t.plantResource(kSettingsPage, R"({"InstallSet":["zemchan-1.4.0-1.noarch.rpm"]})");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        bundle();
        useSettings(".DirectDeploy = true");
        c.spoil(*this);
        EXPECT_EQ(stage(), 45) << log->text();
        EXPECT_EQ(setting("RequestStatus"), "\"StageFailed\"");
        EXPECT_EQ(setting("MessageID"), "\"FileCopyError\"");
        EXPECT_TRUE(printedLine("The install set could not be read; Staging Failed")) << printedText;
        // An unreadable set taken as an empty one would end in this message and hide the failure.
        EXPECT_EQ(printedText.find("No applicable components found"), std::string::npos) << printedText;
        EXPECT_TRUE(stageRuns().empty());
        EXPECT_FALSE(inserted());
    }
}

}  // namespace

namespace {

// STAGE as the factory builds it: the program's own clear-staging step and
// package verification, whose built-in keys do not prove a test bundle.
TEST_F(StageTest, TheFactorysStageClearsWithTheRealStep)
{
    // A directory apart from the fixture's usual one, so the test shows that the real step clears
    // the configured path.
    const std::string staging = "/tmp/stagingdirectory";
    bundle();
    edit(kTool, R"(.StagingDirectory = ")" + staging + R"(")");
    // Leaves an old file in a subdirectory, so that clearing has to go below the top level.
    kivtest::run("mkdir -p " + staging + "/old && touch " + staging + "/old/component.zip");
    CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, false, true, false);
    CCommandExecutorSharedPtr executor;
    HIntentList none;
    // Must hold before the executor is used, as it would otherwise be an empty pointer.
    ASSERT_TRUE(factory.createExecutor(CCommand::CMD_STAGE, none, executor, false));
    // 73 is the failed signature check of the update manager's files, so the stage did get through
    // clearing, mounting and copying.
    EXPECT_EQ(executor->execute(), 73) << log->text();
    // The working directory belongs to the whole process, so it is put back to a fixed place that
    // outlasts this test.
    QDir::setCurrent(QStringLiteral("/"));
    EXPECT_EQ(setting("RequestStatus"), "\"StageFailed\"");
    // Together with the empty tree below: the contents are removed, both the old file and the
    // copied ones, while the directory itself stays.
    EXPECT_TRUE(kivtest::fileExists(staging));
    EXPECT_EQ(tree(staging), "");
    EXPECT_FALSE(inserted());
}

}  // namespace
