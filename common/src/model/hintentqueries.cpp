// CHIntent: queries of one class built from a condition or from member and
// value pairs, the finders, counts and existence checks on them, and the
// deletes of the objects a query selects.
#include <memory>

#include "database/conditionparser.h"
#include "database/dbconnectionpool.h"
#include "database/dbquery.h"
#include "model/hintent.h"

namespace {

// The row limit of first, deleteByMember and deleteByMembers: one call of these selects at most
// 9999 rows. deleteAll sets no limit.
const int MANY_ROWS = 9999;
// This is the member name, used for ordering and for setting the id. The SQL texts spell out its
// column, h_id_h_LONGLONG.
const QString ID = QStringLiteral("h_id");

// The offset comes before the row count: offset 20 and limit 10 give " LIMIT 20 , 10". The leading
// space separates it from the clause before it.
QString limitClause(int offset, int limit)
{
    if (offset != 0)
        return QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit);
    return QStringLiteral(" LIMIT %1 ").arg(limit);
}

// Gives the caller's flag, or the local one when the caller passed null, so the code after it can
// write the result without testing the pointer each time. The local has to outlive the reference.
bool& outFlag(bool* ok, bool& unused)
{
    return ok ? *ok : unused;
}

}  // namespace

// An empty result means that there is no query, and the callers test for it before they touch the
// database. It comes back for an empty condition, for one the parser makes nothing of and for one
// that conditionSql cannot turn into SQL.
QString CHIntent::conditionQuery(const QString& condition, int offset, int limit, const QString& orderMember,
                                 bool ascending) const
{
    if (condition.isEmpty())
        return QString();
    const QString tokens = CConditionParser(condition).parse();
    if (tokens.isEmpty())
        return QString();
    // Member names in the condition are resolved through this object, which is why the static
    // finders need a prototype or an instance of the class.
    const QString where = conditionSql(tokens, [this](const QString& name) { return columnName(name); });
    if (where.isEmpty())
        return QString();
    const QString sql =
        QStringLiteral("SELECT h_id_h_LONGLONG FROM ") + m_className + QStringLiteral(" WHERE ") + where;
    return sql + orderByClause(orderMember, ascending) + limitClause(offset, limit);
}

// Members and values are paired by position and joined with AND, so both lists need the same
// length. A pair with an unknown member or an empty value is skipped and does not narrow the
// result: members a and b with the values "1" and "" select by a alone.
QString CHIntent::findQueryByMembers(const QStringList& members, const QStringList& values, int offset,
                                     int limit, const QString& orderMember, bool ascending,
                                     bool withAttachable) const
{
    if (members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return QString();
    QStringList terms;
    for (int i = 0; i < members.size(); ++i) {
        const QString column = findMember(members.at(i)) ? columnName(members.at(i)) : QString();
        if (column.isEmpty() || values.at(i).isEmpty())
            continue;
        terms.append(QLatin1Char(' ') + column + QLatin1Char('=') + sqlLiteral(values.at(i)) +
                     QLatin1Char(' '));
    }
    // No term: no query (a WHERE without a condition would only fail when run).
    if (terms.isEmpty())
        return QString();
    // The two attachable columns name the parent of a polymorphic child. The deletes ask for them,
    // so that deleteQueryRows can remove the parent's link row as well.
    QString sql =
        withAttachable
            ? QStringLiteral("SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM ")
            : QStringLiteral("SELECT h_id_h_LONGLONG FROM ");
    sql += m_className + QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return sql + orderByClause(orderMember, ascending) + limitClause(offset, limit);
}

// Gives -1 when the class has no prototype or the query fails, and 0 for an empty table, so
// callers must not take each value other than 0 for a count.
int CHIntent::count(const QString& className)
{
    // The class name becomes the table name in the SQL text, so a name without a prototype is
    // turned away before the text is built.
    if (className.isEmpty() || !prototype(className))
        return -1;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    CDBQuery* query = connection->prepare(QStringLiteral("SELECT Count(*) FROM %1").arg(className));
    int result = -1;
    if (query) {
        if (!query->exec()) {
            query->printError(QString());
        } else if (query->columnCount() == 1) {
            bool ok = false;
            result = query->valueInt(0, &ok);
        }
        // The query belongs to this connection and must be finalized before the connection goes
        // back to the pool.
        connection->finalize(query);
    }
    pool->release(connection, false);
    return result;
}

// One row is enough for the answer, so the limit is 1. When the arguments are refused or no query
// can be built, the result is false and the caller's flag stays false.
bool CHIntent::existsByMember(const QString& className, bool* ok, const QString& member, const QString& value)
{
    if (ok)
        *ok = false;
    const HSharedPtr classPrototype = prototype(className);
    if (!isClassRegistered(className) || member.isEmpty() || value.isEmpty() || !classPrototype)
        return false;
    const QString sql = classPrototype->findQuery(member, value, 0, 1, ID, true, false);
    return !sql.isEmpty() && rowExists(sql, ok);
}

// Works like existsByMember, but a row has to match all the pairs that findQueryByMembers keeps.
bool CHIntent::existsByMembers(const QString& className, bool* ok, const QStringList& members,
                               const QStringList& values)
{
    if (ok)
        *ok = false;
    const HSharedPtr classPrototype = prototype(className);
    if (!isClassRegistered(className) || members.isEmpty() || values.isEmpty() || !classPrototype)
        return false;
    const QString sql = classPrototype->findQueryByMembers(members, values, 0, 1, ID, true, false);
    return !sql.isEmpty() && rowExists(sql, ok);
}

// The new instance serves twice: it resolves the member names for the query and is then handed to
// loadByQuery. Ordering by id makes the row with the lowest id the first one.
HSharedPtr CHIntent::findFirstByCondition(const QString& className, bool* ok, const QString& condition)
{
    if (ok)
        *ok = false;
    if (!isClassRegistered(className) || condition.isEmpty())
        return HSharedPtr();
    HSharedPtr object(createInstance(className, false));
    if (!object)
        return HSharedPtr();
    const QString sql = object->conditionQuery(condition, 0, 1, ID, true);
    return sql.isEmpty() ? HSharedPtr() : loadByQuery(object, sql, ok);
}

// Gives null with the caller's flag false when the class is not registered, a list is empty or no
// pair yields a term.
HSharedPtr CHIntent::findFirstByMembers(const QString& className, bool* ok, const QStringList& members,
                                        const QStringList& values)
{
    if (ok)
        *ok = false;
    if (!isClassRegistered(className) || members.isEmpty() || values.isEmpty())
        return HSharedPtr();
    HSharedPtr object(createInstance(className, false));
    if (!object)
        return HSharedPtr();
    const QString sql = object->findQueryByMembers(members, values, 0, 1, ID, true, false);
    return sql.isEmpty() ? HSharedPtr() : loadByQuery(object, sql, ok);
}

// The prototype only builds the SQL; loadAllByQuery makes a new object for each row, so the shared
// prototype is not filled with row data.
HIntentList CHIntent::findByMember(const QString& className, bool* ok, const QString& member,
                                   const QString& value, int offset, int limit, const QString& orderMember,
                                   bool ascending)
{
    if (ok)
        *ok = false;
    const HSharedPtr classPrototype = prototype(className);
    if (!isClassRegistered(className) || member.isEmpty() || value.isEmpty() || !classPrototype)
        return HIntentList();
    const QString sql =
        classPrototype->findQuery(member, value, offset, limit, orderMember, ascending, false);
    return sql.isEmpty() ? HIntentList() : loadAllByQuery(sql, className, ok);
}

HIntentList CHIntent::findByMembers(const QString& className, bool* ok, const QStringList& members,
                                    const QStringList& values, int offset, int limit,
                                    const QString& orderMember, bool ascending)
{
    if (ok)
        *ok = false;
    const HSharedPtr classPrototype = prototype(className);
    if (!isClassRegistered(className) || members.isEmpty() || values.isEmpty() || !classPrototype)
        return HIntentList();
    const QString sql =
        classPrototype->findQueryByMembers(members, values, offset, limit, orderMember, ascending, false);
    return sql.isEmpty() ? HIntentList() : loadAllByQuery(sql, className, ok);
}

// A condition that gives no SQL returns an empty list with the flag false, while a query that ran
// and found nothing can leave it true.
HIntentList CHIntent::findByCondition(const QString& className, bool* ok, const QString& condition,
                                      int offset, int limit, const QString& orderMember, bool ascending)
{
    if (ok)
        *ok = false;
    const HSharedPtr classPrototype = prototype(className);
    if (!isClassRegistered(className) || condition.isEmpty() || !classPrototype)
        return HIntentList();
    const QString sql = classPrototype->conditionQuery(condition, offset, limit, orderMember, ascending);
    return sql.isEmpty() ? HIntentList() : loadAllByQuery(sql, className, ok);
}

// Has no condition that could fail, so unlike the other finders it needs no test for an empty
// query.
HIntentList CHIntent::findAll(const QString& className, bool* ok, int offset, int limit,
                              const QString& orderMember, bool ascending)
{
    if (ok)
        *ok = false;
    const HSharedPtr classPrototype = prototype(className);
    if (!isClassRegistered(className) || !classPrototype)
        return HIntentList();
    const QString order = classPrototype->orderByClause(orderMember, ascending);
    QString sql;
    if (offset != 0) {
        // All texts go into one arg call, which replaces the markers in a single pass, so a
        // percent sign inside one value is not taken for a marker of the next.
        sql = QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3, %4")
                  .arg(className, order, QString::number(offset), QString::number(limit));
    } else {
        sql = QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3")
                  .arg(className, order, QString::number(limit));
    }
    return loadAllByQuery(sql, className, ok);
}

// Loads the list in ascending order of id and keeps its first object. A null result alone does not
// mean failure: an empty list with the flag true gives null too.
HSharedPtr CHIntent::first(const QString& className, bool* ok)
{
    const HIntentList all = findAll(className, ok, 0, MANY_ROWS, ID, true);
    return all.isEmpty() ? HSharedPtr() : all.first();
}

// The query must deliver the id as its first column. Each id gets a new object, which syncRow then
// handles on the same connection, so no second connection is taken from the pool while this one is
// held.
HIntentList CHIntent::loadAllByQuery(const QString& sql, const QString& className, bool* ok)
{
    bool unused = false;
    bool& loaded = outFlag(ok, unused);
    loaded = false;
    HIntentList list;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    CDBQuery* query = connection->prepare(sql);
    if (query) {
        if (!query->exec()) {
            query->printError(QString());
        } else {
            loaded = true;
            // After exec the query already stands on the first row, so the loop reads before it
            // calls next. No columns means there is nothing to read, and the result is an empty
            // list with loaded true.
            if (query->columnCount() > 0) {
                do {
                    if (query->columnCount() == 0)
                        continue;
                    bool read = false;
                    const int id = query->valueInt(0, &read);
                    HSharedPtr object(createInstance(className, false));
                    // In a do-while loop, continue jumps to the condition, so next still runs and
                    // only this row is left out.
                    if (!read || !object)
                        continue;
                    // The id has to be set before syncRow, since nothing else ties the new object
                    // to its row.
                    object->setInt(ID, id);
                    object->syncRow(connection, false, false);
                    list.append(object);
                } while (query->next());
                // A row that failed ends the list early: the rows read stay
                // for the caller's log, but the list is not the whole answer.
                if (query->lastResult() != CDBQuery::RESULT_DONE)
                    loaded = false;
            }
        }
        connection->finalize(query);
    }
    pool->release(connection, false);
    return list;
}

// Runs on the prototype, whose class name is the table to delete from. For each selected row it
// removes the children, then the link rows, then the row itself, all within one transaction. A
// query that selects nothing gives false, just as a failed one does.
bool CHIntent::deleteQueryRows(Connection& connection, const QString& sql)
{
    CDBQuery* query = connection->prepare(sql);
    if (!query)
        return false;
    if (!query->exec()) {
        query->printError(QString());
        connection->finalize(query);
        return false;
    }
    if (query->columnCount() == 0)
        return false;
    if (!transaction(connection, true))
        return false;
    do {
        // Fresh for each row, so nothing carries over from the one before. An id that stays 0
        // skips the row, and -1 stands for no parent.
        int id = 0;
        int attachableId = -1;
        QString attachableType;
        for (int i = 0; i < query->columnCount(); ++i) {
            // Columns are told apart by name because not every query selects the attachable ones.
            // The tests do not overlap: attachable_id_h_LONGLONG does not contain "h_id".
            const QString column = query->columnName(i);
            bool ok = false;
            if (column.contains(QLatin1String("h_id")))
                id = query->valueInt(i, &ok);
            else if (column.contains(QLatin1String("attachable_id")))
                attachableId = query->valueInt(i, &ok);
            else if (column.contains(QLatin1String("attachable_type")))
                attachableType = query->valueString(i, &ok);
        }
        if (id <= 0)
            continue;
        const LinkMap links = loadChildren(connection, QString(), m_className, id);
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            // Only the part before the first "_h_" is passed on: owner_h_STRING would give owner.
            const QStringList pieces = it.value().split(QStringLiteral("_h_"), Qt::KeepEmptyParts);
            if (!deleteChildRow(connection, it.key(), pieces.value(0), id, m_className)) {
                rollbackTransaction(connection);
                return false;
            }
        }
        // Needs both halves of the parent link. It removes the row in the parent's polymorphic
        // table that points to this object; the statement after it removes the rows in which this
        // object is the parent.
        if (!attachableType.isEmpty() && attachableId != -1) {
            // The parent's class name from the stored row: used as a table name.
            if (!isSqlName(attachableType)) {
                rollbackTransaction(connection);
                return false;
            }
            if (!execute(
                    connection,
                    QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id='%2' AND child_id='%3' AND "
                                   "child_type=%4")
                        .arg(attachableType, QString::number(attachableId), QString::number(id),
                             sqlLiteral(m_className)),
                    true))
                return false;
        }
        if (!execute(connection,
                     QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id='%2'")
                         .arg(m_className, QString::number(id)),
                     true))
            return false;
        // The row itself goes last, after its children and links.
        if (!execute(connection,
                     QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG='%2'")
                         .arg(m_className, QString::number(id)),
                     true))
            return false;
    } while (query->next());
    // Ends the transaction opened before the loop, and its success is the result of the whole
    // delete.
    return transaction(connection, false);
}

// Accepts the empty text that the query builders return for no query and answers false without
// taking a connection. Holding the prototype by value keeps it alive during the delete.
bool CHIntent::deleteByQuery(HSharedPtr classPrototype, const QString& sql)
{
    if (sql.isEmpty() || !classPrototype)
        return false;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    if (!connection || !connection->isInitialized())
        return false;
    const bool deleted = classPrototype->deleteQueryRows(connection, sql);
    pool->release(connection, false);
    return deleted;
}

// Only a call with both texts empty is refused here; otherwise an empty query from findQuery is
// what stops the delete. The last argument asks for the attachable columns.
bool CHIntent::deleteByMember(const QString& className, const QString& member, const QString& value)
{
    if (member.isEmpty() && value.isEmpty())
        return false;
    const HSharedPtr classPrototype = prototype(className);
    if (!classPrototype)
        return false;
    return deleteByQuery(classPrototype,
                         classPrototype->findQuery(member, value, 0, MANY_ROWS, ID, true, true));
}

bool CHIntent::deleteByMembers(const QString& className, const QStringList& members,
                               const QStringList& values)
{
    if (members.isEmpty() && values.isEmpty())
        return false;
    const HSharedPtr classPrototype = prototype(className);
    if (!classPrototype)
        return false;
    return deleteByQuery(classPrototype,
                         classPrototype->findQueryByMembers(members, values, 0, MANY_ROWS, ID, true, true));
}

// The class must be registered before its name goes into the SQL as a table name. The rows still
// pass through deleteQueryRows one by one, so their children and links are removed too, which a
// plain DELETE on the table would not do.
bool CHIntent::deleteAll(const QString& className)
{
    if (!isClassRegistered(className))
        return false;
    const HSharedPtr classPrototype = prototype(className);
    return deleteByQuery(classPrototype, QStringLiteral("SELECT h_id_h_LONGLONG FROM %1").arg(className));
}
