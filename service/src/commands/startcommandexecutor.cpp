/*
 * Asks the host to start the resident service and turns the outcome into a message, an audit
 * record for a start attempt, and an exit code. execute() first probes the management processor
 * and keeps the answer in m_zemAccessible; isCommandAllowed() reads that flag, so the gate depends
 * on the probe having run. With the processor reachable, first the request status and then the
 * mode can refuse the start; otherwise neither is read. A start request that was taken is judged
 * by a second status query after a fixed wait.
 */
#include "commands/startcommandexecutor.h"

#include <stdexcept>

#include "commands/auditrecord.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/processwait.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"

namespace {

const int kServiceAudit = 7;

const QString KEY_MODE = QStringLiteral("Mode");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_IS_SELF_UPDATE = QStringLiteral("IsSelfUpdate");

const QString FAILED_TO_START = QStringLiteral("Failed to start KIV Service");
const QString AUDIT_FAILED_TO_START = QStringLiteral("KIV failed to start its service");

// Compares whole strings without regard to case: "pending" equals "Pending", while a longer text
// that merely contains the word does not match.
bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

CStartCommandExecutor::CStartCommandExecutor(bool backgroundRun, bool silentRun,
                                             CQVToolsServiceManagerSharedPtr serviceManager,
                                             CKIVMetadataInterface* metadata, CRISAdapter* risAdapter,
                                             bool zemQueuedUpdate)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_serviceManager(serviceManager),
      m_risAdapter(risAdapter),
      m_zemAccessible(false),
      m_zemQueuedUpdate(zemQueuedUpdate)
{
    // execute() dereferences m_risAdapter without a test, so the caller must pass a valid adapter
    // that outlives this object.
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CQVToolsServiceManagerSharedPtr");
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

bool CStartCommandExecutor::isCommandAllowed()
{
    // The constructor sets the flag to false, so a call made before execute() has probed the
    // processor also ends here with true.
    if (!m_zemAccessible)
        return true;
    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const bool selfUpdate = m_metadata->getBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE);
    if (sameWord(status, QStringLiteral("Pending")) || sameWord(status, QStringLiteral("Activating")))
        return true;
    // "Pending" and "Activating" end in "ing" as well, which is why they have to be let through
    // before this test. A status without that ending, or an empty one, is allowed.
    if (status.endsWith(QLatin1String("ing"), Qt::CaseInsensitive)) {
        // "Installing" passes when IsSelfUpdate is set; "Staging" does not pass by that flag.
        // m_zemQueuedUpdate lets either through.
        if ((sameWord(status, QStringLiteral("Installing")) && selfUpdate) || m_zemQueuedUpdate)
            return true;
        displayMessage(
            QStringLiteral("Current deploy status is %1. start command is not allowed").arg(status), true,
            true, Information, 0);
        return false;
    }
    return true;
}

int CStartCommandExecutor::execute()
{
    m_zemAccessible = m_risAdapter->checkZemVersion() == 0;
    if (!isCommandAllowed())
        return 1;
    if (m_zemAccessible) {
        const QString mode = m_metadata->getString(TOOL_NAMESPACE, KEY_MODE);
        // Any mode containing "auto" passes, whatever its case. Every other value is refused, an
        // empty one included.
        if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
            displayMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true,
                           true, Information, 0);
            return 1;
        }
    }

    switch (m_serviceManager->getServiceStatus()) {
        case CQVToolsServiceManager::ServiceStopped: {
            // A non-zero result is the failure, and it returns at once without the 20 s wait.
            if (m_serviceManager->startService()) {
                displayMessage(FAILED_TO_START, true, true, Error, 0);
                CAuditRecord::write(AUDIT_FAILED_TO_START);
                return 1;
            }
            CProcessWait::delay(kStartWaitMs);
            // The failure texts and result 1 are preset, so a status other than running or start
            // pending, such as still stopped after the wait, keeps them.
            QString text = FAILED_TO_START;
            QString auditText = AUDIT_FAILED_TO_START;
            int result = 1;
            switch (m_serviceManager->getServiceStatus()) {
                case CQVToolsServiceManager::ServiceRunning:
                    text = auditText = QStringLiteral("KIV Service started successfully");
                    result = 0;
                    break;
                case CQVToolsServiceManager::ServiceStartPending:
                    text = auditText = QStringLiteral(
                        "KIV Service accepted the start request successfully\n"
                        "Check the service status after some time");
                    result = 0;
                    break;
                default:
                    break;
            }
            displayMessage(text, true, true, Information, kServiceAudit);
            CAuditRecord::write(auditText);
            return result;
        }
        case CQVToolsServiceManager::ServiceRunning:
            displayMessage(QStringLiteral("KIV Service is already running"), true, true, Information, 0);
            return 0;
        case CQVToolsServiceManager::ServiceNotInstalled:
            displayMessage(
                QStringLiteral(
                    "Failed to get details of KIV Service; KIV may not be registered as a service"),
                true, true, Information, 0);
            return 1;
        default:
            return 1;
    }
}
