#include "logging/loggerprivate.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cstdio>

#include "logging/auditlog.h"
#include "logging/logger.h"
#include "platform/global.h"

namespace {
// What a record's lines after its header begin with.
const QLatin1String kContinuationIndent("  ");
}  // namespace

CLoggerPrivate::CLoggerPrivate()
{
    m_versionHeader = QStringLiteral("%1: %2")
                          .arg(QStringLiteral("KIV Version"), KIV_BUILD_STRING)
                          .leftJustified(m_columnWidth[0] + m_columnWidth[1] - 1) +
                      QStringLiteral("\n\n");
}

CLoggerPrivate::~CLoggerPrivate()
{
    closeFiles();
    // The audit log's clean-up record finds no file and is dropped.
    CAuditLog* auditLog = m_auditLog;
    m_auditLog = nullptr;
    delete auditLog;
}

void CLoggerPrivate::setColumnWidths(int w0, int w1)
{
    m_columnWidth[0] = w0;
    m_columnWidth[1] = w1;
}

QString CLoggerPrivate::timeStamp(const QDateTime& time)
{
    return QLocale().toString(time, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

QStringList CLoggerPrivate::wrapText(const QString& text, int width, bool bordered)
{
    // Pieces are cut by position: no step copies the rest of the text, so
    // the cost is linear in its length.
    QStringList lines;
    const int take = bordered ? width - 4 : width;
    const int size = text.size();
    int start = 0;
    for (;;) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = size;
        int at = start;
        do {
            // A width of nothing takes nothing; one below that the whole part.
            const int n = take > 0 ? qMin(take, end - at) : end - at;
            const QString piece = take == 0 ? QString() : text.midRef(at, n).trimmed().toString();
            at += n;
            if (bordered)
                lines << QStringLiteral("| ") + piece.leftJustified(take) + QStringLiteral(" |");
            else
                lines << piece;
        } while (at < end);
        if (end == size)
            break;
        start = end + 1;
    }
    return lines;
}

QStringList CLoggerPrivate::messageLines(const QString& message, bool indentFirst)
{
    // Every line of a record after its header (a wrapped line's rest, the
    // next line of a block) starts with the indent; wrapping trims each
    // piece, so that no text in a record, wherever it is wrapped, starts a
    // line as a record's header does. A line that wrapping left empty
    // inside the record (a piece of blanks, an empty line of a block) holds
    // the indent alone: only the record's end is an empty line.
    QStringList lines = wrapText(message, 100, false);
    for (int i = indentFirst ? 0 : 1; i < lines.size(); ++i) {
        // An empty last line is the record's closing blank line that a
        // message's final line feed gives.
        if (!(i > 0 && i + 1 == lines.size() && lines.at(i).isEmpty()))
            lines[i] = kContinuationIndent + lines.at(i);
    }
    return lines;
}

bool CLoggerPrivate::addFile(const QString& path, const QString& category)
{
    // Logs hold what the processor sent: root's only, never written through
    // a link planted at their place.
    QString error;
    bool replaced = false;
    const int fd = CGlobal::openPrivateFile(path, true, error, &replaced);
    if (fd < 0) {
        // A missing log directory drops the records silently, as it always did.
        if (QFileInfo(path).absoluteDir().exists())
            std::fprintf(stderr, "KIV: the log file is not used: %s\n", error.toLocal8Bit().constData());
        return false;
    }
    QFile* file = new QFile(path);
    if (!file->open(fd, QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return false;
    }
    const int w = m_columnWidth[0] + m_columnWidth[1];
    const QString stars(w, QLatin1Char('*'));
    auto row = [w](const QString& text) {
        return (QStringLiteral("*          ") + text).leftJustified(w - 1) + QStringLiteral("*\n");
    };
    QString banner = stars + QLatin1Char('\n');
    banner += row(category);
    banner += row(timeStamp(QDateTime::currentDateTime()));
    banner += row(QStringLiteral("KIV Version: ") + KIV_BUILD_STRING);
    banner += stars + QLatin1Char('\n');
    file->write(banner.toUtf8());
    m_files.insert(path, file);
    const QString warning = CLogger::bannerWarning();
    if (!warning.isEmpty())
        writeRecord(path, CLogger::Warning, QString(), QDateTime::currentDateTime(), warning, 0);
    if (replaced)
        writeRecord(path, CLogger::Warning, QString(), QDateTime::currentDateTime(),
                    QStringLiteral("A new log file replaced the link or foreign file at %1").arg(path), 0);
    return true;
}

void CLoggerPrivate::removeFile(const QString& path)
{
    QFile* file = m_files.take(path);
    if (!file)
        return;
    file->close();
    delete file;
}

void CLoggerPrivate::closeFiles()
{
    for (QFile* file : qAsConst(m_files)) {
        file->close();
        delete file;
    }
    m_files.clear();
}

QByteArray CLoggerPrivate::lineRecord(const QString& level, const QString& location, const QString& stamp,
                                      const QString& message) const
{
    QString record = level + QStringLiteral(" :: ") + stamp;
    if (!location.isEmpty())
        record += QStringLiteral(" :: [") + location + QLatin1Char(']');
    record += QStringLiteral(" :: ");
    for (const QString& line : messageLines(message, false))
        record += line + QLatin1Char('\n');
    record += QLatin1Char('\n');
    return record.toUtf8();
}

void CLoggerPrivate::writeBlockRecord(QFile* file, const QString& level, const QString& location,
                                      const QString& stamp, const QString& message, QByteArray& whole) const
{
    auto put = [&](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        file->write(bytes);
        whole += bytes;
    };
    put(level + QLatin1Char(' ') + stamp + QLatin1Char(' ') + location + QStringLiteral("  \n"));
    put(QStringLiteral("-- Message --\n"));
    for (const QString& line : messageLines(message, true))
        put(line + QLatin1Char('\n'));
    put(QStringLiteral("\n"));
}

void CLoggerPrivate::writeTableRecord(QFile* file, const QString& level, const QString& location,
                                      const QString& stamp, const QString& message, QByteArray& whole) const
{
    const int w0 = m_columnWidth[0];
    const int w1 = m_columnWidth[1];
    QStringList left = wrapText(level, w0, true);
    left += wrapText(stamp, w0, true);
    left += wrapText(location, w0, true);
    left += wrapText(QString(), w0, true);
    const QStringList right = wrapText(message, w1, true);
    const QString blankLeft =
        QStringLiteral("| ") + QString(qMax(0, w0 - 4), QLatin1Char(' ')) + QStringLiteral(" |");
    const QString blankRight =
        QStringLiteral("| ") + QString(qMax(0, w1 - 4), QLatin1Char(' ')) + QStringLiteral(" |");
    const int rows = qMax(left.size(), right.size());
    for (int i = 0; i < rows; ++i) {
        const QString row = (i < left.size() ? left[i] : blankLeft) +
                            (i < right.size() ? right[i] : blankRight) + QLatin1Char('\n');
        const QByteArray bytes = row.toUtf8();
        file->write(bytes);
        whole += bytes;
    }
    const QByteArray rule = (QString(w0 + w1, QLatin1Char('=')) + QLatin1Char('\n')).toUtf8();
    file->write(rule);
    whole += rule;
}

bool CLoggerPrivate::writeRecord(const QString& path, int level, const QString& location,
                                 const QDateTime& time, const QString& message, int kind)
{
    // A line feed that ends the message is the tool's own habit and gives
    // the record's closing blank line, as it always did.
    if (message.endsWith(QLatin1Char('\n')))
        return writeMessage(path, level, location, time,
                            CLogger::escaped(message.left(message.size() - 1)) + QLatin1Char('\n'), kind);
    return writeMessage(path, level, location, time, CLogger::escaped(message), kind);
}

bool CLoggerPrivate::writeLines(const QString& path, int level, const QString& location,
                                const QDateTime& time, const QStringList& lines, int kind)
{
    QString message;
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            message += QLatin1Char('\n');
        message += CLogger::escaped(lines.at(i));
    }
    return writeMessage(path, level, location, time, message, kind);
}

bool CLoggerPrivate::writeMessage(const QString& path, int level, const QString& location,
                                  const QDateTime& time, const QString& message, int kind)
{
    QFile* file = m_files.value(path);
    if (!file)
        return false;
    const QString levelName = CLogger::levelText(level);
    const QString stamp = timeStamp(time);
    QByteArray record;
    switch (m_style) {
        case 1:
            writeTableRecord(file, levelName, location, stamp, message, record);
            break;
        case 2:
            writeBlockRecord(file, levelName, location, stamp, message, record);
            break;
        default:
            record = lineRecord(levelName, location, stamp, message);
            file->write(record);
            break;
    }
    file->flush();
    if (kind > 0) {
        collectAudit(record, kind);
        forwardAudit(kind);
    }
    return true;
}

QByteArray* CLoggerPrivate::bufferForKind(int kind)
{
    switch (kind) {
        case 1:
            return &m_bufferA;
        case 6:
        case 7:
            return &m_bufferB;
        case 8:
            return &m_bufferC;
        default:
            return nullptr;
    }
}

QByteArray CLoggerPrivate::auditBuffer(int kind) const
{
    QByteArray* buffer = const_cast<CLoggerPrivate*>(this)->bufferForKind(kind);
    return buffer ? *buffer : QByteArray();
}

void CLoggerPrivate::collectAudit(const QByteArray& record, int kind)
{
    QByteArray* buffer = bufferForKind(kind);
    if (!buffer)
        return;
    if (buffer->isEmpty())
        buffer->append(m_versionHeader.toUtf8());
    buffer->append(record);
}

// Hands the buffer's current content to the audit log. Only the bytes handed
// over leave the buffer: records gathered meanwhile (the audit log's own
// warnings) stay, behind a fresh version header.
void CLoggerPrivate::handOver(QByteArray* buffer, int kind)
{
    const QByteArray taken = *buffer;
    m_auditBusy = true;
    const bool sent = m_auditLog->log(QString::fromUtf8(taken), kind);
    m_auditBusy = false;
    if (!sent)
        return;
    buffer->remove(0, taken.size());
    if (!buffer->isEmpty())
        buffer->prepend(m_versionHeader.toUtf8());
}

void CLoggerPrivate::forwardAudit(int kind)
{
    // While the audit log works, records are only gathered: forwarding does
    // not re-enter it.
    if (m_auditBusy || kind == 6)
        return;
    QByteArray* buffer = bufferForKind(kind);
    if (!buffer || buffer->size() <= 1024)
        return;
    // After the first flush the buffers are handed on as they fill.
    if (!m_auditLog && m_flushed)
        ensureAuditLog();
    if (m_auditLog && m_auditLog->isInitialised())
        handOver(buffer, kind);
}

void CLoggerPrivate::ensureAuditLog()
{
    if (m_auditLog)
        return;
    m_auditBusy = true;
    m_auditLog = new CAuditLog;
    m_auditBusy = false;
}

void CLoggerPrivate::flushAudit()
{
    if (m_auditBusy)
        return;
    m_flushed = true;
    // The audit log, and with it the feeder's channel to the processor, is
    // made for text to send, never for empty buffers.
    if (!m_auditLog && m_bufferA.isEmpty() && m_bufferB.isEmpty() && m_bufferC.isEmpty())
        return;
    ensureAuditLog();
    if (!m_auditLog->isInitialised())
        return;
    const struct {
        QByteArray* buffer;
        int kind;
    } order[] = {{&m_bufferA, 1}, {&m_bufferB, 7}, {&m_bufferC, 8}};
    for (const auto& entry : order) {
        if (!entry.buffer->isEmpty())
            handOver(entry.buffer, entry.kind);
    }
}

void CLoggerPrivate::audit(const QString& message, int result, const QString& text, bool withSuffix,
                           int destinations)
{
    if (!m_auditLog || m_auditBusy)
        return;
    m_auditBusy = true;
    m_auditLog->logMessage(message, result, text, withSuffix, destinations);
    m_auditBusy = false;
}
