// Runs killed inside the windows that the next command has to carry on, end
// to end on the installed executable against the simulator and the fake
// update manager, a bundle signed with the build's development trust anchors
// staged and deployed first. A kill lands at a counted file-changing call
// (the kill-point shim, tests/support/killpoint.c): an uncut run of the same
// command from the same state names the call (the rename that wrote a state,
// the removal of a file), and the killed run stops right before or after it.
//   - the activation killed once "Activating" is written and before the host
//     is asked to reboot: -status says a reboot is needed, -activate asks for
//     it (once, never twice), -verify counts the reboot after it;
//   - a self-update's deploy finish killed before and after it removed the
//     recovery marker: the next command completes the deployment from the
//     update manager's results (also while an unrelated process holds the
//     update manager's number), says so in one line, does its own job, and
//     a reboot since the update manager ran counts; the finish gathers the
//     logs with the staged script it verified;
//   - what a settled run shows, and a verification left on an activated
//     request.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "service/app/kivrun.h"
#include "support/testsupport.h"

namespace {

using kivrun::kKiv;
using kivrun::kOsPoint;
using kivrun::Outcome;
using kivtest::contains;
using kivtest::trimmed;

const char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
const char kMarker[] = "/usr/local/kiv/kiv_recovery.dat";
const char kResults[] = "/var/log/loq/localhost/LOQ_InstallDetails.xml";
const char kKeep[] = "/tmp/kivkeep";
const char kStaging[] = "/tmp/stagingdirectory";

const char kFast[] = "FAKETIME_DONT_RESET=1 faketime -f '+0 x50' ";
// Every run so, from /opt/kiv/bin.
const kivrun::Invocation kFastRun = {50, true, true, 0};

Outcome kiv(const std::string& arguments)
{
    return kivrun::run(arguments, kFastRun);
}

// The command under the kill-point shim on the same clock: killed at the
// call numbered at (0: uncut, the versions it writes and the files it
// removes kept in kKeep).
Outcome shimmed(const std::string& arguments, long at)
{
    std::string settings = std::string("LD_PRELOAD='") + KIV_KILLPOINT_SHIM + " " + kFakeTimeLibrary +
                           "' FAKETIME='+0 x50' FAKETIME_DONT_RESET=1 KIV_KILL_EXE=" + kKiv +
                           " KIV_KILL_AT=" + std::to_string(at);
    if (at == 0) {
        kivtest::run(std::string("rm -rf ") + kKeep + " && mkdir -p " + kKeep);
        settings += std::string(" KIV_KILL_KEEP=") + kKeep;
    }
    const kivtest::CommandResult r = kivtest::run("cd /opt/kiv/bin && env " + settings + " " + kKiv + " " +
                                                  arguments + " < /dev/null 2>&1");
    return {r.exitCode, 0, r.output};
}

// The calls of the uncut run, in order, whose kept file is NAME.CALL
// holding the text (a version renamed into place), or with removal
// NAME.CALL.gone.
std::vector<long> keptCalls(const std::string& name, const std::string& holding, bool removal)
{
    const std::string test =
        removal ? "[ \"${f%.gone}\" != \"$f\" ]"
                : "[ \"${f%.gone}\" = \"$f\" ] && grep -qF " + kivtest::shellQuote(holding) + " \"$f\"";
    const std::string found = kivtest::run(std::string("cd ") + kKeep + " && for f in " + name + ".*; do " +
                                           test + " && echo \"${f#" + name + ".}\"; done")
                                  .output;
    std::vector<long> calls;
    size_t start = 0;
    while (start < found.size()) {
        const size_t end = found.find('\n', start);
        calls.push_back(std::stol(found.substr(start, end - start)));
        start = end == std::string::npos ? found.size() : end + 1;
    }
    std::sort(calls.begin(), calls.end());
    return calls;
}

// A process number no process holds now.
int endedPid()
{
    return std::stoi(kivtest::run("sh -c 'exit 0' & p=$!; wait $p; echo $p").output);
}

class KillWindows : public kivrun::SandboxTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        if (!kivtest::fileExists(std::string(KIV_DEVELOPMENT_SET) + "/private/hashlist.pem"))
            GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
        // The update manager deploys with "reboot required" and verifies
        // with nothing left to install.
        ASSERT_NO_FATAL_FAILURE(stageBundle(out, KIV_DEVELOPMENT_SET, kFastRun));
        const Outcome r = kiv("-deploy");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(requestStatus(), "InstalledPendingReboot");
        ASSERT_TRUE(kivtest::fileExists(kResults)) << "the update manager left no results";
        kivtest::clearFakeCalls();
    }
    void TearDown() override
    {
        kivtest::run(std::string("/usr/bin/fusermount -u ") + kOsPoint + " > /dev/null 2>&1; rm -rf " +
                     kKeep + " /usr/local/kiv");
        InterfaceTest::TearDown();
    }
    std::string tool(const std::string& key) { return compact(stored(resttest::kToolRoot)[key]); }
    static std::string logs() { return kivtest::run("cat /opt/kiv/tmp/kiv_*.log").output; }

    kivtest::TempDir out;
};

// "Activating" written, the host not asked yet: the kill right after the
// state's rename into the mirror.
TEST_F(KillWindows, AnActivationKilledBeforeItsRebootRequestIsCarriedOn)
{
    Outcome r = shimmed("-activate force", 0);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(reboots(), 1u);
    const std::vector<long> writes =
        keptCalls("CKIVSettingsData.json", "\"RequestStatus\":\"Activating\"", false);
    ASSERT_FALSE(writes.empty()) << "no version of the mirror holds Activating";

    both("{}", R"({"RequestStatus":"InstalledPendingReboot","MessageID":"Success"})");
    kivtest::run("rm -f /opt/kiv/tmp/rebootrequest.note");
    kivtest::clearFakeCalls();
    r = shimmed("-activate force", writes.front() + 1);
    ASSERT_EQ(r.status, 137) << r.output;
    ASSERT_EQ(requestStatus(), "Activating");
    ASSERT_EQ(reboots(), 0u) << "killed after it asked for the reboot";

    r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "A reboot is needed to activate the components; it was not requested"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "Execute \"activate\" command to reboot the system")) << r.output;
    EXPECT_FALSE(contains(r.output, "The server is rebooting")) << r.output;

    r = kiv("-verify");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "Use -activate command to reboot")) << r.output;
    EXPECT_EQ(tool("Verify"), "\"autoVerify\"") << "the verification may still start";

    r = kiv("-activate force");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "System is going to be rebooted in 10 seconds")) << r.output;
    EXPECT_EQ(reboots(), 1u);

    // Asked once: never again, and nothing sends the user to ask again.
    r = kiv("-activate force");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "the reboot was requested already")) << r.output;
    EXPECT_EQ(reboots(), 1u);
    r = kiv("-status");
    EXPECT_FALSE(contains(r.output, "it was not requested")) << r.output;
    r = kiv("-verify");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "The reboot was requested already")) << r.output;

    // The host comes up again: the verification counts the reboot.
    bootAt(std::time(nullptr));
    r = kiv("-verify");
    EXPECT_TRUE(contains(r.output, "Verification successful")) << r.output;
    EXPECT_EQ(requestStatus(), "Activated");
}

// A self-update's installer runs the deploy finish with the recovery marker
// present; the update manager has ended and left its results.
class InterruptedFinish : public KillWindows {
protected:
    void SetUp() override
    {
        KillWindows::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The uncut finish: which call removes the marker.
        installerState(endedPid());
        const Outcome r = shimmed("-deployfinish kivreturncode=1", 0);
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(requestStatus(), "InstalledPendingReboot") << "the uncut finish completes the deployment";
        const std::vector<long> removals = keptCalls("kiv_recovery.dat", "", true);
        ASSERT_EQ(removals.size(), 1u) << "the marker is removed once";
        markerRemoval = removals.front();
    }
    void installerState(int pid)
    {
        both(R"({"IsSelfUpdate":true,"QVLOQPID":)" + std::to_string(pid) +
                 R"(,"SelfUpdateStatus":"Completed","Verify":"autoVerify"})",
             R"({"RequestStatus":"Installing","MessageID":"Success","SaveLogs":true})");
        kivtest::run("mkdir -p /usr/local/kiv && : > " + std::string(kMarker) +
                     " && rm -f /opt/kiv/tmp/kiv_*.log");
    }
    // The finish killed at a call, from the installer's state again.
    void killedFinish(long at)
    {
        installerState(endedPid());
        const Outcome r = shimmed("-deployfinish kivreturncode=1", at);
        ASSERT_EQ(r.status, 137) << r.output;
        ASSERT_EQ(requestStatus(), "Installing") << "killed after the finish recorded its outcome";
    }

    long markerRemoval = 0;
};

TEST_F(InterruptedFinish, KilledAfterTheMarkerWentTheNextCommandCompletesTheDeployment)
{
    for (const bool numberTaken : {false, true}) {
        SCOPED_TRACE(numberTaken ? "the number now held by an unrelated process" : "the number free");
        killedFinish(markerRemoval + 1);
        ASSERT_FALSE(kivtest::fileExists(kMarker));
        const kivtest::NamedProgram unrelated("backupd", {});
        if (numberTaken)
            plant(resttest::kToolRoot, R"({"QVLOQPID":)" + std::to_string(unrelated.pid()) + "}");

        Outcome r = kiv("-status");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(
            r.output.rfind("The interrupted deployment was completed: a reboot is required to activate the "
                           "components\n",
                           0),
            0u)
            << r.output;
        EXPECT_TRUE(contains(r.output, "Deploy:InstalledPendingReboot")) << r.output;
        EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
        EXPECT_EQ(messageId(), "Success");
        EXPECT_EQ(tool("IsSelfUpdate") + tool("QVLOQPID"), "false0");
        r = kiv("-isselfupdate");
        EXPECT_FALSE(contains(r.output, "yes")) << r.output;
    }
}

// Killed right after it recorded the outcome and before it cleared the
// self-update's mark and the update manager's number: the next command
// clears both, whatever it is.
TEST_F(InterruptedFinish, KilledAfterItsOutcomeTheNextCommandEndsTheSelfUpdate)
{
    const std::vector<long> writes =
        keptCalls("CKIVSettingsData.json", "\"RequestStatus\":\"InstalledPendingReboot\"", false);
    ASSERT_FALSE(writes.empty()) << "no version of the mirror holds InstalledPendingReboot";
    installerState(endedPid());
    Outcome r = shimmed("-deployfinish kivreturncode=1", writes.front() + 1);
    ASSERT_EQ(r.status, 137) << r.output;
    ASSERT_EQ(requestStatus(), "InstalledPendingReboot");
    ASSERT_EQ(tool("IsSelfUpdate"), "true") << "the window is closed";

    r = kiv("-isselfupdate");
    EXPECT_FALSE(contains(r.output, "yes")) << r.output;
    EXPECT_EQ(tool("IsSelfUpdate") + tool("QVLOQPID"), "false0");
    EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(messageId(), "Success");
}

// Killed before the marker went: the next command's recovery completes it,
// says so and goes on; the host rebooted after the update manager ran, and
// the verification counts that reboot.
TEST_F(InterruptedFinish, KilledBeforeTheMarkerWentTheRecoveryLetsTheCommandGoOn)
{
    killedFinish(markerRemoval);
    ASSERT_TRUE(kivtest::fileExists(kMarker));
    kivtest::run(std::string("touch -d '-3 minutes' ") + kResults);
    bootAt(std::time(nullptr) - 60);

    Outcome r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("The interrupted deployment was completed: a reboot is required to activate the "
                             "components\n",
                             0),
              0u)
        << r.output;
    EXPECT_TRUE(contains(r.output, "Mode of Operation")) << r.output;
    EXPECT_FALSE(kivtest::fileExists(kMarker));
    EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(tool("IsSelfUpdate") + tool("QVLOQPID"), "false0");

    r = kiv("-verify");
    EXPECT_TRUE(contains(r.output, "Verification successful")) << r.output;
    EXPECT_EQ(requestStatus(), "Activated");
}

// The finish gathers the update manager's logs with the staged script once
// the staged update manager passed its verification in that run; with a
// staging directory a local user laid, with the program's own script, the
// user's never run.
TEST_F(InterruptedFinish, TheFinishGathersLogsWithTheScriptItVerified)
{
    const std::string staged = std::string("programName=") + kStaging + "/gatherlogs.sh";
    const std::string own = "programName=/opt/kiv/bin/gatherlogs.sh";
    std::string log = logs();
    EXPECT_TRUE(contains(log, staged)) << log;
    EXPECT_FALSE(contains(log, own)) << log;
    EXPECT_TRUE(contains(kivtest::run("ls /opt/kiv/tmp/logs").output, "Deploy_")) << "no archive";

    // The program's own script (the simulator's, copied), and the staging
    // directory laid again by uid 65534 with its script replaced.
    ASSERT_EQ(kivtest::run(std::string("cp ") + kStaging + "/gatherlogs.sh /opt/kiv/bin/gatherlogs.sh && " +
                           "rm -rf /tmp/kivcopy /tmp/kivplanted && cp -r " + kStaging + " /tmp/kivcopy && " +
                           "chmod -R a+rX /tmp/kivcopy && rm -rf " + kStaging)
                  .exitCode,
              0);
    const kivtest::CommandResult laid = kivtest::run(
        "setpriv --reuid 65534 --regid 65534 --clear-groups /bin/sh -c "
        "'cp -r /tmp/kivcopy /tmp/stagingdirectory && rm -f /tmp/stagingdirectory/gatherlogs.sh && "
        "printf \"#!/bin/sh\\necho \\$0 >> /tmp/kivplanted\\n\" > /tmp/stagingdirectory/gatherlogs.sh && "
        "chmod 0755 /tmp/stagingdirectory/gatherlogs.sh' 2>&1");
    ASSERT_EQ(laid.exitCode, 0) << laid.output;
    installerState(endedPid());
    const Outcome r = kiv("-deployfinish kivreturncode=1");
    EXPECT_EQ(r.status, 0) << r.output;
    log = logs();
    EXPECT_TRUE(contains(log, own)) << log;
    EXPECT_FALSE(contains(log, staged)) << log;
    EXPECT_EQ(kivtest::run("cat /tmp/kivplanted 2>/dev/null").output, "") << "the user's script ran as root";
    kivtest::run("rm -rf /tmp/stagingdirectory /tmp/kivcopy /tmp/kivplanted /opt/kiv/bin/gatherlogs.sh");
}

// The simulator's update manager held running (its "until" file not laid
// yet), or run through, under a -deploy that is killed: SetUp's request set
// back to "Staged" over its staged files.
class KilledDeploy : public KillWindows {
protected:
    void SetUp() override
    {
        KillWindows::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        kivtest::run(std::string("rm -f /run/kivfake/loq.jsonl ") + kGo + " " + kResults);
        both("{}", R"({"RequestStatus":"Staged","MessageID":"Success"})");
    }
    void TearDown() override
    {
        // The update manager let go, or ended when it never got so far.
        kivtest::run(std::string("touch ") + kGo);
        const int pid = updateManager();
        if (pid > 0)
            kivtest::run("for i in $(seq 100); do kill -0 " + std::to_string(pid) +
                         " 2> /dev/null || break; sleep 0.1; done; kill " + std::to_string(pid) +
                         " 2> /dev/null; rm -f " + kGo);
        KillWindows::TearDown();
    }
    // The deploy run holds until kGo is there (reboot required once it ends).
    static void holdUpdateManager()
    {
        kivtest::setFakeState(std::string(R"({"esxcli":{"bootTime":)") +
                              std::to_string(std::time(nullptr) - 3600) +
                              R"(},"loq":{"deploy":{"rc":1,"until":")" + kGo + R"("}}})");
    }
    // The command on the tests' clock in the background, killed (SIGKILL) as
    // soon as the shell test until holds; its exit status.
    static int killedWhen(const std::string& arguments, const std::string& until)
    {
        return std::stoi(
            kivtest::run(
                std::string("(cd /opt/kiv/bin && exec env LD_PRELOAD=") + kFakeTimeLibrary +
                " FAKETIME='+0 x50' FAKETIME_DONT_RESET=1 " + kKiv + " " + arguments +
                " < /dev/null > /dev/null 2>&1) & p=$!; n=0; until " + until +
                "; do n=$((n + 1)); [ $n -gt 2400 ] && break; sleep 0.05; done; kill -9 $p; wait $p; "
                "echo $?")
                .output);
    }
    // The process of the simulator's last deploy run; 0 when none ran.
    static int updateManager()
    {
        const std::string pid = trimmed(
            kivtest::run(
                "jq -r 'select(.mode == \"Deploy\") | .pid' /run/kivfake/loq.jsonl 2> /dev/null | tail -n 1")
                .output);
        return pid.empty() ? 0 : std::stoi(pid);
    }
    // The deploy runs the simulator's update manager began.
    static size_t deployRuns()
    {
        return std::stoul(trimmed(
            kivtest::run("cat /run/kivfake/loq.jsonl 2> /dev/null | grep -c '\"mode\": \"Deploy\"'").output));
    }
    static bool alive(int pid) { return kivtest::run("kill -0 " + std::to_string(pid)).exitCode == 0; }

    static constexpr const char* kGo = "/tmp/kivloqgo";
    static constexpr const char* kUpdateManagerRuns =
        "grep -qs '\"mode\": \"Deploy\"' /run/kivfake/loq.jsonl";
};

// While the update manager of a killed deploy runs, nothing settles or
// completes the deployment, nothing empties its staging directory or starts
// a second one; the installer's finish waits for it and completes the
// deployment from its results.
TEST_F(KilledDeploy, WhileItsUpdateManagerRunsTheDeploymentIsLeftToIt)
{
    holdUpdateManager();
    ASSERT_EQ(killedWhen("-deploy", kUpdateManagerRuns), 137);
    const int manager = updateManager();
    ASSERT_GT(manager, 0);
    ASSERT_TRUE(alive(manager));
    ASSERT_EQ(requestStatus(), "Installing");

    Outcome r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(requestStatus(), "Installing") << "settled under its running update manager";
    r = kiv("-clearstaging");
    EXPECT_NE(r.status, 0) << r.output;
    for (const char* command : {"-stage", "-deploy"}) {
        SCOPED_TRACE(command);
        r = kiv(command);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_TRUE(
            contains(r.output, "The update manager of an earlier deployment is still running (process " +
                                   std::to_string(manager) + ")"))
            << r.output;
        EXPECT_EQ(requestStatus(), "Installing");
    }
    EXPECT_EQ(deployRuns(), 1u) << "a second update manager was started";
    EXPECT_TRUE(kivtest::fileExists(std::string(kStaging) + "/x64/loq_bin_x64"))
        << "the staging directory went";

    // The finish of an installer run beside it waits until it ends.
    kivtest::run("mkdir -p /usr/local/kiv && : > " + std::string(kMarker));
    kivtest::run(std::string("(sleep 3; touch ") + kGo + ") > /dev/null 2>&1 &");
    r = kiv("-deployfinish kivreturncode=1");
    EXPECT_TRUE(contains(r.output, "Deployment in progress...")) << r.output;
    EXPECT_FALSE(alive(manager));
    EXPECT_EQ(requestStatus(), "InstalledPendingReboot") << r.output;
    EXPECT_EQ(messageId(), "Success");
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/updatemanager.run"));
}

// A deploy killed once its update manager wrote its results is completed
// by the next command from them; one whose update manager left none (it was
// killed too) is settled as interrupted.
TEST_F(KilledDeploy, ADeployKilledAfterItsUpdateManagerFinishedIsCompletedFromItsResults)
{
    ASSERT_EQ(killedWhen("-deploy", std::string("[ -e ") + kResults + " ]"), 137);
    ASSERT_EQ(requestStatus(), "Installing");
    Outcome r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("The interrupted deployment was completed: a reboot is required to activate the "
                             "components\n",
                             0),
              0u)
        << r.output;
    EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(messageId(), "Success");

    // The update manager killed before its results: settled as today.
    both("{}", R"({"RequestStatus":"Staged","MessageID":"Success"})");
    kivtest::run(std::string("rm -f /run/kivfake/loq.jsonl ") + kResults);
    holdUpdateManager();
    ASSERT_EQ(killedWhen("-deploy", kUpdateManagerRuns), 137);
    const int manager = updateManager();
    ASSERT_GT(manager, 0);
    kivtest::run("kill -9 " + std::to_string(manager) + "; for i in $(seq 100); do kill -0 " +
                 std::to_string(manager) + " 2> /dev/null || break; sleep 0.1; done");
    r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(requestStatus(), "InstallFailed");
    EXPECT_EQ(messageId(), "RecoveryDeployFailed");
}

// A -verify after the reboot (the simulator's update manager verifies with
// what its combined report lists) killed once that update manager wrote its
// report: the next command ends the verification as the verify would have
// ended, from the report. One whose update manager left none (it was killed
// too) is settled as before: the verification may run again.
TEST_F(KilledDeploy, AVerifyKilledAfterItsUpdateManagerFinishedIsCompletedFromItsResults)
{
    both("{}", R"({"RequestStatus":"InstalledPendingReboot","MessageID":"Success"})");
    const std::string verifying = std::string("grep -qs '\"mode\": \"Verify\"' /run/kivfake/loq.jsonl");
    const auto verifyAfterReboot = [](const std::string& verify) {
        kivtest::setFakeState(std::string(R"({"esxcli":{"bootTime":)") + std::to_string(std::time(nullptr)) +
                              R"(},"loq":{"deploy":{"rc":1},"verify":)" + verify + "}}");
    };
    // The process of the simulator's last verify run, waited for until it ended.
    const auto verifyEnded = [] {
        const std::string pid = trimmed(
            kivtest::run(
                "jq -r 'select(.mode == \"Verify\") | .pid' /run/kivfake/loq.jsonl 2> /dev/null | tail -n 1")
                .output);
        ASSERT_FALSE(pid.empty()) << "no verify run of the update manager";
        kivtest::run("kill -9 " + pid + " 2> /dev/null; for i in $(seq 100); do kill -0 " + pid +
                     " 2> /dev/null || break; sleep 0.1; done");
    };
    struct Case {
        const char* report;
        const char* state;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {R"({"needsInstall":null})", "Activated", "Success",
         "The interrupted verification was completed: the components are activated\n"},
        {R"({"needsInstall":[{"filename":"widget.rpm","name":"widget","version":"2.0.0"}]})",
         "ActivateFailed", "ActivationFailed",
         "The interrupted verification was completed: Deploy:ActivateFailed (ActivationFailed)\n"},
    };
    // The boot the deployment recorded, before the reboot (each completed
    // verification records the boot it saw).
    const std::string before = R"({"Verify":"autoVerify","LastBootUptime":)" + tool("LastBootUptime") + "}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        both(before, R"({"RequestStatus":"InstalledPendingReboot","MessageID":"Success"})");
        kivtest::run("rm -f /run/kivfake/loq.jsonl");
        verifyAfterReboot(std::string(R"({"combinedReport":)") + c.report + "}");
        ASSERT_EQ(killedWhen("-verify",
                             verifying + " && ls " + kStaging + "/LOQ_Combined_Report*.xml > /dev/null 2>&1"),
                  137);
        verifyEnded();
        ASSERT_EQ(tool("Verify"), "\"verifying\"");
        Outcome r = kiv("-status");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << r.output;
        EXPECT_EQ(requestStatus(), c.state);
        EXPECT_EQ(messageId(), c.message);
        EXPECT_EQ(tool("Verify"), "\"noVerify\"");
        EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/updatemanager.run"));
    }

    // The update manager killed before its report: settled as before.
    both(before, R"({"RequestStatus":"InstalledPendingReboot","MessageID":"Success"})");
    kivtest::run(std::string("rm -f /run/kivfake/loq.jsonl ") + kGo);
    verifyAfterReboot(std::string(R"({"combinedReport":{"needsInstall":null},"until":")") + kGo + "\"}");
    ASSERT_EQ(killedWhen("-verify", verifying), 137);
    verifyEnded();
    Outcome r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "The previous verification was interrupted; it can be run again"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "The interrupted verification was completed")) << r.output;
    EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(tool("Verify"), "\"autoVerify\"");
}

// A self-update's update manager, the simulator's in the staged folder held
// in its version answer: its number as an older version records it (bare),
// and once this version's finish keeps its own record of the process while
// it waits. While it runs nothing
// completes or restarts the deployment and the finish waits for it; a
// record whose process is no longer the one recorded holds nothing back.
TEST_F(KillWindows, ASelfUpdatesRunningUpdateManagerHoldsItsDeployment)
{
    kivtest::setFakeState(std::string(R"({"esxcli":{"bootTime":)") +
                          std::to_string(std::time(nullptr) - 3600) +
                          R"(},"loq":{"version":{"hang":true},"deploy":{"rc":1}}})");
    const auto hold = [] {
        return std::stoi(
            kivtest::run(std::string("(cd ") + kStaging +
                         "/x64 && exec ./loq_bin_x64 -v < /dev/null > /dev/null 2>&1) & p=$!; for i in "
                         "$(seq 200); do readlink /proc/$p/exe | grep -q python && break; sleep 0.05; "
                         "done; echo $p")
                .output);
    };
    const auto installer = [this](int pid) {
        both(R"({"IsSelfUpdate":true,"QVLOQPID":)" + std::to_string(pid) +
                 R"(,"SelfUpdateStatus":"Completed"})",
             R"({"RequestStatus":"Installing","MessageID":"Success"})");
    };
    const int manager = hold();
    const std::string refusal = "The update manager of an earlier deployment is still running (process " +
                                std::to_string(manager) + ")";
    const auto beside = [&](const char* when) {
        SCOPED_TRACE(when);
        Outcome r = kiv("-status");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(requestStatus(), "Installing") << r.output;
        EXPECT_EQ(tool("IsSelfUpdate"), "true");
        for (const char* command : {"-stage", "-deploy"}) {
            SCOPED_TRACE(command);
            r = kiv(command);
            EXPECT_NE(r.status, 0) << r.output;
            EXPECT_TRUE(contains(r.output, refusal)) << r.output;
        }
        EXPECT_EQ(requestStatus(), "Installing");
    };
    installer(manager);
    kivtest::run("rm -f /opt/kiv/tmp/updatemanager.run");
    beside("a bare number");

    // The installer's finish records the process and waits until it ends.
    kivtest::run("mkdir -p /usr/local/kiv && : > " + std::string(kMarker));
    kivtest::run(
        std::string("(cd /opt/kiv/bin && exec env ") + kFast + kKiv +
        " -deployfinish kivreturncode=1 < /dev/null > /tmp/kivfinish.out 2>&1) > /dev/null 2>&1 & for i "
        "in $(seq 600); do grep -qs 'Waiting for LOQ to exit' /opt/kiv/tmp/kiv_*.log && break; sleep 0.05; "
        "done");
    ASSERT_TRUE(kivtest::fileExists("/opt/kiv/tmp/updatemanager.run"))
        << kivtest::readFile("/tmp/kivfinish.out");
    beside("recorded by the finish that waits");
    kivtest::run(
        "kill " + std::to_string(manager) +
        "; for i in $(seq 600); do grep -qs 'LOQ process finished' /opt/kiv/tmp/kiv_*.log && break; sleep "
        "0.05; done; sleep 1");
    EXPECT_TRUE(contains(kivtest::readFile("/tmp/kivfinish.out"), "Deployment in progress..."));
    EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(tool("IsSelfUpdate") + tool("QVLOQPID"), "false0");

    // The recorded process replaced by another at its number (another start
    // time): not the update manager, though it runs in the update manager's
    // folder.
    const int other = hold();
    installer(other);
    kivtest::writeFile("/opt/kiv/tmp/updatemanager.run",
                       std::to_string(other) + " 1 " +
                           trimmed(kivtest::readFile("/proc/sys/kernel/random/boot_id")) + " SelfUpdate\n");
    const Outcome r = kiv("-status");
    EXPECT_EQ(r.output.rfind("The interrupted deployment was completed: a reboot is required to activate the "
                             "components\n",
                             0),
              0u)
        << r.output;
    EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
    kivtest::run("kill " + std::to_string(other) + "; rm -f /tmp/kivfinish.out");
}

// A run settled as interrupted shows the resolution of the message the
// settling left (the registry's), not the progress text of the run.
TEST_F(KillWindows, ASettledRunShowsTheResolutionOfItsMessage)
{
    struct Case {
        const char* state;
        const char* progress;
        const char* settled;
        const char* message;
    } cases[] = {
        {"Installing", "LOQ.1.0.DeployStarted", "InstallFailed", "RecoveryDeployFailed"},
        {"Staging", "KIV.1.0.VerifyStagedFiles", "StageFailed", "RecoveryStageFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        plant(resttest::kSettingsPage,
              std::string(R"({"RequestStatus":")") + c.state +
                  R"(","MessageID":"Success","AdditionalMessageIDs":[{"MessageID":")" + c.progress +
                  R"("}]})");
        const Outcome r = kiv("-status");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(requestStatus(), c.settled);
        EXPECT_EQ(messageId(), c.message);
        const std::string resolution =
            trimmed(kivtest::run(std::string("jq -r '.Messages.") + c.message + ".Resolution' " +
                                 kivtest::shellQuote(kivtest::sourcePath("data/KIVRegistryEN_Redfish.json")))
                        .output);
        ASSERT_FALSE(resolution.empty());
        const size_t line = r.output.find("User Action Needed");
        ASSERT_NE(line, std::string::npos) << r.output;
        const std::string action = r.output.substr(line, r.output.find('\n', line) - line);
        EXPECT_TRUE(contains(action, resolution)) << action;
    }
}

// A stage killed after it recorded "Staged" with its files not all in
// place (one went since): the next command marks it failed and says so.
TEST_F(KillWindows, AStagedWhoseFilesWentMissingFailsAndSaysSo)
{
    both("{}", R"({"RequestStatus":"Staged","MessageID":"Success"})");
    kivtest::writeFile("/opt/kiv/tmp/stagerun.mark", "started\n");
    ASSERT_EQ(kivtest::run(std::string("rm -r ") + kStaging + "/x64").exitCode, 0);
    const Outcome r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(
        contains(r.output,
                 "The previous staging was interrupted before its files were all in place; it is marked "
                 "as failed"))
        << r.output;
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(messageId(), "RecoveryStageFailed");
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/stagerun.mark"));
}

// A verification on an activated request ends its marker; so does the
// settling of a verification killed after it wrote "Activated".
TEST_F(KillWindows, AVerificationOfAnActivatedRequestEndsIt)
{
    plant(resttest::kSettingsPage, R"({"RequestStatus":"Activated","MessageID":"Success"})");
    plant(resttest::kToolRoot, R"({"Verify":"autoVerify"})");
    Outcome r = kiv("-verify");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "The request is already activated")) << r.output;
    EXPECT_EQ(tool("Verify"), "\"noVerify\"");

    // As a -verify killed between its two writes: "verifying", "Activated",
    // the note of the value it replaced.
    plant(resttest::kToolRoot, R"({"Verify":"verifying"})");
    kivtest::writeFile("/opt/kiv/tmp/verify.lock.note", "autoVerify\n");
    r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tool("Verify"), "\"noVerify\"");
    EXPECT_EQ(requestStatus(), "Activated");
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/verify.lock.note"));

    // The settling takes the verification's progress away, never the
    // entries of an outcome it recorded before the kill.
    const struct {
        const char* state;
        const char* entries;
        const char* left;
    } cases[] = {
        {"Activating", R"([{"MessageID":"KIV.1.0.VerifyStagedFiles"}])", "[]"},
        // The update manager's own progress of the verification.
        {"Activating", R"([{"MessageID":"LOQ.1.0.VerifyStarted"}])", "[]"},
        {"ActivateFailed",
         R"([{"MessageID":"KIV.1.0.ActivationFailedDetail","MessageArgs":["CP001001.fcexe"]}])",
         R"(["KIV.1.0.ActivationFailedDetail"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        plant(resttest::kToolRoot, R"({"Verify":"verifying"})");
        both("{}", std::string(R"({"RequestStatus":")") + c.state + R"(","AdditionalMessageIDs":)" +
                       c.entries + "}");
        r = kiv("-status");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(tool("Verify"), "\"autoVerify\"");
        EXPECT_EQ(trimmed(kivtest::run("jq -c '[(.AdditionalMessageIDs // [])[].MessageID]' "
                                       "/opt/kiv/vital/CKIVSettingsData.json")
                              .output),
                  c.left);
        EXPECT_FALSE(contains(r.output, "The staged files are being verified")) << r.output;
        EXPECT_FALSE(contains(r.output, "started the verification")) << r.output;
        EXPECT_TRUE(contains(r.output, "The previous verification was interrupted; it can be run again"))
            << r.output;
    }
}

}  // namespace
