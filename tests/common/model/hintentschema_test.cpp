// One table per active-record class, its link table and indexes, and the
// reconciliation of an existing table; checked with the sqlite3 command line.
#include <QDate>

#include "common/database/dbtesting.h"
#include "database/dbconnectionpool.h"

namespace {

// Compares the tables, columns and indexes that CHIntent::createTables() leaves in a test database
// with exact text. The tables already exist when a test body starts, so the reconciliation tests
// first drop some, put other definitions in their place through recreate(), and then call
// createTables() again. The state is read back through sql(), while capture() collects what the
// library prints, so messages count as results too. One test needs no table at all: it checks the
// naming and type rules on an object in memory.
class HIntentSchema : public DatabaseTest {
protected:
    // name|type|notnull|default|pk of every column, sorted.
    std::string columns(const std::string& table)
    {
        // The word notnull is an SQLite keyword and has to be quoted to be read as a column name.
        // Sorting by name keeps the expected text free of column order, which differs between a
        // table created whole and one extended later. A NULL default prints as nothing, hence the
        // "||" in the expected rows.
        return sql("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table +
                   "') ORDER BY name;");
    }
    // ASSERT_EQ returns from this function only, so a failed setup is reported but the calling
    // test goes on.
    void recreate(const std::string& statements) { ASSERT_EQ(sql(statements), ""); }
};

TEST_F(HIntentSchema, EmptyDatabaseGetsTheTablesOfEveryActiveRecordClass)
{
    // WAL mode is recorded in the database file, so the separate command-line connection sees it
    // too.
    EXPECT_EQ(sql("PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    // This program's classes; the tables of the common library's records,
    // which every program carries, are checked with the records.
    EXPECT_EQ(sql("SELECT type, name, tbl_name FROM sqlite_master WHERE tbl_name LIKE 'CDb%' ORDER BY name;"),
              "table|CDbAllKinds|CDbAllKinds\n"
              "index|CDbAllKinds_index_ONE|CDbAllKinds_polymorphic\n"
              "index|CDbAllKinds_index_THREE|CDbAllKinds_polymorphic\n"
              "index|CDbAllKinds_index_TWO|CDbAllKinds_polymorphic\n"
              "table|CDbAllKinds_polymorphic|CDbAllKinds_polymorphic\n"
              "table|CDbChild|CDbChild\n"
              "index|CDbChild_index_ONE|CDbChild_polymorphic\n"
              "index|CDbChild_index_THREE|CDbChild_polymorphic\n"
              "index|CDbChild_index_TWO|CDbChild_polymorphic\n"
              "table|CDbChild_polymorphic|CDbChild_polymorphic\n"
              "table|CDbLeaf|CDbLeaf\n"
              "index|CDbLeaf_index_ONE|CDbLeaf_polymorphic\n"
              "index|CDbLeaf_index_THREE|CDbLeaf_polymorphic\n"
              "index|CDbLeaf_index_TWO|CDbLeaf_polymorphic\n"
              "table|CDbLeaf_polymorphic|CDbLeaf_polymorphic\n"
              "table|CDbRequired|CDbRequired\n"
              "index|CDbRequired_index|CDbRequired\n"
              "index|CDbRequired_index_ONE|CDbRequired_polymorphic\n"
              "index|CDbRequired_index_THREE|CDbRequired_polymorphic\n"
              "index|CDbRequired_index_TWO|CDbRequired_polymorphic\n"
              "table|CDbRequired_polymorphic|CDbRequired_polymorphic\n"
              "table|CDbThing|CDbThing\n"
              "index|CDbThing_index_ONE|CDbThing_polymorphic\n"
              "index|CDbThing_index_THREE|CDbThing_polymorphic\n"
              "index|CDbThing_index_TWO|CDbThing_polymorphic\n"
              "table|CDbThing_polymorphic|CDbThing_polymorphic\n"
              "table|CDbUnderscore|CDbUnderscore\n"
              "index|CDbUnderscore_index_ONE|CDbUnderscore_polymorphic\n"
              "index|CDbUnderscore_index_THREE|CDbUnderscore_polymorphic\n"
              "index|CDbUnderscore_index_TWO|CDbUnderscore_polymorphic\n"
              "table|CDbUnderscore_polymorphic|CDbUnderscore_polymorphic\n");
    // A column is named after the member, then "_h_", then the word for its type, so count holding
    // a 64-bit number becomes count_h_LONGLONG. Lists and child objects are TEXT columns. The last
    // field marks the primary key, which is h_id alone.
    EXPECT_EQ(columns("CDbAllKinds"),
              "attachable_id_h_LONGLONG|INTEGER|0||0\n"
              "attachable_type_h_STRING|TEXT|0||0\n"
              "child_h_HINTENT|TEXT|0||0\n"
              "children_h_HINTENTLIST|TEXT|0||0\n"
              "count_h_LONGLONG|INTEGER|0||0\n"
              "created_at_h_STRING|TEXT|0||0\n"
              "flag_h_BOOL|VARCHAR(6)|0||0\n"
              "flags_h_BOOLLIST|TEXT|0||0\n"
              "h_id_h_LONGLONG|INTEGER|0||1\n"
              "name_h_STRING|TEXT|0||0\n"
              "numbers_h_INTLIST|TEXT|0||0\n"
              "ratio_h_DOUBLE|DOUBLE|0||0\n"
              "tags_h_STRINGLIST|TEXT|0||0\n"
              "update_at_h_STRING|TEXT|0||0\n"
              "values_h_DOUBLELIST|TEXT|0||0\n");
    EXPECT_NE(sql(".schema CDbAllKinds").find("h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT"),
              std::string::npos);
    // The link table needs every column filled. Its indexes all start with parent_id, which serves
    // lookups by parent alone, by parent and member name, and by parent with one exact child.
    EXPECT_EQ(
        sql(".schema CDbThing_polymorphic"),
        "CREATE TABLE CDbThing_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER NOT "
        "NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL);\n"
        "CREATE INDEX CDbThing_index_ONE ON CDbThing_polymorphic ( parent_id ,child_name);\n"
        "CREATE INDEX CDbThing_index_TWO ON CDbThing_polymorphic ( parent_id );\n"
        "CREATE INDEX CDbThing_index_THREE ON CDbThing_polymorphic ( parent_id ,child_id,child_type);\n");
    // A required member: NOT NULL and the unique index over it.
    EXPECT_NE(columns("CDbRequired").find("code_h_STRING|TEXT|1||0\n"), std::string::npos);
    // Here sqlite_master gives the statement as it was executed, which shows that the index is
    // UNIQUE; the column listing cannot show that.
    EXPECT_EQ(sql("SELECT sql FROM sqlite_master WHERE name = 'CDbRequired_index';"),
              "CREATE UNIQUE INDEX CDbRequired_index ON CDbRequired (code_h_STRING)\n");

    // A second run finds everything in place and changes nothing.
    const std::string before = sql(".schema");
    // Running twice must be harmless: no message, and the same schema text, so no column or index
    // is added again.
    EXPECT_EQ(capture([] { CHIntent::createTables(); }), "");
    EXPECT_EQ(sql(".schema"), before);
}

TEST_F(HIntentSchema, ExistingTablesGainMissingColumnsOnly)
{
    // CDbThing without its flag, with count stored as text and a column of a
    // member that no longer exists; CDbRequired without NOT NULL and index.
    recreate(
        "DROP TABLE CDbThing;"
        "CREATE TABLE CDbThing (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, name_h_STRING TEXT, "
        "alias_h_STRING TEXT, count_h_STRING TEXT, gone_h_STRING TEXT, attachable_id_h_LONGLONG INTEGER, "
        "attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT);"
        "INSERT INTO CDbThing (name_h_STRING, count_h_STRING) VALUES ('old', 'seven');"
        "DROP TABLE CDbRequired;"
        "CREATE TABLE CDbRequired (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, code_h_STRING TEXT, "
        "note_h_STRING TEXT, attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, "
        "created_at_h_STRING TEXT, update_at_h_STRING TEXT);");
    // The column count_h_STRING splits into the member count and the word STRING, while the class
    // holds a LONGLONG. This is reported and the column is left alone. The column gone_h_STRING
    // matches no member and causes no message.
    EXPECT_EQ(capture([] { CHIntent::createTables(); }),
              "Error CDbThing data mismatch for variable count got STRING type from table\n");
    // The nine columns written above plus flag make ten; no count_h_LONGLONG appears beside the
    // mismatched one. The added column has the default 0, which the same kind of column in a newly
    // created table does not have.
    EXPECT_EQ(columns("CDbThing"),
              "alias_h_STRING|TEXT|0||0\n"
              "attachable_id_h_LONGLONG|INTEGER|0||0\n"
              "attachable_type_h_STRING|TEXT|0||0\n"
              "count_h_STRING|TEXT|0||0\n"
              "created_at_h_STRING|TEXT|0||0\n"
              "flag_h_BOOL|VARCHAR(6)|0|0|0\n"
              "gone_h_STRING|TEXT|0||0\n"
              "h_id_h_LONGLONG|INTEGER|0||1\n"
              "name_h_STRING|TEXT|0||0\n"
              "update_at_h_STRING|TEXT|0||0\n");
    // SQLite appends an added column to the stored CREATE text, so the leading comma shows that
    // the table was altered and not built anew.
    EXPECT_NE(sql(".schema CDbThing").find(", flag_h_BOOL VARCHAR(6) DEFAULT 0"), std::string::npos);
    // The row was inserted before the column existed, so it reads the default. This also proves
    // that existing data is kept.
    EXPECT_EQ(sql("SELECT name_h_STRING, flag_h_BOOL FROM CDbThing;"), "old|0\n");
    // A required member whose column is not NOT NULL gets its unique index.
    EXPECT_EQ(sql("SELECT sql FROM sqlite_master WHERE name = 'CDbRequired_index';"),
              "CREATE UNIQUE INDEX CDbRequired_index ON CDbRequired (code_h_STRING)\n");
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    bool ok = false;
    const HSharedPtr old = CHIntent::findFirst("CDbThing", &ok, "name", "old");
    ASSERT_TRUE(old);
    // The default text 0 must read as false, although save() writes booleans as words.
    EXPECT_FALSE(old->getBool("flag", ok));
}

TEST_F(HIntentSchema, AClassThatFailsIsRolledBackAndTheOthersGoOn)
{
    // A view in place of the table: pragma table_info describes it, but no
    // column can be added to it.
    recreate(
        "DROP TABLE CDbThing; DROP TABLE CDbThing_polymorphic;"
        "CREATE VIEW CDbThing AS SELECT 1 AS h_id_h_LONGLONG;"
        "DROP TABLE CDbLeaf;");
    // Only parts of the output are compared below, since other text may surround them.
    const std::string printed = capture([] { CHIntent::createTables(); });
    EXPECT_NE(printed.find("CDbThing Error 1 :: Cannot add a column to a view\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Error creating table for class CDbThing\n"), std::string::npos) << printed;
    // Rolled back: the first column added did not stay, no link table either.
    EXPECT_EQ(sql("SELECT count(*) FROM pragma_table_info('CDbThing');"), "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name = 'CDbThing_polymorphic';"), "0\n");
    // CDbLeaf was dropped above, so its table is back only if the failure of CDbThing neither
    // stopped nor undid the work for the other classes. The six columns are h_id, text, the two
    // attachable columns and the two time stamps.
    EXPECT_EQ(sql("SELECT count(*) FROM pragma_table_info('CDbLeaf');"), "6\n");
}

TEST_F(HIntentSchema, ColumnNamesTypesAndTypeWords)
{
    // Names and definitions come from the object's own members, so nothing has to be registered or
    // stored for this class name.
    CHIntent intent("CAny");
    intent.setLongLong("h_id", 1);
    // The key is recognised by the exact spelling h_id; H_ID gets a plain INTEGER. SQLite ignores
    // case in column names, so the two could not share a table, but this object is never saved.
    intent.setLongLong("H_ID", 1);
    intent.setBool("b", true);
    intent.setDouble("d", 1.0);
    intent.setString("s", "x");
    // Empty lists are enough, because the column follows from the type of the value and not from
    // its content.
    intent.setStringList("sl", QStringList());
    intent.setIntList("il", IntList());
    intent.setDoubleList("dl", DoubleList());
    intent.setBoolList("bl", BoolList());
    CDbLeaf leaf;
    intent.setHIntent("c", &leaf);
    intent.setHIntentList("cl", HIntentList());
    intent.setRequired("s");
    struct Case {
        const char* member;
        const char* column;
        const char* definition;
    };
    for (const Case& c : {Case{"h_id", "h_id_h_LONGLONG", "INTEGER PRIMARY KEY AUTOINCREMENT"},
                          Case{"H_ID", "H_ID_h_LONGLONG", "INTEGER"}, Case{"b", "b_h_BOOL", "VARCHAR(6)"},
                          Case{"d", "d_h_DOUBLE", "DOUBLE"}, Case{"s", "s_h_STRING", "TEXT NOT NULL"},
                          Case{"sl", "sl_h_STRINGLIST", "TEXT"}, Case{"il", "il_h_INTLIST", "TEXT"},
                          Case{"dl", "dl_h_DOUBLELIST", "TEXT"}, Case{"bl", "bl_h_BOOLLIST", "TEXT"},
                          Case{"c", "c_h_HINTENT", "TEXT"}, Case{"cl", "cl_h_HINTENTLIST", "TEXT"}}) {
        EXPECT_EQ(intent.columnName(c.member), c.column);
        EXPECT_EQ(intent.columnDefinition(c.member, intent.findMember(c.member)), c.definition) << c.member;
        // Taking the last section matters when a member name itself contains the separator:
        // a_h_b_h_BOOL still gives BOOL.
        const QString word = QString(c.column).section("_h_", -1);
        // The word in a column name must lead back to the member's type, since reconciliation has
        // only the column name to go by.
        EXPECT_EQ(CHIntent::typeFromWord(word), intent.memberType(c.member)) << c.member;
    }
    EXPECT_EQ(intent.columnName("missing"), "");
    const QVariant other(QDate(2020, 1, 1));
    // The type comes from the value passed in, here a date, which has no type word. The result is
    // empty text and not some fallback column.
    EXPECT_EQ(intent.columnName("when", &other), "");
    EXPECT_EQ(intent.columnDefinition("when", &other), "");
    // Case and surrounding spaces are ignored. An SQL type such as TEXT is not a type word and
    // gives 0.
    EXPECT_EQ(CHIntent::typeFromWord(" longlong "), QMetaType::LongLong);
    EXPECT_EQ(CHIntent::typeFromWord("TEXT"), 0);
}

TEST_F(HIntentSchema, DropTablesAndTableNames)
{
    // An empty list counts as success.
    EXPECT_TRUE(CHIntent::dropTables(QStringList()));
    EXPECT_TRUE(CHIntent::tableNames().contains("CDbLeaf"));
    const std::string printed = capture([] {
        // One bad entry makes the result false but does not stop the rest: both messages are
        // printed, and CDbLeaf is gone afterwards. The third entry is refused as a name before any
        // of it runs, so CDbThing and CDbChild both survive.
        EXPECT_FALSE(CHIntent::dropTables({"CDbLeaf", "nosuch", "CDbThing; DROP TABLE CDbChild"}));
    });
    EXPECT_NE(printed.find("nosuch Error 1 :: no such table: nosuch\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("is not a valid name\n"), std::string::npos) << printed;
    const QStringList names = CHIntent::tableNames();
    EXPECT_FALSE(names.contains("CDbLeaf"));
    EXPECT_TRUE(names.contains("CDbThing"));
    EXPECT_TRUE(names.contains("CDbChild"));
}

}  // namespace
