// CHIntent: loading stored objects by a query and finding the first one whose
// member equals a value.
#include <memory>

#include "database/dbconnectionpool.h"
#include "database/dbquery.h"
#include "model/hintent.h"

// Builds queries that select row ids and loads the object behind the id found. findFirst checks
// its input, creates an object of the class, lets findQuery write the SQL and hands both to
// loadByQuery. That runs the query on a pooled connection, puts the id into the object and has
// syncRow read the rest. A null result with ok true means no match; with ok false, a failure.
QString CHIntent::orderByClause(const QString& member, bool ascending) const
{
    QString name = member.isEmpty() ? QStringLiteral("h_id") : member;
    const QString direction = ascending ? QStringLiteral("ASC") : QStringLiteral("DESC");
    // An unknown member falls back to h_id just as an empty one does.
    if (!hasMember(name))
        name = QStringLiteral("h_id");
    return QStringLiteral(" ORDER BY %1 %2").arg(columnName(name), direction);
}

QString CHIntent::findQuery(const QString& member, const QString& value, int offset, int limit,
                            const QString& orderMember, bool ascending, bool withAttachable) const
{
    const QString column = columnName(member);
    // The empty text is the refusal that findFirst tests for.
    if (!hasMember(member) || column.isEmpty())
        return QString();
    // h_id comes first in both forms, since loadByQuery reads the id from column 0.
    QString sql =
        withAttachable
            ? QStringLiteral("SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM ")
            : QStringLiteral("SELECT h_id_h_LONGLONG FROM ");
    sql += m_className + QStringLiteral(" WHERE ") + column + QLatin1Char('=') + sqlLiteral(value);
    sql += orderByClause(orderMember, ascending);
    // The offset stands before the count: offset 20 and limit 10 give " LIMIT 20 , 10".
    if (offset != 0)
        sql += QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit);
    else
        sql += QStringLiteral(" LIMIT %1 ").arg(limit);
    return sql;
}

HSharedPtr CHIntent::loadByQuery(HSharedPtr target, const QString& sql, bool* ok)
{
    bool unused = false;
    bool& loaded = ok ? *ok : unused;
    loaded = false;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    CDBQuery* query = connection->prepare(sql);
    HSharedPtr result;
    if (query) {
        if (!query->exec()) {
            query->printError(QString());
        } else if (query->columnCount() == 0) {
            // A result without columns counts as a successful search that found nothing.
            loaded = true;
        } else {
            bool read = false;
            const int id = query->valueInt(0, &read);
            if (read && target) {
                loaded = true;
                // The id has to be in place before syncRow, which is given no other key to the
                // row.
                target->setInt(QStringLiteral("h_id"), id);
                target->syncRow(connection, false, false);
                result = target;
            }
        }
        // The statement belongs to this connection, so it is finalized before the connection goes
        // back to the pool.
        connection->finalize(query);
    }
    pool->release(connection, false);
    return result;
}

HSharedPtr CHIntent::findFirst(const QString& className, bool* ok, const QString& member,
                               const QString& value)
{
    // Set first, so that each early return below reports failure.
    if (ok)
        *ok = false;
    if (!isClassRegistered(className) || member.isEmpty() || value.isEmpty())
        return HSharedPtr();
    HSharedPtr object(createInstance(className, false));
    if (!object)
        return HSharedPtr();
    const QString sql = object->findQuery(member, value, 0, 1, QStringLiteral("h_id"), true, false);
    if (sql.isEmpty())
        return HSharedPtr();
    return loadByQuery(object, sql, ok);
}
