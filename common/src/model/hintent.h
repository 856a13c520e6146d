// CHIntent: a class name plus a table of named, typed members.
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <string>

namespace Json {
class Value;
}
class QXmlStreamReader;
class QXmlStreamWriter;
class CDBConnection;
class CDBQuery;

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
    // The active-record operations. save stores a new object with its whole
    // tree (or writes a stored one) and gives its row id, 0 on failure; update
    // writes a stored object (toDatabase) or reloads it; remove deletes its row,
    // its children's rows and the link rows.
    virtual int save(int attachableId = -1, const QString& attachableType = QString());
    virtual int update(bool toDatabase);
    virtual bool remove();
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
    // The same; on failure the error says why.
    static void writeMetadata(const HSharedPtr& object, const QString& name, bool& ok, QString& error);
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

    // Database statements on one connection; their errors name this object's
    // class. Failures are printed on standard output.
    typedef QSharedPointer<CDBConnection> Connection;
    bool transaction(Connection& connection, bool begin) const;
    bool rollbackTransaction(Connection& connection) const;
    bool execute(Connection& connection, const QString& sql, bool rollbackOnError) const;
    static bool rowExists(const QString& sql, bool* ok);
    // A text as an SQL string literal: in single quotes, each quote doubled.
    static QString sqlLiteral(const QString& text);
    // The SQL literal of a quoted value token of the condition language
    // (its double-quote markers dropped, "%20" read as a blank).
    static QString tokenLiteral(const QString& token);
    // Whether a text may stand in SQL as a name ([A-Za-z0-9_]+); prints the
    // refusal when not.
    static bool isSqlName(const QString& text);

    // Table schema: one table per active-record class, one column per member
    // named member + "_h_" + type word, and the class's link table.
    QString columnName(const QString& member, const QVariant* value = nullptr) const;
    QString columnDefinition(const QString& member, const QVariant* value) const;
    static int typeFromWord(QString word);
    bool createTable();
    // 0: no table yet, 1: failure, 2: the existing table was brought up to date.
    int syncTableSchema(Connection& connection);
    static void createTables();
    static bool dropTables(const QStringList& names);
    static QStringList tableNames();
    static void printRegistry();

    // Active-record storage. Row ids are 32-bit. The link map holds, per
    // linked child id, child class + "_h_" + the holding member's name.
    typedef QMultiHash<int, QString> LinkMap;
    bool validate();
    int insertRow(Connection& connection, int attachableId, const QString& attachableType);
    bool insertChildLink(Connection& connection, const HSharedPtr& child, const QString& parentClass,
                         int parentId, const QString& childName);
    int syncRow(Connection& connection, bool toDatabase, bool ownTransaction);
    LinkMap loadChildren(Connection& connection, const QString& childName, const QString& className,
                         int parentId) const;
    bool deleteChildRow(Connection& connection, int childId, const QString& childType, int parentId,
                        const QString& parentClass);
    bool deleteRecursive(Connection& connection, bool ownTransaction);
    bool bindMember(const QString& name, int parameterIndex, CDBQuery* statement,
                    const QVariant& value) const;

    // Finders
    QString orderByClause(const QString& member, bool ascending) const;
    QString findQuery(const QString& member, const QString& value, int offset, int limit,
                      const QString& orderMember, bool ascending, bool withAttachable) const;
    static HSharedPtr loadByQuery(HSharedPtr target, const QString& sql, bool* ok);
    static HSharedPtr findFirst(const QString& className, bool* ok, const QString& member,
                                const QString& value);

    // Condition queries (conditions in the condition language), finders,
    // counts and deletes of one class.
    QString conditionQuery(const QString& condition, int offset, int limit, const QString& orderMember,
                           bool ascending) const;
    QString findQueryByMembers(const QStringList& members, const QStringList& values, int offset, int limit,
                               const QString& orderMember, bool ascending, bool withAttachable) const;
    static int count(const QString& className);
    static bool existsByMember(const QString& className, bool* ok, const QString& member,
                               const QString& value);
    static bool existsByMembers(const QString& className, bool* ok, const QStringList& members,
                                const QStringList& values);
    static HSharedPtr findFirstByCondition(const QString& className, bool* ok, const QString& condition);
    static HSharedPtr findFirstByMembers(const QString& className, bool* ok, const QStringList& members,
                                         const QStringList& values);
    static HIntentList findByMember(const QString& className, bool* ok, const QString& member,
                                    const QString& value, int offset, int limit, const QString& orderMember,
                                    bool ascending);
    static HIntentList findByMembers(const QString& className, bool* ok, const QStringList& members,
                                     const QStringList& values, int offset, int limit,
                                     const QString& orderMember, bool ascending);
    static HIntentList findByCondition(const QString& className, bool* ok, const QString& condition,
                                       int offset, int limit, const QString& orderMember, bool ascending);
    static HIntentList findAll(const QString& className, bool* ok, int offset, int limit,
                               const QString& orderMember, bool ascending);
    static HSharedPtr first(const QString& className, bool* ok);
    static HIntentList loadAllByQuery(const QString& sql, const QString& className, bool* ok);
    bool deleteQueryRows(Connection& connection, const QString& sql);
    static bool deleteByQuery(HSharedPtr prototype, const QString& sql);
    static bool deleteByMember(const QString& className, const QString& member, const QString& value);
    static bool deleteByMembers(const QString& className, const QStringList& members,
                                const QStringList& values);
    static bool deleteAll(const QString& className);

    // The query over several classes: items are Class.member, Class.member(alias)
    // or Class.*; the condition names Class.member.
    static HIntentList select(QStringList& items, bool* ok, const QString& condition, QString& groupBy,
                              bool distinct, int offset, int limit);
    static QString qualifiedColumn(const QString& text);
    static bool appendClassMembers(const QString& className, QStringList& items);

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
    // The SQL of a tokenised condition: names (of comparisons and word
    // values) written as resolve gives them, literals as SQL literals.
    // Empty when a piece cannot be written (resolve gave an empty text).
    static QString conditionSql(const QString& tokens, const std::function<QString(const QString&)>& resolve);
    // Sets a member from a result column holding its stored form (the
    // reverse of bindMember); child and child-list columns are not read here.
    void setFromColumn(const QString& member, int kind, const CDBQuery& query, int column);

    QHash<QString, QVariant*> m_members;
    CHIntent* m_parent = nullptr;
    QString m_className;
    bool m_activeRecord = false;
    QStringList m_required;
};
