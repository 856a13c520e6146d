/*
 * Settles whether an installation that was waiting for a reboot has taken effect, and records the
 * request as "Activated" or "ActivateFailed". A normal run passes the permission check, takes the
 * verification lock, sets the Verify marker to "verifying", and then forces the activation,
 * compares boot times or goes straight to checking the staged files. Completing a killed run takes
 * a separate path that reads results already on disk; both end in the same recording step. All
 * steps share one metadata object, so each sees what the earlier ones wrote. The marker must leave
 * "verifying" on every way out, because that value blocks the next run.
 */
#include "deploy/verifycommandexecutor.h"

#include <QDir>
#include <QFileInfo>

#include "commands/rebootrequest.h"
#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/messageidtext.h"
#include "platform/updatemanagerprocess.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"
#include "staging/requestownerlock.h"
#include "updatemanager/qvloqadapter.h"

namespace {

const int kServiceAuditKind = 7;
const QString KEY_VERIFY = QStringLiteral("Verify");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_LAST_BOOT = QStringLiteral("LastBootUptime");
const QString KEY_COMPONENT_NAME = QStringLiteral("KIVCompName");
// Marker value of a finished verification, successful or not; while it stands, isCommandAllowed()
// refuses another run.
const QString VERIFY_DONE = QStringLiteral("noVerify");
const QString VERIFY_RUNNING = QStringLiteral("verifying");
const QString STATE_ACTIVATED = QStringLiteral("Activated");
const QString STATE_ACTIVATE_FAILED = QStringLiteral("ActivateFailed");
// Used both to write and to parse the stored boot time, so values stored under another pattern no
// longer parse and the comparison ends in DetectionFailed. Fractions of a second are dropped on
// storing.
const QString BOOT_FORMAT = QStringLiteral("yyyyMMddhhmmss");
// Two readings of the same boot may differ slightly, so a difference of up to this many seconds
// either way counts as the same boot.
const int kBootMarginSeconds = 5;

// Case is ignored, so a stored "NOVERIFY" or "activated" is still recognised.
bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// The metadata pointer is dereferenced here and must not be null. The other three objects may be:
// without a service manager the status is taken as 0, without a deregister executor nothing is
// deregistered, and without a security utility verifyActivation() counts the update manager as
// unusable.
CVerifyCommandExecutor::CVerifyCommandExecutor(bool backgroundRun, bool silentRun,
                                               CKIVMetadataInterface* metadata,
                                               CCommandExecutorSharedPtr deregister,
                                               CQVToolsServiceManagerSharedPtr serviceManager,
                                               bool skipRebootCheck, bool force,
                                               QSharedPointer<CSecurityUtility> securityUtility)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_skipRebootCheck(skipRebootCheck),
      m_forceflag(force),
      m_metadataCopy(*metadata),
      m_serviceManager(serviceManager),
      m_deregister(deregister),
      m_securityUtility(securityUtility)
{
}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

// The marker is tested before the request state, so a request in a permitted state is still
// refused once its verification has ended or while one is marked as running. Each refusal tells
// the user its reason.
bool CVerifyCommandExecutor::isCommandAllowed()
{
    const QString state = m_metadataCopy.getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const QString verify = m_metadataCopy.getString(TOOL_NAMESPACE, KEY_VERIFY);
    KIV_INFO(QStringLiteral("auto verify value is : %1 \n").arg(verify));
    if (same(verify, VERIFY_DONE)) {
        displayMessage(QStringLiteral("Verify command is not allowed as verification is already performed"),
                       false, true, Information, 0);
        return false;
    }
    if (same(verify, VERIFY_RUNNING)) {
        displayMessage(QStringLiteral("Verify command is not allowed when verification is in progress"),
                       false, true, Information, 0);
        return false;
    }
    // "Activated" is let through although nothing is left to check: execute() then only ends the
    // verification by setting the marker.
    if (same(state, QStringLiteral("InstalledPendingReboot")) || same(state, QStringLiteral("Activating")) ||
        same(state, STATE_ACTIVATED))
        return true;
    displayMessage(QStringLiteral("Current deploy status is %1. Verify command is not allowed").arg(state),
                   false, true, Information, 0);
    return false;
}

int CVerifyCommandExecutor::execute()
{
    // Completing comes before the permission check, since the "verifying" left by the killed run
    // would make that check refuse.
    if (m_completing)
        return completeInterruptedRun();
    int result = Refused;
    if (isCommandAllowed()) {
        const QString staging = m_metadataCopy.getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
        const QString state = m_metadataCopy.getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
        const int serviceStatus = m_serviceManager ? m_serviceManager->getServiceStatus() : 0;
        const QString mode = m_metadataCopy.getString(TOOL_NAMESPACE, QStringLiteral("Mode"));
        // Only on-demand mode gives the service up, and only when it is reported running or
        // stopped; with another status there is no deregistration.
        const bool deregister = mode.contains(QStringLiteral("onDemand"), Qt::CaseInsensitive) &&
                                (serviceStatus == CQVToolsServiceManager::ServiceRunning ||
                                 serviceStatus == CQVToolsServiceManager::ServiceStopped);
        // This branch takes no lock and runs no update manager. It returns Success even if the
        // marker could not be written, which is only logged.
        if (same(state, STATE_ACTIVATED)) {
            if (deregister)
                deregisterService();
            // Nothing is left to verify: the marker says so, and no later
            // pass verifies again.
            if (m_metadataCopy.setString(TOOL_NAMESPACE, KEY_VERIFY, VERIFY_DONE) == 0)
                KIV_INFO(QStringLiteral("successfully set verify field to noverify\n"));
            else
                KIV_ERROR(QStringLiteral("Failed to set verify field to noverify"));
            displayMessage(QStringLiteral("The request is already activated; the verification is ended"),
                           false, true, Information, 0);
            result = Success;
        } else {
            // Held for as long as the "verifying" this run writes is its own;
            // the note tells a settling after a killed run what to restore.
            const CRequestOwnerLock owner(CRequestOwnerLock::Verification);
            // Refused only when the lock works and is not obtained, which means another run has
            // it. If the lock cannot be used at all, the verification goes on without it.
            if (!owner.held() && owner.usable()) {
                displayMessage(
                    QStringLiteral("Verify command is not allowed when verification is in progress"), false,
                    true, Information, 0);
                if (CGlobal::globalLogger)
                    CGlobal::globalLogger->flush();
                return Refused;
            }
            // Read under the lock and noted before "verifying" is written. In the opposite order,
            // a kill between the two writes would lose the value to restore.
            const QString previous = m_metadataCopy.getString(TOOL_NAMESPACE, KEY_VERIFY);
            owner.writeNote(previous);
            if (m_metadataCopy.setString(TOOL_NAMESPACE, KEY_VERIFY, VERIFY_RUNNING) == 0)
                KIV_INFO(QStringLiteral("successfully set verify field to verifying"));
            else
                KIV_INFO(QStringLiteral("Failed to set verify field to verifying"));
            if (deregister)
                deregisterService();

            // Both are filled by verifyActivation() and stay false on the other paths, so the log
            // gathering below does not treat the staging directory as checked when no check took
            // place.
            bool newNames = false;
            bool trusted = false;
            QDateTime currentBoot;
            bool verifyPath = false;
            bool detected = false;
            // Boot times are compared only when neither flag is set. With force set the activation
            // is forced whether or not the reboot check is skipped; with only the skip set the
            // files are verified without asking about a reboot.
            if (!m_skipRebootCheck && m_forceflag) {
                result = forceActivation();
            } else if (!m_skipRebootCheck) {
                KIV_LOG_KIND(CLogger::Info, QStringLiteral("In else case of m_forceflag"), kServiceAuditKind);
                detected = true;
                const Detection detection = detectReboot(currentBoot);
                if (detection == RebootSeen) {
                    verifyPath = true;
                } else {
                    // Without a proven reboot the earlier marker comes back, so the command can be
                    // tried again later. The stored boot time and the update manager's record stay
                    // as they were.
                    restoreVerify(previous);
                    result = detection == NoReboot ? int(ActivationFailed) : int(RebootDetectionFailed);
                }
            } else {
                KIV_INFO(QStringLiteral("Verifying before moving the state to activated"));
                if (m_forceflag)
                    result = forceActivation();
                else
                    verifyPath = true;
            }
            if (verifyPath) {
                // The marker becomes "noVerify" whatever the result, so a failed verification is
                // also final for this request.
                result = verifyActivation(newNames, trusted);
                if (m_metadataCopy.setString(TOOL_NAMESPACE, KEY_VERIFY, VERIFY_DONE) == 0)
                    KIV_INFO(QStringLiteral("successfully set verify field to noverify\n"));
                // The boot time that was compared becomes the new reference; when the comparison
                // was skipped there is none, and the field is cleared.
                m_metadataCopy.setString(TOOL_NAMESPACE, KEY_LAST_BOOT,
                                         detected ? currentBoot.toString(BOOT_FORMAT) : QString());
                // The outcome is written: the record of the run's update
                // manager goes.
                CUpdateManagerProcess::clearEnded();
            }

            // Logs are gathered after the outcome is written, from the staging directory read at
            // the start of the run.
            if (m_metadataCopy.getBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"))) {
                QString archive;
                CQVLOQAdapter::gatherlogs(QStringLiteral("Verify"), trusted, true, staging, archive, false,
                                          newNames);
            }
            // Cleared only now because verifyActivation() reads this name for its exclusions. The
            // note goes after it, when the marker has its final or restored value and nothing is
            // left to settle.
            m_metadataCopy.setString(TOOL_NAMESPACE, KEY_COMPONENT_NAME, QString());
            CRequestOwnerLock::removeNote(CRequestOwnerLock::Verification);
            // The command's own verification recorded the activation only
            // in the local copy, for the next synchronisation: it says so,
            // and its job is not done.
            if (!m_skipRebootCheck && activatedLocallyOnly()) {
                sayPartialWork(
                    QStringLiteral("The verification recorded the request Activated; Zem was not updated"));
                // Only a success is replaced; a run that failed for another reason keeps its more
                // specific code.
                if (result == Success)
                    result = ActivationNotSent;
            }
        }
    }
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->flush();
    return result;
}

// True when the request reads "Activated" and at least one sign says the other side did not get
// it: a write still pending, a silent processor or a reported communication failure. It has to be
// asked after the writes of the run, as it judges their effect.
bool CVerifyCommandExecutor::activatedLocallyOnly()
{
    if (!same(m_metadataCopy.getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS), STATE_ACTIVATED))
        return false;
    const CRISAdapter* adapter =
        m_metadataCopy.risInterface() ? m_metadataCopy.risInterface()->adapter() : nullptr;
    return m_metadataCopy.isWritePending(SETTINGS_NAMESPACE) || CRedfishLib::isProcessorSilent() ||
           (adapter && adapter->communicationFailureReported());
}

// Compares the recorded boot time with the current one. With 12:00:00 recorded, a current 12:00:03
// is the same boot (NoReboot), 12:07:00 is a later one (RebootSeen), and 11:50:00 lies before the
// record and gives DetectionFailed. The caller also receives the current boot time, to store it
// after a verification.
CVerifyCommandExecutor::Detection CVerifyCommandExecutor::detectReboot(QDateTime& currentBoot)
{
    const QString recorded = m_metadataCopy.getString(TOOL_NAMESPACE, KEY_LAST_BOOT);
    KIV_INFO(QStringLiteral("In verify; last boot uptime detected as %1\n").arg(recorded));
    const QDateTime last = QDateTime::fromString(recorded, BOOT_FORMAT);
    // A failed reading is turned into an invalid time, so the check below sees it and no
    // half-filled value is compared.
    if (!CGlobal::systemUptime(currentBoot))
        currentBoot = QDateTime();
    KIV_INFO(QStringLiteral("In verify; current boot uptime detected as %1\n")
                 .arg(currentBoot.toString(BOOT_FORMAT)));

    Detection detection;
    if (!last.isValid() || !currentBoot.isValid()) {
        // No moment to compare ("None", empty, another form, or no uptime).
        KIV_LOG_KIND(CLogger::Info,
                     QStringLiteral("Boot uptimes cannot be compared; Reboot detection failed"),
                     kServiceAuditKind);
        detection = DetectionFailed;
    } else if (last.addSecs(kBootMarginSeconds) < currentBoot) {
        KIV_LOG_KIND(CLogger::Info,
                     QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"),
                     kServiceAuditKind);
        return RebootSeen;
    } else if (currentBoot < last.addSecs(-kBootMarginSeconds)) {
        // A boot earlier than the recorded one proves nothing about a reboot, so it counts as a
        // failed detection and not as "no reboot".
        KIV_LOG_KIND(
            CLogger::Info,
            QStringLiteral("Current boot uptime is less than last boot uptime; Reboot detection failed"),
            kServiceAuditKind);
        detection = DetectionFailed;
    } else {
        KIV_LOG_KIND(CLogger::Info, QStringLiteral("Server Reboot didn't happen so not verifying"),
                     kServiceAuditKind);
        detection = NoReboot;
    }
    // Only a failed detection changes the request's message and synchronises it. NoReboot is an
    // ordinary wait for the user and leaves the message alone.
    if (detection == DetectionFailed) {
        m_metadataCopy.setString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"),
                                 messageIdText(RebootDetectionFailed));
        m_metadataCopy.syncQVToolsToYR(true, false);
    }
    return detection;
}

// Puts back the marker found before this run and tells the user what to do next. Whether a reboot
// was already asked for in this boot changes only the text, not the restored value.
void CVerifyCommandExecutor::restoreVerify(const QString& previous)
{
    KIV_INFO(QStringLiteral("Could not detect reboot\n"));
    // The reboot of an "Activating" that was asked already is not asked again.
    const bool asked = same(m_metadataCopy.getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS),
                            QStringLiteral("Activating")) &&
                       CRebootRequest::askedThisBoot();
    displayMessage(
        asked ? QStringLiteral("Requires reboot to activate some of the components. The reboot was "
                               "requested already; use -verify command after the server has rebooted")
              : QStringLiteral("Requires reboot to activate some of the components. Use -activate "
                               "command to reboot"),
        false, true, Information, 0);
    if (m_metadataCopy.setString(TOOL_NAMESPACE, KEY_VERIFY, previous) == 0)
        KIV_INFO(QStringLiteral("successfully reset the verify field to %1").arg(previous));
    else
        KIV_INFO(QStringLiteral("Failed to reset the verify field to %1").arg(previous));
}

// Checks the staged files and components, then the installed versions, and records the outcome.
// Both reference arguments are set for the caller's log gathering even when the verification
// fails.
int CVerifyCommandExecutor::verifyActivation(bool& newNames, bool& trusted)
{
    trusted = false;
    const QString staging = m_metadataCopy.getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
    const bool stagingExists = !staging.isEmpty() && QFileInfo(staging).isDir();
    newNames = CQVLOQAdapter::isNewNamingBuild(staging);
    CQVLOQAdapter adapter(staging, staging, &m_metadataCopy, false, newNames);

    // Stays false if the inventory cannot be read, so an unreadable inventory ends like missing
    // components.
    bool componentsPresent = false;
    CQVToolsSystemInventoryNS inventory;
    if (m_metadataCopy.getSystemInventory(inventory) == 0) {
        // After a completed self-update the component named in the metadata is left out of the
        // comparison, so its absence from the staged set does not fail the request.
        QStringList exclusions;
        if (same(m_metadataCopy.getString(TOOL_NAMESPACE, QStringLiteral("SelfUpdateStatus")),
                 QStringLiteral("Completed")))
            exclusions << m_metadataCopy.getString(TOOL_NAMESPACE, KEY_COMPONENT_NAME);
        componentsPresent = adapter.compareComponents(inventory, exclusions) == 0;
    }
    setGranularStatus(122, QString(), false);
    const bool filesMissing = adapter.compareQVLOQFiles();
    // Nothing of the staging directory runs before its files are known to be
    // there, the directory is root's own and the update manager verified in
    // this run.
    QString refusal;
    // Each later check runs only while the earlier ones hold: presence first, then the directory
    // itself, then the update manager's files. Verifying files in a directory that others could
    // change would prove little, so this order matters.
    bool usable = stagingExists && componentsPresent && !filesMissing;
    if (usable && !CGlobal::checkedDirectory(staging, refusal, false)) {
        KIV_ERROR(QStringLiteral("Staging directory %1 refused: %2; the update manager is not run")
                      .arg(staging, refusal));
        usable = false;
    } else if (usable &&
               (m_securityUtility.isNull() || m_securityUtility->verifyUpdateManagerFiles(staging) != 0)) {
        KIV_ERROR(
            QStringLiteral("The update manager's files in %1 failed their verification; they are not run")
                .arg(staging));
        usable = false;
    }
    // Set before the version is asked for: a failing version query still fails the activation, but
    // the logs may be gathered with the verified files.
    trusted = usable;
    // The version query is not reached for an unusable directory, because the left side already
    // decides. A failed write of the state takes precedence over the missing-files code in the
    // return value.
    if (!usable || adapter.getLOQVersion() != 0) {
        KIV_WARN(QStringLiteral("Activation failed due to missing LOQ files\n"));
        const int written = setStateAndMessage(STATE_ACTIVATE_FAILED, ActivationFailedDueToMissingFiles);
        return written != 0 ? written : int(ActivationFailedDueToMissingFiles);
    }
    KIV_INFO(QStringLiteral("Required LOQ files and components are present\n"));

    // With the new naming the update manager is asked which components are still pending.
    // Otherwise no such query is made, and the presence checks above are enough to record all
    // components as activated.
    if (newNames) {
        setGranularStatus(120, QString(), false);
        HIntentList pending;
        const int code = adapter.verify(pending);
        return recordVerifyOutcome(adapter, code, pending, false);
    }
    return recordVerifyOutcome(adapter, 0, HIntentList(), true);
}

// Shared by a live verification and the completion of a killed one, so both leave the same state.
// Any code other than 0 means failure; an error in writing the state is returned in place of the
// verification's own result.
int CVerifyCommandExecutor::recordVerifyOutcome(CQVLOQAdapter& adapter, int code, const HIntentList& pending,
                                                bool allActivated)
{
    if (code != 0) {
        QStringList names;
        // Null entries and components without a file name are passed over, so the list in the
        // message can be shorter than the pending list.
        for (const HSharedPtr& component : pending) {
            bool ok = false;
            const QString name = component ? component->getString(QStringLiteral("filename"), ok) : QString();
            if (ok)
                names << name;
        }
        KIV_WARN(
            QStringLiteral("Activation failed because some installed component versions have not been "
                           "effected \n"));
        // The names form one message argument: pending "a" and "b" are given as "a,b".
        const int written = setStateAndMessage(STATE_ACTIVATE_FAILED, ActivationFailed, QList<int>{75}, false,
                                               QList<QStringList>{QStringList{names.join(QLatin1Char(','))}});
        if (written != 0)
            return written;
        displayMessage(QStringLiteral("Verification failed"), false, true, Information, 0);
        return ActivationFailed;
    }

    // A failure here does not end the run; the state is handed to setStateAndMessage() again
    // below, and that result decides what is returned.
    if (m_metadataCopy.setString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS, STATE_ACTIVATED) == 0)
        KIV_LOG_KIND(CLogger::Info, QStringLiteral("State successfully set to %1").arg(STATE_ACTIVATED),
                     kServiceAuditKind);
    CQVToolsSystemInventoryNS activated;
    if (m_metadataCopy.getSystemInventory(activated) == 0) {
        // The inventory is written back only if the activation results were entered into it.
        // Problems with the inventory are reported but do not turn the verification into a
        // failure.
        if (adapter.updateActivationResults(activated, allActivated) == 0 &&
            m_metadataCopy.setSystemInventory(CQVToolsSystemInventoryNS(activated)) != 0)
            KIV_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    } else {
        displayMessage(QStringLiteral("Failed to update activation results"), false, true, Information, 0);
        KIV_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
    }
    const int written = setStateAndMessage(STATE_ACTIVATED, Success);
    if (written != 0)
        return written;
    displayMessage(QStringLiteral("Verification successful"), false, true, Information, 0);
    return Success;
}

// Finishes a verification whose process died after its update manager had ended, without running
// the update manager again. NoResults is returned before anything is written, so the caller finds
// the marker and the note unchanged.
int CVerifyCommandExecutor::completeInterruptedRun()
{
    CUpdateManagerProcess::Record run;
    // The record must be readable and belong to a "Verify" run, and its process must have ended; a
    // living one may still be writing its reports.
    if (!CUpdateManagerProcess::read(run) || run.run != QLatin1String("Verify") ||
        CUpdateManagerProcess::alive(run))
        return NoResults;
    const QString staging = m_metadataCopy.getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
    QString refusal;
    if (staging.isEmpty() || !CGlobal::checkedDirectory(staging, refusal, false)) {
        KIV_INFO(
            QStringLiteral("The interrupted verification's staging directory is not read: %1").arg(refusal));
        return NoResults;
    }
    // Only a report the update manager wrote after it started (the verify
    // removed the earlier ones before it ran it), and one that reads.
    const QDateTime started = QFileInfo(CUpdateManagerProcess::path()).lastModified();
    // Hidden and system files are included so that no report escapes the age check below.
    const QFileInfoList reports = QDir(staging).entryInfoList(
        QStringList(QStringLiteral("*LOQ_Combined_Report*.xml")), QDir::Files | QDir::Hidden | QDir::System);
    // There must be at least one report and none may be older than the record file. With the
    // record from 10:00, reports from 10:03 and 09:58 are rejected together, since the older one
    // belongs to another run.
    bool fresh = !reports.isEmpty();
    for (const QFileInfo& report : reports)
        fresh = fresh && report.lastModified() >= started;
    const bool newNames = CQVLOQAdapter::isNewNamingBuild(staging);
    CQVLOQAdapter adapter(staging, staging, &m_metadataCopy, false, newNames);
    HIntentList pending;
    // Stale reports and builds without the new naming go straight to the general failure, so their
    // results are not read.
    const int code =
        fresh && newNames ? adapter.verifyResults(pending) : int(CQVLOQAdapter::RunGeneralFailure);
    if (code == CQVLOQAdapter::RunGeneralFailure) {
        KIV_INFO(QStringLiteral("The update manager of the interrupted verification left no results"));
        return NoResults;
    }
    KIV_ERROR(
        QStringLiteral("Verify verifying was left by a verify killed after its update manager ended; it is "
                       "completed from the update manager's results"));
    // Unlike a build without the new naming, this run has per-component results, so the components
    // are not all declared activated.
    const int result = recordVerifyOutcome(adapter, code, pending, false);
    if (m_metadataCopy.setString(TOOL_NAMESPACE, KEY_VERIFY, VERIFY_DONE) == 0)
        KIV_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    // If the boot time cannot be read, the stored one is kept, whereas a normal run without a
    // comparison clears it.
    QDateTime currentBoot;
    if (CGlobal::systemUptime(currentBoot))
        m_metadataCopy.setString(TOOL_NAMESPACE, KEY_LAST_BOOT, currentBoot.toString(BOOT_FORMAT));
    m_metadataCopy.setString(TOOL_NAMESPACE, KEY_COMPONENT_NAME, QString());
    CRequestOwnerLock::removeNote(CRequestOwnerLock::Verification);
    // Comes last because this record is what admits the method: a kill before this point leaves it
    // in place for another completion.
    CUpdateManagerProcess::clearEnded();
    return result;
}

// Records the activation without looking at the staged files or the boot time. The second write is
// tried only if the first succeeded, and Success needs both; the marker is ended in either case.
int CVerifyCommandExecutor::forceActivation()
{
    int result = ActivationFailed;
    if (m_metadataCopy.setString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS, STATE_ACTIVATED) == 0 &&
        setStateAndMessage(STATE_ACTIVATED, Success) == 0)
        result = Success;
    displayMessage(result == Success ? QStringLiteral("Force Verification successful")
                                     : QStringLiteral("Verification failed"),
                   false, true, Information, 0);
    // Ended like a verification: the marker does not stay "verifying".
    if (m_metadataCopy.setString(TOOL_NAMESPACE, KEY_VERIFY, VERIFY_DONE) == 0)
        KIV_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    return result;
}

// The executor's result is not used, so a service that could not be deregistered does not stop the
// verification.
void CVerifyCommandExecutor::deregisterService()
{
    displayMessage(QStringLiteral("Stopping and deregistering the service used for autoverification"), false,
                   true, Information, 0);
    if (m_deregister)
        m_deregister->execute();
}
