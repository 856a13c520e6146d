// CDBQuery: preparing, binding, stepping and reading one statement.
#include "database/dbquery.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>

#include "database/dbconnection.h"

// Carries one statement through prepare, binds, exec and next, with m_lastResult as the state that
// decides what is still allowed. While it is 0 binds are accepted and the first step can run; 100
// means a row is current and columns can be read; 101 means the rows are used up. An error code
// stays in place and blocks the later calls, so a failed prepare or bind surfaces at exec. The
// connection supplies the handle and the error text, and must outlive the query.
CDBQuery::CDBQuery() = default;

CDBQuery::CDBQuery(const QString& sql, CDBConnection* connection)
    : m_sql(sql.toUtf8()), m_connection(connection)
{
}

CDBQuery::~CDBQuery()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
}

bool CDBQuery::prepare()
{
    sqlite3* handle = m_connection ? m_connection->handle() : nullptr;
    // The length includes the terminating zero, which spares SQLite a copy of the text. m_tail
    // points into m_sql, behind the first statement; only that statement is compiled.
    m_lastResult = sqlite3_prepare_v2(handle, m_sql.constData(), m_sql.size() + 1, &m_statement, &m_tail);
    return m_lastResult == RESULT_OK;
}

bool CDBQuery::exec()
{
    // Both tests count: blank SQL compiles with code 0 but gives no statement. A second exec on
    // the same query also fails here, as the code is then 100 or 101.
    if (m_lastResult == RESULT_OK && m_statement) {
        m_lastResult = sqlite3_step(m_statement);
        QElapsedTimer waited;
        while (m_lastResult == RESULT_BUSY || m_lastResult == RESULT_LOCKED) {
            // The clock starts at the first busy result, so a step that succeeds at once costs
            // nothing. The limit is checked before each further wait, so the total can pass 120000
            // ms by one sleep and one step.
            if (!waited.isValid())
                waited.start();
            else if (waited.elapsed() >= BUSY_RETRY_LIMIT_MS)
                break;
            // A random pause of 0 to 249 ms keeps competing connections from retrying in lockstep.
            QThread::msleep(QRandomGenerator::global()->bounded(250));
            m_lastResult = sqlite3_step(m_statement);
        }
        if (m_lastResult == RESULT_ROW) {
            m_columnCount = sqlite3_data_count(m_statement);
            // The first row is already current here. With three rows, exec gives the first, two
            // calls of next give the others, and the third call returns false.
            return true;
        }
        if (m_lastResult == RESULT_DONE || m_lastResult == RESULT_OK) {
            m_columnCount = 0;
            return true;
        }
    }
    m_columnCount = 0;
    std::printf("Error while executing the statement  %d :: %s\n", m_lastResult, errorMessage());
    return false;
}

bool CDBQuery::next()
{
    // Code 0 is let through as well, so next can take the first step itself, but without the
    // retries of exec.
    if ((m_lastResult != RESULT_OK && m_lastResult != RESULT_ROW) || !m_statement)
        return false;
    m_lastResult = sqlite3_step(m_statement);
    if (m_lastResult == RESULT_ROW) {
        m_columnCount = sqlite3_data_count(m_statement);
        return true;
    }
    m_columnCount = 0;
    if (m_lastResult != RESULT_DONE)
        std::printf("Failed getting the next row %d :: %s\n", m_lastResult, errorMessage());
    return false;
}

bool CDBQuery::hasValue(int i, bool* ok) const
{
    // With a column count of 3, indexes 0 to 2 pass. The count is 0 when no row is current.
    const bool available = m_statement && m_lastResult == RESULT_ROW && i >= 0 && i < m_columnCount;
    if (ok)
        *ok = available;
    return available;
}

QString CDBQuery::columnName(int i) const
{
    return hasValue(i) ? QString::fromUtf8(sqlite3_column_name(m_statement, i)) : QString();
}

int CDBQuery::columnType(int i) const
{
    // SQLite numbers its types from 1 to 5, so 0 can only mean that there is no value.
    return hasValue(i) ? sqlite3_column_type(m_statement, i) : 0;
}

int CDBQuery::valueInt(int i, bool* ok) const
{
    // SQLite keeps just the low 32 bits: a stored 4294967297 reads as 1. Since 0 may also be a
    // real value, ok tells the two apart.
    return hasValue(i, ok) ? sqlite3_column_int(m_statement, i) : 0;
}

qint64 CDBQuery::valueInt64(int i, bool* ok) const
{
    return hasValue(i, ok) ? sqlite3_column_int64(m_statement, i) : 0;
}

double CDBQuery::valueDouble(int i, bool* ok) const
{
    return hasValue(i, ok) ? sqlite3_column_double(m_statement, i) : 0.0;
}

QString CDBQuery::valueString(int i, bool* ok) const
{
    if (!hasValue(i, ok))
        return QString();
    // The text is fetched before its size, because this call may convert the column to UTF-8 and
    // so change the byte count. A NULL column gives a null pointer while ok is still true.
    const unsigned char* text = sqlite3_column_text(m_statement, i);
    const int bytes = sqlite3_column_bytes(m_statement, i);
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text), bytes) : QString(QLatin1String(""));
}

QByteArray CDBQuery::valueBlob(int i, bool* ok) const
{
    if (!hasValue(i, ok))
        return QByteArray();
    const void* data = sqlite3_column_blob(m_statement, i);
    const int bytes = sqlite3_column_bytes(m_statement, i);
    // SQLite returns a null pointer for a blob of zero length as well as for NULL, so the two look
    // alike to the caller.
    return data ? QByteArray(static_cast<const char*>(data), bytes) : QByteArray("");
}

// Each bind calls SQLite only while nothing has failed and nothing has been
// stepped (the last result is still 0).
bool CDBQuery::bound(int result)
{
    // Storing a failure makes the following binds return false without reaching SQLite, and exec
    // refuses to run.
    m_lastResult = result;
    return m_lastResult == RESULT_OK;
}

bool CDBQuery::bindInt(int i, int value)
{
    return m_lastResult == RESULT_OK && bound(sqlite3_bind_int(m_statement, i, value));
}

bool CDBQuery::bindInt64(int i, qint64 value)
{
    return m_lastResult == RESULT_OK && bound(sqlite3_bind_int64(m_statement, i, value));
}

bool CDBQuery::bindDouble(int i, double value)
{
    return m_lastResult == RESULT_OK && bound(sqlite3_bind_double(m_statement, i, value));
}

bool CDBQuery::bindText(int i, const char* text, int bytes)
{
    return m_lastResult == RESULT_OK &&
           bound(sqlite3_bind_text(m_statement, i, text, bytes, SQLITE_TRANSIENT));
}

bool CDBQuery::bindBlob(int i, const char* data, int bytes)
{
    return m_lastResult == RESULT_OK &&
           bound(sqlite3_bind_blob(m_statement, i, data, bytes, SQLITE_TRANSIENT));
}

int CDBQuery::parameterIndex(const QString& name) const
{
    if (m_lastResult != RESULT_OK || !m_statement)
        return 0;
    // The name includes its prefix, as in ":id". An unknown name gives 0, which no bind accepts
    // because parameters count from 1.
    return sqlite3_bind_parameter_index(m_statement, name.toUtf8().constData());
}

const char* CDBQuery::errorMessage() const
{
    sqlite3* handle = m_connection ? m_connection->handle() : nullptr;
    // The text belongs to SQLite and describes the latest call on the whole connection, so another
    // statement's call can replace it.
    return handle ? sqlite3_errmsg(handle) : sqlite3_errstr(m_lastResult);
}

QString CDBQuery::errorText() const
{
    return QString::fromUtf8(errorMessage());
}

void CDBQuery::printError(const QString& context) const
{
    std::printf("%s Error %d :: %s\n", context.toLatin1().constData(), m_lastResult, errorMessage());
}
