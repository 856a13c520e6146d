// The update manager's run against the fake (sim/loq) and the simulator,
// under faketime (50 times faster) for the 30 s wait after each run: its exit
// status as a run result and a node-status word (signal deaths included), the
// root variable, the masked output, the time-out; the version query with the
// security-state gate; the file set and the fixed paths.
#include <gtest/gtest.h>

#include <QDir>
#include <string>

#include "adapterfixture.h"

namespace {

using namespace adaptertest;

// Adds no members of its own, only a suite name over AdapterTest. Tests that start the fake set
// its scenario first, then run, then look at the records and the log.
class Run : public AdapterTest {};

TEST_F(Run, ExitStatusGivesTheRunResult)
{
    // Exit statuses 0, 1, 3, 255, 254 and 253 each have a result of their own, 2 to 7 in that
    // order. The other statuses tried here, 252, 2 and 7, fall to 1, as do deaths by signal.
    struct Case {
        const char* scenario;
        int result;
    } cases[] = {
        {R"({"rc":0})", 2},
        {R"({"rc":1})", 3},
        {R"({"rc":3})", 4},
        {R"({"rc":255})", 5},
        {R"({"rc":254})", 6},
        {R"({"rc":253})", 7},
        {R"({"rc":252})", 1},
        {R"({"rc":2})", 1},
        {R"({"rc":7})", 1},
        // A signal's number is no exit status: SIGHUP is not 1, SIGQUIT not 3.
        {R"({"signal":"SIGHUP"})", 1},
        {R"({"signal":"SIGQUIT"})", 1},
        {R"({"signal":"SIGKILL"})", 1},
    };
    // One adapter serves all rows, so a result left over from one run would show up where the
    // expected value changes.
    auto adapter = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        EXPECT_EQ(runStage(*adapter), c.result);
    }
    // The division gives the number of rows, 12, so each scenario must have led to one recorded
    // run, those that end in a signal included.
    EXPECT_EQ(runs().size(), sizeof cases / sizeof cases[0]);
    EXPECT_EQ(childProcesses(), 0);

    // The negative statuses are the same byte read as signed: -4 is 252, -3 is 253, -2 is 254 and
    // -1 is 255, and both forms must give the same word. 252 has its own word but shares result 1
    // with unknown statuses.
    struct Word {
        int exitStatus;
        const char* word;
        int result;
    } words[] = {{0, "Success", 2},
                 {1, "SuccessRebootRequired", 3},
                 {3, "UptoDate", 4},
                 {252, "CommandFailed", 1},
                 {-4, "CommandFailed", 1},
                 {253, "FailedToRunComponent", 7},
                 {-3, "FailedToRunComponent", 7},
                 {254, "BadParameter", 6},
                 {-2, "BadParameter", 6},
                 {255, "GeneralFailure", 5},
                 {-1, "GeneralFailure", 5},
                 {2, "Unknown", 1},
                 {129, "Unknown", 1}};
    for (const Word& w : words) {
        EXPECT_EQ(adapter->convertToRISNodeStatus(w.exitStatus), q(w.word)) << w.exitStatus;
        EXPECT_EQ(adapter->validateCommandResponse(w.exitStatus), w.result) << w.exitStatus;
    }
    EXPECT_TRUE(log->has("INFO", "In CQVLOQAdapter::validateCommandResponse():"));
    EXPECT_TRUE(log->has("INFO", "In CQVLOQAdapter::convertToRISNodeStatus():"));
}

TEST_F(Run, WorkingDirectoryRootVariableAndTheOutputMasked)
{
    // Stored before the loop because the password has to be known to the adapter for it to be
    // masked in the output of each row.
    adapter->setZemCredentials(q(resttest::kUser), q(resttest::kPassword));
    makeTree("/opt/kiv/old", "--old");
    // The rows pair the program names with the root variable: new names set LOQ_ROOT, old names
    // QVLOQ_ROOT, and an empty root sets neither.
    struct Case {
        const char* tree;
        bool newNames;
        const char* root;
        const char* variable;  // the one set, or none
    } cases[] = {{kStaging, true, "/opt/kiv/source", "LOQ_ROOT"},
                 {"/opt/kiv/old", false, "/opt/kiv/source", "QVLOQ_ROOT"},
                 {kStaging, true, "", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree + std::string(" ") + c.root);
        CQVLOQAdapter loq(q(c.tree), q(kSource), facade.get(), false, c.newNames);
        const std::string x64 = std::string(c.tree) + "/x64";
        const std::string program = x64 + (c.newNames ? "/loq_bin_x64" : "/qvloq_bin_x64");
        const QString input = q(x64) + "/../stageinputfile.txt";
        const QString key = writeInput(QStringLiteral("SILENT=YES\nSOURCEPATH=/opt/kiv/source"), input);
        // The output repeats the key, the stored password and URIs with
        // credentials, two on one line.
        scenario(R"({"stdout":"key )" + key.toStdString() + " password " + resttest::kPassword +
                 R"(\nhttps://admin:pw@zem/b.iso\ncopy https://a:p@ss w@h1/x to https://b:q@h2/y\nend",)" +
                 R"("stderr":"err )" + key.toStdString() + R"("})");
        // The log grows over the rows, so the count is taken before the run and compared with one
        // more afterwards.
        const int records = log->count("INFO", "Stopped File Watcher");
        // The scenario gives no exit status, and the expected 2 is the result of status 0. The
        // last argument is the root that ends up in the variable, or in none when it is empty.
        EXPECT_EQ(loq.runQVLOQ({"-overridedb", "-inputfileenc", input}, 300000, key, q(c.root)), 2);

        const Json::Value run = runs().back();
        EXPECT_FALSE(run.isMember("error")) << run["error"].asString();
        EXPECT_EQ(run["cwd"].asString(), x64);
        EXPECT_EQ(run["argv"][0].asString(), program);
        // A null pointer must not reach std::string, so it becomes an empty name. That differs
        // from both variable names, and the two checks below then require both variables to be
        // absent.
        const std::string variable = c.variable ? c.variable : "";
        EXPECT_EQ(run["root"]["LOQ_ROOT"].isNull(), variable != "LOQ_ROOT");
        EXPECT_EQ(run["root"]["QVLOQ_ROOT"].isNull(), variable != "QVLOQ_ROOT");
        if (c.variable) {
            EXPECT_EQ(run["root"][c.variable].asString(), c.root);
        }

        // The input path is logged as it was passed, with its "/x64/../" still in it.
        EXPECT_TRUE(logged(*log, "INFO",
                           "In runQVLOQ(); programName=" + program + " argList=-overridedb " +
                               "-inputfileenc " + input.toStdString()));
        // Masking runs up to the last @ before the host: "a:p@ss w@h1" leaves only "h1", although
        // the password holds an @ and a space. The two URIs on one line are masked apart, so the "
        // to " between them survives.
        EXPECT_TRUE(logged(*log, "INFO",
                           "output = [key <********> password <********>\n"
                           "https://<********>zem/b.iso\ncopy https://<********>h1/x to "
                           "https://<********>h2/y\nend] error = [err <********>]"));
        EXPECT_EQ(log->count("INFO", "Stopped File Watcher"), records + 1);
        EXPECT_EQ(log->text().find(key.toStdString()), std::string::npos) << "the key is never logged";
    }
    EXPECT_EQ(log->text().find(resttest::kPassword), std::string::npos);
}

TEST_F(Run, AnUpdateManagerThatNeverEndsTimesOut)
{
    scenario(R"({"hang":true,"states":[{"node":{"status_code":"LOQ.1.Started"},"hold":0}]})");
    auto adapter = make();
    // Result 1 is also what an unknown exit status gives, so the log line below is what tells a
    // time-out from a failed run.
    EXPECT_EQ(runStage(*adapter, 60000), 1);
    EXPECT_TRUE(log->has("INFO", "Timeout occurred = 60000"));
    EXPECT_TRUE(log->has("INFO", "Stopped File Watcher"));
    EXPECT_EQ(childProcesses(), 0);
    // A process that is no longer a child of the test would escape the count above, so this one
    // looks for the program by name.
    EXPECT_EQ(processesRunning("loq.py"), 0) << "no update manager is left";
    EXPECT_TRUE(log->has("INFO", "output = [] error = []"));
}

TEST_F(Run, VersionAndTheSecurityStateGate)
{
    // Results: 0 is accepted, 49 is a version that is too old or unreadable (7.3.9 fails where
    // 7.4.1 passes), 108 is one refused for the security state. The version keeps two parts, and
    // is kept even when refused, as with 7.3.
    struct Case {
        const char* version;  // the "-v" scenario
        int securityState;    // 0: the request fails
        int result;
        const char* loqVersion;
    } cases[] = {
        {R"({"stdout":"braxel manager 8.1.0\n"})", resttest::kHighSecurity, 0, "8.1"},
        {R"({"stdout":"  Braxel Manager   7.4.1  \n"})", resttest::kProduction, 0, "7.4"},
        {R"("7.3.9")", resttest::kProduction, 49, "7.3"},
        {R"("6.9")", resttest::kProduction, 49, "6.9"},
        {R"("7")", resttest::kProduction, 49, ""},
        {R"("x.y")", resttest::kProduction, 49, "x.y"},
        // Without the words the first 14 characters are dropped.
        {R"({"stdout":"8.1.0\n"})", resttest::kProduction, 49, ""},
        // One part: accepted above 7, the version stays unset.
        {R"("10")", resttest::kProduction, 0, ""},
        {R"("10")", resttest::kHighSecurity, 108, ""},
        {R"("7.4.1")", resttest::kHighSecurity, 108, "7.4"},
        {R"("8.0")", 5, 108, "8.0"},
        {R"("8.10")", 6, 0, "8.10"},
        {R"("7.4.1")", 0, 0, "7.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + std::string(" in state ") + std::to_string(c.securityState));
        scenario(std::string(R"({"version":)") + c.version + "}");
        // State 0 sets nothing, so the state of the row before stays in place; the failing request
        // keeps it from being read, and 7.4.1 passes.
        if (c.securityState)
            setSecurityState(c.securityState);
        resttest::ScriptedChannel::install();
        // Called in every row with true or false, so a failure asked for by one row does not carry
        // over to another.
        resttest::ScriptedChannel::failStatus(c.securityState == 0);
        auto loq = make();
        EXPECT_EQ(loq->getLOQVersion(), c.result);
        EXPECT_EQ(loq->version(), q(c.loqVersion));
        resttest::ScriptedChannel::remove();
    }
    setSecurityState(resttest::kProduction);
    const std::vector<std::vector<std::string>> calls = kivtest::fakeCalls("loq");
    // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::vector<std::string>{std::string(kStaging) + "/x64/loq_bin_x64", "-v"}));
    EXPECT_TRUE(log->has("INFO", "LOQ version : 8.1.0"));
}

TEST(Adapter, FileSetAndFixedPaths)
{
    // Built without a fixture, with a null facade and made-up paths, so what is asked of it below
    // must do without both.
    CQVLOQAdapter fresh(QStringLiteral("/s"), QStringLiteral("/src"), nullptr, false, true);
    EXPECT_EQ(fresh.files(), (QStringList{"qvoncfg", "loq_bin_x64", "libqvoncfg64.so", "loq_service_x64",
                                          "gatherlogs.sh", "zemrest", "zemrest_chan.so", "redfish.conf"}));
    EXPECT_TRUE(fresh.version().isEmpty());
    EXPECT_FALSE(fresh.hasFailedDependencies());
    // Old names change two entries and drop the last three, zemrest, zemrest_chan.so and
    // redfish.conf.
    CQVLOQAdapter old(QStringLiteral("/s"), QStringLiteral("/src"), nullptr, false, false);
    EXPECT_EQ(old.files(), (QStringList{"qvoncfg", "qvloq_bin_x64", "libqvoncfg64.so", "qvloq_service_x64",
                                        "gatherlogs.sh"}));

    // The preset text shows that the argument is overwritten, even with false as the first
    // argument.
    QString directory = QStringLiteral("kept");
    EXPECT_TRUE(fresh.getTempDirectory(false, directory));
    EXPECT_EQ(directory, QStringLiteral("/tmp/QVLOQ/"));
    EXPECT_EQ(CQVLOQAdapter::getLogDirectory(true), QStringLiteral("/var/log/loq/localhost"));
    EXPECT_EQ(CQVLOQAdapter::getLogDirectory(false), QStringLiteral("/var/qv/log/localhost"));
    EXPECT_EQ(CQVLOQAdapter::getInstallDetailsFile(true),
              QStringLiteral("/var/log/loq/localhost/LOQ_InstallDetails.xml"));
    EXPECT_EQ(CQVLOQAdapter::getInstallDetailsFile(false),
              QStringLiteral("/var/qv/log/localhost/QVLOQ_InstallDetails.xml"));
}

}  // namespace
