// CRebootCommandExecutor: ACTIVATE, and the reboot step of the install,
// install-finish and queued-update chains. Decides whether the server may
// be rebooted now, asks the operator when run from the console, records the
// request state and asks the host to reboot in 10 seconds, noting the
// request first (CRebootRequest). An "Activating" whose reboot was never
// asked in this boot is carried on; one whose reboot was asked is refused.
#pragma once

#include <QString>
#include <QStringList>

#include "commands/commandexecutor.h"

class CRebootCommandExecutor : public CCommandExecutor {
public:
    // The delay every reboot is requested with.
    static const int kRebootDelaySeconds = 10;
    // In the staging directory: the outputs of the reboot request and of
    // the maintenance-mode query after a failed one.
    static const QString kRebootOutputFile;
    static const QString kMaintenanceModeOutputFile;

    CRebootCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                           bool confirmReboot, bool zemQueuedUpdate);
    ~CRebootCommandExecutor() override;

    // 34 when the host took the reboot request, 56 when it failed, 1 when
    // refused, the "Action" is not one that reboots or the operator said
    // no; a failed state write's result unchanged.
    int execute() override;
    // A reset-server task asked for the reboot: the gate admits it.
    void setOverrideFlag(bool flag) override;
    bool isCommandAllowed() override;

    bool confirmReboot() const { return m_confirmReboot; }
    bool zemQueuedUpdate() const { return m_zemQueuedUpdate; }
    bool overrideFlag() const { return m_overrideFlag; }
    bool trackRequestState() const { return m_trackRequestState; }

    // Runs the program with the arguments, without a shell, standard output
    // and error into the file (created or emptied; a link there is not
    // followed and fails). The exit status, or -1 when the file could not be
    // opened or the program not started or it did not end normally.
    static int runToFile(const QString& program, const QStringList& arguments, const QString& outputFile);

private:
    // The granular status 123, then the reboot request.
    bool rebootWithStatus(const QString& reason);
    // True when the host's reboot command ended with 0.
    bool rebootSystem(const QString& reason, int delaySeconds);

    bool m_confirmReboot;
    bool m_zemQueuedUpdate;
    bool m_overrideFlag;
    bool m_trackRequestState;
};
