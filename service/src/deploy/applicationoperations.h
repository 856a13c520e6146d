// CApplicationOperations: the application object's command-running
// operations that the deploy road calls (the settings imports, the queued
// update run, the automatic return to "autostage"), in one place.
//
// This build has no such operations on the application object yet: each
// logs that it is not available and answers 1 (nothing imported, no executor
// built); runAutoStageSet does nothing. Once the application provides them,
// each forwards to its namesake there.
#pragma once

#include <QString>

class CKIVMetadataInterface;
class CRISAdapter;
class CRISInterface;

class CApplicationOperations {
public:
    // The backup "../config/backup_cfg_installing.dat" beside the executable,
    // imported when the provider registration is gone, then removed.
    static int restoreInstallingBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                       CRISAdapter* adapter, CRISInterface* risInterface,
                                       bool offlineEnvironment);
    // 0 when the settings file was imported.
    static int importSettingsFromBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                        CRISAdapter* adapter, CRISInterface* risInterface,
                                        bool offlineEnvironment, const QString& filePath,
                                        bool importEverything);
    // The queued-update executor's result.
    static int runZemQueuedUpdate(bool zemQueuedUpdate, CKIVMetadataInterface* metadata, CRISAdapter* adapter,
                                  CRISInterface* risInterface, bool offlineEnvironment,
                                  const QString& returnCode);
    static void runAutoStageSet(CKIVMetadataInterface metadata, CRISAdapter* adapter,
                                CRISInterface* risInterface, bool offlineEnvironment, bool zemQueuedUpdate);
};
