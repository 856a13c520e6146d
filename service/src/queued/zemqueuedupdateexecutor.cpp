// CZEMQueuedUpdateExecutor: the gate, the run's frame (lock, preparation,
// queue read, walk), the dispatch of an entry and the small helpers.
#include "queued/zemqueuedupdateexecutor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "commands/stagingdirectoryplace.h"
#include "commands/stagingdirectoryrecord.h"
#include "commands/stagingdirectoryrule.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "queued/install.h"
#include "queued/zemqueuedupdatekeys.h"
#include "queued/zemupdatetask.h"
#include "records/kivmetadatainterface.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "verification/securityutility.h"

using namespace zemqueue;

// All processes that walk the queue must use this same path, since the lock works only between
// those that open the same file.
const QString CZEMQueuedUpdateExecutor::kLockFile = QStringLiteral("/opt/kiv/tmp/zemqueue.lock");
const QString CZEMQueuedUpdateExecutor::kOwnVersion = QStringLiteral("2021.12.01");
// Holds one decimal number, the count of log sections before a self update. completeSelfUpdateTask
// reads it and then removes the file.
const QString CZEMQueuedUpdateExecutor::kSelfUpdateLogMark =
    QStringLiteral("/opt/kiv/tmp/selfupdate.logsections");

namespace {

// Returned by execute() when the gate is closed because the update manager service runs, so that
// the caller can tell this from the other refusals.
const int kUpdateManagerRunning = 50;
// Shared by three refusals: a closed gate, a lock that another process holds and a staging
// directory that is not accepted.
const int kRefused = 15;
const QString kWindowsProfile =
    QStringLiteral("Windows\\System32\\config\\systemprofile\\AppData\\Local\\kiv");

// The exclusive lock of one walk, held while the object lives. The file is
// opened without following a link and is not handed to child processes.
class QueueLock {
public:
    QueueLock()
    {
        // The folder may not exist yet, and open() creates the file but not the folders above it.
        QDir().mkpath(QFileInfo(CZEMQueuedUpdateExecutor::kLockFile).absolutePath());
        m_fd = ::open(QFile::encodeName(CZEMQueuedUpdateExecutor::kLockFile).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0700);
        // LOCK_NB makes a second process give up at once instead of waiting until the first walk
        // is over, which could take hours. The descriptor is closed and reset so that held()
        // reports the failure.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~QueueLock()
    {
        // Runs the release only for a lock that was obtained. The file itself stays: removing it
        // would let two processes lock two different files under one path.
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    // A copy would hold the same descriptor, and whichever object ended first would release the
    // lock while the other still counted on it.
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

QString textOf(const HSharedPtr& record, const QString& key)
{
    if (!record)
        return QString();
    bool ok = false;
    const QString text = record->getString(key, ok);
    return ok ? text : QString();
}

}  // namespace

// Creates the task access, the installer and the payload itself. The metadata and the adapter come
// in as plain pointers that the destructor does not delete, so they have to outlive this object.
CZEMQueuedUpdateExecutor::CZEMQueuedUpdateExecutor(bool backgroundRun, bool silentRun,
                                                   CKIVMetadataInterface* metadata, CRISAdapter* adapter,
                                                   CCommandExecutorSharedPtr clearStaging,
                                                   CCommandExecutorSharedPtr reboot,
                                                   QSharedPointer<CSecurityUtility> securityUtility,
                                                   bool rebootAllowed, bool offlineEnvironment,
                                                   const QString& returnCode)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_risAdapter(adapter),
      m_clearStagingExecutor(clearStaging),
      m_rebootExecutor(reboot),
      m_updateTask(new ZemUpdateTask(adapter)),
      m_rebootAllowed(rebootAllowed),
      m_cumulativeReboot(false),
      m_cumulativeFailure(false),
      offlineEnvironment(offlineEnvironment),
      m_returnCode(returnCode),
      m_installer(new CInstall()),
      m_payload(new CHIntent()),
      m_securityUtility(securityUtility),
      m_messageCode(1),
      m_zemFailedInDownload(false)
{
}

CZEMQueuedUpdateExecutor::~CZEMQueuedUpdateExecutor()
{
    // Only the two objects made with new and kept as plain pointers need this; the payload and the
    // executors are held by shared pointers.
    delete m_updateTask;
    delete m_installer;
}

// -- the gate ----------------------------------------------------------------------

bool CZEMQueuedUpdateExecutor::isCommandAllowed()
{
    // The tests run from the general to the particular, and each prints its own reason. The first
    // two compare the stored mode with the environment found at construction, and a mismatch in
    // either direction refuses the run.
    const QString mode = m_metadata->getString(SETTINGS_NAMESPACE, KEY_OPERATION_MODE);
    if (offlineEnvironment && mode != OPERATION_MODE_OFFLINE) {
        printError(
            QStringLiteral("Deploy Command, Mode is recognised as Online but Environment is Offline. "
                           "Command will not proceed"));
        return false;
    }
    if (!offlineEnvironment && mode == OPERATION_MODE_OFFLINE) {
        printError(
            QStringLiteral("Deploy Command, Mode is recognised as Offline, but the Environment is Online. "
                           "Command will not proceed"));
        return false;
    }
    // execute() asks this again after a refusal to choose its return code, so the test has to stay
    // a reason for refusal here.
    if (CGlobal::isUpdateManagerServiceRunning()) {
        print(QStringLiteral("An instance of LOQ is already running. Deployment not allowed"));
        return false;
    }
    const QString requestor = m_metadata->getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR);
    const QString state = m_metadata->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const QStringList ready{QStringLiteral("Staged"), QStringLiteral("Installing"),
                            QStringLiteral("InstalledPendingReboot"), QStringLiteral("Scheduled")};
    // An operating system administrator may start at any request state. For every other requestor
    // the state must be one of the four listed, compared without regard to case.
    if (!sameWord(requestor, REQUESTOR_OS_ADMINISTRATOR) && !ready.contains(state, Qt::CaseInsensitive)) {
        print(
            QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment until "
                           "staged or installing or scheduled state is reached")
                .arg(requestor, state));
        return false;
    }
    return true;
}

// -- one run -----------------------------------------------------------------------

int CZEMQueuedUpdateExecutor::execute()
{
    if (!isCommandAllowed()) {
        // The gate returns only yes or no, so the service is asked about once more. If its message
        // id cannot be set, the code is 1 instead of 50.
        if (CGlobal::isUpdateManagerServiceRunning())
            return setAdditionalMessageIds({kUpdateManagerRunning}) == 0 ? kUpdateManagerRunning : 1;
        return kRefused;
    }
    // A second walk would take the first one's entries in progress for
    // interrupted ones and settle them while they are being installed.
    const QueueLock lock;
    if (!lock.held()) {
        print(QStringLiteral("Another process is working through the Zem task queue, try again later"));
        return kRefused;
    }
    // The lock object lives until run() has returned, so it covers the whole walk including the
    // end of the run.
    return run();
}

int CZEMQueuedUpdateExecutor::run()
{
    const int updateMode = m_metadata->getQueuedUpdateStatus();
    m_stagingDirectory = m_metadata->getString(TOOL_NAMESPACE, KEY_STAGING_DIRECTORY);
    // Components are downloaded, extracted and run there, and the folders
    // removed again: an empty or relative value would make that "/" or the
    // current directory.
    QString reason;
    // Tested before anything is changed: prepareStaging below clears or creates this very
    // directory.
    if (!CStagingDirectoryRule::allows(m_stagingDirectory, &reason)) {
        printError(
            QStringLiteral("Staging directory \"%1\" refused: %2; the task queue is not worked through")
                .arg(m_stagingDirectory, reason));
        return kRefused;
    }
    Walk walk;
    // Has to be read before prepareStaging, which overwrites the stored value with "None".
    // completedEntry and interruptedOwnEntry need the earlier time to recognise a restart.
    walk.stampBefore = m_metadata->getString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME);
    // Staging is cleared only in these two modes. In any other mode the directory and the stored
    // boot time stay as they are.
    if (updateMode == UPDATE_MODE_PENDING || updateMode == UPDATE_MODE_IN_PROGRESS) {
        const int cleared = prepareStaging();
        if (cleared != 0)
            return cleared;
    }

    const HIntentList queue = m_metadata->getHIntentList(TASK_QUEUE_NAMESPACE, KEY_MEMBERS);
    // An empty queue is a success, and the staging directory is not taken over for it.
    if (queue.isEmpty())
        return 0;
    // One another user made first is left to them: staging moves into the
    // tool's own directory.
    QString note;
    if (!CStagingDirectoryPlace::take(*m_metadata, m_stagingDirectory, true, note, reason)) {
        printError(QStringLiteral("Staging directory %1 refused: %2; the task queue is not worked through")
                       .arg(m_stagingDirectory, reason));
        return kRefused;
    }
    if (!note.isEmpty())
        print(note);
    KIV_INFO(QStringLiteral("Number of entries in the task queue is %1").arg(queue.size()));
    m_messageCode = UPDATE_MODE_IN_PROGRESS;
    m_retryNote = CQueueRetryNote();

    for (const HSharedPtr& member : queue) {
        const QString uri = textOf(member, QStringLiteral("@odata.id"));
        // Its address goes into a request line: a line break there would
        // add header lines to the request that carries the session token.
        if (!uri.isEmpty() && !isRequestTarget(uri)) {
            // An entry left undone fails the run, whoever carries it out.
            walk.ownEntryFailed = true;
            m_cumulativeFailure = true;
            printError(
                QStringLiteral("Task queue entry %1 is refused: its address holds characters a request "
                               "cannot carry; it is neither read nor updated")
                    .arg(CLogger::loggedName(uri)));
            continue;
        }
        HSharedPtr record;
        const int read = m_updateTask->getTask(uri, record);
        // malformedEntry gives Next once Zem has taken the exception state, and the walk
        // continues. If that patch failed, the walk ends.
        if (read == ZemUpdateTask::WrongMemberTypes) {
            if (malformedEntry(uri) != Next)
                break;
            continue;
        }
        if (read != 0)
            KIV_ERROR(QStringLiteral("Querying %1 Failed with %2").arg(uri).arg(read));
        // Not an entry (or component) that is gone: Zem did not give it, and
        // what the entry holds is unknown. It is left as it is for the next
        // run, and the walk ends here.
        if (read != 0 && read != REST_NOT_FOUND) {
            // A 404 does not come here: it goes on to dispatch(), which treats the entry as one
            // that may have vanished.
            printError(
                QStringLiteral("Task queue entry %1 could not be read from Zem; it is left for the next "
                               "run")
                    .arg(uri));
            walk.interrupted = true;
            break;
        }
        KIV_INFO(QStringLiteral("Querying %1").arg(uri));
        KIV_DEBUG(QStringLiteral("Content : %1").arg(ZemUpdateTask::maskedText(record)));
        const bool own = isUpdatableByAgent(record);
        bool ok = false;
        qlonglong state = record ? record->getLongLong(MEMBER_STATE, ok) : 0;
        // A missing or unreadable state becomes 0 and so ends in the default branch of dispatch(),
        // together with unknown numbers.
        if (!ok)
            state = 0;
        // Used for the log line only. The limit that applies to a Wait entry is worked out
        // separately in waitTimeSeconds.
        qlonglong timeout = record ? record->getLongLong(QStringLiteral("executiontimeoutminutes"), ok) : 0;
        if (!ok)
            timeout = 0;
        KIV_INFO(QStringLiteral("Component Execution Timeout is %1 seconds.")
                     .arg(timeout > 0 ? timeout * 60 : 3600));

        // An entry noted for a retry that is no longer in progress needs none.
        if (state != ZemUpdateTask::InProgress)
            m_retryNote.remove(uri);
        const Outcome outcome = dispatch(uri, record, read, own, static_cast<int>(state), walk);
        // NextQuiet is left out, so completed entries do not repeat the two flags in the log. The
        // plain stops have logged their own reason.
        if (outcome == Next || outcome == StopAfter)
            logCumulative();
        if (outcome == StopForUefi)
            walk.uefi = true;
        // Every outcome but the two Next values ends the walk. endOfRun() then gets the collected
        // flags, however the loop was left.
        if (outcome != Next && outcome != NextQuiet)
            break;
    }
    const int result = endOfRun(walk);
    // A failed entry of this agent, or a walk that Zem's failure ended early,
    // makes the run fail, whatever a later entry's action returned.
    if ((walk.ownEntryFailed || walk.interrupted) && (result == 0 || result == REBOOT_ORDERED))
        return RESULT_FAILED;
    return result;
}

int CZEMQueuedUpdateExecutor::prepareStaging()
{
    // Marks that no boot time has been recorded in this run. Code that needs the earlier value
    // uses the copy run() took beforehand.
    m_metadata->setString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME, BOOT_TIME_NONE);
    if (m_stagingDirectory.contains(kWindowsProfile, Qt::CaseInsensitive)) {
        KIV_INFO(
            QStringLiteral("Current Staging directory is %1, installation might fail for some components.")
                .arg(m_stagingDirectory));
        CGlobal::initWorkDirectory(QString());
        KIV_INFO(QStringLiteral("Changing the Staging directory to %2.").arg(m_stagingDirectory));
    }
    if (QFileInfo::exists(m_stagingDirectory)) {
        // A missing executor counts as a failure with code 1. An existing directory that cannot be
        // cleared ends the run, since leftovers could be mixed up with new components.
        const int cleared = m_clearStagingExecutor ? m_clearStagingExecutor->execute() : 1;
        if (cleared != 0) {
            KIV_INFO(QStringLiteral("Clearing Staging directory failed"));
            return cleared;
        }
        // Clearing may have moved staging into the tool's own directory.
        m_stagingDirectory = m_metadata->getString(TOOL_NAMESPACE, KEY_STAGING_DIRECTORY);
    } else {
        // Made private (0700) level by level and recorded as the tool's;
        // refused levels are reported before the walk.
        QString error;
        // The directory is recorded only if it could be made. Neither failure ends the run here,
        // because run() tests the place again before the walk.
        if (CGlobal::checkedDirectory(m_stagingDirectory, error) &&
            !CStagingDirectoryRecord::remember(m_stagingDirectory, error))
            KIV_ERROR(QStringLiteral("Staging directory %1 could not be recorded: %2")
                          .arg(m_stagingDirectory, error));
    }
    return 0;
}

CZEMQueuedUpdateExecutor::Outcome CZEMQueuedUpdateExecutor::dispatch(const QString& uri,
                                                                     const HSharedPtr& record, int readResult,
                                                                     bool own, int state, Walk& walk)
{
    // The state decides first and the owner second. Pending and in progress entries need work or
    // waiting, a completed one only adds to the flags, and all others count as a failure.
    switch (state) {
        case ZemUpdateTask::Pending:
            return own ? ownPendingEntry(uri, record, walk) : foreignPendingEntry(uri, record, walk);
        case ZemUpdateTask::InProgress:
            return own ? interruptedOwnEntry(uri, record, walk) : waitedEntry(uri, record, walk);
        case ZemUpdateTask::Complete:
            return completedEntry(record, walk);
        case ZemUpdateTask::Expired:
        case ZemUpdateTask::Exception:
            // The entries behind a failed one may depend on it, so nothing after it is started,
            // and a restart is no longer asked for.
            m_cumulativeFailure = true;
            m_cumulativeReboot = false;
            KIV_INFO(QStringLiteral("Component state is %1 : further processing of the Zem queue is skipped")
                         .arg(ZemUpdateTask::stateText(state)));
            return Stop;
        default:
            m_cumulativeFailure = true;
            m_cumulativeReboot = false;
            // An entry that cannot be found gets a short grace period in case it comes back. The
            // failure set above stays even if the entry then completes, because no later step
            // clears it.
            if (readResult == REST_NOT_FOUND && !uri.isEmpty())
                return waitedEntry(uri, record, walk);
            KIV_INFO(QStringLiteral(
                         "Component state %1 is unknown : further processing of the Zem queue is skipped")
                         .arg(ZemUpdateTask::stateText(0)));
            return Stop;
    }
}

CZEMQueuedUpdateExecutor::Outcome CZEMQueuedUpdateExecutor::malformedEntry(const QString& uri)
{
    // Neither its owner nor its command can be told: no agent can carry it
    // out, so it is marked at once and the walk goes on.
    m_cumulativeFailure = true;
    m_payload->clearMembers();
    setPayloadState(STATE_EXCEPTION);
    setPayloadResultLog(MARKER);
    setPayloadResult(QStringLiteral("UpdateNotApplicable"));
    displayMessage(QStringLiteral("Task queue entry %1 is not valid, its state is set to %2")
                       .arg(CLogger::escaped(uri), STATE_EXCEPTION),
                   false, true, Error, kServiceAudit);
    const int patched = patch(uri);
    if (patched != 0) {
        KIV_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(patched));
        // If the entry cannot be marked, it would be met in the same condition again, and Zem may
        // be failing, so the walk does not go on.
        return Stop;
    }
    logCumulative();
    return Next;
}

bool CZEMQueuedUpdateExecutor::zemFails()
{
    // Asked first because it needs no request: when the processor is already known to be silent, a
    // further attempt would only cost time. A missing adapter also counts as a failure.
    if (CRedfishLib::isProcessorSilent())
        return true;
    QString etag;
    return !m_risAdapter || !m_risAdapter->isZemReachable(etag);
}

void CZEMQueuedUpdateExecutor::noteForRetry(const QString& uri)
{
    // The line is logged only if add() reports success, so the log does not promise a retry that
    // was not stored.
    if (m_retryNote.add(uri))
        KIV_INFO(QStringLiteral("Task queue entry %1 is noted for a retry in the next run").arg(uri));
}

void CZEMQueuedUpdateExecutor::logCumulative()
{
    KIV_INFO(QStringLiteral("Cumulative Reboot  : %1").arg(m_cumulativeReboot ? "TRUE" : "FALSE"));
    KIV_INFO(QStringLiteral("Cumulative Failure : %1").arg(m_cumulativeFailure ? "TRUE" : "FALSE"));
}

// -- entry tests -------------------------------------------------------------------

bool CZEMQueuedUpdateExecutor::isUpdatableByAgent(const HSharedPtr& record)
{
    if (!record)
        return false;
    bool ok = false;
    // The ok flag is not used: the answer depends only on whether one of the two owner names is in
    // the list. Other owners beside them do not matter.
    const QStringList owners = record->getStringList(MEMBER_UPDATABLE_BY, ok);
    return owners.contains(OWNER_RUNTIME_AGENT, Qt::CaseInsensitive) ||
           owners.contains(OWNER_AGENT, Qt::CaseInsensitive);
}

bool CZEMQueuedUpdateExecutor::isUpdatableByUefiOnly(const HSharedPtr& record)
{
    if (!record)
        return false;
    bool ok = false;
    const QStringList owners = record->getStringList(MEMBER_UPDATABLE_BY, ok);
    // The list must hold exactly one owner. An entry that names UEFI and a second owner can be
    // carried out without the restart, so it is waited for instead.
    return owners.size() == 1 && sameWord(owners.first(), OWNER_UEFI);
}

int CZEMQueuedUpdateExecutor::commandKind(const QString& command)
{
    // The position in this list is the returned kind: ApplyUpdate gives 0, ResetServer 1 and Wait
    // 4. The order must match the constants in the switches, so a new word may not simply be put
    // in the middle.
    const QStringList words{QStringLiteral("ApplyUpdate"), QStringLiteral("ResetServer"),
                            QStringLiteral("ResetBmc"), QStringLiteral("HardPowerCycle"),
                            QStringLiteral("Wait")};
    for (int kind = 0; kind < words.size(); ++kind) {
        if (sameWord(command, words[kind]))
            return kind;
    }
    return OtherCommand;
}

bool CZEMQueuedUpdateExecutor::isOwnPackage(const HSharedPtr& component)
{
    // Part of the name is enough, whatever its case, and a null component gives an empty name. The
    // match is loose, so interruptedOwnEntry also asks for the self update flag.
    return textOf(component, QStringLiteral("name"))
        .trimmed()
        .contains(OWN_PACKAGE_NAME, Qt::CaseInsensitive);
}

bool CZEMQueuedUpdateExecutor::isRequestTarget(const QString& uri)
{
    if (uri.isEmpty())
        return false;
    for (const QChar c : uri) {
        // Allows the visible ASCII characters 0x21 to 0x7E. This shuts out the space, which would
        // end the address in a request line, as well as line breaks, DEL and letters such as é.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return false;
    }
    return true;
}

bool CZEMQueuedUpdateExecutor::isPlainComponentName(const QString& name)
{
    for (const QChar c : name) {
        // The backslash is a plain character in a Linux file name, so it is tested here
        // explicitly, and control characters could break up log lines.
        if (c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    QString stem = name;
    // The name is tested with and without its ending, because the part left over can be special by
    // itself: "...zip" leaves "..".
    stem.remove(QStringLiteral(".zip"));
    return CInstall::isPlainName(name) && CInstall::isPlainName(stem);
}

bool CZEMQueuedUpdateExecutor::isSelfUpdateFlagSet()
{
    return m_metadata->getBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE);
}

QString CZEMQueuedUpdateExecutor::tailOfLog(const QString& text)
{
    // Keeps the end of the log, where an installation reports its outcome. A text shorter than the
    // limit comes back whole.
    return text.right(RESULT_LOG_LENGTH);
}

QString CZEMQueuedUpdateExecutor::finalStateText(int result)
{
    // Only RESULT_FAILED counts as an exception; every other code, a request for a restart
    // included, is a completed entry.
    return result == RESULT_FAILED ? STATE_EXCEPTION : STATE_COMPLETE;
}

// -- the payload and the console ---------------------------------------------------

void CZEMQueuedUpdateExecutor::setPayloadState(const QString& state)
{
    // The old value is removed first, so the payload holds one state however often it is set for
    // an entry. Nothing is sent until patch() is called.
    m_payload->removeMember(PAYLOAD_STATE);
    m_payload->setString(PAYLOAD_STATE, state);
}

void CZEMQueuedUpdateExecutor::setPayloadResultLog(const QString& text)
{
    m_payload->removeMember(PAYLOAD_RESULT_LOG);
    m_payload->setString(PAYLOAD_RESULT_LOG, text);
}

void CZEMQueuedUpdateExecutor::setPayloadResult(const QString& messageId)
{
    // The message id sits one level deeper, in an object of its own. A new object each time keeps
    // members of an earlier result from staying in it.
    HSharedPtr result(new CHIntent());
    result->setString(PAYLOAD_MESSAGE_ID, messageId);
    m_payload->removeMember(PAYLOAD_RESULT);
    m_payload->setHIntent(PAYLOAD_RESULT, result);
}

int CZEMQueuedUpdateExecutor::patch(const QString& uri)
{
    // Sends the payload as it stands at this moment, so whatever the setters have not cleared goes
    // along. Zero means that Zem took it; the callers decide what a failure means.
    return m_updateTask->patchTask(uri, m_payload);
}

bool CZEMQueuedUpdateExecutor::payloadIsException() const
{
    bool ok = false;
    // Looks at what was last set for Zem, not at the record that was read, so it also sees a state
    // set during deployment.
    return m_payload->getString(PAYLOAD_STATE, ok) == STATE_EXCEPTION && ok;
}

QString CZEMQueuedUpdateExecutor::bootTimeText()
{
    QDateTime boot;
    // An empty text stands for an unknown boot time. The format must be the one
    // interruptedOwnEntry reads back, or the comparison of the times would fail.
    return CGlobal::systemUptime(boot) ? boot.toString(BOOT_TIME_FORMAT) : QString();
}

// Each text is one line that names the entry's values (its name, file,
// command and parameters, the repository's version): a line break in one
// of them stays escaped on that line.
void CZEMQueuedUpdateExecutor::print(const QString& text, int auditKind)
{
    // Escapes the complete text, so callers of print() and printError() pass values as they are.
    // Only a direct call of displayMessage has to take care of this itself.
    displayMessage(CLogger::escaped(text), false, true, Information, auditKind);
}

void CZEMQueuedUpdateExecutor::printError(const QString& text)
{
    displayMessage(CLogger::escaped(text), false, true, Error, 0);
}

QString CZEMQueuedUpdateExecutor::componentTrimmedName(const HSharedPtr& record) const
{
    bool ok = false;
    // A null record or one without a component leads to an empty name, not to an error.
    const HSharedPtr component = record ? record->getHIntent(MEMBER_COMPONENT, ok) : HSharedPtr();
    return textOf(component, QStringLiteral("name")).trimmed();
}
