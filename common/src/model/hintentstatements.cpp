// CHIntent: single statements and transactions on a connection, and the
// helpers that put texts into SQL.
#include <cstdio>

#include "database/dbconnectionpool.h"
#include "database/dbquery.h"
#include "model/hintent.h"

// Runs one statement on the caller's connection and reports only whether it succeeded; any rows
// are ignored. An empty statement or a null connection gives false.
bool CHIntent::execute(Connection& connection, const QString& sql, bool rollbackOnError) const
{
    if (!connection || sql.isEmpty())
        return false;
    CDBQuery* query = connection->prepare(sql);
    if (!query)
        return false;
    if (query->exec()) {
        connection->finalize(query);
        return true;
    }
    query->printError(m_className);
    // The failed statement is closed before the rollback, so it is no longer open when ROLLBACK
    // runs.
    connection->finalize(query);
    // rollbackTransaction calls execute again with this flag off, so a failing rollback cannot
    // trigger another.
    if (rollbackOnError)
        rollbackTransaction(connection);
    return false;
}

// True begins and false commits. SQLite does not nest BEGIN, so a second one before the commit
// fails.
bool CHIntent::transaction(Connection& connection, bool begin) const
{
    return execute(connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), false);
}

bool CHIntent::rollbackTransaction(Connection& connection) const
{
    return execute(connection, QStringLiteral("ROLLBACK"), false);
}

// The return value alone cannot tell an empty result from a failed statement; ok is true only if
// the statement ran.
bool CHIntent::rowExists(const QString& sql, bool* ok)
{
    bool unused = false;
    bool& ran = ok ? *ok : unused;
    ran = false;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    Connection connection = pool->acquire();
    CDBQuery* query = connection->prepare(sql);
    bool found = false;
    if (query) {
        if (query->exec()) {
            ran = true;
            found = query->columnCount() > 0;
        } else {
            query->printError(QString());
        }
        connection->finalize(query);
    }
    pool->release(connection, false);
    return found;
}

// Doubles inner quotes before adding the outer ones, so it's becomes 'it''s'.
QString CHIntent::sqlLiteral(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Expects a token with a quote at each end and cuts both off. Blanks arrive as %20 because
// conditionSql splits at spaces: "New%20York" becomes 'New York'.
QString CHIntent::tokenLiteral(const QString& token)
{
    QString text = token.mid(1, token.size() - 2);
    text.replace(QLatin1String("%20"), QLatin1String(" "));
    return sqlLiteral(text);
}

// Translates parsed tokens into the text after WHERE, with resolve turning names into columns. The
// token Person.h_id|$|=|$|"5" becomes Person.h_id_h_LONGLONG = '5'. One bad piece empties the
// whole result, so a caller never gets part of a condition.
QString CHIntent::conditionSql(const QString& tokens, const std::function<QString(const QString&)>& resolve)
{
    static const QString separator = QStringLiteral("|$|");
    QString sql;
    for (const QString& piece : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("AND") || piece == QLatin1String("OR") || piece == QLatin1String("(") ||
            piece == QLatin1String(")")) {
            sql += QLatin1Char(' ') + piece + QLatin1Char(' ');
            continue;
        }
        // name|$|operator|$|value; a literal may itself hold "|$|".
        const int first = piece.indexOf(separator);
        // Only the first two separators count. In a|$|=|$|"x|$|y" they are at 1 and 5, and the
        // rest is the value.
        const int second = first < 0 ? -1 : piece.indexOf(separator, first + separator.size());
        if (second < 0)
            return QString();
        const QString column = resolve(piece.left(first));
        if (column.isEmpty())
            return QString();
        const QString op = piece.mid(first + separator.size(), second - first - separator.size());
        const QString value = piece.mid(second + separator.size());
        // A value without a leading quote is taken as a column name, so numbers must arrive quoted
        // too.
        const QString written = value.startsWith(QLatin1Char('"')) ? tokenLiteral(value) : resolve(value);
        if (written.isEmpty())
            return QString();
        sql += column + QLatin1Char(' ') + op + QLatin1Char(' ') + written;
    }
    return sql;
}

// Accepts ASCII letters, digits and underscores only, compared by code because QChar's own letter
// test would also admit accented letters. Empty text is refused, and each refusal is printed.
bool CHIntent::isSqlName(const QString& text)
{
    bool valid = !text.isEmpty();
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_')) {
            valid = false;
            break;
        }
    }
    if (!valid)
        std::printf("Error :: \"%s\" is not a valid name\n", text.toLatin1().constData());
    return valid;
}
