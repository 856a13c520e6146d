// The queued-update executor's walk against the simulator: the gate, the
// preparation of the staging directory, the empty queue, one table of entries
// (state, owner, schedule, command) with the PATCH journal, the walk's end
// and the cumulative lines; interrupted entries of this agent, a vanished
// entry, a UEFI-only component, a console requestor that never allows the
// reboot, and two processes on one queue. Waits of 30 s under faketime.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "queuefixture.h"

extern char** environ;

namespace {

using namespace queuetest;
using Strings = std::vector<std::string>;

class QueueWalk : public QueueTest {};

const std::string kRetryNote = "/opt/kiv/tmp/queueretry.note";

TEST_F(QueueWalk, GateRefusals)
{
    queue({applyEntry("nic")});
    struct Case {
        const char* settings;  // jq filter of the mirror's settings
        const char* requestor;
        bool offline;
        bool updateManager;  // a process of the update manager's service runs
        int result;
        const char* printed;  // the refusal's log record
    } cases[] = {
        {".OperationMode = \"Offline\"", "OS Administrator", false, false, 15,
         "Deploy Command, Mode is recognised as Offline, but the Environment is Online. Command will not "
         "proceed"},
        {".OperationMode = \"offline\"", "OS Administrator", true, false, 15,
         "Deploy Command, Mode is recognised as Online but Environment is Offline. Command will not proceed"},
        {".", "OS Administrator", false, true, 50,
         "An instance of LOQ is already running. Deployment not allowed"},
        {".RequestStatus = \"Pending\"", "QVKestrum", false, false, 15,
         "Operation Requestor is QVKestrum and Request state is Pending, not starting deployment until "
         "staged or "
         "installing or scheduled state is reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        edit(kSettings, std::string(c.settings));
        edit(kTool, std::string(".OperationRequestor = \"") + c.requestor + "\"");
        fake = Json::Value(Json::objectValue);
        applyFake();
        std::unique_ptr<kivtest::NamedProgram> updateManager;
        if (c.updateManager)
            updateManager =
                std::make_unique<kivtest::NamedProgram>("loq_service_x64", std::vector<std::string>{});
        executor = make(false, "", false, c.offline);
        mark();
        EXPECT_EQ(executor->execute(), c.result);
        EXPECT_TRUE(log->has(
            c.updateManager || std::string(c.requestor) != "OS Administrator" ? "INFO" : "ERROR", c.printed));
        EXPECT_EQ(gets(1), 0) << "nothing read";
        EXPECT_EQ(clear->runs, 0);
        edit(kSettings, R"(.OperationMode = "Online" | .RequestStatus = "Pending")");
    }
    // The update manager's refusal leaves its code among the additional messages.
    EXPECT_EQ(additional(),
              executortest::entries({executortest::entry(executortest::id("LoqRunningInstanceFound"))}));
    // Staged, installing, pending reboot and scheduled let a console's request through.
    edit(kTool, R"(.OperationRequestor = "QVKestrum")");
    for (const char* state : {"staged", "Installing", "InstalledPendingReboot", "SCHEDULED"}) {
        edit(kSettings, std::string(".RequestStatus = \"") + state + "\"");
        EXPECT_TRUE(make()->isCommandAllowed()) << state;
    }
}

// With an entry pending or in progress the boot stamp goes back to "None" and
// the staging directory is cleared (or made); with a finished queue neither.
TEST_F(QueueWalk, PreparationAndTheEmptyQueue)
{
    struct Case {
        const char* state;
        bool stagingThere;
        int clearAnswer;
        bool prepared;
        int result;
    } cases[] = {
        {"Pending", true, 0, true, 0},
        {"InProgress", false, 0, true, 0},
        {"Pending", true, 7, true, 7},
        {"Complete", true, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.stagingThere ? " staging" : "") +
                     std::to_string(c.clearAnswer));
        // The queue reads as holding the entry, but its list is empty when walked.
        queue(
            {std::string(R"({"State":")") + c.state + R"(","UpdatableBy":["Bmc"],"Command":"ApplyUpdate"})"});
        timeline(1, "[]");
        edit(kTool, R"(.LastBootUptime = "20310101000000")");
        kivtest::run("rm -rf " + kStage + (c.stagingThere ? " && mkdir -p " + kStage : ""));
        clear->answer = c.clearAnswer;
        clear->runs = 0;
        mode = facade->checkZemQueuedUpdates();
        plant(resttest::kQueue, R"({"Members":[]})");
        executor = make();
        mark();
        EXPECT_EQ(executor->execute(), c.result);
        EXPECT_EQ(lastBootUptime(), c.prepared ? "\"None\"" : "\"20310101000000\"");
        EXPECT_EQ(clear->runs, c.prepared && c.stagingThere ? 1 : 0);
        EXPECT_TRUE(kivtest::fileExists(kStage) || c.stagingThere || !c.prepared);
        if (c.clearAnswer) {
            EXPECT_TRUE(log->has("INFO", "Clearing Staging directory failed"));
        }
        EXPECT_TRUE(patched("MessageID").isNull()) << "no MessageID for an empty queue";
        EXPECT_TRUE(since("GET", resttest::kConsolePage).empty()) << "no synchronisation";
    }
}

// One entry of each kind, followed by a completed entry: what is patched,
// whether the walk reached the second entry, the result, the message code and
// the cumulative lines.
TEST_F(QueueWalk, EntriesByStateOwnerScheduleAndCommand)
{
    struct Case {
        const char* name;
        std::string entry;
        const char* timeline;  // of the entry, or null
        Strings patched;
        bool reachedSecond;
        int result;
        const char* messageId;
        int cumulative;  // cumulative line pairs written
    } cases[] = {
        {"own due install",
         applyEntry("nic"),
         nullptr,
         {"InProgress !KIV!", "Complete log Success"},
         true,
         0,
         "ZemQueuedUpdateCompleted",
         1},
        {"own due install, no start or expiry reached",
         applyEntry("nic", R"({"StartAfter":")" + kEarlier + R"(","Expire":")" + kLater + "\"}"),
         nullptr,
         {"InProgress !KIV!", "Complete log Success"},
         true,
         0,
         "ZemQueuedUpdateCompleted",
         1},
        {"own due reset",
         R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ResetServer"})",
         nullptr,
         {"InProgress !KIV!", "Complete !KIV!", "Complete !KIV! Success", "Complete !KIV! Success"},
         false,
         34,
         "ZemQueuedUpdateCompleted",  // the reset itself was the queue's
         1},
        {"own due wait",
         R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"wait","WaitTimeSeconds":60})",
         nullptr,
         {"InProgress !KIV!", "Complete !KIV! Success"},
         true,
         0,
         "ZemQueuedUpdateCompleted",
         1},
        {"own due ResetBmc",
         R"({"State":"Pending","UpdatableBy":["LOQ/KIV"],"Command":"ResetBmc"})",
         nullptr,
         {"InProgress !KIV!", "Exception !KIV! UpdateNotApplicable"},
         false,
         96,
         "ZemQueuedUpdateCompleted",
         0},
        {"own due HardPowerCycle",
         R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"HardPowerCycle"})",
         nullptr,
         {"InProgress !KIV!", "Exception !KIV! UpdateNotApplicable"},
         false,
         96,
         "ZemQueuedUpdateCompleted",
         0},
        {"own due unknown command",
         R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"Reflash"})",
         nullptr,
         {"InProgress !KIV!", "Exception !KIV! UpdateNotApplicable"},
         false,
         96,
         "ZemQueuedUpdateCompleted",
         0},
        {"own expired",
         applyEntry("nic", R"({"Expire":")" + kEarlier + "\"}"),
         nullptr,
         {"Expired !KIV!"},
         false,
         0,
         "ZemQueuedUpdateCompleted",
         0},
        {"own not yet due",
         applyEntry("nic", R"({"StartAfter":")" + kLater + "\"}"),
         nullptr,
         {},
         false,
         0,
         "ZemQueuedUpdateCompleted",
         0},
        {"foreign due install, waited for",
         applyEntry("nic", R"({"UpdatableBy":["Bmc"]})"),
         R"([{"after":1,"State":"Complete","Result":{"MessageId":"Success"}}])",
         {},
         true,
         0,
         "ZemQueuedUpdateCompleted",
         1},
        {"foreign due reset",
         R"({"State":"Pending","UpdatableBy":["Bmc"],"Command":"ResetServer"})",
         nullptr,
         {},
         false,
         0,
         "ZemQueuedUpdateRebootRequired",  // the processor's reset is outstanding
         0},
        {"foreign expired",
         applyEntry("nic", R"({"UpdatableBy":["Bmc"],"Expire":")" + kEarlier + "\"}"),
         nullptr,
         {},
         true,
         0,
         "ZemQueuedUpdateCompleted",
         1},
        {"foreign not yet due",
         applyEntry("nic", R"({"UpdatableBy":["Uefi"],"StartAfter":")" + kLater + "\"}"),
         nullptr,
         {},
         false,
         0,
         "ZemQueuedUpdateCompleted",
         0},
        {"foreign in progress, waited for",
         applyEntry("nic", R"({"UpdatableBy":["Bmc"],"State":"InProgress"})"),
         R"([{"after":1,"State":"Complete","Result":{"MessageId":"Success"}}])",
         {},
         true,
         0,
         "ZemQueuedUpdateCompleted",
         1},
        {"completed",
         applyEntry("nic", R"({"State":"Complete","Result":{"MessageId":"Success"}})"),
         nullptr,
         {},
         true,
         0,
         "ZemQueuedUpdateCompleted",
         0},
        {"expired",
         applyEntry("nic", R"({"State":"Expired"})"),
         nullptr,
         {},
         false,
         0,
         "ZemQueuedUpdateCompleted",
         0},
        {"exception",
         applyEntry("nic", R"({"State":"Exception","UpdatableBy":["Bmc"]})"),
         nullptr,
         {},
         false,
         0,
         "ZemQueuedUpdateCompleted",
         0},
        {"unknown state",
         applyEntry("nic", R"({"State":"Paused"})"),
         nullptr,
         {},
         false,
         0,
         "ZemQueuedUpdateCompleted",
         0},
    };
    installable("nic");
    const std::string second =
        R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"Success"}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue({c.entry, second});
        setState("taskQueue.gets", "{}");
        setState("taskQueue.timelines", "{}");
        if (c.timeline)
            timeline(1, c.timeline);
        const int before = cumulativeLines();
        reboot->runs = 0;
        EXPECT_EQ(run(true), c.result);
        EXPECT_EQ(patches(1), c.patched);
        EXPECT_EQ(gets(2), c.reachedSecond ? 1 : 0);
        EXPECT_TRUE(patches(2).empty());
        EXPECT_EQ(messageId(), c.messageId);
        EXPECT_EQ(cumulativeLines() - before, c.cumulative);
    }
}

// An entry whose members have the wrong JSON types can be carried out by no
// agent: it is marked Exception, not applicable, at once (no wait for its
// owner, no retries of its component), and the walk goes on to the next.
TEST_F(QueueWalk, EntriesWithMembersOfTheWrongTypeAreMarkedAtOnce)
{
    const struct Case {
        const char* name;
        std::string entry;
    } cases[] = {
        {"objects where texts belong",
         R"({"State":"Pending","UpdatableBy":[{"a":1}],"Command":["ApplyUpdate"],"Filename":{"x":1},"Component":7})"},
        {"a component that is a number", applyEntry("nic", R"({"Component":7})")},
        {"owners that are objects", applyEntry("nic", R"({"UpdatableBy":[{"a":1}]})")},
        {"a command that is a list", applyEntry("nic", R"({"Command":["ApplyUpdate"]})")},
        {"a file name that is an object", applyEntry("nic", R"({"Filename":{"x":1}})")},
    };
    installable("nic");
    const std::string second = applyEntry("nic");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue({c.entry, second});
        setState("taskQueue.gets", "{}");
        const auto start = std::chrono::steady_clock::now();
        run(true);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 200.0) << "no wait for another agent (an hour), no component retries (452 s)";
        EXPECT_EQ(patches(1), Strings{"Exception !KIV! UpdateNotApplicable"});
        EXPECT_GE(gets(2), 1) << "the walk went on";
        EXPECT_EQ(patches(2), (Strings{"InProgress !KIV!", "Complete log Success"}));
    }
}

// The first due own entry of a run writes how the update came about once; an
// administrator's request also gets its in-progress message.
TEST_F(QueueWalk, FirstDueOwnEntryRecordsTheMode)
{
    installable("nic");
    installable("hba");
    for (bool background : {false, true}) {
        SCOPED_TRACE(background);
        queue({applyEntry("nic"), applyEntry("hba")});
        EXPECT_EQ(run(false, "", background), 0);
        size_t modeWrites = 0;
        for (const Json::Value& e : since("PATCH", resttest::kSettingsPage))
            modeWrites += e["body"].isMember("InstallOrStageOccurredViaMode");
        EXPECT_EQ(modeWrites, 1u);
        EXPECT_EQ(patched("InstallOrStageOccurredViaMode").asString(),
                  background ? "DeployedInAutoZemQueuedMode" : "DeployedInOnDemandZemQueuedMode");
        EXPECT_EQ(patches(2), (Strings{"InProgress !KIV!", "Complete log Success"}));
    }
    // A console's request: no in-progress message from the entry.
    requestBy("QVKestrum");
    settings("RequestStatus", R"("Staged")");
    queue({applyEntry("nic")});
    EXPECT_EQ(run(), 0);
    for (const Json::Value& e : since("PATCH", resttest::kSettingsPage))
        EXPECT_NE(e["body"]["MessageID"].asString(), "ZemQueuedUpdateInProgress");
}

// An entry this agent took over in an earlier run ("InProgress"): an
// installation is settled by its marker or completed as the tool's own
// update; a reset by the reboot since; each patch carries only this entry's
// members.
TEST_F(QueueWalk, InterruptedEntriesOfThisAgent)
{
    component("kiv", R"({"Name":"Braxel Tools for ESXi","Filename":"kiv.zip","Version":"2022.1.1",
        "UpdatableBy":["RuntimeAgent"]})");
    installable("nic");
    struct Case {
        const char* name;
        std::string entry;
        bool selfUpdate;
        const char* returnCode;
        Strings patched;
        int result;
        const char* selfUpdateAfter;
        // Noted by a run that Zem's failure interrupted.
        bool noted = false;
    } cases[] = {
        {"marked install noted for a retry: deployed again",
         applyEntry("nic", R"({"State":"InProgress","ResultLog":"!KIV!"})"),
         false,
         "",
         {"InProgress !KIV!", "Complete log Success"},
         0,
         "false",
         true},
        {"marked install",
         applyEntry("nic", R"({"State":"InProgress","ResultLog":"  !kiv! earlier"})"),
         false,
         "",
         {"Exception UpdateFailed"},
         96,
         "false"},
        {"install without the marker",
         applyEntry("nic", R"({"State":"InProgress","ResultLog":"other"})"),
         false,
         "",
         {"{}"},
         1,
         "false"},
        {"own update survived",
         applyEntry("kiv", R"({"State":"InProgress","ResultLog":"!KIV!"})"),
         true,
         "0",
         {"Complete !KIV! Success"},  // no section of its own in the component log
         0,
         "false"},
        {"own update failed",
         applyEntry("kiv", R"({"State":"InProgress","ResultLog":"!KIV!"})"),
         true,
         "96",
         {"Exception !KIV! UpdateFailed"},
         96,  // a failed entry of this agent fails the run
         "false"},
        {"another component while the flag is set",
         applyEntry("nic", R"({"State":"InProgress","ResultLog":"!KIV!"})"),
         true,
         "0",
         {"Exception UpdateFailed"},
         96,
         "true"},
        {"other command",
         R"({"State":"InProgress","UpdatableBy":["RuntimeAgent"],"Command":"ResetBmc"})",
         false,
         "",
         {"Exception !KIV! UpdateNotApplicable"},
         96,
         "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool("IsSelfUpdate", c.selfUpdate ? "true" : "false");
        tool("QVLOQPID", "77");
        queue({c.entry});
        kivtest::run(c.noted ? "echo " + entryUri(1) + " > " + kRetryNote : "rm -f " + kRetryNote);
        EXPECT_EQ(run(false, c.returnCode), c.result);
        EXPECT_EQ(patches(1), c.patched);
        EXPECT_FALSE(kivtest::fileExists(kRetryNote)) << "the entry is taken over again";
        EXPECT_EQ(mirrortest::jq(kTool, ".IsSelfUpdate"), c.selfUpdateAfter);
        if (c.selfUpdate && std::string(c.selfUpdateAfter) == "false") {
            EXPECT_EQ(mirrortest::jq(kTool, ".QVLOQPID"), "0");
        }
    }
    // The reset: "Success" once the host has booted since the stamp. An
    // earlier completed own install of the same run leaves nothing in its
    // payload.
    const QDateTime now = QDateTime::currentDateTime();
    for (int since : {-3600, 3600}) {
        SCOPED_TRACE(since);
        fake["esxcli"]["bootTime"] = static_cast<Json::Int64>(now.toSecsSinceEpoch() - 600);
        applyFake();
        edit(kTool, R"(.LastBootUptime = ")" +
                        now.addSecs(-600 - since).toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() +
                        "\"");
        queue({applyEntry("nic", R"({"State":"InProgress","ResultLog":"!KIV!"})"),
               R"({"State":"InProgress","UpdatableBy":["RuntimeAgent"],"Command":"ResetServer"})"});
        run();
        EXPECT_EQ(patches(2), (Strings{since > 0 ? "Complete !KIV! Success" : "Complete !KIV!"}));
    }
}

// An entry that Zem does not give (an error, not its absence) ends the walk
// as interrupted: the run fails with the interruption's message, and that
// entry and the ones after it are left untouched for the next run.
TEST_F(QueueWalk, AnEntryZemDoesNotGiveEndsTheWalkAsInterrupted)
{
    installable("nic");
    installable("hba");
    queue({applyEntry("nic"), applyEntry("hba"), applyEntry("nic")});
    setState("redfish.answers",
             R"([{"method":"GET","uri":")" + entryUri(2) + R"(","status":500,"count":0}])");
    EXPECT_EQ(run(), 96);
    EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", "Complete log Success"}));
    EXPECT_EQ(patches(2), Strings{});
    EXPECT_EQ(gets(3), 0) << "the walk ends at the entry";
    EXPECT_EQ(messageId(), "ZemQueuedUpdateInterrupted");
    EXPECT_TRUE(log->has("ERROR", "Task queue entry " + entryUri(2) +
                                      " could not be read from Zem; it is left for the next run"));
}

// An entry that vanished and does not come back ends the wait, and the
// command, within its bound of 3 minutes: a grace of 60 s and the sleep
// that passes it.
TEST_F(QueueWalk, AVanishedEntryEndsTheWaitWithinTheBound)
{
    queue({R"({"State":"InProgress","UpdatableBy":["Bmc"],"Command":"ApplyUpdate","Filename":"nic.zip"})"});
    timeline(1, R"([{"after":0,"gone":true}])");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run(), 1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(took, 180.0) << "the grace of a vanished entry passes the bound";
    // The walk's read, the first read of the wait (the grace starts), and
    // one read after each sleep that leaves the grace running; each read
    // that finds nothing is three GETs (the gateway's tries).
    EXPECT_GE(gets(1), 3 * 3);
    EXPECT_LE(gets(1), 3 * 4);
    EXPECT_TRUE(
        log->has("ERROR", "GET command for " + entryUri(1) +
                              " failed with return code 404, Task queue URI might have deleted. Please "
                              "retry the operation to update other pending task queue items."));
    EXPECT_TRUE(executor->cumulativeFailure());
}

// An entry that answers 404 is waited for: the grace of 60 s, a good read in
// between that restores the full wait, and its completion; the run counts it
// as a failure. A read that finds no entry is three GETs (the gateway's
// tries), one that finds it a single GET.
TEST_F(QueueWalk, VanishedEntryComesBack)
{
    installable("nic");
    queue({applyEntry("nic", R"({"UpdatableBy":["Bmc"]})"), applyEntry("nic", R"({"State":"Complete"})")});
    // The walk's read and the first read of the wait find nothing (GETs 1
    // to 6), the second finds the entry, then fourteen reads find nothing
    // again (420 s, more than the grace) before the seventeenth finds it
    // completed.
    timeline(1, R"([{"after":0,"gone":true},{"after":6,"back":true},{"after":7,"gone":true},
                    {"after":49,"back":true},{"after":49,"State":"Complete","Result":{"MessageId":"Success"}}])");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(gets(1), 50);
    EXPECT_EQ(gets(2), 1) << "the walk goes on";
    EXPECT_TRUE(log->has("ERROR", "Querying " + entryUri(1) + " Failed with 72"));
    EXPECT_TRUE(log->has("ERROR", "Component [nic.zip] deployment completed"));
    EXPECT_EQ(messageId(), "ZemQueuedUpdateCompleted");
    EXPECT_TRUE(executor->cumulativeFailure());
    EXPECT_TRUE(patches(1).empty());
}

// Another agent's entry whose component is gone from the repository: the
// wait reads the entry only, and its completion ends the wait.
TEST_F(QueueWalk, WaitedEntryWhoseComponentIsGone)
{
    queue({applyEntry("gone", R"({"UpdatableBy":["Bmc"],"State":"InProgress"})"),
           R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"Success"}})"});
    timeline(1, R"([{"after":2,"State":"Complete","Result":{"MessageId":"Success"}}])");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(gets(1), 3) << "the walk's read and two of the wait";
    EXPECT_EQ(gets(2), 1) << "the walk goes on";
    EXPECT_TRUE(log->has("ERROR", "Component [gone.zip] deployment completed"));
    const std::string all = log->text();
    const std::string retry = "Component URI [" + kRepository + "gone/] is unavailable, retry count";
    int retries = 0;
    for (size_t at = all.find(retry); at != std::string::npos; at = all.find(retry, at + 1))
        ++retries;
    EXPECT_EQ(retries, 4) << "only the walk's read asks for the component";
    EXPECT_FALSE(executor->cumulativeFailure());
}

// A pending component only the UEFI firmware applies ends the walk and asks
// for a reboot; its print only when rebooting is allowed.
TEST_F(QueueWalk, UefiOnlyComponent)
{
    const char uefiPrint[] =
        "There is a Component exists in the Zem Repository which will be deployed by UEFI after "
        "a reboot.";
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        queue({applyEntry("bios", R"({"UpdatableBy":["uefi"]})"), applyEntry("nic")});
        reboot->runs = 0;
        const int printed = log->count("INFO", uefiPrint);
        EXPECT_EQ(run(allowed), 0);
        EXPECT_EQ(gets(2), 0);
        EXPECT_EQ(messageId(), "ZemQueuedUpdateRebootRequired");
        EXPECT_EQ(reboot->runs, allowed ? 1 : 0);
        EXPECT_EQ(log->count("INFO", uefiPrint) - printed, allowed ? 1 : 0);
        EXPECT_TRUE(log->has("INFO", "Updating the component bios.zip requires reboot"));
    }
    // "Uefi" beside another owner is no UEFI-only entry: it is waited for.
    queue({applyEntry("bios", R"({"UpdatableBy":["Uefi","Bmc"]})")});
    timeline(1, R"([{"after":1,"State":"Complete"}])");
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(messageId(), "ZemQueuedUpdateCompleted");
}

// A console that never moves its request to "InstalledPendingReboot" within
// the one 30 s wait gets 113 with its state unchanged, and no reboot.
TEST_F(QueueWalk, ConsoleRequestorWithoutInstalledPendingReboot)
{
    for (bool reaches : {false, true}) {
        SCOPED_TRACE(reaches);
        // The console's own state, which the wait's synchronisation copies.
        requestBy("ZORVEX Kestrum", reaches ? "InstalledPendingReboot" : "Installing");
        settings("RequestStatus", R"("Installing")");
        queue({R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ResetServer"})"});
        reboot->runs = 0;
        EXPECT_EQ(run(true), reaches ? 34 : 1);
        EXPECT_TRUE(log->has("ERROR",
                             "Current state is Installing, KIV will Wait for 30 seconds for the state to be "
                             "moved to InstalledPendingReboot by Kestrum."));
        EXPECT_EQ(reboot->runs, reaches ? 1 : 0);
        if (!reaches) {
            EXPECT_TRUE(log->has("INFO",
                                 "Operation requestor is ZORVEX Kestrum and state is Installing, could not "
                                 "honor the reset server request"));
            bool wrote113 = false;
            for (const Json::Value& e : since("PATCH", resttest::kSettingsPage))
                wrote113 |= e["body"]["MessageID"].asString() == "RebootCouldNotBeHonored";
            EXPECT_TRUE(wrote113);
            EXPECT_EQ(stored(resttest::kSettingsPage)["RequestStatus"].asString(), "Installing");
        }
    }
}

// An own reset whose reboot was not ordered is not reported done: the entry
// goes back to "Pending" for a later run, or ends "Exception" when no run
// can carry it out; the walk stops there and the run fails.
TEST_F(QueueWalk, OwnResetThatWasNotOrdered)
{
    struct Case {
        const char* name;
        bool uptimeReadable;
        int rebootAnswer;
        bool rebootExecutor;
        Strings patched;
        int result;
    } cases[] = {
        {"uptime unreadable", false, 34, true, {"InProgress !KIV!", "Pending"}, 1},
        {"the reboot declined", true, 1, true, {"InProgress !KIV!", "Pending"}, 1},
        {"no reboot executor", true, 34, false, {"InProgress !KIV!", "Exception !KIV! UpdateFailed"}, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = Json::Value(Json::objectValue);
        if (!c.uptimeReadable)
            fake["esxcli"]["calls"]["system stats uptime get"]["rc"] = 1;
        applyFake();
        reboot->answer = c.rebootAnswer;
        const QSharedPointer<StubExecutor> kept = reboot;
        if (!c.rebootExecutor)
            reboot.reset();
        queue({R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ResetServer"})",
               R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"Success"}})"});
        EXPECT_EQ(run(true), c.result);
        reboot = kept;
        EXPECT_EQ(patches(1), c.patched);
        EXPECT_EQ(gets(2), 0) << "the walk stops at the reset";
        EXPECT_EQ(messageId(), c.result == 1 ? "ZemQueuedUpdateRebootRequired" : "ZemQueuedUpdateCompleted");
    }
}

// The second process of two on one queue is refused while the first walks;
// the entry is installed once.
TEST_F(QueueWalk, TwoProcessesOnOneQueue)
{
    installable("nic");
    queue({R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"Wait","WaitTimeSeconds":600})",
           applyEntry("nic")});
    mode = facade->checkZemQueuedUpdates();
    kivtest::run("rm -f /tmp/second.result /tmp/second.log");
    const std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=QueueWalkChild.SecondProcess";
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    setenv("KIV_QUEUE_CHILD", "1", 1);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    unsetenv("KIV_QUEUE_CHILD");
    executor = make();
    const int mine = executor->execute();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int theirs = std::atoi(kivtest::readFile("/tmp/second.result").c_str());
    EXPECT_EQ((std::vector<int>{std::min(mine, theirs), std::max(mine, theirs)}), (std::vector<int>{0, 15}));
    EXPECT_EQ(patches(2), (Strings{"InProgress !KIV!", "Complete log Success"}));
    size_t installs = 0;
    for (const Strings& call : kivtest::fakeCalls("esxcli"))
        installs += call.size() > 2 && call[1] == "software" && call[2] == "component" && call[3] == "apply";
    EXPECT_EQ(installs, 1u);
    EXPECT_TRUE(log->has("INFO", "Another process is working through the Zem task queue, try again later") ||
                kivtest::readFile("/tmp/second.log").find("Another process") != std::string::npos);
}

// The second process of TwoProcessesOnOneQueue: a run of its own over the
// same simulator and mirror, its result left in a file.
TEST(QueueWalkChild, SecondProcess)
{
    if (!std::getenv("KIV_QUEUE_CHILD"))
        GTEST_SKIP() << "run by TwoProcessesOnOneQueue";
    const kivtest::LogCapture log;
    CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
    CRISAdapter adapter(QStringLiteral("/opt/kiv/bin"), false, true);
    CRISInterface cache(&adapter, false, false);
    CJsonInterface mirror(false, true, &adapter);
    CKIVMetadataInterface facade(&cache, &mirror, false);
    facade.checkZemQueuedUpdates();
    const QSharedPointer<StubExecutor> clear(new StubExecutor(&facade, 0));
    const QSharedPointer<StubExecutor> reboot(new StubExecutor(&facade, 34));
    CZEMQueuedUpdateExecutor executor(false, false, &facade, &adapter, clear, reboot,
                                      QSharedPointer<CSecurityUtility>(), false, false, QString());
    kivtest::writeFile("/tmp/second.result", std::to_string(executor.execute()));
    kivtest::writeFile("/tmp/second.log", log.text());
}

}  // namespace
