// CHIntent's scalar members: getters and their conversions, setters and the
// numeric rule, kinds, removal, copies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hintenttesting.h"
#include "model/hintent.h"

namespace {

// Checks how CHIntent keeps named scalar values and how it is copied. Getters report success
// through their ok argument and return a fixed value on failure, converting between kinds where
// they can. Setters are stricter: once a member exists its kind is fixed, and only the two numeric
// kinds accept each other's values, so changeMemberType is the way to convert a member in place.
// Copies carry over class name, parent pointer and required names, but get children of their own
// whose parent is the copy.
TEST(HIntentScalars, DefaultObjectAndFailureValues)
{
    CHIntent intent;
    EXPECT_EQ(intent.className(), "CHIntent");
    EXPECT_TRUE(intent.memberNames().isEmpty());
    EXPECT_EQ(intent.parent(), nullptr);
    EXPECT_FALSE(intent.isActiveRecord());
    EXPECT_EQ(CHIntent("Named").className(), "Named");

    bool ok = true;
    // A null name and an unused name must fail in the same way. ok is set back to true before each
    // getter, so every false seen here was written by that getter.
    for (const QString& name : {QString(), QString("missing")}) {
        ok = true;
        EXPECT_EQ(intent.getLongLong(name, ok), -3276890);
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_EQ(intent.getInt(name, ok), -3276890);
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_EQ(intent.getDouble(name, ok), -65335.0);
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_FALSE(intent.getBool(name, ok));
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_TRUE(intent.getString(name, ok).isNull());
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_TRUE(intent.getStringList(name, ok).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_FALSE(intent.hasMember(name));
        EXPECT_EQ(intent.memberType(name), 0);
        EXPECT_EQ(intent.findMember(name), nullptr);
        EXPECT_FALSE(intent.removeMember(name));
    }
    // A stored failure value is told apart only by ok.
    intent.setLongLong("stored", -3276890);
    EXPECT_EQ(intent.getLongLong("stored", ok), -3276890);
    EXPECT_TRUE(ok);
}

// Every getter on every scalar kind: whether it succeeds and what it gives.
TEST(HIntentScalars, GetterConversionTable)
{
    CHIntent intent;
    intent.setLongLong("ll", 42);
    intent.setBool("yes", true);
    intent.setDouble("dbl", 2.5);
    intent.setString("num", "42");
    intent.setString("abc", "abc");
    intent.setString("word", "false");
    intent.setStringList("list", {"one"});
    intent.setIntList("ints", {1});
    intent.setHIntent("child", HSharedPtr(new CHIntent("Child")));

    struct Case {
        const char* name;
        bool llOk;
        qlonglong ll;
        bool boolOk;
        bool boolValue;
        bool doubleOk;
        double doubleValue;
        bool stringOk;
        const char* string;
    };
    // The kind decides whether a getter succeeds, not the content. For bool, the text "false"
    // gives false while "abc" gives true, although both give 0 as a number. A text list with a
    // single entry converts to that entry, so "list" reads as the string "one" but has no number
    // or bool form.
    const Case cases[] = {
        {"ll", true, 42, true, true, true, 42.0, true, "42"},
        {"yes", true, 1, true, true, true, 1.0, true, "true"},
        // The variant rounds a double to a whole number.
        {"dbl", true, 3, true, true, true, 2.5, true, "2.5"},
        {"num", true, 42, true, true, true, 42.0, true, "42"},
        // Convertible kinds succeed even when the text is no number.
        {"abc", true, 0, true, true, true, 0.0, true, "abc"},
        {"word", true, 0, true, false, true, 0.0, true, "false"},
        {"list", false, -3276890, false, false, false, -65335.0, true, "one"},
        {"ints", false, -3276890, false, false, false, -65335.0, false, ""},
        {"child", false, -3276890, false, false, false, -65335.0, false, ""},
    };
    for (const Case& c : cases) {
        // ok starts as the opposite of the expected result, so a getter that leaves it untouched
        // fails the check.
        bool ok = !c.llOk;
        EXPECT_EQ(intent.getLongLong(c.name, ok), c.ll) << c.name;
        EXPECT_EQ(ok, c.llOk) << c.name;
        ok = !c.boolOk;
        EXPECT_EQ(intent.getBool(c.name, ok), c.boolValue) << c.name;
        EXPECT_EQ(ok, c.boolOk) << c.name;
        ok = !c.doubleOk;
        EXPECT_EQ(intent.getDouble(c.name, ok), c.doubleValue) << c.name;
        EXPECT_EQ(ok, c.doubleOk) << c.name;
        ok = !c.stringOk;
        EXPECT_EQ(intent.getString(c.name, ok), c.string) << c.name;
        EXPECT_EQ(ok, c.stringOk) << c.name;
        ok = true;
        // A plain string is not wrapped into a one-element list: "num" and "abc" fail here just
        // like the numbers do. Only the member stored as a text list is left out.
        if (QString(c.name) != "list") {
            EXPECT_TRUE(intent.getStringList(c.name, ok).isEmpty()) << c.name;
            EXPECT_FALSE(ok) << c.name;
        }
    }
    bool ok = false;
    EXPECT_EQ(intent.getStringList("list", ok), QStringList{"one"});
    EXPECT_TRUE(ok);
    EXPECT_EQ(intent.getStringAt("list", 0, ok), "one");
    EXPECT_TRUE(ok);
    // The list has one entry, so index 1 is the first one out of range.
    EXPECT_TRUE(intent.getStringAt("list", 1, ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(HIntentScalars, SetterRuleKindsAndNumericCross)
{
    CHIntent intent;
    bool ok = false;
    // An empty name is refused by the setters and leaves no member behind.
    EXPECT_FALSE(intent.setString("", "x"));
    EXPECT_FALSE(intent.setLongLong("", 1));
    EXPECT_TRUE(intent.memberNames().isEmpty());

    // Kinds and type ids.
    intent.setLongLong("ll", 5);
    // setInt stores the same kind as setLongLong, so both members report type 4, and -1 keeps its
    // sign when it is widened.
    intent.setInt("int", -1);
    intent.setBool("b", true);
    intent.setDouble("d", 1.5);
    intent.setString("s", QString("text"));
    intent.setStringList("sl", {"a"});
    EXPECT_EQ(intent.memberType("ll"), 4);
    EXPECT_EQ(intent.memberType("int"), 4);
    EXPECT_EQ(intent.memberType("b"), 1);
    EXPECT_EQ(intent.memberType("d"), 6);
    EXPECT_EQ(intent.memberType("s"), 10);
    EXPECT_EQ(intent.memberType("sl"), 11);
    EXPECT_EQ(intent.getLongLong("int", ok), -1);

    // Another kind is refused and changes nothing.
    EXPECT_FALSE(intent.setString("ll", "7"));
    EXPECT_FALSE(intent.setBool("s", true));
    EXPECT_FALSE(intent.setStringList("s", {}));
    // Bool does not count as a numeric kind, so even 1 cannot be stored in it through setLongLong.
    EXPECT_FALSE(intent.setLongLong("b", 1));
    EXPECT_EQ(intent.getLongLong("ll", ok), 5);
    EXPECT_EQ(intent.getString("s", ok), "text");

    // The two numeric kinds meet and keep their kind.
    EXPECT_TRUE(intent.setLongLong("d", 2));
    EXPECT_EQ(intent.memberType("d"), 6);
    EXPECT_EQ(intent.getDouble("d", ok), 2.0);
    EXPECT_TRUE(intent.setInt("d", -3));
    EXPECT_EQ(intent.getDouble("d", ok), -3.0);
    intent.setLongLong("ll", 7);
    // Storing a double in a whole-number member cuts off the fraction, so 2.9 becomes 2 and -2.9
    // becomes -2. Reading a double member through getLongLong rounds instead, which turns 2.5 into
    // 3.
    EXPECT_TRUE(intent.setDouble("ll", 2.9));
    EXPECT_EQ(intent.memberType("ll"), 4);
    EXPECT_EQ(intent.getLongLong("ll", ok), 2);
    EXPECT_TRUE(intent.setDouble("ll", -2.9));
    EXPECT_EQ(intent.getLongLong("ll", ok), -2);
    // NaN is stored as 0 and 1e300 is held at the largest 64-bit value. A bare C++ cast of either
    // would be undefined behaviour, so the setter has to treat both cases apart.
    EXPECT_TRUE(intent.setDouble("ll", std::nan("")));
    EXPECT_EQ(intent.getLongLong("ll", ok), 0);
    EXPECT_TRUE(intent.setDouble("ll", 1e300));
    EXPECT_EQ(intent.getLongLong("ll", ok), std::numeric_limits<qlonglong>::max());

    // 64-bit values and their low 32 bits.
    intent.setLongLong("big", 4294967301LL);
    EXPECT_EQ(intent.getLongLong("big", ok), 4294967301LL);
    EXPECT_EQ(intent.getInt("big", ok), 5);
    intent.setLongLong("negative", -4294967297LL);
    EXPECT_EQ(intent.getInt("negative", ok), -1);

    // The text setters.
    EXPECT_TRUE(intent.setString("utf8", "gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ(intent.getString("utf8", ok), QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));
    // The cast selects the const char* form. A null pointer still creates the member, holding a
    // null string, so only ok tells it apart from a missing one.
    EXPECT_TRUE(intent.setString("nullText", static_cast<const char*>(nullptr)));
    EXPECT_TRUE(intent.getString("nullText", ok).isNull());
    EXPECT_TRUE(ok);
    // The std::string holds five characters with a zero byte in the middle. Only the part before
    // that byte arrives, so "cd" is lost.
    EXPECT_TRUE(intent.setString("std", std::string("ab\0cd", 5)));
    EXPECT_EQ(intent.getString("std", ok), "ab");

    // Appending to a text list.
    EXPECT_FALSE(intent.appendString("none", "x"));
    EXPECT_FALSE(intent.hasMember("none"));
    EXPECT_FALSE(intent.appendString("s", "x"));
    EXPECT_TRUE(intent.appendString("sl", "b"));
    EXPECT_EQ(intent.getStringList("sl", ok), (QStringList{"a", "b"}));

    // Getters hand out copies.
    QStringList copy = intent.getStringList("sl", ok);
    copy.append("c");
    EXPECT_EQ(intent.listSize("sl"), 2);
}

TEST(HIntentScalars, RemovalRequiredMembersAndKindChanges)
{
    CHIntent intent;
    bool ok = false;
    intent.setString("num", "12");
    intent.setLongLong("ll", 5);
    intent.setStringList("sl", {});
    intent.setHIntent("child", HSharedPtr(new CHIntent));

    // A name can be marked once and must belong to an existing member; the text list and the child
    // are refused. The resulting list keeps the order of marking.
    EXPECT_TRUE(intent.setRequired("num"));
    EXPECT_FALSE(intent.setRequired("num"));
    EXPECT_FALSE(intent.setRequired("missing"));
    EXPECT_FALSE(intent.setRequired("sl"));
    EXPECT_FALSE(intent.setRequired("child"));
    EXPECT_TRUE(intent.setRequired("ll"));
    EXPECT_EQ(intent.requiredMembers(), (QStringList{"num", "ll"}));

    EXPECT_TRUE(intent.changeMemberType("num", QMetaType::LongLong));
    EXPECT_EQ(intent.memberType("num"), 4);
    EXPECT_EQ(intent.getLongLong("num", ok), 12);
    // Changing a member to the kind it already has counts as success.
    EXPECT_TRUE(intent.changeMemberType("num", QMetaType::LongLong));
    EXPECT_TRUE(intent.changeMemberType("num", QMetaType::Double));
    EXPECT_EQ(intent.getDouble("num", ok), 12.0);
    // Each change converts the current value, not the first one. The text "12" goes to 12, then
    // 12.0, then true, so the way back to text gives "true" and the number is gone.
    EXPECT_TRUE(intent.changeMemberType("num", QMetaType::Bool));
    EXPECT_TRUE(intent.getBool("num", ok));
    EXPECT_TRUE(intent.changeMemberType("num", QMetaType::QString));
    EXPECT_EQ(intent.getString("num", ok), "true");
    // A refused change leaves the member with its old kind and does not drop it.
    EXPECT_FALSE(intent.changeMemberType("ll", QMetaType::QStringList));
    EXPECT_EQ(intent.memberType("ll"), 4);
    EXPECT_FALSE(intent.changeMemberType("sl", QMetaType::QString));
    EXPECT_FALSE(intent.changeMemberType("missing", QMetaType::QString));

    EXPECT_TRUE(intent.removeMember("ll"));
    EXPECT_FALSE(intent.removeMember("ll"));
    EXPECT_FALSE(intent.hasMember("ll"));

    // Clearing also empties the class name but leaves the required names alone. "ll" is still
    // listed although its member was removed earlier, so a required name does not prove that the
    // member exists.
    intent.clearMembers();
    EXPECT_TRUE(intent.memberNames().isEmpty());
    EXPECT_TRUE(intent.className().isEmpty());
    EXPECT_EQ(intent.requiredMembers(), (QStringList{"num", "ll"}));
}

TEST(HIntentScalars, MemberNamesAreASetWhateverTheOrder)
{
    CHIntent first;
    CHIntent second;
    const QStringList names = {"zeta", "alpha", "mid", "Alpha", "x1", "x2", "x3"};
    // The same seven names go in forwards and then backwards. Both results are sorted before they
    // are compared, so nothing here relies on the order of memberNames. "alpha" and "Alpha" count
    // as two members, which makes names case-sensitive.
    for (const QString& name : names)
        first.setString(name, name);
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        second.setString(*it, *it);
    QStringList a = first.memberNames();
    QStringList b = second.memberNames();
    EXPECT_EQ(a.size(), names.size());
    a.sort();
    b.sort();
    EXPECT_EQ(a, b);
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(a, expected);
}

TEST(HIntentCopies, DeepCopiesShareNothing)
{
    CHIntent source("Source");
    CHIntent holder;
    // The parent is set so that the copies can show both rules: a copy takes over the source's own
    // parent pointer, while the children inside it point to the copy.
    source.setParent(&holder);
    source.setString("s", "text");
    source.setIntList("ints", {1, 2});
    source.setRequired("s");
    CHIntent childA("A");
    childA.setLongLong("v", 1);
    CHIntent childB("B");
    source.setHIntentList("list", {HSharedPtr(childA.clone()), HSharedPtr(childB.clone())});
    // childA is a local object passed by address, so the holder must store a clone; owning the
    // pointer itself would delete a stack object.
    source.setHIntent("child", &childA);

    // The three ways to copy must agree: clone, the copy constructor, and assign onto an object
    // that already has another class name and a member. That earlier member has to vanish instead
    // of being merged.
    std::unique_ptr<CHIntent> copies[] = {std::unique_ptr<CHIntent>(source.clone()),
                                          std::unique_ptr<CHIntent>(new CHIntent(source)),
                                          std::unique_ptr<CHIntent>(new CHIntent("Other"))};
    copies[2]->setString("gone", "x");
    copies[2]->assign(source);
    bool ok = false;
    for (const auto& copy : copies) {
        EXPECT_EQ(copy->className(), "Source");
        EXPECT_EQ(copy->parent(), &holder);
        EXPECT_EQ(copy->requiredMembers(), QStringList{"s"});
        EXPECT_FALSE(copy->hasMember("gone"));
        EXPECT_EQ(copy->getIntList("ints", ok), (IntList{1, 2}));
        const HIntentList list = copy->getHIntentList("list", ok);
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list[0]->className(), "A");
        EXPECT_EQ(list[1]->className(), "B");
        for (const HSharedPtr& element : list) {
            EXPECT_EQ(element->parent(), copy.get());
            // These compare pointers, not contents: no element of the copy may be one of the
            // source's stored objects.
            EXPECT_NE(element, source.getHIntentAt("list", 0, ok));
            EXPECT_NE(element, source.getHIntentAt("list", 1, ok));
        }
        const HSharedPtr child = copy->getHIntent("child", ok);
        EXPECT_EQ(child->parent(), copy.get());
        // Both writes go to objects inside the copy. If a child were shared, the source would read
        // 99 or 98 instead of 1 after the loop.
        child->setLongLong("v", 99);
        list[0]->setLongLong("v", 98);
    }
    EXPECT_EQ(source.getHIntent("child", ok)->getLongLong("v", ok), 1);
    EXPECT_EQ(source.getHIntentAt("list", 0, ok)->getLongLong("v", ok), 1);

    // create returns a blank object with the default class name, not a copy, and the caller owns
    // it.
    std::unique_ptr<CHIntent> fresh(source.create());
    EXPECT_EQ(fresh->className(), "CHIntent");
    EXPECT_TRUE(fresh->memberNames().isEmpty());
}

TEST(HIntentCopies, AssignToItselfKeepsEverything)
{
    CHIntent intent("Self");
    intent.setString("s", "kept");
    intent.setHIntent("child", HSharedPtr(new CHIntent("C")));
    // Source and target are one object here. An assign that cleared its target before copying
    // would lose the text, the child and the class name.
    const CHIntent& same = intent;
    intent.assign(same);
    intent = same;
    bool ok = false;
    EXPECT_EQ(intent.className(), "Self");
    EXPECT_EQ(intent.getString("s", ok), "kept");
    EXPECT_EQ(intent.getHIntent("child", ok)->className(), "C");
}

}  // namespace
