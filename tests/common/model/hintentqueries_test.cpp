// Condition queries, finders, counts, existence checks and deletes of one class.
#include <QSet>
#include <functional>

#include "common/database/dbtesting.h"
#include "database/dbconnectionpool.h"

namespace {

// Runs CHIntent's static query functions against one small table and compares three things: the
// SQL text that is generated, the objects and ok flag that come back, and the rows read directly
// through sql(). SetUp stores four rows whose values are picked to expose quoting and column
// mix-ups, and the expected results depend on the order in which they are saved. Later tests add
// rows, damage a page on disk or delete through parent and child links. Printed errors are caught
// with capture() and checked as text.
class HIntentQueries : public DatabaseTest {
protected:
    void SetUp() override
    {
        // Must come first, because the saves below need the database that the base class prepares.
        DatabaseTest::SetUp();
        struct Row {
            const char* name;
            const char* alias;
            qlonglong count;
            bool flag;
        };
        // In the first row name equals alias, which tests comparing two columns. The second name
        // is spelled like a column, and the third holds a quote, a semicolon, a comment marker and
        // a percent sign. The counts 1, 2, 3 and 10 would sort differently as text.
        for (const Row& r : {Row{"alpha", "alpha", 1, true}, Row{"alias_h_STRING", "zzz", 2, false},
                             Row{"it's; -- 100%", "a", 3, true}, Row{"beta", "b", 10, false}}) {
            CDbThing thing;
            thing.setString("name", r.name);
            thing.setString("alias", r.alias);
            thing.setLongLong("count", r.count);
            thing.setBool("flag", r.flag);
            ASSERT_GT(thing.save(), 0);
        }
    }
    // The names of the found objects, in order.
    static std::string names(const HIntentList& list)
    {
        std::string text;
        bool ok = false;
        for (const HSharedPtr& object : list)
            text += (text.empty() ? "" : ",") + str(object->getString("name", ok));
        return text;
    }
    // A leading "!" marks a failed query, so "" means that it succeeded without rows and "!" that
    // it failed without rows.
    std::string byCondition(const char* condition, int offset = 0, int limit = 100, const char* order = "",
                            bool ascending = true)
    {
        bool ok = false;
        const HIntentList found =
            CHIntent::findByCondition("CDbThing", &ok, condition, offset, limit, order, ascending);
        return (ok ? "" : "!") + names(found);
    }
};

TEST_F(HIntentQueries, ConditionQueryText)
{
    CDbThing thing;
    // Braces mark literals and bare words are columns, which get their type suffix: count becomes
    // count_h_LONGLONG. An empty order falls back to h_id, and an offset of 0 is left out of
    // LIMIT.
    EXPECT_EQ(thing.conditionQuery("count>={5} AND (name like {a%} OR name=alias)", 0, 1, "", true),
              "SELECT h_id_h_LONGLONG FROM CDbThing WHERE count_h_LONGLONG >= '5' AND  ( name_h_STRING like "
              "'a%' OR "
              "name_h_STRING = alias_h_STRING )  ORDER BY h_id_h_LONGLONG ASC LIMIT 1 ");
    // The single quote is doubled, while double quotes and the other characters pass unchanged. In
    // LIMIT the offset 10 comes before the row count 5.
    EXPECT_EQ(thing.conditionQuery("name={O'Brien \"x\" a|$|b}", 10, 5, "count", false),
              "SELECT h_id_h_LONGLONG FROM CDbThing WHERE name_h_STRING = 'O''Brien \"x\" a|$|b' ORDER BY "
              "count_h_LONGLONG DESC LIMIT 10 , 5");
    // The %20 in a literal is decoded to a space, while the lone percent sign in {a%} above stays,
    // so LIKE patterns still work.
    EXPECT_EQ(thing.conditionQuery("name={a%20b}", 0, 1, "", true).contains("name_h_STRING = 'a b'"), true);
    // An unknown column on either side, or an empty condition, gives an empty query instead of one
    // that would match every row.
    EXPECT_EQ(thing.conditionQuery("missing={1}", 0, 1, "", true), "");
    EXPECT_EQ(thing.conditionQuery("name=missing", 0, 1, "", true), "");
    EXPECT_EQ(thing.conditionQuery("", 0, 1, "", true), "");
    EXPECT_EQ(capture([&] { EXPECT_EQ(thing.conditionQuery("name=", 0, 1, "", true), ""); }),
              "Error parsing ident/value at name\n");

    // The unknown member is dropped together with its own value, so flag is still paired with
    // "TRUE" and not with "1".
    EXPECT_EQ(
        thing.findQueryByMembers({"name", "missing", "flag"}, {"x'y", "1", "TRUE"}, 0, 9, "h_id", true,
                                 false),
        "SELECT h_id_h_LONGLONG FROM CDbThing WHERE  name_h_STRING='x''y'  AND  flag_h_BOOL='TRUE'  ORDER BY "
        "h_id_h_LONGLONG ASC LIMIT 9 ");
    // The empty value drops the alias condition. The last argument adds the two attachable columns
    // to the result.
    EXPECT_EQ(thing.findQueryByMembers({"name", "alias"}, {"x", ""}, 2, 3, "h_id", true, true),
              "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM CDbThing WHERE  "
              "name_h_STRING='x'  ORDER BY h_id_h_LONGLONG ASC LIMIT 2 , 3");
    // Names and values must be equal in number and at least one name must be known, or no query is
    // built.
    EXPECT_EQ(thing.findQueryByMembers({"name"}, {"x", "y"}, 0, 1, "", true, false), "");
    EXPECT_EQ(thing.findQueryByMembers({"missing"}, {"x"}, 0, 1, "", true, false), "");
}

TEST_F(HIntentQueries, ConditionsCompareTextWithLiteralsAndColumnsWithWords)
{
    // Read as a column, the braced text would match the row whose name equals its alias, alpha. As
    // a literal it matches the row with that very name.
    EXPECT_EQ(byCondition("name={alias_h_STRING}"), "alias_h_STRING");
    EXPECT_EQ(byCondition("name=alias"), "alpha");
    EXPECT_EQ(byCondition("name={it's; -- 100%}"), "it's; -- 100%");
    EXPECT_EQ(byCondition("name like {%'%}"), "it's; -- 100%");
    // With its quotes doubled the whole text stays one literal, which matches no name. Otherwise
    // the OR part would match every row.
    EXPECT_EQ(byCondition("name={x' OR '1'='1}"), "");
    // The first part keeps the counts 2, 3 and 10. Of these, like keeps alias_h_STRING and
    // count={10} adds beta; alpha fits the pattern but has count 1.
    EXPECT_EQ(byCondition("count>={2} AND (name like {a%} OR count={10})"), "alias_h_STRING,beta");
    EXPECT_EQ(byCondition("flag={TRUE} or count<{2}"), "alpha,it's; -- 100%");
    // In descending order the counts are 10, 3, 2, 1. Offset 1 skips beta and limit 2 takes the
    // rows with 3 and 2.
    EXPECT_EQ(byCondition("count>{0}", 1, 2, "count", false), "it's; -- 100%,alias_h_STRING");
    EXPECT_EQ(byCondition("count>{0}", 0, 0), "");
    EXPECT_EQ(byCondition("nothing={1}"), "!");
    EXPECT_EQ(capture([&] { EXPECT_EQ(byCondition("(count>{0}"), "!"); }),
              "Error parsing, expecting a ) at (count>{0\n");

    bool ok = false;
    HSharedPtr found = CHIntent::findFirstByCondition("CDbThing", &ok, "count>{1} AND flag={TRUE}");
    ASSERT_TRUE(found);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found->getString("name", ok), "it's; -- 100%");
    // A null result has two meanings: with ok true nothing matched, with ok false the query could
    // not be run. Callers have to look at ok.
    EXPECT_TRUE(CHIntent::findFirstByCondition("CDbThing", &ok, "count>{100}").isNull());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(CHIntent::findFirstByCondition("CDbNowhere", &ok, "count>{1}").isNull());
    EXPECT_FALSE(ok);
}

TEST_F(HIntentQueries, FindersCountsAndExistenceChecks)
{
    bool ok = false;
    EXPECT_EQ(names(CHIntent::findByMember("CDbThing", &ok, "flag", "TRUE", 0, 10, "count", false)),
              "it's; -- 100%,alpha");
    EXPECT_TRUE(ok);
    // An empty value leaves no condition to search by, so the finder reports failure rather than
    // returning all rows. The delete functions treat an empty value differently.
    EXPECT_EQ(names(CHIntent::findByMember("CDbThing", &ok, "name", "", 0, 10, "", true)), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(
        names(CHIntent::findByMembers("CDbThing", &ok, {"flag", "alias"}, {"FALSE", "b"}, 0, 10, "", true)),
        "beta");
    EXPECT_TRUE(ok);
    // Values are passed as text, also for the numeric column.
    HSharedPtr found =
        CHIntent::findFirstByMembers("CDbThing", &ok, {"name", "count"}, {"it's; -- 100%", "3"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getLongLong("count", ok), 3);
    EXPECT_TRUE(CHIntent::findFirstByMembers("CDbThing", &ok, {"missing"}, {"x"}).isNull());
    EXPECT_FALSE(ok);

    EXPECT_EQ(names(CHIntent::findAll("CDbThing", &ok, 0, 2, "", true)), "alpha,alias_h_STRING");
    // By name the order is alias_h_STRING, alpha, beta, it's; -- 100%, so offset 2 leaves the last
    // two.
    EXPECT_EQ(names(CHIntent::findAll("CDbThing", &ok, 2, 5, "name", true)), "beta,it's; -- 100%");
    EXPECT_EQ(CHIntent::first("CDbThing", &ok)->getString("name", ok), "alpha");
    // A known class without rows gives null with ok true; an unknown class sets ok to false.
    EXPECT_TRUE(CHIntent::first("CDbLeaf", &ok).isNull());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(CHIntent::first("CDbNowhere", &ok).isNull());
    EXPECT_FALSE(ok);

    // count() has no ok flag, so -1 stands for failure and 0 for an empty table.
    EXPECT_EQ(CHIntent::count("CDbThing"), 4);
    EXPECT_EQ(CHIntent::count("CDbLeaf"), 0);
    EXPECT_EQ(CHIntent::count("CDbNowhere"), -1);
    EXPECT_EQ(CHIntent::count(""), -1);

    EXPECT_TRUE(CHIntent::existsByMember("CDbThing", &ok, "name", "it's; -- 100%"));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::existsByMember("CDbThing", &ok, "name", "x' OR '1'='1"));
    EXPECT_TRUE(ok);
    // False alone does not prove absence: here the member is unknown, and only ok tells.
    EXPECT_FALSE(CHIntent::existsByMember("CDbThing", &ok, "missing", "x"));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(CHIntent::existsByMembers("CDbThing", &ok, {"name", "count"}, {"beta", "10"}));
    EXPECT_FALSE(CHIntent::existsByMembers("CDbThing", &ok, {"name", "count"}, {"beta", "11"}));
    EXPECT_TRUE(ok);

    // Raw queries: the first column holds the ids.
    EXPECT_EQ(names(CHIntent::loadAllByQuery(
                  "SELECT h_id_h_LONGLONG FROM CDbThing WHERE count_h_LONGLONG > 2 ORDER "
                  "BY 1 DESC",
                  "CDbThing", &ok)),
              "beta,it's; -- 100%");
    EXPECT_TRUE(ok);
    EXPECT_EQ(
        capture([&] { CHIntent::loadAllByQuery("SELECT gone FROM CDbThing", "CDbThing", &ok); }),
        "Error while executing the statement  1 :: no such column: gone\n Error 1 :: no such column: gone\n");
    EXPECT_FALSE(ok);
}

TEST_F(HIntentQueries, RowThatFailsMidwayLeavesThePartialListNotOk)
{
    // Enough rows for several leaf pages, then the last leaf damaged on disk:
    // a scan reads the first pages and fails at a later step.
    for (int i = 0; i < 80; ++i) {
        CDbThing thing;
        // Names of more than 100 characters in 80 rows make over 8000 bytes, enough to spread the
        // table over several pages.
        thing.setString("name", QString("row %1 ").arg(i) + QString(100, 'x'));
        ASSERT_GT(thing.save(), 0);
    }
    CDBConnectionPool::instance()->clear();  // closes the connections: the file is whole
    // The output of sql() ends with a newline, so the page number has to stay last in the command
    // below.
    const std::string page = sql("SELECT max(pageno) FROM dbstat WHERE name='CDbThing' AND pagetype='leaf';");
    // The script reads the page size from bytes 16 and 17 of the SQLite header, big-endian. Pages
    // count from 1, so with a size of 4096 page 5 starts at 16384. Writing 0xff over its first
    // byte leaves an invalid page type, which SQLite reports when the scan gets there.
    ASSERT_EQ(kivtest::run("/usr/bin/python3 -c \"import sys; f = open(sys.argv[1], 'r+b'); size = "
                           "int.from_bytes(open(sys.argv[1], 'rb').read(18)[16:18], 'big'); f.seek(("
                           "int(sys.argv[2]) - 1) * size); f.write(b'\\xff')\" " +
                           db() + " " + page)
                  .exitCode,
              0);
    // Opens the damaged file again; what this prints is not checked.
    capture([&] { CDBConnectionPool::instance()->setDatabase(QString::fromStdString(db())); });

    // Three entry points that each read rows in a loop, all held to the same rule for a failing
    // step.
    struct Case {
        const char* name;
        std::function<HIntentList(bool*)> run;
    } cases[] = {
        {"findAll", [](bool* ok) { return CHIntent::findAll("CDbThing", ok, 0, 1000, "", true); }},
        {"findByCondition",
         [](bool* ok) { return CHIntent::findByCondition("CDbThing", ok, "count>={0}", 0, 1000, "", true); }},
        {"select",
         [](bool* ok) {
             QStringList items{"CDbThing.name"};
             QString groupBy;
             return CHIntent::select(items, ok, "", groupBy, false, 0, -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        HIntentList found;
        const std::string printed = capture([&] { found = c.run(&ok); });
        EXPECT_FALSE(ok);
        EXPECT_GT(found.size(), 0) << "the rows read are kept";
        // The table holds 84 rows, 4 from SetUp and 80 added here. A partial list looks like a
        // normal one, so only ok shows that rows are lacking.
        EXPECT_LT(found.size(), 84);
        EXPECT_NE(printed.find("Failed getting the next row"), std::string::npos) << printed;
    }
}

TEST_F(HIntentQueries, DeletesRemoveRowsLinksAndChildren)
{
    EXPECT_TRUE(CHIntent::deleteByMember("CDbThing", "name", "it's; -- 100%"));
    // False covers both a failure and a delete that found no row.
    EXPECT_FALSE(CHIntent::deleteByMember("CDbThing", "name", "nobody"));
    EXPECT_FALSE(CHIntent::deleteByMember("CDbThing", "missing", "x"));
    EXPECT_FALSE(CHIntent::deleteByMember("CDbNowhere", "name", "beta"));
    EXPECT_TRUE(CHIntent::deleteByMembers("CDbThing", {"flag", "count"}, {"FALSE", "2"}));
    EXPECT_EQ(sql("SELECT name_h_STRING FROM CDbThing ORDER BY 1;"), "alpha\nbeta\n");
    // An empty value selects the rows whose column holds the empty text.
    CDbThing unnamed;
    // Saved without a name, so its name column holds the empty text.
    ASSERT_GT(unnamed.save(), 0);
    EXPECT_TRUE(CHIntent::deleteByMember("CDbThing", "name", ""));
    EXPECT_EQ(CHIntent::count("CDbThing"), 2);

    // A child deleted by its own class loses its parent's link and its leaf.
    for (const char* name : {"first", "second"}) {
        CDbAllKinds parent;
        parent.setString("name", name);
        bool ok = false;
        // The returned pointer refers to the child held by the parent, so the label is stored when
        // the parent is saved.
        parent.getHIntent("child", ok)->setString("label", QString(name) + " kid");
        ASSERT_GT(parent.save(), 0);
    }
    EXPECT_TRUE(CHIntent::deleteByMember("CDbChild", "label", "first kid"));
    // Both parents brought one row to each of these tables. One row left in each shows that the
    // delete went up to the parent's link and down to the leaf and its link.
    EXPECT_EQ(sql("SELECT label_h_STRING FROM CDbChild;"), "second kid\n");
    EXPECT_EQ(sql("SELECT count(*) FROM CDbAllKinds_polymorphic;"), "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM CDbLeaf;"), "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM CDbChild_polymorphic;"), "1\n");

    // A parent class name in a stored row is used as a table name only when
    // it is a plain name: otherwise nothing is deleted.
    sql("UPDATE CDbChild SET attachable_type_h_STRING = 'CDbAllKinds_polymorphic; DROP TABLE CDbThing; --';");
    // The dump holds the whole database as text, so a change in any table would show in the
    // comparison.
    const std::string before = sql(".dump");
    EXPECT_NE(capture([] {
                  EXPECT_FALSE(CHIntent::deleteByMember("CDbChild", "label", "second kid"));
              }).find("is not a valid name\n"),
              std::string::npos);
    EXPECT_EQ(sql(".dump"), before);

    // Deleting from the parent's side follows the links, so it also removes the child whose stored
    // parent class name was altered above.
    EXPECT_TRUE(CHIntent::deleteAll("CDbAllKinds"));
    for (const char* table :
         {"CDbAllKinds", "CDbAllKinds_polymorphic", "CDbChild", "CDbChild_polymorphic", "CDbLeaf"})
        EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table + ";"), "0\n") << table;
    // The table is empty by now, and a delete without rows returns false.
    EXPECT_FALSE(CHIntent::deleteAll("CDbAllKinds"));
    EXPECT_FALSE(CHIntent::deleteAll("CDbNowhere"));
    EXPECT_EQ(CHIntent::count("CDbThing"), 2);
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
