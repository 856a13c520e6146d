/*
 * Keeps a list of directory paths in a text file and answers whether a given path is on it or is
 * one of the defaults. Paths are normalised before they are stored and again when read, so plain
 * string comparison is enough. remember() and forget() read the whole list, change it in memory
 * and write it back only when something changed.
 */
#include "commands/stagingdirectoryrecord.h"

#include <QDir>
#include <QFileInfo>

#include "commands/stagingdirectoryrule.h"
#include "platform/constants.h"
#include "platform/global.h"

namespace {

const qint64 kRecordLimit = 64 * 1024;

}  // namespace

QString CStagingDirectoryRecord::recordPath()
{
    return CStagingDirectoryRule::kInstallDirectory + QStringLiteral("/vital/stagingdirectories");
}

QStringList CStagingDirectoryRecord::defaultDirectories()
{
    QString temporary;
    CGlobal::tempPath(temporary);
    return {CStagingDirectoryRule::normalised(QDir(temporary).filePath(DEFAULT_STAGING_DIRECTORY_NAME)),
            CStagingDirectoryRule::normalised(
                CGlobal::workDirectory.absoluteFilePath(DEFAULT_STAGING_DIRECTORY_NAME))};
}

QStringList CStagingDirectoryRecord::recorded()
{
    QByteArray bytes;
    QString error;
    // A record that does not exist yet reads as an empty list, so the first remember() starts a
    // new one.
    if (!CGlobal::readBoundedFile(recordPath(), kRecordLimit, bytes, error))
        return QStringList();
    QStringList out;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << CStagingDirectoryRule::normalised(line);
    return out;
}

bool CStagingDirectoryRecord::write(const QStringList& directories, QString& error)
{
    const QString directory = QFileInfo(recordPath()).absolutePath();
    // The directory has to pass this check before the record is put into it; otherwise nothing is
    // written and error holds the reason.
    if (!CGlobal::checkedDirectory(directory, error))
        return false;
    QByteArray bytes;
    for (const QString& entry : directories)
        bytes += entry.toUtf8() + '\n';
    return CGlobal::replaceFile(recordPath(), bytes, error);
}

bool CStagingDirectoryRecord::isKnown(const QString& directory)
{
    if (directory.isEmpty())
        return false;
    const QString clean = CStagingDirectoryRule::normalised(directory);
    // The defaults are known without a record, so they are recognised even when the file is
    // absent.
    return defaultDirectories().contains(clean) || recorded().contains(clean);
}

bool CStagingDirectoryRecord::remember(const QString& directory, QString& error)
{
    const QString clean = CStagingDirectoryRule::normalised(directory);
    // Keeps duplicates out of the file, and the default directories too, as isKnown() already
    // answers for them.
    if (isKnown(clean))
        return true;
    QStringList directories = recorded();
    directories << clean;
    return write(directories, error);
}

bool CStagingDirectoryRecord::forget(const QString& directory, QString& error)
{
    QStringList directories = recorded();
    // A path that was not recorded is a success without a write. removeAll() also drops repeated
    // lines for the same path.
    if (directories.removeAll(CStagingDirectoryRule::normalised(directory)) == 0)
        return true;
    return write(directories, error);
}

bool CStagingDirectoryRecord::isEmptyDirectory(const QString& directory)
{
    // System entries are needed to list broken links, sockets and the like. A directory that does
    // not exist lists nothing either and gives true, so existence has to be checked separately.
    return QDir(directory)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}
