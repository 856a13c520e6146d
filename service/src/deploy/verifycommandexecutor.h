// CVerifyCommandExecutor: confirms that a deployment's components took effect
// and moves the request to "Activated" or "ActivateFailed". Run as VERIFY
// after the reboot (the boot moment recorded at deployment time tells whether
// the host rebooted), or chained into a deployment's completion without the
// reboot test; "force" activates without any check.
//
// The "Verify" marker of "QVKIV" is "verifying" while a run is under way and
// "noVerify" once one has ended; either refuses the command.
#pragma once

#include <QDateTime>
#include <QString>

#include "commands/commandexecutor.h"
#include "commands/qvtoolsservicemanager.h"
#include "records/kivmetadatainterface.h"
#include "updatemanager/qvloqadapter.h"
#include "verification/securityutility.h"

class CVerifyCommandExecutor : public CCommandExecutor {
public:
    // Results of a run that did not activate, besides the state's own codes.
    enum {
        ActivationNotSent = 1,
        Refused = 15,
        Success = 34,
        ActivationFailed = 74,
        ActivationFailedDueToMissingFiles = 76,
        RebootDetectionFailed = 81
    };

    // The deregister executor runs when the service used for the
    // verification after a reboot is to go (on-demand mode). The security
    // utility verifies the staged update manager again before it is run;
    // without one it is never run.
    CVerifyCommandExecutor(
        bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
        CCommandExecutorSharedPtr deregister, CQVToolsServiceManagerSharedPtr serviceManager,
        bool skipRebootCheck, bool force,
        QSharedPointer<CSecurityUtility> securityUtility = QSharedPointer<CSecurityUtility>());
    ~CVerifyCommandExecutor() override;

    // 34 when the request is (or already was: the marker then ends as
    // "noVerify") activated. 15 refused; 76 or
    // 74 (state "ActivateFailed"); 74 when no reboot was seen and 81 when the
    // boot moments could not be compared, the request left as it was; or a
    // failed state write's result. 1 when the command's verification recorded
    // the activation only in the local copy (the processor failed), said
    // after the communication-failure text.
    // As a completion (see setCompletingInterruptedRun) NoResults when there
    // was nothing to complete.
    int execute() override;
    bool isCommandAllowed() override;

    // The run completes a verification killed after its update manager
    // ended, from the combined report that update manager wrote, as that
    // verification would have ended (the caller holds the verification's
    // lock and found the marker "verifying"): only when the tool's record
    // names the verify run's update manager, that process has ended and
    // the report in the staging directory is newer than the record. Nothing
    // is printed; the caller says what was completed.
    void setCompletingInterruptedRun(bool completing) { m_completing = completing; }
    enum { NoResults = -1 };

    bool skipRebootCheck() const { return m_skipRebootCheck; }
    bool force() const { return m_forceflag; }

private:
    enum Detection { RebootSeen, NoReboot, DetectionFailed };

    // Compares the boot moment of the deployment with the current one; the
    // current one (invalid when unknown) comes back.
    Detection detectReboot(QDateTime& currentBoot);
    // The request recorded "Activated" while the processor failed, so that
    // it holds the state only once the next synchronisation sends it.
    bool activatedLocallyOnly();
    // No reboot: the marker back to what it was.
    void restoreVerify(const QString& previous);
    // The staged files, the update manager's verify run and the activation.
    // trusted comes back true once the staging directory passed its check
    // and the update manager's files their verification in this run.
    int verifyActivation(bool& newNames, bool& trusted);
    // The outcome of the update manager's verify run (its result and the
    // components still pending) written: "Activated" with the inventory's
    // activation results, or "ActivateFailed".
    int recordVerifyOutcome(CQVLOQAdapter& adapter, int code, const HIntentList& pending, bool allActivated);
    int completeInterruptedRun();
    int forceActivation();
    void deregisterService();

    bool m_skipRebootCheck;
    bool m_forceflag;
    bool m_completing = false;
    CKIVMetadataInterface m_metadataCopy;
    CQVToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_deregister;
    QSharedPointer<CSecurityUtility> m_securityUtility;
};
