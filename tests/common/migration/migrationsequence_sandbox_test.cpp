// The version check at every start and the migration from a previous
// installation, at their fixed paths: what each leaves in the record file,
// the databases, the version directories and the connection pool.
#include <QDir>
#include <thread>

#include "common/records/lockholder.h"
#include "database/dbconnectionpool.h"
#include "migration/migrationsequence.h"
#include "migrationtesting.h"
#include "records/mirrorlock.h"

namespace {

using namespace migrationtest;

// Standard error is joined to the output, so an SQL or file error shows up in the compared text
// instead of passing as an empty result.
std::string sqlite(const std::string& database, const std::string& sql)
{
    return kivtest::run("sqlite3 " + kivtest::shellQuote(database) + " " + kivtest::shellQuote(sql) + " 2>&1")
        .output;
}

// Calls the version rules directly with literal versions and names. The fourth number decides
// nothing in isMigrationAllowed, yet it breaks ties in findHighestVersionDirectory.
TEST(MigrationRules, VersionsThresholdAndHighestDirectory)
{
    CMigrationSequence sequence;
    struct Allowed {
        const char* newer;
        const char* older;
        bool allowed;
    };
    for (const Allowed& c : {Allowed{"2.9.1.0", "2.8.0.0", true}, Allowed{"2.9.1.0", "2.9.0.9", true},
                             Allowed{"2.9.1.0", "2.9.1.0", false}, Allowed{"2.9.1.0", "2.9.1.5", false},
                             Allowed{"2.9.1.0", "10.0.0.0", false}, Allowed{"2.9.1.0", "2.10.0.0", false},
                             Allowed{"2.9.1.0", "1.99.99.99", true}, Allowed{"2.9.1.0", "", true},
                             Allowed{"2.9.1.0", "x.9.1", true}, Allowed{"2.9", "2.8.7", true},
                             Allowed{"2.9.1.7", "2.9.1.0", false}})
        EXPECT_EQ(sequence.isMigrationAllowed(c.newer, c.older), c.allowed) << c.newer << " " << c.older;

    kivtest::LogCapture log;
    struct Below {
        const char* version;
        bool below;
    };
    for (const Below& c :
         {Below{"2.6.9.0", true}, Below{"2.7.0.0", false}, Below{"2.10.0.0", false}, Below{"1.9.0.0", true},
          Below{"3.0.0.0", false}, Below{"", true}, Below{"2", true}})
        EXPECT_EQ(sequence.isVersionBelow270(c.version), c.below) << c.version;
    EXPECT_TRUE(log.has("INFO", "major = 2 minor=6")) << log.text();
    EXPECT_TRUE(log.has("INFO", "major = 2 minor=10"));

    struct Highest {
        QStringList directories;
        const char* highest;
    };
    // 2_9_1_10 beats 2_9_1_9 because 10 > 9. 02_8_0_0 has the same value as 2_8_0_0, and the entry
    // listed first is kept. 0_0_0_0 gives the same empty result as no entries at all. An entry
    // given with a path comes back with that path.
    for (const Highest& c :
         {Highest{{"2_8_0_0", "10_0_0_0"}, "10_0_0_0"},
          Highest{{"2_9_1_5", "2_9_1_10", "2_9_1_9"}, "2_9_1_10"},
          Highest{{"2_8_0_0", "02_8_0_0"}, "2_8_0_0"}, Highest{{"0_0_0_0"}, ""}, Highest{{}, ""},
          Highest{{"/opt/kiv/bin/../2_6_0_0", "2_5_0_0"}, "/opt/kiv/bin/../2_6_0_0"}})
        EXPECT_EQ(sequence.findHighestVersionDirectory(c.directories).toStdString(), c.highest)
            << c.directories.join(',').toStdString();
    // The leading number is the entry's place in its list, counted from 1, and the name is logged
    // without its path: 2_6_0_0 led the last list, 10_0_0_0 came second in the first.
    EXPECT_TRUE(log.has("INFO", "1. Version 2_6_0_0 exists.")) << log.text();
    EXPECT_TRUE(log.has("INFO", "2. Version 10_0_0_0 exists."));
}

// A match has exactly four numeric parts, is a directory and holds the file asked for; each name
// made here that breaks one of these conditions must stay out of the result.
TEST(MigrationRules, VersionDirectoriesAreWholeNamesHoldingTheFile)
{
    kivtest::TempDir dir;
    for (const char* name : {"2_8_0", "v2_8_0_0", "2_8_0_0_1", "2_8_0_0", "10_0_0_0", "3_0_0_0", "2_a_0_0"})
        QDir().mkpath(QString::fromStdString(dir.file(name)));
    // 3_0_0_0 is left out here and gets just a record file below, so it may appear in the second
    // search but not in the first. An empty kiv.pdb is enough: the search goes by presence, not
    // content.
    for (const char* name : {"2_8_0", "v2_8_0_0", "2_8_0_0_1", "2_8_0_0", "10_0_0_0", "2_a_0_0"})
        kivtest::writeFile(dir.file(name) + "/kiv.pdb", "");
    kivtest::writeFile(dir.file("3_0_0_0") + "/CKIVZemDetails.json", "{}");
    kivtest::writeFile(dir.file("4_0_0_0"), "a file, not a directory");

    kivtest::LogCapture log;
    CMigrationSequence sequence;
    const QDir directory(QString::fromStdString(dir.path()));
    // 10_0_0_0 stands before 2_8_0_0, which is text order, so callers cannot take the last entry
    // as the highest version.
    EXPECT_EQ(sequence.findVersionDirectories(directory, "kiv.pdb"), QStringList({"10_0_0_0", "2_8_0_0"}));
    EXPECT_EQ(sequence.findVersionDirectories(directory, "CKIVZemDetails.json"), QStringList({"3_0_0_0"}));
    EXPECT_TRUE(log.has("INFO", "Found a DB file in 2_8_0_0 directory.")) << log.text();
    EXPECT_TRUE(log.has("INFO", "Found a DB file in 3_0_0_0 directory."));
}

using StartUpCheck = MigrationFixture;

// With neither a record file nor a tool database, the check makes both. The default record goes
// into the JSON file alone: the tables exist afterwards, but CKIVZemDetails has no rows. Unlike
// the other starts tested below, this one leaves the pool pointing at the tool database.
TEST_F(StartUpCheck, FirstStartCreatesTheToolDatabaseAndADefaultRecord)
{
    CMigrationSequence sequence;
    EXPECT_EQ(sequence.checkDatabaseVersion(), 0);

    EXPECT_EQ(jq(RECORD_FILE, "[.zemname, .kivversionDB, .username, .isread] | @csv"),
              "\"localzem\",\"2.9.1.0\",\"\",false\n");
    EXPECT_EQ(kivtest::run("stat -c %a " + RECORD_FILE).output, "600\n");
    EXPECT_EQ(poolDatabase(), TOOL_DATABASE);
    EXPECT_EQ(sqlite(TOOL_DATABASE,
                     "SELECT count(*) FROM sqlite_master WHERE name IN "
                     "('CKIVZemDetails', 'CKIVData', 'CSystemInventory');"),
              "3\n");
    EXPECT_EQ(sqlite(TOOL_DATABASE, "SELECT count(*) FROM CKIVZemDetails;"), "0\n");
    EXPECT_TRUE(kivtest::fileExists("/opt/kiv/tmp/database.log"));

    const std::string text = log.text();
    // Each search starts where the previous message was found, so the messages must appear in this
    // order, not merely be present. Once one is missing, the position is npos and the later
    // searches fail as well.
    size_t at = 0;
    for (const char* message : {"The JSON file is empty", "No previous version of KIV DB detected to migrate",
                                "No entry in the DB..adding default values", "written to JSON file"}) {
        at = text.find(message, at);
        EXPECT_NE(at, std::string::npos) << message << "\n" << text;
    }
}

TEST_F(StartUpCheck, UsualStartStampsOnlyTheVersionAndWaitsForTheMirrorLock)
{
    writeRecord(RECORD_FILE, "operator", "2.8.0.0");
    // Everything but the version is remembered, to show later that the stamp changed that one
    // field.
    const std::string before = jq(RECORD_FILE, "del(.kivversionDB)");

    // The pool is left where it points.
    CDBConnectionPool::instance()->setDatabase("/tmp/other.pdb");

    // Another process holds the lock of the record files: the stamp waits.
    recordtest::LockHolder holder(CMirrorLock::lockFilePath().toStdString());
    ASSERT_TRUE(holder.held());
    // Starts at a value other than the expected 0, so the later check proves that the thread
    // stored its result.
    int result = -1;
    // The check blocks on the lock, so it runs in its own thread while this one looks at the file.
    std::thread start([&] { result = CMigrationSequence().checkDatabaseVersion(); });
    // Reading the file before the check has reached the lock would prove nothing: the old version
    // would be there simply because the thread had not got that far.
    ASSERT_TRUE(recordtest::LockHolder::waitForWaiter());
    EXPECT_EQ(jq(RECORD_FILE, ".kivversionDB"), "2.8.0.0\n");
    // The release must come before the join, or this thread would wait for one that is itself
    // waiting for the lock.
    holder.release();
    start.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(jq(RECORD_FILE, ".kivversionDB"), "2.9.1.0\n");
    EXPECT_EQ(jq(RECORD_FILE, "del(.kivversionDB)"), before);
    EXPECT_FALSE(kivtest::fileExists(TOOL_DATABASE));
    EXPECT_EQ(poolDatabase(), "/tmp/other.pdb");
    EXPECT_FALSE(log.has("INFO", "The JSON file is empty"));
}

// A missing record file is rebuilt from the tool database's row if there is one, otherwise from
// defaults. An existing database without tables is treated like one without a record, not as a
// first start.
TEST_F(StartUpCheck, RecordOnlyInTheToolDatabaseOrDefaults)
{
    struct Case {
        const char* name;
        bool tables;
        const char* username;  // of the stored record; "" for none
        const char* expected;  // user name in the record file
        const char* message;
    };
    for (const Case& c : {Case{"stored record", true, "dbuser", "dbuser", ""},
                          Case{"no record", true, "", "", "updated the JSON file"},
                          Case{"no tables", false, "", "", "updated the JSON file"}}) {
        SCOPED_TRACE(c.name);
        kivtest::run("rm -f /opt/kiv/vital/*");
        // An empty user name makes tables without a row; the empty file in the other branch stands
        // for a database that has no tables.
        if (c.tables)
            makeDatabase(TOOL_DATABASE, c.username, "2.8.0.0");
        else
            kivtest::writeFile(TOOL_DATABASE, "");

        EXPECT_EQ(CMigrationSequence().checkDatabaseVersion(), 0);
        EXPECT_EQ(jq(RECORD_FILE, "[.username, .kivversionDB, .zemname] | @csv"),
                  std::string("\"") + c.expected + "\",\"2.9.1.0\",\"localzem\"\n");
        EXPECT_EQ(poolDatabase(), "");
        EXPECT_TRUE(kivtest::fileExists(TOOL_DATABASE));
        if (*c.username) {
            // The database keeps its own row as it was.
            EXPECT_EQ(sqlite(TOOL_DATABASE, "SELECT kivversionDB_h_STRING FROM CKIVZemDetails;"),
                      "2.8.0.0\n");
            // These values come from the row makeDatabase saved, so more than the user name was
            // carried over.
            EXPECT_EQ(jq(RECORD_FILE, "[.providertype, .isread, .password] | @csv"),
                      "3,true,\"pw-dbuser\"\n");
        }
        if (*c.message) {
            EXPECT_TRUE(log.has("INFO", c.message)) << log.text();
        }
    }
    EXPECT_FALSE(log.has("INFO", "No previous version of KIV DB detected to migrate"));
}

using Migration = MigrationFixture;

// 2_8_0 has three parts, so its database does not count as a previous version. The first run
// writes defaults because the record file is missing; the second finds one and leaves it byte for
// byte, not even stamping its old 2.8.0.0.
TEST_F(Migration, WithoutVersionDirectoriesDefaultsOnlyAMissingRecordFile)
{
    QDir().mkpath("/opt/kiv/2_8_0");  // not a version directory
    kivtest::writeFile("/opt/kiv/2_8_0/kiv.pdb", "");
    EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstall(), 0);
    EXPECT_EQ(jq(RECORD_FILE, "[.username, .kivversionDB] | @csv"), "\"\",\"2.9.1.0\"\n");
    EXPECT_TRUE(log.has("INFO", "No previous version of KIV detected to migrate, migration is not needed."));
    EXPECT_TRUE(log.has("INFO", "Created JSON file with default values."));

    writeRecord(RECORD_FILE, "operator", "2.8.0.0");
    const std::string before = kivtest::readFile(RECORD_FILE);
    EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstall(), 0);
    EXPECT_EQ(kivtest::readFile(RECORD_FILE), before);
    EXPECT_EQ(log.count("INFO", "Created JSON file with default values."), 1);
    EXPECT_EQ(poolDatabase(), "");
}

// The highest directory decides: with 10_0_0_0 present, the migration stops and does not fall back
// to the older 2_8_0_0. 2_9_1_5 is refused because it differs from the running version in the
// fourth part alone.
TEST_F(Migration, AVersionThatIsNotOlderChangesNothing)
{
    struct Case {
        std::vector<const char*> directories;
        const char* message;
    };
    for (const Case& c : {Case{{"2_8_0_0", "10_0_0_0"}, "Migration not allowed from 10.0.0.0 to 2.9.1.0."},
                          Case{{"2_9_1_5"}, "Migration not allowed from 2.9.1.5 to 2.9.1.0."}}) {
        SCOPED_TRACE(c.message);
        // The pattern removes the version directories of the previous case and spares bin, tmp and
        // vital, whose names start with a letter.
        kivtest::run("rm -rf /opt/kiv/[0-9]*");
        for (const char* name : c.directories) {
            makeDatabase("/opt/kiv/" + std::string(name) + "/kiv.pdb", "old", "2.6.0.0");
            writeRecord("/opt/kiv/" + std::string(name) + "/CKIVZemDetails.json", "old", "2.8.0.0");
        }
        // Set after makeDatabase, which clears the pool; a refused migration must leave this path
        // in place.
        CDBConnectionPool::instance()->setDatabase("/tmp/other.pdb");
        EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstall(), 0);
        EXPECT_TRUE(log.has("INFO", c.message)) << log.text();
        EXPECT_EQ(poolDatabase(), "/tmp/other.pdb");
        for (const char* name : c.directories)
            EXPECT_TRUE(kivtest::fileExists("/opt/kiv/" + std::string(name) + "/CKIVZemDetails.json"))
                << name;
        EXPECT_FALSE(kivtest::fileExists(RECORD_FILE));
        EXPECT_FALSE(isDirectory(RUNNING_DIRECTORY));
    }
}

// Below 2.7 the record is read from the old database, as no JSON file exists in that directory.
// Once it is in the record file with the new version, the old directory is removed.
TEST_F(Migration, DatabaseOfAVersionBelow27IsTakenOver)
{
    makeDatabase("/opt/kiv/2_6_9_0/kiv.pdb", "user269", "2.6.9.0");
    EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstall(), 0);

    EXPECT_EQ(jq(RECORD_FILE, "[.username, .password, .kivversionDB, .providertype, .isread] | @csv"),
              "\"user269\",\"pw-user269\",\"2.9.1.0\",3,true\n");
    EXPECT_FALSE(isDirectory("/opt/kiv/2_6_9_0"));
    EXPECT_TRUE(isDirectory(RUNNING_DIRECTORY));
    EXPECT_EQ(poolDatabase(), "");
    const std::string text = log.text();
    size_t at = 0;
    for (const char* message : {"Found a DB file in 2_6_9_0 directory.", "major = 2 minor=6",
                                "Migration will be done from 2.6.9.0 to 2.9.1.0", "Dir created",
                                "Updated the version in the JSON file"}) {
        at = text.find(message, at);
        EXPECT_NE(at, std::string::npos) << message << "\n" << text;
    }
}

// Here vital is a link to 2_9_1_0, so the file copied into the running version's directory lands
// directly on the record file.
TEST_F(Migration, CopyIntoTheRunningVersionsDirectoryThatHoldsTheRecordFile)
{
    // The running version has started once: its database is listed too.
    linkVitalToRunningDirectory();
    makeDatabase(TOOL_DATABASE);
    makeDatabase("/opt/kiv/2_8_0_0/kiv.pdb");
    writeRecord("/opt/kiv/2_8_0_0/CKIVZemDetails.json", "user280", "2.8.0.0");
    // The text file picks 2_8_0_0 as the source, although the higher 2_9_1_0 is listed too.
    kivtest::writeFile(VERSION_FILE, "2.8.0.0");

    EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstall(), 0);
    EXPECT_EQ(jq(RECORD_FILE, "[.username, .kivversionDB] | @csv"), "\"user280\",\"2.9.1.0\"\n");
    EXPECT_TRUE(log.has("INFO", "Version is greater than or equal to 270"));
    EXPECT_TRUE(log.has("INFO", "File copied successfully")) << log.text();
    EXPECT_FALSE(isDirectory("/opt/kiv/2_8_0_0"));
    // Listed, but never deleted: the running version's own directory.
    EXPECT_TRUE(log.has("INFO", "Found a DB file in 2_9_1_0 directory."));
    EXPECT_TRUE(kivtest::fileExists(RUNNING_DIRECTORY + "/kiv.pdb"));
    EXPECT_EQ(poolDatabase(), "");
}

// A previous directory may be deleted only after its record has reached the record file; otherwise
// the sole copy of the credentials could be lost. Each case breaks the takeover at a different
// point, and the directory must survive.
TEST_F(Migration, RecordNotTakenOverKeepsEveryDirectory)
{
    struct Case {
        const char* name;
        bool runningDirectory;  // /opt/kiv/2_9_1_0 exists (a copy there succeeds)
        bool ownRecord;         // the running version's record file exists
        const char* previous;   // the previous version's directory
        bool previousDatabase;  // it holds a database without a record
        bool previousRecord;    // it holds a record file
        const char* username;   // in the record file afterwards ("-" for none)
        const char* message;
    };
    // In the first case the copy succeeds but lands in 2_9_1_0, while the record file in vital
    // keeps "own". The 2_6_9_0 cases go through the database: without a row they write defaults,
    // or keep a record file already there. In the last one the JSON file in 2_6_9_0 is ignored, so
    // its user "old" does not appear.
    for (const Case& c : {
             Case{"copy beside the record file", true, true, "2_8_0_0", true, true, "own",
                  "File copied successfully"},
             Case{"no previous record file", false, false, "2_8_0_0", true, false, "-",
                  "No record to take over in /opt/kiv/bin/../2_8_0_0/CKIVZemDetails.json"},
             Case{"database without a record", false, false, "2_6_9_0", true, false, "",
                  "updated the JSON file"},
             Case{"database without a record, record file present", false, true, "2_6_9_0", true, false,
                  "own", "KIV DB already initialised"},
             Case{"record file only", false, false, "2_6_9_0", false, true, "", "updated the JSON file"},
         }) {
        SCOPED_TRACE(c.name);
        kivtest::run("rm -rf /opt/kiv/[0-9]* /opt/kiv/vital/*");
        if (c.runningDirectory)
            QDir().mkpath(QString::fromStdString(RUNNING_DIRECTORY));
        if (c.ownRecord)
            writeRecord(RECORD_FILE, "own", "2.9.1.0");
        const std::string previous = "/opt/kiv/" + std::string(c.previous);
        if (c.previousDatabase)
            makeDatabase(previous + "/kiv.pdb");
        if (c.previousRecord)
            writeRecord(previous + "/CKIVZemDetails.json", "old", "2.8.0.0");

        EXPECT_EQ(CMigrationSequence().migrateFromPreviousInstall(), 0);
        // "-" means that no record file may exist, while "" means one with defaults and an empty
        // user name.
        if (std::string(c.username) == "-") {
            EXPECT_FALSE(kivtest::fileExists(RECORD_FILE));
        } else {
            EXPECT_EQ(jq(RECORD_FILE, "[.username, .kivversionDB] | @csv"),
                      std::string("\"") + c.username + "\",\"2.9.1.0\"\n");
        }
        EXPECT_TRUE(log.has("INFO", c.message)) << log.text();
        EXPECT_TRUE(log.has("INFO", "The record of " + std::string(c.previous) +
                                        " was not taken over: its directories are kept"));
        EXPECT_TRUE(isDirectory(previous));
        // A missing database is not created by looking into it.
        EXPECT_EQ(kivtest::fileExists(previous + "/kiv.pdb"), c.previousDatabase);
        EXPECT_EQ(poolDatabase(), "");
    }
}

}  // namespace
