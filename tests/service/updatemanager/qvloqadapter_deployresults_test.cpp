// The deploy results: the install-details file merged into the stored
// inventory entries or read as new ones (direct deploys and the relay kit),
// the node's code as status and result; the activation results after the
// reboot. The settings come from the mirror; the file by hand (xmllint) or
// from the fake update manager's deploy run.
#include <gtest/gtest.h>

#include <string>

#include "reportfixture.h"

namespace {

using namespace adaptertest;

// Builds install-details XML from small helpers, fills an inventory as an earlier stage would
// have, runs the adapter on both and compares the resulting inventory as JSON through jq. Settings
// edited beforehand decide whether results are merged into the stored entries or replace them. The
// node code sets the return value and NodeStatus: 0 gives 2, 1 gives 3, 3 gives 4, a negative code
// gives 5 and anything else tried here gives 1. The activation tests first need a verify reading
// on the same adapter, because that leaves the pending names.
const std::string kDetails = "/var/log/loq/localhost/LOQ_InstallDetails.xml";

// One component's result. A null success leaves the IsComponentSuccess element out, which the
// adapter reads as 0, a failure. resultCode matters for new entries, where "1" gives
// RebootRequired "Yes" and "0" gives "No".
std::string result(const std::string& name, const char* success, const std::string& code = "Success",
                   const std::string& previous = "1.0", const std::string& resultCode = "0")
{
    // The description is made to differ from the name that stored() gives, so the expected JSON
    // shows which source an entry's ComponentName came from.
    std::string inner = element("ComponentName", name) +
                        element("ComponentDescription", name + " description") +
                        element("InstalledVersion", "2.0") + element("PreviousVersion", previous) +
                        element("ResultCode", resultCode);
    if (success)
        inner += element("IsComponentSuccess", success);
    // Start and end times carry the component's name, so a value merged into the wrong entry would
    // show.
    return element("Component",
                   inner + element("ComponentReturnCode", code) + element("ComponentSize", "1024") +
                       element("ComponentInstallTimeInSecs", "7") +
                       element("ComponentStartTime", "s-" + name) + element("ComponentEndTime", "e-" + name));
}

// The install details; components "-": no results element, "": one without
// components.
std::string details(const std::string& components, const char* nodeCode = "0", const char* count = "5")
{
    std::string body = element("IsInstallerSuccess", "true") + element("HasOmittedComponents", "false") +
                       element("HasFailedDependencies", "true");
    // Null leaves the element out, while "" writes an empty one. Both must end as an unknown code.
    if (nodeCode)
        body += element("NodeReturnCode", nodeCode);
    // The default of 5 differs on purpose from the 1 + 3 = 4 of the stored counts, so a test can
    // tell the file's count from a recomputed one.
    body += element("ComponentCount", count);
    // "<Note/>" keeps the results element from being empty while it still holds no component,
    // which is a different case from a missing element.
    if (components != "-")
        body += element("ComponentResults", components.empty() ? "<Note/>" : components);
    return "<?xml version=\"1.0\"?>\n" + element("LOQInstallDetails", body) + "\n";
}

// An inventory as the stage stored it.
void stored(CHIntent& inventory, const std::vector<std::pair<std::string, std::string>>& entries)
{
    HIntentList list;
    for (const auto& e : entries) {
        HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("ComponentFileName"), q(e.first));
        entry->setString(QStringLiteral("ComponentName"), q(e.first + " name"));
        entry->setString(QStringLiteral("InstalledVersion"), QStringLiteral("NotInstalled"));
        // Without a result the member is left out, not stored as an empty string, so jq shows null
        // for it until a merge fills it.
        if (!e.second.empty())
            entry->setString(QStringLiteral("DeploymentResult"), q(e.second));
        list.append(entry);
    }
    inventory.setHIntentList(QStringLiteral("ComponentInventory"), list);
    // These two counts are the source of a recomputed ComponentCount. They need not agree with the
    // number of entries in the list.
    inventory.setInt(QStringLiteral("FirmwareComponentCount"), 1);
    inventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 3);
}

class DeployResults : public ReportTest {};

TEST_F(DeployResults, MergedIntoTheStoredEntries)
{
    // Names the tool's own package in another case than the stored kiv-own.rpm. That entry must
    // keep "Staged", although the file has no result for it.
    edit("CKIVData", R"(.KIVCompName = "KIV-OWN.rpm")");
    // a.rpm comes twice, first failed and then successful, and the later result wins, so it is not
    // among the failed ones. extra.rpm has no stored entry and adds none.
    writeXml(kDetails,
             details(result("a.rpm", "false", "Failed") + result("b.fcexe", nullptr, "Unknown", "") +
                         result("a.rpm", "true", "SuccessRebootRequired") + result("extra.rpm", "true"),
                     "1"));
    CQVToolsSystemInventoryNS inventory;
    stored(inventory, {{"a.rpm", ""}, {"b.fcexe", ""}, {"kiv-own.rpm", "Staged"}, {"c.rpm", "Staged"}});
    EXPECT_EQ(make()->updateDeployResults(inventory), 3);
    // The count is 1 + 3 = 4 and not the file's 5. HasFailedDependencies is in the file but does
    // not reach the inventory in a merge.
    EXPECT_EQ(
        jqOf(inventory, "del(.\"@odata.id\", .\"@odata.context\", .ComponentInventory)"),
        R"({"ComponentCount":4,"FailedComponents":["b.fcexe"],"FirmwareComponentCount":1,)"
        R"("HasOmittedComponents":false,"IsInstallerSuccess":true,"NodeStatus":"SuccessRebootRequired",)"
        R"("RebootRequiredAfterDeploy":true,"SoftwareAndDriverComponentCount":3})");
    // The stored ComponentName stays, while the versions, times, size and result come from the
    // file.
    EXPECT_EQ(jqOf(inventory, ".ComponentInventory[0]"),
              R"({"ComponentEndTime":"e-a.rpm","ComponentFileName":"a.rpm","ComponentInstallTimeInSecs":"7",)"
              R"("ComponentName":"a.rpm name","ComponentSize":"1024","ComponentStartTime":"s-a.rpm",)"
              R"("DeploymentResult":"SuccessRebootRequired","InstalledVersion":"2.0",)"
              R"("PreviousInstalledVersion":"1.0"})");
    // An empty previous version becomes "NotInstalled". c.rpm was staged but has no result in the
    // file, so its "Staged" turns into "ComponentNotSelectedForDeploy".
    EXPECT_EQ(jqOf(inventory,
                   "[.ComponentInventory[] | [.ComponentFileName, .DeploymentResult, "
                   ".PreviousInstalledVersion]]"),
              R"([["a.rpm","SuccessRebootRequired","1.0"],["b.fcexe","Unknown","NotInstalled"],)"
              R"(["kiv-own.rpm","Staged",null],["c.rpm","ComponentNotSelectedForDeploy",null]])");
    EXPECT_TRUE(logged(*log, "INFO", "Component b.fcexe IsComponentSuccess flag is 0"));

    // Nothing stored: the entries stay as they are, the count is recomputed.
    CQVToolsSystemInventoryNS empty;
    // The result is still 3, because it comes from the node code alone. With no stored counts the
    // sum is 0.
    EXPECT_EQ(make()->updateDeployResults(empty), 3);
    EXPECT_EQ(jqOf(empty, "[has(\"ComponentInventory\"), has(\"FailedComponents\"), .ComponentCount]"),
              "[false,false,0]");
    EXPECT_TRUE(logged(*log, "ERROR", "Failed to read ComponentInventory from systeminventory"));
}

TEST_F(DeployResults, NewEntriesForADirectDeployOrTheRelayKit)
{
    // Either condition is enough by itself. The second case switches DirectDeploy off so that only
    // the requestor can bring about the new entries; "." is jq's identity and leaves the tool file
    // as it is.
    struct Case {
        const char* name;
        const char* settings;  // jq over the mirror's settings
        const char* tool;      // and over its tool file
    } cases[] = {{"direct", ".DirectDeploy = true", "."},
                 {"relay kit", ".DirectDeploy = false", R"(.OperationRequestor = "ostrand RELAY kit")"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit("CKIVSettingsData", c.settings);
        edit("CKIVData", c.tool);
        writeXml(kDetails,
                 details(result("a.rpm", "true", "Success", "", "1") + result("b.fcexe", nullptr, "Failed")));
        CQVToolsSystemInventoryNS inventory;
        // old.rpm must be gone afterwards, since here the list is replaced and not merged.
        stored(inventory, {{"old.rpm", ""}});
        EXPECT_EQ(make()->updateDeployResults(inventory), 2);
        // The stored counts 1 and 3 are reset, so the total is 0 in spite of two new entries.
        // RebootRequiredAfterDeploy follows the node code 0, even though a.rpm's own entry says
        // "Yes".
        EXPECT_EQ(jqOf(inventory,
                       "[.ComponentCount, .FirmwareComponentCount, .SoftwareAndDriverComponentCount, "
                       ".HasFailedDependencies, .FailedComponents, .RebootRequiredAfterDeploy]"),
                  R"([0,0,0,true,["b.fcexe"],false])");
        EXPECT_EQ(
            jqOf(inventory, ".ComponentInventory"),
            R"([{"ComponentFileName":"a.rpm","ComponentName":"a.rpm description","ComponentType":"",)"
            R"("DeploymentResult":"Success","InstalledVersion":"2.0","PreviousInstalledVersion":"NotInstalled",)"
            R"("RebootRequired":"Yes","VersionInBaseline":""},)"
            R"({"ComponentFileName":"b.fcexe","ComponentName":"b.fcexe description","ComponentType":"",)"
            R"("DeploymentResult":"Failed","InstalledVersion":"2.0","PreviousInstalledVersion":"1.0",)"
            R"("RebootRequired":"No","VersionInBaseline":""}])");
    }
}

TEST_F(DeployResults, TheNodeCodeAndWhatTheFileLacks)
{
    // A result of 1 stands for an unreadable file as well as for an unknown code; the members tell
    // the two apart. The count is 5, the file's own, when there is no results element, and 1 + 3 =
    // 4 when there is one. 4294967297 is 2^32 + 1, so cut to 32 bits it would read as 1, a
    // required reboot.
    struct Case {
        const char* name;
        std::string file;  // empty: none
        int result;
        const char* members;  // jq of the node members and the count; null: the inventory untouched
    } cases[] = {
        {"no file", "", 1, nullptr},
        {"not XML", "<LOQInstallDetails>", 1, nullptr},
        {"no node code", details(result("a.rpm", "true"), nullptr), 1, R"(["Unknown",false,4])"},
        {"no component results", details("-", "1"), 3, R"(["SuccessRebootRequired",true,5])"},
        {"no components", details("", "3"), 4, R"(["UptoDate",false,4])"},
        {"an unknown code", details("-", "2"), 1, R"(["Unknown",false,5])"},
        {"no code at all", details("-", nullptr), 1, R"(["Unknown",false,5])"},
        // A code that is no integer is unknown, never a success (0) or a
        // reboot (1) read from its first digits or its low bits.
        {"an empty code", details("-", ""), 1, R"(["Unknown",false,5])"},
        {"a word", details("-", "error"), 1, R"(["Unknown",false,5])"},
        {"not available", details("-", "n/a"), 1, R"(["Unknown",false,5])"},
        {"digits and more", details("-", "1 reboot"), 1, R"(["Unknown",false,5])"},
        {"beyond an int", details("-", "4294967297"), 1, R"(["Unknown",false,5])"},
        {"a negative code", details("-", "-1"), 5, R"(["GeneralFailure",false,5])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the previous one's file, or "no file" would depend on its place
        // in the table.
        sh("rm -f " + kDetails);
        if (!c.file.empty()) {
            sh("mkdir -p /var/log/loq/localhost");
            // Written without a check for well-formed XML, as one of the cases is deliberately
            // broken.
            kivtest::writeFile(kDetails, c.file);
        }
        CQVToolsSystemInventoryNS inventory;
        stored(inventory, {{"a.rpm", ""}});
        // Taken before the call, to prove that a file that cannot be read changes nothing at all,
        // not even NodeStatus.
        const std::string before = jqOf(inventory);
        EXPECT_EQ(make()->updateDeployResults(inventory), c.result);
        if (c.members) {
            EXPECT_EQ(jqOf(inventory, "[.NodeStatus, .RebootRequiredAfterDeploy, .ComponentCount]"),
                      c.members);
        } else {
            EXPECT_EQ(jqOf(inventory), before);
        }
    }
    EXPECT_TRUE(logged(*log, "INFO", "The " + kDetails + " file does not exists."));
    EXPECT_TRUE(logged(*log, "INFO", "Error in reading the file " + kDetails));
    EXPECT_TRUE(logged(*log, "INFO", "ComponentResults section is empty in file " + kDetails));
    EXPECT_TRUE(logged(*log, "INFO", "No components found in " + kDetails));
}

TEST_F(DeployResults, AsTheFakeUpdateManagerWritesThem)
{
    kivtest::writeFile(std::string(kSource) + "/tool-1.0.rpm", "rpm");
    // The second tree uses the old file names, so the loop can run the whole path under both
    // namings.
    makeTree("/opt/kiv/old", "--old");
    for (bool newNames : {true, false}) {
        SCOPED_TRACE(newNames ? "new names" : "old names");
        const std::string tree = newNames ? kStaging : "/opt/kiv/old";
        const QString input = q(tree) + "/deployinputfile.txt";
        // No progress states and exit code 1, which the run below turns into 3.
        scenario(R"({"states":[],"rc":1})");
        CQVLOQAdapter adapter(q(tree), q(kSource), facade.get(), false, newNames);
        // Fatal on failure, because without this run there would be no install-details file from
        // this round to read.
        ASSERT_EQ(adapter.runQVLOQ({"-inputfileenc", input}, 300000,
                                   writeInput(QStringLiteral("SILENT=YES\nSOURCEPATH=") + kSource, input),
                                   QString()),
                  3);
        // Checks the fake's output by itself first. The path depends on the naming, so the wrong
        // flag would look in the wrong place.
        EXPECT_EQ(
            kivtest::run("xmllint --noout " + CQVLOQAdapter::getInstallDetailsFile(newNames).toStdString())
                .exitCode,
            0);
        CQVToolsSystemInventoryNS inventory;
        stored(inventory, {{"tool-1.0.rpm", ""}});
        // The same 3 as the run returned: the exit code and the node code in the file agree.
        EXPECT_EQ(adapter.updateDeployResults(inventory), 3);
        EXPECT_EQ(jqOf(inventory, "[.NodeStatus, .ComponentInventory[0].DeploymentResult, .ComponentCount]"),
                  R"(["SuccessRebootRequired","SuccessRebootRequired",4])");
    }
}

class Activation : public ReportTest {
protected:
    // An adapter whose last verify reading still listed a.rpm.
    std::unique_ptr<CQVLOQAdapter> afterVerify(bool offline = false)
    {
        Report report;
        // Two components are listed as needed, yet only a.rpm is expected among the pending names.
        // The activation cases rest on that, so it is checked here.
        const std::string needs = component("a.rpm", "A") + component("cp045011.exe", "SATA");
        report.needs = needs;
        plantReport(report);
        auto adapter = make(true, offline);
        // This reading fills the pending names. They live in the adapter, so the caller must go on
        // with this same object.
        EXPECT_EQ(read(*adapter, true).result, 0);
        EXPECT_EQ(adapter->getPendingComponentNames(), QStringList{"a.rpm"});
        return adapter;
    }
};

TEST_F(Activation, RebootPendingResultsBecomeSuccess)
{
    // With the flag clear, a.rpm keeps its result because the verify reading still listed it.
    // Either the flag or offline mode overrides that list and settles a.rpm too.
    struct Case {
        const char* name;
        bool allActivated;
        bool offline;
        const char* results;
    } cases[] = {
        {"flag clear: the pending name stays", false, false,
         R"(["SuccessRebootRequired","Success","Failed","Success"])"},
        {"flag set", true, false, R"(["Success","Success","Failed","Success"])"},
        {"offline", false, true, R"(["Success","Success","Failed","Success"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQVToolsSystemInventoryNS inventory;
        // Two spellings of a pending result are recognised, the code and the sentence, and in any
        // case. b.rpm and d.rpm are not on the pending list, so they become "Success" in each
        // case; "Failed" is never changed.
        stored(inventory, {{"a.rpm", "SuccessRebootRequired"},
                           {"b.rpm", "success, reboot required to activate NEW version"},
                           {"c.rpm", "Failed"},
                           {"d.rpm", "successrebootrequired"}});
        EXPECT_EQ(afterVerify(c.offline)->updateActivationResults(inventory, c.allActivated), 0);
        EXPECT_EQ(jqOf(inventory, "[.ComponentInventory[].DeploymentResult]"), c.results);
        // The node is set to "Success" even while a component is still pending or has failed.
        EXPECT_EQ(jqOf(inventory, ".NodeStatus"), R"("Success")");
    }

    // Nothing pending: 1 with the flag set, 0 without; no entries: 1.
    CQVToolsSystemInventoryNS done;
    // The first call finds nothing to change, so the same inventory can serve the second call with
    // the other flag.
    stored(done, {{"a.rpm", "Success"}});
    EXPECT_EQ(make()->updateActivationResults(done, true), 1);
    EXPECT_EQ(jqOf(done, ".NodeStatus"), R"("Success")");
    EXPECT_EQ(make()->updateActivationResults(done, false), 0);
    CQVToolsSystemInventoryNS empty;
    // An inventory without entries still gets its NodeStatus, although the answer is 1.
    EXPECT_EQ(make()->updateActivationResults(empty, true), 1);
    EXPECT_EQ(jqOf(empty, ".NodeStatus"), R"("Success")");
    EXPECT_TRUE(logged(*log, "INFO", "Failed to read ComponentInventory from systeminventory"));
}

}  // namespace
