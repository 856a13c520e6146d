// CApplicationOperations: the operations the deploy road calls, as the
// application carries them out: the command-running operations of
// CQVTOOLSApplication and the factory's settings-backup export. It holds
// nothing; the one object of the process serves every factory.
#pragma once

#include "commands/commandoperations.h"

class CApplicationOperations : public CCommandOperations {
public:
    // The process's object; it lives until the process ends.
    static CApplicationOperations* instance();

    int restoreInstallingBackup(bool backgroundRun, CKIVMetadataInterface* metadata, CRISAdapter* adapter,
                                CRISInterface* risInterface, bool offlineEnvironment) override;
    int importSettingsFromBackup(bool backgroundRun, CKIVMetadataInterface* metadata, CRISAdapter* adapter,
                                 CRISInterface* risInterface, bool offlineEnvironment,
                                 const QString& filePath, bool importEverything) override;
    void runAutoStageSet(const CKIVMetadataInterface& metadata, const CRISAdapter& adapter,
                         const CRISInterface& risInterface, bool offlineEnvironment,
                         bool zemQueuedUpdate) override;
    int runZemQueuedUpdate(bool zemQueuedUpdate, CKIVMetadataInterface* metadata, CRISAdapter* adapter,
                           CRISInterface* risInterface, bool offlineEnvironment,
                           const QString& returnCode) override;
    CCommandExecutorSharedPtr createBackupExportExecutor(bool backgroundRun, bool backupExport,
                                                         const QString& name, CKIVMetadataInterface* metadata,
                                                         bool includeSelfUpdateState) override;
};
