// CDBConnectionPool: handing out and taking back connections, the WAL set-up.
#include "database/dbconnectionpool.h"

#include <cstdio>

#include "database/dbquery.h"

namespace {

// Runs a statement and gives back column 0 of its row as text (empty when
// there is no row); false when it could not be prepared or run.
bool runPragma(CDBConnection& connection, const QString& sql, QString* value, bool* hadRow)
{
    CDBQuery* query = connection.prepare(sql);
    if (!query)
        return false;
    const bool ran = query->exec();
    if (ran && value && hadRow) {
        *hadRow = query->columnCount() > 0;
        bool ok = false;
        *value = query->valueString(0, &ok);
        if (!ok)
            value->clear();
    }
    connection.finalize(query);
    return ran;
}

}  // namespace

CDBConnectionPool* CDBConnectionPool::instance()
{
    static CDBConnectionPool pool;
    return &pool;
}

CDBConnectionPool::~CDBConnectionPool() = default;

void CDBConnectionPool::setDatabase(const QString& path)
{
    QList<QSharedPointer<CDBConnection>> previous;
    {
        QMutexLocker lock(&m_mutex);
        m_path = path;
        // Idle connections of another file are never handed out again; they
        // are closed once the lock is let go.
        previous.swap(m_idle);
        for (const QSharedPointer<CDBConnection>& connection : previous) {
            if (connection->path() == path)
                m_idle.append(connection);
        }
    }
    previous.clear();
    m_wal = enableWal();
    if (!m_wal)
        std::printf("Failed to enable WAL journal mode\n");
}

bool CDBConnectionPool::enableWal()
{
    QSharedPointer<CDBConnection> connection = acquire();
    QString value;
    bool hadRow = false;
    if (!runPragma(*connection, QStringLiteral("PRAGMA journal_mode = WAL"), nullptr, nullptr))
        return false;
    if (!runPragma(*connection, QStringLiteral("PRAGMA journal_mode"), &value, &hadRow))
        return false;
    if (hadRow && value.toLower() != QLatin1String("wal"))
        return false;
    if (!runPragma(*connection, QStringLiteral("PRAGMA cache_size = 10000"), nullptr, nullptr))
        return false;
    if (!runPragma(*connection, QStringLiteral("PRAGMA cache_size"), &value, &hadRow))
        return false;
    if (hadRow && value != QLatin1String("10000"))
        return false;
    // Dropped, not given back: the cache size belongs to this connection only.
    return true;
}

QSharedPointer<CDBConnection> CDBConnectionPool::acquire()
{
    QMutexLocker lock(&m_mutex);
    // setDatabase and release keep only connections of the current file idle.
    if (!m_idle.isEmpty())
        return m_idle.takeFirst();
    QSharedPointer<CDBConnection> connection(new CDBConnection(m_path));
    connection->open();
    return connection;
}

void CDBConnectionPool::release(const QSharedPointer<CDBConnection>& connection, bool keep)
{
    if (keep)
        return;
    QMutexLocker lock(&m_mutex);
    // A connection whose transaction is still open (its COMMIT failed) is
    // not handed out again: every later BEGIN on it would fail and its work
    // would never be committed. Dropped, it is closed and rolled back.
    if (!connection || connection->path() != m_path || connection->inTransaction())
        return;
    connection->shrinkMemory();
    connection->finalizeAll();
    m_idle.append(connection);
}

void CDBConnectionPool::clear()
{
    m_path = QString(QLatin1String(""));
    m_wal = false;
    m_idle = QList<QSharedPointer<CDBConnection>>();
}
