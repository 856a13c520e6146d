// CHIntent: construction, copying, scalar members and member bookkeeping.
#include "model/hintent.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Keeps an object's members as heap-allocated QVariants in a hash that the object owns, and
// copies, reads, writes and converts them by type. The getters look a member up through findMember
// and report success in ok; the setters end in store, which holds a member to the type of its
// first value. Copies are deep: copyFrom clones child objects and makes the new object their
// parent. Assignment and destruction free the values through clearMembers.
bool isScalarType(int typeId)
{
    return typeId == QMetaType::LongLong || typeId == QMetaType::Bool || typeId == QMetaType::Double ||
           typeId == QMetaType::QString;
}

// The fraction dropped toward zero; values beyond the range are clamped and a
// not-a-number gives 0.
qlonglong truncateToLongLong(double value)
{
    // A NaN compares false with both bounds below, so without this test it would reach the cast,
    // which is undefined for it.
    if (std::isnan(value))
        return 0;
    // As a double this constant rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qlonglong>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qlonglong>::min();
    return static_cast<qlonglong>(value);
}

}  // namespace

CHIntent::CHIntent() : m_className(QStringLiteral("CHIntent")) {}

CHIntent::CHIntent(const QString& className) : m_className(className) {}

CHIntent::CHIntent(const CHIntent& other)
{
    copyFrom(other);
}

CHIntent& CHIntent::assign(const CHIntent& other)
{
    // Clearing first would destroy the very members that are to be copied.
    if (&other == this)
        return *this;
    clearMembers();
    copyFrom(other);
    return *this;
}

CHIntent::~CHIntent()
{
    // The hash holds plain pointers and would not delete the values itself.
    clearMembers();
}

CHIntent* CHIntent::clone() const
{
    // The caller owns the new object. A data class overrides this so that copies made through a
    // base pointer keep their class.
    return new CHIntent(*this);
}

CHIntent* CHIntent::create() const
{
    return new CHIntent();
}

// Expects an empty member table: insert would overwrite a pointer already there without deleting
// its value. The copy constructor starts empty and assign clears first.
void CHIntent::copyFrom(const CHIntent& other)
{
    // The copy begins with the source's parent; whoever places it in another object sets the
    // parent afterwards, as is done for the children below.
    m_parent = other.m_parent;
    m_className = other.m_className;
    m_activeRecord = other.m_activeRecord;
    m_required = other.m_required;
    const int childType = hintentTypeId();
    const int listType = hintentListTypeId();
    for (auto it = other.m_members.constBegin(); it != other.m_members.constEnd(); ++it) {
        const QVariant& value = *it.value();
        if (value.userType() == childType) {
            // A null child is left out, so the copy has no member of that name.
            const HSharedPtr child = value.value<HSharedPtr>();
            if (!child)
                continue;
            CHIntent* copy = child->clone();
            copy->setParent(this);
            m_members.insert(it.key(), new QVariant(QVariant::fromValue(HSharedPtr(copy))));
        } else if (value.userType() == listType) {
            HIntentList copies;
            for (const HSharedPtr& element : value.value<HIntentList>()) {
                if (!element)
                    continue;
                // Null elements are dropped and later ones move up: a list of a, null, b becomes
                // a, b. A list left empty is still stored as a member.
                CHIntent* copy = element->clone();
                copy->setParent(this);
                copies.append(HSharedPtr(copy));
            }
            m_members.insert(it.key(), new QVariant(QVariant::fromValue(copies)));
        } else {
            m_members.insert(it.key(), new QVariant(value));
        }
    }
}

bool CHIntent::hasMember(const QString& name) const
{
    return findMember(name) != nullptr;
}

int CHIntent::memberType(const QString& name) const
{
    const QVariant* value = findMember(name);
    // 0 is the id of no type, so comparing the result with a member kind also fails for a missing
    // member.
    return value ? value->userType() : 0;
}

QStringList CHIntent::memberNames() const
{
    return m_members.keys();
}

// Gives a pointer into the table, which stays owned by the object. It is valid until the member is
// removed, converted to another type or cleared; store replaces the value in place.
QVariant* CHIntent::findMember(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    return m_members.value(name, nullptr);
}

QString CHIntent::typeWord(int typeId)
{
    switch (typeId) {
        case QMetaType::LongLong:
            return QStringLiteral("LONGLONG");
        case QMetaType::Bool:
            return QStringLiteral("BOOL");
        case QMetaType::Double:
            return QStringLiteral("DOUBLE");
        case QMetaType::QString:
            return QStringLiteral("STRING");
        case QMetaType::QStringList:
            return QStringLiteral("STRINGLIST");
        default:
            break;
    }
    // The remaining ids are given out at run time when the types are registered, so they cannot be
    // case labels.
    if (typeId == hintentTypeId())
        return QStringLiteral("HINTENT");
    if (typeId == intListTypeId())
        return QStringLiteral("INTLIST");
    if (typeId == doubleListTypeId())
        return QStringLiteral("DOUBLELIST");
    if (typeId == boolListTypeId())
        return QStringLiteral("BOOLLIST");
    if (typeId == hintentListTypeId())
        return QStringLiteral("HINTENTLIST");
    return QString();
}

qlonglong CHIntent::getLongLong(const QString& name, bool& ok) const
{
    const QVariant* value = findMember(name);
    // canConvert judges the types, not the content: a STRING member "12" gives 12, while "abc"
    // also sets ok but gives 0.
    ok = value && (value->userType() == QMetaType::LongLong || value->canConvert(QMetaType::LongLong));
    return ok ? value->toLongLong() : FAILED_INTEGER;
}

int CHIntent::getInt(const QString& name, bool& ok) const
{
    const qlonglong value = getLongLong(name, ok);
    // Keeps the low 32 bits: 4294967301 (2^32 + 5) gives 5. FAILED_INTEGER fits in an int and
    // comes through unchanged.
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value)));
}

bool CHIntent::getBool(const QString& name, bool& ok) const
{
    const QVariant* value = findMember(name);
    ok = value && (value->userType() == QMetaType::Bool || value->canConvert(QMetaType::Bool));
    return ok ? value->toBool() : false;
}

double CHIntent::getDouble(const QString& name, bool& ok) const
{
    const QVariant* value = findMember(name);
    ok = value && (value->userType() == QMetaType::Double || value->canConvert(QMetaType::Double));
    return ok ? value->toDouble() : FAILED_DOUBLE;
}

QString CHIntent::getString(const QString& name, bool& ok) const
{
    const QVariant* value = findMember(name);
    ok = value && (value->userType() == QMetaType::QString || value->canConvert(QMetaType::QString));
    return ok ? value->toString() : QString();
}

QStringList CHIntent::getStringList(const QString& name, bool& ok) const
{
    const QVariant* value = findMember(name);
    // Only a real string list counts here; a STRING member is not turned into a list of one.
    ok = value && value->userType() == QMetaType::QStringList;
    return ok ? value->toStringList() : QStringList();
}

QString CHIntent::getStringAt(const QString& name, int index, bool& ok) const
{
    const QStringList list = getStringList(name, ok);
    // An index outside the list clears ok even though the member exists.
    if (!ok || index < 0 || index >= list.size()) {
        ok = false;
        return QString();
    }
    return list.at(index);
}

bool CHIntent::store(const QString& name, const QVariant& value)
{
    if (name.isEmpty())
        return false;
    QVariant* member = findMember(name);
    if (!member) {
        m_members.insert(name, new QVariant(value));
        return true;
    }
    // A value of another type is refused and the old one stays. Changing the type takes
    // changeMemberType, or removeMember and a new set.
    if (member->userType() != value.userType())
        return false;
    *member = value;
    return true;
}

bool CHIntent::setLongLong(const QString& name, qlonglong value)
{
    // A DOUBLE member keeps its type and takes the integer as a double, which is exact up to 2^53.
    if (memberType(name) == QMetaType::Double)
        return setDouble(name, static_cast<double>(value));
    return store(name, QVariant(value));
}

bool CHIntent::setInt(const QString& name, int value)
{
    return setLongLong(name, static_cast<qlonglong>(value));
}

bool CHIntent::setBool(const QString& name, bool value)
{
    return store(name, QVariant(value));
}

bool CHIntent::setDouble(const QString& name, double value)
{
    // A LONGLONG member stays one: 2.9 is stored as 2 and -2.9 as -2. setLongLong hands back only
    // for DOUBLE members, so the two cannot call each other endlessly.
    if (memberType(name) == QMetaType::LongLong)
        return setLongLong(name, truncateToLongLong(value));
    return store(name, QVariant(value));
}

bool CHIntent::setString(const QString& name, const QString& value)
{
    return store(name, QVariant(value));
}

bool CHIntent::setString(const QString& name, const char* value)
{
    // A null pointer stores an empty text, so the member still exists with type STRING.
    return setString(name, value ? QString::fromUtf8(value) : QString());
}

bool CHIntent::setString(const QString& name, const std::string& value)
{
    return setString(name, QString::fromUtf8(value.c_str()));
}

bool CHIntent::setStringList(const QString& name, const QStringList& value)
{
    return store(name, QVariant(value));
}

bool CHIntent::appendString(const QString& name, const QString& text)
{
    QVariant* member = findMember(name);
    // Appending does not create the list; setStringList must have done so before.
    if (!member || member->userType() != QMetaType::QStringList)
        return false;
    // The list taken out shares its data with the member. Emptying the member before the append
    // leaves one owner, so the append need not copy all the texts.
    QStringList list = member->toStringList();
    *member = QVariant();
    list.append(text);
    *member = list;
    return true;
}

bool CHIntent::removeMember(const QString& name)
{
    if (name.isEmpty())
        return false;
    // take gives null for an unknown name. m_required is not touched, so a required member stays
    // listed there.
    QVariant* value = m_members.take(name);
    if (!value)
        return false;
    delete value;
    return true;
}

void CHIntent::clearMembers()
{
    // Empty the table before the values go, so it never holds a deleted value.
    const QHash<QString, QVariant*> members = m_members;
    m_members.clear();
    qDeleteAll(members);
    // The class name and parent go with the members, while the active-record flag and the required
    // names stay.
    m_className = QString();
    m_parent = nullptr;
}

bool CHIntent::setRequired(const QString& name)
{
    // A missing member has type 0, which is not scalar, so a member must exist before it can be
    // required. A second call for the same name gives false.
    if (!isScalarType(memberType(name)) || m_required.contains(name))
        return false;
    m_required.append(name);
    return true;
}

bool CHIntent::changeMemberType(const QString& name, int typeId)
{
    const QVariant* member = findMember(name);
    if (!member)
        return false;
    if (member->userType() == typeId)
        return true;
    if (!isScalarType(member->userType()) || !isScalarType(typeId))
        return false;
    // The value is converted into a local first, because removeMember deletes what member points
    // to.
    QVariant converted;
    switch (typeId) {
        case QMetaType::LongLong:
            converted = member->toLongLong();
            break;
        case QMetaType::Bool:
            converted = member->toBool();
            break;
        case QMetaType::Double:
            converted = member->toDouble();
            break;
        // Only QString is left here, since the scalar test above let no other type through.
        default:
            converted = member->toString();
            break;
    }
    // store refuses a value of another type, so the old member has to go first.
    removeMember(name);
    return store(name, converted);
}

HSharedPtr CHIntent::storedClone(const CHIntent& child, bool resetRecord)
{
    CHIntent* copy = child.clone();
    // Gives the clone an h_id of -1, so it does not pass for the stored row of its source.
    if (resetRecord && copy->isActiveRecord())
        copy->registerActiveRecordMembers();
    copy->setParent(this);
    return HSharedPtr(copy);
}

QString CHIntent::formatDouble(double value)
{
    // "%g" in the C locale whatever the process's locale is.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char buffer[64];
    // uselocale switches the calling thread only and returns its former locale, which is put back
    // after the formatting. "%g" writes six significant digits: 1234567.0 becomes "1.23457e+06".
    const locale_t previous = uselocale(cLocale);
    std::snprintf(buffer, sizeof buffer, "%g", value);
    uselocale(previous);
    return QString::fromLatin1(buffer);
}
