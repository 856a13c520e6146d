// CStartCommandExecutor: START, and the start step of REGISTER. Asks the host
// to start the resident service and reports whether it came up within the
// wait. While the management processor can be reached, a request in
// progress or an on-demand mode keeps the service down.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/qvtoolsservicemanager.h"

class CRISAdapter;

class CStartCommandExecutor : public CCommandExecutor {
public:
    // The wait after the start request.
    static const int kStartWaitMs = 20000;

    // Throws std::runtime_error for an empty service manager.
    CStartCommandExecutor(bool backgroundRun, bool silentRun, CQVToolsServiceManagerSharedPtr serviceManager,
                          CKIVMetadataInterface* metadata, CRISAdapter* risAdapter, bool zemQueuedUpdate);
    ~CStartCommandExecutor() override;

    // 0: started, accepted or already running; 1 otherwise.
    int execute() override;
    // Without the processor: allowed. "Pending" and "Activating" pass; a
    // staging or installing request only for an installing self-update or
    // in the queued-update mode.
    bool isCommandAllowed() override;

    bool zemAccessible() const { return m_zemAccessible; }
    bool zemQueuedUpdate() const { return m_zemQueuedUpdate; }
    CQVToolsServiceManagerSharedPtr serviceManager() const { return m_serviceManager; }

private:
    CQVToolsServiceManagerSharedPtr m_serviceManager;
    CRISAdapter* m_risAdapter;
    bool m_zemAccessible;
    bool m_zemQueuedUpdate;
};
