/*
 * Empties the staging directory after a series of checks, each of which can end the run before the
 * emptying starts. The gate on the request status comes first, then the check for a running update
 * manager, then the rule on the path and the taking of the place. The path is read from the stored
 * settings and may be switched on the way, so the later steps work on the local value and not on
 * the one first read.
 */
#include "commands/clearstagingdirectorycommandexecutor.h"

#include <QDir>
#include <QFileInfo>

#include "commands/stagingdirectoryplace.h"
#include "commands/stagingdirectoryrecord.h"
#include "commands/stagingdirectoryrule.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"

namespace {

const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");
const QString FAILED = QStringLiteral("Failed to clear staging directory");

bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// The facade is copied here, so metadata must not be null. The base keeps the pointer as well and
// uses it for its own reads, such as the one in refuseWhileUpdateManagerRuns.
CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool backgroundRun,
                                                                             bool silentRun,
                                                                             CKIVMetadataInterface* metadata,
                                                                             bool chainedRun,
                                                                             bool zemQueuedUpdate)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_metadataCopy(*metadata),
      m_chainedRun(chainedRun),
      m_zemQueuedUpdate(zemQueuedUpdate)
{
}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    const QString status = m_metadataCopy.getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    // A status that is not named below, an empty one included, leaves the command allowed.
    // "Staged" passes inside a chain, where the same status refuses the typed command.
    bool allowed = true;
    // The verification after the reboot still needs the staged files.
    if (sameWord(status, QStringLiteral("Staging")) || sameWord(status, QStringLiteral("Installing")) ||
        sameWord(status, QStringLiteral("InstalledPendingReboot")) ||
        sameWord(status, QStringLiteral("Activating")))
        allowed = m_zemQueuedUpdate;
    else if (sameWord(status, QStringLiteral("Staged")))
        allowed = m_chainedRun || m_zemQueuedUpdate;
    if (!allowed)
        displayMessage(
            QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in this state")
                .arg(status),
            true, true, Information, 0);
    return allowed;
}

int CClearStagingDirectoryCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // What the update manager of a run still running reads stays.
    if (refuseWhileUpdateManagerRuns(QStringLiteral("Clearing the staging directory")))
        return 1;
    QString directory = m_metadataCopy.getString(TOOL_NAMESPACE, KEY_STAGING_DIRECTORY);
    KIV_INFO(QStringLiteral("Clearing staging directory %1").arg(directory));

    const QString oldLocation = CGlobal::legacyToolDirectory.filePath(DEFAULT_STAGING_DIRECTORY_NAME);
    // Only the letter case is ignored: the stored path must otherwise be spelled exactly as the
    // legacy default to be switched to the work directory.
    if (sameWord(directory, oldLocation)) {
        KIV_INFO(QStringLiteral("Updating branded staging directory to debranded one"));
        directory = CGlobal::workDirectory.absoluteFilePath(DEFAULT_STAGING_DIRECTORY_NAME);
        KIV_INFO(QStringLiteral("The new staging directory is: %1").arg(directory));
        // A failed write is only logged and this run goes on with the new path; the setting keeps
        // the old one, so the next run makes the switch again.
        if (m_metadataCopy.setString(TOOL_NAMESPACE, KEY_STAGING_DIRECTORY, directory) != 0)
            KIV_INFO(QStringLiteral("Failed to update the new staging directory in RIS"));
    }

    // isDir() follows links, so a link whose target is gone is let through by isSymLink() and
    // judged by the rule below. A path with nothing there returns 0: there is nothing to clear,
    // and a chain can go on.
    if (!QFileInfo(directory).isDir() && !QFileInfo(directory).isSymLink()) {
        displayMessage(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(directory),
                       true, true, Error, 0);
        return 0;
    }
    // The whole tree goes: only a path that may be a staging directory. A
    // default one that the rule refuses (a link laid in its place) is left
    // as it is, below.
    QString reason;
    const bool allowed = CStagingDirectoryRule::allows(directory, &reason);
    if (!allowed && !CStagingDirectoryRecord::defaultDirectories().contains(
                        CStagingDirectoryRule::normalised(directory))) {
        KIV_INFO(QStringLiteral("Staging directory %1 is not cleared: %2").arg(directory, reason));
        displayMessage(FAILED, true, true, Error, 0);
        return 1;
    }
    // Another user's directory (or one reached through a link, or that
    // others can write) is left to them: staging moves into the tool's own.
    const QString ruleReason = reason;
    QString note;
    // A default directory that the rule refused gets past this point only when take succeeds and
    // also leaves a note; success with an empty note still ends in the refusal.
    if (!CStagingDirectoryPlace::take(m_metadataCopy, directory, false, note, reason) ||
        (!allowed && note.isEmpty())) {
        // The reason variable was passed to take as well, so the rule's own reason was saved
        // before the call. It is the one logged when the rule refused and no note was left;
        // otherwise take's reason is.
        KIV_INFO(QStringLiteral("Staging directory %1 is not cleared: %2")
                     .arg(directory, allowed || !note.isEmpty() ? reason : ruleReason));
        displayMessage(FAILED, true, true, Error, 0);
        return 1;
    }
    if (!note.isEmpty())
        displayMessage(note, true, true, Information, 0);
    // Root's own directory, reached through no link, emptied without
    // following one.
    if (CGlobal::freshDirectory(directory, reason)) {
        displayMessage(QStringLiteral("Cleared Staging directory"), true, true, Information, 0);
        return 0;
    }
    KIV_INFO(QStringLiteral("Staging directory %1 is not cleared: %2").arg(directory, reason));
    displayMessage(FAILED, true, true, Error, 0);
    return 1;
}
