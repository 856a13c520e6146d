// CDeleteCertificateCommandExecutor: CLEARCERTIFICATE. Removes the stored
// certificate login from the credentials record, unless a request is
// staging, installing or activating.
#pragma once

#include "commands/commandexecutor.h"

class CRISAdapter;

class CDeleteCertificateCommandExecutor : public CCommandExecutor {
public:
    CDeleteCertificateCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                                      CRISAdapter* risAdapter);
    ~CDeleteCertificateCommandExecutor() override;

    // 0 removed; 1 refused or not removed.
    int execute() override;
    bool isCommandAllowed() override;

private:
    CRISAdapter* m_risAdapter;
};
