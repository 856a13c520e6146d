// CZEMQueuedUpdateExecutor: the steps of one entry by its state and owner,
// the schedule, the wait for an entry another agent carries out, and the
// settling of entries an earlier run left unfinished.
#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/messageidtext.h"
#include "platform/processwait.h"
#include "queued/install.h"
#include "queued/zemqueuedupdateexecutor.h"
#include "queued/zemqueuedupdatekeys.h"
#include "queued/zemupdatetask.h"
#include "records/kivmetadatainterface.h"
#include "rest/risinterface.h"

using namespace zemqueue;

namespace {

// Limits waitForTaskCompletion to one hour of polling. Divided by 1000 it is also the cap, 3600 s,
// for a Wait entry that gives no timeout of its own.
const qint64 kWaitDeadlineMs = 3600000;
// An entry that stays gone this long after the first read that missed it is
// taken as removed: short enough for a command's bound of 3 minutes.
const qint64 kVanishedGraceMs = 60000;
// The progress line in waitForTaskCompletion turns its counter into minutes with a literal 30, so
// a change here has to be made there as well.
const int kWaitSleepMs = 30000;
// Counted in polls, not in time: with 30 s between polls, a progress line comes about every 10
// minutes.
const int kProgressEvery = 20;
// The longest single wait of a Wait entry (fits an int).
const qint64 kWaitChunkMs = 1000000000;

// A null record and a member that getString cannot read both give an empty text, so callers can
// log or compare the value without a test of their own.
QString textOf(const HSharedPtr& record, const QString& key)
{
    if (!record)
        return QString();
    bool ok = false;
    const QString text = record->getString(key, ok);
    return ok ? text : QString();
}

// An empty text alone would not tell a result without a message id from no result at all. The
// present flag keeps the two apart, and resultIsFailure judges an entry only when a result is
// there.
QString resultMessageId(const HSharedPtr& record, bool& present)
{
    bool ok = false;
    const HSharedPtr result = record ? record->getHIntent(MEMBER_RESULT, ok) : HSharedPtr();
    present = ok && result;
    return present ? textOf(result, PAYLOAD_MESSAGE_ID) : QString();
}

// An ISO 8601 time; invalid for an empty or unreadable text.
QDateTime isoTime(const QString& text)
{
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
}

}  // namespace

// -- own and foreign pending entries -----------------------------------------------

CZEMQueuedUpdateExecutor::Outcome CZEMQueuedUpdateExecutor::ownPendingEntry(const QString& uri,
                                                                            const HSharedPtr& record,
                                                                            Walk& walk)
{
    // An entry is handled in three steps: a patch claims it as in progress, its command is carried
    // out, and a last patch stores the outcome. The schedule is tested before the claim, so an
    // entry that is not yet due stays Pending and untouched in Zem.
    const int schedule = checkSchedule(record);
    if (schedule == ScheduleExpired) {
        m_cumulativeReboot = false;
        m_payload->clearMembers();
        setPayloadState(STATE_EXPIRED);
        setPayloadResultLog(MARKER);
        displayMessage(QStringLiteral("Component schedule expired for component %1, skip polling")
                           .arg(CLogger::loggedName(textOf(record, MEMBER_FILENAME))),
                       false, true, Error, kServiceAudit);
        KIV_ERROR(QStringLiteral("Component state to be set to %1").arg(STATE_EXPIRED));
        // A failed patch is only logged here. The walk ends at an expired entry of this agent
        // whether or not Zem took the new state.
        const int patched = patch(uri);
        if (patched != 0)
            KIV_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
        return Stop;
    }
    // Nothing is patched and the walk stops, so the entries behind this one do not overtake it. A
    // later run finds it Pending and tests the time again.
    if (schedule == ScheduleNotYetDue) {
        m_cumulativeReboot = false;
        KIV_INFO(QStringLiteral("Component state is %1 : updatable by agent but component schedule is not "
                                "reached, skip polling")
                     .arg(ZemUpdateTask::stateText(ZemUpdateTask::Pending)));
        return Stop;
    }

    // The flag is set only at the end of this method, after an entry went through. The mode is
    // therefore written for each own entry up to the first one that succeeds, and not again in
    // this walk.
    if (!walk.ownEntryHandled) {
        m_metadata->setString(
            SETTINGS_NAMESPACE, KEY_VIA_MODE,
            messageIdText(m_backgroundRun ? MESSAGE_DEPLOYED_AUTO : MESSAGE_DEPLOYED_ON_DEMAND));
        if (sameWord(m_metadata->getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR),
                     REQUESTOR_OS_ADMINISTRATOR)) {
            m_messageCode = UPDATE_MODE_IN_PROGRESS;
            m_metadata->setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT,
                                  messageIdText(UPDATE_MODE_IN_PROGRESS));
        }
    }

    // The payload object is shared by all entries of the walk. Without this, the result member of
    // the entry before would be sent along with the claim of this one.
    m_payload->clearMembers();
    KIV_INFO(QStringLiteral("Component state set to %2").arg(STATE_IN_PROGRESS));
    setPayloadState(STATE_IN_PROGRESS);
    // The marker written with the claim is what recoverInterruptedTask looks for later: it shows
    // that this agent had taken the entry over before its run broke off.
    setPayloadResultLog(MARKER);
    KIV_INFO(QStringLiteral("Querying %1").arg(uri));
    KIV_INFO(QStringLiteral("Content : %1").arg(m_payload->toJson()));
    const QString command = textOf(record, MEMBER_COMMAND);
    // Worked out before the claim, because the failure branch below already needs it: only an
    // ApplyUpdate entry is noted for a retry.
    const int kind = commandKind(command);
    int patched = patch(uri);
    if (patched != 0) {
        KIV_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
        // Zem may have taken the patch: the entry would then be in progress
        // with nothing done for it.
        if (kind == ApplyUpdate)
            noteForRetry(uri);
        // The interrupted flag makes run() return a failure even if the end of the run itself
        // reports success.
        walk.interrupted = true;
        return Stop;
    }
    // Zem has accepted the claim, so an older note is used up. If the outcome cannot be stored
    // later on, the entry is noted afresh below.
    m_retryNote.remove(uri);

    KIV_INFO(QStringLiteral("Executing command %1").arg(CLogger::loggedName(command)));
    switch (kind) {
        case ResetServer:
            print(QStringLiteral("Processing Reset server request and overriding present KIV settings"),
                  kServiceAudit);
            walk.result = handleResetServer(true);
            // The two excluded codes both mean that the reboot step was reached. With any other
            // code the reset has not taken place, and the entry must not be closed as complete.
            if (walk.result != REBOOT_ORDERED && walk.result != REBOOT_ORDER_FAILED) {
                // No reboot was ordered: the reset is still to be done.
                m_payload->clearMembers();
                // With a reboot executor the entry goes back to Pending, and a later run finds it
                // like a new one. Without one it is closed as an exception, and RESULT_FAILED then
                // ends the walk.
                if (m_rebootExecutor) {
                    KIV_INFO(QStringLiteral("Component state is set to %1, the reset is left for a later run")
                                 .arg(ZemUpdateTask::stateText(ZemUpdateTask::Pending)));
                    setPayloadState(ZemUpdateTask::stateText(ZemUpdateTask::Pending));
                } else {
                    setPayloadState(STATE_EXCEPTION);
                    setPayloadResultLog(MARKER);
                    setPayloadResult(QStringLiteral("UpdateFailed"));
                    walk.result = RESULT_FAILED;
                }
                break;
            }
            // The state is sent first on its own and then again together with the result. The
            // return codes of these two patches are not used: the common patch after the switch
            // sends the same payload once more and decides.
            setPayloadState(STATE_COMPLETE);
            patch(uri);
            setPayloadResult(walk.result == REBOOT_ORDER_FAILED ? QStringLiteral("UpdateFailed")
                                                                : QStringLiteral("Success"));
            patch(uri);
            break;
        case ApplyUpdate:
            // Cleared first so that a refusal left from an earlier entry cannot be taken for one
            // of this entry. The flag matters below, where it turns a failure that would end the
            // walk into one that lets it go on.
            m_entryRefused = false;
            walk.result = deployComponent(record);
            break;
        case Wait: {
            // Already limited by the entry's timeout or by one hour, so the text shows the time
            // that is really waited, which can be less than the entry asks for.
            const qint64 seconds = waitTimeSeconds(record);
            print(QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(seconds),
                  kServiceAudit);
            // After a stop request there is no further patch. The entry stays in progress in Zem,
            // and interruptedOwnEntry takes it up in a later run with the time that is left.
            if (!waitOutEntry(seconds, walk))
                return Stop;
            break;
        }
        default:
            // Reached for a command that is known by name but has no branch here, such as
            // ResetBmc, as well as for an unknown one. RESULT_FAILED without the refused flag ends
            // the walk.
            setPayloadState(STATE_EXCEPTION);
            setPayloadResultLog(MARKER);
            setPayloadResult(QStringLiteral("UpdateNotApplicable"));
            displayMessage(QStringLiteral("Command is %1 : command execution is not implemented")
                               .arg(CLogger::loggedName(command)),
                           false, true, Error, kServiceAudit);
            walk.result = RESULT_FAILED;
            break;
    }

    // The branches above leave the entry's outcome in the payload, and this patch stores it. Its
    // return code decides whether Zem knows how the entry ended.
    patched = patch(uri);
    // Has to come before the general test of the patch result: the entry itself did not fail here,
    // so ownEntryFailed stays unset and only the interrupted flag fails the run.
    if (m_zemFailedInDownload) {
        // Nothing was installed: the entry is Pending again, or, when Zem
        // did not take that, tried again by the next run.
        if (patched != 0)
            noteForRetry(uri);
        printError(
            QStringLiteral("Zem does not answer: component %1 was not deployed and is left for the next "
                           "run")
                .arg(textOf(record, MEMBER_FILENAME)));
        walk.interrupted = true;
        return Stop;
    }
    if (patched != 0) {
        KIV_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
        KIV_INFO(QStringLiteral("Task URI : %1").arg(uri));
        KIV_INFO(QStringLiteral("Pay Load : %1").arg(m_payload->toJson()));
        // Zem does not hold the outcome: the next run deploys the entry again.
        if (kind == ApplyUpdate)
            noteForRetry(uri);
        walk.ownEntryFailed = true;
        walk.interrupted = true;
        return Stop;
    }
    // The payload is asked and not walk.result, so an entry stored as an exception fails the run
    // whatever code its command returned.
    if (payloadIsException()) {
        walk.ownEntryFailed = true;
        m_cumulativeFailure = true;
    }
    // Must stand before the next test, which sees the same RESULT_FAILED but stops. A refused
    // entry fails the run, yet the entries behind it still get their turn.
    if (walk.result == RESULT_FAILED && m_entryRefused) {
        m_entryRefused = false;
        walk.ownEntryFailed = true;
        m_cumulativeFailure = true;
        KIV_ERROR(
            QStringLiteral("Component state is Exception, the entry was refused; the Zem queue is "
                           "processed further"));
        return Next;
    }
    if (walk.result == RESULT_FAILED) {
        KIV_ERROR(
            QStringLiteral("Component state is Exception, further processing of the Zem queue is skipped"));
        m_cumulativeFailure = true;
        return Stop;
    }
    // A reset that was not ordered: the entries after it wait for it.
    if (kind == ResetServer && walk.result != REBOOT_ORDERED && walk.result != REBOOT_ORDER_FAILED) {
        walk.resetOutstanding = true;
        return Stop;
    }
    walk.ownEntryHandled = true;
    // After an ordered reset the walk ends, since the entries behind it belong after the restart.
    // StopAfter differs from Stop in that run() still logs the cumulative flags.
    return kind == ResetServer ? StopAfter : Next;
}

CZEMQueuedUpdateExecutor::Outcome CZEMQueuedUpdateExecutor::foreignPendingEntry(const QString& uri,
                                                                                const HSharedPtr& record,
                                                                                Walk& walk)
{
    // Entries of another owner are never patched in this method. An expired one is passed over,
    // while one that is not yet due ends the walk so that the queue's order is kept.
    const int schedule = checkSchedule(record);
    if (schedule == ScheduleExpired)
        return Next;
    if (schedule == ScheduleNotYetDue) {
        m_cumulativeReboot = false;
        return Stop;
    }
    // Nothing behind a reset may run before it, and this agent does not carry out a reset that
    // belongs to another owner, so the walk ends and the user is told to wait.
    if (commandKind(textOf(record, MEMBER_COMMAND)) == ResetServer) {
        walk.resetOutstanding = true;
        m_messageCode = MESSAGE_REBOOT_REQUIRED;
        // Keeps the present boot time. A later run compares it with the boot time it finds then,
        // and a newer one shows that the restart has happened.
        m_metadata->setString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME, bootTimeText());
        m_cumulativeReboot = false;
        print(QStringLiteral("There is a Reboot action to be performed but not owned by KIV"));
        print(QStringLiteral(
            "KIV is not performing the reboot, user needs to wait till the system is rebooted"));
        return Stop;
    }
    // An entry that only UEFI can install is not waited for, because it needs a restart first:
    // waiting would only use up the hour. The reboot flag is set instead, and run() records the
    // UEFI case from the outcome.
    if (isUpdatableByUefiOnly(record)) {
        print(QStringLiteral("Updating the component %1 requires reboot")
                  .arg(CLogger::loggedName(textOf(record, MEMBER_FILENAME))));
        m_messageCode = MESSAGE_REBOOT_REQUIRED;
        m_cumulativeReboot = true;
        return StopForUefi;
    }
    return waitedEntry(uri, record, walk);
}

// -- entries in progress -----------------------------------------------------------

CZEMQueuedUpdateExecutor::Outcome CZEMQueuedUpdateExecutor::waitedEntry(const QString& uri,
                                                                        const HSharedPtr& record, Walk& walk)
{
    print(QStringLiteral("Wait for the component %1 to be updated")
              .arg(CLogger::loggedName(textOf(record, MEMBER_FILENAME))));
    walk.result = waitForTaskCompletion(uri);
    // Callers know only 0 and 1, so the special code is turned into 1. That Zem stopped answering
    // is kept in the interrupted flag, which fails the run.
    if (walk.result == kZemFailed) {
        walk.result = 1;
        walk.interrupted = true;
    }
    // A wait that ran out of time stops the walk, as the entries behind must not start while this
    // one may still be installing.
    return walk.result == 1 ? Stop : Next;
}

CZEMQueuedUpdateExecutor::Outcome CZEMQueuedUpdateExecutor::interruptedOwnEntry(const QString& uri,
                                                                                const HSharedPtr& record,
                                                                                Walk& walk)
{
    // Only one walk runs at a time under the queue lock, so an own entry that is already in
    // progress was left by an earlier run. It is settled here by its command, without a new claim
    // except for a retry.
    const QString command = textOf(record, MEMBER_COMMAND);
    KIV_INFO(QStringLiteral("Command is %1").arg(CLogger::loggedName(command)));
    // Each kind patches a payload of its own: what an earlier entry of this
    // run left in the payload does not belong to this entry.
    switch (commandKind(command)) {
        case ResetServer: {
            m_payload->clearMembers();
            setPayloadResultLog(MARKER);
            // The stamp of the reset's own run: a queue with an entry in
            // progress has had the stored one reset to "None" by now.
            QString stamp = m_metadata->getString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME);
            // Falls back to the stamp that run() read before prepareStaging overwrote it. Without
            // this, a restart that did happen could not be proved.
            if (sameWord(stamp, BOOT_TIME_NONE))
                stamp = walk.stampBefore;
            const QDateTime recorded = QDateTime::fromString(stamp, BOOT_TIME_FORMAT);
            QDateTime boot;
            // Five seconds of tolerance keep small shifts in the computed boot time from counting
            // as a restart. With a recorded time of 10:00:00, a boot at 10:00:04 proves nothing,
            // while one at 10:00:06 gives Success.
            if (recorded.isValid() && CGlobal::systemUptime(boot) && recorded.addSecs(5) < boot)
                setPayloadResult(QStringLiteral("Success"));
            // The entry is closed even when no restart could be proved. It then carries the marker
            // but no result, so it does not claim a success.
            setPayloadState(STATE_COMPLETE);
            break;
        }
        case ApplyUpdate: {
            bool ok = false;
            const HSharedPtr component = record->getHIntent(MEMBER_COMPONENT, ok);
            // Both tests are needed: the flag alone could belong to a different entry in progress,
            // and the package name alone does not show that a self update was started. This case
            // is tested before the retry note, so a finished self update is not deployed again.
            if (isSelfUpdateFlagSet() && isOwnPackage(component)) {
                KIV_INFO(QStringLiteral("Component state is %1 : updatable by agent, self update mode")
                             .arg(STATE_IN_PROGRESS));
                m_retryNote.remove(uri);
                walk.result = completeSelfUpdateTask(record);
            } else if (m_retryNote.contains(uri)) {
                // An earlier run took it over and did not finish it when Zem
                // failed: it is deployed again, as a pending entry is.
                print(QStringLiteral("Component %1 was not finished when Zem failed in an earlier run; it is "
                                     "deployed again")
                          .arg(textOf(record, MEMBER_FILENAME)));
                // Returns directly, because ownPendingEntry makes its own claim and its own final
                // patch. The common patch below would send that payload a second time.
                return ownPendingEntry(uri, record, walk);
            } else {
                KIV_INFO(QStringLiteral("Component state is %1 : updatable by agent, needs recovery")
                             .arg(STATE_IN_PROGRESS));
                walk.result = recoverInterruptedTask(record);
            }
            break;
        }
        case Wait: {
            // Nobody else completes this agent's wait: what is left of it
            // since the entry was taken over is waited out here.
            m_payload->clearMembers();
            print(QStringLiteral("Wait for the Wait task to be completed"));
            qint64 remaining = waitTimeSeconds(record);
            const QDateTime now = isoTime(m_metadata->getZemDateTime());
            const QDateTime started = waitStart(record);
            // A wait of 600 s that began 400 s ago leaves 200 s. A start that lies in the future
            // counts as 0 s elapsed, so the wait never grows beyond its full length. If either
            // time is unreadable, the whole wait is done again.
            if (now.isValid() && started.isValid())
                remaining -= qMax<qint64>(0, started.secsTo(now));
            KIV_INFO(QStringLiteral("%1 seconds of the Wait task remain").arg(qMax<qint64>(0, remaining)));
            if (!waitOutEntry(remaining, walk))
                return Stop;
            break;
        }
        default:
            m_payload->clearMembers();
            setPayloadResultLog(MARKER);
            setPayloadState(STATE_EXCEPTION);
            setPayloadResult(QStringLiteral("UpdateNotApplicable"));
            KIV_LOG_KIND(CLogger::Info,
                         QStringLiteral("Command is %1 : command execution is not implemented")
                             .arg(CLogger::loggedName(command)),
                         kServiceAudit);
            walk.result = RESULT_FAILED;
            break;
    }
    // Unlike in ownPendingEntry, a failed patch does not stop the walk here: it is logged, and the
    // next entry follows.
    const int patched = patch(uri);
    if (patched != 0)
        KIV_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
    if (payloadIsException())
        walk.ownEntryFailed = true;
    return Next;
}

// -- completed entries -------------------------------------------------------------

CZEMQueuedUpdateExecutor::Outcome CZEMQueuedUpdateExecutor::completedEntry(const HSharedPtr& record,
                                                                           Walk& walk)
{
    // A failure is never taken back within a walk, and it switches the reboot off. Once it is set,
    // the results of later completed entries are not looked at any more.
    if (m_cumulativeFailure) {
        m_cumulativeReboot = false;
    } else {
        m_cumulativeFailure = resultIsFailure(record);
        if (m_cumulativeFailure)
            m_cumulativeReboot = false;
        else if (!m_cumulativeReboot)
            m_cumulativeReboot = resultRequiresSystemReset(record);
    }
    // A fresh queue had the stamp reset to "None" at the start of this run:
    // a reset an earlier run asked for is judged by the stamp it wrote.
    QString stamp = m_metadata->getString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME);
    const bool stampReset = stamp.isEmpty() || sameWord(stamp, BOOT_TIME_NONE);
    if (stampReset)
        stamp = walk.stampBefore;
    // A restart that a result asks for is dropped if it has already happened. Once one entry has
    // proved it, performedRebootSeen spares later entries the comparison and drops their requests
    // too.
    if (m_cumulativeReboot && (walk.performedRebootSeen || isRebootPerformedSince(stamp))) {
        m_cumulativeReboot = false;
        // Recorded only at the moment of proof: it tells whether the proof rests on the stamp from
        // before this run rather than on the one now stored.
        if (!walk.performedRebootSeen)
            walk.stampBeforeProvedReboot = stampReset;
        walk.performedRebootSeen = true;
    }
    return NextQuiet;
}

bool CZEMQueuedUpdateExecutor::resultIsFailure(const HSharedPtr& record)
{
    KIV_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(ZemUpdateTask::maskedText(record)));
    bool present = false;
    const QString messageId = resultMessageId(record, present);
    // An entry without a result is not a failure. With a result, any message id that is not a
    // known success name is one, an unfamiliar name included.
    return present && isFailureResultName(messageId);
}

bool CZEMQueuedUpdateExecutor::isFailureResultName(const QString& name)
{
    return !CRISInterface::isSuccessResultName(name);
}

bool CZEMQueuedUpdateExecutor::resultRequiresSystemReset(const HSharedPtr& record)
{
    KIV_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(ZemUpdateTask::maskedText(record)));
    bool present = false;
    const QString messageId = resultMessageId(record, present);
    // Looks for the word anywhere in the id, since message ids can carry a registry name and
    // version in front of it.
    return present && messageId.contains(QStringLiteral("SystemResetRequired"), Qt::CaseInsensitive);
}

// -- the schedule ------------------------------------------------------------------

int CZEMQueuedUpdateExecutor::checkSchedule(const HSharedPtr& record)
{
    // The clock is Zem's, not the host's. If it cannot be read, neither limit is applied and the
    // entry counts as due.
    const QDateTime now = isoTime(m_metadata->getZemDateTime());
    const QDateTime start = isoTime(textOf(record, MEMBER_START_AFTER));
    const QDateTime expiry = isoTime(textOf(record, MEMBER_EXPIRE));
    // Expiry is tested first, so it wins when both limits would apply. The comparison is strict:
    // an entry that expires at 12:00:00 is still due at exactly 12:00:00.
    if (now.isValid() && expiry.isValid() && expiry < now)
        return ScheduleExpired;
    if (now.isValid() && start.isValid() && now < start)
        return ScheduleNotYetDue;
    return ScheduleDue;
}

// -- waiting for an entry ----------------------------------------------------------

int CZEMQueuedUpdateExecutor::waitForTaskCompletion(const QString& uri)
{
    // Polls the entry until it reaches a final state. Returns 0 for a final state, which does not
    // mean success, 1 when the time ran out, and kZemFailed when Zem gives no answer.
    HSharedPtr record(new CHIntent());
    QElapsedTimer timer;
    timer.start();
    qint64 deadline = kWaitDeadlineMs;
    bool graceGranted = false;
    int counter = 1;
    for (;;) {
        record->clearMembers();
        // The entry's state decides; its component is not used here.
        const int read = m_updateTask->getTask(uri, record, false);
        if (read == 0) {
            bool ok = false;
            const qlonglong state = record->getLongLong(MEMBER_STATE, ok);
            // A successful read restores the full hour, counted from the start of the wait, in
            // case the entry was missing for a while and the short limit was in force.
            deadline = kWaitDeadlineMs;
            if (ok && (state == ZemUpdateTask::Complete || state == ZemUpdateTask::Expired ||
                       state == ZemUpdateTask::Exception))
                break;
        } else if (read == REST_NOT_FOUND && !graceGranted) {
            // Set by the first miss only, as further misses would otherwise push the limit ahead
            // forever. A miss first seen at 90 s sets the limit to 150 s, which the wait passes
            // after two more sleeps.
            deadline = timer.elapsed() + kVanishedGraceMs;
            graceGranted = true;
        } else if (read != REST_NOT_FOUND && zemFails()) {
            // No answer to wait for within the command's bound.
            printError(
                QStringLiteral("Zem does not answer: the wait for task queue entry %1 is ended").arg(uri));
            return kZemFailed;
        }
        CGlobal::sleepMs(kWaitSleepMs);
        ++counter;
        if (counter % kProgressEvery == 0)
            print(QStringLiteral("Waited for the Zem task queue for %1 minutes").arg(counter * 30 / 60));
        // Tested after the sleep, so even an entry that is gone from the start is read more than
        // once before the wait is given up.
        if (timer.elapsed() > deadline) {
            if (read == REST_NOT_FOUND)
                printError(
                    QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might "
                                   "have deleted. Please retry the operation to update other pending task "
                                   "queue items.")
                        .arg(uri));
            else
                printError(QStringLiteral("Component %1 not completed within one hour timeout period")
                               .arg(CLogger::loggedName(textOf(record, MEMBER_FILENAME))));
            return 1;
        }
    }
    printError(QStringLiteral("Component [%1] deployment completed")
                   .arg(CLogger::loggedName(textOf(record, MEMBER_FILENAME))));
    // Judges the outcome as completedEntry does, but without the test for a restart already
    // performed, because this entry finished only just now.
    if (!m_cumulativeFailure) {
        m_cumulativeFailure = resultIsFailure(record);
        if (m_cumulativeFailure)
            m_cumulativeReboot = false;
        else if (!m_cumulativeReboot)
            m_cumulativeReboot = resultRequiresSystemReset(record);
    }
    return 0;
}

qint64 CZEMQueuedUpdateExecutor::waitTimeSeconds(const HSharedPtr& record)
{
    bool ok = false;
    qint64 seconds = record ? record->getLongLong(MEMBER_WAIT_TIME, ok) : 0;
    if (!ok || seconds < 0)
        seconds = 0;
    qint64 limit = record ? record->getLongLong(MEMBER_TIMEOUT_MINUTES, ok) : 0;
    // The timeout is in minutes, the wait in seconds. A timeout of 10 turns a wait of 900 s into
    // 600 s; a missing, zero or negative timeout gives a limit of 3600 s.
    limit = ok && limit > 0 ? limit * 60 : kWaitDeadlineMs / 1000;
    if (seconds > limit) {
        KIV_INFO(
            QStringLiteral("Wait time of %1 seconds is above the limit of %2 seconds, waiting %2 seconds")
                .arg(seconds)
                .arg(limit));
        seconds = limit;
    }
    return seconds;
}

QDateTime CZEMQueuedUpdateExecutor::waitStart(const HSharedPtr& record)
{
    // The order matters: the first member that reads as a time wins. An invalid result makes the
    // caller wait out the full time.
    for (const QString& member : {MEMBER_MODIFIED, MEMBER_START_AFTER, MEMBER_CREATED}) {
        const QDateTime time = isoTime(textOf(record, member));
        if (time.isValid())
            return time;
    }
    return QDateTime();
}

bool CZEMQueuedUpdateExecutor::waitSeconds(qint64 seconds)
{
    // The service's wait: cycles of 5 s that end early on a stop request.
    QElapsedTimer timer;
    timer.start();
    const qint64 totalMs = seconds * 1000;
    // The loop is needed because one wait may end before the whole time is over. Zero or negative
    // seconds skip it and return true, even when a stop has been requested.
    while (timer.elapsed() < totalMs) {
        if (CProcessWait::isStopRequested())
            return false;
        // The cut keeps the cast to int within range: 2,000,000 s are 2,000,000,000 ms and are
        // waited in two pieces.
        CProcessWait::waitOrStop(static_cast<int>(qMin(totalMs - timer.elapsed(), kWaitChunkMs)));
    }
    return true;
}

bool CZEMQueuedUpdateExecutor::waitOutEntry(qint64 seconds, Walk& walk)
{
    if (!waitSeconds(seconds)) {
        // The entry stays in progress; the next run waits out the rest.
        KIV_INFO(QStringLiteral("Wait request interrupted by a stop request"));
        walk.result = 1;
        return false;
    }
    // Only the payload is filled here; the caller sends it. On the interrupted path above it stays
    // as it was, and the callers return without a patch.
    setPayloadState(STATE_COMPLETE);
    setPayloadResultLog(MARKER);
    setPayloadResult(QStringLiteral("Success"));
    walk.result = 0;
    return true;
}

// -- interrupted installations ------------------------------------------------------

int CZEMQueuedUpdateExecutor::recoverInterruptedTask(const HSharedPtr& record)
{
    m_payload->clearMembers();
    // The marker shows that this agent claimed the entry and never stored an outcome. Whether the
    // component was installed is unknown, so it is closed as failed and not repeated. Without the
    // marker the payload stays empty.
    if (textOf(record, MEMBER_RESULT_LOG).trimmed().startsWith(MARKER, Qt::CaseInsensitive)) {
        setPayloadState(STATE_EXCEPTION);
        setPayloadResult(QStringLiteral("UpdateFailed"));
        return RESULT_FAILED;
    }
    return 1;
}

int CZEMQueuedUpdateExecutor::completeSelfUpdateTask(const HSharedPtr& record)
{
    m_payload->clearMembers();
    bool ok = false;
    // The code is handed to the constructor as text. A text that is not a decimal number counts as
    // 0, and only RESULT_FAILED leads to an exception.
    int code = m_returnCode.toInt(&ok, 10);
    if (!ok)
        code = 0;
    const QString state = code == RESULT_FAILED ? STATE_EXCEPTION : STATE_COMPLETE;
    // Only a section the installation of the tool's own package appended is
    // its log; an older one belongs to another component.
    const int before = recordedLogSections();
    ::unlink(QFile::encodeName(kSelfUpdateLogMark).constData());
    // With 3 sections recorded before the update, a log that now holds 4 has one of its own.
    // Without a readable mark the log is not used, and the marker stands in for it.
    const bool ownSection = before >= 0 && CInstall::componentLogSections() > before;
    const QString log = ownSection ? CInstall::readComponentLog(0, false) : QString();
    if (!ownSection)
        KIV_INFO(QStringLiteral("The component log holds no section of the tool's own update"));
    setPayloadState(state);
    setPayloadResultLog(ownSection ? tailOfLog(log) : MARKER);
    setPayloadResult(state == STATE_EXCEPTION ? QStringLiteral("UpdateFailed") : QStringLiteral("Success"));
    // Ends the self update mode. If the flag stayed set, the next run could take another entry of
    // the tool's package for a finished self update.
    m_metadata->setBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE, false);
    m_metadata->setInteger(TOOL_NAMESPACE, KEY_UPDATE_MANAGER_PID, 0);
    const QString fileName = textOf(record, MEMBER_FILENAME);
    if (ownSection && CInstall::writeComponentLog(fileName, log) == 1)
        KIV_WARN(
            QStringLiteral("Writing compont log failed for component %1").arg(CLogger::loggedName(fileName)));
    m_rebootAllowed = m_metadata->getBool(SETTINGS_NAMESPACE, KEY_REBOOT_ALLOWED);
    return 0;
}

// Gives -1 for every case without a usable count: no file, an empty one, text that is not a number
// or a negative number. The caller tells this from a real count of 0.
int CZEMQueuedUpdateExecutor::recordedLogSections()
{
    // Our own small file: not followed as a link, read with a bound.
    const int fd =
        ::open(QFile::encodeName(kSelfUpdateLogMark).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    bool ok = false;
    const int sections = QByteArray(buffer, static_cast<int>(got)).trimmed().toInt(&ok, 10);
    return ok && sections >= 0 ? sections : -1;
}
