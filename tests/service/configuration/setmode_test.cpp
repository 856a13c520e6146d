// The mode change: the gate's transition table with the self-update lift,
// the handler's texts and its register and deregister requests run through
// sub-executors of the test, the "7.0.0" host writing the service state
// instead, the self-update import's substitution, and the audit record in
// syslog and the processor's event log.
#include "support/syslogcatcher.h"

#include "setfixture.h"

namespace {

using namespace settest;

// Adds two helpers to the SET fixture: the mode gate called by itself, without a full run, and the
// hex spelling needed to find a text in an event log record.
class Mode : public SetTest {
protected:
    // Returns the gate's verdict on a change to the given value and puts whatever it printed in
    // out. The mode, state and self-update flag come from the stored state, so stored() has to run
    // first. The three sub-executors are null because only checkModeChange is called here; a full
    // execute needs the ones run() supplies.
    bool allowed(const std::string& value, std::string& out)
    {
        CSetCommandExecutor set(false, false, facade.get(), HIntentList(), nullptr, nullptr, nullptr,
                                QString(), false);
        bool result = false;
        testing::internal::CaptureStdout();
        result = set.checkModeChange(QString::fromStdString(value));
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    // Two lower-case digits per byte, high half first: "KIV" becomes "4b4956". The loop variable
    // is unsigned so that a byte above 127 cannot give a negative index into the digits.
    std::string hex(const std::string& text)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
};

TEST_F(Mode, GateByModeStateAndSelfUpdate)
{
    // The rows go in near pairs that differ in one column. From ondemand, Installing refuses
    // AutoStage until selfUpdate is set, while Activating refuses even then. From autostage,
    // Staging refuses ondemand but lets AutoDeploy through. ONDEMAND over a stored ondemand passes
    // during Staging, so letter case does not make it a change.
    struct Case {
        const char* mode;
        const char* state;
        const char* value;
        bool selfUpdate;
        bool allowed;
    } cases[] = {
        {"ondemand", "Idle", "AutoDeploy", false, true},
        {"ondemand", "Pending", "AutoStage", false, true},
        {"ondemand", "StageFailed", "AutoStage", false, true},
        {"ondemand", "Staging", "AutoStage", false, false},
        {"ondemand", "Installing", "AutoStage", false, false},
        {"ondemand", "Installing", "AutoStage", true, true},
        {"ondemand", "Activating", "AutoDeployReboot", true, false},
        {"ondemand", "Staging", "ONDEMAND", false, true},
        {"autodeploy", "Idle", "ondemand", false, true},
        {"autodeploy", "InstalledPendingReboot", "AutoStage", false, true},
        {"autodeployreboot", "InstalledPendingReboot", "AutoStage", false, false},
        {"autodeployreboot", "ScheduleFailed", "AutoDeploy", false, true},
        {"autodeploy", "Staged", "AutoStage", false, false},
        {"autostage", "Staging", "ondemand", false, false},
        {"autostage", "Staging", "AutoDeploy", false, true},
        {"autostage", "Installing", "AutoDeployReboot", false, true},
        {"autodeploy", "Installing", "ondemand", false, false},
        {"autodeploy", "Installing", "ondemand", true, true},
        {"autodeploy", "Activating", "ondemand", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.state + " " + c.value +
                     (c.selfUpdate ? " self-update" : ""));
        // Each row writes the self-update flag, true or false, so a lifted row cannot leak into
        // the next one.
        stored(std::string(R"(.Mode = ")") + c.mode + R"(" | .IsSelfUpdate = )" +
                   (c.selfUpdate ? "true" : "false"),
               std::string(R"(.RequestStatus = ")") + c.state + "\"");
        std::string out;
        EXPECT_EQ(allowed(c.value, out), c.allowed);
        // A refusal names the stored mode and the value as typed, for instance "Mode cannot be set
        // from ondemand to AutoStage in the Staging state"; a permitted change prints nothing.
        EXPECT_EQ(out, c.allowed ? ""
                                 : std::string("Mode cannot be set from ") + c.mode + " to " + c.value +
                                       " in the " + c.state + " state\n");
    }
}

TEST_F(Mode, RegistersAndDeregistersTheService)
{
    kivtest::SyslogCatcher syslog;
    stored(R"(.Mode = "ondemand" | .ServiceState = "Disabled")");
    // Has to be set before set(), as run() copies it into the new registration executor. The 5
    // then comes back as the result of the whole command and keeps the backup from running, yet
    // the new mode stays stored.
    registerResult = 5;
    Outcome o = set("MODE=AutoDeploy");
    EXPECT_EQ(o.result, 5);
    EXPECT_EQ(o.out, "Set Mode: AutoDeploy\nService will be registered and started\n");
    EXPECT_EQ(registration->runs, 1);
    EXPECT_EQ(deregistration->runs, 0);
    EXPECT_EQ(backup->runs, 0);
    EXPECT_EQ(jq(kTool, ".Mode"), R"("AutoDeploy")");
    EXPECT_TRUE(CGlobal::serviceProcess);
    // This text uses the words OnDemand and Automatic, not the stored "ondemand" or the typed
    // "AutoDeploy".
    const std::string change = "KIV's mode of operation is changing from OnDemand to Automatic";
    EXPECT_TRUE(log->has("INFO", change));
    // The same text in syslog and in the processor's event log.
    const std::vector<std::string> messages = syslog.messages("auditLog");
    EXPECT_NE(std::find(messages.begin(), messages.end(), change), messages.end());
    const Json::Value records = RestTest::state("flightrec.records");
    ASSERT_FALSE(records.empty());
    // The newest record carries the text as hex inside its data, hence a substring search for the
    // encoded form.
    EXPECT_NE(records[records.size() - 1]["data"].asString().find(hex(change)), std::string::npos);

    // run() makes new counters, so the counts below belong to this second run alone.
    // registerResult is still 5, but registration does not run and the result is 0.
    stored(R"(.Mode = "autostage" | .ServiceState = "Running")");
    o = set("MODE=ondemand");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "Set Mode: ondemand\nService will be stopped and unregistered\n");
    EXPECT_EQ(deregistration->runs, 1);
    EXPECT_EQ(registration->runs, 0);
    EXPECT_EQ(backup->runs, 1);
    EXPECT_FALSE(CGlobal::serviceProcess);
    EXPECT_TRUE(log->has("INFO", "KIV's mode of operation is changing from Automatic to OnDemand"));
}

TEST_F(Mode, SameOrAutomaticModes)
{
    // registers expects one run of the registration executor; written expects one PATCH that
    // carries the mode.
    struct Case {
        const char* mode;
        const char* serviceState;
        const char* option;
        std::string out;
        bool registers;
        bool written;
    } cases[] = {
        // The service registered again, without a word; the mode itself is
        // no change to send.
        {"autodeploy", "Disabled", "MODE=AutoDeploy", "", true, false},
        {"autostage", "Running", "MODE=AutoStage", "Mode already set to AutoStage\n", false, false},
        {"ondemand", "Disabled", "MODE=ondemand", "Mode already set to ondemand\n", false, false},
        {"autostage", "Running", "MODE=autodeploy", "Set Mode: autodeploy\n\n", false, true},
        {"autostage", "Disabled", "MODE=AutoDeployReboot",
         "Set Mode: AutoDeployReboot\nService will be registered and started\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.serviceState + " " + c.option);
        stored(std::string(R"(.Mode = ")") + c.mode + R"(" | .ServiceState = ")" + c.serviceState + "\"");
        const Outcome o = set(c.option);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(registration->runs, c.registers ? 1 : 0);
        EXPECT_EQ(deregistration->runs, 0);
        // A new mode goes to the processor as a write of the changed members.
        const auto patches = since("PATCH", resttest::kToolRoot);
        EXPECT_EQ(since("PUT", resttest::kToolRoot).size(), 0u);
        ASSERT_EQ(patches.size(), c.written ? 1u : 0u);
        // Drops the five characters of "MODE=", leaving the value as typed, which is also the
        // spelling sent.
        const std::string mode = std::string(c.option).substr(5);
        if (c.written) {
            EXPECT_EQ(patches[0]["body"]["Mode"].asString(), mode);
        }
        // Without a write the stored spelling survives: "autodeploy" stays although the option
        // said AutoDeploy.
        EXPECT_EQ(state("redfish.resources")[resttest::kToolRoot]["Mode"].asString(),
                  c.written ? mode : std::string(c.mode));
        // The backup follows a result of 0, even when the mode was already set.
        EXPECT_EQ(backup->runs, 1);
    }
    // Between automatic modes the record depends on the row: the change with the service Running
    // must not leave this text, while the one that registers the service must, with both modes as
    // stored and typed.
    EXPECT_FALSE(log->has("INFO", "KIV's mode of operation is changing from autostage to autodeploy"));
    EXPECT_TRUE(log->has("INFO", "KIV's mode of operation is changing from autostage to AutoDeployReboot"));
}

TEST_F(Mode, VersionSevenHostWritesTheServiceState)
{
    // A global flag, set after SetUp has cleared it and cleared again by TearDown, so other tests
    // do not inherit it.
    CGlobal::osVersion700 = true;
    struct Case {
        const char* mode;
        const char* serviceState;
        const char* option;
        std::string out;
        const char* written;
    } cases[] = {
        {"ondemand", "Disabled", "MODE=AutoStage", "Set Mode: AutoStage\n\n", "Running"},
        {"autostage", "Running", "MODE=ondemand", "Set Mode: ondemand\n\n", "Disabled"},
        // The same automatic mode with the service off: no registration here either.
        {"autodeploy", "Disabled", "MODE=autodeploy", "", "Running"},
    };
    // The last row prints nothing, since the mode is unchanged, but still moves the service state
    // from Disabled to Running.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        stored(std::string(R"(.Mode = ")") + c.mode + R"(" | .ServiceState = ")" + c.serviceState + "\"");
        const Outcome o = set(c.option);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(registration->runs + deregistration->runs, 0);
        // jq gives the value as JSON text, so the quotes are part of the expected string.
        EXPECT_EQ(jq(kTool, ".ServiceState"), std::string("\"") + c.written + "\"");
    }
}

TEST_F(Mode, SelfUpdateImportAfterAnOnDemandDeployGoesToAutoStage)
{
    stored(R"(.Mode = "autodeploy" | .ServiceState = "Running")");
    // The final true marks the run as an import. The records ask for ondemand, but with the
    // self-update and an on-demand deploy recorded the stored mode ends as autostage.
    Outcome o = run(records({{"ISSELFUPDATE", "true"},
                             {"INSTALLSTAGEOCCURREDMODE", "DeployedInOnDemandMode"},
                             {"MODE", "ondemand"}}),
                    true);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(jq(kTool, ".Mode"), R"("autostage")");
    // Without the self-update the imported mode stands.
    stored(R"(.Mode = "autodeploy" | .IsSelfUpdate = false)");
    // The same import less its ISSELFUPDATE record, over a stored flag set back to false: ondemand
    // is kept, and leaving the automatic mode deregisters the service once.
    o = run(records({{"INSTALLSTAGEOCCURREDMODE", "DeployedInOnDemandMode"}, {"MODE", "ondemand"}}), true);
    EXPECT_EQ(jq(kTool, ".Mode"), R"("ondemand")");
    EXPECT_EQ(deregistration->runs, 1);
}

}  // namespace
