// CClearStagingDirectoryCommandExecutor: CLEARSTAGING, and the clearing step
// of the stage, deploy-finish and queued-update chains. Empties the staging
// directory, unless a stage or install still needs it, the path is not one a
// staging directory may have (CStagingDirectoryRule) or the tool did not
// make it (CStagingDirectoryRecord).
#pragma once

#include "commands/commandexecutor.h"
#include "records/kivmetadatainterface.h"

class CClearStagingDirectoryCommandExecutor : public CCommandExecutor {
public:
    // chainedRun: a sub-executor of a chain (true) or the typed command.
    CClearStagingDirectoryCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                                          bool chainedRun, bool zemQueuedUpdate);
    ~CClearStagingDirectoryCommandExecutor() override;

    // 0 when the directory was emptied and is there, or does not exist; 1
    // when the gate refuses, the path is refused or the clearing failed.
    int execute() override;
    // "Staging", "Installing" and "InstalledPendingReboot" refuse unless in
    // the queued-update mode; "Staged" refuses the typed command only.
    bool isCommandAllowed() override;

    bool chainedRun() const { return m_chainedRun; }
    bool zemQueuedUpdate() const { return m_zemQueuedUpdate; }

private:
    // Every read and write goes through this copy of the facade.
    CKIVMetadataInterface m_metadataCopy;
    bool m_chainedRun;
    bool m_zemQueuedUpdate;
};
