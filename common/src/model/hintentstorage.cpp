// CHIntent: the active-record operations. Each object is one row of its
// class's table; children and list elements are rows of their own classes'
// tables, tied to the parent by rows of the parent class's link table.
#include <cxxabi.h>

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "database/dbconnectionpool.h"
#include "database/dbquery.h"
#include "model/hintent.h"

namespace {

// Joins a member name to its type word in a column name, and a class name to a member name in a
// link map's text. Both are split again on this text, so a name that itself contains _h_ would be
// cut in the wrong place.
const QString SEPARATOR = QStringLiteral("_h_");
// Stands between the entries of a list member stored in one text column. An entry that contains
// this text comes back as two entries.
const QString LIST_SEPARATOR = QStringLiteral("|$|");
const QString ID = QStringLiteral("h_id");
const QString ATTACHABLE_ID = QStringLiteral("attachable_id");
const QString ATTACHABLE_TYPE = QStringLiteral("attachable_type");
const QString CREATED_AT = QStringLiteral("created_at");
const QString UPDATE_AT = QStringLiteral("update_at");

// Local time in a 12-hour form. The text starts with the month name, so sorting these columns as
// text doesn't give time order.
QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

// ":" and the member name without its underscores.
QString parameterName(const QString& member)
{
    // For example h_id becomes :hid. Two members whose names differ just in underscores would
    // share one placeholder, so the names within a class must differ in more than that.
    QString name = member;
    name.remove(QLatin1Char('_'));
    return QLatin1Char(':') + name;
}

// Ids are turned to text so that they can go into the arg() overload that takes several strings.
// That overload fills all markers in one pass, so a percent sign inside one value isn't taken for
// the next marker.
QString idText(int id)
{
    return QString::number(id);
}

// Used for messages. If demangling fails, the raw name from typeid is returned instead.
std::string readableTypeName(const CHIntent& object)
{
    const char* mangled = typeid(object).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    // The demangler allocates its result with malloc, so it is released with free, after name has
    // taken its copy. Freeing a null pointer does nothing.
    std::free(demangled);
    return name;
}

QStringList splitList(const QString& text)
{
    // Splitting an empty text would give one empty entry, so empty text is turned into an empty
    // list here. Empty entries in the middle are kept: "a|$||$|b" gives "a", "" and "b". A list
    // holding one empty string is stored as empty text and therefore reads back as an empty list.
    return text.isEmpty() ? QStringList() : text.split(LIST_SEPARATOR, Qt::KeepEmptyParts);
}

// The link map's text and the table names in it.
void splitLink(const QString& text, QString& className, QString& memberName)
{
    // For example "Wheel_h_wheels" gives the class Wheel and the member wheels. A missing piece
    // comes back as an empty string, because value() doesn't fail on an index out of range.
    const QStringList pieces = text.split(SEPARATOR, Qt::KeepEmptyParts);
    className = pieces.value(0);
    memberName = pieces.value(1);
}

}  // namespace

// Compares the object with the prototype registered for its class before anything is written, and
// goes down into held children and list elements. save() and update() return 0 when this fails,
// before they take a connection from the pool.
bool CHIntent::validate()
{
    if (!isClassRegistered(m_className)) {
        std::printf("Save failed : class %s is not registered with CHIntent\n",
                    m_className.toLatin1().constData());
        return false;
    }
    const HSharedPtr registered = prototype(m_className);
    if (registered->className() != m_className && registered->isActiveRecord() == m_activeRecord) {
        std::printf("Save failed : Original class name %s is different from the registered class name %s\n",
                    registered->className().toLatin1().constData(), m_className.toLatin1().constData());
        return false;
    }
    const QStringList registeredNames = registered->memberNames();
    // A working copy: each registered name is struck off in the loop below, and what is left at
    // the end decides the result.
    QStringList names = memberNames();
    if (!registeredNames.isEmpty() && registeredNames.size() != names.size()) {
        const QString message =
            QStringLiteral(
                "Save failed : Original registered members list:\n %1 \n Current saveing members list: \n %2 "
                "\n")
                .arg(registeredNames.join(QLatin1Char('\n')), names.join(QLatin1Char('\n')));
        std::printf("%s", message.toLatin1().constData());
        return false;
    }
    const int childType = hintentTypeId();
    const int listType = hintentListTypeId();
    for (const QString& name : registeredNames) {
        const int type = memberType(name);
        // A registered name that this object lacks isn't reported here. As the two counts are
        // equal, a lacking name means that some other name is extra, and that one stays in names
        // and fails the final test.
        if (names.contains(name) && type != registered->memberType(name)) {
            std::printf(
                "Save failed : %s registered member %s type is different from the saving member type\n",
                m_className.toLatin1().constData(), name.toLatin1().constData());
            return false;
        }
        bool ok = false;
        if (type == childType) {
            const HSharedPtr child = getHIntent(name, ok);
            // A null child passes, so an unset child member doesn't make the object invalid here.
            if (child && !child->validate())
                return false;
        } else if (type == listType) {
            const HIntentList list = getHIntentList(name, ok);
            // The first element that isn't null sets the C++ type that the others are compared
            // with. If the list starts with null, the loop picks the reference up later.
            const CHIntent* firstElement = list.isEmpty() ? nullptr : list.first().data();
            for (int index = 0; index < list.size(); ++index) {
                const HSharedPtr& element = list.at(index);
                if (!element)
                    continue;
                if (!firstElement)
                    firstElement = element.data();
                if (element->validate())
                    continue;
                const CHIntent& object = *element;
                if (typeid(object) != typeid(*firstElement)) {
                    std::printf(
                        "Save failed : HIntent array %s has mismatched objects. Array start with = %s got "
                        "one %s "
                        "at index %d\n",
                        name.toLatin1().constData(), readableTypeName(*firstElement).c_str(),
                        readableTypeName(object).c_str(), index);
                    return false;
                }
            }
        }
        names.removeOne(name);
    }
    // Anything still in names is a member that the prototype doesn't have. With an empty
    // registered list nothing is struck off, so the object passes if it has no members either.
    return names.isEmpty();
}

// Inserts a new row or updates the stored one, and returns the row's id, or 0 on failure. The two
// parameters reach the insert path alone; when the object already has an id they are ignored.
int CHIntent::save(int attachableId, const QString& attachableType)
{
    if (!validate())
        return 0;
    bool ok = false;
    // An h_id of -1 marks an object without a stored row. After a successful insert h_id holds the
    // row id, so the next save() goes to update().
    if (!hasMember(ID) || getInt(ID, ok) == -1) {
        CDBConnectionPool* pool = CDBConnectionPool::instance();
        Connection connection = pool->acquire();
        const int id = insertRow(connection, attachableId, attachableType);
        pool->release(connection, false);
        return id;
    }
    if (update(true) == 0)
        return 0;
    return getInt(ID, ok);
}

// Copies the object to its row (toDatabase true) or the row into the object (false). Without a
// stored row, writing turns into save(), while reading has nothing to load and gives 0. save()
// calls back here just for an id other than -1, so the two can't call each other endlessly.
int CHIntent::update(bool toDatabase)
{
    if (!validate())
        return 0;
    bool ok = false;
    if (getInt(ID, ok) == -1)
        return toDatabase ? save() : 0;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    // The outermost call owns the transaction. The calls that syncRow makes for children pass
    // false and work inside it.
    const int id = syncRow(connection, toDatabase, true);
    pool->release(connection, false);
    return id;
}

// Deletes the stored row together with the rows of its children, in one transaction. The
// connection goes back to the pool whether or not that worked.
bool CHIntent::remove()
{
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    const bool removed = deleteRecursive(connection, true);
    pool->release(connection, false);
    return removed;
}

// Writes this object's row first and its children after it, because each link row needs the new
// parent id. Returns the new id, or 0 on failure.
int CHIntent::insertRow(Connection& connection, int attachableId, const QString& attachableType)
{
    // An empty attachableType marks the outermost object, which starts, commits and rolls back the
    // transaction. A child is inserted with its parent's class name here, so it returns 0 on
    // failure and leaves the rollback to the outermost call.
    const bool topLevel = attachableType.isEmpty();
    if (topLevel && !transaction(connection, true))
        return 0;
    // These four are set before the parameters are bound, so that their new values go into the
    // row.
    setInt(ATTACHABLE_ID, attachableId);
    setString(ATTACHABLE_TYPE, attachableType);
    setString(CREATED_AT, timeStamp());
    setString(UPDATE_AT, timeStamp());

    const QStringList names = memberNames();
    QString columns;
    QString parameters;
    for (const QString& name : names) {
        // The id is left out of the statement so that the database assigns it; it is read back
        // after the insert.
        if (name == ID)
            continue;
        const QString column = columnName(name);
        // A member without a column name has no place in the table and is left out of both lists,
        // which must stay in step.
        if (column.isEmpty())
            continue;
        columns += column + QLatin1Char(',');
        parameters += parameterName(name) + QLatin1Char(',');
    }
    // Drops the comma after the last entry.
    columns.chop(1);
    parameters.chop(1);
    CDBQuery* query = connection->prepare(
        QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);").arg(m_className, columns, parameters));
    if (!query) {
        if (topLevel)
            rollbackTransaction(connection);
        return 0;
    }
    bool bound = true;
    for (const QString& name : names) {
        // Index 0 means that the statement has no such placeholder, as for h_id and for members
        // without a column. Those are passed over and don't count as a failed bind.
        const int index = query->parameterIndex(parameterName(name));
        if (index != 0 && !bindMember(name, index, query, *findMember(name)))
            bound = false;
    }
    int newId = 0;
    // A failed bind makes the insert count as failed even if exec() succeeds. The rollback by the
    // transaction's owner then takes the incomplete row away.
    bool inserted = query->exec() && bound;
    if (inserted) {
        connection->finalize(query);
        // The last row id belongs to the connection and changes with each insert. It has to be
        // read on this same connection and before the children are inserted, or it would give a
        // child's id.
        query = connection->prepare(QStringLiteral("SELECT last_insert_rowid()"));
        if (!query) {
            if (topLevel)
                rollbackTransaction(connection);
            return 0;
        }
        bool ok = false;
        inserted = query->exec();
        if (inserted) {
            newId = query->valueInt(0, &ok);
            inserted = ok;
        }
    }
    if (!inserted) {
        query->printError(m_className);
        connection->finalize(query);
        if (topLevel)
            rollbackTransaction(connection);
        return 0;
    }
    // From here on the object counts as stored, so a later save() updates this row.
    setInt(ID, newId);
    connection->finalize(query);

    const int childType = hintentTypeId();
    const int listType = hintentListTypeId();
    for (const QString& name : names) {
        const int type = memberType(name);
        bool linked = true;
        bool ok = false;
        if (type == childType) {
            linked = insertChildLink(connection, getHIntent(name, ok), m_className, newId, name);
        } else if (type == listType) {
            const int size = listSize(name);
            // Elements are inserted one by one and the loop stops at the first that fails. An
            // empty list writes no links and counts as success.
            for (int i = 0; i < size && linked; ++i)
                linked = insertChildLink(connection, getHIntentAt(name, i, ok), m_className, newId, name);
        }
        if (!linked) {
            if (topLevel)
                rollbackTransaction(connection);
            return 0;
        }
    }
    // If the commit fails, the insert as a whole is reported as failed.
    if (topLevel && !transaction(connection, false))
        return 0;
    return newId;
}

// Stores a child if need be and ties it to the parent with a row in the parent class's link table.
// It starts no transaction, so its callers must run it inside one and roll back when it returns
// false.
bool CHIntent::insertChildLink(Connection& connection, const HSharedPtr& child, const QString& parentClass,
                               int parentId, const QString& childName)
{
    // A null child is a failure here. insertRow passes its children on unchecked, so a null child
    // fails the whole insert, while syncRow skips null children. The class name is checked because
    // it becomes part of a table name, which can't be bound as a parameter.
    if (!child || !isSqlName(parentClass))
        return false;
    bool ok = false;
    int childId = child->getInt(ID, ok);
    if (childId == -1) {
        // Passing the parent's class name makes this a nested insert without a transaction of its
        // own.
        childId = child->insertRow(connection, parentId, parentClass);
        if (childId == 0)
            return false;
    } else {
        // The child is already stored, so it is pointed at this parent before syncRow writes it.
        // Set afterwards, the two values wouldn't reach its row.
        child->setInt(ATTACHABLE_ID, parentId);
        child->setString(ATTACHABLE_TYPE, parentClass);
        childId = child->syncRow(connection, true, false);
    }
    if (childId < 1)
        return false;
    // With parent Car 7 and child Wheel 12 held as wheels, the row goes into Car_polymorphic with
    // parent_id 7, child_id 12, child_type Wheel and child_name wheels. The last two markers have
    // no quotes in the statement, because sqlLiteral supplies them.
    const QString sql = QStringLiteral(
                            "INSERT INTO %1_polymorphic (parent_id,child_id,child_type,child_name) "
                            "VALUES('%2','%3',%4,%5);")
                            .arg(parentClass, idText(parentId), idText(childId),
                                 sqlLiteral(child->className()), sqlLiteral(childName));
    return execute(connection, sql, false);
}

// Copies between the object and its row in the direction that toDatabase gives, then does the same
// for the children. Reading starts no transaction and ignores ownTransaction. Returns the id, or 0
// on failure.
int CHIntent::syncRow(Connection& connection, bool toDatabase, bool ownTransaction)
{
    bool ok = false;
    const int id = getInt(ID, ok);
    if (!toDatabase) {
        CDBQuery* query = connection->prepare(
            QStringLiteral("SELECT * FROM %1 WHERE h_id_h_LONGLONG  = '%2'").arg(m_className, idText(id)));
        if (!query)
            return 0;
        if (!query->exec()) {
            query->printError(QString());
            connection->finalize(query);
            return 0;
        }
        if (query->columnCount() == 0) {
            connection->finalize(query);
            return 0;
        }
        // exec() already stands on the first row, so the values are read before next() is called.
        do {
            for (int i = 0; i < query->columnCount(); ++i) {
                // A column name carries the member and its type: h_id_h_LONGLONG gives h_id and
                // LONGLONG. Columns that name no member of this object, or whose type word isn't
                // known, are skipped.
                const QStringList pieces = query->columnName(i).split(SEPARATOR, Qt::KeepEmptyParts);
                const QString member = pieces.value(0);
                const QString word = pieces.value(1);
                if (!hasMember(member))
                    continue;
                // Type words are compared exactly.
                const int kind = typeFromWord(word);
                if (kind == 0 || typeWord(kind) != word)
                    continue;
                if (kind == hintentTypeId()) {
                    bool read = false;
                    // The column of a child member holds the child's class name, as bindMember
                    // writes it. Here it yields a blank object of that class, whose values are
                    // filled in later from the link rows. The unique_ptr destroys this temporary
                    // object at the end of the block.
                    std::unique_ptr<CHIntent> child(createInstance(query->valueString(i, &read), false));
                    if (child)
                        setHIntent(member, child.get(), false);
                } else if (kind == hintentListTypeId()) {
                    // The list is emptied first, because the elements are appended from the link
                    // rows below. Without this, loading twice would double the list.
                    setHIntentList(member, HIntentList(), false);
                } else {
                    setFromColumn(member, kind, *query, i);
                }
            }
        } while (query->next());
        connection->finalize(query);

        // An empty member name asks for the links of all members at once; each link's text then
        // says which member it belongs to.
        const LinkMap links = loadChildren(connection, QString(), m_className, id);
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            QString linkedClass;
            QString member;
            splitLink(it.value(), linkedClass, member);
            const int type = memberType(member);
            if (type == hintentTypeId()) {
                const HSharedPtr child = getHIntent(member, ok);
                if (child) {
                    // The id must be set before the nested call, which uses it to find the child's
                    // row. That call loads the child's own children in the same way.
                    child->setInt(ID, it.key());
                    child->syncRow(connection, false, false);
                }
            } else if (type == hintentListTypeId()) {
                std::unique_ptr<CHIntent> element(createInstance(linkedClass, false));
                // The element must really be of the class named in the link, since its class name
                // decides which table is read. Otherwise the load ends with 0.
                if (!element || element->className() != linkedClass)
                    return 0;
                element->setInt(ID, it.key());
                element->syncRow(connection, false, false);
                appendHIntent(member, element.get(), false);
            }
        }
        return id;
    }

    // Writing. A nested call (ownTransaction false) reports every failure to
    // its caller; only the transaction's owner rolls back.
    if (ownTransaction && !transaction(connection, true))
        return 0;
    auto fail = [&]() {
        if (ownTransaction)
            rollbackTransaction(connection);
        return 0;
    };
    // Set before the members are bound, so that the new time goes out with this UPDATE.
    setString(UPDATE_AT, timeStamp());
    const QStringList names = memberNames();
    QString assignments;
    for (const QString& name : names) {
        if (name == QLatin1String("id"))
            continue;
        const QString column = columnName(name);
        if (column.isEmpty())
            continue;
        assignments += column + QLatin1Char('=') + parameterName(name) + QLatin1Char(',');
    }
    assignments.chop(1);
    QString sql =
        QStringLiteral("UPDATE %1 SET <replace> WHERE h_id_h_LONGLONG='%2'").arg(m_className, idText(id));
    // The assignments are put in after arg() has run, so arg() doesn't search them for markers.
    sql.replace(QLatin1String("<replace>"), assignments);
    CDBQuery* query = connection->prepare(sql);
    if (!query)
        return fail();
    bool bound = true;
    for (const QString& name : names) {
        // As in insertRow, index 0 means that the member has no placeholder in this statement.
        const int index = query->parameterIndex(parameterName(name));
        if (index != 0 && !bindMember(name, index, query, *findMember(name)))
            bound = false;
    }
    if (!query->exec() || !bound) {
        query->printError(m_className);
        connection->finalize(query);
        return fail();
    }
    connection->finalize(query);
    // An UPDATE that matched no row stored nothing: the row is gone.
    if (connection->changes() == 0) {
        std::printf("%s: no stored row with h_id %d\n", m_className.toLatin1().constData(), id);
        return fail();
    }

    const int childType = hintentTypeId();
    const int listType = hintentListTypeId();
    // One held child: updated in place when linked here, else inserted or linked.
    auto syncChild = [&](const HSharedPtr& child, const QString& name, LinkMap& links) {
        bool childOk = false;
        const int childId = child->getInt(ID, childOk);
        // Built in the same form as the texts that loadChildren returns, so that it can be looked
        // up in links.
        const QString key = child->className() + SEPARATOR + name;
        if (childId == -1)
            return insertChildLink(connection, child, m_className, id, name);
        if (links.contains(childId, key)) {
            // Taking the link out marks the child as still held. Left in, the clean-up loop
            // further down would delete the row that is updated here.
            links.remove(childId, key);
            return child->syncRow(connection, true, false) != 0;
        }
        // The child has a row but isn't linked to this member yet. insertChildLink updates that
        // row and adds the link.
        if (child->hasMember(ID))
            return insertChildLink(connection, child, m_className, id, name);
        return true;
    };
    for (const QString& name : names) {
        const int type = memberType(name);
        if (type != childType && type != listType)
            continue;
        // Loaded for this one member, so that children of other members aren't mistaken for
        // dropped ones. Say wheels has links to 12 and 13 and the list now holds 12 and a new
        // wheel: 12 is updated and leaves links, the new one is inserted, and 13 remains in links
        // and is deleted.
        LinkMap links = loadChildren(connection, name, m_className, id);
        bool synced = true;
        if (type == childType) {
            const HSharedPtr child = getHIntent(name, ok);
            // With a null child the stored link stays in links, so clearing a child member deletes
            // the child's row on the next save.
            if (child)
                synced = syncChild(child, name, links);
        } else {
            const int size = listSize(name);
            for (int i = 0; i < size && synced; ++i) {
                const HSharedPtr element = getHIntentAt(name, i, ok);
                if (element)
                    synced = syncChild(element, name, links);
            }
        }
        // Linked children the member no longer holds.
        for (auto it = links.constBegin(); it != links.constEnd() && synced; ++it) {
            QString linkedClass;
            QString member;
            splitLink(it.value(), linkedClass, member);
            // Removes the child's row, the rows below it and its link to this object.
            synced = deleteChildRow(connection, it.key(), linkedClass, id, m_className);
        }
        if (!synced)
            return fail();
    }
    if (ownTransaction && !transaction(connection, false))
        return 0;
    return id;
}

// Reads the link rows of one parent, for one member or, with an empty childName, for all of them.
// The result maps a child id to its class and member, as in 12 to Wheel_h_wheels. Ids are counted
// per class table, so Wheel 3 and Door 3 can share a parent; look up or remove an entry by id and
// text together. A failed query gives the same empty map as a parent without children.
CHIntent::LinkMap CHIntent::loadChildren(Connection& connection, const QString& childName,
                                         const QString& className, int parentId) const
{
    LinkMap links;
    if (className.isEmpty() || parentId <= 0 || !isSqlName(className))
        return links;
    QString sql;
    if (childName.isEmpty()) {
        sql = QStringLiteral(
                  "SELECT child_id , child_type, child_name FROM  %1_polymorphic WHERE parent_id='%2'")
                  .arg(className, idText(parentId));
    } else {
        sql = QStringLiteral(
                  "SELECT child_id , child_type , child_name FROM  %1_polymorphic WHERE parent_id='%2' AND "
                  "child_name=%3")
                  .arg(className, idText(parentId), sqlLiteral(childName));
    }
    CDBQuery* query = connection->prepare(sql);
    if (!query)
        return links;
    if (!query->exec()) {
        query->printError(className);
        connection->finalize(query);
        return links;
    }
    if (query->columnCount() > 0) {
        do {
            int childId = 0;
            QString childType;
            QString name;
            for (int i = 0; i < query->columnCount(); ++i) {
                bool ok = false;
                const QString column = query->columnName(i);
                if (column == QLatin1String("child_id"))
                    childId = query->valueInt(i, &ok);
                else if (column == QLatin1String("child_type"))
                    childType = query->valueString(i, &ok);
                else
                    name = query->valueString(i, &ok);
            }
            // Incomplete entries are dropped, which also covers a result whose values couldn't be
            // read.
            if (childId != 0 && !childType.isEmpty() && !name.isEmpty())
                links.insert(childId, childType + SEPARATOR + name);
        } while (query->next());
    }
    connection->finalize(query);
    return links;
}

// Deletes stored rows by id alone, for children that no object in memory holds. It goes depth
// first: for Car 7, Wheel 12 and Bolt 40 it deletes the bolt's row, its link in Wheel_polymorphic,
// the wheel's row, and then the wheel's link in Car_polymorphic. It has no transaction of its own;
// on false the caller must roll back.
bool CHIntent::deleteChildRow(Connection& connection, int childId, const QString& childType, int parentId,
                              const QString& parentClass)
{
    // Both names become table names in the statements below.
    if (!isSqlName(childType) || !isSqlName(parentClass))
        return false;
    const LinkMap links = loadChildren(connection, QString(), childType, childId);
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        QString linkedClass;
        QString member;
        splitLink(it.value(), linkedClass, member);
        if (!deleteChildRow(connection, it.key(), linkedClass, childId, childType))
            return false;
    }
    if (!execute(connection,
                 QStringLiteral("DELETE  FROM %1 WHERE h_id_h_LONGLONG='%2'").arg(childType, idText(childId)),
                 false))
        return false;
    return execute(connection,
                   QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id='%2' AND child_id='%3'")
                       .arg(parentClass, idText(parentId), idText(childId)),
                   false);
}

// Deletes the children held in memory, then linked children that aren't held, then this object's
// links and its own row. Children come first because finding them needs the links.
bool CHIntent::deleteRecursive(Connection& connection, bool ownTransaction)
{
    if (ownTransaction && !transaction(connection, true))
        return false;
    // Only the transaction's owner rolls back; a nested call reports its
    // failure to its caller.
    auto fail = [&]() {
        if (ownTransaction)
            rollbackTransaction(connection);
        return false;
    };
    bool ok = false;
    const int id = getInt(ID, ok);
    LinkMap links;
    // An object without a row has no links to load, but the children it holds are still visited,
    // as they may have rows.
    if (id > 0)
        links = loadChildren(connection, QString(), m_className, id);

    const int childType = hintentTypeId();
    const int listType = hintentListTypeId();
    auto deleteChild = [&](const HSharedPtr& child, const QString& name) {
        bool childOk = false;
        const int childId = child->getInt(ID, childOk);
        if (childId <= 0)
            return true;
        // The id and the key are taken before the child is deleted, because that call ends by
        // registering the child's active-record members again.
        const QString key = child->className() + SEPARATOR + name;
        if (!child->deleteRecursive(connection, false))
            return false;
        // This child is done. Left in links, it would be deleted a second time by the loop over
        // the remaining links.
        links.remove(childId, key);
        return true;
    };
    const QStringList names = memberNames();
    for (const QString& name : names) {
        const int type = memberType(name);
        if (type == childType) {
            const HSharedPtr child = getHIntent(name, ok);
            if (child && !deleteChild(child, name))
                return fail();
        } else if (type == listType) {
            const int size = listSize(name);
            for (int i = 0; i < size; ++i) {
                const HSharedPtr element = getHIntentAt(name, i, ok);
                if (element && !deleteChild(element, name))
                    return fail();
            }
        }
    }
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        QString linkedClass;
        QString member;
        splitLink(it.value(), linkedClass, member);
        if (!deleteChildRow(connection, it.key(), linkedClass, id, m_className))
            return fail();
    }
    if (id >= 1) {
        const QString attachableType = getString(ATTACHABLE_TYPE, ok);
        const int attachableId = getInt(ATTACHABLE_ID, ok);
        // An empty type or an id of -1 means that no parent is recorded, so there is no link above
        // this object to remove.
        if (!attachableType.isEmpty() && attachableId != -1) {
            // The parent's class name from the stored row: used as a table name.
            if (!isSqlName(attachableType))
                return fail();
            if (!execute(
                    connection,
                    QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id='%2' AND child_id='%3' AND "
                                   "child_type=%4")
                        .arg(attachableType, idText(attachableId), idText(id), sqlLiteral(m_className)),
                    ownTransaction))
                return false;
        }
        if (!isSqlName(m_className))
            return fail();
        // Clears the links that go out from this row; the statement before it handled the link
        // that comes in from the parent.
        if (!execute(connection,
                     QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id='%2'")
                         .arg(m_className, idText(id)),
                     ownTransaction))
            return false;
        if (!execute(connection,
                     QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG='%2'").arg(m_className, idText(id)),
                     ownTransaction))
            return false;
    }
    registerActiveRecordMembers();
    if (ownTransaction)
        return transaction(connection, false);
    return true;
}

// The reverse of bindMember: turns a column's value into a member of the given kind. The text
// forms of the two must match, so change them together. A kind that isn't listed leaves the member
// as it was.
void CHIntent::setFromColumn(const QString& member, int kind, const CDBQuery& query, int column)
{
    bool read = false;
    if (kind == QMetaType::LongLong) {
        setLongLong(member, query.valueInt64(column, &read));
    } else if (kind == QMetaType::Double) {
        setDouble(member, query.valueDouble(column, &read));
    } else if (kind == QMetaType::Bool) {
        // The stored text must be exactly TRUE; any other text, empty text included, reads as
        // false.
        setBool(member, query.valueString(column, &read) == QLatin1String("TRUE"));
    } else if (kind == QMetaType::QString) {
        setString(member, query.valueString(column, &read));
    } else if (kind == QMetaType::QStringList) {
        setStringList(member, splitList(query.valueString(column, &read)));
    } else if (kind == intListTypeId()) {
        IntList list;
        // An entry that isn't a number becomes 0 instead of being dropped, so the list keeps its
        // length.
        for (const QString& piece : splitList(query.valueString(column, &read)))
            list.append(piece.toLongLong(nullptr, 10));
        setIntList(member, list);
    } else if (kind == doubleListTypeId()) {
        DoubleList list;
        for (const QString& piece : splitList(query.valueString(column, &read)))
            list.append(piece.toDouble());
        setDoubleList(member, list);
    } else if (kind == boolListTypeId()) {
        BoolList list;
        // Flags in a list are stored as digits, not as the words used for a single flag:
        // "1|$|0|$|1" gives true, false, true.
        for (const QString& piece : splitList(query.valueString(column, &read)))
            list.append(piece.toLongLong(nullptr, 10) != 0);
        setBoolList(member, list);
    }
}

// Whole numbers and doubles are bound as numbers, everything else as UTF-8 text. Returns false for
// a type it doesn't know, which makes the caller's insert or update fail.
bool CHIntent::bindMember(const QString& name, int parameterIndex, CDBQuery* statement,
                          const QVariant& value) const
{
    if (!statement)
        return false;
    const int type = value.userType();
    if (type == QMetaType::LongLong)
        return statement->bindInt64(parameterIndex, value.toLongLong());
    if (type == QMetaType::Double)
        return statement->bindDouble(parameterIndex, value.toDouble());
    QString text;
    if (type == QMetaType::Bool) {
        text = value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    } else if (type == QMetaType::QString) {
        text = value.toString();
    } else if (type == QMetaType::QStringList) {
        text = value.toStringList().join(LIST_SEPARATOR);
    } else if (type == intListTypeId()) {
        QStringList pieces;
        for (qlonglong number : value.value<IntList>())
            pieces.append(QString::number(number, 10));
        text = pieces.join(LIST_SEPARATOR);
    } else if (type == doubleListTypeId()) {
        QStringList pieces;
        // List entries keep six significant digits, so 3.14159265 is stored as 3.14159. A single
        // double is bound as a number and isn't shortened.
        for (double number : value.value<DoubleList>())
            pieces.append(QString::number(number, 'g', 6));
        text = pieces.join(LIST_SEPARATOR);
    } else if (type == boolListTypeId()) {
        QStringList pieces;
        for (bool flag : value.value<BoolList>())
            pieces.append(flag ? QStringLiteral("1") : QStringLiteral("0"));
        text = pieces.join(LIST_SEPARATOR);
    } else if (type == hintentTypeId()) {
        // The column gets just the child's class name; the child's values are in its own row.
        // syncRow uses the name to create the object when it reads. A null child gives empty text.
        const HSharedPtr child = value.value<HSharedPtr>();
        text = child ? child->className() : QString();
    } else if (type == hintentListTypeId()) {
        bool ok = false;
        // The list is looked up by name and not taken from value, so the two must belong to the
        // same member.
        const HSharedPtr firstElement = listSize(name) > 0 ? getHIntentAt(name, 0, ok) : HSharedPtr();
        text = firstElement ? firstElement->className() : QString();
    } else {
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // The length is in bytes, not characters: one accented letter can take two bytes in UTF-8.
    return statement->bindText(parameterIndex, bytes.constData(), bytes.size());
}
