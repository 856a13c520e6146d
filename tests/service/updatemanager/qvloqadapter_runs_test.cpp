// The stage, deploy and verify runs through the fake update manager, which
// deciphers the input file alone and records its text (the password as its
// SHA-256) and arguments: the exact texts and argument vectors, values that
// would add lines refused, a file that cannot be written, and the results
// the runs derive from the exit status and the combined report. The settings
// come from the mirror; under faketime for the 30 s wait after each run.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <string>
#include <vector>

#include "runfixture.h"

namespace {

using namespace adaptertest;

// Adds no members to RunTest. The tests compare what the fake recorded of a run with what the
// adapter returned and logged for it.
class Runs : public RunTest {};

TEST_F(Runs, InputTextAndArgumentsOfEachMode)
{
    // The four installation options as a jq assignment.
    auto options = [](bool software, bool firmware, bool rewrite, bool downgrade) {
        // jq needs the bare words true and false, while a bool added to a std::string would not be
        // spelled out.
        auto word = [](bool on) { return on ? "true" : "false"; };
        return std::string(".InstallationOptions = {SoftwareOnly: ") + word(software) +
               ", FirmwareOnly: " + word(firmware) + ", Rewrite: " + word(rewrite) +
               ", Downgrade: " + word(downgrade) + "}";
    };
    // Software and firmware only together cancel out: stage with all four options writes FORCEALL,
    // REWRITE and DOWNGRADE but neither SOFTWAREONLY nor ROMONLY. Verify writes none of the first
    // three, so with all four options its text ends at REPORTDIR, and with firmware and rewrite it
    // gains just ROMONLY.
    struct Case {
        const char* name;
        const char* mode;
        bool newNames;
        const char* version;
        std::string settings;  // jq over the mirror's settings
        const char* password;  // stored with the user "admin"; null: no credentials
        // The whole text, where the order of lines counts. DEBUGLOGDIR leads it for new names
        // only, and the [TARGETS] block ends it only from 8.1 on with a password that is not
        // empty; 8.0 with credentials gets no such block.
        std::string text;
        // The vector without the program. Only the stage rows carry -overridedb, and
        // -ignore_warnings comes from the IgnoreWarnings setting of one deploy row.
        Strings arguments;
    } cases[] = {
        {"deploy, old names, all clear",
         "Deploy",
         false,
         "7.6",
         ".",
         nullptr,
         "SILENT=YES\nSOURCEPATH=/opt/kiv/source",
         {"-inputfileenc", "/opt/kiv/old/deployinputfile.txt"}},
        {"verify with all four options",
         "Verify",
         true,
         "7.6",
         options(true, true, true, true),
         nullptr,
         "DEBUGLOGDIR=/opt/kiv/stagingroot/loqdebuglogdir\nSILENT=YES\nSOURCEPATH=/opt/kiv/"
         "source\nDRYRUN=YES\n"
         "COMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=/opt/kiv/staging",
         {"-inputfileenc", "/opt/kiv/staging/verifyinputfile.txt"}},
        {"stage with all four options",
         "Stage",
         false,
         "7.6",
         options(true, true, true, true),
         nullptr,
         "SILENT=YES\nSOURCEPATH=/opt/kiv/source\nDRYRUN=YES\nCOMBINED_REPORT=YES\n"
         "ONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=/opt/kiv/old\nFORCEALL=YES\nREWRITE=YES\nDOWNGRADE=YES",
         {"-overridedb", "-inputfileenc", "/opt/kiv/old/stageinputfile.txt"}},
        {"verify, firmware only",
         "Verify",
         false,
         "7.6",
         options(false, true, true, false),
         nullptr,
         "SILENT=YES\nSOURCEPATH=/opt/kiv/source\nDRYRUN=YES\nCOMBINED_REPORT=YES\n"
         "ONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=/opt/kiv/old\nROMONLY=YES",
         {"-inputfileenc", "/opt/kiv/old/verifyinputfile.txt"}},
        {"deploy direct, software only, ignoring warnings",
         "Deploy",
         false,
         "7.6",
         options(true, false, false, true) + " | .DirectDeploy = true | .IgnoreWarnings = true",
         nullptr,
         "SILENT=YES\nSOURCEPATH=/opt/kiv/source\nONFAILEDDEPENDENCY=OMITCOMPONENT\nSOFTWAREONLY=YES\n"
         "DOWNGRADE=YES",
         {"-ignore_warnings", "-inputfileenc", "/opt/kiv/old/deployinputfile.txt"}},
        {"no installation options",
         "Stage",
         false,
         "7.6",
         "del(.InstallationOptions)",
         nullptr,
         "SILENT=YES\nSOURCEPATH=/opt/kiv/source\nDRYRUN=YES\nCOMBINED_REPORT=YES\n"
         "ONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=/opt/kiv/old",
         {"-overridedb", "-inputfileenc", "/opt/kiv/old/stageinputfile.txt"}},
        {"8.1 with credentials",
         "Deploy",
         false,
         "8.1",
         ".",
         "p=ss w0rd",
         "SILENT=YES\nSOURCEPATH=/opt/kiv/source\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\n"
         "ZEM_USERNAME=admin\nZEM_PASSWORD=" +
             digest("p=ss w0rd") + "\n[END]",
         {"-inputfileenc", "/opt/kiv/old/deployinputfile.txt"}},
        {"8.0 with credentials",
         "Deploy",
         false,
         "8.0",
         ".",
         "pw",
         "SILENT=YES\nSOURCEPATH=/opt/kiv/source",
         {"-inputfileenc", "/opt/kiv/old/deployinputfile.txt"}},
        {"8.1 with an empty password",
         "Deploy",
         false,
         "8.1",
         ".",
         "",
         "SILENT=YES\nSOURCEPATH=/opt/kiv/source",
         {"-inputfileenc", "/opt/kiv/old/deployinputfile.txt"}},
        {"new names, no staging directory",
         "Deploy",
         true,
         "7.6",
         ".",
         nullptr,
         "DEBUGLOGDIR=/opt/kiv/staging\nSILENT=YES\nSOURCEPATH=/opt/kiv/source",
         {"-inputfileenc", "/opt/kiv/staging/deployinputfile.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh mirror, as the edits below change it in place: without
        // this, a DirectDeploy set or InstallationOptions deleted by one row would shape the text
        // of the next.
        sh("rm -f /opt/kiv/vital/*.json");
        mirrorDefaults();
        edit("CKIVSettingsData", c.settings);
        // The row's name decides the setting: one containing "no staging" gets an empty directory,
        // so renaming that row changes what it tests. With the directory set, DEBUGLOGDIR is its
        // loqdebuglogdir; when it is empty, the adapter's own tree is used.
        edit("CKIVData",
             std::string(".StagingDirectory = ") +
                 (std::string(c.name).find("no staging") == std::string::npos ? "\"/opt/kiv/stagingroot\""
                                                                              : "\"\""));
        // A null password clears user and password, which also removes those of an earlier row. An
        // empty one keeps the user "admin", to show that a user alone does not bring in the
        // credentials block.
        adapter->setZemCredentials(c.password ? QStringLiteral("admin") : QString(),
                                   q(c.password ? c.password : ""));
        auto loq = withVersion(c.version, c.newNames);
        scenario(R"({"states":[]})");
        run(*loq, c.mode);
        const Json::Value record = runs().back();
        // Ends the whole test, not just the row: a record with an error has no text to compare.
        ASSERT_FALSE(record.isMember("error")) << record["error"].asString();
        EXPECT_EQ(record["mode"].asString(), c.mode);
        EXPECT_EQ(record["text"].asString(), c.text);
        EXPECT_EQ(arguments(record), c.arguments);
        // True when neither root variable is set, which must hold for deploy and verify; a stage
        // run must have one of them.
        EXPECT_EQ(record["root"]["LOQ_ROOT"].isNull() && record["root"]["QVLOQ_ROOT"].isNull(),
                  std::string(c.mode) != "Stage");
        // What was logged of the text stops before the credentials.
        const std::string shown = c.text.substr(0, c.text.find("\n\n[TARGETS]"));
        // Without a [TARGETS] block find() gives npos and the whole text is expected. For the 8.1
        // row with a password the expected text ends at SOURCEPATH=/opt/kiv/source.
        EXPECT_TRUE(logged(*log, "INFO", "LOQ input file content is " + shown));
    }
    const std::string text = log->text();
    // Looks for the shape of a key, 32 hex digits in a row, because the keys themselves are not at
    // hand here. Logging any longer hex string, such as a SHA-256 digest, would fail this check
    // too.
    EXPECT_FALSE(
        QRegularExpression(QStringLiteral("[0-9a-f]{32}")).match(QString::fromStdString(text)).hasMatch())
        << "no session key";
    EXPECT_EQ(text.find("[TARGETS]"), std::string::npos);
    EXPECT_EQ(text.find("p=ss w0rd"), std::string::npos);
    EXPECT_TRUE(logged(*log, "INFO",
                       "Additional information required by LOQ to run in Zem High Security Mode is added"));
    EXPECT_TRUE(logged(*log, "INFO", "TEMP path is empty passing /opt/kiv/staging as debuglogdir"));
}

TEST_F(Runs, AValueThatWouldAddALineIsRefused)
{
    struct Case {
        const char* name;
        // A std::string, as is the source below, because one row's value holds a NUL, at which a
        // plain C string would end.
        std::string staging;
        std::string source;
        const char* password;
        // Null for the row whose value breaks no line but cannot be enciphered, which is logged
        // with a different message.
        const char* key;  // named by the error
    } cases[] = {
        {"staging directory", "/opt/x\nSILENT=NO", kSource, "pw", "DEBUGLOGDIR"},
        {"source path", "/opt/kiv/stagingroot", std::string(kSource) + "\rX=1", "pw", "SOURCEPATH"},
        {"source path with a NUL", "/opt/kiv/stagingroot", std::string(kSource) + std::string(1, '\0') + "X",
         "pw", "SOURCEPATH"},
        {"password", "/opt/kiv/stagingroot", kSource, "pw\nHOST=elsewhere", "ZEM_PASSWORD"},
        // Beyond Latin-1 the text cannot be enciphered: the same road.
        {"not Latin-1", "/opt/kiv/staging\u20ac", kSource, "pw", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit("CKIVData", ".StagingDirectory = " + resttest::quoted(c.staging));
        adapter->setZemCredentials(QStringLiteral("admin"), q(c.password));
        // Version 8.1 matters for the password row: at 8.0 the password would not go into the
        // text, and there would be nothing to refuse.
        scenario(R"({"version":"8.1","states":[]})");
        CQVLOQAdapter loq(q(kStaging), q(c.source), facade.get(), false, true);
        // Has to come before install(), as it is this call that fills in the version on which the
        // credentials block depends.
        ASSERT_EQ(loq.getLOQVersion(), 0);
        // Clears what an earlier run may have left, so that the file's absence after install()
        // shows that this run wrote none.
        sh(std::string("rm -f ") + kStaging + "/deployinputfile.txt");
        // The run is not called off when the text is refused: the program still starts, with an
        // empty key, and its refusal comes back as 6.
        EXPECT_EQ(loq.install(), 6) << "the update manager refuses the empty key";
        EXPECT_FALSE(kivtest::fileExists(std::string(kStaging) + "/deployinputfile.txt"))
            << "nothing written";
        const Json::Value record = runs().back();
        EXPECT_TRUE(record.isMember("error"));
        EXPECT_FALSE(record.isMember("text"));
        // The message names the key of the refused line but not its value, which may be a
        // password.
        EXPECT_TRUE(
            logged(*log, "ERROR",
                   c.key ? std::string("The value of ") + c.key +
                               " holds a line break or a NUL character; the LOQ input file is not written"
                         : std::string("Failed to encrypt LOQ input file")));
    }
    EXPECT_EQ(log->text().find("elsewhere"), std::string::npos);
}

TEST_F(Runs, AnInputFileThatCannotBeWrittenLeavesTheKeyEmpty)
{
    // Directories in the input files' places (root ignores file modes).
    for (const char* name : {"deployinputfile.txt", "stageinputfile.txt"})
        sh(std::string("mkdir -p ") + kStaging + "/" + name + " && touch " + kStaging + "/" + name + "/x");
    // The file x inside each directory means that removing an empty directory would not clear the
    // way either.
    auto loq = make();
    EXPECT_EQ(loq->install(), 6);
    HIntentList components;
    bool toolFound = false;
    QString toolFiles;
    EXPECT_EQ(loq->stage(components, toolFound, toolFiles, 300000), 6);
    // One for install() and one for stage(), each of which fails on its own input file.
    EXPECT_EQ(loggedCount(*log, "ERROR", "Failed to create the encrypted LOQ input file"), 2);
    // After result 6 stage() must not go on to the combined report.
    EXPECT_FALSE(logged(*log, "INFO", "Reading the report xml file"));
    for (const Json::Value& record : runs())
        EXPECT_TRUE(record.isMember("error"));
}

// A link planted at the input file's place is replaced by a new file of
// the owner's alone, never written through; the run reads the new file.
TEST_F(Runs, TheInputFileReplacesALinkInItsPlace)
{
    const std::string victim = std::string(kSource) + "/victim";
    kivtest::writeFile(victim, "kept");
    const std::string input = std::string(kStaging) + "/stageinputfile.txt";
    sh("ln -s " + kivtest::shellQuote(victim) + " " + kivtest::shellQuote(input));
    auto loq = make();
    HIntentList components;
    bool toolFound = false;
    QString toolFiles;
    loq->stage(components, toolFound, toolFiles, 300000);
    // Writing through the link would have replaced this text.
    EXPECT_EQ(kivtest::readFile(victim), "kept");
    // stat does not follow links without -L, so a link still in place would be reported as a
    // symbolic link. An empty file would read "regular empty file", so this also shows that
    // something was written; 600 is read and write for the owner alone.
    EXPECT_EQ(kivtest::run("stat -c '%F %a' " + kivtest::shellQuote(input)).output, "regular file 600\n");
    const std::vector<Json::Value> records = runs();
    // Guards the access to records[0] below, besides requiring exactly one run.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].isMember("error")) << records[0].toStyledString();
    EXPECT_FALSE(logged(*log, "ERROR", "Failed to create the encrypted LOQ input file"));
}

TEST_F(Runs, StageResults)
{
    kivtest::writeFile(std::string(kSource) + "/a.rpm", "rpm");
    // A good exit status is not enough: status 0 without a report and status 1 with two copies of
    // it both give 5, where the status alone would give 2 and 3. Only status 3 with its report
    // yields the component.
    struct Case {
        const char* scenario;
        int result;
        const char* components;
    } cases[] = {
        {R"({"rc":255})", 5, ""},    {R"({"rc":0,"combinedReport":false})", 5, ""},
        {R"({"rc":3})", 4, "a.rpm"}, {R"({"rc":1,"combinedReport":{"copies":2}})", 5, ""},
        {R"({"rc":253})", 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A report left by the row before could be read as this row's own, or count as a second
        // copy.
        sh(std::string("rm -f ") + kStaging + "/LOQ_Combined_Report*");
        scenario(c.scenario);
        auto loq = make();
        const int reads = loggedCount(*log, "INFO", "Reading the report xml file");
        Reading r;
        r.result = loq->stage(r.components, r.toolFound, r.toolFile, 300000);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.files(), c.components);
        // The bool adds 0 or 1 to the earlier count. "rc":25 covers 255 and 253, "false" the
        // absent report and "copies" the doubled one, so only the {"rc":3} row expects a report to
        // be read.
        EXPECT_EQ(loggedCount(*log, "INFO", "Reading the report xml file"),
                  reads + (std::string(c.scenario).find("\"rc\":25") == std::string::npos &&
                           std::string(c.scenario).find("false") == std::string::npos &&
                           std::string(c.scenario).find("copies") == std::string::npos));
        EXPECT_TRUE(logged(*log, "INFO", "LOQ return code while stage is : " + std::to_string(c.result)));
        EXPECT_EQ(runs().back()["root"]["LOQ_ROOT"].asString(), kSource);
    }
}

TEST_F(Runs, VerifyResultsAndTheReportsOfEarlierRuns)
{
    // Here the report decides more than the status: nothing to install gives 0, a package that is
    // needed gives 74, and a missing report gives 5 even with status 0. Status 254 and a signal
    // keep their run results, 6 and 1.
    struct Case {
        const char* scenario;
        int result;
        const char* components;
    } cases[] = {
        {R"({"rc":254})", 6, ""},
        {R"({"rc":0,"combinedReport":{"needsInstall":null}})", 0, ""},
        // A lone SATA-driver package is up to date, and still listed.
        {R"({"rc":0,"combinedReport":{"needsInstall":[{"filename":"cp045011.exe","name":"SATA"}]}})", 0,
         "cp045011.exe"},
        {R"({"rc":1,"combinedReport":{"needsInstall":[{"filename":"a.rpm","name":"A"}]}})", 74, "a.rpm"},
        {R"({"rc":0,"combinedReport":false})", 5, ""},
        {R"({"signal":"SIGHUP"})", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Reports of an earlier run: a file named in capitals, a csv file,
        // a directory; a stale input file.
        sh(std::string("cd ") + kStaging +
           " && touch LOQ_Combined_Report_old.XML verifyinputfile.txt "
           "QVLOQ_Combined_Report_1.csv && mkdir -p LOQ_Combined_Report_dir/sub && "
           "touch LOQ_Combined_Report_dir/sub/x");
        scenario(c.scenario);
        auto loq = make();
        Reading r;
        // A placeholder that verify() must drop. If it only appended, the list would hold one
        // entry where none is expected, and two where one is.
        r.components.append(HSharedPtr(new CHIntent()));
        r.result = loq->verify(r.components);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.files(), c.components);
        EXPECT_EQ(r.components.size(), std::string(c.components).empty() ? 0 : 1) << "replaced in every case";
        const Json::Value record = runs().back();
        EXPECT_EQ(record["mode"].asString(), "Verify");
        // Unlike stage, verify passes no root to the update manager.
        EXPECT_TRUE(record["root"]["LOQ_ROOT"].isNull());
        EXPECT_TRUE(logged(*log, "INFO", "LOQ return code while verify is : " + std::to_string(c.result)));
        // Only what this run wrote is left.
        const std::string left = kivtest::run(std::string("ls ") + kStaging + " | grep -i combined").output;
        // This run's own report may remain, so only the three planted leftovers are looked for.
        // The csv file carries the QVLOQ prefix although this adapter uses the new names, so both
        // prefixes have to be cleared.
        EXPECT_EQ(left.find("_old") == std::string::npos && left.find("_dir") == std::string::npos &&
                      left.find(".csv") == std::string::npos,
                  true)
            << left;
    }
    // Asked once after the loop, so these lines need to have been logged by at least one row. The
    // last one shows that the ending .XML in capitals is matched as well.
    EXPECT_TRUE(logged(*log, "INFO", "combinedreport file is removed"));
    EXPECT_TRUE(logged(*log, "INFO", "combinedreport folder is removed"));
    EXPECT_TRUE(logged(*log, "INFO", "combined report files : LOQ_Combined_Report_old.XML"));
}

}  // namespace
