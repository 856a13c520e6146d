/*
 * Registers the service with the host unless it is registered already, then runs the start
 * executor and reports one combined result. execute() first finds out whether Zem answers and
 * keeps that in m_zemAccessible, which the gate, the mode check and the staging step all depend
 * on. When Zem cannot be reached the work goes ahead on the host alone, without a gate or a mode.
 * The staging directory is prepared last, whatever the registration gave.
 */
#include "commands/registercommandexecutor.h"

#include <QDir>
#include <stdexcept>

#include "commands/auditrecord.h"
#include "commands/stagingdirectoryplace.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/processwait.h"
#include "records/kivmetadatainterface.h"
#include "rest/redfishlib.h"
#include "rest/risinterface.h"

namespace {

const int kServiceAudit = 7;

const QString KEY_MODE = QStringLiteral("Mode");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_IS_SELF_UPDATE = QStringLiteral("IsSelfUpdate");
const QString KEY_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");

bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

CRegisterCommandExecutor::CRegisterCommandExecutor(bool backgroundRun, bool silentRun,
                                                   CQVToolsServiceManagerSharedPtr serviceManager,
                                                   CCommandExecutorSharedPtr startExecutor,
                                                   const QString& servicePath,
                                                   CKIVMetadataInterface* metadata, bool forceRegistration,
                                                   bool skipServiceStart)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_serviceManager(serviceManager),
      m_startExecutor(startExecutor),
      m_servicePath(servicePath),
      m_zemAccessible(false),
      m_forceRegistration(forceRegistration),
      m_skipServiceStart(skipServiceStart)
{
    // execute() uses the manager without testing it, so an empty one is stopped here. The start
    // executor may be empty; runStart() handles that.
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CQVToolsServiceManagerSharedPtr");
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

// Relies on m_zemAccessible, which execute() sets just before the call. Until then it is false and
// the gate admits everything.
bool CRegisterCommandExecutor::isCommandAllowed()
{
    if (!m_zemAccessible)
        return true;
    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const bool selfUpdate = m_metadata->getBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE);
    // Has to come before the suffix test below, which "Installing" would fail. Without the
    // self-update flag the same status is refused.
    if (selfUpdate && sameWord(status, QStringLiteral("Installing")))
        return true;
    if (sameWord(status, QStringLiteral("Pending")))
        return true;
    // Catches the states in progress by their ending, in any letter case: "Staging" or
    // "Activating" refuses, while "Completed" or an empty status passes. "Pending" has the same
    // ending and is therefore let through above.
    if (status.endsWith(QLatin1String("ing"), Qt::CaseInsensitive)) {
        displayMessage(
            QStringLiteral("Current deploy status is %1. Register command is not allowed").arg(status), true,
            true, Information, 0);
        return false;
    }
    return true;
}

int CRegisterCommandExecutor::runStart()
{
    // A missing start executor counts as a failed start, so the whole command then reports failure
    // even though the service is registered. Callers without one must set skipServiceStart.
    const int result = m_startExecutor ? m_startExecutor->execute() : 1;
    KIV_INFO(QStringLiteral("start command retCode is = %1").arg(result));
    return result;
}

bool CRegisterCommandExecutor::toolPageReadable()
{
    // The mode the registration follows is Zem's: a processor that answers
    // its version but not its pages (error replies or statuses, broken
    // replies) is not reached either. A page not there yet is an answer.
    CRISInterface* ris = m_metadata->risInterface();
    // Without this interface there is no page to probe, so the answer to the version check stands
    // alone.
    if (!ris)
        return true;
    QString etag;
    const int loaded = ris->loadNamespace(TOOL_NAMESPACE, etag);
    return loaded == 0 || loaded == CRedfishLib::NotFound;
}

int CRegisterCommandExecutor::execute()
{
    // The page is loaded only after the version check succeeded. Both must be settled before the
    // gate runs, since the gate reads the request status only when Zem is accessible.
    m_zemAccessible = m_metadata->checkZemVersion() == 0 && toolPageReadable();
    if (!isCommandAllowed())
        return 15;
    KIV_INFO(QStringLiteral("Zem Accessibility = %1").arg(m_zemAccessible ? 1 : 0));
    // An empty mode never matches "auto" below; an unreachable Zem leads to registration through
    // its own condition instead.
    const QString mode = m_zemAccessible ? m_metadata->getString(TOOL_NAMESPACE, KEY_MODE) : QString();

    int result = 0;
    // In an on-demand mode the service stays unregistered.
    if (m_forceRegistration || !m_zemAccessible ||
        mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        const int status = m_serviceManager->getServiceStatus();
        // Running and stopped both mean the host knows the service, so it is not installed again.
        // Any other status takes the install branch.
        if (status == CQVToolsServiceManager::ServiceRunning ||
            status == CQVToolsServiceManager::ServiceStopped) {
            displayMessage(QStringLiteral("Service already registered"), true, true, Information, 0);
            // When the start is skipped, result stays 0 and an existing registration counts as
            // success.
            if (!m_skipServiceStart)
                result = runStart();
        } else {
            result = m_serviceManager->installService(m_servicePath);
            // The wait follows a failed install too; only the start after it depends on the
            // result.
            CProcessWait::delay(kInstallWaitMs);
            KIV_INFO(QStringLiteral("installService status is = %1").arg(result));
            if (!m_skipServiceStart && result == 0)
                result = runStart();
        }
    }

    if (result == 0) {
        displayMessage(QStringLiteral("Registration successful"), true, true, Information, kServiceAudit);
        CAuditRecord::write(QStringLiteral("KIV service is registered successfully"));
        // The host's side is done; the processor's is not.
        if (!m_zemAccessible || zemFailed())
            sayPartialWork(QStringLiteral("The host service is registered; Zem could not be reached"));
    } else {
        displayMessage(QStringLiteral("Registration failed"), true, true, Error, 0);
        CAuditRecord::write(QStringLiteral("KIV service registration failed"));
    }

    // Runs after a failed registration as well. A staging directory that cannot be made is logged
    // but leaves the returned result as it is, so a caller cannot learn of it from the exit code.
    if (m_zemAccessible) {
        QString staging = m_metadata->getString(TOOL_NAMESPACE, KEY_STAGING_DIRECTORY);
        // No path, no directory: an empty one would name the working directory.
        // Missing levels are made 0700; one another user made first is left
        // to them and staging moves into the tool's own directory.
        QString note;
        QString error;
        if (!staging.isEmpty()) {
            if (!CStagingDirectoryPlace::take(*m_metadata, staging, true, note, error))
                KIV_ERROR(QStringLiteral("Staging directory %1 could not be made: %2").arg(staging, error));
            else if (!note.isEmpty())
                displayMessage(note, true, true, Information, 0);
        }
    }
    return result;
}
