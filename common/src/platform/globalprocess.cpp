// CGlobal: running shell command lines and child processes.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "logging/logger.h"
#include "platform/global.h"
#include "platform/updatemanagerprocess.h"

namespace {

const int kStartWaitMs = 30000;
const int kShellFinishWaitMs = 30000;

// The processes below root, as far as /proc shows them.
std::vector<pid_t> descendants(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
            QFile stat(QString::fromLatin1(path));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            if (close < 0)
                continue;
            // After the command's closing parenthesis: state, then parent id.
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() > 1)
                children.emplace(static_cast<pid_t>(fields[1].toInt()), pid);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

// Ends a child that is still running, together with every process it has
// started (a shell does not always replace itself by its command), and reaps
// it, so that nothing outlives the call. The tree is stopped before it is
// killed, so that none of its processes can start another meanwhile.
void reap(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const pid_t child = static_cast<pid_t>(process.processId());
    if (child > 0) {
        std::set<pid_t> stopped{child};
        ::kill(child, SIGSTOP);
        for (int round = 0; round < 16; ++round) {
            bool more = false;
            for (const pid_t pid : descendants(child)) {
                if (stopped.insert(pid).second) {
                    ::kill(pid, SIGSTOP);
                    more = true;
                }
            }
            if (!more)
                break;
        }
        for (const pid_t pid : stopped)
            ::kill(pid, SIGKILL);
    }
    process.kill();
    process.waitForFinished(-1);
}

bool waitFinished(QProcess& process, int timeoutMs)
{
    return process.waitForFinished(timeoutMs) || process.state() == QProcess::NotRunning;
}

// Starts the child, waits for its start, feeds the optional input line and
// waits for its end. False when it did not start or did not end in time.
bool startAndWait(QProcess& process, const QString& workingDirectory, const QString& program,
                  const QStringList& arguments, const QByteArray* input, int timeoutMs, bool logTimeout,
                  const std::function<void(qint64)>& started = std::function<void(qint64)>())
{
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartWaitMs)) {
        reap(process);
        return false;
    }
    if (started)
        started(process.processId());
    if (input) {
        // The write channel stays open: the child may go on reading.
        process.write(*input + '\n');
    }
    if (!waitFinished(process, timeoutMs)) {
        if (logTimeout)
            KIV_INFO(QStringLiteral("Timeout occurred = %1 \n").arg(timeoutMs));
        reap(process);
        return false;
    }
    return true;
}

// The shared part of both execCommand forms: the 30 s wait covers the start.
bool execChild(const QString& shown, const QString& program, const QStringList& arguments, QByteArray& output)
{
    KIV_DEBUG(QStringLiteral("exec command: %1").arg(shown));
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!waitFinished(process, kShellFinishWaitMs) || process.error() == QProcess::FailedToStart) {
        reap(process);
        return false;
    }
    output = process.readAllStandardOutput().trimmed();
    const int exitCode = process.exitCode();
    if (exitCode != 0 || output.isEmpty()) {
        KIV_ERROR(QStringLiteral("The command %1 failed with return code (%2)").arg(shown).arg(exitCode));
        return false;
    }
    return true;
}

}  // namespace

unsigned int CGlobal::runSystemCommand(const QString& command, bool log)
{
    // UTF-8, the shell's own encoding: a Latin-1 "?" would be a glob.
    const int status = std::system(command.toUtf8().constData());
    if (log)
        KIV_INFO(QStringLiteral("System command completed with return code (%1)").arg(status));
    unsigned int result;
    const int low = status & 0x7f;
    if (low == 0)
        result = static_cast<unsigned int>((status >> 8) & 0xff);
    else if (low == 0x7f)
        result = 1;  // a stopped child, or -1: no shell could be run
    else
        result = static_cast<unsigned int>(low);
    if (log)
        KIV_INFO(QStringLiteral("The operation return code is : (%1)").arg(result));
    return result;
}

bool CGlobal::execCommand(const QString& command, QByteArray& output)
{
    return execChild(command, QStringLiteral("sh"), QStringList{QStringLiteral("-c"), command}, output);
}

bool CGlobal::execCommand(const QString& program, const QStringList& arguments, QByteArray& output)
{
    QStringList shown{shellQuote(program)};
    for (const QString& argument : arguments)
        shown << shellQuote(argument);
    return execChild(shown.join(QLatin1Char(' ')), program, arguments, output);
}

bool CGlobal::runToFile(QString& command, QByteArray& output, const QString& outputFile, bool removeFile)
{
    const bool removable = removeFile && !outputFile.endsWith(QStringLiteral("/dev/null"));
    if (removable && QFile::exists(outputFile))
        QFile::remove(outputFile);
    command += QStringLiteral(" > %1").arg(shellQuote(outputFile));
    const int status = std::system(command.toUtf8().constData());
    (void)status;
    QFile file(outputFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        KIV_ERROR(QStringLiteral("Could not open the file : ") + outputFile);
        return false;
    }
    output = file.readAll();
    file.close();
    if (removable)
        QFile::remove(outputFile);
    return true;
}

int CGlobal::runIntoFile(const QString& workingDirectory, const QString& program,
                         const QStringList& arguments, const QString& outputFile, bool append, QString& error)
{
    error.clear();
    if (!workingDirectory.isEmpty() && !QFileInfo(workingDirectory).isDir()) {
        error = QStringLiteral("%1 is not a directory").arg(workingDirectory);
        return -1;
    }
    const int fd = openPrivateFile(outputFile, append, error);
    if (fd < 0)
        return -1;
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray directory = QFile::encodeName(workingDirectory);
    // posix_spawn rather than fork: a copy of a large process is slow to make.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (spawned != 0) {
        // As a shell says it: the program could not be run.
        error = QStringLiteral("%1 cannot be started: %2")
                    .arg(program, QString::fromLocal8Bit(std::strerror(spawned)));
        KIV_ERROR(error);
        return 127;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = QStringLiteral("%1 cannot be waited for: %2")
                        .arg(program, QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CGlobal::runProcess(const QString& workingDirectory, const QString& program,
                         const QStringList& arguments, QByteArray& output, int timeoutMs)
{
    QProcess process;
    if (!startAndWait(process, workingDirectory, program, arguments, nullptr, timeoutMs, false))
        return false;
    output = process.readAllStandardOutput().trimmed();
    return true;
}

bool CGlobal::runProcessWithOutput(const QString& workingDirectory, const QString& program,
                                   const QStringList& arguments, QByteArray& output, QByteArray& errorOutput,
                                   int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!startAndWait(process, workingDirectory, program, arguments, nullptr, timeoutMs, false))
        return false;
    output = process.readAllStandardOutput().trimmed();
    errorOutput = QByteArray();
    return true;
}

bool CGlobal::runProcessWithTimeout(const QString& workingDirectory, const QString& program,
                                    const QStringList& arguments, QByteArray& output, QByteArray& errorOutput,
                                    int& exitCode, int timeoutMs, bool* signalled)
{
    QProcess process;
    if (!startAndWait(process, workingDirectory, program, arguments, nullptr, timeoutMs, true))
        return false;
    output = process.readAllStandardOutput().trimmed();
    errorOutput = process.readAllStandardError().trimmed();
    // For a crash QProcess gives the signal's number, which would read as
    // an exit status of the program's own: hand on 128 + the signal.
    const bool crashed = process.exitStatus() == QProcess::CrashExit;
    exitCode = crashed ? 128 + process.exitCode() : process.exitCode();
    if (signalled)
        *signalled = crashed;
    return true;
}

bool CGlobal::runUpdateManager(const QString& workingDirectory, const QString& program,
                               const QStringList& arguments, const QByteArray& input, QByteArray& output,
                               QByteArray& errorOutput, int& exitCode, int timeoutMs,
                               const QString& rootDirectory, bool newNaming, const QString& run)
{
    QProcess process;
    if (!rootDirectory.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(newNaming ? QStringLiteral("LOQ_ROOT") : QStringLiteral("QVLOQ_ROOT"),
                           rootDirectory);
        process.setProcessEnvironment(environment);
    }
    // The run's update manager recorded while it runs: a kill of this
    // process leaves the record for the next command.
    qint64 child = 0;
    const auto recordChild = [&run, &child](qint64 pid) {
        child = pid;
        if (!run.isEmpty())
            CUpdateManagerProcess::record(static_cast<int>(pid), run);
    };
    const bool ended =
        startAndWait(process, workingDirectory, program, arguments, &input, timeoutMs, true, recordChild);
    // A deploy's or verify's record stays until the run has turned the
    // update manager's results into its outcome: a kill in between leaves
    // the next command to complete it from them.
    if (!run.isEmpty() && run != QLatin1String("Deploy") && run != QLatin1String("Verify") && child > 0 &&
        process.state() == QProcess::NotRunning)
        CUpdateManagerProcess::clear(static_cast<int>(child));
    if (!ended)
        return false;
    output = process.readAllStandardOutput().trimmed();
    errorOutput = process.readAllStandardError().trimmed();
    // A signal's number would read as one of the update manager's own exit
    // statuses (SIGHUP as 1, "reboot required"): hand on 128 + the signal.
    exitCode = process.exitStatus() == QProcess::CrashExit ? 128 + process.exitCode() : process.exitCode();
    return true;
}

bool CGlobal::runProcessWithTerminal(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
    process.setProcessEnvironment(environment);
    return startAndWait(process, workingDirectory, program, arguments, nullptr, timeoutMs, false);
}

bool CGlobal::startDetached(const QString& workingDirectory, const QString& program,
                            const QStringList& arguments, qint64* pid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setStandardOutputFile(QStringLiteral("/dev/null"));
    process.setStandardErrorFile(QStringLiteral("/dev/null"));
    return process.startDetached(pid);
}

bool CGlobal::isProcessAlive(int pid)
{
    // 0 and negative ids name process groups, never one process.
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) == 0)
        return true;
    return errno != ESRCH;
}

void CGlobal::logHexBytes(const unsigned char* data, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QString::number(data[i], 16) + QLatin1Char(' ');
    KIV_INFO(text);
}

QString CGlobal::shellQuote(const QString& word)
{
    bool plain = !word.isEmpty();
    for (const QChar c : word) {
        const ushort u = c.unicode();
        const bool safe = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                          QStringLiteral("_@%+=:,./-").contains(c);
        if (!safe) {
            plain = false;
            break;
        }
    }
    if (plain)
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
