// The inventory report in each form (golden outputs, byte for byte: after a
// deployment with its 20-dash header, after a staging with the 71-dash one and
// groups whose counts and lists disagree, a direct deploy) and the summary
// the report is written from.
#include "reportfixture.h"

namespace {

using namespace reporttest;

// After a deployment: every kind of component, one that is none of the kinds,
// one lacking most members, failed dependencies with two commas in a row and
// with an empty reason.
const char kDeployed[] = R"({
  "IsInstallerSuccess": true, "NodeStatus": "LOQ.1.0.DeployCompleted",
  "HasFailedDependencies": true, "HasOmittedComponents": false, "RebootRequiredAfterDeploy": true,
  "ComponentCount": 4, "SoftwareAndDriverComponentCount": 2, "FirmwareComponentCount": 1,
  "ComponentInventory": [
    {"ComponentFileName": "kzm-agent.zip", "ComponentName": "KZM agent", "ComponentType": "software",
     "DeploymentResult": "Success", "InstalledVersion": "3.1", "PreviousInstalledVersion": "3.0",
     "VersionInBaseline": "3.1", "RebootRequired": "No"},
    {"ComponentFileName": "cp1.fcexe", "ComponentName": "System ROM", "ComponentType": "FIRMWARE",
     "DeploymentResult": "Success", "InstalledVersion": "2.10", "PreviousInstalledVersion": "2.08",
     "VersionInBaseline": "2.10", "RebootRequired": "Yes"},
    {"ComponentFileName": "bios.bin", "ComponentName": "BIOS", "ComponentType": "bios",
     "DeploymentResult": "Success", "InstalledVersion": "1", "RebootRequired": "Yes"},
    {"ComponentFileName": "nic.vib", "ComponentType": "Driver", "InstalledVersion": "1.2",
     "VersionInBaseline": ""}
  ],
  "FailedDependencyComponents": [
    {"ComponentFileName": "raid.vib", "ComponentName": "RAID", "VersionInBaseline": "7.0",
     "ReasonForFailedDependency": "libA,,libB"},
    {"ComponentFileName": "x.vib", "ReasonForFailedDependency": ""}
  ]})";

// After a staging: no installer outcome (the long header), the software
// group's count 0 with two software components, the firmware group's count 2
// with none, the failed dependencies not shown while the flag is false.
const char kStaged[] = R"({
  "NodeStatus": "LOQ.1.0.StageCompleted",
  "HasFailedDependencies": false, "HasOmittedComponents": true, "RebootRequiredAfterDeploy": false,
  "ComponentCount": 2, "SoftwareAndDriverComponentCount": 0, "FirmwareComponentCount": 2,
  "ComponentInventory": [
    {"ComponentFileName": "a.zip", "ComponentName": "A", "ComponentType": "software",
     "DeploymentResult": "Success", "InstalledVersion": "1", "VersionInBaseline": "2", "RebootRequired": "No"},
    {"ComponentFileName": "b.zip", "ComponentName": "B", "ComponentType": "software", "InstalledVersion": "1"}
  ],
  "FailedDependencyComponents": [{"ComponentFileName": "c.zip", "ReasonForFailedDependency": "libC"}]})";

// A direct deploy: the components under one title with what each holds.
const char kDirect[] = R"({
  "IsInstallerSuccess": false, "NodeStatus": "LOQ.1.0.DeployStarted",
  "ComponentCount": 2, "SoftwareAndDriverComponentCount": 1, "FirmwareComponentCount": 1,
  "ComponentInventory": [
    {"ComponentFileName": "a.zip", "ComponentType": "software", "InstalledVersion": "1", "VersionInBaseline": ""},
    {"ComponentFileName": "cp2.fcexe", "ComponentType": "firmware", "DeploymentResult": "Failed",
     "PreviousInstalledVersion": "0.9", "VersionInBaseline": "1.0"}
  ]})";

class ReportInventory : public ReportTest {
protected:
    // The summary of an inventory in one form: its members sorted (jq -cS)
    // and whether data was found.
    std::string summary(const std::string& json, bool afterDeploy, bool* found = nullptr)
    {
        if (json.empty())
            kivtest::run("rm -f /opt/kiv/vital/CSystemInventory.json");
        else
            inventory(json);
        CReport report(facade.get(), QString(), false);
        const bool data = report.collectInventorySummary(afterDeploy);
        if (found)
            *found = data;
        return mirrortest::sorted(report.inventorySummary());
    }
    int fieldRecords(const std::string& key)
    {
        return log->count("INFO", "Field " + key + " does not exist in CSystemInventory namespace");
    }
};

TEST_F(ReportInventory, EachForm)
{
    settings(R"(.RequestStatus = "InstalledPendingReboot")");
    inventory(kDeployed);
    EXPECT_GOLDEN(generate(), "inventory_deploy.txt");
    EXPECT_TRUE(log->has("INFO", "Component bios.bin is not Software or Driver or Firmware"));

    settings(R"(.RequestStatus = "Staged")");
    inventory(kStaged);
    EXPECT_GOLDEN(generate(), "inventory_staging.txt");

    settings(R"(.RequestStatus = "Activated" | .DirectDeploy = true)");
    inventory(kDirect);
    EXPECT_GOLDEN(generate(), "inventory_direct.txt");
}

TEST_F(ReportInventory, SummaryOfTheMirrorsInventory)
{
    bool found = true;
    // Nothing there: four records in the plain form, six after a deployment.
    for (const std::string& json : {std::string(), std::string("{}")}) {
        EXPECT_EQ(summary(json, false, &found), "{}");
        EXPECT_FALSE(found);
    }
    for (const char* key :
         {"HasFailedDependencies", "HasOmittedComponents", "RebootRequiredAfterDeploy", "ComponentCount"})
        EXPECT_EQ(fieldRecords(key), 2) << key;
    EXPECT_EQ(fieldRecords("IsInstallerSuccess") + fieldRecords("SoftwareAndDriverComponentCount") +
                  fieldRecords("FailedDependencyComponents"),
              0);
    EXPECT_EQ(summary("{}", true, &found), "{}");
    EXPECT_EQ(fieldRecords("IsInstallerSuccess") + fieldRecords("NodeStatus"), 2);

    // A count of 0: the lists and group counts are not looked for.
    EXPECT_EQ(summary(R"({"ComponentCount":0,"ComponentInventory":[{"ComponentFileName":"a"}],
                          "SoftwareAndDriverComponentCount":1,"RebootRequiredAfterDeploy":true})",
                      false, &found),
              R"({"ComponentCount":0,"RebootRequiredAfterDeploy":"Yes"})");
    EXPECT_TRUE(found);
    EXPECT_EQ(fieldRecords("SoftwareAndDriverComponentCount"), 0);

    // No count: one flag is data enough.
    EXPECT_EQ(summary(R"({"HasOmittedComponents":false})", false, &found),
              R"({"HasOmittedComponents":"No"})");
    EXPECT_TRUE(found);
    EXPECT_EQ(summary(R"({"NodeStatus":"x"})", false, &found), "{}");
    EXPECT_FALSE(found) << "the node status counts after a deployment only";
    EXPECT_EQ(summary(R"({"NodeStatus":"x"})", true, &found), R"({"NodeStatus":"x"})");
    EXPECT_TRUE(found);

    // The failed dependencies only while the flag is true; the plain form
    // never takes the installer outcome or the node status.
    const int before = fieldRecords("FailedDependencyComponents");
    EXPECT_EQ(summary(R"({"HasFailedDependencies":false,"FailedDependencyComponents":[{"ComponentName":"a"}],
                          "IsInstallerSuccess":true,"NodeStatus":"n"})",
                      false),
              R"({"HasFailedDependencies":"No"})");
    EXPECT_EQ(summary(R"({"HasFailedDependencies":true})", false), R"({"HasFailedDependencies":"Yes"})");
    EXPECT_EQ(fieldRecords("FailedDependencyComponents"), before + 1);
    EXPECT_EQ(summary(R"({"HasFailedDependencies":true,"FailedDependencyComponents":[{"ComponentName":"a"}],
                          "IsInstallerSuccess":false,"ComponentCount":1,"FirmwareComponentCount":1})",
                      true),
              R"({"ComponentCount":1,"FailedDependencyComponents":[{"ComponentName":"a"}],)"
              R"("FirmwareComponentCount":1,"HasFailedDependencies":"Yes","IsInstallerSuccess":"No"})");
}

TEST_F(ReportInventory, SplitCopiesSevenMembers)
{
    HIntentList list;
    list.append(resttest::object(R"({"ComponentFileName":"a","ComponentType":"Software","Extra":"x"})"));
    list.append(
        resttest::object(R"({"ComponentFileName":"b","ComponentType":"firmware","RebootRequired":"Yes"})"));
    list.append(resttest::object(R"({"ComponentFileName":"c"})"));
    HIntentList software, firmware;
    CReport::splitComponentsByType(list, software, firmware);
    ASSERT_EQ(software.size(), 1);
    ASSERT_EQ(firmware.size(), 1);
    EXPECT_EQ(mirrortest::sorted(software[0]),
              R"({"ComponentFileName":"a","ComponentName":"","DeploymentResult":"","InstalledVersion":"",)"
              R"("PreviousInstalledVersion":"","RebootRequired":"","VersionInBaseline":""})");
    EXPECT_EQ(mirrortest::sorted(firmware[0]).find(R"("RebootRequired":"Yes")") != std::string::npos, true);
    EXPECT_TRUE(log->has("INFO", "Component c is not Software or Driver or Firmware"));
}

}  // namespace
