// CHIntent: the five member meta-types, child members and list members.
#include "model/hintent.h"

namespace {

// The object model registers its types before main runs.
const bool metaTypesRegistered = (CHIntent::registerMetaTypes(), true);

// The type must match exactly and no QVariant conversion is tried, so a string list read as an
// IntList fails. Since a failure also returns an empty list, only ok tells it from a stored list
// without elements.
template <typename List>
List listMember(const QVariant* member, int typeId, bool& ok)
{
    ok = member && member->userType() == typeId;
    return ok ? member->value<List>() : List();
}

// Valid indexes run from 0 to size - 1: with three elements, 2 gives the last one, while 3 and -1
// return the failure value with ok false. A missing member or another type ends the same way.
template <typename List, typename Element>
Element listElement(const QVariant* member, int typeId, int index, Element failure, bool& ok)
{
    const List list = listMember<List>(member, typeId, ok);
    if (!ok || index < 0 || index >= list.size()) {
        ok = false;
        return failure;
    }
    return list.at(index);
}

// Appends only to a list that is already stored. A missing member or one of another type gives
// false and is left unchanged, so the list has to be set, if only as an empty one, before the
// first append.
template <typename List, typename Element>
bool appendToList(QVariant* member, int typeId, const Element& value)
{
    if (!member || member->userType() != typeId)
        return false;
    List list = member->value<List>();
    // Let go of the stored copy first, so the append does not copy the list.
    *member = QVariant();
    list.append(value);
    *member = QVariant::fromValue(list);
    return true;
}

}  // namespace

// Runs from the initializer at the top of this file. Registering a type again under the same name
// is harmless in Qt, so a further call does no damage.
void CHIntent::registerMetaTypes()
{
    (void)metaTypesRegistered;
    qRegisterMetaType<HSharedPtr>("HSharedPtr");
    qRegisterMetaType<HIntentList>("HIntentList");
    qRegisterMetaType<IntList>("IntList");
    qRegisterMetaType<DoubleList>("DoubleList");
    qRegisterMetaType<BoolList>("BoolList");
}

// Ids of custom types are handed out at run time and cannot be case labels, which is why this and
// the four methods after it are compared in if chains.
int CHIntent::hintentTypeId()
{
    return qMetaTypeId<HSharedPtr>();
}

int CHIntent::hintentListTypeId()
{
    return qMetaTypeId<HIntentList>();
}

int CHIntent::intListTypeId()
{
    return qMetaTypeId<IntList>();
}

int CHIntent::doubleListTypeId()
{
    return qMetaTypeId<DoubleList>();
}

int CHIntent::boolListTypeId()
{
    return qMetaTypeId<BoolList>();
}

// A null shared pointer arrives in the other overload as a null raw pointer and is refused there.
bool CHIntent::setHIntent(const QString& name, const HSharedPtr& child, bool resetRecord)
{
    return setHIntent(name, child.data(), resetRecord);
}

// A member keeps its type once it has one: memberType must give 0 or the child type, or nothing is
// stored. An empty name or a null child is refused as well.
bool CHIntent::setHIntent(const QString& name, const CHIntent* child, bool resetRecord)
{
    if (name.isEmpty() || !child)
        return false;
    const int type = memberType(name);
    if (type != 0 && type != hintentTypeId())
        return false;
    return store(name, QVariant::fromValue(storedClone(*child, resetRecord)));
}

// A member of another type counts as missing: ok is false and the pointer is null.
HSharedPtr CHIntent::getHIntent(const QString& name, bool& ok) const
{
    const QVariant* member = findMember(name);
    ok = member && member->userType() == hintentTypeId();
    return ok ? member->value<HSharedPtr>() : HSharedPtr();
}

// Null elements are left out, so the stored list can be shorter than the one given and later
// positions move up: a, null, b is stored as a, b. An empty list is stored too, which gives
// appendHIntent a list to add to.
bool CHIntent::setHIntentList(const QString& name, const HIntentList& list, bool resetRecord)
{
    if (name.isEmpty())
        return false;
    const int type = memberType(name);
    if (type != 0 && type != hintentListTypeId())
        return false;
    HIntentList copies;
    for (const HSharedPtr& element : list) {
        if (element)
            copies.append(storedClone(*element, resetRecord));
    }
    return store(name, QVariant::fromValue(copies));
}

HIntentList CHIntent::getHIntentList(const QString& name, bool& ok) const
{
    return listMember<HIntentList>(findMember(name), hintentListTypeId(), ok);
}

HSharedPtr CHIntent::getHIntentAt(const QString& name, int index, bool& ok) const
{
    return listElement<HIntentList, HSharedPtr>(findMember(name), hintentListTypeId(), index, HSharedPtr(),
                                                ok);
}

bool CHIntent::appendHIntent(const QString& name, const HSharedPtr& child, bool resetRecord)
{
    return appendHIntent(name, child.data(), resetRecord);
}

// The member is tested here although appendToList tests it again, so that storedClone is not run
// for an append that will be refused.
bool CHIntent::appendHIntent(const QString& name, const CHIntent* child, bool resetRecord)
{
    QVariant* member = findMember(name);
    if (!child || !member || member->userType() != hintentListTypeId())
        return false;
    return appendToList<HIntentList>(member, hintentListTypeId(), storedClone(*child, resetRecord));
}

// Unlike setHIntentList, this and the next two setters make no test of the name or the present
// type themselves; the result is what store returns.
bool CHIntent::setIntList(const QString& name, const IntList& list)
{
    return store(name, QVariant::fromValue(list));
}

bool CHIntent::setDoubleList(const QString& name, const DoubleList& list)
{
    return store(name, QVariant::fromValue(list));
}

bool CHIntent::setBoolList(const QString& name, const BoolList& list)
{
    return store(name, QVariant::fromValue(list));
}

IntList CHIntent::getIntList(const QString& name, bool& ok) const
{
    return listMember<IntList>(findMember(name), intListTypeId(), ok);
}

DoubleList CHIntent::getDoubleList(const QString& name, bool& ok) const
{
    return listMember<DoubleList>(findMember(name), doubleListTypeId(), ok);
}

BoolList CHIntent::getBoolList(const QString& name, bool& ok) const
{
    return listMember<BoolList>(findMember(name), boolListTypeId(), ok);
}

// FAILED_LIST_INTEGER is returned on failure, so a caller should look at ok before using the
// number.
qlonglong CHIntent::getIntAt(const QString& name, int index, bool& ok) const
{
    return listElement<IntList, qlonglong>(findMember(name), intListTypeId(), index, FAILED_LIST_INTEGER, ok);
}

double CHIntent::getDoubleAt(const QString& name, int index, bool& ok) const
{
    return listElement<DoubleList, double>(findMember(name), doubleListTypeId(), index, FAILED_DOUBLE, ok);
}

// The failure value is false, the same as a stored false, so only ok separates the two.
bool CHIntent::getBoolAt(const QString& name, int index, bool& ok) const
{
    return listElement<BoolList, bool>(findMember(name), boolListTypeId(), index, false, ok);
}

// The list type is spelled out because appendToList cannot deduce it from its arguments.
bool CHIntent::appendInt(const QString& name, qlonglong value)
{
    return appendToList<IntList>(findMember(name), intListTypeId(), value);
}

bool CHIntent::appendDouble(const QString& name, double value)
{
    return appendToList<DoubleList>(findMember(name), doubleListTypeId(), value);
}

bool CHIntent::appendBool(const QString& name, bool value)
{
    return appendToList<BoolList>(findMember(name), boolListTypeId(), value);
}

// Covers all five list types. A missing member and a member that is no list both give -1, which
// keeps them apart from an empty list with size 0.
int CHIntent::listSize(const QString& name) const
{
    const QVariant* member = findMember(name);
    if (!member)
        return -1;
    const int type = member->userType();
    if (type == QMetaType::QStringList)
        return member->toStringList().size();
    if (type == intListTypeId())
        return member->value<IntList>().size();
    if (type == doubleListTypeId())
        return member->value<DoubleList>().size();
    if (type == boolListTypeId())
        return member->value<BoolList>().size();
    if (type == hintentListTypeId())
        return member->value<HIntentList>().size();
    return -1;
}
