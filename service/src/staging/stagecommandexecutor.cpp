/*
 * Runs one stage of an update bundle, from the checks that may refuse it to the release of the
 * bundle. Once execute holds the request's lock, prepare, mountAndCheck and stageComponents follow
 * one another, each only if the step before succeeded, and finish runs whichever of them ended the
 * run. The result travels by reference as an int, a message code or the error of a failed state
 * write. Failures go through reportStageState, which may record a different state while a schedule
 * is waiting. finish relies on the members set on the way, such as m_pastMount and m_mounter, to
 * know what is to be released.
 */
#include "staging/stagecommandexecutor.h"

#include <QDir>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "rest/isomounter.h"
#include "rest/risinterface.h"
#include "staging/requestownerlock.h"
#include "staging/stagerunmark.h"
#include "updatemanager/qvloqadapter.h"
#include "verification/securityutility.h"

namespace {

const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
// Not the same setting as "Mode" below: this one is read from SETTINGS_NAMESPACE and compared with
// "Offline", while "Mode" comes from TOOL_NAMESPACE and is searched for "Auto".
const QString KEY_OPERATION_MODE = QStringLiteral("OperationMode");
const QString KEY_SUB_OPERATION = QStringLiteral("UpdateSubOperationAllowed");
const QString KEY_MODE = QStringLiteral("Mode");
const QString KEY_REQUESTOR = QStringLiteral("OperationRequestor");
const QString KEY_REBOOT_OPTIONS = QStringLiteral("RebootOptions");
const QString KEY_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");
const QString KEY_SAVE_LOGS = QStringLiteral("SaveLogs");

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// The flags start false so that finish, after a run that prepare ended, finds nothing mounted and
// no update manager files staged.
CStageCommandExecutor::CStageCommandExecutor(bool backgroundRun, bool silentRun, CRISAdapter* risAdapter,
                                             CKIVMetadataInterface* metadata,
                                             CCommandExecutorSharedPtr clearStaging,
                                             QSharedPointer<CSecurityUtility> securityUtility,
                                             bool offlineEnvironment, bool zemQueuedUpdate)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_risAdapter(risAdapter),
      m_metadataInterface(metadata),
      m_offlineEnvironment(offlineEnvironment),
      m_zemQueuedUpdate(zemQueuedUpdate),
      m_failedDependency(false),
      m_clearStaging(clearStaging),
      m_securityUtility(securityUtility),
      m_pastMount(false),
      m_newNaming(false),
      m_selectionUsable(false),
      m_loqFilesStaged(false),
      m_aggregateListStaged(false)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

// The first refusal ends the checks. Each refusal only shows a message, except the last, which
// writes the unchanged request status back together with message 82.
bool CStageCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const QString operationMode = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_OPERATION_MODE);
    const bool offlineMode = sameText(operationMode, QStringLiteral("Offline"));
    // Mode and environment have to agree in both directions. Any mode other than "Offline", an
    // empty one included, counts as online.
    if (!m_offlineEnvironment && offlineMode) {
        displayMessage(
            QStringLiteral(
                "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
            false, true, Error, 0);
        return false;
    }
    if (m_offlineEnvironment) {
        if (!offlineMode) {
            displayMessage(
                QStringLiteral(
                    "Mode is recognised as Online but Environment is Offline. Command will not proceed"),
                false, true, Error, 0);
            return false;
        }
        KIV_INFO(QStringLiteral("Stage Command, Mode is recognised as Offline"));
    }
    // A request in "Staging", "Installing" or "StageFailed" is therefore refused here; it has to
    // be back in one of these three states before a new stage.
    if (!sameText(requestStatus, QStringLiteral("Pending")) &&
        !sameText(requestStatus, QStringLiteral("Staged")) &&
        !sameText(requestStatus, QStringLiteral("Scheduled"))) {
        displayMessage(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(requestStatus),
                       false, true, Information, 0);
        return false;
    }
    if (CGlobal::isUpdateManagerServiceRunning()) {
        displayMessage(QStringLiteral("An instance of LOQ is already running. Staging not allowed"), false,
                       true, Information, 0);
        return false;
    }
    const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, KEY_MODE);
    const QString subOperation = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION);
    // Only an "Auto" mode is restricted by the sub-operation, and both are matched as parts of the
    // text. With "Auto" and an empty sub-operation the stage is refused; without "Auto" the
    // sub-operation does not matter.
    if (!mode.contains(QStringLiteral("Auto"), Qt::CaseInsensitive))
        return true;
    if (subOperation.contains(QStringLiteral("Ignore"), Qt::CaseInsensitive) ||
        subOperation.contains(QStringLiteral("Stage"), Qt::CaseInsensitive))
        return true;
    setStateAndMessage(requestStatus, 82);
    return false;
}

int CStageCommandExecutor::execute()
{
    // The staging directory of a run whose update manager still runs is
    // never emptied under it.
    if (refuseWhileUpdateManagerRuns(QStringLiteral("Staging")))
        return 15;
    // Nothing is staged in this mode. The directory is emptied, a failure of that is only
    // reported, and 1 is returned either way, before the lock is taken or "Staging" is written.
    if (m_zemQueuedUpdate) {
        if (!clearStaging())
            displayMessage(QStringLiteral("Failed to clear staging directory"), false, true, Information, 0);
        displayMessage(
            QStringLiteral("Zem queued updates mode is enabled, staging operation is not required"), false,
            true, Information, 0);
        if (CGlobal::globalLogger)
            CGlobal::globalLogger->flush();
        return 1;
    }
    if (!isCommandAllowed()) {
        // isCommandAllowed returns only a bool, so the update manager is asked for again to tell
        // its refusal from the others: 50 once that message is recorded, 1 when it could not be,
        // and 15 for the rest.
        int result = 15;
        if (CGlobal::isUpdateManagerServiceRunning())
            result = setAdditionalMessageIds(QList<int>{50}) == 0 ? 50 : 1;
        if (CGlobal::globalLogger)
            CGlobal::globalLogger->flush();
        return result;
    }
    // Held for as long as the request state this run writes is its own.
    const CRequestOwnerLock owner;
    // Only a lock held by another process refuses the stage. When the lock file cannot be used,
    // held and usable are both false and the run goes on without a hold.
    if (!owner.held() && owner.usable()) {
        displayMessage(QStringLiteral("Another stage or deploy is running. Staging not allowed"), false, true,
                       Information, 0);
        return 15;
    }

    int result = 0;
    // The comma operator shows the progress line only after prepare succeeded and drops its value,
    // so mountAndCheck alone decides whether the components are staged. A step that fails leaves
    // its code in result.
    if (prepare(result) &&
        (displayMessage(QStringLiteral("Staging in progress..."), false, true, Information, 0),
         mountAndCheck(result)))
        result = stageComponents();
    finish(result);
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->flush();
    return result;
}

// Steps 3 to 12: the request made ready and moved to "Staging".
bool CStageCommandExecutor::prepare(int& result)
{
    if (!m_backgroundRun && m_metadataInterface->isScheduleActive())
        displayMessage(
            QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and "
                           "OnDemand stage will start"),
            false, true, Information, 0);

    // From here on the last stage's results go: a run that ends early leaves
    // its mark for the settling of what it left.
    CStageRunMark::write(CStageRunMark::Started);
    KIV_INFO(QStringLiteral("Clearing existing system inventory and deploy results in KIV namespace\n"));
    m_metadataInterface->clearSystemInventory();
    KIV_INFO(QStringLiteral("Clearing previous Additional Message ID's from KIV Settings \n"));
    if (m_metadataInterface->risInterface())
        m_metadataInterface->risInterface()->clearAdditionalMessageIds(false);
    m_metadataInterface->setString(TOOL_NAMESPACE, QStringLiteral("LastBootUptime"), QStringLiteral("None"));

    HSharedPtr rebootOptions = m_metadataInterface->getHIntent(SETTINGS_NAMESPACE, KEY_REBOOT_OPTIONS);
    if (!rebootOptions)
        rebootOptions = HSharedPtr(new CHIntent());
    bool ok = false;
    const QString action = rebootOptions->getString(QStringLiteral("Action"), ok);
    // The comparison is case-sensitive, so "ifneeded" is replaced as well. A valid Action keeps
    // its own delay and message; otherwise all three are set together and written back.
    if (action != QLatin1String("IfNeeded") && action != QLatin1String("No")) {
        rebootOptions->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
        rebootOptions->setInt(QStringLiteral("DelaySeconds"), 60);
        rebootOptions->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
        m_metadataInterface->setHIntent(SETTINGS_NAMESPACE, KEY_REBOOT_OPTIONS, rebootOptions);
    }

    if (m_metadataInterface->getString(TOOL_NAMESPACE, KEY_REQUESTOR) == QLatin1String("QVKestrum") &&
        !m_metadataInterface->validateServerSettings()) {
        // A named variable is needed because reportStageState takes the state by reference and may
        // change it to "Scheduled".
        QString state = QStringLiteral("StageFailed");
        result = reportStageState(
            state,
            QStringLiteral("KIV could not understand request received from ZORVEX Kestrum. Staging failed"),
            59, false, NoAdditionalMessage, QStringList());
        return false;
    }
    if (!clearStaging()) {
        QString state = QStringLiteral("StageFailed");
        result =
            reportStageState(state, QStringLiteral("Could not clear the staging directory. Staging failed"),
                             35, false, NoAdditionalMessage, QStringList());
        return false;
    }

    // These leftovers of the update manager are removed as far as possible. Unlike the staging
    // directory above, a failure here is only logged and does not end the stage.
    const QString debugLogDirectory = CGlobal::workDirectory.absolutePath() + QStringLiteral("/loq");
    KIV_INFO(QStringLiteral("LOQ debugLogDir is %1").arg(debugLogDirectory));
    if (QDir(debugLogDirectory).exists()) {
        KIV_INFO(QStringLiteral("Removing LOQ debugLogDir before the update"));
        if (CGlobal::removeDirectory(debugLogDirectory))
            KIV_INFO(QStringLiteral("Successfully removed LOQ debug log dir folder"));
        else
            KIV_WARN(QStringLiteral("Failed to remove LOQ debug log dir folder"));
    }
    if (!CGlobal::removeUpdateManagerTempDirectory(m_backgroundRun))
        KIV_INFO(QStringLiteral("Failed to remove QVLOQ directory."));

    // Restarted just before "Staging" is written, so stageElapsed leaves out the clearing above.
    CGlobal::stageTimer.restart();
    m_startTime = QDateTime::currentDateTime();
    // This write is the gate to the mount: only 0 lets the run go on. After any other result no
    // failure state is written here; the console is told and the code is returned through result.
    result = setStateAndMessage(QStringLiteral("Staging"), 34, QList<int>{34});
    if (result == 0)
        return true;
    if (result == 17)
        displayMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous "
                                      "request. stage failed"),
                       false, true, Information, 0);
    else
        displayMessage(QStringLiteral("The request state Staging could not be recorded; the stage was not "
                                      "started"),
                       false, true, Error, 0);
    return false;
}

// The end step: the bundle released (or, offline, the logs of a failure
// handed over), the update manager's logs collected when asked.
void CStageCommandExecutor::finish(int result)
{
    // Either condition is enough: media may still be held although the run did not get past the
    // mount. Offline, nothing is unmounted here, and logs are gathered for results other than 0
    // and 34.
    if (m_pastMount || (m_mounter && m_mounter->holdsMedia())) {
        if (m_offlineEnvironment) {
            if (result != 0 && result != 34) {
                if (m_metadataInterface->gatherOfflineLogs(m_stagingDirectory, QStringLiteral("Stage"),
                                                           &CQVLOQAdapter::gatherOfflineArchive) == 0)
                    displayMessage(QStringLiteral("Successful collection of gatherlogs during offline mode"),
                                   false, true, Information, 0);
                else
                    displayMessage(QStringLiteral("Collection of gatherlogs during offline mode failed"),
                                   false, true, Error, 0);
            }
        } else if (m_mounter) {
            KIV_INFO(QStringLiteral("Dismounting ISO\n"));
            // A failed unmount does not change the stage's result. What the mounter still holds
            // afterwards decides below whether the run's mark stays.
            if (m_mounter->unmount(QStringLiteral("DVD")) != 0)
                KIV_INFO(QStringLiteral("Dismounting ISO failed\n"));
        }
    }
    // What the eject could not release is left to the next command.
    if (!m_mounter || (!m_mounter->holdsMedia() && !m_mounter->holdsMount()))
        CStageRunMark::remove();
    m_adapter.reset();

    const QString stagingDirectory = m_metadataInterface->getString(TOOL_NAMESPACE, KEY_STAGING_DIRECTORY);
    // Depends on the setting alone, not on the stage's result. Where no update manager files were
    // staged, m_newNaming does not decide the third argument and true is passed.
    if (m_metadataInterface->getBool(SETTINGS_NAMESPACE, KEY_SAVE_LOGS)) {
        QString archive;
        CQVLOQAdapter::gatherlogs(QStringLiteral("Stage"), m_loqFilesStaged,
                                  m_loqFilesStaged ? m_newNaming : true, stagingDirectory, archive, false,
                                  m_newNaming);
    }
}

qint64 CStageCommandExecutor::stageElapsed() const
{
    // The timer belongs to CGlobal and not to this object; 0 stands for a timer that has not been
    // started.
    return CGlobal::stageTimer.isValid() ? CGlobal::stageTimer.elapsed() : 0;
}

bool CStageCommandExecutor::clearStaging()
{
    // A missing clear executor counts as a failure, so prepare then ends the run instead of
    // staging into a directory that was not emptied.
    return m_clearStaging && m_clearStaging->execute() == 0;
}

void CStageCommandExecutor::logCleared(bool cleared, const QString& success)
{
    if (cleared)
        KIV_INFO(success);
    else
        KIV_INFO(QStringLiteral("Could not clear the staging directory after stage failure\n"));
}

// Returns messageCode once the state is written, else the error of the write, in which case
// consoleText is not shown. A plain failure with code 35 and no schedule thus records no extra
// codes and returns 35. codes and arguments are built side by side and matched by position.
int CStageCommandExecutor::reportStageState(QString& state, const QString& consoleText, int messageCode,
                                            bool upToDate, int additionalCode,
                                            const QStringList& additionalArgs, const QString& detail)
{
    QList<int> codes;
    QList<QStringList> arguments;
    // While a schedule is waiting, the outcome is recorded as "Scheduled", whether the stage
    // succeeded or failed, so that the schedule stays in place. Only "Activated" is kept. With the
    // retry option a "StageFailed" also adds code 71.
    if (m_metadataInterface->isScheduleActive() && state != QLatin1String("Activated") &&
        sameText(m_metadataInterface->getScheduleStatusText(), QStringLiteral("Waiting"))) {
        if (sameText(m_metadataInterface->getScheduleOption(),
                     QStringLiteral("StageImmediatelyAndRetryAtDeployTime")) &&
            sameText(state, QStringLiteral("StageFailed"))) {
            codes << 71;
            // The retry message takes no arguments; its empty list keeps the
            // lists in step with the codes when another code follows.
            if (additionalCode != NoAdditionalMessage)
                arguments << QStringList();
        }
        state = QStringLiteral("Scheduled");
    }
    // Tested after the schedule has had its turn: a failure already changed to "Scheduled" gets no
    // 111, so 71 and 111 do not occur together.
    if (m_failedDependency && sameText(state, QStringLiteral("StageFailed"))) {
        QStringList names;
        for (const HSharedPtr& component : m_failedDependencyComponents) {
            bool ok = false;
            // A null component still adds an empty name. The names become one single argument: "a"
            // and "b" give "a,b".
            names << (component ? component->getString(QStringLiteral("ComponentFileName"), ok) : QString());
        }
        codes << 111;
        arguments << QStringList{names.join(QLatin1Char(','))};
    }
    // Comes last, so after a retry the lists read 71 and additionalCode beside an empty list and
    // additionalArgs. Without the empty list, additionalArgs would be taken for the arguments of
    // 71.
    if (additionalCode != NoAdditionalMessage) {
        codes << additionalCode;
        arguments << additionalArgs;
    }
    const int written = setStateAndMessage(state, messageCode, codes, upToDate, arguments, detail);
    if (written != 0)
        return written;
    displayMessage(consoleText, false, true, Information, 0);
    return messageCode;
}
