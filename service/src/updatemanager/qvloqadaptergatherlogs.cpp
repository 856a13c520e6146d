/*
 * Runs a log-gathering script, finds the archive it made and hands back the path of that archive,
 * renamed with the caller's prefix and readable by its owner only. The script comes from the
 * update manager's directory if it was verified and the directory passes its check, otherwise from
 * the application directory. The archive's name is taken from the script's output and must be a
 * file in the script's own directory. On request the archive is also copied to the log area, where
 * older archives are then pruned. The offline variant goes the same way with fixed choices.
 */
#include "updatemanager/qvloqadapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

// Five minutes, in milliseconds.
const int kGatherlogsTimeoutMs = 300000;
const int kKeptArchives = 6;
const QString kScriptName = QStringLiteral("gatherlogs.sh");
const QString kLogAreaName = QStringLiteral("logs");

// The archive name as the script prints it; "." also takes line breaks.
const QRegularExpression kArchivePattern(
    QStringLiteral("(QVLOQ_Logs_.+zip|QVLOQ_Logs_.+tar.gz|LOQ_KIV_Logs_.+zip|LOQ_KIV_Logs_.+tar.gz)"),
    QRegularExpression::DotMatchesEverythingOption);

// The archive the output names: the first match of the first line that holds
// one, taken only as a file name of the archive directory.
QString findArchiveName(const QByteArray& output, const QString& archiveDirectory)
{
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = kArchivePattern.match(line);
        if (!match.hasMatch())
            continue;
        // The line "created QVLOQ_Logs_a.zip done" gives "QVLOQ_Logs_a.zip". The match is greedy,
        // so it runs to the last "zip" or "tar.gz" of the line.
        const QString name = match.captured(1);
        // A slash could lead out of the archive directory. A refused name ends the search; later
        // lines are not tried.
        if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
            return QString();
        if (!QFileInfo(QDir(archiveDirectory).filePath(name)).isFile())
            return QString();
        return name;
    }
    return QString();
}

// Removes the oldest kept archives of the log area while more than six remain.
void pruneLogArea(const QString& logArea)
{
    // An underscore must come before LOQ_KIV_Logs_, so only archives renamed with a prefix match;
    // one still under the script's own name is left alone.
    const QStringList kept = {QStringLiteral("*_*LOQ_KIV_Logs_*.zip"),
                              QStringLiteral("*_*LOQ_KIV_Logs_*.tar.gz")};
    const QFileInfoList archives =
        QDir(logArea).entryInfoList(kept, QDir::Files | QDir::NoSymLinks, QDir::Time);
    // The list is sorted newest first, so indexes 0 to 5 stay. With eight archives, those at 6 and
    // 7 are removed. A failed removal is logged and the loop goes on.
    for (int i = kKeptArchives; i < archives.size(); ++i) {
        if (!CGlobal::removeFile(archives[i].absoluteFilePath()))
            KIV_WARN(QStringLiteral("Unable to remove old logs file %1").arg(archives[i].absoluteFilePath()));
    }
}

}  // namespace

// archivePath is set only once the archive is renamed and private; on a false return it keeps the
// caller's value. A failed copy to the log area does not make the call fail.
bool CQVLOQAdapter::gatherlogs(const QString& prefix, bool managerScriptVerified, bool moveToLogArea,
                               const QString& updateManagerDirectory, QString& archivePath,
                               bool includeToolLogs, bool debugLogDirectory)
{
    const QString applicationDirectory = CGlobal::applicationDirectory.absolutePath();
    const QString managerScript = QDir(updateManagerDirectory).filePath(kScriptName);
    const QString applicationScript = QDir(applicationDirectory).filePath(kScriptName);
    const bool managerScriptExists = QFile::exists(managerScript);
    const bool applicationScriptExists = QFile::exists(applicationScript);
    KIV_INFO(QStringLiteral("file exists %1\n").arg(managerScriptExists ? 1 : 0));
    KIV_INFO(QStringLiteral("app file exists %1").arg(applicationScriptExists ? 1 : 0));

    // The update manager's script runs as root: only one the caller verified
    // in this run, from a directory of root's that nobody else can write,
    // checked again right before it runs.
    bool managerScriptUsable = managerScriptExists && managerScriptVerified;
    if (managerScriptExists && !managerScriptVerified) {
        KIV_INFO(QStringLiteral("%1 was not verified in this run; it is not run").arg(managerScript));
    } else if (managerScriptUsable) {
        QString refusal;
        if (!CGlobal::checkedDirectory(updateManagerDirectory, refusal, false)) {
            KIV_WARN(QStringLiteral("%1 is not run: %2").arg(managerScript, refusal));
            // A refused directory does not end the call: the choice below falls back to the
            // application's script.
            managerScriptUsable = false;
        }
    }

    QString script;
    // The script's own directory is also where the archive is looked for, renamed and copied from,
    // so the two must be chosen together.
    QString archiveDirectory;
    if (managerScriptUsable) {
        script = managerScript;
        archiveDirectory = QDir(updateManagerDirectory).absolutePath();
    } else if (applicationScriptExists) {
        script = applicationScript;
        archiveDirectory = applicationDirectory;
    } else {
        KIV_WARN(QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
        return false;
    }

    QStringList arguments;
    if (debugLogDirectory) {
        QString path = CGlobal::workDirectory.canonicalPath();
        // canonicalPath() is empty when the directory does not exist. Without the fallback the
        // argument would become "/loq", directly below the root.
        if (path.isEmpty()) {
            KIV_INFO(QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog")
                         .arg(updateManagerDirectory));
            path = updateManagerDirectory;
        }
        path += QStringLiteral("/loq");
        KIV_INFO(QStringLiteral("Path for loq debug log directory: %1").arg(path));
        arguments << QStringLiteral("--debuglogdir") << path;
    }
    if (includeToolLogs)
        arguments << QStringLiteral("-kivlogs");

    KIV_INFO(QStringLiteral("In gatherlogs(); programName=%1 argList=%2")
                 .arg(script, arguments.join(QLatin1Char(' '))));
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 0;
    if (!CGlobal::runProcessWithTimeout(archiveDirectory, script, arguments, output, errorOutput, exitCode,
                                        kGatherlogsTimeoutMs)) {
        KIV_WARN(QStringLiteral("Error while running gatherlogs process"));
        return false;
    }

    const QString name = findArchiveName(output, archiveDirectory);
    if (name.isEmpty()) {
        KIV_WARN(QStringLiteral("Error while locating logs file \n"));
        return false;
    }

    // Prefix "A1" and "LOQ_KIV_Logs_x.tar.gz" give "A1_LOQ_KIV_Logs_x.tar.gz", the form that the
    // copy pattern below and pruneLogArea look for.
    const QString newName = QStringLiteral("%1_%2").arg(prefix, name);
    const QString from = QDir(archiveDirectory).filePath(name);
    const QString to = QDir(archiveDirectory).filePath(newName);
    // Both names lie in the same directory, and an existing file of the new name is replaced.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        KIV_WARN(QStringLiteral("Unable to rename logs file %1 to %2: %3")
                     .arg(from, to, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // The archive holds the logs: root's only, set on the file itself.
    const int archive =
        ::open(QFile::encodeName(to).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    // The type check and the mode change go through one descriptor, so they concern the same file
    // even if the name is replaced meanwhile. A link fails at the open, and O_NONBLOCK keeps a
    // pipe of that name from blocking it.
    const bool madePrivate = archive >= 0 && ::fstat(archive, &status) == 0 && S_ISREG(status.st_mode) &&
                             ::fchmod(archive, 0600) == 0;
    if (archive >= 0)
        ::close(archive);
    if (!madePrivate) {
        KIV_WARN(QStringLiteral("Unable to make the logs file %1 private").arg(to));
        // An archive that cannot be made private is removed, not left readable by others.
        CGlobal::removeFile(to);
        return false;
    }
    archivePath = to;
    KIV_INFO(QStringLiteral("Logs file name: %1").arg(archivePath));

    if (moveToLogArea) {
        const QString logArea = CGlobal::logDirectory.filePath(kLogAreaName);
        // Only tar.gz archives of the LOQ_KIV_Logs_ form with this prefix are copied.
        const QStringList moved = {prefix + QStringLiteral("_*LOQ_KIV_Logs_*.tar.gz")};
        if (!CGlobal::copyDirectory(archiveDirectory, logArea, moved, false, false, true, QStringList(), 0))
            KIV_ERROR(QStringLiteral("Gatherlogs copy failed\n"));
        else
            KIV_INFO(QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(logArea));
        // Pruning runs even after a failed copy. archivePath still names the archive in the
        // script's directory, not the copy.
        pruneLogArea(logArea);
    }
    return true;
}

// Passes the manager's script as not verified, so only the application's script can run here, and
// nothing is copied to the log area.
bool CQVLOQAdapter::gatherOfflineArchive(const QString& prefix, const QString& updateManagerDirectory,
                                         QString& archivePath)
{
    // The build's naming decides whether the script is given a debug log directory. The update
    // manager's directory serves for this test and as the fallback for that path.
    const bool newNaming = isNewNamingBuild(updateManagerDirectory);
    return gatherlogs(prefix, false, false, updateManagerDirectory, archivePath, true, newNaming);
}
