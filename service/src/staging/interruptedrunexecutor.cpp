#include "staging/interruptedrunexecutor.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/mounttable.h"
#include "platform/updatemanagerprocess.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"
#include "staging/requestownerlock.h"
#include "staging/stagecommandexecutor.h"
#include "staging/stagerunmark.h"
#include "updatemanager/qvloqadapter.h"

namespace {

const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kUpdateManagerPid = QStringLiteral("QVLOQPID");
const QString kVerify = QStringLiteral("Verify");
const QString kSelfUpdate = QStringLiteral("IsSelfUpdate");
const QString kAdditionalMessageIds = QStringLiteral("AdditionalMessageIDs");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");
// Where the stage mounts the bundle when the host mounted nothing itself.
const QString kBundleMountPoint = QStringLiteral("/media/qvkivvmediaiso");
const int kRecoveryStageFailed = 57;
const int kRecoveryDeployFailed = 58;

bool sameText(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

CInterruptedRunExecutor::CInterruptedRunExecutor(bool backgroundRun, bool silentRun,
                                                 CKIVMetadataInterface* metadata, CRISAdapter* adapter,
                                                 CRISInterface* risInterface, bool offlineEnvironment,
                                                 CCommandExecutorSharedPtr finish,
                                                 CCommandExecutorSharedPtr verification)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_adapter(adapter),
      m_risInterface(risInterface),
      m_offlineEnvironment(offlineEnvironment),
      m_finish(finish),
      m_verification(verification)
{
}

CInterruptedRunExecutor::~CInterruptedRunExecutor() = default;

void CInterruptedRunExecutor::reportRecovery(CKIVMetadataInterface* metadata, const QString& stateBefore,
                                             bool selfUpdateBefore)
{
    const QString state = metadata->getString(SETTINGS_NAMESPACE, kRequestStatus);
    const QString message = metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"));
    QString line;
    if (sameText(stateBefore, "Installing")) {
        if (sameText(state, "InstalledPendingReboot"))
            line = QStringLiteral(
                "The interrupted deployment was completed: a reboot is required to activate the components");
        else if (sameText(state, "Activated"))
            line = QStringLiteral("The interrupted deployment was completed and activated");
        else if (sameText(state, "Installing"))
            line = QStringLiteral("The interrupted deployment could not be completed: Deploy:%1").arg(state);
        else
            line = QStringLiteral("The interrupted deployment was completed: Deploy:%1 (%2)")
                       .arg(state, message);
    } else if (selfUpdateBefore) {
        line = QStringLiteral("The interrupted self-update of KIV was completed: Deploy:%1").arg(state);
    } else {
        line = QStringLiteral("The interrupted initialisation after the installation of KIV was completed");
    }
    CGlobal::printToConsole(line, true);
    KIV_INFO(line);
}

void CInterruptedRunExecutor::reportVerification(CKIVMetadataInterface* metadata)
{
    const QString state = metadata->getString(SETTINGS_NAMESPACE, kRequestStatus);
    const QString line =
        sameText(state, "Activated")
            ? QStringLiteral("The interrupted verification was completed: the components are activated")
            : QStringLiteral("The interrupted verification was completed: Deploy:%1 (%2)")
                  .arg(state, metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("MessageID")));
    CGlobal::printToConsole(line, true);
    KIV_INFO(line);
}

int CInterruptedRunExecutor::completeInterruptedFinish()
{
    if (!sameText(m_metadata->getString(SETTINGS_NAMESPACE, kRequestStatus), "Installing"))
        return 0;
    // The number a deploy finish waits for: a deployment handed over to it.
    int pid = 0;
    try {
        pid = m_metadata->getInteger(TOOL_NAMESPACE, kUpdateManagerPid);
    } catch (...) {
        pid = 0;
    }
    // Else a deploy of this tool that was killed while its update manager
    // ran (recorded in the tool's own state).
    CUpdateManagerProcess::Record run;
    const bool deployRecorded =
        pid <= 0 && CUpdateManagerProcess::read(run) && run.run == QLatin1String("Deploy");
    // A queued update in progress is the queued road's to finish.
    if ((pid <= 0 && !deployRecorded) || (m_risInterface && m_risInterface->isQueuedUpdateInProgress()))
        return 0;
    // A live finish or deploy holds the lock for as long as the state is its own.
    const CRequestOwnerLock owner;
    if (!owner.held())
        return 0;
    if (updateManagerOfRunAlive()) {
        KIV_INFO(QStringLiteral("Request state is Installing and the update manager is still running"));
        return 0;
    }
    if (deployRecorded) {
        // Only results the update manager wrote after it started: without
        // them the deployment is settled as interrupted.
        const QString staging = m_metadata->getString(TOOL_NAMESPACE, kStagingDirectory);
        const QFileInfo results(
            CQVLOQAdapter::getInstallDetailsFile(CQVLOQAdapter::isNewNamingBuild(staging)));
        const QFileInfo record(CUpdateManagerProcess::path());
        if (!results.isFile() || results.lastModified() < record.lastModified()) {
            KIV_INFO(QStringLiteral("The update manager of the interrupted deployment left no results"));
            return 0;
        }
        KIV_ERROR(
            QStringLiteral("Request state Installing was left by a deploy killed while its update "
                           "manager ran; it is completed from the update manager's results"));
    } else {
        KIV_ERROR(
            QStringLiteral("Request state Installing was left by an interrupted deploy finish; it is "
                           "completed from the update manager's results"));
    }
    if (!m_finish)
        return 1;
    const int result = m_finish->execute();
    KIV_INFO(QStringLiteral("The completion of the interrupted deploy finish ended with %1").arg(result));
    if (!m_backgroundRun)
        reportRecovery(m_metadata, QStringLiteral("Installing"), false);
    return result;
}

void CInterruptedRunExecutor::settleVerification()
{
    if (!sameText(m_metadata->getString(TOOL_NAMESPACE, kVerify), "verifying"))
        return;
    // A live verification holds its lock for as long as the marker is its own.
    const CRequestOwnerLock owner(CRequestOwnerLock::Verification);
    if (!owner.held())
        return;
    if (CGlobal::isUpdateManagerServiceRunning() || CUpdateManagerProcess::recordedRunAlive()) {
        KIV_INFO(QStringLiteral("Verify is verifying and the update manager is still running"));
        return;
    }
    // A verify killed after its update manager ended ends as its results say.
    if (m_verification) {
        const int completed = m_verification->execute();
        if (completed != -1) {
            KIV_INFO(QStringLiteral("The completion of the interrupted verification ended with %1")
                         .arg(completed));
            if (!m_backgroundRun)
                reportVerification(m_metadata);
            return;
        }
    }
    CUpdateManagerProcess::clearEnded();
    // The value the run replaced, as its note gives it (one word); the
    // default marker when the note is missing or names no value a
    // verification may start from.
    QString previous = CRequestOwnerLock::readNote(CRequestOwnerLock::Verification);
    static const QRegularExpression word(QStringLiteral("^[A-Za-z]{1,32}$"));
    if (!word.match(previous).hasMatch() || sameText(previous, "verifying") || sameText(previous, "noVerify"))
        previous = QStringLiteral("autoVerify");
    // A run that got as far as "Activated" has verified: nothing is left to
    // verify again.
    if (sameText(m_metadata->getString(SETTINGS_NAMESPACE, kRequestStatus), "Activated"))
        previous = QStringLiteral("noVerify");
    KIV_ERROR(QStringLiteral("Verify %1 was left by an interrupted run; set back to %2")
                  .arg(QStringLiteral("verifying"), previous));
    if (m_metadata->setString(TOOL_NAMESPACE, kVerify, previous) != 0) {
        KIV_ERROR(QStringLiteral("Unable to set Verify back to %1").arg(previous));
        return;
    }
    CRequestOwnerLock::removeNote(CRequestOwnerLock::Verification);
    // Only the verification's own progress goes: an outcome it recorded
    // before the kill keeps its entries.
    const QStringList ids = CKIVMetadataInterface::getMessageId(
        m_metadata->getHIntentList(SETTINGS_NAMESPACE, kAdditionalMessageIds));
    bool progressOnly = !ids.isEmpty();
    for (const QString& id : ids) {
        const QString key = id.section(QLatin1Char('.'), -1);
        progressOnly = progressOnly &&
                       (key == QLatin1String("VerifyStagedFiles") ||
                        key == QLatin1String("LaunchLOQVerify") || key == QLatin1String("VerifyStarted"));
    }
    if (progressOnly)
        clearProgress();
    displayMessage(sameText(previous, "noVerify")
                       ? QStringLiteral("The previous verification was interrupted after the activation; it "
                                        "is ended")
                       : QStringLiteral("The previous verification was interrupted; it can be run again"),
                   false, true, Information, 0);
}

void CInterruptedRunExecutor::clearProgress()
{
    // The progress entries of the run are gone from both copies: the state's
    // own message is what is left to read.
    if (m_metadata->setHIntentList(SETTINGS_NAMESPACE, kAdditionalMessageIds, HIntentList()) != 0)
        KIV_WARN(QStringLiteral("Unable to clear the progress status of the interrupted run"));
}

void CInterruptedRunExecutor::endUpdateManagerRun()
{
    // The update manager the run waited for is gone: neither its number nor
    // a self-update stays recorded.
    int pid = 0;
    try {
        pid = m_metadata->getInteger(TOOL_NAMESPACE, kUpdateManagerPid);
    } catch (...) {
        pid = 0;
    }
    if (pid != 0 && m_metadata->setInteger(TOOL_NAMESPACE, kUpdateManagerPid, 0) != 0)
        KIV_WARN(QStringLiteral("Unable to clear %1").arg(kUpdateManagerPid));
    if (m_metadata->getBool(TOOL_NAMESPACE, kSelfUpdate) &&
        m_metadata->setBool(TOOL_NAMESPACE, kSelfUpdate, false) != 0)
        KIV_WARN(QStringLiteral("Unable to clear %1").arg(kSelfUpdate));
}

void CInterruptedRunExecutor::endFinishedUpdateManagerRun(const QString& state)
{
    int pid = 0;
    try {
        pid = m_metadata->getInteger(TOOL_NAMESPACE, kUpdateManagerPid);
    } catch (...) {
        pid = 0;
    }
    // Only the outcomes of a deployment handed to a finish: a self-update
    // staged and not yet deployed keeps IsSelfUpdate.
    static const char* const outcomes[] = {"InstalledPendingReboot", "Activating", "Activated",
                                           "ActivateFailed", "InstallFailed"};
    bool outcome = false;
    for (const char* name : outcomes)
        outcome = outcome || sameText(state, name);
    // A queued update in progress settles the tool's own entry by them.
    if (pid == 0 || !outcome || (m_risInterface && m_risInterface->isQueuedUpdateInProgress()))
        return;
    const CRequestOwnerLock owner;
    if (!owner.held() || updateManagerOfRunAlive())
        return;
    KIV_ERROR(QStringLiteral("The finish of the deployment was interrupted after it recorded %1; its update "
                             "manager's number and self-update mark are cleared")
                  .arg(state));
    endUpdateManagerRun();
    CUpdateManagerProcess::clearEnded();
}

bool CInterruptedRunExecutor::updateManagerOfRunAlive() const
{
    int pid = 0;
    try {
        pid = m_metadata->getInteger(TOOL_NAMESPACE, kUpdateManagerPid);
    } catch (...) {
        pid = 0;
    }
    return CGlobal::isUpdateManagerServiceRunning() || CGlobal::isUpdateManagerProcess(pid) ||
           CUpdateManagerProcess::recordedRunAlive();
}

void CInterruptedRunExecutor::settleInterruptedStaged()
{
    if (!sameText(m_metadata->getString(SETTINGS_NAMESPACE, kRequestStatus), "Staged"))
        return;
    const QString staging = m_metadata->getString(TOOL_NAMESPACE, kStagingDirectory);
    bool complete = !staging.isEmpty() && QFileInfo(staging).isDir();
    if (complete) {
        CQVLOQAdapter adapter(staging, staging, m_metadata, m_offlineEnvironment,
                              CQVLOQAdapter::isNewNamingBuild(staging));
        complete = CStageCommandExecutor::stagedFilesInPlace(m_metadata, adapter);
    }
    if (complete) {
        KIV_INFO(
            QStringLiteral("Request state Staged was left by an interrupted stage; what the deploy "
                           "needs is in place"));
        return;
    }
    KIV_ERROR(
        QStringLiteral("Request state Staged was left by an interrupted stage whose files are not all "
                       "in the staging directory"));
    if (setStateAndMessage(QStringLiteral("StageFailed"), kRecoveryStageFailed) == 0)
        displayMessage(QStringLiteral("The previous staging was interrupted before its files were all in "
                                      "place; it is marked as failed"),
                       false, true, Information, 0);
}

bool CInterruptedRunExecutor::settleBundleMedia()
{
    if (!CStageRunMark::exists())
        return false;
    // A live stage or deploy holds the lock for as long as its mark is its own.
    const CRequestOwnerLock owner;
    if (!owner.held())
        return false;
    // The update manager of a killed stage may still read the bundle.
    if (updateManagerOfRunAlive()) {
        KIV_INFO(QStringLiteral("A stage was interrupted and its update manager is still running"));
        return false;
    }
    KIV_ERROR(QStringLiteral("A stage was interrupted before its end"));
    settleInterruptedStaged();
    if (CStageRunMark::phase() == CStageRunMark::Started) {
        CStageRunMark::remove();
        return false;
    }
    KIV_ERROR(
        QStringLiteral("The bundle of the interrupted stage may still be inserted; unmounting and "
                       "ejecting it"));
    if (CMountTable::isMountPoint(kBundleMountPoint) && !CGlobal::unmountVirtualMedia(kBundleMountPoint))
        KIV_INFO(QStringLiteral("Unmounting %1 of the interrupted run failed").arg(kBundleMountPoint));
    const bool ejected = m_adapter && m_adapter->ejectVirtualMedia(QStringLiteral("DVD")) == 0;
    if (!ejected)
        KIV_INFO(
            QStringLiteral("Ejecting the virtual media of the interrupted run failed; the next command "
                           "tries again"));
    else if (!CMountTable::isMountPoint(kBundleMountPoint))
        CStageRunMark::remove();
    return true;
}

int CInterruptedRunExecutor::execute()
{
    completeInterruptedFinish();
    settleVerification();
    const bool mediaSettled = settleBundleMedia();
    const QString state = m_metadata->getString(SETTINGS_NAMESPACE, kRequestStatus);
    const bool staging = sameText(state, "Staging");
    if (!staging && !sameText(state, "Installing")) {
        endFinishedUpdateManagerRun(state);
        return 0;
    }
    // A live stage or deploy holds the lock for as long as the state is its own.
    const CRequestOwnerLock owner;
    if (!owner.held())
        return 0;
    // The update manager of the run may outlive it and still write its outcome.
    if (updateManagerOfRunAlive()) {
        KIV_INFO(QStringLiteral("Request state is %1 and the update manager is still running").arg(state));
        return 0;
    }

    KIV_ERROR(QStringLiteral("Request state %1 was left by an interrupted run").arg(state));
    CUpdateManagerProcess::clearEnded();
    clearProgress();
    if (!staging)
        endUpdateManagerRun();
    const int result =
        setStateAndMessage(staging ? QStringLiteral("StageFailed") : QStringLiteral("InstallFailed"),
                           staging ? kRecoveryStageFailed : kRecoveryDeployFailed);
    displayMessage(staging
                       ? QStringLiteral("The previous staging was interrupted; it is marked as failed")
                       : QStringLiteral("The previous deployment was interrupted; it is marked as failed"),
                   false, true, Information, 0);
    // Online, the run had the bundle inserted and maybe mounted it itself.
    if (!m_offlineEnvironment && !mediaSettled) {
        if (CMountTable::isMountPoint(kBundleMountPoint))
            CGlobal::unmountVirtualMedia(kBundleMountPoint);
        if (m_adapter && m_adapter->ejectVirtualMedia(QStringLiteral("DVD")) != 0)
            KIV_INFO(QStringLiteral("Ejecting the virtual media of the interrupted run failed"));
    }
    return result;
}
