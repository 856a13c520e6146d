// The tool's database set-up at its fixed path, and the reading that the
// start-up migration does on it.
#include "common/database/dbtesting.h"
#include "database/dbconnectionpool.h"
#include "logging/logger.h"
#include "logging/loggerprivate.h"
#include "platform/global.h"

namespace {

// Runs the database set-up at a fixed path and checks what it leaves there: file mode, journal
// mode, tables, indexes and log. It then looks a record up by a member value four times: on an
// empty table, after one save, after a second set-up and after the connection pool is cleared. The
// record classes and the global logger must be in place before the set-up call, and the pool is
// cleared last because lookups depend on it.
const char* DATABASE = "/opt/kiv/vital/kiv.pdb";

TEST(GlobalDatabaseInSandbox, InitDatabaseCreatesTheToolDatabaseAndItsLog)
{
    // The set-up works on absolute paths, so the test stops here when it is not running in the
    // sandbox.
    ASSERT_TRUE(kivtest::inSandbox());
    registerDbTestClasses();
    CGlobal::logDirectory = QDir("/opt/kiv/tmp");
    CGlobal::globalLogger = new CLogger("Global", true, 3);
    ASSERT_TRUE(CGlobal::globalLogger->init());
    CGlobal::globalLogFile = "/opt/kiv/tmp/kiv_1.log";
    CGlobal::globalLogger->addLogFile(CGlobal::globalLogFile, "KIV Log");

    int result = -1;
    EXPECT_EQ(capture([&] { result = CGlobal::initDatabase(); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CDBConnectionPool::instance()->database(), DATABASE);
    EXPECT_EQ(kivtest::run(std::string("stat -c %a ") + DATABASE).output, "600\n");
    EXPECT_EQ(sqlite(DATABASE, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sqlite(DATABASE, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite(DATABASE,
                     "SELECT count(*) FROM sqlite_master WHERE name IN ('CDbThing', 'CDbThing_polymorphic', "
                     "'CDbThing_index_ONE', 'CDbThing_index_TWO', 'CDbThing_index_THREE');"),
              "5\n");
    EXPECT_EQ(sqlite(DATABASE, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'CDbPlain%';"), "0\n");
    EXPECT_TRUE(CGlobal::globalLogger->privatePart()->hasFile("/opt/kiv/tmp/database.log"));
    EXPECT_NE(kivtest::readFile("/opt/kiv/tmp/database.log").find("*          Database Log"),
              std::string::npos);

    // What the migration reads: the first record whose member equals a value.
    bool ok = false;
    // Null with ok true means that the query ran and matched no row. After the pool is cleared the
    // same call also gives null, but with ok false.
    EXPECT_TRUE(CHIntent::findFirst("CDbThing", &ok, "name", "localzem").isNull());
    EXPECT_TRUE(ok);
    CDbThing record;
    record.setString("name", "localzem");
    record.setString("alias", "2.9.0.0");
    ASSERT_GT(record.save(), 0);
    const HSharedPtr found = CHIntent::findFirst("CDbThing", &ok, "name", "localzem");
    ASSERT_TRUE(found);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found->getString("alias", ok), "2.9.0.0");

    // A second start-up finds the tables in place and keeps the rows.
    EXPECT_EQ(capture([&] { CGlobal::initDatabase(); }), "");
    EXPECT_EQ(CHIntent::count("CDbThing"), 1);
    CDBConnectionPool::instance()->clear();
    EXPECT_TRUE(capture([&] {
                    EXPECT_TRUE(CHIntent::findFirst("CDbThing", &ok, "name", "localzem").isNull());
                }).find("ERROR :: Database not yet initialized") != std::string::npos);
    // ok was true before the pool was cleared, so the false comes from the failed lookup itself.
    EXPECT_FALSE(ok);
    CGlobal::cleanUp();
}

}  // namespace
