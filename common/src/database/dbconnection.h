// CDBConnection: one SQLite handle and the statements prepared on it.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

struct sqlite3;
class CDBQuery;

class CDBConnection {
public:
    CDBConnection();
    explicit CDBConnection(const QString& path);
    virtual ~CDBConnection();
    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;

    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }

    // Opens the file read-write (created when missing, mode 0600); at most once.
    bool open();
    bool close();
    bool isInitialized() const { return m_openResult != -1; }
    // Whether a transaction begun on this connection is still open.
    bool inTransaction() const;
    sqlite3* handle() const { return m_handle; }
    // Rows the last INSERT, UPDATE or DELETE on this connection changed.
    int changes() const;

    // The connection keeps every statement until it is finalized here.
    CDBQuery* prepare(const QString& sql);
    bool finalize(CDBQuery*& query);
    void finalizeAll();
    void shrinkMemory();

    // Diagnostics
    static void printGlobalStatistics();
    void printStatistics();
    int backupTo(const QString& file);

private:
    QString m_path;
    sqlite3* m_handle = nullptr;
    QHash<int, CDBQuery*> m_statements;
    int m_nextId = 0;
    int m_openResult = -1;
    QMutex m_mutex;
};
