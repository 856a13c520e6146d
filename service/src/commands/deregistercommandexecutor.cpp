/*
 * Takes the service off the host in a fixed order: stop request, wait, unregistration, and then,
 * if asked for, the provider registration and the lock files. Each step's outcome picks the text
 * that is displayed and audited. The return value is settled by the service steps alone, before
 * the provider is touched.
 */
#include "commands/deregistercommandexecutor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "commands/auditrecord.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"

namespace {

const int kServiceAudit = 7;
const QString PROVIDER_NOT_READ = QStringLiteral(
    "Zem could not be read: the KIV RIS Provider was not removed and may still be registered.");

}  // namespace

const QStringList CDeregisterCommandExecutor::kLockFiles = {
    QStringLiteral("zemrest.lock"), QStringLiteral("ondemand.lock"), QStringLiteral("service.lock")};

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool backgroundRun, bool silentRun,
                                                       CQVToolsServiceManagerSharedPtr serviceManager,
                                                       CRISAdapter* risAdapter,
                                                       CKIVMetadataInterface* metadata, bool removeProvider,
                                                       bool deleteLockFiles)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_serviceManager(serviceManager),
      m_risAdapter(risAdapter),
      m_removeProvider(removeProvider),
      m_deleteLockFiles(deleteLockFiles)
{
    // Checked once here, since execute and waitForServiceStop use the manager without testing it.
    // The adapter is needed only when the provider is to be removed.
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CQVToolsServiceManagerSharedPtr");
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

int CDeregisterCommandExecutor::execute()
{
    isCommandAllowed();
    // Stays 1 when the stop request cannot be issued, because uninstallService is then skipped.
    int result = 1;
    QString text;
    QString auditText;
    // Also true when the service was not running: nothing had to be stopped, so the unregistration
    // goes ahead.
    bool stopRequested = true;
    bool wasRunning = false;
    if (m_serviceManager->getServiceStatus() == CQVToolsServiceManager::ServiceRunning) {
        wasRunning = true;
        // True from stopService means the request was not issued.
        if (m_serviceManager->stopService()) {
            stopRequested = false;
            text = QStringLiteral("Failed to stop service. Service deregistration failed");
            auditText = QStringLiteral("KIV failed to stop its service. Service deregistration failed");
        }
    } else {
        displayMessage(QStringLiteral("KIV is not running as a service"), true, true, Information, 0);
    }
    if (stopRequested) {
        // The wait reports no result, so the unregistration is tried even if the service is still
        // up after the time limit.
        if (wasRunning)
            waitForServiceStop();
        result = m_serviceManager->uninstallService();
        if (result == 0) {
            text = QStringLiteral("Service deregistration successful");
            auditText = QStringLiteral("KIV service deregistration successful");
        } else {
            text = QStringLiteral("Service deregistration failed");
            auditText = QStringLiteral("KIV service deregistration failed");
        }
    }
    // A success is said only once the provider is known to be gone.
    const bool held = m_removeProvider && result == 0;
    // A failure is said at once, while a success waits for the provider step. With removeProvider
    // set, result 0 is held back and result 1 is displayed and audited here.
    if (!held) {
        displayMessage(text, true, true, Information, kServiceAudit);
        CAuditRecord::write(auditText);
    }

    if (!m_removeProvider)
        return result;
    // Tried even when the service steps failed, so a failed stop does not keep the provider
    // registered.
    const bool providerLeft = !removeProviderRegistration();
    // The lock files go whatever became of the provider.
    if (m_deleteLockFiles)
        removeLockFiles();
    // Replaces the success text prepared above; result itself is left as it is.
    if (providerLeft && held) {
        text = QStringLiteral(
            "The KIV service is unregistered, but the KIV RIS Provider was not removed from Zem. Service "
            "deregistration failed");
        auditText = QStringLiteral(
            "KIV service unregistered, its RIS Provider not removed. Service deregistration failed");
    }
    // The result stays the host side's: the provider's fate is said, and an
    // installer's deregistration is not stopped by a processor that does not
    // answer.
    if (held) {
        displayMessage(text, true, true, Information, kServiceAudit);
        CAuditRecord::write(auditText);
    }
    return result;
}

bool CDeregisterCommandExecutor::removeProviderRegistration()
{
    QString etag;
    bool read = false;
    // The return value means something only if read comes back true, so read is tested first.
    const bool registered = m_risAdapter->isProviderRegistered(etag, &read);
    if (!read) {
        // Not read is not "not registered": nothing is removed, and it is said.
        m_risAdapter->reportCommunicationFailure();
        displayMessage(PROVIDER_NOT_READ, true, true, Error, 0);
        return false;
    }
    if (!registered)
        return true;
    // The etag is the one the read above filled in, so the removal refers to the registration just
    // seen.
    if (m_risAdapter->deregisterProvider(etag) != 0) {
        m_risAdapter->reportCommunicationFailure();
        displayMessage(QStringLiteral("Failed to remove the KIV RIS Provider"), true, true, Error, 0);
        return false;
    }
    displayMessage(QStringLiteral("Successfully removed KIV RIS Provider"), true, true, Information, 0);
    // Cleared only after a confirmed removal. If the provider was not registered, could not be
    // read or was not removed, the local namespaces keep their content.
    m_metadata->clearNamespace(TOOL_NAMESPACE);
    m_metadata->clearNamespace(SETTINGS_NAMESPACE);
    m_metadata->clearNamespace(INVENTORY_NAMESPACE);
    return true;
}

void CDeregisterCommandExecutor::waitForServiceStop()
{
    // Until the service has ended, at most kStopWaitMs.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStopWaitMs) {
        const int status = m_serviceManager->getServiceStatus();
        // A pending stop still counts as alive. Any other status, such as ServiceStopped or
        // ServiceNotInstalled, ends the wait at once, without a first sleep.
        if (status != CQVToolsServiceManager::ServiceRunning &&
            status != CQVToolsServiceManager::ServiceStopPending)
            return;
        // With a pause of 1000 ms and a limit of 60000 ms, the status is read about 60 times at
        // most.
        CGlobal::sleepMs(kStopPollMs);
    }
    KIV_INFO(QStringLiteral("The KIV service has not stopped within %1 s").arg(kStopWaitMs / 1000));
}

void CDeregisterCommandExecutor::removeLockFiles()
{
    // The executable's directory only: the REST gateway's own lock file lies
    // in the work directory and stays.
    const QDir directory = CGlobal::applicationDirectory;
    if (!directory.exists()) {
        KIV_INFO(QStringLiteral("Unable to access folder  %1").arg(directory.path()));
        return;
    }
    for (const QString& name : kLockFiles) {
        const QString path = directory.absoluteFilePath(name);
        const QFileInfo info(path);
        // exists() follows links and is false for a link whose target is gone; the isSymLink test
        // makes sure such a link is deleted too.
        if (!info.exists() && !info.isSymLink())
            continue;
        if (QFile::remove(path))
            KIV_INFO(QStringLiteral("Deleted %1").arg(path));
        else
            KIV_INFO(QStringLiteral("Failed to delete %1").arg(path));
    }
}
