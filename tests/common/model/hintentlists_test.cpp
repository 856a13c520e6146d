// CHIntent's child and list members and the five member meta-types.
#include <gtest/gtest.h>

#include <QSequentialIterable>

#include "hintenttesting.h"
#include "model/hintent.h"

namespace {

// Checks the members of CHIntent that hold child objects or lists, and the meta-type ids they are
// stored under. A child goes in as a clone whose parent is the holder, while the getter returns
// the stored object, so changes made through it last. List getters return a copy of the list,
// though for object lists the elements are still the stored ones. Clones of active records lose
// their record values when stored, unless the caller passes false. Value lists keep their kind
// strictly, without the numeric exchange that single values allow.
TEST(HIntentMetaTypes, RegisteredUnderTheirNamesOnce)
{
    const int ids[] = {CHIntent::hintentTypeId(), CHIntent::hintentListTypeId(), CHIntent::intListTypeId(),
                       CHIntent::doubleListTypeId(), CHIntent::boolListTypeId()};
    const char* names[] = {"HSharedPtr", "HIntentList", "IntList", "DoubleList", "BoolList"};
    // The ids were fetched before this call and must be unchanged after it, so registering again
    // may not create new types.
    CHIntent::registerMetaTypes();
    for (int i = 0; i < 5; ++i) {
        // 1024 is where Qt's range for user-defined types begins, so a lower id would belong to a
        // built-in type.
        EXPECT_GE(ids[i], 1024) << names[i];
        EXPECT_EQ(QMetaType::type(names[i]), ids[i]) << names[i];
    }
    EXPECT_EQ(CHIntent::hintentTypeId(), ids[0]);
    EXPECT_EQ(CHIntent::boolListTypeId(), ids[4]);

    // A list member can be walked without knowing its type.
    CHIntent intent;
    intent.setDoubleList("d", {1.5, 2.5});
    // findMember gives null for a missing name, so the dereference relies on the setter just
    // above.
    const QVariant& value = *intent.findMember("d");
    ASSERT_TRUE(value.canConvert<QVariantList>());
    double sum = 0;
    for (const QVariant& element : value.value<QSequentialIterable>())
        sum += element.toDouble();
    EXPECT_EQ(sum, 4.0);

    const struct {
        int id;
        const char* word;
    } words[] = {{QMetaType::LongLong, "LONGLONG"},
                 {QMetaType::Bool, "BOOL"},
                 {QMetaType::Double, "DOUBLE"},
                 {QMetaType::QString, "STRING"},
                 {QMetaType::QStringList, "STRINGLIST"},
                 {ids[0], "HINTENT"},
                 {ids[1], "HINTENTLIST"},
                 {ids[2], "INTLIST"},
                 {ids[3], "DOUBLELIST"},
                 {ids[4], "BOOLLIST"},
                 {QMetaType::Int, ""}};
    // QMetaType::Int has no word because it is not a kind that members use: setInt stores a
    // LongLong.
    for (const auto& w : words)
        EXPECT_EQ(CHIntent::typeWord(w.id), w.word);
}

TEST(HIntentChildren, StoredChildIsAParentedCloneSharedOnReading)
{
    CHIntent holder;
    bool ok = true;
    // A null child and an empty name are refused before anything is stored, so no empty member
    // remains. The cast selects the raw-pointer form.
    EXPECT_FALSE(holder.setHIntent("child", HSharedPtr()));
    EXPECT_FALSE(holder.setHIntent("child", static_cast<CHIntent*>(nullptr)));
    EXPECT_FALSE(holder.setHIntent("", HSharedPtr(new CHIntent)));
    EXPECT_FALSE(holder.hasMember("child"));

    HSharedPtr mine(new CHIntent("Child"));
    mine->setString("v", "original");
    EXPECT_TRUE(holder.setHIntent("child", mine));
    EXPECT_EQ(holder.memberType("child"), CHIntent::hintentTypeId());
    const HSharedPtr stored = holder.getHIntent("child", ok);
    EXPECT_TRUE(ok);
    // The stored object is a clone and therefore a different pointer from the one passed in.
    EXPECT_NE(stored, mine);
    EXPECT_EQ(stored->parent(), &holder);
    // Changes through the getter reach the stored child; the caller's object is its own.
    stored->setString("v", "changed");
    EXPECT_EQ(holder.getHIntent("child", ok)->getString("v", ok), "changed");
    mine->setString("v", "mine");
    EXPECT_EQ(holder.getHIntent("child", ok)->getString("v", ok), "changed");

    // Replacing keeps the kind; another kind refuses the child.
    EXPECT_TRUE(holder.setHIntent("child", mine.data()));
    EXPECT_EQ(holder.getHIntent("child", ok)->getString("v", ok), "mine");
    holder.setString("text", "x");
    EXPECT_FALSE(holder.setHIntent("text", mine));
    EXPECT_EQ(holder.memberType("text"), QMetaType::QString);
    EXPECT_TRUE(holder.getHIntent("text", ok).isNull());
    EXPECT_FALSE(ok);

    // A scalar getter on a child fails, as a child getter on a scalar.
    EXPECT_EQ(holder.getLongLong("child", ok), -3276890);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(holder.getString("child", ok).isNull());
    EXPECT_FALSE(ok);
}

TEST(HIntentChildren, ObjectListsSkipNullsAndAppendClones)
{
    CHIntent holder;
    bool ok = false;
    HSharedPtr a(new CHIntent("A"));
    HSharedPtr b(new CHIntent("B"));
    // The null in the middle is skipped without leaving a gap: three entries give a list of two,
    // and b ends up at index 1.
    EXPECT_TRUE(holder.setHIntentList("list", {a, HSharedPtr(), b}));
    EXPECT_EQ(holder.listSize("list"), 2);
    const HIntentList list = holder.getHIntentList("list", ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(list[0]->className(), "A");
    EXPECT_EQ(list[1]->parent(), &holder);
    EXPECT_NE(list[0], a);

    // The returned list is a copy; its elements are the stored objects.
    HIntentList copy = holder.getHIntentList("list", ok);
    copy.removeFirst();
    EXPECT_EQ(holder.listSize("list"), 2);
    holder.getHIntentAt("list", 1, ok)->setString("seen", "yes");
    EXPECT_TRUE(holder.getHIntentList("list", ok)[1]->hasMember("seen"));

    // These are the nearest indexes outside a list of two, one below the start and one past the
    // end.
    for (int index : {-1, 2}) {
        ok = true;
        EXPECT_TRUE(holder.getHIntentAt("list", index, ok).isNull());
        EXPECT_FALSE(ok);
    }

    // Appending does not create the list. It has to be set first, and an empty one is enough, as
    // the calls below show.
    EXPECT_FALSE(holder.appendHIntent("missing", a));
    EXPECT_FALSE(holder.hasMember("missing"));
    EXPECT_FALSE(holder.appendHIntent("list", HSharedPtr()));
    EXPECT_TRUE(holder.setHIntentList("empty", {}));
    EXPECT_EQ(holder.listSize("empty"), 0);
    EXPECT_TRUE(holder.appendHIntent("empty", a.data()));
    EXPECT_TRUE(holder.appendHIntent("empty", b));
    EXPECT_EQ(holder.listSize("empty"), 2);
    EXPECT_EQ(holder.getHIntentAt("empty", 1, ok)->className(), "B");
    EXPECT_EQ(holder.getHIntentAt("empty", 1, ok)->parent(), &holder);

    holder.setString("text", "x");
    // An object list obeys the same rule as other kinds: neither setting nor appending can change
    // a text member into a list.
    EXPECT_FALSE(holder.setHIntentList("text", {a}));
    EXPECT_FALSE(holder.appendHIntent("text", a));
    EXPECT_TRUE(holder.getHIntentList("text", ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(HIntentChildren, ActiveRecordClonesAreResetUnlessAskedOtherwise)
{
    CTestRecord record;
    // Each of the five record members gets a value that differs from its reset state (-1 or empty
    // text), so a clone that was not reset is noticed.
    record.setInt("h_id", 12);
    record.setInt("attachable_id", 3);
    record.setString("attachable_type", "Parent");
    record.setString("created_at", "Jan-01-2024 10:00:00:000 am");
    record.setString("update_at", "Jan-02-2024 10:00:00:000 am");
    CTestRecord grandChild;
    grandChild.setInt("h_id", 77);
    // Passing false keeps 77 in the inner record. With the default it would already be reset here,
    // and the later check that only the outer clone is reset would prove nothing.
    record.setHIntent("inner", &grandChild, false);

    CHIntent holder;
    bool ok = false;
    holder.setHIntent("fresh", &record);
    holder.setHIntent("kept", &record, false);
    // clone alone keeps the record values, as "keptList" shows, so the reset happens when the
    // clone is stored.
    holder.setHIntentList("list", {HSharedPtr(record.clone())});
    holder.setHIntentList("keptList", {HSharedPtr(record.clone())}, false);
    holder.setHIntentList("appended", {});
    holder.appendHIntent("appended", &record);

    for (const char* name : {"fresh", "list", "appended"}) {
        const HSharedPtr stored =
            QString(name) == "fresh" ? holder.getHIntent(name, ok) : holder.getHIntentAt(name, 0, ok);
        EXPECT_EQ(stored->getLongLong("h_id", ok), -1) << name;
        EXPECT_EQ(stored->getLongLong("attachable_id", ok), -1) << name;
        EXPECT_EQ(stored->getString("attachable_type", ok), "") << name;
        EXPECT_EQ(stored->getString("created_at", ok), "") << name;
        EXPECT_EQ(stored->getString("update_at", ok), "") << name;
        EXPECT_EQ(stored->parent(), &holder) << name;
        // Cloning through the base class must keep the real type, so the stored object is still a
        // CTestRecord.
        EXPECT_NE(dynamic_cast<CTestRecord*>(stored.data()), nullptr) << name;
        // Only the clone itself is reset, not what it carries.
        EXPECT_EQ(stored->getHIntent("inner", ok)->getLongLong("h_id", ok), 77) << name;
    }
    for (const char* name : {"kept", "keptList"}) {
        const HSharedPtr stored =
            QString(name) == "kept" ? holder.getHIntent(name, ok) : holder.getHIntentAt(name, 0, ok);
        EXPECT_EQ(stored->getLongLong("h_id", ok), 12) << name;
        EXPECT_EQ(stored->getLongLong("attachable_id", ok), 3) << name;
        EXPECT_EQ(stored->getString("attachable_type", ok), "Parent") << name;
        EXPECT_EQ(stored->getString("created_at", ok), "Jan-01-2024 10:00:00:000 am") << name;
        EXPECT_EQ(stored->getString("update_at", ok), "Jan-02-2024 10:00:00:000 am") << name;
    }
    // The reset touches the stored clone only, and the caller's record keeps its id.
    EXPECT_EQ(record.getLongLong("h_id", ok), 12);
}

TEST(HIntentValueLists, GettersSettersAndElements)
{
    CHIntent intent;
    bool ok = false;
    // 5000000000 needs more than 32 bits, so reading it back unchanged shows that the elements are
    // 64 bits wide.
    EXPECT_TRUE(intent.setIntList("ints", {1, 5000000000LL}));
    EXPECT_TRUE(intent.setDoubleList("doubles", {1.5}));
    EXPECT_TRUE(intent.setBoolList("bools", {true, false}));
    EXPECT_FALSE(intent.setIntList("", {}));

    EXPECT_EQ(intent.getIntList("ints", ok), (IntList{1, 5000000000LL}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(intent.getDoubleList("doubles", ok), DoubleList{1.5});
    EXPECT_TRUE(ok);
    EXPECT_EQ(intent.getBoolList("bools", ok), (BoolList{true, false}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(intent.getIntAt("ints", 1, ok), 5000000000LL);
    EXPECT_TRUE(ok);
    EXPECT_EQ(intent.getDoubleAt("doubles", 0, ok), 1.5);
    EXPECT_TRUE(intent.getBoolAt("bools", 0, ok));
    EXPECT_TRUE(ok);

    // Out of range, missing or of another kind: the element failure values.
    const struct {
        const char* name;
        int index;
    } misses[] = {{"ints", 2}, {"ints", -1}, {"missing", 0}, {"doubles", 1}, {"bools", 2}};
    // Each entry goes through all three getters, so it fails by index for one kind and by kind for
    // the others. {"doubles", 1} is past the end for getDoubleAt and the wrong kind for getIntAt.
    for (const auto& miss : misses) {
        ok = true;
        // The failure value for an integer element is -32768, not the -3276890 of the single-value
        // getters. Both can also be real data, so callers have to look at ok.
        EXPECT_EQ(intent.getIntAt(miss.name, miss.index, ok), -32768) << miss.name;
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_EQ(intent.getDoubleAt(miss.name, miss.index, ok), -65335.0) << miss.name;
        EXPECT_FALSE(ok);
        ok = true;
        EXPECT_FALSE(intent.getBoolAt(miss.name, miss.index, ok)) << miss.name;
        EXPECT_FALSE(ok);
    }
    ok = true;
    EXPECT_TRUE(intent.getIntList("doubles", ok).isEmpty());
    EXPECT_FALSE(ok);

    // No numeric cross between the value lists.
    EXPECT_FALSE(intent.setIntList("doubles", {7}));
    EXPECT_EQ(intent.getDoubleList("doubles", ok), DoubleList{1.5});
    EXPECT_FALSE(intent.setDoubleList("ints", {7.0}));

    EXPECT_TRUE(intent.appendInt("ints", -4));
    EXPECT_TRUE(intent.appendDouble("doubles", 2.5));
    EXPECT_TRUE(intent.appendBool("bools", true));
    // Appending is bound to the kind too: a whole number is refused by the double list, and a
    // missing name does not start a new list.
    EXPECT_FALSE(intent.appendInt("doubles", 1));
    EXPECT_FALSE(intent.appendBool("missing", true));
    EXPECT_FALSE(intent.hasMember("missing"));
    // The list had two elements, so the appended -4 sits at index 2.
    EXPECT_EQ(intent.getIntAt("ints", 2, ok), -4);
    EXPECT_EQ(intent.getDoubleList("doubles", ok), (DoubleList{1.5, 2.5}));
    EXPECT_EQ(intent.getBoolList("bools", ok), (BoolList{true, false, true}));

    intent.setStringList("strings", {"a", "b", "c", "d"});
    intent.setLongLong("scalar", 1);
    intent.setHIntent("child", HSharedPtr(new CHIntent));
    const struct {
        const char* name;
        int size;
    } sizes[] = {{"ints", 3},     {"doubles", 2}, {"bools", 3}, {"strings", 4},
                 {"missing", -1}, {"scalar", -1}, {"child", -1}};
    // -1 means that the name holds no list at all, whether it is missing, a single value or a
    // child. An empty list reports 0 instead.
    for (const auto& s : sizes)
        EXPECT_EQ(intent.listSize(s.name), s.size) << s.name;
}

}  // namespace
