// The database layer, counted in SQL statements: table creation for a class
// whose table is up to date, and saving, updating and loading an object tree.
#include <benchmark/benchmark.h>

#include <string>

#include "benchclasses.h"
#include "benchsupport.h"
#include "database/dbconnectionpool.h"
#include "sqltrace.h"

using kivbench::SqlTrace;

// A goal finds its counter by name alone, so these names must match those given to perIteration
// below. They also bind any other benchmark in the program that reports the same name.
KIV_BENCH_GOAL("transactions", 1, 1, "an up-to-date table: one transaction");
KIV_BENCH_GOAL("table_info", 1, 1, "an up-to-date table: one table-information statement");
KIV_BENCH_GOAL("schema_changes", 0, 0, "an up-to-date table: no creation or change");
KIV_BENCH_GOAL("opens", 0, 0, "connections are reused, not opened per operation");
KIV_BENCH_GOAL("inserts_per_object", 1, 1, "one insert statement per saved object");
KIV_BENCH_GOAL("links_per_child", 1, 1, "one link statement per child");
KIV_BENCH_GOAL("updates_per_object", 1, 1, "one update statement per object written again");
KIV_BENCH_GOAL("selects_per_object", 1, 1, "one select per loaded object");
KIV_BENCH_GOAL("link_reads_per_object", 0, 1, "one select per object whose links are read");

namespace {

const int kParts = 8;
// Eight listed parts, the main part and the assembly make 10 objects; all but the assembly are
// children, which makes 9.
const int kObjects = kParts + 2;
const int kChildren = kParts + 1;

bool startsWith(const std::string& text, const char* prefix)
{
    // compare shortens the range to the text's length, so a text shorter than the prefix is simply
    // unequal.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
int countStatements(bool (*matches)(const std::string&))
{
    int n = 0;
    for (const std::string& s : SqlTrace::statements())
        n += matches(s) ? 1 : 0;
    return n;
}

// A fresh database file with the tables of every registered class; the pool
// is emptied when the object goes.
class Database {
public:
    Database()
    {
        // The trace is installed before the pool gets its file and the tables are made.
        SqlTrace::install();
        CDBConnectionPool::instance()->setDatabase(QString::fromStdString(dir_.file("bench.pdb")));
        CHIntent::createTables();
    }
    // This body runs before dir_ is destroyed, so the pool is emptied while the database file
    // still exists.
    ~Database() { CDBConnectionPool::instance()->clear(); }

private:
    kivbench::TempDir dir_;
};

void perIteration(benchmark::State& state, const char* name, int count, int per = 1)
{
    // Spreads the total over iterations and objects: 1000 inserts in 100 iterations of 10 objects
    // give 1.
    state.counters[name] = static_cast<double>(count) / static_cast<double>(per * state.iterations());
}

void BM_CreateTableUpToDate(benchmark::State& state)
{
    Database db;
    HSharedPtr prototype = CHIntent::prototype(QStringLiteral("CBenchAssembly"));
    // Drops the statements of the setup, which created the tables, so that only the loop's own are
    // counted.
    SqlTrace::reset();
    for (auto _ : state) {
        if (!prototype->createTable()) {
            // SkipWithError does not leave the loop by itself, hence the break; GoalReporter then
            // lists the run as failed.
            state.SkipWithError("createTable failed");
            break;
        }
    }
    perIteration(state, "transactions", countStatements([](const std::string& s) { return s == "BEGIN"; }));
    perIteration(state, "table_info",
                 countStatements([](const std::string& s) { return startsWith(s, "pragma table_info"); }));
    perIteration(state, "schema_changes", countStatements([](const std::string& s) {
                     return startsWith(s, "CREATE") || startsWith(s, "ALTER") || startsWith(s, "DROP");
                 }));
    // No goal is set on the total of statements; it is shown for information.
    perIteration(state, "statements", static_cast<int>(SqlTrace::statements().size()));
    perIteration(state, "opens", SqlTrace::opens());
}
BENCHMARK(BM_CreateTableUpToDate);

// Link rows are told from object rows by "_polymorphic" in the statement, so each INSERT INTO
// falls under exactly one of the two tests.
bool isRowInsert(const std::string& s)
{
    return startsWith(s, "INSERT INTO") && !contains(s, "_polymorphic");
}

bool isLinkInsert(const std::string& s)
{
    return startsWith(s, "INSERT INTO") && contains(s, "_polymorphic");
}

void BM_SaveNewTree(benchmark::State& state)
{
    Database db;
    std::unique_ptr<CBenchAssembly> pattern = makeAssembly(QStringLiteral("saved"), kParts);
    SqlTrace::reset();
    for (auto _ : state) {
        // Each round needs a tree that was never saved, because saving a stored one again gives
        // updates. The cloning is kept out of the time.
        state.PauseTiming();
        std::unique_ptr<CHIntent> assembly(pattern->clone());
        state.ResumeTiming();
        if (assembly->save() == 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    perIteration(state, "inserts_per_object", countStatements(isRowInsert), kObjects);
    perIteration(state, "links_per_child", countStatements(isLinkInsert), kChildren);
    perIteration(state, "statements", static_cast<int>(SqlTrace::statements().size()));
    perIteration(state, "opens", SqlTrace::opens());
    state.SetItemsProcessed(kObjects * state.iterations());
}
BENCHMARK(BM_SaveNewTree);

void BM_SaveStoredTree(benchmark::State& state)
{
    Database db;
    std::unique_ptr<CBenchAssembly> assembly = makeAssembly(QStringLiteral("stored"), kParts);
    // This first save stores the tree and makes the inserts; the reset below removes them from the
    // count.
    if (assembly->save() == 0) {
        state.SkipWithError("save failed");
        return;
    }
    SqlTrace::reset();
    qlonglong revision = 0;
    for (auto _ : state) {
        // A new revision each round changes the assembly alone, yet the goal expects one update
        // for each of the ten objects.
        assembly->setLongLong("revision", ++revision);
        if (assembly->save() == 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    perIteration(state, "updates_per_object",
                 countStatements([](const std::string& s) { return startsWith(s, "UPDATE"); }), kObjects);
    // Reported without a goal, and per iteration rather than per object.
    perIteration(state, "inserts",
                 countStatements([](const std::string& s) { return startsWith(s, "INSERT"); }));
    perIteration(state, "statements", static_cast<int>(SqlTrace::statements().size()));
    perIteration(state, "opens", SqlTrace::opens());
    state.SetItemsProcessed(kObjects * state.iterations());
}
BENCHMARK(BM_SaveStoredTree);

void BM_LoadTree(benchmark::State& state)
{
    Database db;
    if (makeAssembly(QStringLiteral("loaded"), kParts)->save() == 0) {
        state.SkipWithError("save failed");
        return;
    }
    const QString className = QStringLiteral("CBenchAssembly");
    const QString member = QStringLiteral("name");
    const QString value = QStringLiteral("loaded");
    SqlTrace::reset();
    for (auto _ : state) {
        bool ok = false;
        HSharedPtr loaded = CHIntent::findFirst(className, &ok, member, value);
        // Checking the list size makes sure that a partly loaded tree is not measured as a fast
        // one.
        if (!loaded || loaded->listSize(QStringLiteral("parts")) != kParts) {
            state.SkipWithError("the tree does not load whole");
            break;
        }
    }
    // A load that reads each object once makes 10 such selects, which is 1 per object.
    perIteration(state, "selects_per_object",
                 countStatements([](const std::string& s) { return startsWith(s, "SELECT * FROM"); }),
                 kObjects);
    // Divided by all ten objects, so the value stays below 1 when links are read for only some of
    // them.
    perIteration(state, "link_reads_per_object",
                 countStatements([](const std::string& s) { return startsWith(s, "SELECT child_id"); }),
                 kObjects);
    perIteration(state, "statements", static_cast<int>(SqlTrace::statements().size()));
    perIteration(state, "opens", SqlTrace::opens());
    state.SetItemsProcessed(kObjects * state.iterations());
}
BENCHMARK(BM_LoadTree);

}  // namespace
