/*
 * Stops the resident service, waits for it to go down and records the resulting state in the
 * metadata. execute() probes the processor first, because isCommandAllowed() depends on
 * m_zemAccessible, and reads the mode, which later selects the state that recordStop() writes. The
 * result follows from status queries made after the request: one after the fixed wait, then a poll
 * for as long as the stop is pending. The paths that end stopped, or still stopping at the time
 * limit, go through recordStop(), whose own result becomes the exit code.
 */
#include "commands/stopcommandexecutor.h"

#include <QElapsedTimer>
#include <stdexcept>

#include "commands/auditrecord.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/processwait.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"

namespace {

const int kServiceAudit = 7;
const int kQueuedUpdatesOff = 85;
const int kQueuedTaskInProgress = 88;

const QString KEY_MODE = QStringLiteral("Mode");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_IS_SELF_UPDATE = QStringLiteral("IsSelfUpdate");
const QString KEY_REQUESTOR = QStringLiteral("OperationRequestor");
const QString KEY_SERVICE_STATE = QStringLiteral("ServiceState");

const QString STOPPED = QStringLiteral("KIV Service stopped successfully");
const QString NOT_STOPPED = QStringLiteral("KIV Service could not be stopped");

bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

CStopCommandExecutor::CStopCommandExecutor(bool backgroundRun, bool silentRun,
                                           CQVToolsServiceManagerSharedPtr serviceManager,
                                           CRISAdapter* risAdapter, CKIVMetadataInterface* metadata)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_serviceManager(serviceManager),
      m_risAdapter(risAdapter),
      m_zemAccessible(false)
{
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CQVToolsServiceManagerSharedPtr");
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

bool CStopCommandExecutor::isCommandAllowed()
{
    QString etag;
    const bool registered = m_risAdapter->isProviderRegistered(etag);
    // Leaves before any metadata is read, so this path shows neither the "Scheduled" notice nor
    // the "accepted" message.
    if (!registered || !m_zemAccessible)
        return true;

    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const int queuedStatus = m_metadata->getQueuedUpdateStatus();
    const QString requestor = m_metadata->getString(TOOL_NAMESPACE, KEY_REQUESTOR);
    const bool selfUpdate = m_metadata->getBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE);

    // A request by "OS Administrator" gets past this check, but the status test below still
    // applies to it: with "Staging" and a queued task in progress it is refused there.
    if (queuedStatus == kQueuedTaskInProgress && !sameWord(requestor, QStringLiteral("OS Administrator"))) {
        displayMessage(QStringLiteral("Stop command is not allowed when Zem queued update is in progress"),
                       true, true, Information, 0);
        return false;
    }
    // "Pending" and "Activating" share the "ing" ending and are excluded by name; what remains are
    // states such as "Staging" and "Installing".
    if (!sameWord(status, QStringLiteral("Pending")) && !sameWord(status, QStringLiteral("Activating")) &&
        status.endsWith(QLatin1String("ing"), Qt::CaseInsensitive)) {
        // "Installing" with a self-update passes for any queued status. "Staging" is refused at
        // kQueuedUpdatesOff and at kQueuedTaskInProgress, and passes at other values.
        const bool allowed = (sameWord(status, QStringLiteral("Installing")) && selfUpdate) ||
                             (queuedStatus != kQueuedUpdatesOff && queuedStatus != kQueuedTaskInProgress);
        if (!allowed) {
            displayMessage(
                QStringLiteral("Current deploy status is %1. stop command is not allowed").arg(status), true,
                true, Information, 0);
            return false;
        }
    }
    // A notice, not a refusal: the stop goes on after it.
    if (sameWord(status, QStringLiteral("Scheduled")))
        displayMessage(
            QStringLiteral("A deploy request has been Scheduled at %1. Scheduled deploy request will "
                           "not be processed when the service is stopped.")
                .arg(m_metadata->getScheduledDateTime()),
            true, true, Information, 0);
    displayMessage(QStringLiteral("KIV Service accepted the stop request successfully"), true, true,
                   Information, 0);
    return true;
}

int CStopCommandExecutor::execute()
{
    // Has to come before isCommandAllowed(): with the flag still false from the constructor the
    // gate would let every request through.
    m_zemAccessible = m_risAdapter->checkZemVersion() == 0;
    const QString mode = m_metadata->getString(TOOL_NAMESPACE, KEY_MODE);
    if (!isCommandAllowed())
        return 15;

    switch (m_serviceManager->getServiceStatus()) {
        case CQVToolsServiceManager::ServiceRunning: {
            // Only the request itself runs under the lock; the waits do not.
            m_risAdapter->lock();
            // No early return may be added between lock() and unlock(), or the lock would stay
            // held.
            displayMessage(QStringLiteral("KIV Service is running; stopping it"), true, true, Information, 0);
            // The call's result is not used; the status queries after the wait decide whether the
            // stop worked.
            m_serviceManager->stopService();
            m_risAdapter->unlock();

            CProcessWait::delay(kStopWaitMs);
            int status = m_serviceManager->getServiceStatus();
            if (status == CQVToolsServiceManager::ServiceStopped) {
                displayMessage(STOPPED, true, true, Information, 0);
                return recordStop(mode);
            }
            // Polling makes sense for a stop under way. Any other state after the 20 s, such as
            // still running, is reported as failed without waiting longer.
            if (status != CQVToolsServiceManager::ServiceStopPending) {
                displayMessage(NOT_STOPPED, true, true, Information, 0);
                return 1;
            }
            QElapsedTimer timer;
            timer.start();
            displayMessage(QStringLiteral("Waiting for KIV Service to stop"), true, true, Information, 0);
            // The status is read after each 10 s sleep and before the time check, so the value
            // used below is the latest one. With 10000 ms per round the thirtieth ends at about
            // 300000 ms, past the limit of 299999, so there are about 30 polls at most, fewer when
            // the queries themselves take time.
            do {
                CGlobal::sleepMs(kPollIntervalMs);
                status = m_serviceManager->getServiceStatus();
                if (timer.elapsed() > kPollLimitMs)
                    break;
            } while (status == CQVToolsServiceManager::ServiceStopPending);
            // The time limit was reached with the stop still pending. This counts as a stop:
            // recordStop() writes the final state ahead of the service actually going down.
            if (status == CQVToolsServiceManager::ServiceStopPending) {
                displayMessage(
                    QStringLiteral("KIV Service is performing an operation, Check the service status "
                                   "after the operation is completed"),
                    true, true, Information, 0);
                return recordStop(mode);
            }
            if (status == CQVToolsServiceManager::ServiceStopped) {
                displayMessage(STOPPED, true, true, Information, 0);
                return recordStop(mode);
            }
            displayMessage(NOT_STOPPED, true, true, Information, 0);
            return 1;
        }
        // Nothing has to be stopped, but the state is still written, so that the metadata agrees
        // with a service that went down some other way.
        case CQVToolsServiceManager::ServiceStopped:
            displayMessage(QStringLiteral("KIV is not running as a service"), true, true, Information, 0);
            return recordStop(mode);
        case CQVToolsServiceManager::ServiceNotInstalled:
            KIV_WARN(QStringLiteral(
                "Failed to get details of KIV Service; KIV may not be registered as a service\n"));
            break;
        default:
            break;
    }
    // Reached when the service is not installed or its first status is neither running nor
    // stopped, for example already stop pending. The mode adds a message; the result is 1 either
    // way.
    if (mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive))
        displayMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                       Information, 0);
    return 1;
}

// Picks the state from the mode: one containing "onDemand" gives "Disabled", any other, even an
// empty one, "Stopped". The log and audit records are written whether or not setString()
// succeeded. A non-zero code from it turns the command's result into 1 although the service itself
// is down.
int CStopCommandExecutor::recordStop(const QString& mode)
{
    const QString state = mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive)
                              ? QStringLiteral("Disabled")
                              : QStringLiteral("Stopped");
    const int recorded = m_metadata->setString(TOOL_NAMESPACE, KEY_SERVICE_STATE, state);
    KIV_LOG_KIND(CLogger::Info, STOPPED, kServiceAudit);
    CAuditRecord::write(STOPPED);
    // A state the local mirror keeps for the next synchronisation counts as
    // recorded.
    if (recorded == CKIVMetadataInterface::LocalCopyNotWritten) {
        // The two-argument arg() fills both places in one pass, so a "%1" inside the failure text
        // would not be replaced by mistake.
        displayMessage(QStringLiteral("Zem holds the service state %1, but %2")
                           .arg(state, m_metadata->localCopyFailure()),
                       true, true, Error, 0);
        return 1;
    }
    if (recorded != 0) {
        displayMessage(
            QStringLiteral(
                "The service state %1 was not recorded: neither Zem nor the local copy took it (%2)")
                .arg(state)
                .arg(recorded),
            true, true, Error, 0);
        return 1;
    }
    return 0;
}
