// CZEMQueuedUpdateExecutor: the end of a run with its reboot decision, the
// reset of the host and whether a requested reboot has happened.
#include <QDateTime>
#include <QStringList>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/messageidtext.h"
#include "queued/zemqueuedupdateexecutor.h"
#include "queued/zemqueuedupdatekeys.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"

using namespace zemqueue;

namespace {

const int kConsoleWaitMs = 30000;
const QString kInstalledPendingReboot = QStringLiteral("InstalledPendingReboot");
const QString kInterruptedText = QStringLiteral(
    "The queued update was interrupted: Zem did not answer. The updates not finished are tried "
    "again by the next deploy.");
// For these requestors handleResetServer orders a reset only once the request status is
// "InstalledPendingReboot"; other requestors skip that check. Names are matched whole, ignoring
// case.
const QStringList kConsoleRequestors{QStringLiteral("ZORVEX Kestrum"), QStringLiteral("QVKestrum"),
                                     QStringLiteral("Ostrand Relay Kit")};

}  // namespace

// Exactly one branch decides the message code and whether to reboot, and their order is the
// precedence: an interruption outweighs a UEFI entry, then come an outstanding reset, a failure, a
// reboot the entries need and last the configured reboot option. The return value is the walk's
// result; the outcome of the reboot order does not change it.
int CZEMQueuedUpdateExecutor::endOfRun(const Walk& walk)
{
    const int result = walk.result;
    if (m_metadata->syncFromRIS(true, true, true, true) == 0)
        m_metadata->syncYRToQVTools(true);

    bool reboot = false;
    if (walk.interrupted) {
        // Zem failed in the middle of the walk: what it did not finish is
        // left for the next run, which also decides the reboot.
        m_messageCode = MESSAGE_INTERRUPTED;
        // Entries handled before the interruption may have set the flag; it is dropped because
        // this run orders no reboot.
        m_cumulativeReboot = false;
        if (m_risAdapter && !m_backgroundRun)
            m_risAdapter->reportCommunicationFailure();
        printError(kInterruptedText);
    } else if (walk.uefi) {
        if (m_rebootAllowed)
            print(QStringLiteral(
                "There is a Component exists in the Zem Repository which will be deployed by UEFI "
                "after a reboot."));
        // A failure of an earlier entry must not keep back the reboot, since the UEFI entry is
        // deployed only after it.
        m_cumulativeFailure = false;
        m_cumulativeReboot = true;
        m_messageCode = MESSAGE_REBOOT_REQUIRED;
        // Set even when reboots are not allowed: handleResetServer makes that check itself,
        // records the boot stamp and tells the user how to proceed.
        reboot = true;
    } else if (walk.resetOutstanding) {
        // The reset is still to come: another agent resets the host itself,
        // or this agent's reset waits for a later run.
        m_messageCode = MESSAGE_REBOOT_REQUIRED;
        m_cumulativeReboot = false;
    } else if (m_cumulativeFailure) {
        m_messageCode = MESSAGE_COMPLETED;
        // No reboot is ordered after a failure, but when the last result is 96 and an entry needs
        // a reboot, the present boot moment is recorded. A later check can then recognise a reboot
        // done by other means.
        if (result == RESULT_FAILED && m_cumulativeReboot)
            m_metadata->setString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME, bootTimeText());
        m_cumulativeReboot = false;
    } else if (m_cumulativeReboot) {
        // A host that has booted since the recorded stamp already has the reboot its entries
        // needed, so ordering another would be superfluous.
        if (isRebootPerformed()) {
            m_cumulativeReboot = false;
            m_messageCode = MESSAGE_COMPLETED;
        } else {
            m_messageCode = MESSAGE_REBOOT_REQUIRED;
            reboot = true;
        }
    } else {
        const QString requestor = m_metadata->getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR);
        const HSharedPtr options = m_metadata->getHIntent(SETTINGS_NAMESPACE, KEY_REBOOT_OPTIONS);
        bool ok = false;
        const QString action = options ? options->getString(KEY_REBOOT_ACTION, ok) : QString();
        // No entry asked for a reboot here; only the administrator's "Always" option leads to one.
        // The requestor is compared ignoring case, the action exactly. A stamp of "None" counts as
        // not rebooted, so it does not prevent the order.
        if (sameWord(requestor, REQUESTOR_OS_ADMINISTRATOR) && ok && action == QStringLiteral("Always") &&
            !isRebootPerformed()) {
            m_messageCode = MESSAGE_REBOOT_REQUIRED;
            m_cumulativeReboot = true;
            reboot = true;
        } else {
            m_messageCode = MESSAGE_COMPLETED;
        }
    }
    if (reboot) {
        // Passing false keeps m_rebootAllowed in force. A return of 1 means nothing was ordered;
        // it is only logged, and the run ends normally.
        const int rebooted = handleResetServer(false);
        KIV_INFO(QStringLiteral("The reboot action return code [%1]").arg(rebooted));
    }
    // The stamp that shows the reset of completed entries carried out stays
    // for the next run, unless this run recorded a newer one.
    if (walk.stampBeforeProvedReboot &&
        sameWord(m_metadata->getString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME), BOOT_TIME_NONE))
        m_metadata->setString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME, walk.stampBefore);
    // The branches above only set m_messageCode; it is published here, after the reboot step,
    // because handleResetServer may change it too.
    m_metadata->setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT, messageIdText(m_messageCode));
    return result;
}

// Passes its gates in order: a readable boot time, permission, then the console's request state.
// The override lifts only the permission gate; a console request must still reach
// "InstalledPendingReboot".
int CZEMQueuedUpdateExecutor::handleResetServer(bool override)
{
    const QString boot = bootTimeText();
    // Recorded before any gate or order, so that a boot after this moment is later than the stamp,
    // which is what isRebootPerformed looks for. It also covers a manual reboot after a refusal.
    m_metadata->setString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME, boot);
    // Without a stamp no later run could tell that the reset had happened, and it might order it
    // again, so the reset is refused.
    if (boot.isEmpty()) {
        print(QStringLiteral(
            "Reset server request is not processed by KIV as server uptime is empty or cannot be "
            "read"));
        return 1;
    }
    if (!override && !m_rebootAllowed) {
        m_messageCode = MESSAGE_REBOOT_REQUIRED;
        m_metadata->setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT,
                              messageIdText(MESSAGE_REBOOT_REQUIRED));
        m_metadata->setString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME, bootTimeText());
        print(QStringLiteral("Reset server request is not processed by KIV"));
        print(
            QStringLiteral("Set the kiv service mode to autodeployreboot using command kiv -set "
                           "mode=autodeployreboot or issue kiv -deployreboot ondemand command"));
        return 1;
    }
    const QString requestor = m_metadata->getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR);
    if (kConsoleRequestors.contains(requestor, Qt::CaseInsensitive)) {
        QString state = m_metadata->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
        if (!sameWord(state, kInstalledPendingReboot)) {
            printError(
                QStringLiteral("Current state is %1, KIV will Wait for 30 seconds for the state to be moved "
                               "to InstalledPendingReboot by Kestrum.")
                    .arg(state));
            // Blocks the calling thread for the full 30 seconds, once; there is no further
            // polling.
            CGlobal::sleepMs(kConsoleWaitMs);
            // The status is read from the metadata, so it is synchronised first to let the second
            // read see a change made during the wait.
            if (m_metadata->syncFromRIS(true, true, true, true) == 0)
                m_metadata->syncYRToQVTools(true);
            state = m_metadata->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
        }
        if (!sameWord(state, kInstalledPendingReboot)) {
            print(
                QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server "
                               "request")
                    .arg(requestor, state));
            print(QStringLiteral(
                "Manually reboot the server or set the kiv service mode to autodeployreboot using "
                "command kiv -set mode=autodeployreboot or issue kiv -deployreboot ondemand command "
                "once the state is changed to InstalledPendingReboot by Kestrum"));
            setStateAndMessage(state, MESSAGE_REBOOT_NOT_HONORED);
            return 1;
        }
        print(QStringLiteral(
                  "Operation requestor is %1 and state is %2 continue processing reset server request")
                  .arg(requestor, state));
    } else {
        print(QStringLiteral("Processing reset server request"));
        // Written before the executor runs, because the host may go down before endOfRun gets to
        // write the message.
        m_messageCode = MESSAGE_REBOOT_REQUIRED;
        m_metadata->setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT,
                              messageIdText(MESSAGE_REBOOT_REQUIRED));
    }
    if (!m_rebootExecutor) {
        KIV_ERROR(QStringLiteral("No reboot executor, the reboot is not ordered"));
        return 1;
    }
    if (override)
        m_rebootExecutor->setOverrideFlag(true);
    return m_rebootExecutor->execute();
}

bool CZEMQueuedUpdateExecutor::isRebootPerformed()
{
    return isRebootPerformedSince(m_metadata->getString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME));
}

// The boot must be more than 5 seconds later than the stamp. With a stamp of 14:00:00, a boot at
// 14:00:05 still counts as the same one and 14:00:06 as a new one. The margin absorbs small
// differences between two readings of one boot, such as the fraction the stamp drops.
bool CZEMQueuedUpdateExecutor::isRebootPerformedSince(const QString& recordedText)
{
    QDateTime boot;
    // Despite its name the call is used here for the boot moment, which it delivers through its
    // argument.
    const bool bootRead = CGlobal::systemUptime(boot);
    if (recordedText.isEmpty() || sameWord(recordedText, BOOT_TIME_NONE)) {
        KIV_INFO(QStringLiteral("Last reboot time is not set, reboot is not yet performed"));
        return false;
    }
    const QDateTime recorded = QDateTime::fromString(recordedText, BOOT_TIME_FORMAT);
    // An unreadable boot time or a malformed stamp counts as no reboot, so the callers treat the
    // reboot as still to come.
    if (!bootRead || !recorded.isValid() || !(recorded.addSecs(5) < boot))
        return false;
    KIV_INFO(QStringLiteral("Requested reboot is already performed"));
    KIV_INFO(QStringLiteral("Recorded last boot time : %1").arg(recordedText));
    KIV_INFO(QStringLiteral("Actual last boot time   : %1").arg(boot.toString(BOOT_TIME_FORMAT)));
    return true;
}
