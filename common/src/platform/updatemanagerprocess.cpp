/*
 * Ties the update manager of a run to one process and keeps that in a one-line file. record()
 * writes the line once startTimeOf() has identified the process; read() takes it apart again, and
 * alive() compares it with the running system. clear() and clearEnded() remove the file.
 * isUpdateManager() asks the record first and looks at the process itself only when no readable
 * record names that number.
 */
#include "platform/updatemanagerprocess.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "logging/logger.h"
#include "platform/global.h"
#include "platform/processwalk.h"

namespace {

const QString kRecordName = QStringLiteral("updatemanager.run");
const char kBootIdFile[] = "/proc/sys/kernel/random/boot_id";

// The update manager's programs under both namings: the binary a run starts
// and its services.
const QStringList& programs()
{
    static const QStringList names{QStringLiteral("loq_bin_x64"),     QStringLiteral("qvloq_bin_x64"),
                                   QStringLiteral("loq_service_x64"), QStringLiteral("qvloq_service_x64"),
                                   QStringLiteral("loq_service_x86"), QStringLiteral("qvloq_service_x86")};
    return names;
}

QString bootId()
{
    QByteArray bytes;
    QString error;
    if (!CGlobal::readBoundedFile(QString::fromLatin1(kBootIdFile), 64, bytes, error))
        return QString();
    // The line break at the end goes, since the id becomes one field of the record and is compared
    // as a whole.
    return QString::fromLatin1(bytes.trimmed());
}

// The fields of /proc/PID/stat after the command name (which may hold blanks
// and parentheses): the state first.
QList<QByteArray> statFields(int pid)
{
    QByteArray bytes;
    QString error;
    if (!CGlobal::readBoundedFile(QStringLiteral("/proc/%1/stat").arg(pid), 4096, bytes, error))
        return QList<QByteArray>();
    // The last parenthesis ends the name: "42 (a) b) S 1" gives "S" and "1", while the first one
    // would leave "b)" in front.
    const int end = bytes.lastIndexOf(')');
    if (end < 0)
        return QList<QByteArray>();
    return bytes.mid(end + 1).simplified().split(' ');
}

// The working directory of the process; empty when it cannot be read.
QString workingDirectoryOf(int pid)
{
    char target[4096];
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/cwd").arg(pid));
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0)
        return QString();
    return QFile::decodeName(QByteArray(target, static_cast<int>(length)));
}

}  // namespace

QString CUpdateManagerProcess::path()
{
    return CGlobal::logDirectory.filePath(kRecordName);
}

bool CUpdateManagerProcess::startTimeOf(int pid, quint64& startTime)
{
    CProcessWalk::Process process;
    if (pid <= 1 || !CProcessWalk::rootProcess(pid, process))
        return false;
    // The state, then 18 more fields to the start time.
    const QList<QByteArray> fields = statFields(pid);
    // In the whole line the state is field 3 and the start time field 22, hence index 19 and at
    // least 20 fields. Z is a zombie, X a dead process.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return false;
    bool ok = false;
    startTime = fields[19].toULongLong(&ok);
    return ok;
}

bool CUpdateManagerProcess::record(int pid, const QString& run)
{
    quint64 start = 0;
    if (!startTimeOf(pid, start)) {
        KIV_WARN(QStringLiteral("The update manager's process %1 of the %2 run cannot be identified; it is "
                                "not recorded")
                     .arg(pid)
                     .arg(run));
        return false;
    }
    // Blanks part the fields, as in "4711 123456 BOOT Stage", so none may be empty or hold a
    // blank: read() accepts exactly four.
    const QByteArray text = QStringLiteral("%1 %2 %3 %4\n").arg(pid).arg(start).arg(bootId(), run).toLatin1();
    QString error;
    if (!CGlobal::replaceFile(path(), text, error)) {
        KIV_WARN(QStringLiteral("Unable to record the update manager's process %1: %2").arg(pid).arg(error));
        return false;
    }
    KIV_INFO(QStringLiteral("The update manager of the %1 run is process %2").arg(run).arg(pid));
    return true;
}

void CUpdateManagerProcess::clear(int pid)
{
    Record found;
    // A record that names another number stays, so the end of one process does not drop what was
    // recorded for another.
    if (!read(found) || found.pid != pid)
        return;
    if (!CGlobal::removeFile(path()))
        KIV_WARN(QStringLiteral("Unable to remove %1").arg(path()));
}

void CUpdateManagerProcess::clearEnded()
{
    Record found;
    // A file that does not read as a record goes too; the isFile() test keeps a missing file from
    // being treated as one.
    if (QFileInfo(path()).isFile() && !(read(found) && alive(found)) && !CGlobal::removeFile(path()))
        KIV_WARN(QStringLiteral("Unable to remove %1").arg(path()));
}

// On false, record may be partly filled, as the fields are stored before the numbers are judged. A
// missing file and a bad number give no log line here; the other failures do.
bool CUpdateManagerProcess::read(Record& record)
{
    if (!QFileInfo(path()).isFile())
        return false;
    QByteArray bytes;
    QString error;
    if (!CGlobal::readBoundedFile(path(), 512, bytes, error)) {
        KIV_WARN(QStringLiteral("Unable to read %1: %2").arg(path(), error));
        return false;
    }
    const QList<QByteArray> fields = bytes.simplified().split(' ');
    if (fields.size() != 4) {
        KIV_WARN(QStringLiteral("%1 holds no record of a process").arg(path()));
        return false;
    }
    bool pidOk = false;
    bool startOk = false;
    record.pid = fields[0].toInt(&pidOk);
    record.startTime = fields[1].toULongLong(&startOk);
    record.bootId = QString::fromLatin1(fields[2]);
    record.run = QString::fromLatin1(fields[3]);
    return pidOk && startOk && record.pid > 1;
}

bool CUpdateManagerProcess::alive(const Record& record)
{
    quint64 start = 0;
    // The boot is compared as well because ticks count from it, so the same number and ticks could
    // come up again after a restart. Within one boot a reused number shows by its start: a record
    // of 4711 at 123456 does not match a 4711 started at 987654.
    return record.bootId == bootId() && startTimeOf(record.pid, start) && start == record.startTime;
}

bool CUpdateManagerProcess::recordedRunAlive(Record* found)
{
    Record record;
    if (!read(record) || !alive(record))
        return false;
    if (found)
        *found = record;
    return true;
}

bool CUpdateManagerProcess::isUpdateManager(int pid)
{
    if (pid <= 1)
        return false;
    Record record;
    // A record that names this number decides alone: once it is found stale, neither the program
    // nor the folder is looked at.
    if (read(record) && record.pid == pid)
        return alive(record);
    CProcessWalk::Process process;
    if (!CProcessWalk::rootProcess(pid, process))
        return false;
    if (programs().contains(process.program))
        return true;
    // The folder the update manager's binary lies in, where every run starts.
    const QString folder = workingDirectoryOf(pid);
    if (folder.isEmpty())
        return false;
    for (const char* name : {"loq_bin_x64", "qvloq_bin_x64"}) {
        if (QFileInfo(folder + QLatin1Char('/') + QLatin1String(name)).isFile())
            return true;
    }
    return false;
}
