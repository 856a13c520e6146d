// CGlobal: questions about the host (generation, versions, uptime, processes,
// disk space, installed build), the service pid file and the instance locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/processwalk.h"
#include "platform/updatemanagerprocess.h"

namespace {

const QString kPidFile = QStringLiteral("/var/run/vmware/daemon-kiv-kiv.pid");

bool componentBuildChecked = false;
bool componentBuildNewer = false;
int serviceLockDescriptor = -1;
int onDemandLockDescriptor = -1;
// The service's instance lock, held for the life of the process.
int instanceLockDescriptor = -1;
const QString kInstanceLockName = QStringLiteral("kivservice.lock");
// The service's tries of its instance lock: 2 s in all.
const int kInstanceLockAttempts = 100;
const int kInstanceLockPauseMs = 20;

// A host tool's output read through a pipe, up to bound bytes (the rest is
// drained unread), cut at a NUL. There is no time limit: a clock that runs
// fast, or a host under load, must never make a slow answer read as none.
// The program's exit status is not looked at.
QByteArray pipeOutput(const char* command, int bound)
{
    QByteArray output;
    FILE* pipe = ::popen(command, "re");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output.size() < bound)
            output.append(buffer, static_cast<int>(std::min<size_t>(n, bound - output.size())));
    }
    ::pclose(pipe);
    const int nul = output.indexOf('\0');
    if (nul >= 0)
        output.truncate(nul);
    return output;
}

// Every level of the directory's path, from the root down, is a directory
// (not a link) owned by root that no one else may write; a missing last
// level is made 0700. The reason in why otherwise.
bool privateDirectory(const QString& directory, QString& why)
{
    QStringList levels{QStringLiteral("/")};
    QString path;
    for (const QString& part : QDir::cleanPath(directory).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        levels << path;
    }
    for (int i = 0; i < levels.size(); ++i) {
        const QByteArray name = QFile::encodeName(levels[i]);
        const bool last = i == levels.size() - 1;
        struct stat status;
        if (::lstat(name.constData(), &status) != 0 &&
            (errno != ENOENT || !last || ::mkdir(name.constData(), 0700) != 0 ||
             ::lstat(name.constData(), &status) != 0)) {
            why = QStringLiteral("%1 is missing").arg(levels[i]);
            return false;
        }
        if (!S_ISDIR(status.st_mode) || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            why = QStringLiteral("%1 is not a directory that only root can write").arg(levels[i]);
            return false;
        }
    }
    return true;
}

// A process of root's (real and effective user 0) as /proc shows it, read by
// fields: the base name of its executable (a binary replaced since it
// started still counts under its name) and its argument vector. False for
// another user's process, and for one that has ended or that cannot be read.
bool rootProcess(const QString& pid, QString& program, QStringList& arguments)
{
    CProcessWalk::Process process;
    if (!CProcessWalk::rootProcess(pid.toInt(), process))
        return false;
    program = process.program;
    arguments = process.arguments;
    return true;
}

// The lines of a command's output, as a text stream reads them.
QStringList outputLines(const QByteArray& output)
{
    const QString text = QString::fromLocal8Bit(output);
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

// Another process holds the service's instance lock (a file of root's): a
// lock attempt that does not wait fails. One that succeeds is shared, so
// that two such checks never meet, and released at once.
bool instanceLockHeldElsewhere(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status;
    bool held = false;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0) {
        int locked;
        do {
            locked = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        held = locked != 0 && errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}

}  // namespace

void CGlobal::detectManagementProcessor()
{
    isSupportedGeneration = false;
    // What lspci lists decides, not its exit status (it may end non-zero
    // after listing the devices).
    const QByteArray output = pipeOutput("cd / && lspci -p", 1024 * 1024);
    // A device's ids are its second and third columns ("Vend:Dvid" and
    // "Subv:Subd"); its driver's module and name may hold any text. The
    // pattern is searched for in the ids, unanchored like grep's.
    static const QRegularExpression ids(QStringLiteral("^[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}$"));
    const QRegularExpression device(MP_PCI_DEVICE_PATTERN);
    for (const QString& line : outputLines(output)) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 3 || !ids.match(fields[1]).hasMatch() || !ids.match(fields[2]).hasMatch())
            continue;
        if (device.match(fields[1] + QLatin1Char(' ') + fields[2]).hasMatch()) {
            isSupportedGeneration = true;
            return;
        }
    }
}

bool CGlobal::isZemVibInstalled()
{
    return runSystemCommand(QStringLiteral("esxcli software vib get -n zem > /dev/null 2>&1"), true) == 0;
}

bool CGlobal::getOsVersion(QString& osName, QString& version)
{
    osName = QStringLiteral("VMware ESXi");
    // Read from the program's output through a pipe: no scratch file
    // anywhere, and no time limit (as the shell run it replaces had none).
    const QString text = QString::fromUtf8(pipeOutput("vmware -v", 4096));
    if (text.isEmpty())
        return false;
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() <= 2)
        return false;
    version = parts[2];
    return true;
}

bool CGlobal::systemUptime(QDateTime& bootTime)
{
    const QString path = logDirectory.absoluteFilePath(QStringLiteral("uptime.txt"));
    const QStringList arguments{QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"),
                                QStringLiteral("get")};
    const QString command = QStringLiteral("esxcli ") + arguments.join(QLatin1Char(' ')) +
                            QStringLiteral(" > ") + shellQuote(path);
    KIV_INFO(QStringLiteral("Executing the command %1").arg(command));
    // No shell: the tool's own file is written through its checked opening.
    QString error;
    if (runIntoFile(QString(), QStringLiteral("esxcli"), arguments, path, false, error) != 0) {
        KIV_ERROR(QStringLiteral("system call failed to execute %1 command%2")
                      .arg(command, error.isEmpty() ? QString() : QStringLiteral(": ") + error));
        return false;
    }
    QString content;
    if (!readTextFile(content, path)) {
        KIV_ERROR(QStringLiteral("Failed to read contents from file %1").arg(path));
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
    bool ok = false;
    qint64 microseconds = content.simplified().toLongLong(&ok, 10);
    if (!ok)
        microseconds = 0;
    const qint64 seconds = microseconds / 1000000;
    bootTime = now.addSecs(-seconds);
    return seconds > 0;
}

bool CGlobal::isProcessRunning(const QString& name)
{
    // Only root's processes count: any user may start a program of any name.
    bool running = false;
    CProcessWalk::rootProcesses(QStringList{name}, [&running](const CProcessWalk::Process&) {
        running = true;
        return false;
    });
    return running;
}

bool CGlobal::isUpdateManagerServiceRunning()
{
    // One walk answers for every name the update manager's service has had.
    static const QStringList names{QStringLiteral("qvloq_service_x86"), QStringLiteral("loq_service_x86"),
                                   QStringLiteral("qvloq_service_x64"), QStringLiteral("loq_service_x64")};
    bool running = false;
    CProcessWalk::rootProcesses(names, [&running](const CProcessWalk::Process&) {
        running = true;
        return false;
    });
    return running;
}

bool CGlobal::isUpdateManagerProcess(int pid)
{
    return CUpdateManagerProcess::isUpdateManager(pid);
}

bool CGlobal::findServiceProcesses(int& serviceCount, int& commandCount)
{
    serviceCount = 0;
    commandCount = 0;
    return CProcessWalk::rootProcesses(QStringList{KIV_SHORT_NAME},
                                       [&](const CProcessWalk::Process& process) {
                                           const QString first = process.arguments.value(1).trimmed();
                                           if (first == QLatin1String("/svc"))
                                               ++serviceCount;
                                           else if (first.startsWith(QLatin1Char('-')))
                                               ++commandCount;
                                           return true;
                                       });
}

bool CGlobal::isServiceRunning()
{
    // The service holds its instance lock for its whole life.
    if (instanceLockDescriptor >= 0)
        return true;
    // Otherwise the process the pid file (root's) names, when it is root's,
    // runs this program and was started as the service.
    int pid = 0;
    if (readLinuxServicePidFromFile(pid) && pid > 0) {
        QString program;
        QStringList arguments;
        if (rootProcess(QString::number(pid), program, arguments) && program == KIV_SHORT_NAME &&
            (arguments.size() < 2 || arguments[1].contains(QStringLiteral("/svc"), Qt::CaseInsensitive)))
            return true;
    }
    // Without its pid file the service still holds its instance lock.
    return instanceLockHeldElsewhere(logDirectory.absoluteFilePath(kInstanceLockName));
}

bool CGlobal::freeDiskSpace(const QString& path, quint64& bytes)
{
    // df with an argument list: the path reaches it as one word.
    QByteArray output;
    if (!execCommand(QStringLiteral("df"), QStringList{QStringLiteral("-P"), QStringLiteral("--"), path},
                     output))
        return false;
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    if (lines.size() < 2)
        return false;
    const QStringList fields = lines[1].simplified().split(QLatin1Char(' '));
    if (fields.size() < 4)
        return false;
    bool ok = false;
    quint64 blocks = fields[3].toULongLong(&ok, 10);
    if (!ok)
        blocks = 0;
    bytes = blocks * 1024;
    KIV_INFO(QStringLiteral("space available in bytes  is %1").arg(bytes));
    return true;
}

bool CGlobal::isNewerComponentBuild(const QString& componentFile)
{
    if (componentBuildChecked)
        return componentBuildNewer;

    const QString name = lastPathComponent(componentFile);
    const QStringList afterPrefix = name.split(QStringLiteral("kiv-"));
    const QString versionText =
        afterPrefix.size() > 1 ? afterPrefix[1].section(QStringLiteral(".linux"), 0, 0) : QString();
    const int availableBuild = versionText.section(QLatin1Char('-'), 1, 1).toInt(nullptr, 10);
    KIV_INFO(QStringLiteral("Component version is %1 and available Build is %2")
                 .arg(versionText)
                 .arg(availableBuild));

    const QString command = QStringLiteral("rpm -q --qf '%{VERSION}\n%{RELEASE}\n' %1").arg(KIV_SHORT_NAME);
    QByteArray output;
    if (!execCommand(command, output)) {
        KIV_ERROR(QStringLiteral("Failed to run the command %1").arg(command));
    } else {
        const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
        if (lines.size() >= 2) {
            const QString installedVersion = lines[0];
            const int installedBuild = lines[1].section(QLatin1Char('.'), 0, 0).toInt(nullptr, 10);
            KIV_INFO(QStringLiteral("Current Component version is %1 and current Build is %2")
                         .arg(installedVersion)
                         .arg(installedBuild));
            if (availableBuild > 0 && installedBuild > 0 && !versionText.isEmpty()) {
                componentBuildNewer = installedBuild < availableBuild && isProductVersion(versionText);
                componentBuildChecked = true;
                return componentBuildNewer;
            }
        }
    }
    KIV_INFO(QStringLiteral("Could not detect the component build numbers"));
    return componentBuildNewer;
}

void CGlobal::resetComponentBuildCheck()
{
    componentBuildChecked = false;
    componentBuildNewer = false;
}

int CGlobal::readLOQVersion(const QString& stagingDirectory, QStringList& versions)
{
    const QDir directory(stagingDirectory);
    const QStringList names =
        directory.entryList(QStringList(QStringLiteral("*loq???_b*.txt")), QDir::Files | QDir::NoDotAndDotDot,
                            QDir::Name | QDir::IgnoreCase);
    KIV_INFO(QStringLiteral("Staging directory: %1 and fileList is [%2]")
                 .arg(stagingDirectory, names.join(QStringLiteral("||"))));
    KIV_INFO(QStringLiteral("Number of build files available are: %1 ").arg(names.size()));
    QStringList found;
    for (const QString& name : names) {
        const QStringList parts = name.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("loq"));
        if (parts.size() >= 2)
            found << parts[1];
    }
    versions = found;
    int result = 78;
    for (const QString& version : found) {
        KIV_INFO(QStringLiteral("Version value is: %1 ").arg(version));
        if (version.toInt(nullptr, 10) > 799) {
            result = 77;
            break;
        }
    }
    KIV_INFO(QStringLiteral("RetCode from readLOQVersion is: %1 ").arg(result));
    return result;
}

bool CGlobal::isRpmVersionSupported()
{
    QByteArray output;
    if (!execCommand(QStringLiteral("rpm -q --qf '%{VERSION}' rpm"), output))
        return false;
    const int nul = output.indexOf('\0');
    if (nul >= 0)
        output.truncate(nul);
    if (output.isEmpty())
        return false;
    const QStringList parts = QString::fromUtf8(output).split(QLatin1Char('.'));
    if (parts.size() < 2)
        return false;
    const int major = parts[0].toInt(nullptr, 10);
    const int minor = parts[1].toInt(nullptr, 10);
    KIV_INFO(QStringLiteral("rpm major version: %1.").arg(major));
    KIV_INFO(QStringLiteral("rpm minor version: %1.").arg(minor));
    return major >= 5 || (major == 4 && minor >= 12);
}

bool CGlobal::writeLinuxServicePidToFile()
{
    KIV_INFO(QStringLiteral("QVTools: writeLinuxServicePidToFile\n"));
    // Whole or not at all, never through a link; readable by the host's scripts.
    QString error;
    if (!replaceFile(kPidFile, QByteArray::number(static_cast<qint64>(::getpid())), error,
                     S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)) {
        KIV_ERROR(QStringLiteral("Unable to write the pid file %1: %2\n").arg(kPidFile, error));
        return false;
    }
    return true;
}

bool CGlobal::readLinuxServicePidFromFile(int& pid)
{
    QFile file(kPidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    pid = QString::fromUtf8(file.readLine(32)).trimmed().toInt(nullptr, 10);
    file.close();
    return true;
}

void CGlobal::deleteLinuxServicePidFile()
{
    KIV_INFO(QStringLiteral("QVTools: deleteLinuxServicePidFile\n"));
    QFile::remove(kPidFile);
}

bool CGlobal::closeStandardFds()
{
    KIV_INFO(QStringLiteral("QVTools: closeStandardFds\n"));
    return true;
}

bool CGlobal::isOnDemandCommandRunning()
{
    return false;
}

bool CGlobal::isAnotherInstanceRunning(int kind)
{
    // One-shot commands run beside the service and beside each other.
    if (kind != 0 || instanceLockDescriptor >= 0)
        return false;
    QString why;
    if (!privateDirectory(logDirectory.absolutePath(), why)) {
        KIV_ERROR(QStringLiteral("The service's instance lock cannot be taken: %1").arg(why));
        return true;
    }
    const QString path = logDirectory.absoluteFilePath(kInstanceLockName);
    // Not handed to child processes: a program the service started must not
    // keep the lock after the service has ended.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        KIV_ERROR(QStringLiteral("The service's instance lock cannot be taken: %1 is not a file of root only")
                      .arg(path));
        if (fd >= 0)
            ::close(fd);
        return true;
    }
    // A one-shot command's check of the lock holds it (shared) for a moment
    // only: the lock is asked for again for a short while before the service
    // counts another instance running, which holds it for its whole life.
    int locked;
    for (int attempt = 1;; ++attempt) {
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0 || errno != EWOULDBLOCK || attempt >= kInstanceLockAttempts)
            break;
        sleepMs(kInstanceLockPauseMs);
    }
    if (locked != 0) {
        if (errno == EWOULDBLOCK)
            KIV_ERROR(
                QStringLiteral("Another instance of the KIV service is running (%1 is locked)").arg(path));
        else
            KIV_ERROR(QStringLiteral("The service's instance lock cannot be taken: %1").arg(path));
        ::close(fd);
        return true;
    }
    instanceLockDescriptor = fd;
    return false;
}

int CGlobal::releaseInstanceLock()
{
    if (instanceLockDescriptor >= 0) {
        ::close(instanceLockDescriptor);
        instanceLockDescriptor = -1;
    }
    return 0;
}

int CGlobal::lockFileForConcurrency(int kind)
{
    const bool onDemand = kind == 1;
    KIV_INFO(QStringLiteral("In lockFileForConcurrency\n"));
    QString lockPath;
    if (!applicationDirectory.exists())
        KIV_ERROR(QStringLiteral("Unable to get temp path"));
    else
        lockPath = applicationDirectory.absoluteFilePath(onDemand ? QStringLiteral("ondemand.lock")
                                                                  : QStringLiteral("service.lock"));
    KIV_INFO(QStringLiteral("lockFile = [%1]").arg(lockPath));
    if (onDemand)
        KIV_INFO(QStringLiteral("Inside the Ondemand lock attempt"));

    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT, 0700);
    (onDemand ? onDemandLockDescriptor : serviceLockDescriptor) = fd;
    if (fd < 0) {
        KIV_ERROR(QStringLiteral("Unable to create %1 file").arg(lockPath));
        return 1;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_SETLK, &lock) < 0) {
        KIV_ERROR((onDemand ? QStringLiteral("Could not lock ondemand lock file=%1")
                            : QStringLiteral("Could not lock service lock file=%1"))
                      .arg(lockPath));
        return 1;
    }
    KIV_INFO((onDemand ? QStringLiteral("Locked the on demand file lock=%1")
                       : QStringLiteral("Locked the service file lock=%1"))
                 .arg(lockPath));
    return 0;
}

bool CGlobal::getServerGeneration(QString& generation)
{
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("dmidecode"),
                    QStringList{QStringLiteral("-t"), QStringLiteral("1")}, output, 300000))
        return true;
    static const QRegularExpression productName(QStringLiteral("Product Name: *(.+)"));
    static const QRegularExpression generationWord(QStringLiteral("(Sorn\\s*\\d+)"));
    const QRegularExpressionMatch product = productName.match(QString::fromUtf8(output));
    if (!product.hasMatch())
        return true;
    const QRegularExpressionMatch word = generationWord.match(product.captured(1));
    if (!word.hasMatch())
        return true;
    generation = word.captured(1);
    return false;
}
