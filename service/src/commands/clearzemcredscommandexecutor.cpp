/*
 * Removes the stored Zem credentials through the facade, unless the request status shows work
 * under way. The gate is a static method that needs only a facade, so another command can ask the
 * same question without building this executor.
 */
#include "commands/clearzemcredscommandexecutor.h"

#include <QStringList>

#include "platform/constants.h"
#include "records/kivmetadatainterface.h"

CClearZEMCredsCommandExecutor::CClearZEMCredsCommandExecutor(bool backgroundRun, bool silentRun,
                                                             CKIVMetadataInterface* metadata)
    : CCommandExecutor(backgroundRun, silentRun, metadata)
{
}

CClearZEMCredsCommandExecutor::~CClearZEMCredsCommandExecutor() = default;

// The status is filled in whatever the answer, so the caller can name it in a refusal; metadata
// must not be null.
bool CClearZEMCredsCommandExecutor::isRequestInProgress(CKIVMetadataInterface* metadata, QString& status)
{
    status = metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    // "InstalledPendingReboot" is not in this list, so the credentials can be removed while a
    // reboot is awaited.
    const QStringList busy{QStringLiteral("Staging"), QStringLiteral("Installing"),
                           QStringLiteral("Activating")};
    return busy.contains(status, Qt::CaseInsensitive);
}

bool CClearZEMCredsCommandExecutor::isCommandAllowed()
{
    QString status;
    if (!isRequestInProgress(m_metadata, status))
        return true;
    displayMessage(
        QStringLiteral("Current deploy status is %1. Zem credentials cannot be cleared in this state")
            .arg(status),
        true, true, Information, 0);
    return false;
}

int CClearZEMCredsCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    if (m_metadata->removeZemCredentials() == 0) {
        displayMessage(QStringLiteral("Removed Zem credentials from database."), true, true, Information, 0);
        return 0;
    }
    displayMessage(QStringLiteral("Unable to remove Zem credentials from database."), true, true, Information,
                   0);
    return 1;
}
