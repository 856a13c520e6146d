// CRegisterProviderCommandExecutor: the forced provider registration that
// the deploy-finish step runs first after an installation of the tool.
#pragma once

#include "commands/commandexecutor.h"

class CRegisterProviderCommandExecutor : public CCommandExecutor {
public:
    CRegisterProviderCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata);
    ~CRegisterProviderCommandExecutor() override;

    // The forced registration's result: 0 registered.
    int execute() override;
    bool isCommandAllowed() override { return true; }
};
