// Migrations whose copy of the record file fails after its retries (the clock
// runs fast): the version text file's choice taken as it stands, the record
// taken over from the previous version's file, and a running version's own
// record that the copy may not replace.
#include <QDir>

#include "migration/migrationsequence.h"
#include "migrationtesting.h"

namespace {

using namespace migrationtest;
using FailedCopy = MigrationFixture;

TEST_F(FailedCopy, VersionTextFileTakenAsItStandsAndTheRecordTakenOverDirectly)
{
    struct Case {
        const char* versionText;
        const char* chosen;
    };
    for (const Case& c : {Case{"2.8.0.0", "2_8_0_0"}, Case{"2.8.0.0\n", "2_9_0_0"}, Case{"", "2_9_0_0"},
                          Case{"2.7.5.0", "2_9_0_0"}}) {
        SCOPED_TRACE(c.versionText);
        kivtest::run("rm -rf /opt/kiv/[0-9]* /opt/kiv/vital/* " + VERSION_FILE);
        if (*c.versionText)
            kivtest::writeFile(VERSION_FILE, c.versionText);
        for (const char* name : {"2_8_0_0", "2_9_0_0"}) {
            makeDatabase("/opt/kiv/" + std::string(name) + "/kiv.pdb");
            writeRecord("/opt/kiv/" + std::string(name) + "/CKIVZemDetails.json", name, "2.8.0.0");
        }

        EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstall(), 0);
        // No running version's directory: the copy fails, the record file
        // gets the previous version's record all the same.
        EXPECT_FALSE(isDirectory(RUNNING_DIRECTORY));
        EXPECT_EQ(jq(RECORD_FILE, "[.username, .password, .kivversionDB] | @csv"),
                  std::string("\"") + c.chosen + "\",\"pw-" + c.chosen + "\",\"2.9.1.0\"\n");
        EXPECT_TRUE(log.has("INFO", "Version is greater than or equal to 270"));
        EXPECT_FALSE(log.has("INFO", "File copied successfully"));
        EXPECT_NE(log.text().find("Took the record over from /opt/kiv/bin/../" + std::string(c.chosen) +
                                  "/CKIVZemDetails.json"),
                  std::string::npos)
            << log.text();
        EXPECT_FALSE(isDirectory("/opt/kiv/2_8_0_0"));
        EXPECT_FALSE(isDirectory("/opt/kiv/2_9_0_0"));
        EXPECT_EQ(poolDatabase(), "");
    }
}

TEST_F(FailedCopy, RunningVersionsOwnRecordIsKeptWithEveryDirectory)
{
    linkVitalToRunningDirectory();
    makeDatabase(TOOL_DATABASE);
    writeRecord(RECORD_FILE, "own", "2.9.1.0");
    makeDatabase("/opt/kiv/2_8_0_0/kiv.pdb");
    writeRecord("/opt/kiv/2_8_0_0/CKIVZemDetails.json", "old", "2.8.0.0");
    kivtest::writeFile(VERSION_FILE, "2.8.0.0");

    EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstall(), 0);
    EXPECT_NE(log.text().find("Paths are /opt/kiv/bin/../2_8_0_0/CKIVZemDetails.json "
                              "/opt/kiv/2_9_1_0/CKIVZemDetails.json"),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(log.has("INFO", "File copied successfully"));
    EXPECT_EQ(jq(RECORD_FILE, "[.username, .kivversionDB] | @csv"), "\"own\",\"2.9.1.0\"\n");
    EXPECT_EQ(jq("/opt/kiv/2_8_0_0/CKIVZemDetails.json", ".username"), "old\n");
    EXPECT_TRUE(kivtest::fileExists(TOOL_DATABASE));
    EXPECT_TRUE(log.has("INFO", "The record of 2_8_0_0 was not taken over: its directories are kept"));
}

}  // namespace
