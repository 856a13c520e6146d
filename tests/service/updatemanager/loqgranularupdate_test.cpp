// The progress follower: its rules for node and baseline codes against the
// facade over the simulator, and, through the fake update manager's states
// under faketime, what a run reports: only states held over a poll, from the
// file the run made (never one that was there before), a half-written file
// read again, the last change after the stop.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "adapterfixture.h"
#include "updatemanager/loqgranularupdate.h"

namespace {

using namespace adaptertest;
using Strings = std::vector<std::string>;

class Follower : public AdapterTest {};

// An execution-details object as the update manager writes it.
HSharedPtr details(const std::string& body)
{
    return CHIntent::fromXmlText(q("<LOQExecutionDetails>" + body + "</LOQExecutionDetails>"));
}

std::string node(const std::string& code, const char* args = nullptr)
{
    return "<noderesults><node><name>localhost</name><status_code>" + code + "</status_code>" +
           (args ? "<status_args>" + std::string(args) + "</status_args>" : "") + "</node></noderesults>";
}

std::string baseline(const std::string& code)
{
    return "<baselineresults><baseline><status_code>" + code + "</status_code></baseline></baselineresults>";
}

TEST_F(Follower, NodeCodesThenBaselineCodesEachReportedOnceWhenTheyChange)
{
    CLoqGranularUpdate follower({}, facade.get());
    struct Step {
        std::string xml;
        bool node;         // reportNodeStatus's answer
        bool baseline;     // reportBaselineStatus's answer, asked only when node is false
        const char* sent;  // the message, or none
    } steps[] = {
        {node("LOQ.1.0.StageStarted"), true, false, "LOQ.1.0.StageStarted"},
        {node("LOQ.1.0.StageStarted") + baseline("LOQ.1.0.BaselineRead"), false, true,
         "LOQ.1.0.BaselineRead"},
        {node("LOQ.1.0.StageStarted") + baseline("LOQ.1.0.BaselineRead"), false, false, nullptr},
        {node("LOQ.1.0.StageStarted", "") + baseline("LOQ.1.0.BaselineRead"), false, false, nullptr},
        // A changed node code hides the baseline of that reading.
        {node("LOQ.1.0.Inventory", "a.rpm,,b.rpm") + baseline("LOQ.1.0.Done"), true, false,
         "LOQ.1.0.Inventory[a.rpm,,b.rpm]"},
        {node("LOQ.1.0.Inventory", "a.rpm,,b.rpm"), false, false, nullptr},
        {node("LOQ.1.0.Inventory", "c.rpm"), true, false, "LOQ.1.0.Inventory[c.rpm]"},
        // Completed with new arguments: reported as in progress.
        {node("Update.1.DeploymentCompleted", "a.rpm"), true, false,
         "Update.1.ComponentDeploymentInProgress[a.rpm]"},
        // The same arguments again: taken, not reported, then unchanged.
        {node("Update.1.DeploymentCompleted", "a.rpm"), true, false, nullptr},
        {node("Update.1.DeploymentCompleted", "a.rpm") + baseline("LOQ.1.0.Done"), false, true,
         "LOQ.1.0.Done"},
        {node("Update.1.DeploymentCompleted", "b.rpm"), true, false,
         "Update.1.ComponentDeploymentInProgress[b.rpm]"},
        {node("DeploymentCompleted", "c.rpm"), true, false, "ComponentDeploymentInProgress[c.rpm]"},
        {node("Update..DeploymentCompleted.", "d.rpm"), true, false,
         "Update..DeploymentCompleted.ComponentDeploymentInProgress[d.rpm]"},
        {node("Update.1.deploymentcompleted", "e.rpm"), true, false, "Update.1.deploymentcompleted[e.rpm]"},
        // Two nodes give no node status; the baseline still counts.
        {"<noderesults><node><status_code>X.1</status_code></node><node><status_code>X.2</status_code></node>"
         "</noderesults>" +
             baseline("LOQ.1.0.Two"),
         false, true, "LOQ.1.0.Two"},
        {"<noderesults><node><name>localhost</name></node></noderesults>", false, false, nullptr},
        {"<other/>", false, false, nullptr},
    };
    mark();
    Strings expected;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.xml);
        const HSharedPtr root = details(s.xml);
        ASSERT_TRUE(root);
        const bool nodeReported = follower.reportNodeStatus(root);
        EXPECT_EQ(nodeReported, s.node);
        if (!nodeReported) {
            EXPECT_EQ(follower.reportBaselineStatus(root), s.baseline);
        }
        if (s.sent)
            expected.push_back(s.sent);
        EXPECT_EQ(messages(), expected);
    }
    EXPECT_TRUE(log->has("INFO", "LOQ Granular status update Node Status Code is  LOQ.1.0.StageStarted"));
    EXPECT_TRUE(log->has("INFO", "LOQ Granular status update Node Args are is  c.rpm"));
    EXPECT_TRUE(log->has("INFO", "LOQ Granular status update Baseline Status Code is  LOQ.1.0.Done"));
    // The mirror keeps the last.
    EXPECT_EQ(mirrortest::jq("CKIVSettingsData", "[.AdditionalMessageIDs[0].MessageID]"),
              R"(["LOQ.1.0.Two"])");
}

TEST_F(Follower, StatesHeldOverAPollReachTheSettingsInOrder)
{
    // Each state is held a minute (1.2 s), well over a poll; the last one
    // is written as the run ends and seen by the check after the stop.
    scenario(R"({"pace":60,"states":[
        {"node":{"status_code":"LOQ.1.0.StageStarted"}},
        {"node":{"status_code":"LOQ.1.0.StageStarted"},"baseline":"LOQ.1.0.BaselineRead"},
        {"node":{"status_code":"LOQ.1.0.Inventory","status_args":"a.rpm,b.rpm"},"baseline":"LOQ.1.0.Done"},
        {"node":{"status_code":"LOQ.1.0.Inventory","status_args":"a.rpm,b.rpm"},"baseline":"LOQ.1.0.Done"},
        {"nodes":[{"status_code":"X.1"},{"status_code":"X.2"}],"baseline":"LOQ.1.0.Finish"},
        {"node":{"status_code":"Update.1.DeploymentCompleted","status_args":"a.rpm"},"hold":0}]})");
    auto adapter = make();
    mark();
    EXPECT_EQ(runStage(*adapter, 3600000), 2);
    // The baseline that came with a new node code is reported at the next
    // reading, when the node code is unchanged.
    EXPECT_EQ(messages(),
              (Strings{"LOQ.1.0.StageStarted", "LOQ.1.0.BaselineRead", "LOQ.1.0.Inventory[a.rpm,b.rpm]",
                       "LOQ.1.0.Done", "LOQ.1.0.Finish", "Update.1.ComponentDeploymentInProgress[a.rpm]"}));
    EXPECT_EQ(mirrortest::jq("CKIVSettingsData", "[.AdditionalMessageIDs[0].MessageID]"),
              R"(["Update.1.ComponentDeploymentInProgress"])");
    EXPECT_TRUE(log->has("INFO", "Stopped File Watcher"));
}

TEST_F(Follower, OnlyTheRunsOwnFileIsFollowedAndAHalfWrittenOneIsReadAgain)
{
    // A file of an earlier run, rewritten by this run: never adopted.
    const std::string old = "/var/log/loq/LOQ_Execution_Details_old.xml";
    kivtest::writeFile(old, "<LOQExecutionDetails>" + node("OLD.0") + "</LOQExecutionDetails>");
    const struct utimbuf past = {1600000000, 1600000000};
    ASSERT_EQ(utime(old.c_str(), &past), 0);
    scenario(R"({"pace":40,"states":[
        {"file":"LOQ_Execution_Details_old.xml","node":{"status_code":"OLD.1"}},
        {"node":{"status_code":"NEW.1"},"half":true},
        {"node":{"status_code":"NEW.1"}},
        {"file":"LOQ_Execution_Details_old.xml","node":{"status_code":"OLD.2"},"hold":0}]})");
    auto adapter = make();
    mark();
    EXPECT_EQ(runStage(*adapter), 2);
    EXPECT_EQ(messages(), Strings{"NEW.1"});
    const std::string own = runs().back()["executionDetails"].asString();
    EXPECT_TRUE(logged(*log, "INFO", "Error in reading the file " + own));
    EXPECT_FALSE(logged(*log, "INFO", "Error in reading the file " + old));
}

TEST_F(Follower, ARunShorterThanAPollIsSeenByTheLastCheck)
{
    // The file is adopted after the first sleep and read by the check that
    // follows the stop; a run that leaves no file reports nothing.
    struct Case {
        const char* states;
        Strings sent;
    } cases[] = {{R"([{"node":{"status_code":"LOQ.1.Quick"}}])", {"LOQ.1.Quick"}}, {"[]", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.states);
        scenario(std::string(R"({"states":)") + c.states + "}");
        auto adapter = make();
        mark();
        EXPECT_EQ(runStage(*adapter), 2);
        EXPECT_EQ(messages(), c.sent);
    }
}

}  // namespace
