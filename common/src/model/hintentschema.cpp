// CHIntent: the table of each active-record class, its columns and its link
// table, and their reconciliation with the class's current members.
#include <QDebug>
#include <cstdio>

#include "database/dbconnectionpool.h"
#include "database/dbquery.h"
#include "model/hintent.h"

namespace {

// Stands between member name and type word in a column name, so a LongLong h_id is stored as
// h_id_h_LONGLONG. Readers split at the first occurrence, so a member name must not contain this
// text itself. The select code has its own constant with the same value, and the two must stay
// equal.
const QString COLUMN_SEPARATOR = QStringLiteral("_h_");

}  // namespace

// A null value means that the member is looked up in this intent. The result is empty if there is
// no such member or its type has no type word, and callers then leave the member out of the table.
QString CHIntent::columnName(const QString& member, const QVariant* value) const
{
    if (!value)
        value = findMember(member);
    if (!value)
        return QString();
    const QString word = typeWord(value->userType());
    return word.isEmpty() ? QString() : member + COLUMN_SEPARATOR + word;
}

// Unlike columnName, this does not look up a missing value: null gives an empty definition. Lists
// and child intents become TEXT columns.
QString CHIntent::columnDefinition(const QString& member, const QVariant* value) const
{
    if (!value)
        return QString();
    const int type = value->userType();
    QString definition;
    if (type == QMetaType::LongLong) {
        // Only h_id becomes the key that SQLite numbers by itself; any other LongLong is a plain
        // INTEGER.
        definition = member == QLatin1String("h_id") ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                                     : QStringLiteral("INTEGER");
    } else if (type == QMetaType::Bool) {
        definition = QStringLiteral("VARCHAR(6)");
    } else if (type == QMetaType::Double) {
        definition = QStringLiteral("DOUBLE");
    } else if (type == QMetaType::QString || type == QMetaType::QStringList || type == hintentTypeId() ||
               type == intListTypeId() || type == doubleListTypeId() || type == boolListTypeId() ||
               type == hintentListTypeId()) {
        definition = QStringLiteral("TEXT");
    }
    if (!definition.isEmpty() && m_required.contains(member))
        definition += QStringLiteral(" NOT NULL");
    return definition;
}

// Reads the type word of a column name back into a Qt type id, ignoring case and surrounding
// blanks. An unknown word gives 0, which matches none of the types tested by the callers.
int CHIntent::typeFromWord(QString word)
{
    word = word.trimmed().toUpper();
    if (word == QLatin1String("LONGLONG"))
        return QMetaType::LongLong;
    if (word == QLatin1String("BOOL"))
        return QMetaType::Bool;
    if (word == QLatin1String("DOUBLE"))
        return QMetaType::Double;
    if (word == QLatin1String("STRING"))
        return QMetaType::QString;
    if (word == QLatin1String("HINTENT"))
        return hintentTypeId();
    if (word == QLatin1String("STRINGLIST"))
        return QMetaType::QStringList;
    if (word == QLatin1String("INTLIST"))
        return intListTypeId();
    if (word == QLatin1String("DOUBLELIST"))
        return doubleListTypeId();
    if (word == QLatin1String("BOOLLIST"))
        return boolListTypeId();
    if (word == QLatin1String("HINTENTLIST"))
        return hintentListTypeId();
    return 0;
}

// Handles each registered active-record class on its own: a failure is printed and the loop goes
// on with the next class.
void CHIntent::createTables()
{
    const QHash<QString, HSharedPtr> registry = classRegistry();
    for (auto it = registry.constBegin(); it != registry.constEnd(); ++it) {
        const HSharedPtr& classPrototype = it.value();
        if (!classPrototype || !classPrototype->isActiveRecord())
            continue;
        if (!classPrototype->createTable())
            std::printf("Error creating table for class %s\n",
                        classPrototype->className().toLatin1().constData());
    }
}

// Brings the table up to date inside one transaction. syncTableSchema first tries to adapt an
// existing table; if it finds none, the table, its unique index and the link table with its
// indexes are created here.
bool CHIntent::createTable()
{
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    if (!connection)
        return false;
    if (!transaction(connection, true))
        return false;
    const int synced = syncTableSchema(connection);
    // 1 means that a statement of the comparison failed. syncTableSchema does not roll back
    // itself, so columns it had already added are undone here.
    if (synced == 1) {
        rollbackTransaction(connection);
        return false;
    }
    // 0 means that the table has no column information yet, so it is built from the current
    // members. With 2 the table exists and has been adapted, and only the commit remains.
    if (synced == 0) {
        QString columns;
        QStringList requiredColumns;
        for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
            const QString column = columnName(it.key(), it.value());
            if (column.isEmpty())
                continue;
            columns += column + QLatin1Char(' ') + columnDefinition(it.key(), it.value()) + QLatin1Char(',');
            if (m_required.contains(it.key()))
                requiredColumns.append(column);
        }
        if (columns.endsWith(QLatin1Char(',')))
            columns.chop(1);
        QStringList statements;
        statements << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (").arg(m_className) + columns +
                          QLatin1Char(')');
        // All required columns share one unique index, so their combination has to be unique, not
        // each value. With a and b required, the rows (1, 2) and (1, 3) can both exist, but a
        // second (1, 2) is refused.
        if (!requiredColumns.isEmpty()) {
            statements
                << QStringLiteral("CREATE UNIQUE INDEX %1_index ON %2 (").arg(m_className, m_className) +
                       requiredColumns.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        // The link table connects a parent row to its children by id, class and member name, which
        // lets one member refer to children of different classes. In the index statements
        // QString::arg fills the placeholders in ascending order, so %1 and %3 take the two
        // arguments.
        statements
            << QStringLiteral(
                   "CREATE TABLE IF NOT EXISTS %1_polymorphic ( h_id INTEGER PRIMARY KEY "
                   "AUTOINCREMENT,parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT "
                   "NOT NULL,child_name TEXT NOT NULL)")
                   .arg(m_className)
            << QStringLiteral(
                   "CREATE INDEX IF NOT EXISTS %1_index_ONE ON %3_polymorphic ( parent_id "
                   ",child_name)")
                   .arg(m_className, m_className)
            << QStringLiteral("CREATE INDEX IF NOT EXISTS %1_index_TWO ON %3_polymorphic ( parent_id )")
                   .arg(m_className, m_className)
            << QStringLiteral(
                   "CREATE INDEX IF NOT EXISTS %1_index_THREE ON %3_polymorphic ( parent_id "
                   ",child_id,child_type)")
                   .arg(m_className, m_className);
        // With the last argument true, execute itself rolls back after a statement that fails to
        // run, so there is no rollback call here.
        for (const QString& sql : statements) {
            if (!execute(connection, sql, true))
                return false;
        }
    }
    if (!transaction(connection, false))
        return false;
    pool->release(connection, false);
    return true;
}

// Compares the table's columns with the current members and adds what is lacking. Returns 0 if
// there is no table to compare, 1 if a statement failed and 2 if the table is in step. It must run
// within the transaction that createTable opened, since the caller undoes partial changes.
int CHIntent::syncTableSchema(Connection& connection)
{
    CDBQuery* info = connection->prepare(QStringLiteral("pragma table_info( %1 )").arg(m_className));
    if (!info)
        return 0;
    if (!info->exec() || info->columnCount() == 0) {
        connection->finalize(info);
        return 0;
    }
    // Both lists start full and shrink while the columns are read: what stays in missing has no
    // column yet, and what stays in pending is required but not NOT NULL in the table.
    QStringList missing = memberNames();
    QStringList pending = m_required;
    QStringList notNullColumns;
    // The first row is already at hand after exec, so it is handled before next is called.
    do {
        QString column;
        bool notNull = false;
        for (int i = 0; i < info->columnCount(); ++i) {
            const QString field = info->columnName(i);
            bool ok = false;
            if (field == QLatin1String("name"))
                column = info->valueString(i, &ok);
            else if (field == QLatin1String("notnull"))
                notNull = info->valueInt(i, &ok) != 0;
        }
        // h_id_h_LONGLONG splits into h_id and LONGLONG.
        const QStringList pieces = column.split(COLUMN_SEPARATOR, Qt::KeepEmptyParts);
        const QString member = pieces.value(0);
        if (missing.contains(member)) {
            missing.removeAll(member);
            // A column without a type word counts as the member's own.
            if (pieces.size() > 1 && typeFromWord(pieces.at(1)) != memberType(member)) {
                std::printf("Error %s data mismatch for variable %s got %s type from table\n",
                            m_className.toLatin1().constData(), member.toLatin1().constData(),
                            pieces.at(1).toLatin1().constData());
            }
        }
        if (notNull) {
            pending.removeAll(member);
            notNullColumns.append(column);
        }
    } while (info->next());

    // Columns whose member the class no longer has are left in the table.
    for (const QString& member : missing) {
        const QVariant* value = findMember(member);
        const QString column = columnName(member, value);
        if (column.isEmpty())
            continue;
        // SQLite accepts a new NOT NULL column only with a default that is not null. Rows that
        // already exist get 0 in the new column.
        const QString sql = QStringLiteral("ALTER TABLE ") + m_className + QStringLiteral(" ADD COLUMN ") +
                            column + QLatin1Char(' ') + columnDefinition(member, value) +
                            QStringLiteral(" DEFAULT ") + QLatin1Char('0');
        if (!execute(connection, sql, false)) {
            connection->finalize(info);
            return 1;
        }
    }
    // An index cannot be extended, so it is dropped and built again over the newly required
    // columns followed by those already NOT NULL. If the table had name as NOT NULL and the class
    // now requires code too, the new index covers code and name.
    if (!pending.isEmpty()) {
        if (!execute(connection, QStringLiteral("DROP INDEX IF EXISTS %1_index").arg(m_className), false)) {
            connection->finalize(info);
            return 1;
        }
        QString sql = QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1_index ON %2 (")
                          .arg(m_className, m_className);
        for (const QString& member : pending) {
            const QString column = columnName(member);
            if (!column.isEmpty())
                sql += column + QLatin1Char(',');
        }
        for (const QString& column : notNullColumns)
            sql += column + QLatin1Char(',');
        if (sql.endsWith(QLatin1Char(',')))
            sql.chop(1);
        sql += QLatin1Char(')');
        // SQLite refuses a unique index if existing rows repeat a combination. The 1 then makes
        // createTable undo the added columns and the dropped index as well.
        if (!execute(connection, sql, false)) {
            connection->finalize(info);
            return 1;
        }
    }
    connection->finalize(info);
    return 2;
}

// Tries each name even after a failure and returns true only if every one was dropped. A name
// without a table counts as a failure, as the statement has no IF EXISTS. Link tables are not
// included automatically: the _polymorphic table of a class needs its own entry in names.
bool CHIntent::dropTables(const QStringList& names)
{
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    bool allDropped = true;
    for (const QString& name : names) {
        // The name is written into the statement as text, because SQL cannot bind a table name as
        // a parameter.
        if (!isSqlName(name)) {
            allDropped = false;
            continue;
        }
        Connection connection = pool->acquire();
        CDBQuery* query = connection->prepare(QStringLiteral("DROP TABLE %1").arg(name));
        if (!query) {
            allDropped = false;
        } else {
            if (!query->exec()) {
                query->printError(name);
                allDropped = false;
            }
            connection->finalize(query);
        }
        pool->release(connection, false);
    }
    return allDropped;
}

// Lists all tables of the database, not just those of registered classes. Link tables appear too,
// as does sqlite_sequence, which SQLite keeps for AUTOINCREMENT keys. A failed query gives an
// empty list, the same as an empty database.
QStringList CHIntent::tableNames()
{
    QStringList names;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    CDBQuery* query =
        connection->prepare(QStringLiteral("SELECT Name FROM sqlite_master WHERE type = '%1'").arg("table"));
    if (query) {
        if (query->exec()) {
            // Without a row there are no columns, and the loop below would read one before its
            // first test.
            if (query->columnCount() > 0) {
                do {
                    for (int i = 0; i < query->columnCount(); ++i) {
                        bool ok = false;
                        // SQLite names the column as the statement writes it ("Name").
                        if (query->columnName(i).compare(QLatin1String("name"), Qt::CaseInsensitive) == 0)
                            names.append(query->valueString(i, &ok));
                    }
                } while (query->next());
            }
        } else {
            query->printError(QStringLiteral("sqlite_master"));
        }
        connection->finalize(query);
    }
    pool->release(connection, false);
    return names;
}

// Prints the lookup name beside the prototype's own class name, which can differ. The order is
// that of a hash and so not fixed.
void CHIntent::printRegistry()
{
    const QHash<QString, HSharedPtr> registry = classRegistry();
    for (auto it = registry.constBegin(); it != registry.constEnd(); ++it)
        qDebug().noquote() << it.key() << "=" << (it.value() ? it.value()->className() : QString());
}
