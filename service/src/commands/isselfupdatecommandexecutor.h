// CIsSelfUpdateCommandExecutor: ISSELFUPDATE. Prints "yes" while an update
// of the tool itself is under way, else "no"; the answer travels in the
// printed word, the result is always 1.
#pragma once

#include "commands/commandexecutor.h"

class CIsSelfUpdateCommandExecutor : public CCommandExecutor {
public:
    CIsSelfUpdateCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata);
    ~CIsSelfUpdateCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override { return true; }
};
