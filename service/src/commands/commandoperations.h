// CCommandOperations: the command-running operations the deploy road calls
// (the installing-backup restore, the settings imports from a backup, the
// return to "autostage", the queued-update hand-over) and the settings-backup
// export, behind one interface, so that the deploy executors need neither the
// application nor the factory. The factory hands the deploy executors the
// operations it was built with; the application's run each through a
// factory built for the occasion. Never owned by an executor: the operations
// outlive every executor they are handed to.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"

class CKIVMetadataInterface;
class CRISAdapter;
class CRISInterface;

class CCommandOperations {
public:
    virtual ~CCommandOperations() = default;

    // Imports the settings backup an interrupted install left while the tool
    // is not registered: the import's result, else 1.
    virtual int restoreInstallingBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                        CRISAdapter* adapter, CRISInterface* risInterface,
                                        bool offlineEnvironment) = 0;
    // IMPORTCONFIG of the file (with everything when asked): 0, the import's
    // result, or 1 without an executor.
    virtual int importSettingsFromBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                         CRISAdapter* adapter, CRISInterface* risInterface,
                                         bool offlineEnvironment, const QString& filePath,
                                         bool importEverything) = 0;
    // SET mode=autostage on copies of the three objects; its result is not
    // used.
    virtual void runAutoStageSet(const CKIVMetadataInterface& metadata, const CRISAdapter& adapter,
                                 const CRISInterface& risInterface, bool offlineEnvironment,
                                 bool zemQueuedUpdate) = 0;
    // The queued-update run with the return code: its result, or 1 without
    // an executor.
    virtual int runZemQueuedUpdate(bool zemQueuedUpdate, CKIVMetadataInterface* metadata,
                                   CRISAdapter* adapter, CRISInterface* risInterface, bool offlineEnvironment,
                                   const QString& returnCode) = 0;
    // The settings-backup export into the file the name gives (see
    // CCommandExecutorFactory::backupExportPath), always silent.
    virtual CCommandExecutorSharedPtr createBackupExportExecutor(bool backgroundRun, bool backupExport,
                                                                 const QString& name,
                                                                 CKIVMetadataInterface* metadata,
                                                                 bool includeSelfUpdateState) = 0;
};
