// CDeregisterCommandExecutor: DEREGISTER, and the deregistration step of the
// deploy chains. Stops a running service, waits for its end (a minute at
// most), unregisters it from the host and, for the typed command, removes the tool's provider
// registration and, when asked, the lock files beside the executable.
#pragma once

#include <QStringList>

#include "commands/commandexecutor.h"
#include "commands/qvtoolsservicemanager.h"

class CRISAdapter;

class CDeregisterCommandExecutor : public CCommandExecutor {
public:
    // The longest wait for a stopped service's end before it is
    // unregistered, and how often its status is read meanwhile.
    static const int kStopWaitMs = 60000;
    static const int kStopPollMs = 1000;
    // In the executable's directory, in the order they are deleted.
    static const QStringList kLockFiles;

    // Throws std::runtime_error for an empty service manager. The lock
    // files are deleted only with removeProvider set.
    CDeregisterCommandExecutor(bool backgroundRun, bool silentRun,
                               CQVToolsServiceManagerSharedPtr serviceManager, CRISAdapter* risAdapter,
                               CKIVMetadataInterface* metadata, bool removeProvider, bool deleteLockFiles);
    ~CDeregisterCommandExecutor() override;

    // The service steps' result: 0 when the service was unregistered, 1 for
    // a stop request not issued, else the unregistration's result. Removing
    // the provider does not change it; a provider that could not be read or
    // removed makes a success 1.
    int execute() override;
    bool isCommandAllowed() override { return true; }

    bool removeProvider() const { return m_removeProvider; }
    bool deleteLockFiles() const { return m_deleteLockFiles; }
    CQVToolsServiceManagerSharedPtr serviceManager() const { return m_serviceManager; }

private:
    void removeLockFiles();
    // True when the provider is gone: removed, or read and not registered.
    bool removeProviderRegistration();
    void waitForServiceStop();

    CQVToolsServiceManagerSharedPtr m_serviceManager;
    CRISAdapter* m_risAdapter;
    bool m_removeProvider;
    bool m_deleteLockFiles;
};
