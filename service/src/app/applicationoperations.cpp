// CApplicationOperations: each operation is the application's or the
// factory's of the same name.
#include "app/applicationoperations.h"

#include "app/qvtoolsapplication.h"
#include "factory/commandexecutorfactory.h"

// Passes the deploy code's calls on to the static functions of the application and of the executor
// factory, so that code depends on an abstract interface and not on the application class. One
// stateless object, reached through instance(), is handed to the factories that need it. Arguments
// and results go through unchanged, so what a result means is decided by the function behind each
// call.
CApplicationOperations* CApplicationOperations::instance()
{
    // Built on the first call, so it exists whenever a factory asks for it, and the pointer
    // returned stays good until the static is destroyed at process end. Callers must not delete
    // it.
    static CApplicationOperations operations;
    return &operations;
}

// A non-zero result is not always a failed import: the application also returns 1 when no backup
// file exists, or when the provider is already registered.
int CApplicationOperations::restoreInstallingBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                                    CRISAdapter* adapter, CRISInterface* risInterface,
                                                    bool offlineEnvironment)
{
    return CQVTOOLSApplication::restoreInstallingBackup(backgroundRun, metadata, adapter, risInterface,
                                                        offlineEnvironment);
}

int CApplicationOperations::importSettingsFromBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                                     CRISAdapter* adapter, CRISInterface* risInterface,
                                                     bool offlineEnvironment, const QString& filePath,
                                                     bool importEverything)
{
    return CQVTOOLSApplication::importSettingsFromBackup(backgroundRun, metadata, adapter, risInterface,
                                                         offlineEnvironment, filePath, importEverything);
}

void CApplicationOperations::runAutoStageSet(const CKIVMetadataInterface& metadata,
                                             const CRISAdapter& adapter, const CRISInterface& risInterface,
                                             bool offlineEnvironment, bool zemQueuedUpdate)
{
    // The application's operation works on copies of its own.
    CQVTOOLSApplication::runAutoStageSet(metadata, adapter, risInterface, offlineEnvironment,
                                         zemQueuedUpdate);
}

int CApplicationOperations::runZemQueuedUpdate(bool zemQueuedUpdate, CKIVMetadataInterface* metadata,
                                               CRISAdapter* adapter, CRISInterface* risInterface,
                                               bool offlineEnvironment, const QString& returnCode)
{
    return CQVTOOLSApplication::runZemQueuedUpdate(zemQueuedUpdate, metadata, adapter, risInterface,
                                                   offlineEnvironment, returnCode);
}

// Unlike the other operations this one runs nothing: it hands back an executor, and the backup is
// written only once the caller executes it.
CCommandExecutorSharedPtr CApplicationOperations::createBackupExportExecutor(bool backgroundRun,
                                                                             bool backupExport,
                                                                             const QString& name,
                                                                             CKIVMetadataInterface* metadata,
                                                                             bool includeSelfUpdateState)
{
    return CCommandExecutorFactory::createBackupExportExecutor(backgroundRun, backupExport, name, metadata,
                                                               includeSelfUpdateState);
}
