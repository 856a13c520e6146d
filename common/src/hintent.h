// CHIntent: a class name plus a table of named, typed members.
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string>

namespace Json {
class Value;
}
class QXmlStreamReader;
class QXmlStreamWriter;

class CHIntent;

typedef QSharedPointer<CHIntent> HSharedPtr;
typedef QList<HSharedPtr> HIntentList;
typedef QList<qlonglong> IntList;
typedef QList<double> DoubleList;
typedef QList<bool> BoolList;

Q_DECLARE_METATYPE(HSharedPtr)

class CHIntent {
public:
    // Failure values of the getters.
    static constexpr qlonglong FAILED_INTEGER = -3276890;
    static constexpr qlonglong FAILED_LIST_INTEGER = -32768;
    static constexpr double FAILED_DOUBLE = -65335.0;

    CHIntent();
    explicit CHIntent(const QString& className);
    CHIntent(const CHIntent& other);
    CHIntent& operator=(const CHIntent& other) { return assign(other); }

    // Virtual operations, in this order. Data classes override only the
    // destructor, clone and create.
    virtual CHIntent& assign(const CHIntent& other);
    virtual ~CHIntent();
    virtual CHIntent* clone() const;
    virtual CHIntent* create() const;
    // The active-record operations (save, update, remove) of the database
    // layer take their slots here.
    virtual void noopHook1() {}
    virtual void noopHook2() {}
    virtual void noopHook3() {}
    virtual bool trueHook1() { return true; }
    virtual bool trueHook2() { return true; }

    QString className() const { return m_className; }
    void setClassName(const QString& name) { m_className = name; }
    CHIntent* parent() const { return m_parent; }
    void setParent(CHIntent* intent) { m_parent = intent; }
    // Set on objects of classes that have their own table and carry the
    // active-record members.
    bool isActiveRecord() const { return m_activeRecord; }

    // Inspection
    bool hasMember(const QString& name) const;
    int memberType(const QString& name) const;
    QStringList memberNames() const;
    QVariant* findMember(const QString& name) const;
    // "LONGLONG", "BOOL", ... for a member kind's type id; empty for any other id.
    static QString typeWord(int typeId);

    // Scalar members
    qlonglong getLongLong(const QString& name, bool& ok) const;
    int getInt(const QString& name, bool& ok) const;
    bool getBool(const QString& name, bool& ok) const;
    double getDouble(const QString& name, bool& ok) const;
    QString getString(const QString& name, bool& ok) const;
    QStringList getStringList(const QString& name, bool& ok) const;
    QString getStringAt(const QString& name, int index, bool& ok) const;

    bool setLongLong(const QString& name, qlonglong value);
    bool setInt(const QString& name, int value);
    bool setBool(const QString& name, bool value);
    bool setDouble(const QString& name, double value);
    bool setString(const QString& name, const QString& value);
    bool setString(const QString& name, const char* value);
    bool setString(const QString& name, const std::string& value);
    bool setStringList(const QString& name, const QStringList& value);
    bool appendString(const QString& name, const QString& text);

    bool removeMember(const QString& name);
    void clearMembers();
    bool setRequired(const QString& name);
    QStringList requiredMembers() const { return m_required; }
    bool changeMemberType(const QString& name, int typeId);

    // Child and list members. Stored objects are clones; with resetRecord the
    // clone of an active-record object gets fresh active-record members.
    bool setHIntent(const QString& name, const HSharedPtr& child, bool resetRecord = true);
    bool setHIntent(const QString& name, const CHIntent* child, bool resetRecord = true);
    HSharedPtr getHIntent(const QString& name, bool& ok) const;
    bool setHIntentList(const QString& name, const HIntentList& list, bool resetRecord = true);
    HIntentList getHIntentList(const QString& name, bool& ok) const;
    HSharedPtr getHIntentAt(const QString& name, int index, bool& ok) const;
    bool appendHIntent(const QString& name, const HSharedPtr& child, bool resetRecord = true);
    bool appendHIntent(const QString& name, const CHIntent* child, bool resetRecord = true);

    bool setIntList(const QString& name, const IntList& list);
    bool setDoubleList(const QString& name, const DoubleList& list);
    bool setBoolList(const QString& name, const BoolList& list);
    IntList getIntList(const QString& name, bool& ok) const;
    DoubleList getDoubleList(const QString& name, bool& ok) const;
    BoolList getBoolList(const QString& name, bool& ok) const;
    qlonglong getIntAt(const QString& name, int index, bool& ok) const;
    double getDoubleAt(const QString& name, int index, bool& ok) const;
    bool getBoolAt(const QString& name, int index, bool& ok) const;
    bool appendInt(const QString& name, qlonglong value);
    bool appendDouble(const QString& name, double value);
    bool appendBool(const QString& name, bool value);
    int listSize(const QString& name) const;

    // The meta-types of the five member types; registering again changes nothing.
    static void registerMetaTypes();
    static int hintentTypeId();
    static int hintentListTypeId();
    static int intListTypeId();
    static int doubleListTypeId();
    static int boolListTypeId();

    // Class registry: the first registration of a name wins.
    static void registerClass(const QString& className, const HSharedPtr& classPrototype);
    static bool isClassRegistered(const QString& className);
    static CHIntent* createInstance(const QString& className, bool fallback);
    static HSharedPtr prototype(const QString& className);
    // A copy of the whole registry, for walks over every registered class.
    static QHash<QString, HSharedPtr> classRegistry();

    // The active-record members "h_id", "attachable_id", "attachable_type",
    // "created_at" and "update_at".
    static const QStringList& activeRecordMemberNames();
    static bool isActiveRecordMember(const QString& name);
    // Sets the five members to -1, -1 and three empty texts (a member of that
    // name of another kind is left as it is).
    void registerActiveRecordMembers();
    void removeActiveRecordMembers();

    // Object trees
    void resetRecordTree();
    static bool copyMembers(const CHIntent& source, const HSharedPtr& target,
                            const QStringList& excludedNames = QStringList());
    static bool copyMembers(const HSharedPtr& source, const HSharedPtr& target,
                            const QStringList& excludedNames = QStringList());

    // JSON form
    QString toJson() const;
    static QString escapeJson(const QString& text);
    static HSharedPtr fromJsonText(const QString& text);
    static HSharedPtr fromJsonValue(const Json::Value& value);
    static HSharedPtr fillFromJson(const Json::Value& value, const QString& className);

    // Metadata files "/opt/kiv/vital/<name>.json"
    static void writeMetadata(const HSharedPtr& object, const QString& name, bool& ok);
    static HSharedPtr loadMetadata(const QString& name, bool& ok);
    static bool removeMetadata(const QString& name);
    static QString metadataPath(const QString& name);

    // XML forms: the value form (elements named after members) and the type
    // form (self-describing, keeps every member's kind).
    QString toXml(bool values) const;
    static void writeXmlValues(const CHIntent& intent, QXmlStreamWriter& writer,
                               const QString& elementName = QString());
    static void writeXmlType(const CHIntent& intent, QXmlStreamWriter& writer);
    void writeXmlAttributes(QXmlStreamWriter& writer) const;
    static HSharedPtr fromXmlFile(const QString& path);
    static HSharedPtr fromXmlText(const QString& text);
    static HSharedPtr fromXmlTypeText(const QString& text);
    static HSharedPtr fromXmlTextTyped(const QString& text);
    static HSharedPtr readXml(QXmlStreamReader& reader, bool values);

    HSharedPtr getHIntentByPath(const QStringList& names) const;
    bool convertToList(const QString& name);
    bool removeListElement(const QString& name, int index);

    // The C locale's "%g" text of a double.
    static QString formatDouble(double value);

protected:
    void setActiveRecord(bool activeRecord) { m_activeRecord = activeRecord; }

private:
    void copyFrom(const CHIntent& other);
    // Inserts a new member or replaces the value of one of the same type.
    bool store(const QString& name, const QVariant& value);
    HSharedPtr storedClone(const CHIntent& child, bool resetRecord);
    static QString toJsonText(const CHIntent& intent);
    // Permissive parse; false on a parse error (the tree may then be partial).
    static bool parseJsonText(const QString& text, Json::Value& root);

    QHash<QString, QVariant*> m_members;
    CHIntent* m_parent = nullptr;
    QString m_className;
    bool m_activeRecord = false;
    QStringList m_required;
};
