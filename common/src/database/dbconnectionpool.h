// CDBConnectionPool: the process-wide pool of connections to one database file.
#pragma once

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include "database/dbconnection.h"

class CDBConnectionPool {
public:
    static CDBConnectionPool* instance();
    virtual ~CDBConnectionPool();

    // Points the pool at a file and switches that file to the WAL journal.
    void setDatabase(const QString& path);
    QString database() const { return m_path; }
    // Never null; a connection that failed to open fails at its first statement.
    QSharedPointer<CDBConnection> acquire();
    void release(const QSharedPointer<CDBConnection>& connection, bool keep);
    // Empties the path and drops the idle connections: every later operation
    // fails until the pool is pointed at a file again.
    void clear();
    int idleCount() const { return m_idle.size(); }

private:
    CDBConnectionPool() = default;
    CDBConnectionPool(const CDBConnectionPool&) = delete;
    CDBConnectionPool& operator=(const CDBConnectionPool&) = delete;
    bool enableWal();

    QList<QSharedPointer<CDBConnection>> m_idle;
    QString m_path;
    bool m_wal = false;
    QMutex m_mutex;
};
