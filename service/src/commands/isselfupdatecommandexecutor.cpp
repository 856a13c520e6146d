/*
 * Turns the IsSelfUpdate flag of the tool namespace into one printed word; the flag is only read
 * here, not changed.
 */
#include "commands/isselfupdatecommandexecutor.h"

#include "platform/constants.h"
#include "records/kivmetadatainterface.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool backgroundRun, bool silentRun,
                                                           CKIVMetadataInterface* metadata)
    : CCommandExecutor(backgroundRun, silentRun, metadata)
{
}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

int CIsSelfUpdateCommandExecutor::execute()
{
    // The answer can be ignored, as this command is allowed in every state.
    isCommandAllowed();
    const bool selfUpdate = m_metadata->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    displayMessage(selfUpdate ? QStringLiteral("yes") : QStringLiteral("no"), true, true, Information, 0);
    return 1;
}
