// CRegisterCommandExecutor: REGISTER, and the registration step of the
// deploy chains. Registers the resident service with the host, starts it
// through its start executor, reports the outcome and makes sure the
// staging directory exists.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"
#include "commands/qvtoolsservicemanager.h"

class CRegisterCommandExecutor : public CCommandExecutor {
public:
    // The wait after the service was registered.
    static const int kInstallWaitMs = 5000;

    // Throws std::runtime_error for an empty service manager.
    // forceRegistration: register whatever the mode says. skipServiceStart:
    // never run the start executor.
    CRegisterCommandExecutor(bool backgroundRun, bool silentRun,
                             CQVToolsServiceManagerSharedPtr serviceManager,
                             CCommandExecutorSharedPtr startExecutor, const QString& servicePath,
                             CKIVMetadataInterface* metadata, bool forceRegistration, bool skipServiceStart);
    ~CRegisterCommandExecutor() override;

    // 0 for success (also an on-demand mode, where nothing is done); 15 when
    // the gate refuses; else the failed step's result.
    int execute() override;
    // Without the processor: allowed. An installing self-update and
    // "Pending" pass; any other staging, installing or activating request
    // refuses.
    bool isCommandAllowed() override;

    bool zemAccessible() const { return m_zemAccessible; }
    bool forceRegistration() const { return m_forceRegistration; }
    bool skipServiceStart() const { return m_skipServiceStart; }
    QString servicePath() const { return m_servicePath; }
    CQVToolsServiceManagerSharedPtr serviceManager() const { return m_serviceManager; }
    CCommandExecutorSharedPtr startExecutor() const { return m_startExecutor; }

private:
    int runStart();
    // Whether Zem's page of the tool can be read (or is not there yet).
    bool toolPageReadable();

    CQVToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_startExecutor;
    QString m_servicePath;
    bool m_zemAccessible;
    bool m_forceRegistration;
    bool m_skipServiceStart;
};
