// CStopCommandExecutor: STOP. Asks the host to stop the resident service,
// waits for it to go down (20 s, then polls every 10 s for about five
// minutes) and records the new "ServiceState". The REST lock is held only
// while the request is announced and issued.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/qvtoolsservicemanager.h"

class CRISAdapter;

class CStopCommandExecutor : public CCommandExecutor {
public:
    static const int kStopWaitMs = 20000;
    static const int kPollIntervalMs = 10000;
    // The polls end once the timer shows more than this.
    static const int kPollLimitMs = 299999;

    // Throws std::runtime_error for an empty service manager.
    CStopCommandExecutor(bool backgroundRun, bool silentRun, CQVToolsServiceManagerSharedPtr serviceManager,
                         CRISAdapter* risAdapter, CKIVMetadataInterface* metadata);
    ~CStopCommandExecutor() override;

    // 0: stopped, not running, or still stopping after the wait; 1: not
    // stopped or no stop possible; 15: refused by the gate.
    int execute() override;
    // Without the processor or the provider registration: allowed. A task
    // of the queue in progress refuses unless the operator asked for it; a
    // staging or installing request refuses as the queued-update status says.
    bool isCommandAllowed() override;

    bool zemAccessible() const { return m_zemAccessible; }
    CQVToolsServiceManagerSharedPtr serviceManager() const { return m_serviceManager; }

private:
    // "ServiceState" by the mode, the log and audit records; 0.
    int recordStop(const QString& mode);

    CQVToolsServiceManagerSharedPtr m_serviceManager;
    CRISAdapter* m_risAdapter;
    bool m_zemAccessible;
};
