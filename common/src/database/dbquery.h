// CDBQuery: one prepared SQLite statement with its binds, steps and column reads.
#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3_stmt;
class CDBConnection;

class CDBQuery {
public:
    // SQLite result codes the layer tests.
    static constexpr int RESULT_OK = 0;
    static constexpr int RESULT_BUSY = 5;
    static constexpr int RESULT_LOCKED = 6;
    static constexpr int RESULT_ROW = 100;
    static constexpr int RESULT_DONE = 101;
    // The first step retries a busy or locked database for at most this long
    // (in total), then fails like any other step.
    static constexpr int BUSY_RETRY_LIMIT_MS = 120000;

    CDBQuery();
    CDBQuery(const QString& sql, CDBConnection* connection);
    ~CDBQuery();
    CDBQuery(const CDBQuery&) = delete;
    CDBQuery& operator=(const CDBQuery&) = delete;

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }

    bool prepare();
    // The first step (retried while busy or locked), then each further step.
    bool exec();
    bool next();
    int columnCount() const { return m_columnCount; }

    // Column reads, 0-based; a value only while a row is current.
    QString columnName(int i) const;
    int columnType(int i) const;
    int valueInt(int i, bool* ok) const;
    qint64 valueInt64(int i, bool* ok) const;
    double valueDouble(int i, bool* ok) const;
    QString valueString(int i, bool* ok) const;
    QByteArray valueBlob(int i, bool* ok) const;

    // Binds, 1-based; only before the first step.
    bool bindInt(int i, int value);
    bool bindInt64(int i, qint64 value);
    bool bindDouble(int i, double value);
    bool bindText(int i, const char* text, int bytes);
    bool bindBlob(int i, const char* data, int bytes);
    int parameterIndex(const QString& name) const;

    int lastResult() const { return m_lastResult; }
    QString errorText() const;
    // "<context> Error <code> :: <message>"
    void printError(const QString& context) const;

private:
    // Whether column i has a value (a row is current); also written to ok.
    bool hasValue(int i, bool* ok = nullptr) const;
    // Keeps a bind's result code; true when it is 0.
    bool bound(int result);
    const char* errorMessage() const;

    QByteArray m_sql;
    sqlite3_stmt* m_statement = nullptr;
    CDBConnection* m_connection = nullptr;
    int m_id = 0;
    int m_lastResult = 0;
    int m_columnCount = 0;
    const char* m_tail = nullptr;
};
