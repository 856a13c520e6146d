/*
 * Brings a deployment to its end state from a later run than the one that started it. The run
 * holds the owner lock, does the first initialization after an installation if asked, and passes a
 * queued update on to the operations. Otherwise RequestStatus decides: "Installing" waits for the
 * update manager and goes through the shared completion, while "Staged" or "Scheduled" settles a
 * self-update in progress and may start the install for the rest. What the earlier run left, such
 * as process id, staging directory and self-update flags, comes from the metadata, so the
 * synchronization has to precede those steps.
 */
#include "deploy/installfinishcommandexecutor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include "commands/commandoperations.h"
#include "deploy/installcommandexecutor.h"
#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/processwait.h"
#include "platform/updatemanagerprocess.h"
#include "queued/install.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"
#include "staging/requestownerlock.h"
#include "updatemanager/qvloqadapter.h"
#include "verification/securityutility.h"

namespace {

const QString KEY_SELF_UPDATE = QStringLiteral("IsSelfUpdate");
// Only "InProgress" lets execute settle a self-update; finishSelfUpdate ends by writing
// "Completed", so a later run does not settle it twice.
const QString KEY_SELF_UPDATE_STATUS = QStringLiteral("SelfUpdateStatus");
// Values below 1 mean that no process is known; finishInstallation puts it back to 0 when it is
// through.
const QString KEY_PID = QStringLiteral("QVLOQPID");
const QString KEY_STAGING = QStringLiteral("StagingDirectory");
// Serves twice: it finds the tool's own entry in the component inventory and names the package
// file to remove from the staging directory.
const QString KEY_COMPONENT_NAME = QStringLiteral("KIVCompName");
const QString KEY_COMPONENTS = QStringLiteral("ComponentInventory");
const int kQueuedUpdateInProgress = 88;

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A missing key reads as empty text. The object itself is not tested, so callers have to rule out
// a null pointer first.
QString text(const HSharedPtr& object, const QString& key)
{
    bool ok = false;
    const QString value = object->getString(key, ok);
    return ok ? value : QString();
}

}  // namespace

// Removed only after an import that gave 0, so settings that could not be imported stay on disk.
const char* const CInstallFinishCommandExecutor::kBackupSettings = "/usr/local/kiv/kiv_cfg_bkp.dat";
const char* const CInstallFinishCommandExecutor::kUserSettings = "/usr/local/kiv/kiv_cfg.dat";
const char* const CInstallFinishCommandExecutor::kRecoveryMarker = "/usr/local/kiv/kiv_recovery.dat";
const char* const CInstallFinishCommandExecutor::kOldStagingDirectory = "/opt/qv/qvkiv/stagingdirectory";

// The metadata is used without a test and has to be given. The provider registration, the install
// executor and the operations may be missing; each is tested where it is used.
CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata, CRISAdapter* risAdapter,
    CRISInterface* risInterface, CCommandExecutorSharedPtr reboot, CCommandExecutorSharedPtr registerService,
    CCommandExecutorSharedPtr verify, CCommandExecutorSharedPtr registerProvider,
    CCommandExecutorSharedPtr install, const QString& returnCode, bool initializeFirst,
    CCommandOperations* operations, QSharedPointer<CSecurityUtility> securityUtility)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_metadataInterface(metadata),
      m_risAdapter(risAdapter),
      m_risInterface(risInterface),
      m_reboot(reboot),
      m_registerProvider(registerProvider),
      m_verify(verify),
      m_register(registerService),
      m_install(install),
      m_returnCode(returnCode),
      m_initializeFirst(initializeFirst),
      m_operations(operations),
      m_securityUtility(securityUtility)
{
}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

bool CInstallFinishCommandExecutor::isCommandAllowed()
{
    return true;
}

// The order of the checks matters: the initialization can end the run, a queued update takes
// precedence over RequestStatus, and only then does the state choose the path. A state with
// nothing to finish gives 0.
int CInstallFinishCommandExecutor::execute()
{
    isCommandAllowed();
    // Held from the start: the deployment this run finishes (a self-update's
    // above all, whose own process has ended) is its own, and a settling of
    // interrupted runs elsewhere leaves its "Installing" alone.
    std::unique_ptr<CRequestOwnerLock> owner(new CRequestOwnerLock);
    if (m_initializeFirst && !initializeAfterInstall())
        return 1;
    const int updateMode = m_metadataInterface->checkZemQueuedUpdates();
    KIV_INFO(QStringLiteral("update mode is detected as : %1").arg(updateMode));
    if (updateMode == kQueuedUpdateInProgress)
        return m_operations ? m_operations->runZemQueuedUpdate(true, m_metadataInterface, m_risAdapter,
                                                               m_risInterface, false, m_returnCode)
                            : 1;

    // Read before the synchronization and before the self-update is settled, so it still tells how
    // the interrupted run was started; Mode is read only afterwards.
    const QString via =
        m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("InstallOrStageOccurredViaMode"));
    const QString state = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    if (same(state, "Installing")) {
        // finishInstallation takes the process id, the staging directory and the self-update flag
        // from the metadata, so these are brought up to date first.
        m_metadataInterface->syncFromRIS(true, true, true, true);
        return finishInstallation(owner);
    }
    if (same(state, "Staged") || same(state, "Scheduled")) {
        // A staged or scheduled request without a self-update in progress is simply waiting for
        // its own deployment and is not touched.
        if (same(m_metadataInterface->getString(TOOL_NAMESPACE, KEY_SELF_UPDATE_STATUS), "InProgress")) {
            m_metadataInterface->syncFromRIS(true, true, true, true);
            // Settled before the install below starts, so that run finds SelfUpdateStatus already
            // at "Completed".
            finishSelfUpdate();
            const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("Mode"));
            if (same(mode, "ondemand") || same(via, "DeployedInOnDemandZemQueuedMode") ||
                same(via, "DeployedInOnDemandMode")) {
                if (m_install)
                    m_install->execute();
            } else {
                KIV_INFO(QStringLiteral("Mode is not ondemand; so exiting"));
            }
        }
        return 1;
    }
    return 0;
}

// A missing file counts as success, since there is nothing to import. A file that is there but
// cannot be imported for want of the operations gives 1, which keeps it from being deleted.
int CInstallFinishCommandExecutor::importSettings(const char* path, const char* what)
{
    const QString file = QString::fromLatin1(path);
    if (!QFileInfo::exists(file))
        return 0;
    KIV_INFO(QLatin1String(what));
    if (!m_operations)
        return 1;
    return m_operations->importSettingsFromBackup(m_backgroundRun, m_metadataInterface, m_risAdapter,
                                                  m_risInterface, false, file, false);
}

// The backup is imported before the user's file, so the user's settings are applied last. True
// needs both imports at 0 and a recovery marker that was there and could be removed; anything else
// makes execute stop with 1.
bool CInstallFinishCommandExecutor::initializeAfterInstall()
{
    KIV_INFO(QStringLiteral("Performing the initialization related to installation"));
    if (m_registerProvider)
        m_registerProvider->execute();
    const int backupResult = importSettings(kBackupSettings, "Importing backup config");
    if (!m_risAdapter || !m_risAdapter->isRedfish()) {
        KIV_INFO(QStringLiteral("Mode is offline or system is not Sorn10 or above \n"));
    } else {
        const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("Mode"));
        const QString serviceState =
            m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("ServiceState"));
        KIV_INFO(
            QStringLiteral("Current Mode is %1 current service state  is %2 \n").arg(mode, serviceState));
        // Mode and service state are read after the backup import, so restored settings count
        // here: a host set to autostage whose service is disabled gets its autostage setup run
        // again.
        if (same(mode, "autostage") && same(serviceState, "Disabled") && m_risInterface && m_operations)
            m_operations->runAutoStageSet(*m_metadataInterface, *m_risAdapter, *m_risInterface, false, true);
    }
    const int userResult = importSettings(kUserSettings, "Importing user config");
    // The import result is 0 for a missing file too; the removal then has nothing to delete, and
    // the log line depends on what the removal reports.
    if (backupResult == 0 && CGlobal::removeFile(QString::fromLatin1(kBackupSettings)))
        KIV_INFO(QStringLiteral("Backup config file successfully deleted after import"));
    if (userResult == 0 && CGlobal::removeFile(QString::fromLatin1(kUserSettings)))
        KIV_INFO(QStringLiteral("User config file successfully deleted after import"));
    const QString marker = QString::fromLatin1(kRecoveryMarker);
    // After a failed import the marker is left in place, so the unfinished initialization remains
    // visible on disk.
    if (backupResult != 0 || userResult != 0 || !QFileInfo::exists(marker))
        return false;
    KIV_INFO(QStringLiteral("Recovery file exists, removing it"));
    if (!CGlobal::removeFile(marker))
        return false;
    KIV_INFO(QStringLiteral("Recovery file successfully deleted after initialisation"));
    return true;
}

// Waits for the update manager, runs the completion or reports the timeout, then resets the
// self-update flag and the process id on every path. The lock comes by reference because it may be
// replaced during the wait, while execute keeps owning it.
int CInstallFinishCommandExecutor::finishInstallation(std::unique_ptr<CRequestOwnerLock>& owner)
{
    // A process that still holds the lock (the deploy that started the
    // update manager) hands it over when it ends.
    auto takeOver = [&owner] {
        // A lock object that did not get the lock is exchanged for a new one, which makes a fresh
        // attempt; one that holds it is left alone, so the ownership is not dropped in between.
        if (!owner->held())
            owner.reset(new CRequestOwnerLock);
    };
    // Read now because the flag is cleared below, before the log gathering asks for it.
    const bool selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, KEY_SELF_UPDATE);
    int pid = m_metadataInterface->getInteger(TOOL_NAMESPACE, KEY_PID);
    // A deploy of this tool that ended before its update manager records
    // that process only in the tool's own state.
    CUpdateManagerProcess::Record recorded;
    // Only a record of a "Deploy" run is accepted. With a stored id of 0 and a recorded deploy
    // process 4321, 4321 is waited for; a record made as "SelfUpdate" is ignored here.
    if (pid < 1 && CUpdateManagerProcess::read(recorded) && recorded.run == QLatin1String("Deploy")) {
        KIV_INFO(
            QStringLiteral("The deployment's update manager is the recorded process %1").arg(recorded.pid));
        pid = recorded.pid;
    }
    const QString staging = m_metadataInterface->getString(TOOL_NAMESPACE, KEY_STAGING);
    const bool newBinaryNames = CQVLOQAdapter::isNewNamingBuild(staging);
    // Stays 1 when no process id is known; in that case no end state is written.
    int result = 1;
    if (pid < 1) {
        displayMessage(QStringLiteral("Invalid LOQ pid found"), false, true, Error, 0);
    } else {
        QElapsedTimer elapsed;
        elapsed.start();
        KIV_INFO(QStringLiteral("Check for LOQ PID %1").arg(pid));
        // Only the update manager is waited for: the number may since have
        // been given to an unrelated process.
        const bool running = CGlobal::isUpdateManagerProcess(pid);
        // From now on the tool's own record tells that process from any
        // later one of its number, also once this finish was killed.
        CUpdateManagerProcess::Record known;
        // A record that already names this process is kept, so a run noted as "Deploy" is not
        // relabelled.
        if (running && !(CUpdateManagerProcess::read(known) && known.pid == pid))
            CUpdateManagerProcess::record(pid, QStringLiteral("SelfUpdate"));
        if (running)
            displayMessage(QStringLiteral("Deployment in progress..."), false, false, ConsoleOnly, 0);
        else if (CGlobal::isProcessAlive(pid))
            KIV_INFO(QStringLiteral("Process %1 is not the update manager; it is not waited for").arg(pid));
        // The identity is checked anew in each round, so the wait also ends when the number passes
        // to another program. The lock is retried in each round because its holder may end at any
        // time.
        while (CGlobal::isUpdateManagerProcess(pid) && elapsed.elapsed() < WaitLimitMs) {
            KIV_INFO(QStringLiteral("Waiting for LOQ to exit"));
            CProcessWait::delay(PollMs);
            displayMessage(QStringLiteral("."), false, false, ConsoleOnly, 0);
            takeOver();
        }
        // The loop body may not have run at all, so the lock is tried once more before the
        // completion changes any state.
        takeOver();
        // The elapsed time alone decides between completion and timeout, so the limit has to be
        // the same one as in the loop.
        if (elapsed.elapsed() < WaitLimitMs) {
            KIV_INFO(QStringLiteral("LOQ process finished"));
            removeOldStagingLock();
            // No reboot is requested from here: an outcome that needs one ends as
            // "InstalledPendingReboot" with 34, and the reboot executor is not run.
            result = CInstallCommandExecutor::finishDeployment(this, m_metadataInterface, m_risAdapter,
                                                               m_risInterface, false, m_backgroundRun, false,
                                                               m_register, m_reboot, m_verify, m_operations);
            // Cleared only after the completion, so a finish killed before this point leaves the
            // record for the next one. A timeout keeps it as well, since the process may still be
            // running.
            CUpdateManagerProcess::clear(pid);
        } else {
            result = CInstallCommandExecutor::reportLOQTimeout(this, newBinaryNames);
        }
    }
    m_metadataInterface->setBool(TOOL_NAMESPACE, KEY_SELF_UPDATE, false);
    m_metadataInterface->setInteger(TOOL_NAMESPACE, KEY_PID, 0);

    const bool saveLogs = m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"));
    // Read again because the completion ran in between, including its restore of the settings.
    const QString stagingNow = m_metadataInterface->getString(TOOL_NAMESPACE, KEY_STAGING);
    if (selfUpdate && saveLogs) {
        // The staged update manager's script only once its files passed
        // their verification in this run; else the program's own script.
        QString archive;
        CQVLOQAdapter::gatherlogs(QStringLiteral("Deploy"), updateManagerTrusted(stagingNow), true,
                                  stagingNow, archive, false, newBinaryNames);
    }
    return result;
}

// Checks the directory first and the files in it second. A refusal is no error for the deployment:
// it only makes the log gathering use the program's own script.
bool CInstallFinishCommandExecutor::updateManagerTrusted(const QString& staging)
{
    QString refusal;
    // An empty or missing path ends the test before the directory check can give a reason, which
    // is why the log falls back to "not a directory".
    if (staging.isEmpty() || !QFileInfo(staging).isDir() ||
        !CGlobal::checkedDirectory(staging, refusal, false)) {
        KIV_INFO(QStringLiteral("Staging directory %1 refused: %2; the logs are gathered with the program's "
                                "own script")
                     .arg(staging, refusal.isEmpty() ? QStringLiteral("not a directory") : refusal));
        return false;
    }
    // Without the security utility nothing can be verified, so that counts as a failed
    // verification; only 0 passes.
    if (m_securityUtility.isNull() || m_securityUtility->verifyUpdateManagerFiles(staging) != 0) {
        KIV_INFO(
            QStringLiteral("The update manager in %1 failed its verification; the logs are gathered with "
                           "the program's own script")
                .arg(staging));
        return false;
    }
    return true;
}

// Clears the immutable attribute from the old directory and everything below it, as files carrying
// it can be neither changed nor deleted, even by root. A failure is only logged and does not hold
// up the completion.
void CInstallFinishCommandExecutor::removeOldStagingLock()
{
    const QString directory = QString::fromLatin1(kOldStagingDirectory);
    if (!QFileInfo(directory).isDir()) {
        KIV_INFO(QStringLiteral("Old staging directory is not present"));
        return;
    }
    const QString command = QStringLiteral("%1 %2").arg(QStringLiteral("chattr -R -i "), directory);
    KIV_INFO(QStringLiteral("Removing the lock created on qvkiv staging directory using %1").arg(command));
    if (CGlobal::runSystemCommand(command, false) != 0)
        KIV_INFO(QStringLiteral("Could not remove qvkiv staging directory lock"));
    else
        KIV_INFO(QStringLiteral("qvkiv staging directory lock successfully removed"));
}

// Records the outcome of the tool's own installation in the inventory, closes the self-update and
// removes its package file. A queued update skips the inventory part and keeps IsSelfUpdate set.
void CInstallFinishCommandExecutor::finishSelfUpdate()
{
    const bool queued = m_metadataInterface->checkZemQueuedUpdates() == kQueuedUpdateInProgress;
    if (queued) {
        KIV_INFO(QStringLiteral("KIV is in quenlo mode, not setting self-update flag to false"));
    } else {
        CQVToolsSystemInventoryNS inventory;
        if (m_metadataInterface->getSystemInventory(inventory) != 0) {
            KIV_ERROR(QStringLiteral("Failed to read the System Inventory name space"));
        } else {
            bool number = false;
            // Only the number 1 means success: "1" marks the component as installed, while "2", an
            // empty text or "abc", which becomes 0, mark it as failed.
            int code = m_returnCode.toInt(&number, 10);
            if (!number)
                code = 0;
            if (code == 1) {
                m_metadataInterface->setBool(TOOL_NAMESPACE, KEY_SELF_UPDATE, false);
                m_metadataInterface->setString(TOOL_NAMESPACE, KEY_SELF_UPDATE_STATUS,
                                               QStringLiteral("Completed"));
                updateKIVStatus(inventory, true);
            } else {
                updateKIVStatus(inventory, false);
                KIV_INFO(QStringLiteral("KIV installation failed"));
            }
            // Written back after a success and a failure alike, since updateKIVStatus changes only
            // the object in memory.
            if (m_metadataInterface->setSystemInventory(CQVToolsSystemInventoryNS(inventory)) != 0) {
                displayMessage(QStringLiteral("Failed to update deploy results"), false, true, Information,
                               0);
                KIV_ERROR(QStringLiteral(
                    "Failed to update the KIV deployment result in System Inventory namespace"));
            }
        }
    }
    // Done whatever the return code was, and even if the inventory could not be read; otherwise
    // the next run would find "InProgress" and settle the same self-update again.
    m_metadataInterface->setString(TOOL_NAMESPACE, KEY_SELF_UPDATE_STATUS, QStringLiteral("Completed"));
    if (!queued)
        m_metadataInterface->setBool(TOOL_NAMESPACE, KEY_SELF_UPDATE, false);
    const QString name = m_metadataInterface->getString(TOOL_NAMESPACE, KEY_COMPONENT_NAME);
    const QString staging = m_metadataInterface->getString(TOOL_NAMESPACE, KEY_STAGING);
    // Only a plain file name of the staging directory: an empty name would
    // aim at the directory itself, a path elsewhere.
    if (CInstall::isPlainName(name) && !staging.isEmpty())
        CGlobal::removeFile(QDir(staging).filePath(name));
    else
        KIV_INFO(QStringLiteral("No own package file to remove (name \"%1\")").arg(name));
}

// Changes every entry whose file name contains the tool's package name, so "dir/tool.bin" matches
// "tool.bin". The caller has to store the inventory afterwards.
void CInstallFinishCommandExecutor::updateKIVStatus(CHIntent& inventory, bool success)
{
    KIV_INFO(QStringLiteral("In CInstallFinishCommandExecutor::updateKIVStatus()"));
    bool ok = false;
    const HIntentList components = inventory.getHIntentList(KEY_COMPONENTS, ok);
    // A missing key and an empty list both end here, and the inventory stays as it was.
    if (components.isEmpty()) {
        KIV_ERROR(QStringLiteral("Component inventory is empty"));
        return;
    }
    const QString name = m_metadataInterface->getString(TOOL_NAMESPACE, KEY_COMPONENT_NAME);
    HIntentList updated;
    for (const HSharedPtr& component : components) {
        // Case-sensitive; an empty name matches nothing.
        if (component && !name.isEmpty() &&
            text(component, QStringLiteral("ComponentFileName")).contains(name)) {
            if (success) {
                // The old version has to be read before it is overwritten: 1.2 installed and 1.3
                // in the baseline give 1.2 as previous and 1.3 as installed version. An empty old
                // version is recorded as "NotInstalled".
                const QString installed = text(component, QStringLiteral("InstalledVersion"));
                component->setString(QStringLiteral("PreviousInstalledVersion"),
                                     installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
                component->setString(QStringLiteral("InstalledVersion"),
                                     text(component, QStringLiteral("VersionInBaseline")));
                component->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
            } else {
                // After a failure the installed version is blanked, while PreviousInstalledVersion
                // keeps what it had.
                component->setString(QStringLiteral("InstalledVersion"), QString());
                component->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Failed"));
            }
        }
        // Entries that do not match, null ones included, are carried over too; the list replaces
        // the stored one, so any left out here would be lost.
        updated.append(component);
    }
    inventory.setHIntentList(KEY_COMPONENTS, updated, true);
}
