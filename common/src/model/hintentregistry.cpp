// CHIntent: the class registry, the active-record members and the operations
// over whole object trees.
#include <QTextCodec>

#include "model/hintent.h"

namespace {

// Created by the first registration and kept to the end of the process.
QHash<QString, HSharedPtr>* registry = nullptr;

}  // namespace

// The first prototype stored under a name stays: a later registration of the same name is ignored
// without a message. A null prototype is not stored either, though as the first call it still runs
// the setup below.
void CHIntent::registerClass(const QString& className, const HSharedPtr& classPrototype)
{
    if (!registry) {
        registry = new QHash<QString, HSharedPtr>();
        registerMetaTypes();
        // Qt's local 8-bit conversions then use UTF-8 whatever the system locale is.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    if (classPrototype && !registry->contains(className))
        registry->insert(className, classPrototype);
}

bool CHIntent::isClassRegistered(const QString& className)
{
    return registry && registry->contains(className);
}

// Asks the registered prototype to create the object, then gives it the name it was looked up by.
// For an unknown name the result is a plain CHIntent carrying that name if fallback is true,
// otherwise null. The caller gets a raw pointer and has to take it over, as select does with its
// smart pointers.
CHIntent* CHIntent::createInstance(const QString& className, bool fallback)
{
    const HSharedPtr classPrototype = prototype(className);
    if (classPrototype) {
        CHIntent* object = classPrototype->create();
        object->setClassName(className);
        return object;
    }
    return fallback ? new CHIntent(className) : nullptr;
}

// Hands out the registered object itself, not a new instance. The pointer is null for an unknown
// name and before the first registration.
HSharedPtr CHIntent::prototype(const QString& className)
{
    return registry ? registry->value(className) : HSharedPtr();
}

// Returns the hash by value, so a caller can loop over it while the registry itself changes.
QHash<QString, HSharedPtr> CHIntent::classRegistry()
{
    return registry ? *registry : QHash<QString, HSharedPtr>();
}

// The order matters: registerActiveRecordMembers picks the names by position, the first two as
// integers and the other three as strings.
const QStringList& CHIntent::activeRecordMemberNames()
{
    static const QStringList names = {QStringLiteral("h_id"), QStringLiteral("attachable_id"),
                                      QStringLiteral("attachable_type"), QStringLiteral("created_at"),
                                      QStringLiteral("update_at")};
    return names;
}

bool CHIntent::isActiveRecordMember(const QString& name)
{
    return activeRecordMemberNames().contains(name);
}

void CHIntent::registerActiveRecordMembers()
{
    const QStringList& names = activeRecordMemberNames();
    setInt(names[0], -1);
    setInt(names[1], -1);
    setString(names[2], QStringLiteral(""));
    setString(names[3], QStringLiteral(""));
    setString(names[4], QStringLiteral(""));
}

// Loops over the fixed name list rather than over m_members, so removing entries does not disturb
// the iteration.
void CHIntent::removeActiveRecordMembers()
{
    for (const QString& name : activeRecordMemberNames())
        removeMember(name);
}

// Goes depth first through single children and child lists, and gives each active record it meets
// fresh bookkeeping values. An intent that is not an active record keeps its own members, but the
// walk still passes through it to its children. The tree must not contain a cycle, because visited
// intents are not remembered.
void CHIntent::resetRecordTree()
{
    const int childType = hintentTypeId();
    const int listType = hintentListTypeId();
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const int type = it.value()->userType();
        bool ok = false;
        if (type == childType) {
            const HSharedPtr child = getHIntent(it.key(), ok);
            if (child)
                child->resetRecordTree();
        } else if (type == listType) {
            for (const HSharedPtr& element : getHIntentList(it.key(), ok)) {
                if (element)
                    element->resetRecordTree();
            }
        }
    }
    // Comes after the loop because it sets members, which must not happen while an iterator into
    // m_members is in use.
    if (m_activeRecord)
        registerActiveRecordMembers();
}

bool CHIntent::copyMembers(const HSharedPtr& source, const HSharedPtr& target,
                           const QStringList& excludedNames)
{
    return source && copyMembers(*source, target, excludedNames);
}

// Returns true if at least one member was written to target. A source holding just h_id and
// created_at therefore gives false, and one that also has a string member gives true.
bool CHIntent::copyMembers(const CHIntent& source, const HSharedPtr& target, const QStringList& excludedNames)
{
    if (!target)
        return false;
    bool copied = false;
    for (const QString& name : source.memberNames()) {
        // The target keeps its own record identity: h_id and the other bookkeeping members are not
        // taken over from the source.
        if (isActiveRecordMember(name) || name.contains(QLatin1String("__attr")) ||
            excludedNames.contains(name))
            continue;
        const int type = source.memberType(name);
        bool ok = false;
        if (type == QMetaType::Bool) {
            target->setBool(name, source.getBool(name, ok));
        } else if (type == QMetaType::LongLong) {
            // All 64 bits: a narrowing copy would change large values.
            target->setLongLong(name, source.getLongLong(name, ok));
        } else if (type == QMetaType::Double) {
            target->setDouble(name, source.getDouble(name, ok));
        } else if (type == QMetaType::QString) {
            target->setString(name, source.getString(name, ok));
        } else if (type == QMetaType::QStringList) {
            target->setStringList(name, source.getStringList(name, ok));
        } else if (type == intListTypeId()) {
            target->setIntList(name, source.getIntList(name, ok));
        } else if (type == doubleListTypeId()) {
            target->setDoubleList(name, source.getDoubleList(name, ok));
        } else if (type == boolListTypeId()) {
            target->setBoolList(name, source.getBoolList(name, ok));
        } else if (type == hintentListTypeId()) {
            target->setHIntentList(name, source.getHIntentList(name, ok), true);
        } else if (type == hintentTypeId()) {
            target->setHIntent(name, source.getHIntent(name, ok), true);
        } else {
            // A member of any other type is left out and does not count as copied.
            continue;
        }
        copied = true;
    }
    return copied;
}
