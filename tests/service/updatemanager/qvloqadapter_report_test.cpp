// The combined report: found by its whole name once only (offline also in
// the update manager's temporary directory), the components to install with
// the bundle's types and the tool's own package, the tool-build rule (rpm
// fake for the installed build), the SATA rule of verify runs, the failed
// dependencies with the signature failures, and the inventory results. By
// hand and as the fake update manager writes it (faketime for its run).
#include <gtest/gtest.h>

#include <string>

#include "reportfixture.h"

namespace {

using namespace adaptertest;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class CombinedReport : public ReportTest {};

TEST_F(CombinedReport, OneReportFoundByItsWholeName)
{
    // Each row plants the same report under the given names, so only name, place and the two flags
    // decide the result. A null record means that the row checks no log message.
    struct Case {
        const char* name;
        std::vector<std::string> files;      // in the staging directory
        std::vector<std::string> temporary;  // in /tmp/QVLOQ/localhost
        bool newNames;
        bool offline;
        int result;
        const char* record;  // logged
    } cases[] = {
        {"one",
         {"LOQ_Combined_Report_1.xml"},
         {},
         true,
         false,
         0,
         "Reading the report xml file /opt/kiv/staging/LOQ_Combined_Report_1.xml"},
        {"any case", {"loq_combined_report_1.XML"}, {}, true, false, 0, nullptr},
        {"old prefix, new names",
         {"QVLOQ_Combined_Report_1.xml"},
         {},
         true,
         false,
         1,
         "The combined report xml file does not exists in /opt/kiv/staging"},
        {"new prefix, old names", {"LOQ_Combined_Report_1.xml"}, {}, false, false, 1, nullptr},
        {"old names", {"QVLOQ_Combined_Report_1.xml"}, {}, false, false, 0, nullptr},
        {"the whole name",
         {"LOQ_Combined_Report_1.xml.bak", "xLOQ_Combined_Report_1.xml"},
         {},
         true,
         false,
         1,
         nullptr},
        {"two", {"LOQ_Combined_Report_1.xml", "LOQ_Combined_Report_2.xml"}, {}, true, false, 1, nullptr},
        {"online: not in the temporary directory",
         {},
         {"LOQ_Combined_Report_1.xml"},
         true,
         false,
         1,
         nullptr},
        {"offline: the temporary directory",
         {},
         {"LOQ_Combined_Report_1.xml"},
         true,
         true,
         0,
         "The combined report xml file was not found in default path checking in /tmp/QVLOQ/localhost path "
         "as well"},
        {"offline: two there",
         {},
         {"LOQ_Combined_Report_1.xml", "LOQ_Combined_Report_2.xml"},
         true,
         true,
         1,
         nullptr},
        {"offline: the staging directory first",
         {"LOQ_Combined_Report_1.xml"},
         {"LOQ_Combined_Report_2.xml", "LOQ_Combined_Report_3.xml"},
         true,
         true,
         0,
         nullptr},
    };
    Report report;
    report.needs = component("a.rpm", "A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The letter pairs match "combined" in any case, since one row plants a name in small
        // letters, and the leading star also catches "xLOQ_...". A report left from an earlier row
        // would count as a second one.
        sh(std::string("rm -rf /tmp/QVLOQ ") + kStaging + "/*[Cc][Oo][Mm][Bb][Ii][Nn][Ee][Dd]*");
        for (const std::string& file : c.files)
            plantReport(report, file);
        for (const std::string& file : c.temporary)
            plantReport(report, file, "/tmp/QVLOQ/localhost");
        auto adapter = make(c.newNames, c.offline);
        const Reading r = read(*adapter, false);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.files(), c.result == 0 ? "a.rpm" : "") << "the caller's list is cleared";
        if (c.record) {
            EXPECT_TRUE(logged(*log, "INFO", c.record));
        }
    }
    // Two reports in one directory are an error, not a choice of the newer one; both the staging
    // and the temporary directory have a row for this.
    EXPECT_TRUE(logged(*log, "ERROR", "There are multiple reports found, Staging will fail."));

    // A directory of the name does not count; a file that is not XML fails.
    sh(std::string("rm -rf ") + kStaging + "/*Combined* && mkdir " + kStaging + "/LOQ_Combined_Report_d.xml");
    EXPECT_EQ(read(*make(), false).result, 1);
    // The directory made above is still there. That the message below names
    // LOQ_Combined_Report_1.xml shows that this file was taken as the only report and failed in
    // parsing, as its elements are never closed.
    kivtest::writeFile(std::string(kStaging) + "/LOQ_Combined_Report_1.xml", "<LOQCombinedReport><system>");
    EXPECT_EQ(read(*make(), false).result, 1);
    EXPECT_TRUE(
        logged(*log, "INFO", "Error in reading the mapping file /opt/kiv/staging/LOQ_Combined_Report_1.xml"));
}

// Offline the update manager's temporary directory below /tmp is read only
// when root made it and nobody else can write it; a report that is a link is
// read nowhere.
TEST_F(CombinedReport, TheTemporaryDirectoryOnlyWhenItIsRootsOwn)
{
    Report report;
    report.needs = component("a.rpm", "A");
    struct Case {
        const char* setUp;  // after the report was planted in /tmp/QVLOQ/localhost
        int result;
        const char* error;
    };
    // The first row changes nothing and proves that the planted tree is accepted as it is. The
    // second changes only the parent, so every step of the path below /tmp matters, not just the
    // last. In the fourth root makes the new parent, which leaves the link as the sole reason; in
    // the fifth both directories are in order and the report itself is the link.
    const Case cases[] = {
        {"true", 0, nullptr},
        {"chown 65534 /tmp/QVLOQ", 1,
         "The combined report directory /tmp/QVLOQ/localhost/ is not used: /tmp/QVLOQ is owned by user "
         "65534"},
        {"chmod 0777 /tmp/QVLOQ/localhost", 1,
         "The combined report directory /tmp/QVLOQ/localhost/ is not used: /tmp/QVLOQ/localhost is writable "
         "by "
         "group or others"},
        {"mv /tmp/QVLOQ /tmp/elsewhere && mkdir /tmp/QVLOQ && ln -s /tmp/elsewhere/localhost "
         "/tmp/QVLOQ/localhost",
         1,
         "The combined report directory /tmp/QVLOQ/localhost/ is not used: /tmp/QVLOQ/localhost is a link"},
        {"mv /tmp/QVLOQ/localhost/LOQ_Combined_Report_1.xml /tmp/r.xml && ln -s /tmp/r.xml "
         "/tmp/QVLOQ/localhost/LOQ_Combined_Report_1.xml",
         1,
         "The combined report xml file /tmp/QVLOQ/localhost/LOQ_Combined_Report_1.xml is a link or larger "
         "than "
         "67108864 bytes; not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setUp);
        // The staging directory is searched first, so a report there would hide the temporary one.
        // The two places that rows move things to must go as well: with /tmp/elsewhere still
        // present, mv would put the directory inside it instead of renaming it.
        sh(std::string("rm -rf /tmp/QVLOQ /tmp/elsewhere /tmp/r.xml ") + kStaging + "/*Combined*");
        plantReport(report, "LOQ_Combined_Report_1.xml", "/tmp/QVLOQ/localhost");
        sh(c.setUp);
        const Reading r = read(*make(true, true), false);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.files(), c.result == 0 ? "a.rpm" : "");
        if (c.error) {
            EXPECT_TRUE(logged(*log, "ERROR", c.error)) << log->text();
        }
    }
    // These paths lie outside the staging directory; left behind, they could be found by a later
    // offline reading.
    sh("rm -rf /tmp/QVLOQ /tmp/elsewhere /tmp/r.xml");
}

TEST_F(CombinedReport, StageReadingTakesTheBundlesTypesAndTheToolsPackage)
{
    // Two entries have a name beginning with "braxel tools" in different capitals. The first one
    // in the report becomes the tool's package, and both stay in the list to install.
    const std::string needs =
        component("a.rpm", "A", "1.0", "Software") +
        component("kiv-3.0.0-1.linux.x86_64.rpm", "braxel tools for Linux", "3.0.0", "Software") +
        component("b.fcexe", "B", "2.0", "Firmware") +
        component("kiv-other.rpm", "Braxel Tools again", "3.1", "Software");
    Report report;
    report.needs = needs;
    // A later entry of one name wins; one without a type is not mapped.
    report.inventory =
        element("component", element("filename", "a.rpm") + element("typeofcomponent", "Firmware")) +
        element("component", element("filename", "a.rpm") + element("typeofcomponent", "Driver")) +
        element("component", element("filename", "b.fcexe")) +
        element("component", element("filename", "B.FCEXE") + element("typeofcomponent", "Software"));
    plantReport(report);
    auto adapter = make();
    Reading r = read(*adapter, false, false, true);
    ASSERT_EQ(r.result, 0);
    // The components keep the order of the report, which the indexes 0 and 2 below depend on.
    EXPECT_EQ(r.files(), "a.rpm,kiv-3.0.0-1.linux.x86_64.rpm,b.fcexe,kiv-other.rpm");
    EXPECT_FALSE(r.nothingToInstall);
    EXPECT_TRUE(r.toolFound);
    EXPECT_EQ(r.toolFile, QStringLiteral("kiv-3.0.0-1.linux.x86_64.rpm"));
    bool ok = false;
    EXPECT_EQ(r.components[0]->getString(QStringLiteral("typeofcomponent"), ok), QStringLiteral("Driver"));
    EXPECT_EQ(r.components[2]->getString(QStringLiteral("typeofcomponent"), ok), QStringLiteral("Firmware"));

    CQVToolsSystemInventoryNS inventory;
    EXPECT_EQ(adapter->getInventoryResults(inventory), 0);
    // The identifiers and the component list are cut out to leave the summary. The counts follow
    // the mapped types: one Firmware (b.fcexe) and three Software or Driver (a.rpm as Driver and
    // the two tool packages).
    EXPECT_EQ(
        jqOf(inventory, "del(.\"@odata.id\", .\"@odata.context\", .ComponentInventory)"),
        R"({"ComponentCount":4,"FirmwareComponentCount":1,"HasFailedDependencies":false,)"
        R"("HasOmittedComponents":false,"NodeStatus":"ReadyToDeploy","RebootRequiredAfterDeploy":false,)"
        R"("SoftwareAndDriverComponentCount":3})");
    EXPECT_EQ(jqOf(inventory, ".ComponentInventory[0]"),
              R"({"ComponentFileName":"a.rpm","ComponentName":"A","ComponentType":"Driver",)"
              R"("InstalledVersion":"0.9","RebootRequired":"No","VersionInBaseline":"1.0"})");

    // A flag the caller set already keeps its name; without an inventory
    // report nothing is mapped.
    report.inventory.clear();
    plantReport(report);
    // The third argument is the caller's flag, set beforehand. It stays true, but the file name is
    // not filled in although the report still holds the tool's package.
    r = read(*make(), false, true);
    EXPECT_TRUE(r.toolFound);
    EXPECT_TRUE(r.toolFile.isEmpty());
    EXPECT_EQ(r.components[0]->getString(QStringLiteral("typeofcomponent"), ok), QStringLiteral("Software"));
    EXPECT_TRUE(logged(*log, "INFO", "There are no components in inventory report"));
}

TEST_F(CombinedReport, NothingToInstallAndTheReportFlags)
{
    // One adapter reads all three reports in turn, so state left by one reading shows in the next.
    // The failed-dependency flag set by the first report outlives the second, which has no system
    // element, and is cleared only by the third.
    auto adapter = make();
    // An empty needs_install reads as missing.
    Report report;
    report.hasFailed = true;
    report.omitted = true;
    plantReport(report);
    Reading r = read(*adapter, true);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.nothingToInstall);
    EXPECT_EQ(r.files(), "");
    EXPECT_TRUE(logged(*log, "INFO", "needs to install components is empty in the combined report"));
    EXPECT_TRUE(adapter->hasFailedDependencies());

    // No system element: the flags stay, nothing is to install.
    Report bare;
    bare.system = false;
    plantReport(bare);
    r = read(*adapter, false);
    EXPECT_TRUE(r.nothingToInstall);
    EXPECT_TRUE(adapter->hasFailedDependencies());
    EXPECT_TRUE(logged(*log, "INFO", "The content inside system tag is empty"));
    EXPECT_TRUE(logged(*log, "INFO",
                       "Failed to read failed dependency components from report xml file "
                       "/opt/kiv/staging/LOQ_Combined_Report_1.xml"));
    CQVToolsSystemInventoryNS inventory;
    EXPECT_EQ(adapter->getInventoryResults(inventory), 0);
    // Without a system element the result has just the count, although the adapter still reports
    // failed dependencies and the call returns 0.
    EXPECT_EQ(jqOf(inventory, "del(.\"@odata.id\", .\"@odata.context\")"), R"({"ComponentCount":0})");

    // A needs_install element without components.
    report.needs = "<other/>";
    report.hasFailed = false;
    plantReport(report);
    r = read(*adapter, false, false, true);
    EXPECT_FALSE(r.nothingToInstall);
    EXPECT_FALSE(adapter->hasFailedDependencies());
    EXPECT_TRUE(logged(*log, "INFO", "There are no needs install components in the combined report"));
}

TEST_F(CombinedReport, InventoryEntries)
{
    // The last two arguments are the reboot word and the installed version; an empty string writes
    // an empty element, a null pointer leaves the element out. Both forms of a missing version
    // must read as "NotInstalled", and both forms of a missing reboot word as an empty one.
    const std::string needs = component("s.rpm", "S", "1", "software", "No", "") +
                              component("d.zip", "D", "2", "DRIVER", "required", nullptr) +
                              component("f.fcexe", "F", "3", "Firmware", "Yes") +
                              component("o.bin", "O", "4", "Other", "") +
                              // The last without reboot_required still counts.
                              component("l.rpm", "L", "5", "Software", nullptr);
    Report report;
    report.needs = needs;
    plantReport(report);
    auto adapter = make();
    ASSERT_EQ(read(*adapter, false).result, 0);
    CQVToolsSystemInventoryNS inventory;
    EXPECT_EQ(adapter->getInventoryResults(inventory), 0);
    // Types are compared without regard to case: "software", "DRIVER" and "Software" make three,
    // "Firmware" one. "Other" counts only in the total, hence 5 and not 4. One component that asks
    // for a reboot is enough to set the flag for all.
    EXPECT_EQ(jqOf(inventory,
                   "[.ComponentCount, .SoftwareAndDriverComponentCount, .FirmwareComponentCount, "
                   ".RebootRequiredAfterDeploy]"),
              "[5,3,1,true]");
    // The reboot words come out as the report wrote them, so "required" stays in small letters
    // although it was understood for the flag above.
    EXPECT_EQ(
        jqOf(inventory, "[.ComponentInventory[] | [.ComponentFileName, .InstalledVersion, .RebootRequired]]"),
        R"([["s.rpm","NotInstalled","No"],["d.zip","NotInstalled","required"],["f.fcexe","0.9","Yes"],)"
        R"(["o.bin","0.9",""],["l.rpm","0.9",""]])");

    // Reboot words only "Yes" and "Required".
    const std::string quiet = component("s.rpm", "S", "1", "Software", "no") + component("t.rpm", "T");
    report.needs = quiet;
    plantReport(report);
    auto second = make();
    ASSERT_EQ(read(*second, false).result, 0);
    CQVToolsSystemInventoryNS other;
    EXPECT_EQ(second->getInventoryResults(other), 0);
    EXPECT_EQ(jqOf(other, "[.ComponentCount, .RebootRequiredAfterDeploy]"), "[2,false]");
}

TEST_F(CombinedReport, FailedDependenciesAndSignatureFailures)
{
    // The capitals at both ends are deliberate: x.rpm must still be recognised as a signature
    // failure below, whatever the case of the text.
    const std::string signature =
        "SIGNATURE validation failed on this component.Please download it from www.braxel.example AGAIN";
    Report report;
    const std::string needs = component("a.rpm", "A");
    report.needs = needs;
    report.hasFailed = true;
    // Four shapes of a failed component: x.rpm with the signature text as its only dependency,
    // y.rpm with two dependencies, z.rpm with no list at all, and w.rpm with one ordinary
    // dependency.
    report.failed =
        element("component",
                element("filename", "x.rpm") + element("name", "X") + element("version", "1") +
                    element("failed_dependencies_list", element("failed_dependency", signature))) +
        element("component",
                element("filename", "y.rpm") + element("name", "Y") + element("version", "2") +
                    element("failed_dependencies_list",
                            element("failed_dependency", "libz") + element("failed_dependency", "libc"))) +
        element("component", element("filename", "z.rpm") + element("name", "Z") + element("version", "3")) +
        element("component", element("filename", "w.rpm") + element("name", "W") + element("version", "4") +
                                 element("failed_dependencies_list", element("failed_dependency", "libw")));
    plantReport(report);
    auto adapter = make();
    ASSERT_EQ(read(*adapter, false).result, 0);
    EXPECT_TRUE(logged(*log, "INFO", "Reading 4 number of failed dependency components"));
    HIntentList failed = adapter->getFailedDependencyComponents();
    ASSERT_EQ(failed.size(), 4);
    // jqOf works on an intent and not on a bare list, so the list is put under a key of its own
    // first.
    CHIntent holder;
    holder.setHIntentList(QStringLiteral("f"), failed);
    // A reason is given only where exactly one dependency is listed: x.rpm and w.rpm have theirs,
    // while y.rpm with two and z.rpm with none get an empty text.
    EXPECT_EQ(jqOf(holder, "[.f[] | .ReasonForFailedDependency]"),
              "[\"" + signature + "\",\"\",\"\",\"libw\"]");
    EXPECT_EQ(jqOf(holder, ".f[0]"), R"({"ComponentFileName":"x.rpm","ComponentName":"X",)"
                                     R"("ReasonForFailedDependency":")" +
                                         signature + R"(","VersionInBaseline":"1"})");

    CQVToolsSystemInventoryNS inventory;
    // 80 stands for at least one signature failure. It is no sign of missing data: callers get the
    // filled inventory together with it, as the next check shows.
    EXPECT_EQ(adapter->getInventoryResults(inventory), 80) << "after writing every member";
    // All four failed components are listed, but only x.rpm is listed again among the verification
    // failures; an ordinary missing dependency does not put a component there.
    EXPECT_EQ(jqOf(inventory,
                   "[.ComponentCount, .HasFailedDependencies, (.FailedDependencyComponents | length), "
                   "[.FailedDependencyVerificationFailedComponents[].ComponentFileName]]"),
              R"([1,true,4,["x.rpm"]])");

    // Every component failed its signature: nothing left to install, the
    // failure still counts.
    report.needs = "";
    plantReport(report);
    auto empty = make();
    ASSERT_EQ(read(*empty, false).result, 0);
    CQVToolsSystemInventoryNS none;
    // The reading itself gave 0 and there is no component to count, so this return value is the
    // only thing that still tells the caller of the failure.
    EXPECT_EQ(empty->getInventoryResults(none), 80);
    EXPECT_EQ(jqOf(none, ".ComponentCount"), "0");

    // Without the flag the failed-dependency report is not read.
    report.hasFailed = false;
    report.needs = needs;
    plantReport(report);
    auto unflagged = make();
    ASSERT_EQ(read(*unflagged, false).result, 0);
    EXPECT_TRUE(unflagged->getFailedDependencyComponents().isEmpty());
    CQVToolsSystemInventoryNS plain;
    EXPECT_EQ(unflagged->getInventoryResults(plain), 0);
    EXPECT_EQ(
        jqOf(plain,
             "[has(\"FailedDependencyComponents\"), has(\"FailedDependencyVerificationFailedComponents\")]"),
        "[false,false]");
}

TEST_F(CombinedReport, TheToolsOwnPackageIsNotRewrittenWithALowerBuild)
{
    // The offered file always has release 7. With 2.9.1 installed, 2.9.0 is blocked; for the same
    // version the release decides: 7 over 5 stays, 7 over 9 is blocked. With no package installed
    // 2.9.1 is blocked, but 2.10.0 and 3.0 stay, so the parts are compared as numbers (as text
    // "2.10" would sort below "2.9") and a missing third part does no harm. Verify runs follow the
    // same rule.
    struct Case {
        const char* version;
        const char* installedRelease;  // of the installed package (rpm fake); null: not installed
        bool verify;
        bool stays;
    } cases[] = {
        {"2.9.0", "5.linux", false, false}, {"2.10.0", nullptr, false, true},
        {"3.0", nullptr, false, true},      {"2.9.1", "5.linux", false, true},
        {"2.9.1", "9.linux", false, false}, {"2.9.1", nullptr, false, false},
        {"2.9.0", "5.linux", true, false},  {"2.9.1", "5.linux", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) +
                     (c.installedRelease ? std::string(" over ") + c.installedRelease : "") +
                     (c.verify ? " verify" : " stage"));
        // CGlobal is shared by the whole process, so without a reset what one row found out about
        // the installed build could decide the next.
        CGlobal::resetComponentBuildCheck();
        kivtest::setFakeState(c.installedRelease
                                  ? std::string(R"({"rpm":{"packages":{"kiv":{"VERSION":"2.9.1",)") +
                                        R"("RELEASE":")" + c.installedRelease + R"("}}}})"
                                  : "{}");
        const std::string file = std::string("kiv-") + c.version + "-7.linux.x86_64.rpm";
        // Only the first tool package is looked at.
        const std::string needs = component(file, "Braxel Tools", c.version) +
                                  component("kiv-2.0.0-1.linux.x86_64.rpm", "Braxel Tools", "2.0.0");
        Report report;
        report.needs = needs;
        plantReport(report);
        const std::string skipped =
            "Skipping KIV component[" + file + "] to block rewrite to lower build number";
        // Several rows offer the same file and would log the same text, so the records are counted
        // from here on and not merely searched for.
        const int skips = loggedCount(*log, "INFO", skipped);
        auto adapter = make();
        const Reading r = read(*adapter, c.verify);
        ASSERT_EQ(r.result, 0);
        // The 2.0.0 package is older than anything installed and still stays in each row: once the
        // first tool package has been judged, the others pass unchecked.
        EXPECT_EQ(r.files(), (c.stays ? file + "," : std::string()) + "kiv-2.0.0-1.linux.x86_64.rpm");
        // The negated flag adds as 0 or 1: a blocked package must log exactly one more record, one
        // that stays none.
        EXPECT_EQ(loggedCount(*log, "INFO", skipped), skips + !c.stays);

        // Alone, a blocked package leaves nothing to install; in a verify
        // run that reads as up to date.
        const std::string alone = component(file, "Braxel Tools", c.version);
        report.needs = alone;
        plantReport(report);
        auto single = make();
        const Reading s = read(*single, c.verify);
        EXPECT_EQ(s.files(), c.stays ? file : "");
        // In a stage run a blocked package also leaves an empty list, but the flag stays false, so
        // a caller must not take an empty list and this flag for the same thing.
        EXPECT_EQ(s.nothingToInstall, c.verify && !c.stays);
    }
    // Keeps the last row's finding from reaching the tests that run after this one in the same
    // process.
    CGlobal::resetComponentBuildCheck();
}

TEST_F(CombinedReport, ALoneSataDriverPackageIsNothingToInstallInAVerifyRun)
{
    struct Case {
        std::string needs;
        bool verify;
        bool nothing;
        const char* pending;  // the components still to install after the reboot
    } cases[] = {
        {component("cp045011.exe", "SATA"), true, true, ""},
        {component("CP045011.exe", "SATA in capitals"), true, false, ""},
        {component("cp045011.exe", "SATA") + component("cp047034.exe", "SATA"), true, false, ""},
        {component("cp045011.exe", "SATA") + component("a.rpm", "A") + component("b.rpm", "B"), true, false,
         "a.rpm,b.rpm"},
        {component("a.rpm", "A"), true, false, ""},
        {component("cp045011.exe", "SATA"), false, false, ""},
        {component("cp045011.exe", "SATA") + component("a.rpm", "A"), false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needs + (c.verify ? " verify" : " stage"));
        Report report;
        report.needs = c.needs;
        plantReport(report);
        auto adapter = make();
        const Reading r = read(*adapter, c.verify);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.nothingToInstall, c.nothing);
        // The names are joined so that one comparison checks their number, their order and that
        // the SATA package is not among them.
        EXPECT_EQ(adapter->getPendingComponentNames().join(QLatin1Char(',')).toStdString(), c.pending);
    }
    EXPECT_TRUE(logged(*log, "INFO", "SATA drivers are present"));
    EXPECT_TRUE(logged(*log, "INFO", "names of needs_install field components b.rpm"));
}

TEST_F(CombinedReport, AsTheFakeUpdateManagerWritesIt)
{
    // One software and one firmware file, which the report must bring back as the two components
    // to install and the counts [2,1,1] below.
    kivtest::writeFile(std::string(kSource) + "/tool-1.0.rpm", "rpm");
    kivtest::writeFile(std::string(kSource) + "/nic.fcexe", "fw");
    const QString input = QString::fromLatin1(kStaging) + "/stageinputfile.txt";
    const QString text =
        QStringLiteral("SILENT=YES\nSOURCEPATH=") + kSource +
        "\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=" + kStaging;
    struct Case {
        const char* where;
        bool offline;
        int result;
    } cases[] = {{"reportdir", false, 0}, {"tmp", true, 0}, {"tmp", false, 1}, {"both", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + (c.offline ? " offline" : ""));
        // Every row runs the fake update manager anew. Reports of the row before would turn one
        // into several, or be found where this row expects none.
        sh(std::string("rm -rf /tmp/QVLOQ ") + kStaging + "/LOQ_Combined_Report*");
        scenario(std::string(R"({"states":[],"combinedReport":{"where":")") + c.where + R"("}})");
        auto adapter = make(true, c.offline);
        // The run has to end with 2 before the report is read; the assertion stops the test
        // otherwise, since a missing report would then say nothing about the search.
        ASSERT_EQ(adapter->runQVLOQ({"-overridedb", "-inputfileenc", input}, 300000, writeInput(text, input),
                                    q(kSource)),
                  2);
        const Reading r = read(*adapter, false);
        EXPECT_EQ(r.result, c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(r.files(), "nic.fcexe,tool-1.0.rpm");
        CQVToolsSystemInventoryNS inventory;
        EXPECT_EQ(adapter->getInventoryResults(inventory), 0);
        EXPECT_EQ(
            jqOf(inventory, "[.ComponentCount, .SoftwareAndDriverComponentCount, .FirmwareComponentCount]"),
            "[2,1,1]");
        // Checks that the reports are well-formed on their own, apart from what the adapter
        // accepts. A pattern without a match stays in the loop as plain text, which the -e test
        // skips. Error output is joined in, so a parser message as well as "bad" makes the result
        // non-empty.
        EXPECT_EQ(kivtest::run("for f in /opt/kiv/staging/LOQ_Combined_Report* "
                               "/tmp/QVLOQ/localhost/LOQ_Combined_Report*; do [ -e \"$f\" ] || continue; "
                               "xmllint --noout \"$f\" || echo bad; done 2>&1")
                      .output,
                  "");
    }
}

}  // namespace
