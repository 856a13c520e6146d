// The class registry, CHIntentInheritor's active-record members and the
// operations over object trees.
#include <gtest/gtest.h>

#include <QTextCodec>

#include "hintenttesting.h"
#include "model/hintent.h"

namespace {

// Stands in as a rival prototype: the tests register it under the name of CTestRecord, and its
// extra member "second" would show up in new instances if it had replaced the first one. The tests
// around it cover how instances are built from the registry, how the active-record members are
// added and removed, and how resetting and copying work through nested objects. The registry is
// shared by the whole process, so what one test registers stays there for the others.
class CSecondPrototype : public CHIntentInheritor {
public:
    CSecondPrototype()
    {
        setClassName("CSecondPrototype");
        setString("second", "yes");
        init();
    }
    // Copies the current values, while create() starts again from the constructor's defaults.
    CHIntent* clone() const override { return new CSecondPrototype(*this); }
    CHIntent* create() const override { return new CSecondPrototype(); }
};

TEST(HIntentRegistry, StaticRegistrationMetaTypesAndCodec)
{
    // CTestRecord registered itself before main.
    EXPECT_TRUE(CHIntent::isClassRegistered("CTestRecord"));
    // Class names are matched with regard to case.
    EXPECT_FALSE(CHIntent::isClassRegistered("ctestrecord"));
    EXPECT_FALSE(CHIntent::isClassRegistered("Unknown"));
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), "UTF-8");
    EXPECT_EQ(QMetaType::type("HIntentList"), CHIntent::hintentListTypeId());
    EXPECT_TRUE(CHIntent::classRegistry().contains("CTestRecord"));
}

TEST(HIntentRegistry, CreateInstanceBuildsNewObjectsFromTheFirstPrototype)
{
    // A second registration of a name is ignored.
    CHIntent::registerClass("CTestRecord", HSharedPtr(new CSecondPrototype()));
    const HSharedPtr prototype = CHIntent::prototype("CTestRecord");
    ASSERT_TRUE(prototype);
    // The cast shows that the registry still holds the first object, although the second was
    // offered under the same name.
    EXPECT_NE(dynamic_cast<CTestRecord*>(prototype.data()), nullptr);
    EXPECT_TRUE(CHIntent::prototype("Unknown").isNull());

    // The caller owns the returned object. The flag makes no difference for a registered name; it
    // decides what happens for an unknown one, as tested further down.
    std::unique_ptr<CHIntent> first(CHIntent::createInstance("CTestRecord", false));
    std::unique_ptr<CHIntent> second(CHIntent::createInstance("CTestRecord", true));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first.get(), prototype.data());
    EXPECT_NE(dynamic_cast<CTestRecord*>(first.get()), nullptr);
    EXPECT_FALSE(first->hasMember("second"));
    EXPECT_EQ(first->className(), "CTestRecord");
    EXPECT_TRUE(first->isActiveRecord());
    bool ok = false;
    // A new object has -1 in both id members and empty text in the other three active-record
    // members.
    EXPECT_EQ(first->getLongLong("h_id", ok), -1);
    EXPECT_EQ(first->getLongLong("attachable_id", ok), -1);
    for (const char* name : {"attachable_type", "created_at", "update_at"}) {
        EXPECT_EQ(first->memberType(name), QMetaType::QString);
        EXPECT_TRUE(first->getString(name, ok).isEmpty());
    }
    QStringList names = first->memberNames();
    // Sorted so that the check does not depend on the order in which members are listed.
    names.sort();
    EXPECT_EQ(names, (QStringList{"attachable_id", "attachable_type", "count", "created_at", "enabled",
                                  "h_id", "name", "ratio", "update_at"}));
    // The prototype is never changed by what is done to its instances.
    first->setString("name", "changed");
    EXPECT_EQ(prototype->getString("name", ok), "");

    // With true an unknown name gives a plain, empty CHIntent that carries the name; with false it
    // gives null.
    std::unique_ptr<CHIntent> plain(CHIntent::createInstance("Unknown", true));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->className(), "Unknown");
    EXPECT_TRUE(plain->memberNames().isEmpty());
    EXPECT_FALSE(plain->isActiveRecord());
    EXPECT_EQ(CHIntent::createInstance("Unknown", false), nullptr);

    // A data class is destroyed as its own class, also through HSharedPtr.
    const int before = CTestRecord::instances;
    {
        HSharedPtr held(CHIntent::createInstance("CTestRecord", false));
        EXPECT_EQ(CTestRecord::instances, before + 1);
    }
    EXPECT_EQ(CTestRecord::instances, before);
}

TEST(HIntentRegistry, ActiveRecordMembersAddedAndRemoved)
{
    CTestRecord record;
    record.removeActiveRecordMembers();
    EXPECT_FALSE(record.hasMember("h_id"));
    EXPECT_FALSE(record.hasMember("update_at"));
    EXPECT_TRUE(record.hasMember("name"));
    // Removing the members does not clear the flag: the object still counts as an active record.
    EXPECT_TRUE(record.isActiveRecord());

    CHIntent other;
    // Both names exist beforehand with other types. Registering adds only the absent members, so
    // these two keep type and value while attachable_id is added with -1.
    other.setString("h_id", "text id");
    other.setLongLong("created_at", 5);
    other.registerActiveRecordMembers();
    bool ok = false;
    EXPECT_EQ(other.memberType("h_id"), QMetaType::QString);
    EXPECT_EQ(other.getString("h_id", ok), "text id");
    EXPECT_EQ(other.memberType("created_at"), QMetaType::LongLong);
    EXPECT_EQ(other.getLongLong("attachable_id", ok), -1);
}

TEST(HIntentTrees, ResetRecordTreeResetsStoredObjectsInPlace)
{
    CTestRecord top;
    CTestRecord child;
    top.setHIntent("child", &child);
    // Clones make each list element an object of its own, so each can carry a different stamp.
    top.setHIntentList("list", {HSharedPtr(child.clone()), HSharedPtr(child.clone())});
    CHIntent plain("Plain");
    // Has an h_id but is no active record, so the reset has to pass over it.
    plain.setInt("h_id", 4);
    top.setHIntent("plain", &plain);

    bool ok = false;
    // Gives each object its own values: id 3 also sets attachable_id to 103. The changes reach the
    // stored objects because the getters return pointers to them.
    auto stamp = [](CHIntent& object, int id) {
        object.setInt("h_id", id);
        object.setInt("attachable_id", id + 100);
        object.setString("attachable_type", "Holder");
        object.setString("created_at", "then");
        object.setString("update_at", "now");
    };
    stamp(top, 1);
    stamp(*top.getHIntent("child", ok), 2);
    stamp(*top.getHIntentAt("list", 0, ok), 3);
    stamp(*top.getHIntentAt("list", 1, ok), 4);

    top.resetRecordTree();
    // top lives on the stack and must not be owned by a shared pointer, so a clone takes its place
    // in the list. The other entries are the stored objects themselves.
    const HSharedPtr objects[] = {HSharedPtr(top.clone()), top.getHIntent("child", ok),
                                  top.getHIntentAt("list", 0, ok), top.getHIntentAt("list", 1, ok)};
    for (const HSharedPtr& object : objects) {
        EXPECT_EQ(object->getLongLong("h_id", ok), -1);
        EXPECT_EQ(object->getLongLong("attachable_id", ok), -1);
        for (const char* name : {"attachable_type", "created_at", "update_at"})
            EXPECT_TRUE(object->getString(name, ok).isEmpty()) << name;
    }
    // An object whose active-record flag is clear keeps its members.
    EXPECT_EQ(top.getHIntent("plain", ok)->getLongLong("h_id", ok), 4);
}

TEST(HIntentTrees, CopyMembersSkipsRecordAttributeAndExcludedNames)
{
    CHIntent source;
    // Three of the four members are left out, each for another reason: h_id as a record member,
    // the second by its __attr ending, the third through the exclusion list.
    source.setInt("h_id", 9);
    source.setString("version__attr", "1");
    source.setString("secret", "x");
    source.setString("kept", "y");
    const HSharedPtr target(new CHIntent("Target"));
    EXPECT_TRUE(CHIntent::copyMembers(source, target, {"secret"}));
    EXPECT_EQ(target->memberNames(), QStringList{"kept"});

    // Without its four own members only the active-record ones remain. Nothing can be copied then,
    // and the result is false.
    CTestRecord recordOnly;
    for (const char* name : {"name", "count", "enabled", "ratio"})
        recordOnly.removeMember(name);
    EXPECT_FALSE(CHIntent::copyMembers(recordOnly, HSharedPtr(new CHIntent)));
    // A null source or target is refused with false.
    EXPECT_FALSE(CHIntent::copyMembers(source, HSharedPtr()));
    EXPECT_FALSE(CHIntent::copyMembers(HSharedPtr(), target));
}

TEST(HIntentTrees, CopyMembersKeepsKindsValuesAndResetsChildren)
{
    const HSharedPtr source(new CHIntent("Source"));
    // This is 2^32 + 5, which would come out as 5 if it were cut to 32 bits on the way.
    source->setLongLong("big", 4294967301LL);
    source->setBool("b", true);
    source->setDouble("d", 1.25);
    source->setString("s", "text");
    source->setStringList("sl", {"a"});
    source->setIntList("il", {1});
    source->setDoubleList("dl", {2.5});
    source->setBoolList("bl", {true});
    CTestRecord record;
    // The source keeps this 5, as the last check shows; only the copies in the target are reset to
    // -1.
    record.setInt("h_id", 5);
    source->setHIntent("child", &record, false);
    source->setHIntentList("list", {HSharedPtr(record.clone())}, false);

    const HSharedPtr target(new CHIntent("Target"));
    // The target already holds "b" as text, so the Bool is refused. That one refusal neither stops
    // the other members nor turns the result into false.
    target->setString("b", "refuses a Bool");
    EXPECT_TRUE(CHIntent::copyMembers(source, target));
    bool ok = false;
    EXPECT_EQ(target->getLongLong("big", ok), 4294967301LL);
    EXPECT_EQ(target->getString("b", ok), "refuses a Bool");
    EXPECT_EQ(target->getDouble("d", ok), 1.25);
    EXPECT_EQ(target->getString("s", ok), "text");
    EXPECT_EQ(target->getStringList("sl", ok), QStringList{"a"});
    EXPECT_EQ(target->getIntList("il", ok), IntList{1});
    EXPECT_EQ(target->getDoubleList("dl", ok), DoubleList{2.5});
    EXPECT_EQ(target->getBoolList("bl", ok), BoolList{true});
    EXPECT_EQ(target->getHIntent("child", ok)->getLongLong("h_id", ok), -1);
    EXPECT_EQ(target->getHIntentAt("list", 0, ok)->getLongLong("h_id", ok), -1);
    // The copied child points to its new owner, not to the source it came from.
    EXPECT_EQ(target->getHIntent("child", ok)->parent(), target.data());
    EXPECT_EQ(source->getHIntent("child", ok)->getLongLong("h_id", ok), 5);
}

}  // namespace
