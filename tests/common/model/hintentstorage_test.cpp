// Active-record storage: save, update, remove, the stored form of each member
// kind, children and links, the save-time check and findFirst.
#include <QRegularExpression>
#include <QSet>

#include "common/database/dbtesting.h"
#include "database/dbconnectionpool.h"

namespace {

// Saves, loads, updates and removes trees of active-record objects and compares the result with
// the rows that the sqlite3 command line finds. makeChild() and filledObject() build the tree most
// tests share: a CDbAllKinds holding CDbChild objects, each with a CDbLeaf, so every operation has
// to work through three tables and their links. The failure tests change tables or rows through
// sql() between two library calls, then compare contents() or a full dump taken before and after.
// Any part of a failed operation that stayed in the database shows up as a difference.
HSharedPtr makeChild(const QString& label, const QString& leafText)
{
    HSharedPtr child(new CDbChild());
    child->setString("label", label);
    bool ok = false;
    child->getHIntent("leaf", ok)->setString("text", leafText);
    return child;
}

// A CDbAllKinds with a value in every member, one child and two list elements.
std::unique_ptr<CDbAllKinds> filledObject()
{
    // The values are picked to show losses, and the expected texts in the tests below depend on
    // them.
    std::unique_ptr<CDbAllKinds> object(new CDbAllKinds());
    object->setBool("flag", true);
    // Too large for 32 bits, so a conversion to int on the way to the database or back would show.
    object->setLongLong("count", 9000000000LL);
    object->setDouble("ratio", 2.5);
    // A quote, a semicolon, a comment start and a percent sign would each disturb a statement or
    // pattern into which the text was pasted unescaped.
    object->setString("name", "it's; -- 100%");
    object->setStringList("tags", {"a", "b"});
    object->setIntList("numbers", {1, -2});
    // The first value has seven digits, one more than the stored text of a list keeps.
    object->setDoubleList("values", {1234567.0, 0.5});
    object->setBoolList("flags", {true, false});
    object->setHIntent("child", makeChild("kid", "kid leaf"));
    object->setHIntentList("children", {makeChild("one", "leaf one"), makeChild("two", "leaf two")});
    return object;
}

class HIntentStorage : public DatabaseTest {
protected:
    // The result is the number followed by a line break, as the command line prints it.
    std::string rows(const std::string& table) { return sql("SELECT count(*) FROM " + table + ";"); }
    // Every stored row of the database.
    std::string contents() { return rowsOf(sql(".dump")); }
    // Keeps only the INSERT lines of a dump. The CREATE text is left out because renaming a table
    // away and back, as the failure tests do, can change how SQLite writes it. The rows of the
    // AUTOINCREMENT counters are INSERT lines too, so they are compared as well.
    static std::string rowsOf(const std::string& dump)
    {
        std::string kept;
        size_t start = 0;
        while (start < dump.size()) {
            size_t end = dump.find('\n', start);
            // A last line without a line break is still taken; start then passes the end and the
            // loop stops.
            if (end == std::string::npos)
                end = dump.size();
            const std::string line = dump.substr(start, end - start);
            // Searching backwards from position 0 can only match at the start of the line, so this
            // is a prefix test.
            if (line.rfind("INSERT INTO", 0) == 0)
                kept += line + "\n";
            start = end + 1;
        }
        return kept;
    }
};

TEST_F(HIntentStorage, SaveStoresEveryKindInItsStoredFormWithTheWholeTree)
{
    auto object = filledObject();
    int id = 0;
    // save() returns the row id, or 0 when it fails, and prints nothing on success.
    EXPECT_EQ(capture([&] { id = object->save(); }), "");
    ASSERT_GT(id, 0);
    EXPECT_EQ(storedId(*object), id);
    bool ok = false;
    // An object saved on its own has no parent, which is stored as the id -1 and an empty class
    // name.
    EXPECT_EQ(object->getInt("attachable_id", ok), -1);
    EXPECT_EQ(object->getString("attachable_type", ok), "");
    // The stamp starts with the month's name, so sorting these texts does not sort by time.
    const QRegularExpression stamp("^[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m$");
    EXPECT_TRUE(stamp.match(object->getString("created_at", ok)).hasMatch())
        << str(object->getString("created_at", ok));
    EXPECT_TRUE(stamp.match(object->getString("update_at", ok)).hasMatch());

    struct Column {
        const char* name;
        const char* stored;  // typeof|value
    };
    // Each expected text is the storage class, the command line's own separator "|", and then the
    // value. List elements are joined with "|$|", so two tags give a|$|b. A single boolean is
    // stored as a word, but booleans in a list as 1 and 0. The columns for child objects hold only
    // a class name; the objects are reached through the link table.
    for (const Column& c :
         {Column{"flag_h_BOOL", "text|TRUE"}, Column{"count_h_LONGLONG", "integer|9000000000"},
          Column{"ratio_h_DOUBLE", "real|2.5"}, Column{"name_h_STRING", "text|it's; -- 100%"},
          Column{"tags_h_STRINGLIST", "text|a|$|b"}, Column{"numbers_h_INTLIST", "text|1|$|-2"},
          Column{"values_h_DOUBLELIST", "text|1.23457e+06|$|0.5"}, Column{"flags_h_BOOLLIST", "text|1|$|0"},
          Column{"child_h_HINTENT", "text|CDbChild"}, Column{"children_h_HINTENTLIST", "text|CDbChild"},
          Column{"attachable_id_h_LONGLONG", "integer|-1"}, Column{"attachable_type_h_STRING", "text|"}}) {
        EXPECT_EQ(sql(std::string("SELECT typeof(") + c.name + "), " + c.name + " FROM CDbAllKinds;"),
                  std::string(c.stored) + "\n")
            << c.name;
    }
    // The children and their leaves are rows of their own tables, linked.
    const std::string parent = std::to_string(id);
    // Every child row points back to its parent by id and by class, because ids are unique only
    // within one table.
    EXPECT_EQ(
        sql("SELECT label_h_STRING, attachable_id_h_LONGLONG, attachable_type_h_STRING FROM CDbChild ORDER "
            "BY "
            "label_h_STRING;"),
        "kid|" + parent + "|CDbAllKinds\none|" + parent + "|CDbAllKinds\ntwo|" + parent + "|CDbAllKinds\n");
    // All three children are of one class, so child_name is what tells the single child from the
    // list elements.
    EXPECT_EQ(sql("SELECT c.label_h_STRING, p.child_type, p.child_name FROM CDbAllKinds_polymorphic p JOIN "
                  "CDbChild "
                  "c ON c.h_id_h_LONGLONG = p.child_id WHERE p.parent_id = " +
                  parent + " ORDER BY 1;"),
              "kid|CDbChild|child\none|CDbChild|children\ntwo|CDbChild|children\n");
    // The same link is checked from both sides one level down: the link row names the leaf, and
    // the leaf's attachable columns name the child.
    EXPECT_EQ(
        sql("SELECT l.text_h_STRING, c.label_h_STRING, p.child_name FROM CDbChild_polymorphic p JOIN CDbLeaf "
            "l "
            "ON l.h_id_h_LONGLONG = p.child_id JOIN CDbChild c ON c.h_id_h_LONGLONG = p.parent_id AND "
            "l.attachable_id_h_LONGLONG = c.h_id_h_LONGLONG AND l.attachable_type_h_STRING = 'CDbChild' "
            "ORDER BY 1;"),
        "kid leaf|kid|leaf\nleaf one|one|leaf\nleaf two|two|leaf\n");
    // The objects in memory carry their row ids and links.
    const HSharedPtr child = object->getHIntent("child", ok);
    // The ids must reach the objects in memory, or a later save could not tell that they are
    // stored.
    EXPECT_GT(storedId(*child), 0);
    EXPECT_EQ(child->getInt("attachable_id", ok), id);
    EXPECT_EQ(child->getString("attachable_type", ok), "CDbAllKinds");
    EXPECT_GT(storedId(*child->getHIntent("leaf", ok)), 0);
    EXPECT_GT(storedId(*object->getHIntentAt("children", 1, ok)), 0);
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");

    // Saving a stored object writes its row again.
    object->setString("name", "renamed");
    // The same id and unchanged counts show that existing rows were rewritten, children and links
    // included, and none inserted. The three children are the single child and the two list
    // elements.
    EXPECT_EQ(object->save(), id);
    EXPECT_EQ(rows("CDbAllKinds"), "1\n");
    EXPECT_EQ(rows("CDbChild"), "3\n");
    EXPECT_EQ(rows("CDbAllKinds_polymorphic"), "3\n");
    EXPECT_EQ(sql("SELECT name_h_STRING FROM CDbAllKinds;"), "renamed\n");
}

TEST_F(HIntentStorage, FindFirstReadsEveryKindBack)
{
    auto saved = filledObject();
    const int id = saved->save();
    ASSERT_GT(id, 0);
    bool ok = false;
    HSharedPtr loaded = CHIntent::findFirst("CDbAllKinds", &ok, "name", "it's; -- 100%");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(ok);
    // The result is an object of the registered class itself and not a plain CHIntent with the
    // same members.
    EXPECT_NE(dynamic_cast<CDbAllKinds*>(loaded.data()), nullptr);
    EXPECT_EQ(storedId(*loaded), id);
    EXPECT_TRUE(loaded->getBool("flag", ok));
    EXPECT_EQ(loaded->getLongLong("count", ok), 9000000000LL);
    EXPECT_EQ(loaded->getDouble("ratio", ok), 2.5);
    EXPECT_EQ(loaded->getStringList("tags", ok), QStringList({"a", "b"}));
    EXPECT_EQ(loaded->getIntList("numbers", ok), IntList({1, -2}));
    // 1234567.0 was stored as 1.23457e+06 and so comes back as 1234570.0. The single ratio does
    // not pass through such a text, since its column holds a real number.
    EXPECT_EQ(loaded->getDoubleList("values", ok), DoubleList({1234570.0, 0.5}));
    EXPECT_EQ(loaded->getBoolList("flags", ok), BoolList({true, false}));
    EXPECT_EQ(loaded->getString("created_at", ok), saved->getString("created_at", ok));
    const HSharedPtr child = loaded->getHIntent("child", ok);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->getString("label", ok), "kid");
    EXPECT_EQ(child->getString("attachable_type", ok), "CDbAllKinds");
    EXPECT_EQ(child->getHIntent("leaf", ok)->getString("text", ok), "kid leaf");
    // List elements come back in the link map's order.
    QSet<QString> labels;
    for (const HSharedPtr& element : loaded->getHIntentList("children", ok)) {
        // Label and leaf text are joined into one entry, so a leaf loaded into the wrong element
        // would be noticed.
        labels.insert(element->getString("label", ok) + "/" +
                      element->getHIntent("leaf", ok)->getString("text", ok));
        EXPECT_GT(storedId(*element), 0);
    }
    EXPECT_EQ(labels, QSet<QString>({"one/leaf one", "two/leaf two"}));

    // Texts as other writers may leave them.
    sql("UPDATE CDbAllKinds SET flag_h_BOOL = 'true', tags_h_STRINGLIST = 'x|$|y', numbers_h_INTLIST = '', "
        "flags_h_BOOLLIST = '0|$|7|$|no', values_h_DOUBLELIST = 'abc|$|1e3', children_h_HINTENTLIST = '';");
    // With false, update() reads the row again into the object, here picking up the texts written
    // above.
    EXPECT_EQ(loaded->update(false), id);
    // The comparison with the stored word respects case: TRUE was read as true earlier, but true
    // in small letters is not.
    EXPECT_FALSE(loaded->getBool("flag", ok));
    EXPECT_EQ(loaded->getStringList("tags", ok), QStringList({"x", "y"}));
    // Empty text means a list without elements, not a list with one zero.
    EXPECT_EQ(loaded->getIntList("numbers", ok), IntList());
    // Elements are read as numbers: 0 is false, 7 is true, and no is not a number and counts as 0.
    EXPECT_EQ(loaded->getBoolList("flags", ok), BoolList({false, true, false}));
    // A text that is no number becomes 0.0 and keeps its place in the list; 1e3 is read as 1000.
    EXPECT_EQ(loaded->getDoubleList("values", ok), DoubleList({0.0, 1000.0}));
    EXPECT_EQ(loaded->listSize("children"), 2);  // the elements come from the links
}

TEST_F(HIntentStorage, EmptyListsAndSharedParameters)
{
    CDbAllKinds empty;
    empty.setHIntentList("children", HIntentList());
    // A list holding one empty string joins to the same empty text as a list without elements, so
    // it comes back empty below.
    empty.setStringList("tags", QStringList({""}));
    ASSERT_GT(empty.save(), 0);
    // quote() prints '' for empty text and NULL for a missing value, which plain output would not
    // tell apart.
    EXPECT_EQ(
        sql("SELECT quote(tags_h_STRINGLIST), quote(children_h_HINTENTLIST), quote(numbers_h_INTLIST) FROM "
            "CDbAllKinds;"),
        "''|''|''\n");
    bool ok = false;
    const HSharedPtr loaded =
        CHIntent::findFirst("CDbAllKinds", &ok, "h_id", QString::number(storedId(empty)));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getStringList("tags", ok), QStringList());
    EXPECT_EQ(loaded->listSize("children"), 0);

    CDbUnderscore twins;
    twins.setString("a_b", "one");
    twins.setString("ab", "two");
    ASSERT_GT(twins.save(), 0);
    const std::string stored = sql("SELECT a_b_h_STRING, ab_h_STRING FROM CDbUnderscore;");
    EXPECT_TRUE(stored == "one|one\n" || stored == "two|two\n") << stored;
}

TEST_F(HIntentStorage, UpdateReconcilesChildrenAndReloads)
{
    auto object = filledObject();
    const int id = object->save();
    ASSERT_GT(id, 0);
    bool ok = false;
    // The ids are noted now, because the object no longer knows its old child after the
    // replacement.
    const int oldChild = storedId(*object->getHIntent("child", ok));
    const int oldLeaf = storedId(*object->getHIntent("child", ok)->getHIntent("leaf", ok));
    // Replace the child, drop the first element, change the second.
    object->setHIntent("child", makeChild("new kid", "new leaf"));
    // The list holds shared pointers, so the label set below changes the stored element itself.
    HIntentList list = object->getHIntentList("children", ok);
    const int dropped = storedId(*list.at(0));
    list.at(1)->setString("label", "two changed");
    object->setHIntentList("children", {list.at(1)}, false);
    // With true, update() writes. Links stored for the parent but no longer matched in memory are
    // deleted with their rows and leaves, new children are inserted, and the kept element is
    // rewritten.
    EXPECT_EQ(capture([&] { EXPECT_EQ(object->update(true), id); }), "");

    EXPECT_EQ(sql("SELECT label_h_STRING FROM CDbChild ORDER BY 1;"), "new kid\ntwo changed\n");
    // Three leaves become two: those of the replaced child and of the dropped element go with
    // their parents.
    EXPECT_EQ(sql("SELECT text_h_STRING FROM CDbLeaf ORDER BY 1;"), "leaf two\nnew leaf\n");
    EXPECT_EQ(sql("SELECT count(*) FROM CDbChild WHERE h_id_h_LONGLONG IN (" + std::to_string(oldChild) +
                  "," + std::to_string(dropped) + ");"),
              "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM CDbLeaf WHERE h_id_h_LONGLONG = " + std::to_string(oldLeaf) + ";"),
              "0\n");
    EXPECT_EQ(sql("SELECT p.child_name, c.label_h_STRING FROM CDbAllKinds_polymorphic p JOIN CDbChild c ON "
                  "c.h_id_h_LONGLONG = p.child_id ORDER BY 1;"),
              "child|new kid\nchildren|two changed\n");
    // One link for each of the two remaining children to its leaf.
    EXPECT_EQ(rows("CDbChild_polymorphic"), "2\n");

    // Reloading restores the stored values; an unstored object has nothing to reload.
    object->setString("name", "changed in memory");
    EXPECT_EQ(object->update(false), id);
    EXPECT_EQ(object->getString("name", ok), "it's; -- 100%");
    CDbThing unstored;
    unstored.setString("name", "kept");
    // Returning 0 here means that there is no row to read; the members keep their values and no
    // row is created.
    EXPECT_EQ(unstored.update(false), 0);
    EXPECT_EQ(unstored.getString("name", ok), "kept");
    EXPECT_EQ(rows("CDbThing"), "0\n");
    // update(true) of an unstored object saves it.
    EXPECT_GT(unstored.update(true), 0);
    EXPECT_EQ(rows("CDbThing"), "1\n");
}

TEST_F(HIntentStorage, RemoveDeletesTheTreeAndResetsTheObjects)
{
    auto object = filledObject();
    ASSERT_GT(object->save(), 0);
    // A stored object outside the tree, to show that removal stays within it.
    CDbThing other;
    ASSERT_GT(other.save(), 0);
    EXPECT_EQ(capture([&] { EXPECT_TRUE(object->remove()); }), "");
    for (const char* table :
         {"CDbAllKinds", "CDbChild", "CDbLeaf", "CDbAllKinds_polymorphic", "CDbChild_polymorphic"})
        EXPECT_EQ(rows(table), "0\n") << table;
    EXPECT_EQ(rows("CDbThing"), "1\n");
    bool ok = false;
    // The objects live on in memory with their values, but the ids go back to -1 down to the leaf,
    // so none refers to a deleted row. The time stamps are emptied as well.
    EXPECT_EQ(storedId(*object), -1);
    EXPECT_EQ(storedId(*object->getHIntent("child", ok)), -1);
    EXPECT_EQ(storedId(*object->getHIntent("child", ok)->getHIntent("leaf", ok)), -1);
    EXPECT_EQ(object->getString("created_at", ok), "");

    // An unstored parent deletes no row of its own but the stored children it holds.
    CDbAllKinds holder;
    // The child is saved by itself, so no link row connects it to the holder. Its row can be found
    // only through the object in memory.
    const HSharedPtr child = makeChild("stored", "leaf");
    ASSERT_GT(child->save(), 0);
    holder.setHIntent("child", child, false);
    EXPECT_TRUE(holder.remove());
    EXPECT_EQ(rows("CDbChild"), "0\n");
    EXPECT_EQ(rows("CDbLeaf"), "0\n");
}

TEST_F(HIntentStorage, SaveTimeCheckRefusesObjectsThatDoNotMatchTheirClass)
{
    CHIntent unregistered("CDbNowhere");
    // Gives the object the active-record members, so that the missing registration is what the
    // check reports.
    unregistered.registerActiveRecordMembers();
    CDbThing extra;
    extra.setString("extra", "x");
    CDbThing otherKind;
    // Removing count before setting it as text keeps the member names as registered. Only a
    // comparison of types can find the difference.
    otherKind.removeMember("count");
    otherKind.setString("count", "seven");
    // The registered object says CDbThing about itself, so the name in the registry and the name
    // of the object disagree.
    CHIntent::registerClass("CDbRenamed", HSharedPtr(new CDbThing()));
    CDbThing renamed;
    renamed.setClassName("CDbRenamed");
    CDbAllKinds mixed;
    // Second in a list that starts with a CDbChild, this leaf is reported for its class at index 1
    // and not for its extra member.
    CDbLeaf broken;
    broken.setString("unexpected", "x");
    mixed.setHIntentList("children", {makeChild("fine", "leaf")});
    mixed.appendHIntent("children", &broken);
    CDbAllKinds badChild;
    bool ok = false;
    // The parent itself is in order; the check has to go down into its children to refuse this
    // one.
    badChild.getHIntent("child", ok)->setString("unexpected", "x");
    struct Case {
        CHIntent* object;
        const char* printed;
    };
    for (const Case& c :
         {Case{&unregistered, "Save failed : class CDbNowhere is not registered with CHIntent\n"},
          Case{&extra, "Save failed : Original registered members list:\n "},
          Case{&otherKind,
               "Save failed : CDbThing registered member count type is different from the saving member "
               "type\n"},
          Case{&renamed,
               "Save failed : Original class name CDbThing is different from the registered class name "
               "CDbRenamed\n"},
          Case{&mixed,
               "Save failed : HIntent array children has mismatched objects. Array start with = CDbChild got "
               "one CDbLeaf at index 1\n"},
          Case{&badChild, "Save failed : Original registered members list:\n "}}) {
        const std::string saved = capture([&] { EXPECT_EQ(c.object->save(), 0); });
        EXPECT_NE(saved.find(c.printed), std::string::npos) << saved;
        // The same text from update(true) shows that both ways of writing make the same check.
        const std::string updated = capture([&] { EXPECT_EQ(c.object->update(true), 0); });
        EXPECT_EQ(updated, saved);
    }
    EXPECT_NE(capture([&] { extra.save(); }).find("\n Current saveing members list: \n "), std::string::npos);
    // Includes the parents whose fault lay in a child: they were refused before a row of their own
    // was kept.
    for (const char* table : {"CDbThing", "CDbAllKinds", "CDbChild", "CDbLeaf"})
        EXPECT_EQ(rows(table), "0\n") << table;
}

TEST_F(HIntentStorage, FindFirstResults)
{
    CDbThing first;
    first.setString("name", "twin");
    first.setString("alias", "first");
    CDbThing second;
    second.setString("name", "twin");
    second.setString("alias", "second");
    CDbThing quoted;
    quoted.setString("name", "O'Brien");
    ASSERT_GT(first.save(), 0);
    ASSERT_GT(second.save(), 0);
    ASSERT_GT(quoted.save(), 0);
    struct Case {
        const char* className;
        const char* member;
        const char* value;
        bool found;
        bool ok;
    };
    // The two flags are separate answers. When ok is false the question itself was unusable: an
    // unknown class or member, or an empty member name or value. When ok is true and the pointer
    // is null, the search ran and matched nothing.
    for (const Case& c :
         {Case{"CDbNowhere", "name", "twin", false, false}, Case{"CDbThing", "", "twin", false, false},
          Case{"CDbThing", "name", "", false, false}, Case{"CDbThing", "missing", "twin", false, false},
          Case{"CDbThing", "name", "nobody", false, true}, Case{"CDbThing", "name", "twin", true, true},
          Case{"CDbThing", "name", "O'Brien", true, true},
          Case{"CDbThing", "name", "x' OR '1'='1", false, true}}) {
        // Starts as the opposite of what is expected, so a call that left ok alone would fail the
        // test.
        bool ok = !c.ok;
        HSharedPtr found;
        // None of these cases prints anything, not even the refused ones.
        EXPECT_EQ(capture([&] { found = CHIntent::findFirst(c.className, &ok, c.member, c.value); }), "");
        EXPECT_EQ(!found.isNull(), c.found) << c.member << "=" << c.value;
        EXPECT_EQ(ok, c.ok) << c.member << "=" << c.value;
    }
    bool ok = false;
    // Two rows share this name; the one saved first is returned.
    EXPECT_EQ(CHIntent::findFirst("CDbThing", &ok, "name", "twin")->getString("alias", ok), "first");
    EXPECT_EQ(CHIntent::findFirst("CDbThing", &ok, "name", "O'Brien")->getString("name", ok), "O'Brien");
    // A table that cannot be read.
    sql("DROP TABLE CDbThing;");
    HSharedPtr none;
    const std::string printed = capture([&] { none = CHIntent::findFirst("CDbThing", &ok, "name", "twin"); });
    EXPECT_TRUE(none.isNull());
    // Unlike a search without a match, a failed statement sets ok to false, and it prints the
    // SQLite message.
    EXPECT_FALSE(ok);
    EXPECT_NE(printed.find(" Error 1 :: no such table: CDbThing\n"), std::string::npos) << printed;
}

TEST_F(HIntentStorage, ClauseBuilders)
{
    CDbThing thing;
    // An empty or unknown sort member falls back to h_id, and the direction is still respected.
    EXPECT_EQ(thing.orderByClause("", false), " ORDER BY h_id_h_LONGLONG DESC");
    EXPECT_EQ(thing.orderByClause("missing", true), " ORDER BY h_id_h_LONGLONG ASC");
    EXPECT_EQ(thing.orderByClause("count", true), " ORDER BY count_h_LONGLONG ASC");
    // In the form LIMIT 10 , 5 SQLite skips ten rows and returns five. The quote in the value is
    // doubled to stay inside the text.
    EXPECT_EQ(thing.findQuery("name", "it's", 10, 5, "name", false, false),
              "SELECT h_id_h_LONGLONG FROM CDbThing WHERE name_h_STRING='it''s' ORDER BY name_h_STRING DESC "
              "LIMIT 10 "
              ", 5");
    // Without an offset only the count is written. The last argument adds the two columns that
    // name the parent.
    EXPECT_EQ(thing.findQuery("name", "x", 0, 1, "h_id", true, true),
              "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM CDbThing WHERE "
              "name_h_STRING='x' ORDER BY h_id_h_LONGLONG ASC LIMIT 1 ");
    // An unknown search member gives no statement at all; falling back, as for the sort member,
    // would search for something else.
    EXPECT_EQ(thing.findQuery("missing", "x", 0, 1, "h_id", true, false), "");
}

// A failed write below the top level fails the whole operation: the owner of
// the transaction rolls it back once and nothing of it is kept.
TEST_F(HIntentStorage, FailedNestedWriteFailsTheWholeTransaction)
{
    auto object = filledObject();
    const int id = object->save();
    ASSERT_GT(id, 0);
    // Taken before the table is renamed, so the comparison at the end covers every row.
    const std::string before = contents();
    bool ok = false;
    // The child's new leaf cannot be stored.
    sql("ALTER TABLE CDbLeaf RENAME TO CDbLeafAway;");
    const HSharedPtr child = object->getHIntent("child", ok);
    child->setString("label", "relabelled");
    // The leaf is fresh and has no id, so it must be inserted into the table that was just renamed
    // away. By then other rows of the tree may already have been written in the same transaction.
    child->setHIntent("leaf", makeChild("x", "y")->getHIntent("leaf", ok));
    object->setString("name", "renamed");
    // Starts as -1, so the 0 that signals failure cannot be a leftover.
    int updated = -1;
    std::string printed = capture([&] { updated = object->update(true); });
    EXPECT_EQ(updated, 0);
    EXPECT_NE(printed.find("CDbLeaf Error 1 :: no such table: CDbLeaf\n"), std::string::npos) << printed;
    // SQLite prints this text when a rollback finds no open transaction, which is what a second
    // rollback by a nested call would cause.
    EXPECT_EQ(printed.find("cannot rollback"), std::string::npos) << printed;
    // The name has to be restored before comparing, because the INSERT lines of the dump contain
    // it.
    sql("ALTER TABLE CDbLeafAway RENAME TO CDbLeaf;");
    EXPECT_EQ(contents(), before);

    // Removing: once where a child's deletion fails (a single rollback, by the
    // owner), once where a linked leaf that the child no longer holds cannot
    // be deleted.
    for (bool holdsLeaf : {true, false}) {
        CDbAllKinds stored;
        stored.setHIntent("child", makeChild("only", "leaf"));
        if (holdsLeaf)
            stored.setHIntentList("children", {makeChild("one", "leaf one")});
        ASSERT_GT(stored.save(), 0);
        const std::string beforeRemove = contents();
        if (!holdsLeaf)
            stored.getHIntent("child", ok)->removeMember("leaf");
        sql("ALTER TABLE CDbLeaf RENAME TO CDbLeafAway;");
        bool removed = true;
        printed = capture([&] { removed = stored.remove(); });
        EXPECT_FALSE(removed) << holdsLeaf;
        EXPECT_NE(printed.find("no such table: CDbLeaf"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("cannot rollback"), std::string::npos) << printed;
        sql("ALTER TABLE CDbLeafAway RENAME TO CDbLeaf;");
        EXPECT_EQ(contents(), beforeRemove) << holdsLeaf;
    }
}

TEST_F(HIntentStorage, SaveOfAStoredObjectWhoseRowIsGoneFails)
{
    CDbThing thing;
    thing.setString("name", "kept");
    const int id = thing.save();
    ASSERT_GT(id, 0);
    // The object in memory is not told and keeps its id, so the next save takes it for a stored
    // one.
    sql("DELETE FROM CDbThing;");
    thing.setString("name", "changed");
    std::string printed = capture([&] {
        // A missing row is an error and is not replaced by a new insert, neither here nor through
        // update(true).
        EXPECT_EQ(thing.save(), 0);
        EXPECT_EQ(thing.update(true), 0);
    });
    EXPECT_NE(printed.find("CDbThing: no stored row with h_id " + std::to_string(id)), std::string::npos)
        << printed;
    EXPECT_EQ(rows("CDbThing"), "0\n") << "nothing stored";

    // A linked child whose row is gone fails its parent's save as a whole.
    auto object = filledObject();
    ASSERT_GT(object->save(), 0);
    const std::string before = contents();
    bool ok = false;
    const int child = storedId(*object->getHIntent("child", ok));
    // Removes only the child's own row; its leaf and the link from the parent stay.
    sql("DELETE FROM CDbChild WHERE h_id_h_LONGLONG = " + std::to_string(child) + ";");
    const std::string gone = contents();
    // Makes sure that the deletion took effect, since the comparison below would otherwise prove
    // little.
    ASSERT_NE(gone, before);
    object->setString("name", "renamed");
    // The parent's row exists and could be renamed, but the failure below it must undo that as
    // well.
    capture([&] { EXPECT_EQ(object->save(), 0); });
    EXPECT_EQ(contents(), gone) << "rolled back";
}

TEST_F(HIntentStorage, StoredClassNamesNeverEnterSqlAsCode)
{
    auto object = filledObject();
    ASSERT_GT(object->save(), 0);
    // The class names stored in rows are used to build table names when objects are removed, so
    // text from the database has to pass the same name check as any other. This statement alters
    // the parent's name held by the children, the next one the child's class held in the links.
    sql("UPDATE CDbChild SET attachable_type_h_STRING = 'CDbThing_polymorphic; DROP TABLE CDbThing; --';");
    sql("UPDATE CDbAllKinds_polymorphic SET child_type = 'CDbLeaf; DROP TABLE CDbThing' WHERE child_name = "
        "'children';");
    const std::string before = sql(".dump");
    bool ok = false;
    const HSharedPtr child = CHIntent::findFirst("CDbChild", &ok, "label", "kid");
    ASSERT_TRUE(child);
    // The loaded child carries the altered parent class, and its removal is refused as a whole.
    std::string printed = capture([&] { EXPECT_FALSE(child->remove()); });
    EXPECT_NE(printed.find("is not a valid name\n"), std::string::npos) << printed;
    CDbAllKinds parent;
    // Given only the id, this object holds none of the stored children, so remove() has to follow
    // the link rows and meets the altered class names there.
    parent.setInt("h_id", storedId(*object));
    printed = capture([&] { EXPECT_FALSE(parent.remove()); });
    EXPECT_NE(printed.find("is not a valid name\n"), std::string::npos) << printed;
    // The full dump is compared here and not only the rows, so a dropped table would be seen even
    // if it was empty.
    EXPECT_EQ(sql(".dump"), before);
}

}  // namespace
