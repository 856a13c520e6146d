#include "commands/deregistercommandexecutor.h"

#include <QDir>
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
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CQVToolsServiceManagerSharedPtr");
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

int CDeregisterCommandExecutor::execute()
{
    isCommandAllowed();
    int result = 1;
    QString text;
    QString auditText;
    bool stopRequested = true;
    if (m_serviceManager->getServiceStatus() == CQVToolsServiceManager::ServiceRunning) {
        if (m_serviceManager->stopService()) {
            stopRequested = false;
            text = QStringLiteral("Failed to stop service. Service deregistration failed");
            auditText = QStringLiteral("KIV failed to stop its service. Service deregistration failed");
        }
    } else {
        displayMessage(QStringLiteral("KIV is not running as a service"), true, true, Information, 0);
    }
    if (stopRequested) {
        CGlobal::sleepMs(kStopWaitMs);
        result = m_serviceManager->uninstallService();
        if (result == 0) {
            text = QStringLiteral("Service deregistration successful");
            auditText = QStringLiteral("KIV service deregistration successful");
        } else {
            text = QStringLiteral("Service deregistration failed");
            auditText = QStringLiteral("KIV service deregistration failed");
        }
    }
    displayMessage(text, true, true, Information, kServiceAudit);
    CAuditRecord::write(auditText);

    if (!m_removeProvider)
        return result;
    QString etag;
    if (m_risAdapter->isProviderRegistered(etag)) {
        if (m_risAdapter->deregisterProvider(etag) == 0) {
            displayMessage(QStringLiteral("Successfully removed KIV RIS Provider"), true, true, Information,
                           0);
            m_metadata->clearNamespace(TOOL_NAMESPACE);
            m_metadata->clearNamespace(SETTINGS_NAMESPACE);
            m_metadata->clearNamespace(INVENTORY_NAMESPACE);
        } else {
            displayMessage(QStringLiteral("Failed to remove the KIV RIS Provider"), true, true, Error, 0);
        }
    }
    if (m_deleteLockFiles)
        removeLockFiles();
    return result;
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
        if (!info.exists() && !info.isSymLink())
            continue;
        if (QFile::remove(path))
            KIV_INFO(QStringLiteral("Deleted %1").arg(path));
        else
            KIV_INFO(QStringLiteral("Failed to delete %1").arg(path));
    }
}
