// CVersionCommandExecutor: VERSION. Prints the ownership notice with the
// product's name and version, or (short form) the version number only.
#pragma once

#include "commands/commandexecutor.h"

class CVersionCommandExecutor : public CCommandExecutor {
public:
    CVersionCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                            bool shortForm);
    ~CVersionCommandExecutor() override;

    // Always 0.
    int execute() override;
    bool isCommandAllowed() override { return true; }

    bool shortForm() const { return m_shortForm; }

private:
    bool m_shortForm;
};
