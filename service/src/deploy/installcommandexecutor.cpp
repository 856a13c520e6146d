/*
 * Takes one update request from its recorded state through staging, checks and installation to a
 * recorded outcome. execute() leads: it passes the gate, takes the request lock, stages if needed,
 * and then either hands over to a self-update or runs a chain of checks that ends in the adapter's
 * install(). The steps share the request state in the settings namespace, which is read again
 * after staging because staging may change it. In the check chain 0 means go on, and the first
 * other code becomes the result. The verification flag set on the way later decides how logs are
 * gathered.
 */
#include "deploy/installcommandexecutor.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "commands/commandoperations.h"
#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/updatemanagerprocess.h"
#include "queued/install.h"
#include "records/kivmetadatainterface.h"
#include "staging/requestownerlock.h"
#include "staging/stagecommandexecutor.h"
#include "updatemanager/qvloqadapter.h"
#include "verification/securityutility.h"

namespace {

// The log kind of the record that holds the code install() returned.
const int kServiceAuditKind = 7;
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_SUB_OPERATION = QStringLiteral("UpdateSubOperationAllowed");
const QString KEY_STAGING = QStringLiteral("StagingDirectory");
// Local time in fourteen digits with a 24-hour clock; MM is the month and mm the minute, and the
// texts sort in time order.
const QString TIME_FORMAT = QStringLiteral("yyyyMMddhhmmss");
const QString INSTALLING_BACKUP = QStringLiteral("../config/backup_cfg_installing.dat");

// Compares the whole value, for states such as "Staged", where a longer text that merely contains
// the word must not match.
bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Looks for a part of the value, since one setting can carry several words: "AutoDeploy" holds
// both "Auto" and "Deploy", and "AutoStage" holds "Auto" but not "Deploy".
bool holds(const QString& text, const char* part)
{
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

}  // namespace

// The stage and reboot executors, the security utility and the operations may be null and are
// tested before use here. The metadata interface is used without a test, so it must be valid for
// as long as this object works.
CInstallCommandExecutor::CInstallCommandExecutor(
    bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata, CRISAdapter* risAdapter,
    CRISInterface* risInterface, CCommandExecutorSharedPtr stage, CCommandExecutorSharedPtr reboot,
    CCommandExecutorSharedPtr registerService, CCommandExecutorSharedPtr verify,
    QSharedPointer<CSecurityUtility> securityUtility, bool rebootRequested, bool offlineEnvironment,
    CCommandOperations* operations)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_metadataInterface(metadata),
      m_risAdapter(risAdapter),
      m_risInterface(risInterface),
      m_stage(stage),
      m_reboot(reboot),
      m_register(registerService),
      m_verify(verify),
      m_securityUtility(securityUtility),
      m_rebootRequested(rebootRequested),
      m_offlineEnvironment(offlineEnvironment),
      m_operations(operations)
{
}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

// Tests in turn that mode and environment agree, that the request state can be deployed, that no
// update manager runs, and that an automatic mode covers the deploy. It is more than a question:
// it writes the "Verify" setting offline and a message id when the automatic mode refuses.
bool CInstallCommandExecutor::isCommandAllowed()
{
    const QString operationMode =
        m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("OperationMode"));
    // Compared with letter case.
    if (!m_offlineEnvironment) {
        // Only the exact spelling counts, so "offline" is taken as an online mode: it passes here
        // and is refused in the offline environment.
        if (operationMode == QLatin1String("Offline")) {
            displayMessage(
                QStringLiteral(
                    "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
                false, true, Error, 0);
            return false;
        }
    } else if (operationMode != QLatin1String("Offline")) {
        displayMessage(
            QStringLiteral(
                "Mode is recognised as Online but Environment is Offline. Command will not proceed"),
            false, true, Error, 0);
        return false;
    } else {
        KIV_INFO(QStringLiteral("Deploy Command, Mode is recognised as Offline"));
        // Written before the later tests, so it stays set even when one of them refuses the
        // command.
        if (m_metadataInterface->setString(TOOL_NAMESPACE, QStringLiteral("Verify"),
                                           QStringLiteral("noVerify")) == 0)
            KIV_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    }

    const QString state = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    // A finished installation that waits for its reboot is accepted only when a reboot was asked
    // for, as rebooting is all that execute() does in that state.
    const bool accepted = same(state, "Pending") || same(state, "Staged") || same(state, "Scheduled") ||
                          (same(state, "InstalledPendingReboot") && m_rebootRequested);
    if (!accepted) {
        displayMessage(QStringLiteral("Current deploy status is %1. Deployment not allowed").arg(state),
                       false, true, Information, 0);
        return false;
    }
    // execute() has asked this before the gate; asking again also catches an update manager
    // started since then, and covers a caller that uses the gate alone.
    if (CGlobal::isUpdateManagerServiceRunning()) {
        displayMessage(QStringLiteral("An instance of LOQ is already running. Deployment not allowed"), false,
                       true, Information, 0);
        return false;
    }
    // A mode without "Auto" passes whatever the sub-operation is. With mode "AutoStage",
    // sub-operation "Deploy" ends in code 83 and an empty one in 82; with "AutoDeploy",
    // sub-operation "Stage" or "Deploy" passes.
    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("Mode"));
    const QString subOperation = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION);
    if (!holds(mode, "Auto") || holds(subOperation, "Ignore"))
        return true;
    if (holds(subOperation, "Deploy") || holds(subOperation, "Stage")) {
        if (holds(mode, "Deploy"))
            return true;
        // The state is written back unchanged; what is new is the message id that explains the
        // refusal.
        setStateAndMessage(state, 83);
        return false;
    }
    setStateAndMessage(state, 82);
    return false;
}

// Looks at the update manager afresh instead of being told why the command was refused. With none
// running the answer is 15 and nothing is written; with one running, id 50 is stored and returned,
// or 1 if it could not be stored.
int CInstallCommandExecutor::refusedResult()
{
    if (!CGlobal::isUpdateManagerServiceRunning())
        return 15;
    return setAdditionalMessageIds(QList<int>{50}) == 0 ? 50 : 1;
}

// The early returns before the lock write no deploy logs. After it, result carries the code of the
// last step taken, which is not always an error: when no staging was needed it starts out as 34.
int CInstallCommandExecutor::execute()
{
    // Never a second update manager beside the one of an earlier run.
    if (refuseWhileUpdateManagerRuns(QStringLiteral("Deployment")))
        return 15;
    if (!isCommandAllowed())
        return refusedResult();
    // Held for as long as the request state this run writes is its own.
    const CRequestOwnerLock owner;
    // Only a lock that someone else holds stops the run. If the lock cannot be used at all, the
    // deploy goes on without it. The object lives until this method returns, so it also covers the
    // gathering of logs.
    if (!owner.held() && owner.usable()) {
        displayMessage(QStringLiteral("Another stage or deploy is running. Deployment not allowed"), false,
                       true, Information, 0);
        return refusedResult();
    }

    // Read under the lock, and before staging, because stageIfPending needs the message ids that
    // an earlier run left.
    QString state = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const QStringList messageIds = CKIVMetadataInterface::getMessageId(
        m_metadataInterface->getHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs")));
    const QString staging = m_metadataInterface->getString(TOOL_NAMESPACE, KEY_STAGING);
    bool newBinaryNames = false;
    int result = 0;

    // Nothing is staged or installed again in this state. The reboot executor's code is the
    // result, or 1 if there is no such executor.
    if (same(state, "InstalledPendingReboot")) {
        result = m_rebootRequested && m_reboot ? m_reboot->execute() : 1;
        saveDeployLogs(m_metadataInterface, m_offlineEnvironment, newBinaryNames);
        return result;
    }

    result = stageIfPending(state, messageIds);
    // These are the codes that let the deploy go on; 34 is also the answer when no staging was
    // needed. Any other code, 0 included, ends the run and is returned as it is.
    if (result != 2 && result != 3 && result != 4 && result != 34) {
        displayMessage(QStringLiteral("Staging failed; could not proceed to deploy"), false, true, Error, 0);
        saveDeployLogs(m_metadataInterface, m_offlineEnvironment, newBinaryNames);
        return result;
    }

    // The inventory is read whole, changed in one field and written back, so its other fields keep
    // their values. If the write fails, that is logged and the deploy continues.
    CQVToolsSystemInventoryNS inventory;
    m_metadataInterface->getSystemInventory(inventory);
    const QString start = QDateTime::currentDateTime().toString(TIME_FORMAT);
    inventory.setString(QStringLiteral("DeployStartTime"), start);
    KIV_INFO(QStringLiteral("Deploy Start time - %1").arg(start));
    if (m_metadataInterface->setSystemInventory(inventory) != 0)
        KIV_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));

    // The value read before staging may be out of date. Unless the request now stands at Staged or
    // Scheduled, the code from staging is the result.
    state = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    if (!same(state, "Staged") && !same(state, "Scheduled")) {
        saveDeployLogs(m_metadataInterface, m_offlineEnvironment, newBinaryNames);
        return result;
    }
    const QString subOperation = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION);
    // This applies outside the automatic modes too: mode "Manual" with sub-operation "Stage"
    // passes the gate, which does not look at the sub-operation there, and stops here with id 82
    // while the state stays as it was.
    if (!holds(subOperation, "Ignore") && !holds(subOperation, "Deploy")) {
        KIV_INFO(QStringLiteral("Deploy is not performed since the updatesuboperationallowed is %1")
                     .arg(subOperation));
        setStateAndMessage(state, 82);
        return result;
    }
    if (!m_backgroundRun && m_metadataInterface->isScheduleActive())
        displayMessage(
            QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand "
                           "deploy will start."),
            false, true, Information, 0);

    if (m_metadataInterface->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"))) {
        result = handleSelfUpdate(staging);
        // 33 is an internal answer for a package that failed its check and is turned into the
        // recorded code 80. A refused staging directory comes back as 51 with its state already
        // written, so it passes through unchanged.
        if (result == 33)
            result = failWith(QStringLiteral("InstallFailed"), 80,
                              QStringLiteral("Signature verification of components failed; Staging Failed"));
    } else if ((result = setStateAndMessage(QStringLiteral("Installing"), 34)) == 0) {
        // "Installing" is on record from here on. Each failure below has to write a new state, or
        // the request would go on claiming that an installation is under way.
        displayMessage(QStringLiteral("Deploying using baseline %1")
                           .arg(CLogger::escaped(m_metadataInterface->getString(
                               SETTINGS_NAMESPACE, QStringLiteral("UriBaselineVersion")))),
                       false, true, Information, 0);
        // Set before the directory is checked, because the log gathering at the end needs it even
        // if the checks fail; on the earlier exits it is still false.
        newBinaryNames = CQVLOQAdapter::isNewNamingBuild(staging);
        if ((result = refuseStagingDirectory(staging)) == 0) {
            CQVLOQAdapter adapter(staging, staging, m_metadataInterface, m_offlineEnvironment,
                                  newBinaryNames);
            int version = 0;
            // The order matters: the files must be in place before their signatures are checked,
            // and the signatures must hold before getLOQVersion, which has to execute the program.
            // Swapping the last two would run it unverified.
            if (!checkStagedFiles(adapter)) {
                result = failWith(
                    QStringLiteral("InstallFailed"), 79,
                    QStringLiteral(
                        "Deployment failed due to missing LOQ files/components in the staging directory"));
            } else if (!(m_updateManagerVerified =
                             !m_securityUtility.isNull() &&
                             m_securityUtility->verifyUpdateManagerFiles(staging) == 0)) {
                // A missing security utility counts as a failed verification. The flag was
                // assigned in the condition itself, so it is false here and the logs are gathered
                // without the staged program.
                result =
                    failWith(QStringLiteral("InstallFailed"), 73,
                             QStringLiteral("Signature verification of LOQ files failed; Deploy Failed"));
            } else if ((version = adapter.getLOQVersion()) != 0) {
                // Despite the variable's name, a value other than 0 is a failure code and not a
                // version.
                result = reportLOQVersionFailure(version);
            } else {
                // The files of earlier runs are removed before the installation. Execution details
                // that cannot be removed are only logged, but a remaining install details file
                // ends the deploy with 112 before anything is installed.
                if (CQVLOQAdapter::removeExecutionDetails() != 0)
                    KIV_INFO(QStringLiteral("Failed to remove LOQ_Execution_Details.xml from path %1\n")
                                 .arg(QStringLiteral("/var/log/loq")));
                if (CQVLOQAdapter::removeInstallDetails(newBinaryNames)) {
                    KIV_ERROR(QStringLiteral("Failed to remove %1\n")
                                  .arg(CQVLOQAdapter::getInstallDetailsFile(newBinaryNames)));
                    result = reportDeployFailure(this, newBinaryNames, 112, QStringList());
                } else {
                    removeStaleDatabaseFiles(staging, adapter);
                    // The settings are exported before the installation starts. Without the
                    // operations object there is no export, and its result is not read, so it does
                    // not decide whether the deploy runs.
                    const CCommandExecutorSharedPtr backup =
                        m_operations
                            ? m_operations->createBackupExportExecutor(
                                  m_backgroundRun, true, INSTALLING_BACKUP, m_metadataInterface, true)
                            : CCommandExecutorSharedPtr();
                    if (backup)
                        backup->execute();
                    result = runDeployment(adapter);
                }
            }
        }
    } else if (result != 17) {
        // Code 17 is returned without this text; any other failure to record the state gets it.
        displayMessage(
            QStringLiteral("The request state Installing could not be recorded; the deploy was not "
                           "started"),
            false, true, Error, 0);
    }
    saveDeployLogs(m_metadataInterface, m_offlineEnvironment, newBinaryNames);
    return result;
}

// Answers 0 for a usable directory and 51 for a refused one whose state was written. If the
// writing fails, its own code is returned instead, and nothing is shown.
int CInstallCommandExecutor::refuseStagingDirectory(const QString& staging)
{
    // Decided first because the two cases get different texts; for a missing directory no refusal
    // reason is ever filled in.
    const bool missing = staging.isEmpty() || !QFileInfo(staging).isDir();
    QString refusal;
    // Programs run from here as root: only from a directory of root's that
    // nobody else can write.
    if (!missing && CGlobal::checkedDirectory(staging, refusal, false))
        return 0;
    const int written = setStateAndMessage(QStringLiteral("InstallFailed"), 51, QList<int>{52}, false,
                                           QList<QStringList>{QStringList{staging}});
    if (written == 0)
        displayMessage(
            missing ? QStringLiteral("Staging directory does not exists; deploy failed")
                    : CLogger::escaped(QStringLiteral("Staging directory %1 refused: %2; deploy failed")
                                           .arg(staging, refusal)),
            false, true, Error, 0);
    return written == 0 ? 51 : written;
}

// Records first and speaks second. With code 79 the result is 79 when the state was written;
// otherwise the code of the failed write takes its place and the message is not shown, so the
// result never claims a record that does not exist.
int CInstallCommandExecutor::failWith(const QString& state, int code, const QString& message)
{
    const int written = setStateAndMessage(state, code);
    if (written != 0)
        return written;
    displayMessage(message, false, true, Error, 0);
    return code;
}

int CInstallCommandExecutor::stageIfPending(const QString& requestStatus, const QStringList& messageIds)
{
    QString retry;
    // Turns number 71 into the text form in which ids are stored, so that it can be looked up in
    // the list. A scheduled request that carries it is staged again, one without it is not.
    CGlobal::messageId(71, retry);
    const bool needed = same(requestStatus, "Pending") ||
                        (same(requestStatus, "Scheduled") && messageIds.contains(retry, Qt::CaseInsensitive));
    if (!needed)
        return 34;
    setGranularStatus(114, QString(), false);
    // Without a stage executor the answer is 1, which execute() treats as failed staging.
    const int result = m_stage ? m_stage->execute() : 1;
    KIV_INFO(QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
    return result;
}

// Only "Pending" starts anything. startSelfUpdate then sets "InProgress", so a further deploy
// command ends here with 0 and does not start the self-update twice.
int CInstallCommandExecutor::handleSelfUpdate(const QString& stagingDirectory)
{
    if (same(m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("SelfUpdateStatus")), "Pending"))
        return startSelfUpdate(stagingDirectory);
    KIV_INFO(QStringLiteral("Self-update is in progress; doing nothing"));
    return 0;
}

// Installs nothing itself: it checks the package, marks the self-update as begun and returns 0. A
// failed check returns 33 with no state written, which is left to execute().
int CInstallCommandExecutor::startSelfUpdate(const QString& stagingDirectory)
{
    // The own package is verified and installed from there.
    const int refused = refuseStagingDirectory(stagingDirectory);
    if (refused != 0)
        return refused;
    const QString name = m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("KIVCompName"));
    // The name comes from the namespace: only a file of the staging directory
    // itself is checked.
    if (!CInstall::isPlainName(name) || !m_securityUtility ||
        m_securityUtility->verifyPackageSignature(QDir(stagingDirectory).filePath(name)) != 0)
        return 33;
    CGlobal::resetComponentBuildCheck();
    // Set only after the signature has held; set earlier, a refused package would leave the status
    // at "InProgress" and later commands would do nothing.
    m_metadataInterface->setString(TOOL_NAMESPACE, QStringLiteral("SelfUpdateStatus"),
                                   QStringLiteral("InProgress"));
    displayMessage(
        QStringLiteral("Another version of KIV is about to get deployed. KIV will now exit for self-update. "
                       "Use status command after sometime to know the deployment status"),
        false, true, Information, 0);
    return 0;
}

// Uses the stage command's own check, so both commands agree on which files make a complete
// staging directory.
bool CInstallCommandExecutor::checkStagedFiles(CQVLOQAdapter& adapter)
{
    setGranularStatus(122, QString(), false);
    return CStageCommandExecutor::stagedFilesInPlace(m_metadataInterface, adapter);
}

// The code is recorded and returned as received, also when it has no text of its own: 49 and 108
// name the version needed, any other gets the general text.
int CInstallCommandExecutor::reportLOQVersionFailure(int code)
{
    QString message;
    switch (code) {
        case 49:
            message = QStringLiteral("Version of LOQ in the baseline ISO is lower than 7.4; Deploy Failed");
            break;
        case 108:
            message = QStringLiteral(
                "Version of LOQ in the baseline ISO is lower than 8.1.0; in higher security "
                "modes, the minimum required version of LOQ is 8.1.0; Deploy Failed");
            break;
        default:
            message = QStringLiteral("Unable to execute LOQ to verify LOQ version; Deploy Failed");
            break;
    }
    return failWith(QStringLiteral("InstallFailed"), code, message);
}

// Does nothing unless the staged update brings its own database file. A failed removal is logged
// and does not stop the deploy.
void CInstallCommandExecutor::removeStaleDatabaseFiles(const QString& stagingDirectory,
                                                       CQVLOQAdapter& adapter)
{
    if (!QFileInfo(QDir(stagingDirectory).filePath(QStringLiteral("db/BaselineDB.pdb"))).exists())
        return;
    QString temporary;
    adapter.getTempDirectory(false, temporary);
    if (!CQVLOQAdapter::removeDatabaseJournalFiles(temporary))
        KIV_INFO(QStringLiteral("Unable to remove .db and .shm files\n"));
}

int CInstallCommandExecutor::runDeployment(CQVLOQAdapter& adapter)
{
    KIV_INFO(QStringLiteral("Calling install() in qvloq adapter\n"));
    setGranularStatus(119, QString(), false);
    const int code = adapter.install();
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("install() returned retCode=%1\n").arg(code),
                 kServiceAuditKind);
    // The code of install() is not passed on, only logged; the result is what finishDeployment
    // makes of the run. The update manager's record is cleared after that call and not before, so
    // that it is still there while the outcome is being written.
    const int result =
        finishDeployment(this, m_metadataInterface, m_risAdapter, m_risInterface, m_offlineEnvironment,
                         m_backgroundRun, m_rebootRequested, m_register, m_reboot, m_verify, m_operations);
    // The outcome is written: the record of the run's update manager goes.
    CUpdateManagerProcess::clearEnded();
    return result;
}

// Returns nothing, so a failed gathering cannot change the deploy's result. Offline runs,
// self-updates and runs with "SaveLogs" off end before anything is gathered, which lets execute()
// call it without testing these cases itself.
void CInstallCommandExecutor::saveDeployLogs(CKIVMetadataInterface* metadata, bool offlineEnvironment,
                                             bool newBinaryNames)
{
    const bool saveLogs = metadata->getBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"));
    const QString staging = metadata->getString(TOOL_NAMESPACE, KEY_STAGING);
    const bool selfUpdate = metadata->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    if (offlineEnvironment || selfUpdate || !saveLogs)
        return;
    if (!m_updateManagerVerified)
        KIV_INFO(
            QStringLiteral("The update manager in %1 was not verified in this run; the logs are gathered "
                           "with the program's own script")
                .arg(staging));
    QString archive;
    // The verification flag goes along so that the staged update manager is used only if its
    // signature held in this run. The archive path that comes back is not needed here.
    CQVLOQAdapter::gatherlogs(QStringLiteral("Deploy"), m_updateManagerVerified, true, staging, archive,
                              false, newBinaryNames);
}
