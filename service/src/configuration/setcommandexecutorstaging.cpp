// CSetCommandExecutor: the staging-directory change. Trees are created,
// copied and removed as root, so the new directory and the previous one
// both go through the shared staging-directory rule, neither may lie inside
// the other, and nothing is followed through a link.
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>

#include "commands/stagingdirectoryrecord.h"
#include "commands/stagingdirectoryrule.h"
#include "configuration/setcommandexecutor.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"

namespace {

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The path as the rule compares it, and its resolved form where it exists.
QStringList forms(const QString& path)
{
    QStringList out{CStagingDirectoryRule::normalised(path)};
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (!resolved.isEmpty() && !out.contains(resolved))
        out << resolved;
    return out;
}

bool within(const QString& path, const QString& directory)
{
    if (path == directory)
        return true;
    const QString prefix = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
    return path.startsWith(prefix);
}

bool isLink(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

bool CSetCommandExecutor::stagingDirectoryAllowed(const QString& previous, const QString& directory)
{
    QString reason;
    if (!CStagingDirectoryRule::allows(directory, &reason)) {
        KIV_INFO(QStringLiteral("Staging directory %1 refused: %2").arg(directory, reason));
        return false;
    }
    if (!previous.isEmpty()) {
        for (const QString& a : forms(directory)) {
            for (const QString& b : forms(previous)) {
                if (within(a, b) || within(b, a)) {
                    KIV_INFO(
                        QStringLiteral("Staging directory %1 refused: it and the previous one %2 lie inside "
                                       "each other")
                            .arg(directory, previous));
                    return false;
                }
            }
        }
    }
    struct stat status;
    if (::lstat(QFile::encodeName(directory).constData(), &status) == 0 &&
        (!S_ISDIR(status.st_mode) || status.st_uid != 0)) {
        KIV_INFO(
            QStringLiteral("Staging directory %1 refused: not a directory owned by root").arg(directory));
        return false;
    }
    return true;
}

bool CSetCommandExecutor::setStagingDirectory(const QString& previous, const QString& directory,
                                              CHIntent& tool, QString& texts, bool& removePrevious)
{
    // A restore of the tool's own backup keeps the directory the backup
    // names, files and all, when it is root's alone (it may hold the last
    // stage's files, put there by an older installation); one that is not
    // is refused alone, and the restore goes on with the other settings.
    const bool restore = restoresOwnBackup();
    QString why;
    const auto refuse = [&](const QString& text, const QString& reason) {
        if (!restore) {
            texts += QStringLiteral("Failed to set StagingDirectory: %1\n").arg(text);
            return false;
        }
        displayMessage(QStringLiteral("StagingDirectory %1 of the backup is not restored: %2; the staging "
                                      "directory stays %3")
                           .arg(directory, reason, previous),
                       true, true, Error, 0);
        return false;
    };
    // The file system tells letter case apart: only the same path is no change.
    if (CStagingDirectoryRule::normalised(directory) == CStagingDirectoryRule::normalised(previous)) {
        QString error;
        if (restore && CGlobal::checkedDirectory(directory, why, false) &&
            !CStagingDirectoryRecord::remember(directory, error))
            KIV_ERROR(QStringLiteral("Staging directory %1 could not be recorded: %2").arg(directory, error));
        displayMessage(QStringLiteral("Set StagingDirectory: %1\n").arg(directory), true, true, Information,
                       0);
        return true;
    }
    const QString state = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    if (directory.startsWith(QLatin1Char('\\')))
        return refuse(QStringLiteral("Target directory cannot be a UNC path"), QStringLiteral("a UNC path"));
    if (!stagingDirectoryAllowed(previous, directory))
        return refuse(QStringLiteral("Target directory is not allowed"),
                      QStringLiteral("the directory is not allowed"));
    if (!QFileInfo::exists(directory) && ::mkdir(QFile::encodeName(directory).constData(), 0700) != 0)
        return refuse(QStringLiteral("Target directory could not be created"),
                      QStringLiteral("it could not be created"));
    // Staged files are copied there and programs later run from there: only
    // a directory of root's along its path that nobody else can write.
    if (!CGlobal::checkedDirectory(directory, why, false)) {
        KIV_ERROR(QStringLiteral("Staging directory %1 refused: %2").arg(directory, why));
        return refuse(QStringLiteral("Target directory is not allowed"), why);
    }
    if (!restore) {
        // The tool later empties and removes this directory with everything
        // in it: only one it made or finds empty (hidden entries count),
        // from the command line and from a user's import alike. A
        // self-update's import brings back a directory the tool already
        // knows, staged files and all.
        const bool known = m_selfUpdate && CStagingDirectoryRecord::isKnown(directory);
        if (!known && !CStagingDirectoryRecord::isEmptyDirectory(directory)) {
            texts += QStringLiteral("Failed to set StagingDirectory: Target directory is not empty\n");
            return false;
        }
    }
    QString error;
    if (!CStagingDirectoryRecord::remember(directory, error)) {
        KIV_ERROR(QStringLiteral("Staging directory %1 could not be recorded: %2").arg(directory, error));
        if (restore)
            return refuse(QString(), QStringLiteral("it could not be recorded"));
        texts += QStringLiteral("Failed to set StagingDirectory\n");
        return false;
    }
    if (same(state, "Staged") || same(state, "Scheduled") || same(state, "InstalledPendingReboot")) {
        if (!CGlobal::copyDirectory(previous, directory, QStringList(), true, false, false, QStringList(), 0))
            return refuse(QStringLiteral("Copy operation Failed"),
                          QStringLiteral("the staged components could not be copied into it"));
        texts += QStringLiteral("Staged components moved to %1\n").arg(directory);
    }
    if (!tool.setString(QStringLiteral("StagingDirectory"), directory)) {
        texts += QStringLiteral("Failed to set StagingDirectory\n");
        return false;
    }
    texts += QStringLiteral("Set StagingDirectory: %1\n").arg(directory);
    removePrevious = true;
    return true;
}

void CSetCommandExecutor::removePreviousStagingDirectory(const QString& previous)
{
    const bool link = isLink(previous);
    if (!link && !QFileInfo::exists(previous))
        return;
    bool removed = false;
    if (link) {
        // The link itself; the tree it names stays.
        removed = QFile::remove(previous);
    } else {
        QString reason;
        if (!CStagingDirectoryRule::allows(previous, &reason)) {
            KIV_INFO(QStringLiteral("Previous staging directory %1 not removed: %2").arg(previous, reason));
        } else if (!CStagingDirectoryRecord::isKnown(previous)) {
            // Another's directory (or one an earlier installation set): its
            // files are not the tool's to delete.
            displayMessage(
                QStringLiteral("Previous staging directory %1 is kept: it was not made by this tool")
                    .arg(previous),
                true, true, Information, 0);
            return;
        } else {
            removed = CGlobal::removeDirectory(previous);
        }
    }
    QString error;
    if (removed && !CStagingDirectoryRecord::forget(previous, error))
        KIV_ERROR(QStringLiteral("Staging directory %1 stays recorded: %2").arg(previous, error));
    if (removed)
        displayMessage(QStringLiteral("Previous staging directory %1 deleted").arg(previous), true, true,
                       Information, 0);
    else
        displayMessage(QStringLiteral("Failed to remove previous staging directory %1").arg(previous), true,
                       true, Error, 0);
}
