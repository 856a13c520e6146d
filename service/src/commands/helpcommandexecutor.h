// CHelpCommandExecutor: HELP. Prints the ownership notice and the help text
// installed beside the program; reads no namespace, changes nothing.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"

class CHelpCommandExecutor : public CCommandExecutor {
public:
    // Relative to the executable's directory.
    static const QString kHelpFile;  // "../data/OnDemandHelp.txt"

    CHelpCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata);
    ~CHelpCommandExecutor() override;

    // 0, or 1 when the help text could not be read.
    int execute() override;
    bool isCommandAllowed() override { return true; }

    // The one-line ownership notice HELP and VERSION start with.
    static QString ownershipNotice();
    // The help file's path under the process-wide application directory.
    static QString helpFilePath();
};
