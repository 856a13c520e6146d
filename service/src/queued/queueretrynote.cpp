/*
 * Keeps a short list of URIs in memory and mirrors it in a text file. The constructor loads the
 * list once, lookups are answered from memory alone, and a change that alters the list rewrites
 * the file before it returns. The change stays in memory even when that write fails, so the
 * returned bool speaks of the file and not of the list.
 */
#include "queued/queueretrynote.h"

#include <QFile>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

// A queue of many entries, each URI well under a kilobyte.
const qint64 kNoteBytes = 256 * 1024;

}  // namespace

QString CQueueRetryNote::path()
{
    return CGlobal::logDirectory.filePath(QStringLiteral("queueretry.note"));
}

CQueueRetryNote::CQueueRetryNote()
{
    if (!QFile::exists(path()))
        return;
    QByteArray bytes;
    QString error;
    if (!CGlobal::readBoundedFile(path(), kNoteBytes, bytes, error)) {
        KIV_WARN(QStringLiteral("Unable to read %1: %2").arg(path(), error));
        return;
    }
    // Blank lines, such as the one after the final newline, and repeated URIs are dropped here, so
    // the loaded list holds trimmed, distinct entries.
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString uri = line.trimmed();
        if (!uri.isEmpty() && !m_entries.contains(uri))
            m_entries << uri;
    }
}

bool CQueueRetryNote::contains(const QString& uri) const
{
    return !uri.isEmpty() && m_entries.contains(uri);
}

bool CQueueRetryNote::add(const QString& uri)
{
    if (uri.isEmpty() || m_entries.contains(uri))
        return true;
    // One URI a line: a URI that would break its line is not noted.
    for (const QChar c : uri) {
        if (c.category() == QChar::Other_Control) {
            KIV_WARN(
                QStringLiteral("A task queue entry whose URI holds a control character is not noted for "
                               "a retry"));
            return false;
        }
    }
    m_entries << uri;
    return save();
}

bool CQueueRetryNote::remove(const QString& uri)
{
    // removeAll gives the number of entries taken out; at zero the list is unchanged and the file
    // is not rewritten.
    if (!m_entries.removeAll(uri))
        return true;
    return save();
}

bool CQueueRetryNote::save()
{
    if (m_entries.isEmpty()) {
        if (QFile::exists(path()) && !CGlobal::removeFile(path())) {
            KIV_WARN(QStringLiteral("Unable to remove %1").arg(path()));
            return false;
        }
        return true;
    }
    QString error;
    if (CGlobal::replaceFile(path(), m_entries.join(QLatin1Char('\n')).toUtf8() + '\n', error))
        return true;
    KIV_WARN(QStringLiteral("Unable to write %1: %2").arg(path(), error));
    return false;
}
