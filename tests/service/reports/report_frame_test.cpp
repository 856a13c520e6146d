// The frame of the report: the form of the inventory report by request state
// (compared without regard to case), the file report with the same bytes as
// the console's, and the deploy results file with its two hints.
#include <sys/stat.h>

#include "reportfixture.h"

namespace {

using namespace reporttest;

const char kResults[] = "/opt/kiv/tmp/logs/kiv_deploy_results.txt";

// Both forms tell apart: the deploy form adds the installer outcome and the
// node status.
const char kInventory[] = R"({"IsInstallerSuccess":true,"NodeStatus":"LOQ.1.0.DeployCompleted",
                              "HasOmittedComponents":false,"ComponentCount":0})";

class ReportFrame : public ReportTest {};

TEST_F(ReportFrame, InventoryFormByRequestState)
{
    enum Form { None, Staging, Deploy };
    const char* retry =
        R"([{"MessageID":"KIV.2.9.1.Success"},{"MessageID":"kiv.2.9.1.retrystageatscheduletime"}])";
    struct Case {
        const char* state;
        const char* messages;  // AdditionalMessageIDs
        Form form;
    } cases[] = {
        {"Staged", "[]", Staging},
        {"staged", "[]", Staging},
        {"Installing", "[]", Staging},
        {"Scheduled", R"([{"MessageID":"KIV.2.9.1.Success"}])", Staging},
        {"Scheduled", retry, None},
        {"SCHEDULED", retry, None},
        {"Idle", "[]", None},
        {"idle", "[]", None},
        {"Pending", "[]", None},
        {"Staging", "[]", None},
        {"StageFailed", "[]", None},
        {"scheduleFailed", "[]", None},
        {"InstalledPendingReboot", retry, Deploy},
        {"InstallFailed", "[]", Deploy},
        {"Activating", "[]", Deploy},
        {"Activated", "[]", Deploy},
        {"ActivateFailed", "[]", Deploy},
        {"Verifying", "[]", Deploy},
        {"", "[]", Deploy},
    };
    inventory(kInventory);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.state) + " " + k.messages);
        settings(std::string(".RequestStatus = \"") + k.state + "\" | .AdditionalMessageIDs = " + k.messages);
        const std::string out = generate();
        ASSERT_NE(lineOf(out, "Zem Security Mode"), "") << "the settings section comes first";
        const bool inventory = out.find(
                                   "\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n"
                                   "ComponentCount") != std::string::npos;
        EXPECT_EQ(inventory, k.form != None);
        EXPECT_EQ(lineOf(out, "HasOmittedComponents") != "", k.form != None);
        EXPECT_EQ(lineOf(out, "NodeStatus") != "", k.form == Deploy);
        EXPECT_EQ(lineOf(out, "IsInstallerSuccess") != "", k.form == Deploy);
    }
}

TEST_F(ReportFrame, FileReportHoldsTheConsolesBytes)
{
    settings(R"(.RequestStatus = "Activated")");
    inventory(kInventory);
    const std::string console = generate();
    ASSERT_NE(console.find("\n\n--------------------\n"), std::string::npos);

    kivtest::run("mkdir -p /opt/kiv/tmp/logs");
    const std::string path = "/opt/kiv/tmp/logs/report.txt";
    kivtest::writeFile(path, std::string(20000, 'x'));  // replaced, not written over
    {
        CReport report(facade.get(), QString::fromStdString(path), true);
        EXPECT_EQ(printed([&] { report.generate(false); }), "");
    }
    EXPECT_EQ(kivtest::readFile(path), console);
}

TEST_F(ReportFrame, DeployResultsFileAndItsHints)
{
    settings(R"(.RequestStatus = "InstalledPendingReboot")");
    inventory(kInventory);
    EXPECT_EQ(CReport::deployResultsPath().toStdString(), kResults);

    // The directory missing: one error record, no file, the short hint.
    EXPECT_EQ(CReport::writeDeployResults(facade.get()).toStdString(),
              "For more details use kiv -status command");
    EXPECT_FALSE(kivtest::fileExists(kResults));
    EXPECT_EQ(log->count("ERROR", std::string("Failed to open ") + kResults + " for writing"), 1);

    kivtest::run("mkdir -p /opt/kiv/tmp/logs");
    std::string printedText;
    const std::string hint =
        printed([&] { printedText = CReport::writeDeployResults(facade.get()).toStdString(); });
    EXPECT_EQ(hint, "") << "nothing on the console";
    EXPECT_EQ(printedText, std::string("For more details use kiv -status command or review ") + kResults);
    EXPECT_EQ(kivtest::readFile(kResults), generate());
    EXPECT_EQ(log->count("ERROR", std::string("Failed to open ") + kResults + " for writing"), 1);

    // Root's only whatever the umask, and a link at its place is not
    // written through.
    const mode_t before = ::umask(0);
    kivtest::run(std::string("echo untouched > /etc/kiv-victim && chmod 0644 /etc/kiv-victim && rm -f ") +
                 kResults + " && ln -s /etc/kiv-victim " + kResults);
    CReport::writeDeployResults(facade.get());
    ::umask(before);
    EXPECT_EQ(kivtest::readFile("/etc/kiv-victim"), "untouched\n");
    EXPECT_EQ(kivtest::run(std::string("stat -c '%F %a' ") + kResults).output, "regular file 600\n");
    EXPECT_EQ(kivtest::readFile(kResults), generate());
}

}  // namespace
