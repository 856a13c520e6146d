// ACTIVATE in the sandbox against the simulator and the fake esxcli: the gate
// by request state, boot time, mode and sub-operation; the Action compared
// with case; the operator's answer on standard input; the reboot request
// with its reason as one argument and its output file never through a link;
// a failed reboot with the maintenance-mode answer; the queued-update and
// reset-server paths; the audit record at syslog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <string>
#include <vector>

#include "commands/rebootcommandexecutor.h"
#include "lifecyclefixture.h"
#include "platform/messageidtext.h"

namespace {

using namespace lifecycletest;

// SetUp empties this directory, pending() names it as the request's StagingDirectory, and the
// tests look here for kivsystemreboot.log and kivmaintenancemode.log. It goes unquoted into a
// shell command, so it has to stay free of blanks and shell characters.
const char kStaging[] = "/opt/kiv/tmp/stagingdirectory";
const char kRebooting[] = "System is going to be rebooted in 10 seconds\n";
// Drops newlines at the end only, and empty text comes back as it is. The note file ends in a
// newline, which the exact date format used to parse it would not accept.
std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Ends without a newline, so whatever the run prints next stands on the same line; the expected
// output is this text with the outcome joined directly to it.
const char kPrompt[] = "Ready to activate need to reboot the server proceed with reboot?[yes/no]:";

// Each test starts with a request that ACTIVATE would accept. A test spoils one condition through
// both() or rebootOptions(), runs activate(), and reads the effect back through reboots(),
// settingsValue() and messageIds().
class Activate : public LifecycleTest {
protected:
    void SetUp() override
    {
        LifecycleTest::SetUp();
        QDir().mkpath(QString::fromLatin1(kStaging));
        // The glob empties the staging directory but keeps it, so no log or link of an earlier
        // test is left. The marker in /tmp goes too: if it exists later, this test's own run made
        // it.
        kivtest::run(std::string("rm -rf /tmp/kivpwned ") + kStaging + "/*");
        pending();
    }
    void TearDown() override
    {
        // Standard input is put back even when a test stopped early, so the next test does not
        // read this one's answers. Where answer() was never called, the descriptor is saved and
        // put back onto itself, which changes nothing.
        answer(nullptr);
        LifecycleTest::TearDown();
    }

    // A request installed and waiting for its reboot in this boot (the fake
    // host has been up for an hour), on both copies.
    void pending(const std::string& mode = "ondemand", const std::string& subOperation = "StageDeployReboot",
                 const std::string& requestor = "QVKestrum")
    {
        request(requestor, mode, subOperation);
        // The boot time goes to the tool's page and the status to the settings page. An offset of
        // 0 means that the host has not restarted since the installation, which the gate demands.
        both(R"({"LastBootUptime":")" + bootTime(0) + R"(","StagingDirectory":")" + kStaging + "\"}",
             R"({"RequestStatus":"InstalledPendingReboot"})");
        // Comes last, so that messageIds() counts what the run under test sends and not the
        // preparation.
        mark();
    }
    // Values on the processor's pages and in the mirror's files alike.
    void both(const std::string& toolChanges, const std::string& settingsChanges)
    {
        plant(resttest::kToolRoot, toolChanges);
        plant(resttest::kSettingsPage, settingsChanges);
        // The jq operator "*" merges objects: members named on the right replace the old ones, the
        // others stay. Passing "{}" for one side therefore leaves that side as it was, as
        // rebootOptions() does for the tool's page.
        edit(kTool, ". * " + toolChanges);
        edit(kSettings, ". * " + settingsChanges);
        // Both namespaces are dropped from the cache after the edits; otherwise the executor could
        // still be served the values read before them.
        for (const char* name : {"QVKIV", "Settings"})
            cache->invalidateNamespace(QString::fromLatin1(name));
    }
    // The options are pasted in as JSON, not as a quoted string, so the caller must pass a
    // complete object.
    void rebootOptions(const std::string& options) { both("{}", R"({"RebootOptions":)" + options + "}"); }
    // The boot time the fake's uptime gives, moved by the given seconds.
    static std::string bootTime(int seconds)
    {
        // The fake's uptime is an hour, hence the 3600. At 12:00:00, bootTime(0) ends in 110000
        // and bootTime(-10) in 105950.
        return QDateTime::currentDateTime()
            .addSecs(-3600 + seconds)
            .toString(QStringLiteral("yyyyMMddhhmmss"))
            .toStdString();
    }
    // What standard input holds for the next question; null: the terminal's.
    void answer(const char* text)
    {
        // Saved on the first call only. A second save would keep the answer file of the call
        // before in place of the real input, and TearDown would then restore the wrong one.
        if (savedStdin_ < 0)
            savedStdin_ = dup(STDIN_FILENO);
        if (!text) {
            dup2(savedStdin_, STDIN_FILENO);
            // End of file is sticky in the stdio stream: without this, a read after the "" case
            // could report the end at once although the descriptor now leads elsewhere.
            clearerr(stdin);
            return;
        }
        const std::string file = "/tmp/kivanswer";
        kivtest::writeFile(file, text);
        FILE* in = std::fopen(file.c_str(), "r");
        ASSERT_NE(in, nullptr);
        // Descriptor 0 becomes a second reference to the open file, so closing the stream on the
        // next line does not close standard input.
        dup2(fileno(in), STDIN_FILENO);
        std::fclose(in);
        clearerr(stdin);
    }
    // A new executor for each call, so nothing carries over between runs except what is in the
    // stores and on disk. The constructor takes the background flag first and the other two last,
    // unlike the parameters here.
    Ran activate(bool confirm = false, bool queued = false, bool background = false)
    {
        CRebootCommandExecutor executor(background, false, facade.get(), confirm, queued);
        return runExecutor(executor);
    }
    std::vector<std::vector<std::string>> reboots() { return esxcli({"system", "shutdown", "reboot"}); }
    // jq prints JSON, so a string comes back with its quotes and the expected values are written
    // as "\"Activating\"".
    std::string settingsValue(const std::string& key) { return mirrortest::jq(kSettings, "." + key); }
    // The MessageID values the settings PATCHes carried, in order.
    std::vector<std::string> messageIds()
    {
        std::vector<std::string> out;
        // PATCHes without a MessageID are passed over, so the list can be shorter than the number
        // of PATCHes; its last element is the last identifier sent.
        for (const Json::Value& e : since("PATCH", resttest::kSettingsPage))
            if (e["body"].isMember("MessageID"))
                out.push_back(e["body"]["MessageID"].asString());
        return out;
    }

private:
    int savedStdin_ = -1;
};

TEST_F(Activate, GateByStateBootModeAndSubOperation)
{
    // The boot time may differ by a little: 2 seconds pass and 10 do not. The rows on mode show
    // that autodeploy needs the reboot variant and a sub-operation that includes the reboot, while
    // ondemand with StageDeployReboot and the IgnoreAll row go through.
    struct Case {
        const char* name;
        const char* status;
        int bootOffset;  // seconds from this boot; 1: no time at all
        const char* mode;
        const char* subOperation;
        int result;
        std::string out;
        const char* messageId;  // written by a refusal that keeps the state
    } cases[] = {
        {"staged", "Staged", 0, "ondemand", "StageDeployReboot", 1,
         "Current deploy status is Staged. Activation cannot be performed.\n", ""},
        {"an earlier boot", "InstalledPendingReboot", -10, "ondemand", "StageDeployReboot", 1,
         "Reboot detected. Use -verify command to move the state to activated\n", ""},
        {"no boot time", "InstalledPendingReboot", 1, "ondemand", "StageDeployReboot", 1,
         "Reboot detected. Use -verify command to move the state to activated\n", ""},
        {"within 5 s", "installedpendingreboot", -2, "ondemand", "StageDeployReboot", 34, kRebooting, ""},
        {"auto without reboot mode", "InstalledPendingReboot", 0, "autodeploy", "StageDeployReboot", 1, "",
         "HigherKIVModeIsNeeded"},
        {"auto with reboot mode", "InstalledPendingReboot", 0, "AutoDeployReboot", "StageDeployReboot", 34,
         kRebooting, ""},
        {"no reboot sub-operation", "InstalledPendingReboot", 0, "autodeployreboot", "StageDeploy", 1, "",
         "WaitingForUpdateManagerInstruction"},
        {"ignored sub-operation", "InstalledPendingReboot", 0, "autodeploy", "IgnoreAll", 34, kRebooting, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pending(c.mode, c.subOperation);
        // The offset 1 is a marker and never reaches bootTime(); "None" is planted instead, and
        // the gate answers it as it answers an earlier boot.
        const std::string lastBoot = c.bootOffset == 1 ? "None" : bootTime(c.bootOffset);
        // Has to follow pending(), which plants a matching boot time and InstalledPendingReboot;
        // the case's own values then replace both.
        both(R"({"LastBootUptime":")" + lastBoot + "\"}",
             std::string(R"({"RequestStatus":")") + c.status + "\"}");
        kivtest::clearFakeCalls();
        mark();
        const Ran ran = activate();
        EXPECT_EQ(ran.result, c.result);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(reboots().size(), c.result == 34 ? 1u : 0u);
        // An accepted request moves to Activating. A refused one keeps its status exactly as
        // planted, letter case included.
        const std::string state = c.result == 34 ? "\"Activating\"" : std::string("\"") + c.status + "\"";
        EXPECT_EQ(settingsValue("RequestStatus"), state);
        // An empty messageId leaves this check out; it does not assert that no identifier was
        // written.
        if (*c.messageId) {
            EXPECT_EQ(messageIds(), std::vector<std::string>{c.messageId});
        }
    }
}

// "Activating" as a run left it that ended before it asked the host: the
// reboot is asked, once in a boot; a note of an earlier boot does not count.
TEST_F(Activate, AnActivatingRequestIsRebootedOnceInABoot)
{
    const std::string note = "/opt/kiv/tmp/rebootrequest.note";
    const struct {
        const char* name;
        int notedBoot;  // seconds from this boot; 1: no note
    } cases[] = {{"no reboot asked", 1}, {"asked in an earlier boot", -600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case ends with a note for this boot, which would make the next case's first run be
        // refused.
        kivtest::run("rm -f " + note);
        if (c.notedBoot != 1)
            kivtest::writeFile(note, bootTime(c.notedBoot) + "\n");
        both("{}", R"({"RequestStatus":"Activating"})");
        kivtest::clearFakeCalls();
        Ran ran = activate();
        EXPECT_EQ(ran.result, 34);
        EXPECT_EQ(ran.out, kRebooting);
        EXPECT_EQ(reboots().size(), 1u);
        // The boot moment is now less the uptime: a second may have passed
        // between the tool's reading and this one.
        const QDateTime noted = QDateTime::fromString(
            QString::fromStdString(trimmed(kivtest::readFile(note))), QStringLiteral("yyyyMMddhhmmss"));
        const QDateTime boot =
            QDateTime::fromString(QString::fromStdString(bootTime(0)), QStringLiteral("yyyyMMddhhmmss"));
        // Checked before the difference is taken, because secsTo() gives 0 for an invalid date, so
        // a missing or unreadable note would pass the comparison below.
        ASSERT_TRUE(noted.isValid()) << "noted before the host was asked";
        EXPECT_LE(qAbs(noted.secsTo(boot)), 2) << "the note names this boot";

        // The recorded calls are deliberately not cleared before this second run: a count that is
        // still 1 shows that it asked for nothing more.
        ran = activate();
        EXPECT_EQ(ran.result, 1);
        EXPECT_EQ(
            ran.out,
            "Current deploy status is Activating and the reboot was requested already. Use -verify command "
            "after the server has rebooted\n");
        EXPECT_EQ(reboots().size(), 1u) << "asked twice";
    }
}

TEST_F(Activate, ActionIsComparedWithCaseAndTheDelayIsAlwaysTen)
{
    // Spelling decides: "Always" reboots, but "always" is taken as a wish for a manual reboot, as
    // "Never" is. "Yes" and "No" both reboot.
    struct Case {
        const char* options;
        bool reboots;
    } cases[] = {
        {R"({"Action":"Never","DelaySeconds":60,"RebootMessage":"m"})", false},
        {R"({"Action":"always","DelaySeconds":60,"RebootMessage":"m"})", false},
        {R"({"Action":"Yes","DelaySeconds":60,"RebootMessage":"m"})", true},
        {R"({"Action":"No","DelaySeconds":300,"RebootMessage":"m"})", true},
        {R"({"Action":"Always","DelaySeconds":300,"RebootMessage":"m"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // A case that rebooted leaves the request at Activating, which would be answered
        // differently, so each case starts from a pending one.
        pending();
        rebootOptions(c.options);
        kivtest::clearFakeCalls();
        const Ran ran = activate();
        if (!c.reboots) {
            EXPECT_EQ(ran.result, 1);
            EXPECT_EQ(ran.out,
                      "Manual reboot is required as Operation requestor requested a manual reboot\n");
            EXPECT_TRUE(reboots().empty());
            continue;
        }
        EXPECT_EQ(ran.result, 34);
        ASSERT_EQ(reboots().size(), 1u);
        // The options ask for 60 or 300 seconds, yet the delay passed on is 10 in each rebooting
        // case; only the message is taken over.
        EXPECT_EQ(reboots()[0],
                  (std::vector<std::string>{"system", "shutdown", "reboot", "-d", "10", "-r", "m"}));
    }
}

TEST_F(Activate, TheReasonArrivesAsOneArgument)
{
    // Holds both kinds of quote, two command substitutions, a semicolon and a newline. If a shell
    // ever saw the text, it would split it or create the marker file.
    const std::string reason = "it's \"done\" $(touch /tmp/kivpwned); `touch /tmp/kivpwned` ;\nnext line";
    Json::Value options;
    // Built as a JSON value and then serialised, so that the quotes and the newline are escaped
    // properly on the way into the pages.
    options["Action"] = "IfNeeded";
    options["DelaySeconds"] = 60;
    options["RebootMessage"] = reason;
    rebootOptions(resttest::NamespaceTest::compact(options));
    kivtest::clearFakeCalls();
    const Ran ran = activate();
    EXPECT_EQ(ran.result, 34);
    ASSERT_EQ(reboots().size(), 1u);
    EXPECT_EQ(reboots()[0].back(), reason);
    // Three command words, then -d, 10, -r and the reason make seven; a reason split at its blanks
    // would give more.
    EXPECT_EQ(reboots()[0].size(), 7u);
    EXPECT_FALSE(kivtest::fileExists("/tmp/kivpwned"));
    EXPECT_TRUE(kivtest::fileExists(std::string(kStaging) + "/kivsystemreboot.log"));
    // Only the start of the reason is matched, as the rest contains a newline. One occurrence
    // marks a success; a failed reboot logs its command twice.
    EXPECT_EQ(mirrortest::occurrences(log->text(), "command (esxcli system shutdown reboot -d 10 -r it's"),
              1u);
    EXPECT_EQ(audits(), std::vector<std::string>{"KIV is requesting system reboot"});
}

TEST_F(Activate, FailedRebootOutsideMaintenanceModeRecordsWhy)
{
    struct Case {
        const char* name;
        const char* state;
        bool notInMaintenanceMode;
    } cases[] = {
        // Outside maintenance mode the fake refuses the reboot.
        {"maintenance mode disabled", R"({"esxcli":{"maintenanceMode":"Disabled"}})", true},
        {"refused in maintenance mode", R"({"esxcli":{"reboot":{"rc":3,"stderr":"busy"}}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pending();
        kivtest::setFakeState(c.state);
        kivtest::clearFakeCalls();
        // The log grows across the cases, so the counts below look only at what was added after
        // this point.
        const size_t logged = log->text().size();
        const Ran ran = activate();
        const std::string logText = log->text().substr(logged);
        EXPECT_EQ(ran.result, 56);
        EXPECT_EQ(ran.out, "Reboot Failed\n");
        EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/rebootrequest.note"))
            << "a refused request stays noted";
        // The request logged before and after it failed, then its output.
        EXPECT_EQ(
            mirrortest::occurrences(logText, "command (esxcli system shutdown reboot -d 10 -r Rebooting"),
            2u);
        EXPECT_EQ(mirrortest::occurrences(logText, "Console log content for the command is : ["), 1u);
        // The mode is asked for in both cases, because its answer decides whether
        // SystemNotInMaintenanceMode is written.
        EXPECT_EQ(esxcli({"system", "maintenanceMode", "get"}).size(), 1u);
        EXPECT_TRUE(kivtest::fileExists(std::string(kStaging) + "/kivmaintenancemode.log"));
        EXPECT_EQ(settingsValue("RequestStatus"), "\"ActivateFailed\"");
        // 109 only outside maintenance mode; the failed state's 56 last.
        const std::vector<std::string> ids = messageIds();
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids.back(), messageIdText(56).toStdString());
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "SystemNotInMaintenanceMode"),
                  c.notInMaintenanceMode ? 1 : 0);
        // Otherwise the next case would run pending() while this case's refusal is still set in
        // the fake.
        kivtest::setFakeState("{}");
    }
}

TEST_F(Activate, OutputFileThatIsALinkIsNotFollowed)
{
    kivtest::writeFile("/tmp/kivtarget", "untouched");
    // The link sits where the reboot's output would be written. SetUp has emptied the directory,
    // so the name is free and symlink() does not fail on an existing file.
    ASSERT_EQ(symlink("/tmp/kivtarget", (std::string(kStaging) + "/kivsystemreboot.log").c_str()), 0);
    const Ran ran = activate();
    EXPECT_EQ(ran.result, 56);
    EXPECT_TRUE(reboots().empty()) << "not run without its output file";
    EXPECT_EQ(kivtest::readFile("/tmp/kivtarget"), "untouched");
}

TEST_F(Activate, TheOperatorsAnswer)
{
    // Any line containing "yes" in either case is consent. A bare "y", an empty line and the end
    // of input all abort.
    struct Case {
        const char* input;
        bool reboots;
    } cases[] = {{"YES\n", true}, {"well yes indeed\n", true}, {"\n", false}, {"y\n", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        pending();
        kivtest::clearFakeCalls();
        answer(c.input);
        const Ran ran = activate(true);
        EXPECT_EQ(ran.result, c.reboots ? 34 : 1);
        EXPECT_EQ(ran.out, std::string(kPrompt) + (c.reboots ? kRebooting : "Activate aborted\n"));
        EXPECT_EQ(reboots().size(), c.reboots ? 1u : 0u);
    }
    // Run by the service: no question, nothing on the console.
    pending();
    // Input is at its end, which the last case above shows to be a refusal; a result of 34
    // therefore proves that no question was asked.
    answer("");
    const Ran ran = activate(true, false, true);
    EXPECT_EQ(ran.result, 34);
    EXPECT_EQ(ran.out, "");
}

TEST_F(Activate, QueuedUpdateAndResetServerTask)
{
    // An administrator's queued update: no state read or written.
    pending("ondemand", "StageDeployReboot", "OS Administrator");
    // Staged is refused with 1 by the ordinary gate, so 34 below shows that the gate was passed
    // by.
    both("{}", R"({"RequestStatus":"Staged"})");
    mark();
    Ran ran = activate(false, true);
    EXPECT_EQ(ran.result, 34);
    EXPECT_TRUE(messageIds().empty());
    EXPECT_EQ(settingsValue("RequestStatus"), "\"Staged\"");

    // A reset-server task: admitted whatever the state, said in the audit
    // record.
    pending("autodeploy", "StageDeploy");
    both("{}", R"({"RequestStatus":"Idle"})");
    const size_t audited = audits().size();
    // Built here and not through activate(), because the override has to be set between
    // construction and the run. The log lines are checked before the run, so they do not depend on
    // it.
    CRebootCommandExecutor executor(false, false, facade.get(), false, true);
    executor.setOverrideFlag(true);
    EXPECT_TRUE(log->has("INFO",
                         "Overriding the present KIV settings to perform reboot action due to reset "
                         "server task"));
    EXPECT_TRUE(log->has("INFO", "The present KIV mode value is (autodeploy)"));
    EXPECT_TRUE(log->has("INFO", "The present suboperation allowed value is (StageDeploy)"));
    ran = runExecutor(executor);
    EXPECT_EQ(ran.result, 34);
    ASSERT_EQ(audits().size(), audited + 1);
    EXPECT_EQ(audits().back(), "KIV is requesting system reboot in order to perform reset server task");
}

}  // namespace
