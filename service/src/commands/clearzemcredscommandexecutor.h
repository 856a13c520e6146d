// CClearZEMCredsCommandExecutor: CLEARZEMCREDS. Removes the stored user
// name and password from the credentials record, unless a request is
// staging, installing or activating.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"

class CClearZEMCredsCommandExecutor : public CCommandExecutor {
public:
    CClearZEMCredsCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata);
    ~CClearZEMCredsCommandExecutor() override;

    // 0 removed; 1 refused or not removed.
    int execute() override;
    bool isCommandAllowed() override;

    // The stored credentials' gate, shared with CLEARCERTIFICATE: true while
    // "RequestStatus" is "Staging", "Installing" or "Activating" (any letter
    // case); the status as read in the out argument.
    static bool isRequestInProgress(CKIVMetadataInterface* metadata, QString& status);
};
