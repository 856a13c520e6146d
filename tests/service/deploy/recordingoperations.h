// The operations the deploy road calls, as a stand-in for the application's:
// each call is recorded as one line ("restore", "import FILE [everything]",
// "autostage", "queued CODE", "export NAME"), the imports and the queued
// hand-over answer from the test's table, and the export is the factory's
// own, so the backup file is still written.
#pragma once

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "commands/commandoperations.h"
#include "factory/commandexecutorfactory.h"

namespace deploytest {

class RecordingOperations : public CCommandOperations {
public:
    int restoreInstallingBackup(bool, CKIVMetadataInterface*, CRISAdapter*, CRISInterface*, bool) override
    {
        calls.push_back("restore");
        return restoreResult;
    }
    int importSettingsFromBackup(bool, CKIVMetadataInterface*, CRISAdapter*, CRISInterface*, bool,
                                 const QString& filePath, bool importEverything) override
    {
        const std::string file = filePath.toStdString();
        calls.push_back("import " + file + (importEverything ? " everything" : ""));
        const auto answer = importResults.find(file);
        return answer == importResults.end() ? 0 : answer->second;
    }
    void runAutoStageSet(const CKIVMetadataInterface&, const CRISAdapter&, const CRISInterface&, bool,
                         bool) override
    {
        calls.push_back("autostage");
    }
    int runZemQueuedUpdate(bool, CKIVMetadataInterface*, CRISAdapter*, CRISInterface*, bool,
                           const QString& returnCode) override
    {
        calls.push_back("queued " + returnCode.toStdString());
        return queuedResult;
    }
    CCommandExecutorSharedPtr createBackupExportExecutor(bool backgroundRun, bool backupExport,
                                                         const QString& name, CKIVMetadataInterface* metadata,
                                                         bool includeSelfUpdateState) override
    {
        calls.push_back("export " + name.toStdString());
        return CCommandExecutorFactory::createBackupExportExecutor(backgroundRun, backupExport, name,
                                                                   metadata, includeSelfUpdateState);
    }

    std::vector<std::string> calls;
    // An import's result by its file (0 when not listed).
    std::map<std::string, int> importResults;
    int restoreResult = 1;
    int queuedResult = 0;
};

}  // namespace deploytest
