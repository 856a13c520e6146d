/*
 * Activates an installed update by rebooting the host. isCommandAllowed decides from the request
 * status, the boot time and the mode; execute then checks the requested action, may ask the user,
 * and has esxcli schedule the reboot. The Activating status, the audit record and the reboot note
 * are all written before the host is asked, because the reboot may end the process at any point
 * after that. If the host refuses, the note is withdrawn and the status becomes ActivateFailed.
 */
#include "commands/rebootcommandexecutor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/auditrecord.h"
#include "commands/rebootrequest.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/messageidtext.h"
#include "records/kivmetadatainterface.h"

extern char** environ;

namespace {

const int kServiceAudit = 7;
const int kSuccess = 34;
const int kRebootError = 56;
const int kWaitingForUpdateManagerInstruction = 82;
const int kHigherModeIsNeeded = 83;
const int kNotInMaintenanceMode = 109;
const int kRebootingSystem = 123;
// Boot times this far apart count as the same boot.
const int kSameBootSeconds = 5;

const QString KEY_REQUESTOR = QStringLiteral("OperationRequestor");
const QString KEY_LAST_BOOT = QStringLiteral("LastBootUptime");
const QString KEY_MODE = QStringLiteral("Mode");
const QString KEY_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_SUB_OPERATION = QStringLiteral("UpdateSubOperationAllowed");
const QString KEY_MESSAGE_ID_TEXT = QStringLiteral("MessageID");
const QString KEY_REBOOT_OPTIONS = QStringLiteral("RebootOptions");
const QString KEY_ACTION = QStringLiteral("Action");
const QString KEY_REBOOT_MESSAGE = QStringLiteral("RebootMessage");

// Used for statuses and the requestor, where letter case does not matter; the reboot action is
// compared exactly instead.
bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// For log lines only. The words are joined without quoting, while the program itself is started
// from the separate arguments.
QString commandLine(const QString& program, const QStringList& arguments)
{
    return (QStringList(program) + arguments).join(QLatin1Char(' '));
}

// One line of standard input; empty at its end.
QString readAnswer()
{
    char* line = nullptr;
    size_t size = 0;
    const ssize_t read = ::getline(&line, &size, stdin);
    const QString answer = read > 0 ? QString::fromLocal8Bit(line, static_cast<int>(read)) : QString();
    // getline allocates the buffer and may do so even when it fails, so it is freed on both paths.
    std::free(line);
    return answer;
}

}  // namespace

const QString CRebootCommandExecutor::kRebootOutputFile = QStringLiteral("kivsystemreboot.log");
const QString CRebootCommandExecutor::kMaintenanceModeOutputFile = QStringLiteral("kivmaintenancemode.log");

CRebootCommandExecutor::CRebootCommandExecutor(bool backgroundRun, bool silentRun,
                                               CKIVMetadataInterface* metadata, bool confirmReboot,
                                               bool zemQueuedUpdate)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_confirmReboot(confirmReboot),
      m_zemQueuedUpdate(zemQueuedUpdate),
      m_overrideFlag(false),
      m_trackRequestState(true)
{
}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

// The flag makes isCommandAllowed pass before any state check. It does not skip the action check
// or the confirmation in execute.
void CRebootCommandExecutor::setOverrideFlag(bool flag)
{
    m_overrideFlag = flag;
    KIV_INFO(QStringLiteral(
        "Overriding the present KIV settings to perform reboot action due to reset server task"));
    KIV_INFO(QStringLiteral("The present KIV mode value is (%1)")
                 .arg(m_metadata->getString(TOOL_NAMESPACE, KEY_MODE)));
    KIV_INFO(QStringLiteral("The present suboperation allowed value is (%1)")
                 .arg(m_metadata->getString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION)));
}

// The checks run from the widest exemption to the narrowest rule, and the first that applies
// decides. It is not a pure query: it can turn off request tracking, display a refusal or write a
// new message to the request.
bool CRebootCommandExecutor::isCommandAllowed()
{
    const QString requestor = m_metadata->getString(TOOL_NAMESPACE, KEY_REQUESTOR);
    if (m_overrideFlag)
        return true;
    if (sameWord(requestor, QStringLiteral("OS Administrator")) && m_zemQueuedUpdate) {
        // With tracking off, this run neither checks nor changes the request status.
        m_trackRequestState = false;
        return true;
    }
    if (!m_trackRequestState)
        return true;

    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const QString lastBoot = m_metadata->getString(TOOL_NAMESPACE, KEY_LAST_BOOT);
    const QString subOperation = m_metadata->getString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION);
    const QString mode = m_metadata->getString(TOOL_NAMESPACE, KEY_MODE);
    // The allowance is added to the stored time. A stored 12:00:00 becomes 12:00:05, so a current
    // boot time of 12:00:03 is the same boot and 12:00:06 a later one.
    const QDateTime storedBoot =
        QDateTime::fromString(lastBoot, QStringLiteral("yyyyMMddhhmmss")).addSecs(kSameBootSeconds);
    QDateTime currentBoot;
    // If the host's boot time cannot be read, the reboot test below is skipped and does not refuse
    // the command.
    const bool bootKnown = CGlobal::systemUptime(currentBoot);

    // "Activating" as a run left it that ended before it asked the host for
    // the reboot: the activation is carried on.
    const bool activating = sameWord(status, QStringLiteral("Activating"));
    if (!sameWord(status, QStringLiteral("InstalledPendingReboot")) && !activating) {
        displayMessage(
            QStringLiteral("Current deploy status is %1. Activation cannot be performed.").arg(status), true,
            true, Information, 0);
        return false;
    }
    // A stored time that is no time counts as an earlier boot.
    if (bootKnown && (!storedBoot.isValid() || storedBoot < currentBoot)) {
        displayMessage(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"),
                       true, true, Information, kServiceAudit);
        return false;
    }
    // A reboot the host was asked for is never asked again.
    if (activating && CRebootRequest::askedThisBoot()) {
        displayMessage(QStringLiteral("Current deploy status is Activating and the reboot was requested "
                                      "already. Use -verify command after the server has rebooted"),
                       true, true, Information, 0);
        return false;
    }
    // Only automatic modes need a further permission, and "Ignore" in the suboperation waives it.
    // Otherwise both texts must contain "Reboot": mode "AutoStage" with suboperation "Reboot" is
    // stopped by the second test, "AutoReboot" with "Reboot" passes.
    if (mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive) &&
        !subOperation.contains(QLatin1String("Ignore"), Qt::CaseInsensitive)) {
        if (!subOperation.contains(QLatin1String("Reboot"), Qt::CaseInsensitive)) {
            // The status is written back unchanged; only the message tells what the request is
            // waiting for.
            setStateAndMessage(status, kWaitingForUpdateManagerInstruction);
            return false;
        }
        if (!mode.contains(QLatin1String("Reboot"), Qt::CaseInsensitive)) {
            setStateAndMessage(status, kHigherModeIsNeeded);
            return false;
        }
    }
    return true;
}

int CRebootCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Comes before RebootOptions is read, so that the action and the reboot message are taken from
    // the synchronised settings.
    m_metadata->syncFromRIS(true, false, false, true);
    const HSharedPtr options = m_metadata->getHIntent(SETTINGS_NAMESPACE, KEY_REBOOT_OPTIONS);
    bool ok = false;
    // Missing options leave the action empty, which the list below does not contain, so the run
    // ends with the manual reboot message.
    const QString action = options ? options->getString(KEY_ACTION, ok) : QString();
    // Set from the queued flag alone, so an overridden run with a queued update does not touch the
    // request status either.
    m_trackRequestState = !m_zemQueuedUpdate;

    // Letter case counts; "No" reboots as well.
    if (!QStringList({QStringLiteral("Always"), QStringLiteral("IfNeeded"), QStringLiteral("Yes"),
                      QStringLiteral("No")})
             .contains(action)) {
        displayMessage(
            QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot"),
            true, true, Error, 0);
        return 1;
    }

    // A background run is never asked, as it would wait for an answer on standard input.
    if (m_confirmReboot && !m_backgroundRun) {
        displayMessage(
            QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"),
            true, false, Information, 0);
        // The prompt ends without a line break, so without the flush it could stay in the buffer
        // while the program waits for the answer.
        std::fflush(stdout);
        // The line still holds its line break, hence contains. "YES" goes on; "y", an empty line
        // or the end of input aborts.
        if (!readAnswer().contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
            displayMessage(QStringLiteral("Activate aborted"), true, true, Error, 0);
            return 1;
        }
    }

    if (m_trackRequestState) {
        const int written = setStateAndMessage(QStringLiteral("Activating"), kSuccess);
        // Without a recorded Activating status no reboot is requested, and the write's own result
        // is returned.
        if (written != 0) {
            // The write can fail towards Zem while the local status has already changed. The user
            // is told, and a later run can carry on, since Activating without a requested reboot
            // is accepted.
            if (zemFailed() && sameWord(m_metadata->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS),
                                        QStringLiteral("Activating")))
                sayPartialWork(QStringLiteral("The request is Activating; the reboot was not requested"));
            return written;
        }
    }

    QString auditText = QStringLiteral("KIV is requesting system reboot");
    if (m_overrideFlag)
        auditText += QStringLiteral(" in order to perform reset server task");
    // Flushed now, because the reboot could otherwise take the record with it.
    CAuditRecord::writeAndFlush(auditText);

    ok = false;
    const QString reason = options ? options->getString(KEY_REBOOT_MESSAGE, ok) : QString();
    if (rebootWithStatus(reason)) {
        displayMessage(QStringLiteral("System is going to be rebooted in 10 seconds"), true, true,
                       Information, 0);
        // An accepted reboot returns kSuccess, which is 34 and not 0; callers must not test for
        // zero.
        return kSuccess;
    }
    if (m_trackRequestState) {
        // ActivateFailed is not a status isCommandAllowed accepts, so a repeated run is refused
        // until the status changes. If this write fails, its result replaces kRebootError.
        const int written = setStateAndMessage(QStringLiteral("ActivateFailed"), kRebootError);
        if (written != 0)
            return written;
    }
    displayMessage(QStringLiteral("Reboot Failed"), true, true, Error, 0);
    return kRebootError;
}

bool CRebootCommandExecutor::rebootWithStatus(const QString& reason)
{
    // Set before the request, while there is still time to report it.
    setGranularStatus(kRebootingSystem, QString(), true);
    return rebootSystem(reason, kRebootDelaySeconds);
}

// True means that esxcli exited with 0 and the reboot is scheduled; the process is still running
// then. On failure it gathers diagnostics before it returns false.
bool CRebootCommandExecutor::rebootSystem(const QString& reason, int delaySeconds)
{
    const QDir staging(m_metadata->getString(TOOL_NAMESPACE, KEY_STAGING_DIRECTORY));
    const QString program = QStringLiteral("esxcli");
    // The reason is one argument as stored: no shell sees it.
    const QStringList arguments{QStringLiteral("system"),
                                QStringLiteral("shutdown"),
                                QStringLiteral("reboot"),
                                QStringLiteral("-d"),
                                QString::number(delaySeconds),
                                QStringLiteral("-r"),
                                reason};
    const QString command = commandLine(program, arguments);
    const QString output = staging.filePath(kRebootOutputFile);
    KIV_INFO(QStringLiteral("Rebooting the system using command (%1)").arg(command));
    // Noted before the host is asked: a run that ends after asking never
    // leaves a request that asks again.
    CRebootRequest::note();
    if (runToFile(program, arguments, output) == 0)
        return true;

    // Without this, askedThisBoot would still report a request and an Activating run would be
    // refused, though no reboot is coming.
    CRebootRequest::withdraw();
    KIV_ERROR(QStringLiteral("Rebooting the system using command (%1) failed").arg(command));
    QString content;
    if (CGlobal::readTextFile(content, output))
        KIV_INFO(QStringLiteral("Console log content for the command is : [%1]").arg(content));

    const QStringList query{QStringLiteral("system"), QStringLiteral("maintenanceMode"),
                            QStringLiteral("get")};
    const QString queryOutput = staging.filePath(kMaintenanceModeOutputFile);
    // The exit status is not needed: whatever was written is read back below, and the reboot has
    // failed in either case.
    runToFile(program, query, queryOutput);
    content.clear();
    if (CGlobal::readTextFile(content, queryOutput)) {
        KIV_INFO(QStringLiteral("Console log content for the command (%1) is : %2")
                     .arg(commandLine(program, query), content));
        // Gives the failed request a more precise message, that the host is not in maintenance
        // mode. A failed synchronisation is only logged and does not change the result.
        if (content.contains(QLatin1String("Disabled"), Qt::CaseInsensitive)) {
            m_metadata->setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT,
                                  messageIdText(kNotInMaintenanceMode));
            if (m_metadata->syncQVToolsToYR(true, false) != 0)
                KIV_ERROR(QStringLiteral("Failed to patch Maintenance mode information to YR"));
        }
    }
    return false;
}

int CRebootCommandExecutor::runToFile(const QString& program, const QStringList& arguments,
                                      const QString& outputFile)
{
    // O_TRUNC drops an earlier run's output, so it is not mistaken for this one's. O_NOFOLLOW
    // refuses a link in the file's place, and O_CLOEXEC keeps this descriptor itself from the
    // started program.
    const int fd = ::open(QFile::encodeName(outputFile).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        KIV_ERROR(QStringLiteral("Cannot open %1 for the output of %2").arg(outputFile, program));
        return -1;
    }
    // Owns the bytes that argv points into, so it must be complete before the pointers are taken
    // and must outlive the spawn.
    std::vector<QByteArray> words;
    words.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        words.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    // posix_spawnp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates do not inherit close-on-exec, so they survive into the program. Both streams
    // share one file offset and therefore do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    // Keeps the program from reading the user's console input or waiting for it.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    // The program is searched for in PATH, and a failure comes back as the return value, not in
    // errno.
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (spawned != 0) {
        KIV_ERROR(QStringLiteral("Cannot start %1").arg(program));
        return -1;
    }
    int status = 0;
    // Waits for the program's end, so the output file is complete when the caller reads it. A
    // signal that interrupts the wait only restarts it.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A program ended by a signal gives -1, like one that could not be started; callers see 0 only
    // for a normal exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
