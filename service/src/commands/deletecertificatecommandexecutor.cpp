/*
 * Clears the stored Zem certificate through the RIS adapter, but only while no deploy request is
 * in progress. execute asks isCommandAllowed first and turns a refusal or a failed removal into
 * the result 1.
 */
#include "commands/deletecertificatecommandexecutor.h"

#include "commands/clearzemcredscommandexecutor.h"
#include "rest/risadapter.h"

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool backgroundRun, bool silentRun,
                                                                     CKIVMetadataInterface* metadata,
                                                                     CRISAdapter* risAdapter)
    : CCommandExecutor(backgroundRun, silentRun, metadata), m_risAdapter(risAdapter)
{
}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

bool CDeleteCertificateCommandExecutor::isCommandAllowed()
{
    QString status;
    // The in-progress test is borrowed from CClearZEMCredsCommandExecutor instead of being
    // repeated here; it also supplies the status quoted in the refusal.
    if (!CClearZEMCredsCommandExecutor::isRequestInProgress(m_metadata, status))
        return true;
    displayMessage(
        QStringLiteral("Current deploy status is %1. Zem certificates cannot be cleared in this state")
            .arg(status),
        true, true, Information, 0);
    return false;
}

int CDeleteCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Only 0 from the adapter counts as removed; any other value is reported as a failure.
    if (m_risAdapter->removeZemCertificate() == 0) {
        displayMessage(QStringLiteral("Removed Zem certificate details from database."), true, true,
                       Information, 0);
        return 0;
    }
    displayMessage(QStringLiteral("Unable to remove Zem certificate details from database."), true, true,
                   Information, 0);
    return 1;
}
