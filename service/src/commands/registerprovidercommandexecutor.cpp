/*
 * Passes true to the metadata interface's initialize() to force the registration and returns its
 * result unchanged, so a failure code reaches the caller as it is; the gate's answer does not
 * influence the run.
 */
#include "commands/registerprovidercommandexecutor.h"

#include "logging/logger.h"
#include "records/kivmetadatainterface.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool backgroundRun, bool silentRun,
                                                                   CKIVMetadataInterface* metadata)
    : CCommandExecutor(backgroundRun, silentRun, metadata)
{
}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

int CRegisterProviderCommandExecutor::execute()
{
    isCommandAllowed();
    KIV_INFO(QStringLiteral("Performing provider registration"));
    return m_metadata->initialize(true);
}
