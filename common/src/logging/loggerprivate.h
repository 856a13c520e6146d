// CLoggerPrivate: the logger's open files, record formatting and audit buffers.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QFile;
class CAuditLog;

class CLoggerPrivate : public QObject {
    Q_OBJECT
public:
    CLoggerPrivate();
    ~CLoggerPrivate() override;

    static QStringList wrapText(const QString& text, int width, bool bordered);
    static QString timeStamp(const QDateTime& time);

    void setColumnWidths(int w0, int w1);
    void setStyle(int style) { m_style = style; }
    int style() const { return m_style; }

    bool addFile(const QString& path, const QString& category);
    void removeFile(const QString& path);
    void closeFiles();
    bool hasFile(const QString& path) const { return m_files.contains(path); }

    // Formats and writes one record, the message's control characters
    // escaped (CLogger::log); false when the path is not in the table.
    bool writeRecord(const QString& path, int level, const QString& location, const QDateTime& time,
                     const QString& message, int kind);
    // The same for a record of several lines, each escaped by itself.
    bool writeLines(const QString& path, int level, const QString& location, const QDateTime& time,
                    const QStringList& lines, int kind);

    // Audit buffers: A for kind 1, B for kinds 6 and 7, C for kind 8.
    void collectAudit(const QByteArray& record, int kind);
    // A full buffer is handed on once a flush has been asked for.
    void forwardAudit(int kind);
    void ensureAuditLog();
    // Hands every buffer with text to the audit log, which is made first
    // when it does not exist; with every buffer empty nothing is made.
    void flushAudit();
    void audit(const QString& message, int result, const QString& text, bool withSuffix, int destinations);
    QByteArray auditBuffer(int kind) const;
    const QString& versionHeader() const { return m_versionHeader; }
    CAuditLog* auditLog() const { return m_auditLog; }

private:
    // The escaped message's lines in the line and block styles: each after
    // the record's header indented (the first too with indentFirst).
    static QStringList messageLines(const QString& message, bool indentFirst);
    bool writeMessage(const QString& path, int level, const QString& location, const QDateTime& time,
                      const QString& message, int kind);
    QByteArray* bufferForKind(int kind);
    void handOver(QByteArray* buffer, int kind);
    QByteArray lineRecord(const QString& level, const QString& location, const QString& stamp,
                          const QString& message) const;
    void writeBlockRecord(QFile* file, const QString& level, const QString& location, const QString& stamp,
                          const QString& message, QByteArray& whole) const;
    void writeTableRecord(QFile* file, const QString& level, const QString& location, const QString& stamp,
                          const QString& message, QByteArray& whole) const;

    QHash<QString, QFile*> m_files;
    int m_columnWidth[2] = {33, 90};
    int m_style = 3;
    QString m_versionHeader;
    QByteArray m_bufferA;
    QByteArray m_bufferB;
    QByteArray m_bufferC;
    CAuditLog* m_auditLog = nullptr;
    bool m_auditBusy = false;  // the audit log is at work
    bool m_flushed = false;    // a flush has been asked for
};
