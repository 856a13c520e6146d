/*
 * Implements the data classes the database tests store and the set-up around each test. A
 * constructor names its class, sets its members with default values and ends with init(); the
 * registrations make the classes known, so that createTables can make their tables. The fixture
 * then points the shared pool at a new file, which the tests read through the pool and,
 * independently, through the sqlite3 program.
 */
#include "dbtesting.h"

#include <unistd.h>

#include "database/dbconnectionpool.h"

CDbLeaf::CDbLeaf()
{
    setClassName("CDbLeaf");
    setString("text", "");
    init();
}

CDbChild::CDbChild()
{
    setClassName("CDbChild");
    setString("label", "");
    CDbLeaf leaf;
    setHIntent("leaf", &leaf);
    init();
}

CDbAllKinds::CDbAllKinds()
{
    setClassName("CDbAllKinds");
    setBool("flag", false);
    setLongLong("count", 0);
    setDouble("ratio", 0.0);
    setString("name", "");
    setStringList("tags", QStringList());
    setIntList("numbers", IntList());
    setDoubleList("values", DoubleList());
    setBoolList("flags", BoolList());
    CDbChild child;
    setHIntent("child", &child);
    setHIntentList("children", HIntentList());
    init();
}

CDbThing::CDbThing()
{
    setClassName("CDbThing");
    setString("name", "");
    setString("alias", "");
    setLongLong("count", 0);
    setBool("flag", false);
    init();
}

CDbRequired::CDbRequired()
{
    setClassName("CDbRequired");
    setString("code", "");
    setString("note", "");
    setRequired("code");
    init();
}

CDbUnderscore::CDbUnderscore()
{
    setClassName("CDbUnderscore");
    setString("a_b", "");
    setString("ab", "");
    init();
}

KIV_REGISTER_HINTENT_CLASS(CDbLeaf)
KIV_REGISTER_HINTENT_CLASS(CDbChild)
KIV_REGISTER_HINTENT_CLASS(CDbAllKinds)
KIV_REGISTER_HINTENT_CLASS(CDbThing)
KIV_REGISTER_HINTENT_CLASS(CDbRequired)
KIV_REGISTER_HINTENT_CLASS(CDbUnderscore)

void registerDbTestClasses()
{
    // A registered class without the active-record flag gets no table.
    if (!CHIntent::isClassRegistered("CDbPlain"))
        CHIntent::registerClass("CDbPlain", HSharedPtr(new CHIntent("CDbPlain")));
}

// Captures do not nest: f must not call capture itself.
std::string capture(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

std::string sqlite(const std::string& db, const std::string& statement)
{
    // Error output is merged into the result, so a failed statement shows up in the comparison.
    return kivtest::run("sqlite3 " + kivtest::shellQuote(db) + " " + kivtest::shellQuote(statement) + " 2>&1")
        .output;
}

int storedId(const CHIntent& object)
{
    bool ok = false;
    return object.getInt("h_id", ok);
}

void DatabaseTest::SetUp()
{
    // Registration comes before createTables, which works from the registered classes. Any output
    // during the set-up fails the test.
    registerDbTestClasses();
    dir.reset(new kivtest::TempDir());
    path = dir->file("test.pdb");
    const std::string printed = capture([&] {
        CDBConnectionPool::instance()->setDatabase(QString::fromStdString(path));
        CHIntent::createTables();
    });
    ASSERT_EQ(printed, "");
}

void DatabaseTest::TearDown()
{
    // The pool lets go of its connections before the directory with their file is deleted.
    CDBConnectionPool::instance()->clear();
    dir.reset();
}
