// The query over several classes.
#include <QSet>

#include "common/database/dbtesting.h"

namespace {

// Stores a small fixed set of objects and checks which rows CHIntent::select() builds from a list
// of items, a condition and a grouping. rows() flattens a result into sorted text, so the tests do
// not depend on row or member order, and run() puts "!" in front when the query reports failure.
// select() takes the items and the grouping by reference and rewrites them, which some tests check
// by calling it directly. The stored values are chosen together with the conditions, so changing
// one changes several expectations.
class HIntentSelect : public DatabaseTest {
protected:
    void SetUp() override
    {
        // This override replaces the base set-up, so it has to call it first; the saves below need
        // its database.
        DatabaseTest::SetUp();
        registerDbTestClasses();
        struct Thing {
            const char* name;
            qlonglong count;
            bool flag;
        };
        // The second name is also the name of a column in this table, which lets a test tell a
        // literal from a column reference.
        for (const Thing& t : {Thing{"alpha", 1, true}, Thing{"alias_h_STRING", 2, false},
                               Thing{"gamma", 3, true}, Thing{"beta", 10, false}}) {
            CDbThing thing;
            thing.setString("name", t.name);
            thing.setLongLong("count", t.count);
            thing.setBool("flag", t.flag);
            ASSERT_GT(thing.save(), 0);
        }
        // The counts 1 and 10 equal those of alpha and beta, so a join on count gives exactly two
        // pairs; 2 and 3 find no partner.
        for (int count : {1, 10}) {
            CDbAllKinds parent;
            parent.setString("name", count == 1 ? "small" : "big");
            parent.setLongLong("count", count);
            parent.setStringList("tags", {"t", QString::number(count)});
            bool ok = false;
            // A new parent already holds a child object, so only its label has to be set here.
            parent.getHIntent("child", ok)->setString("label", "k" + QString::number(count));
            if (count == 1) {
                for (const char* label : {"e1", "e2"}) {
                    CDbChild element;
                    element.setString("label", label);
                    parent.appendHIntent("children", &element);
                }
            }
            ASSERT_GT(parent.save(), 0);
        }
    }
    // Each row as "member=value;..." in member-name order; rows sorted.
    static std::string rows(const HIntentList& list)
    {
        QStringList texts;
        bool ok = false;
        for (const HSharedPtr& row : list) {
            // Members are sorted by name, so each row's text is the same whatever order the object
            // keeps them in.
            QStringList members = row->memberNames();
            members.sort();
            QStringList parts;
            for (const QString& member : members) {
                const int type = row->memberType(member);
                QString value;
                // A child is shown by its class name and a list of objects by its size, as neither
                // has a plain text value. The tags "t" and "1" become t+1.
                if (type == CHIntent::hintentTypeId())
                    value = row->getHIntent(member, ok)->className();
                else if (type == CHIntent::hintentListTypeId())
                    value = QString::number(row->listSize(member));
                else if (type == QMetaType::QStringList)
                    value = row->getStringList(member, ok).join("+");
                else
                    value = row->getString(member, ok);
                parts << member + "=" + value;
            }
            texts << parts.join(";");
        }
        texts.sort();
        return str(texts.join("\n"));
    }
    // The items and the grouping are taken by value, so the rewriting done by select() stays in
    // here. A limit of -1 returns all rows.
    std::string run(QStringList items, const QString& condition, QString groupBy = QString(), int offset = 0,
                    int limit = -1, bool distinct = false)
    {
        bool ok = true;
        const HIntentList found = CHIntent::select(items, &ok, condition, groupBy, distinct, offset, limit);
        return (ok ? "" : "!") + rows(found);
    }
};

TEST_F(HIntentSelect, JoinsClassesThroughTheCondition)
{
    bool ok = false;
    QStringList items = {"CDbThing.name", "CDbAllKinds . name ( parent )", "CDbAllKinds.tags"};
    QString groupBy;
    const HIntentList found =
        CHIntent::select(items, &ok, "CDbThing.count = CDbAllKinds.count", groupBy, false, 0, -1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rows(found), "name=alpha;parent=small;tags=t+1\nname=beta;parent=big;tags=t+10");
    ASSERT_FALSE(found.isEmpty());
    // A row can mix members of several classes, so it is a plain CHIntent and not an object of one
    // of them.
    EXPECT_EQ(found.first()->className(), "CHIntent");
    // The caller's list is changed: the spaces are gone, and the alias stays behind its opening
    // parenthesis.
    EXPECT_EQ(items, QStringList({"CDbThing.name", "CDbAllKinds.name(parent", "CDbAllKinds.tags"}));
    // A class named only in the condition joins the FROM clause.
    EXPECT_EQ(run({"CDbThing.name"}, "CDbThing.count=CDbAllKinds.count AND CDbAllKinds.name={big}"),
              "name=beta");
    // Literals are text, never columns.
    EXPECT_EQ(run({"CDbThing.name"}, "CDbThing.name={alias_h_STRING}"), "name=alias_h_STRING");
    // The quotes stay part of the literal and no thing has this name. Read as SQL, the OR would
    // match all four rows.
    EXPECT_EQ(run({"CDbThing.name"}, "CDbThing.name={x' OR '1'='1}"), "");
    // The counts 3 and 10 pass the first test, and only gamma also has its flag set. The literal 2
    // is text, but the INTEGER column makes SQLite compare numbers.
    EXPECT_EQ(run({"CDbThing.name"}, "CDbThing.count>{2} AND CDbThing.flag={TRUE}"), "name=gamma");
}

TEST_F(HIntentSelect, StarsChildrenGroupingAndLimits)
{
    // A star is replaced by one item per registered member, and the alias after it is dropped.
    QStringList items = {"CDbThing.*(ignored)"};
    QString groupBy;
    bool ok = false;
    const HIntentList all = CHIntent::select(items, &ok, "CDbThing.name={alpha}", groupBy, false, 0, -1);
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(items.size(), CHIntent::prototype("CDbThing")->memberNames().size());
    EXPECT_TRUE(items.contains("CDbThing.h_id"));
    QStringList members = all.first()->memberNames();
    members.sort();
    QStringList expected = CHIntent::prototype("CDbThing")->memberNames();
    expected.sort();
    EXPECT_EQ(members, expected);
    EXPECT_GT(all.first()->getLongLong("h_id", ok), 0);

    // Child and list members are filled from the links.
    const HIntentList parents = CHIntent::select(
        items = QStringList({"CDbAllKinds.name", "CDbAllKinds.child(kid)", "CDbAllKinds.children"}), &ok,
        "CDbAllKinds.name={small}", groupBy, false, 0, -1);
    ASSERT_EQ(parents.size(), 1);
    const HSharedPtr kid = parents.first()->getHIntent("kid", ok);
    ASSERT_TRUE(kid);
    EXPECT_EQ(kid->getString("label", ok), "k1");
    EXPECT_GT(kid->getLongLong("h_id", ok), 0);
    // Filling goes below the first level: the child that was loaded brings its own leaf.
    EXPECT_EQ(kid->getHIntent("leaf", ok)->className(), "CDbLeaf");
    QSet<QString> labels;
    for (const HSharedPtr& element : parents.first()->getHIntentList("children", ok))
        labels.insert(element->getString("label", ok));
    EXPECT_EQ(labels, QSet<QString>({"e1", "e2"}));

    groupBy = "CDbThing.flag";
    // Four things with two flag values give two groups. Assigning to items inside the call
    // supplies the variable that the reference parameter needs.
    EXPECT_EQ(CHIntent::select(items = QStringList({"CDbThing.flag"}), &ok, "", groupBy, false, 0, -1).size(),
              2);
    EXPECT_EQ(groupBy, "CDbThing.flag_h_BOOL");
    EXPECT_EQ(run({"CDbThing.count"}, "", "", 0, 2), "count=1\ncount=2");
    // The offset is applied first: skipping three of four rows leaves beta, and a limit larger
    // than the rest does no harm.
    EXPECT_EQ(run({"CDbThing.name"}, "CDbThing.count>{0}", "", 3, 5), "name=beta");
    // No "!" in front: finding nothing is a success.
    EXPECT_EQ(run({"CDbThing.name"}, "CDbThing.count>{100}"), "");
}

TEST_F(HIntentSelect, RefusedItemsConditionsAndGrouping)
{
    struct Case {
        QStringList items;
        const char* condition;
        const char* groupBy;
        const char* printed;
    };
    // Each entry must be refused. An empty last field means that this happens without a message,
    // as for an empty item list, an item without a class, an empty alias and a condition that
    // names a member without its class.
    const Case cases[] = {
        {{}, "", "", ""},
        {{"name"}, "", "", ""},
        {{"CDbNowhere.name"}, "", "", "Class CDbNowhere not registered or doesn't exist\n"},
        {{"CDbPlain.name"}, "", "", "Class CDbPlain is not an active record enabled class\n"},
        {{"CDbPlain.*"}, "", "", "Class CDbPlain is not an active record enabled class\n"},
        {{"CDbThing.missing"}, "", "", "Variable missing not found in class CDbThing\n"},
        {{"CDbThing.name(x;DROP)"}, "", "", "Error :: \"x;DROP\" is not a valid name\n"},
        {{"CDbThing.name()"}, "", "", ""},
        {{"CDbThing.name"}, "CDbThing.name=CDbThing.nope", "", "Variable nope not found in class CDbThing\n"},
        {{"CDbThing.name"}, "name={x}", "", ""},
        {{"CDbThing.name"}, "CDbThing.name=", "", "Error parsing ident/value at CDbThing.name\n"},
        {{"CDbThing.name"}, "", "CDbThing.nope", "Variable nope not found in class CDbThing\n"},
    };
    for (const Case& c : cases) {
        QStringList items = c.items;
        QString groupBy = c.groupBy;
        // Starts as true, so the false expected below must have been written by select().
        bool ok = true;
        HIntentList found;
        EXPECT_EQ(capture([&] { found = CHIntent::select(items, &ok, c.condition, groupBy, false, 0, -1); }),
                  c.printed)
            << str(c.items.join(","));
        EXPECT_FALSE(ok) << str(c.items.join(","));
        EXPECT_TRUE(found.isEmpty());
    }
}

}  // namespace
