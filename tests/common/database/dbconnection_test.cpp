// The connection pool, connections and statements, checked against the
// sqlite3 command line.
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <thread>

#include "database/dbconnectionpool.h"
#include "database/dbquery.h"
#include "dbtesting.h"

namespace {

using Connection = QSharedPointer<CDBConnection>;

// stat prints the permission bits in octal and ends with a line feed, so callers compare with
// "600\n" and not "600".
std::string mode(const std::string& path)
{
    return kivtest::run("stat -c %a " + kivtest::shellQuote(path)).output;
}

class DbConnection : public DatabaseTest {};

TEST_F(DbConnection, StatementBindsStepsAndReadsColumns)
{
    sql("CREATE TABLE t (i INTEGER, big INTEGER, d DOUBLE, s TEXT, b BLOB, n TEXT);");
    CDBConnection connection(QString::fromStdString(db()));
    ASSERT_TRUE(connection.open());
    // Parameters are numbered from 1 in the order they first appear, so :i, :big, :d, :s and :b
    // are 1 to 5. The literal NULL takes no number. An unknown name gives index 0, which is no
    // valid bind position.
    CDBQuery* insert = connection.prepare("INSERT INTO t VALUES (:i, :big, :d, :s, :b, NULL)");
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->parameterIndex(":s"), 4);
    EXPECT_EQ(insert->parameterIndex(":missing"), 0);
    // A quote, a semicolon, a comment marker and two-byte characters would break or change the
    // statement if the value were pasted into the SQL instead of bound. The length passed on is in
    // bytes: the 15 characters take 17.
    const QByteArray text = QString::fromUtf8("gr\u00fc\u00df' ; -- 100%").toUtf8();
    EXPECT_TRUE(insert->bindInt(1, -7));
    EXPECT_TRUE(insert->bindInt64(2, 9000000000LL));
    EXPECT_TRUE(insert->bindDouble(3, 2.5));
    EXPECT_TRUE(insert->bindText(4, text.constData(), text.size()));
    // The middle byte is zero, so the length of 3 has to be given explicitly; a length taken from
    // the string's end mark would store one byte.
    EXPECT_TRUE(insert->bindBlob(5, "\x01\x00\x02", 3));
    EXPECT_TRUE(insert->exec());
    EXPECT_EQ(insert->columnCount(), 0);
    // Once stepped, a statement takes no binds and runs no more.
    EXPECT_FALSE(insert->bindInt(1, 1));
    EXPECT_EQ(insert->parameterIndex(":s"), 0);
    // 101 is SQLite's code for a finished statement. The refused second run reports the state in
    // which the first one ended, and the row is not inserted twice.
    EXPECT_EQ(capture([&] { EXPECT_FALSE(insert->exec()); }),
              "Error while executing the statement  101 :: no more rows available\n");
    // finalize takes the pointer by reference and sets it to null on success, so the caller is not
    // left with a dangling statement.
    EXPECT_TRUE(connection.finalize(insert));
    EXPECT_EQ(insert, nullptr);
    EXPECT_EQ(sql("SELECT i, big, d, s, hex(b), n IS NULL FROM t;"),
              "-7|9000000000|2.5|gr\u00fc\u00df' ; -- 100%|010002|1\n");

    // The second row sets i alone and leaves the other columns NULL. ORDER BY i puts the -7 row
    // first.
    sql("INSERT INTO t (i) VALUES (2);");
    CDBQuery* select = connection.prepare("SELECT i, big, d, s, b, n FROM t ORDER BY i");
    // exec already stands on the first row, so its values are read before any call of next().
    // Calling next() first would skip the -7 row.
    ASSERT_TRUE(select->exec());
    ASSERT_EQ(select->columnCount(), 6);
    bool ok = false;
    EXPECT_EQ(select->columnName(3), "s");
    EXPECT_EQ(select->columnType(0), 1);
    EXPECT_EQ(select->valueInt(0, &ok), -7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(select->valueInt64(1, &ok), 9000000000LL);
    EXPECT_EQ(select->valueDouble(2, &ok), 2.5);
    EXPECT_EQ(str(select->valueString(3, &ok)), "gr\u00fc\u00df' ; -- 100%");
    EXPECT_EQ(select->valueBlob(4, &ok), QByteArray("\x01\x00\x02", 3));
    // A NULL column and a column that does not exist both give the type's empty value. The flag
    // tells them apart: true for NULL, false for index 6 of a row whose last index is 5.
    EXPECT_EQ(select->valueString(5, &ok), "");  // NULL
    EXPECT_TRUE(ok);
    EXPECT_EQ(select->valueInt(6, &ok), 0);  // past the last column
    EXPECT_FALSE(ok);
    ASSERT_TRUE(select->next());
    EXPECT_EQ(select->valueInt(0, &ok), 2);
    EXPECT_EQ(select->valueInt64(1, &ok), 0);  // NULL
    EXPECT_TRUE(ok);
    // Running out of rows is no error: next() returns false and prints nothing. From then on the
    // statement has no current row, so the column count is 0, the getters return empty values with
    // the flag false, and a further next() is false again.
    EXPECT_EQ(capture([&] { EXPECT_FALSE(select->next()); }), "");
    EXPECT_EQ(select->columnCount(), 0);
    EXPECT_EQ(select->valueInt(0, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(select->valueDouble(0, &ok), 0.0);
    EXPECT_EQ(select->valueString(0, &ok), "");
    EXPECT_EQ(select->columnName(0), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(select->next());
}

TEST_F(DbConnection, FailuresArePrintedWithSqliteCodes)
{
    CDBConnection connection(QString::fromStdString(db()));
    ASSERT_TRUE(connection.open());
    // A failed bind makes the step fail with the bind's code.
    CDBQuery* query = connection.prepare("SELECT ?1");
    // The statement has one parameter, so index 5 is out of range. The bind itself prints nothing;
    // its code, 25, is kept and comes out when the statement is run.
    EXPECT_FALSE(query->bindInt(5, 1));
    EXPECT_EQ(capture([&] { EXPECT_FALSE(query->exec()); }),
              "Error while executing the statement  25 :: column index out of range\n");
    // A statement that does not compile is still handed out and fails when run.
    CDBQuery* broken = connection.prepare("SELEC 1");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(capture([&] { EXPECT_FALSE(broken->exec()); }),
              "Error while executing the statement  1 :: near \"SELEC\": syntax error\n");
    // printError puts the caller's text in front of the statement's stored error, which outlives
    // the failed run.
    EXPECT_EQ(capture([&] { broken->printError("CDbThing"); }),
              "CDbThing Error 1 :: near \"SELEC\": syntax error\n");
    // A statement of another connection is not this connection's to finalize.
    CDBConnection other(QString::fromStdString(db()));
    ASSERT_TRUE(other.open());
    CDBQuery* foreign = other.prepare("SELECT 1");
    // A second copy of the pointer goes into the call, because finalize may set its argument to
    // null. Afterwards it must still equal the original: a refused statement is left as it was.
    CDBQuery* held = foreign;
    EXPECT_FALSE(connection.finalize(held));
    EXPECT_EQ(held, foreign);
    CDBQuery* none = nullptr;
    EXPECT_EQ(capture([&] { EXPECT_FALSE(connection.finalize(none)); }),
              "ERROR :: Database not yet initialized");
    // The two statements prepared on this connection were not finalized one by one. SQLite does
    // not plainly close a connection that has open statements, so they are finalized together
    // before the close. Closing again afterwards still reports success.
    connection.finalizeAll();
    EXPECT_TRUE(connection.close());
    EXPECT_FALSE(connection.isInitialized());
    EXPECT_TRUE(connection.close());
}

TEST_F(DbConnection, OpeningEmptyMissingAndTwice)
{
    // Without a path, open creates no SQLite handle, so prepare has nothing to work on and returns
    // null.
    CDBConnection unnamed;
    EXPECT_FALSE(unnamed.open());
    EXPECT_FALSE(unnamed.isInitialized());
    EXPECT_EQ(capture([&] { EXPECT_EQ(unnamed.prepare("SELECT 1"), nullptr); }),
              "ERROR :: Database not yet initialized");

    // SQLite leaves a handle behind even when opening fails, here with code 14. The connection
    // therefore counts as initialized, and prepare hands out a statement that fails when it is
    // run. Being initialized does not mean that the file is open.
    CDBConnection missing(QString::fromStdString(dir->file("no/such/dir.pdb")));
    EXPECT_EQ(capture([&] { EXPECT_FALSE(missing.open()); }), "ERROR 14 :: unable to open database file\n");
    EXPECT_TRUE(missing.isInitialized());
    CDBQuery* query = missing.prepare("SELECT 1");
    ASSERT_NE(query, nullptr);
    // rfind with position 0 tests that the output starts with the text. The code and message after
    // it are left open.
    EXPECT_EQ(capture([&] { EXPECT_FALSE(query->exec()); }).rfind("Error while executing the statement  ", 0),
              0u);

    CDBConnection twice(QString::fromStdString(db()));
    ASSERT_TRUE(twice.open());
    // The second open is refused without disturbing the first: a statement on the same connection
    // still runs.
    EXPECT_FALSE(twice.open());
    CDBQuery* still = twice.prepare("SELECT 1");
    EXPECT_TRUE(still->exec());
}

TEST_F(DbConnection, DatabaseAndJournalFilesAreOwnerOnly)
{
    // The fixture created the file through the pool, with the WAL set-up.
    EXPECT_EQ(mode(db()), "600\n");
    // The connection is held until both side files have been looked at. SQLite deletes the -wal
    // and -shm files when the last connection to the database closes, and stat would then find
    // nothing.
    Connection connection = CDBConnectionPool::instance()->acquire();
    CDBQuery* query = connection->prepare("INSERT INTO CDbLeaf (text_h_STRING) VALUES ('x')");
    ASSERT_TRUE(query->exec());
    connection->finalize(query);
    EXPECT_EQ(mode(db() + "-wal"), "600\n");
    EXPECT_EQ(mode(db() + "-shm"), "600\n");
    CDBConnectionPool::instance()->release(connection, false);

    // An existing file with a wider mode is narrowed when opened.
    const std::string other = dir->file("wide.pdb");
    sqlite(other, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
    // chmod sets the wide mode explicitly, since the mode sqlite3 creates the file with depends on
    // the umask.
    kivtest::run("chmod 644 " + other);
    CDBConnection wide(QString::fromStdString(other));
    ASSERT_TRUE(wide.open());
    EXPECT_EQ(mode(other), "600\n");
    // A new file is never created with a wider mode, whatever the umask.
    const mode_t previous = umask(0);
    const std::string fresh = dir->file("fresh.pdb");
    CDBConnection created(QString::fromStdString(fresh));
    ASSERT_TRUE(created.open());
    umask(previous);
    EXPECT_EQ(mode(fresh), "600\n");
}

TEST_F(DbConnection, PoolHandsOutIdleConnectionsFirstInFirstOut)
{
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    // The pool is shared by the whole process and may hold idle connections from the set-up.
    // Acquiring them without keeping or releasing them empties it, so the counts below start at 0.
    while (pool->idleCount() > 0)
        pool->acquire();
    Connection first = pool->acquire();
    Connection second = pool->acquire();
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->isInitialized());
    // A statement left open is finalized when its connection comes back.
    ASSERT_NE(first->prepare("SELECT 1"), nullptr);
    pool->release(first, false);
    pool->release(second, false);
    // A null connection is ignored: the idle count stays at the two released before it.
    pool->release(Connection(), false);
    EXPECT_EQ(pool->idleCount(), 2);
    EXPECT_EQ(pool->acquire(), first);
    EXPECT_EQ(pool->acquire(), second);
    EXPECT_EQ(pool->idleCount(), 0);
    // With true as the second argument the pool drops the connection instead of keeping it for
    // reuse.
    pool->release(first, true);
    EXPECT_EQ(pool->idleCount(), 0);
    // The test still holds first, so a new connection cannot get the same address. The differing
    // pointers therefore prove that it is a different connection.
    EXPECT_NE(pool->acquire(), first);
}

TEST_F(DbConnection, SetDatabaseNeverHandsOutAConnectionOfThePreviousFile)
{
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    // Two connections of the old file cover both ways back into use: one is idle when the database
    // is switched, the other is out with a caller and returns after the switch.
    Connection old = pool->acquire();
    Connection heldByCaller = pool->acquire();
    pool->release(old, false);
    const std::string other = dir->file("other.pdb");
    EXPECT_EQ(capture([&] { pool->setDatabase(QString::fromStdString(other)); }), "");
    // The WAL set-up ran on the new file.
    EXPECT_EQ(sqlite(other, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(pool->database(), QString::fromStdString(other));
    // A connection of the old file given back later is dropped as well.
    pool->release(heldByCaller, false);
    // Three rounds are one more than the two old connections, and none is given back to the pool,
    // so an old one still waiting there would turn up. The path shows which file a connection is
    // for, and the table shows where its writes land.
    for (int i = 0; i < 3; ++i) {
        Connection connection = pool->acquire();
        EXPECT_EQ(str(connection->path()), other);
        CDBQuery* query = connection->prepare("CREATE TABLE IF NOT EXISTS marker (x)");
        EXPECT_TRUE(query->exec());
    }
    EXPECT_NE(sqlite(other, ".tables"), "");
    EXPECT_EQ(sqlite(db(), ".tables").find("marker"), std::string::npos);
}

TEST_F(DbConnection, FailedWalSetUpAndClear)
{
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    // An in-memory database keeps its own journal mode.
    const std::string printed = capture([&] { pool->setDatabase(":memory:"); });
    // A failed switch to WAL is reported but not fatal. The pool still uses the new database, and
    // a connection from it runs statements.
    EXPECT_NE(printed.find("Failed to enable WAL journal mode\n"), std::string::npos) << printed;
    Connection memory = pool->acquire();
    CDBQuery* query = memory->prepare("SELECT 1");
    EXPECT_TRUE(query->exec());

    pool->setDatabase(QString::fromStdString(db()));
    // This puts an idle connection into the pool, so that clear() has one to drop.
    pool->release(pool->acquire(), false);
    pool->clear();
    EXPECT_EQ(pool->idleCount(), 0);
    // After clear() the pool has no database. acquire still returns an object and not null, but it
    // is not initialized, so callers have to expect prepare to return null.
    Connection afterClear = pool->acquire();
    EXPECT_FALSE(afterClear->isInitialized());
    EXPECT_EQ(capture([&] { EXPECT_EQ(afterClear->prepare("SELECT 1"), nullptr); }),
              "ERROR :: Database not yet initialized");
    // The flag starts as true, so finding false afterwards proves that findFirst wrote it.
    bool ok = true;
    capture([&] { EXPECT_TRUE(CHIntent::findFirst("CDbThing", &ok, "name", "x").isNull()); });
    EXPECT_FALSE(ok);
}

TEST_F(DbConnection, ExecuteAndTransactions)
{
    CDbThing thing;
    Connection connection = CDBConnectionPool::instance()->acquire();
    Connection none;
    // A null connection or an empty statement is refused without output. Nothing has reached
    // SQLite, so there is no error code to print.
    EXPECT_EQ(capture([&] {
                  EXPECT_FALSE(thing.execute(none, "SELECT 1", false));
                  EXPECT_FALSE(thing.execute(connection, "", true));
                  EXPECT_FALSE(thing.transaction(none, true));
              }),
              "");
    // The second argument selects the step: true begins a transaction, false commits it.
    ASSERT_TRUE(thing.transaction(connection, true));
    ASSERT_TRUE(thing.execute(connection, "INSERT INTO CDbThing (name_h_STRING) VALUES ('kept?')", true));
    // A failing statement with rollbackOnError rolls the transaction back.
    EXPECT_EQ(
        capture([&] { EXPECT_FALSE(thing.execute(connection, "INSERT INTO nowhere VALUES (1)", true)); }),
        "Error while executing the statement  1 :: no such table: nowhere\n"
        "CDbThing Error 1 :: no such table: nowhere\n");
    // The row inserted before the failing statement is gone too. The commit tried next fails
    // because the rollback has already ended the transaction.
    EXPECT_EQ(sql("SELECT count(*) FROM CDbThing;"), "0\n");
    EXPECT_EQ(capture([&] { EXPECT_FALSE(thing.transaction(connection, false)); }),
              "Error while executing the statement  1 :: cannot commit - no transaction is active\n"
              "CDbThing Error 1 :: cannot commit - no transaction is active\n");
    bool ok = false;
    // The result alone cannot tell an empty answer from a failed query; the flag can. It is true
    // when the query ran, with or without a row, and false when it failed.
    EXPECT_FALSE(CHIntent::rowExists("SELECT 1 WHERE 0", &ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(CHIntent::rowExists("SELECT 1", &ok));
    // rowExists is static and has no object to take a class name from, so the second line starts
    // with a blank where other errors show the class.
    EXPECT_EQ(capture([&] { EXPECT_FALSE(CHIntent::rowExists("SELECT * FROM nowhere", &ok)); }),
              "Error while executing the statement  1 :: no such table: nowhere\n"
              " Error 1 :: no such table: nowhere\n");
    EXPECT_FALSE(ok);
}

// A COMMIT that fails leaves its transaction open. The connection must not
// go back into use: every later write on it would fail at BEGIN and what it
// wrote would never be committed. The COMMIT is made to fail by a deferred
// foreign key that an insert trigger violates.
TEST_F(DbConnection, ConnectionWithAnOpenTransactionIsNotReused)
{
    sql("CREATE TABLE fkparent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE fkchild (pid INTEGER REFERENCES fkparent(id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER violate AFTER INSERT ON CDbThing WHEN new.name_h_STRING = 'bad' "
        "BEGIN INSERT INTO fkchild VALUES (42); END;");
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    // The pool is emptied so that the connection prepared below is the one that save() gets.
    // Foreign key checking is set per connection in SQLite; on another connection the COMMIT would
    // succeed and the test would prove nothing.
    while (pool->idleCount() > 0)
        pool->acquire();
    Connection connection = pool->acquire();
    CDbThing thing;
    ASSERT_TRUE(thing.execute(connection, "PRAGMA foreign_keys = ON", false));
    pool->release(connection, false);
    connection.reset();

    thing.setString("name", "bad");
    // Parent 42 does not exist, but the check is deferred, so the INSERT passes and the COMMIT
    // fails with 19, SQLite's constraint code. save() reports that as id 0.
    EXPECT_EQ(capture([&] { EXPECT_EQ(thing.save(), 0); }),
              "Error while executing the statement  19 :: FOREIGN KEY constraint failed\n"
              "CDbThing Error 19 :: FOREIGN KEY constraint failed\n");
    // The pool was empty and save() had taken its one connection, so a count of 0 means that it
    // was dropped. The next save() opens a new one.
    EXPECT_EQ(pool->idleCount(), 0);
    CDbThing good;
    good.setString("name", "good");
    EXPECT_EQ(capture([&] { EXPECT_GT(good.save(), 0); }), "");
    // The 'bad' row was never committed and went with its connection.
    EXPECT_EQ(sql("SELECT name_h_STRING FROM CDbThing;"), "good\n");
}

TEST_F(DbConnection, BackupAndStatistics)
{
    sql("INSERT INTO CDbLeaf (text_h_STRING) VALUES ('copied');");
    CDBConnection connection(QString::fromStdString(db()));
    ASSERT_TRUE(connection.open());
    // backupTo returns a code: 0 for a finished copy, 1 for an empty target name, and 21 for a
    // source that is not open.
    EXPECT_EQ(connection.backupTo(""), 1);
    const std::string copy = dir->file("copy.pdb");
    EXPECT_EQ(connection.backupTo(QString::fromStdString(copy)), 0);
    EXPECT_EQ(sqlite(copy, "SELECT text_h_STRING FROM CDbLeaf;"), "copied\n");
    EXPECT_EQ(mode(copy), "600\n");
    EXPECT_NE(connection.backupTo(QString::fromStdString(dir->file("no/such/copy.pdb"))), 0);
    // A connection that is not open, or failed to open, has nothing to copy:
    // an error, and no copy is made.
    CDBConnection unopened;
    CDBConnection failed(QString::fromStdString(dir->file("no/such/dir.pdb")));
    capture([&] { failed.open(); });
    // The two sources differ inside: one has no SQLite handle, the other kept one from its failed
    // open. Both must be turned away before the target file is created.
    for (CDBConnection* source : {&unopened, &failed}) {
        const std::string target = dir->file("none.pdb");
        EXPECT_EQ(source->backupTo(QString::fromStdString(target)), 21);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
    }

    // The figures change from run to run, so the headings and labels are compared and the numbers
    // left out.
    const std::string global = capture([] { CDBConnection::printGlobalStatistics(); });
    EXPECT_EQ(
        global.rfind("SQLlite usage statistics\n---------------------------\nMemory used :: pCurrent=", 0),
        0u);
    EXPECT_NE(global.find("\nMalloc count :: pCurrent="), std::string::npos);
    const std::string own = capture([&] { connection.printStatistics(); });
    EXPECT_EQ(own.rfind("Database usage statistics for file " + db() + "\n", 0), 0u) << own;
    EXPECT_NE(own.find("\nCache write :: pCurrent="), std::string::npos);
    CDBConnection closed;
    EXPECT_EQ(capture([&] { closed.printStatistics(); }), "Database not yet initialized");
}

// Keeps a write transaction open in a sqlite3 process until finish().
class LockHolder {
public:
    // BEGIN IMMEDIATE takes the write lock at once, before any write. The word printed after the
    // statements marks that they have been processed. The flush is needed because the pipe is
    // buffered: without it sqlite3 would wait for input. The loop polls for up to 500 times 10 ms,
    // 5 seconds, and reports no timeout, so callers check holding().
    LockHolder(const std::string& db, const std::string& statements) : out(db + ".holder")
    {
        pipe = popen(
            ("sqlite3 " + kivtest::shellQuote(db) + " > " + kivtest::shellQuote(out) + " 2>&1").c_str(), "w");
        std::fprintf(pipe, "BEGIN IMMEDIATE;\n%s\n.print locked\n", statements.c_str());
        std::fflush(pipe);
        for (int i = 0; i < 500 && kivtest::readFile(out).find("locked") == std::string::npos; ++i)
            usleep(10000);
    }
    ~LockHolder() { finish("ROLLBACK;"); }
    bool holding() const { return kivtest::readFile(out).find("locked") != std::string::npos; }
    // pclose ends the input and waits for the process to exit, so the lock is gone when this
    // returns. The null pipe makes a second call do nothing, which lets the destructor run after
    // an explicit finish.
    void finish(const char* last)
    {
        if (!pipe)
            return;
        std::fprintf(pipe, "%s\n", last);
        pclose(pipe);
        pipe = nullptr;
    }

private:
    std::string out;
    FILE* pipe = nullptr;
};

TEST_F(DbConnection, WriteWaitsWhileAnotherProcessHoldsTheWriteLock)
{
    LockHolder holder(db(), "");
    ASSERT_TRUE(holder.holding());
    // The lock is released after 1.5 seconds while save() is waiting for it. The test expects a
    // wait of at least 1 second, which leaves half a second for the thread starting before the
    // timer. The join comes before holder goes out of scope, as the thread uses it.
    std::thread release([&] {
        usleep(1500000);
        holder.finish("COMMIT;");
    });
    CDbThing thing;
    thing.setString("name", "after the lock");
    QElapsedTimer timer;
    timer.start();
    int id = 0;
    const std::string printed = capture([&] { id = thing.save(); });
    const qint64 waited = timer.elapsed();
    release.join();
    EXPECT_EQ(printed, "");
    EXPECT_GT(id, 0);
    EXPECT_GE(waited, 1000);
    EXPECT_EQ(sql("SELECT name_h_STRING FROM CDbThing;"), "after the lock\n");
}

// The retry is bounded. The writer runs under faketime (100 times faster):
// once while the lock is held throughout, once where the lock cannot clear (a
// remove read the database in its transaction, then another process committed
// a change, so SQLite keeps refusing the write of the stale transaction).
TEST_F(DbConnection, BusyRetryGivesUpAfterItsBound)
{
    CDbThing stored;
    stored.setString("name", "stored");
    ASSERT_GT(stored.save(), 0);
    // The writer is a program of its own because faketime changes the clock of the process it
    // starts. The timer in this test keeps real time.
    const std::string probe = kivtest::buildPath("tests/common/database/db_busy_probe") + " " + db();
    struct Case {
        const char* statements;
        const char* action;
        const char* result;
    };
    for (const Case& c :
         {Case{"", "save", "saved 0\n"},
          Case{"INSERT INTO CDbLeaf (text_h_STRING) VALUES ('other');", "remove", "removed 0\n"}}) {
        LockHolder holder(db(), c.statements);
        ASSERT_TRUE(holder.holding());
        std::thread release;
        // Without statements the lock stays until the holder is destroyed. With them it is
        // committed after 300 ms, about 30 seconds on the probe's clock and so within its retries.
        // That gives the remove time to read the old state first.
        if (*c.statements) {
            release = std::thread([&] {
                usleep(300000);
                holder.finish("COMMIT;");
            });
        }
        QElapsedTimer timer;
        timer.start();
        const kivtest::CommandResult result = kivtest::run("faketime -f '+0 x100' " + probe + " " + c.action);
        const qint64 took = timer.elapsed();
        if (release.joinable())
            release.join();
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("Error while executing the statement  5 :: database is locked\n"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(c.result), std::string::npos) << result.output;
        // 120 s of retries at 100 times the speed, with room for a slow machine.
        EXPECT_LT(took, 60000);
        // 120 seconds at 100 times the speed are about 1.2 seconds. Half of that as a lower bound
        // shows that the writer kept trying instead of giving up at the first refusal.
        EXPECT_GT(took, 600);
    }
    // Nothing of the failed writes stayed; the other process's row did.
    EXPECT_EQ(sql("SELECT name_h_STRING FROM CDbThing;"), "stored\n");
    EXPECT_EQ(sql("SELECT text_h_STRING FROM CDbLeaf;"), "other\n");
}

}  // namespace
