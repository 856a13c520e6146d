// CGlobal: whole-file text reads and writes, file removal.
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "global.h"

bool CGlobal::readTextFile(QString& content, const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    content = stream.readAll();
    return true;
}

bool CGlobal::writeTextFile(const QString& text, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // A failed or short write is a failure: the caller must not take a
    // truncated file for a written one.
    const qint64 written = file.write(bytes);
    const bool flushed = file.flush();
    file.close();
    return written == bytes.size() && flushed && file.error() == QFileDevice::NoError;
}

bool CGlobal::removeFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    // Owner write at most, and never through a link to its target.
    if (!info.isSymLink())
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    return QFile::remove(path);
}
