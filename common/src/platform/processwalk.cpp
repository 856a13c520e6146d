/*
 * Finds root's processes by the program they run. rootProcesses() goes through the numeric entries
 * of the process folder and narrows in steps: the exe link gives the program's name, and only a
 * wanted name leads on to the status and argument files. rootProcess() uses the same two helpers
 * for one number, with no name to match. Both add to one atomic counter of attempted reads.
 */
#include "platform/processwalk.h"

#include <dirent.h>
#include <unistd.h>

#include <QFile>

#include <atomic>

#include "platform/global.h"

namespace {

std::atomic<quint64> reads{0};

// The base name of the process's executable, " (deleted)" dropped; empty
// when the link cannot be read (the process ended, or is a kernel thread).
QString programOf(const QByteArray& base)
{
    // Counted before the attempt, so a link that cannot be read counts as well.
    ++reads;
    char target[4096];
    // readlink() adds no terminating zero, so the text is taken by the returned length.
    const ssize_t length = ::readlink((base + "/exe").constData(), target, sizeof target - 1);
    if (length <= 0)
        return QString();
    QString executable = QFile::decodeName(QByteArray(target, static_cast<int>(length)));
    static const QString deleted = QStringLiteral(" (deleted)");
    if (executable.endsWith(deleted))
        executable.chop(deleted.size());
    return executable.section(QLatin1Char('/'), -1);
}

// Whether the process's real and effective user are root, and its argument
// vector.
bool rootArguments(const QByteArray& base, QStringList& arguments)
{
    QByteArray status;
    QString error;
    ++reads;
    if (!CGlobal::readBoundedFile(QFile::decodeName(base + "/status"), 64 * 1024, status, error))
        return false;
    bool root = false;
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // The real user comes first, then the effective one: "0 1000 1000 1000" fails at the
        // second.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        root = ids.size() >= 2 && ids[0] == "0" && ids[1] == "0";
        break;
    }
    if (!root)
        return false;
    QByteArray line;
    ++reads;
    if (!CGlobal::readBoundedFile(QFile::decodeName(base + "/cmdline"), 1024 * 1024, line, error))
        return false;
    // The last argument normally ends in a zero byte too; left in place, "a" and "b" would split
    // into three arguments, the third empty.
    if (line.endsWith('\0'))
        line.chop(1);
    arguments.clear();
    for (const QByteArray& argument : line.split('\0'))
        arguments << QString::fromLocal8Bit(argument);
    return true;
}

// A process id as /proc names its folder: digits, no leading zero.
int pidOf(const char* name)
{
    if (*name < '1' || *name > '9')
        return 0;
    long value = 0;
    for (const char* c = name; *c; ++c) {
        // Tested before the multiplication: in 21474836470 the first ten digits already exceed
        // 214748364, so the eleventh is refused.
        if (*c < '0' || *c > '9' || value > 0x7fffffff / 10)
            return 0;
        value = value * 10 + (*c - '0');
    }
    return value <= 0x7fffffff ? static_cast<int>(value) : 0;
}

}  // namespace

bool CProcessWalk::rootProcesses(const QStringList& names, const std::function<bool(const Process&)>& visit,
                                 const QString& procRoot)
{
    const QByteArray root = QFile::encodeName(procRoot);
    DIR* listing = ::opendir(root.constData());
    if (!listing)
        return false;
    while (const struct dirent* entry = ::readdir(listing)) {
        const int pid = pidOf(entry->d_name);
        if (pid == 0)
            continue;
        const QByteArray base = root + '/' + entry->d_name;
        Process process;
        process.program = programOf(base);
        if (process.program.isEmpty() || !names.contains(process.program))
            continue;
        process.pid = pid;
        // Only a visit that returns false ends the walk, which still counts as a success; a
        // process that is not root's or has gone is passed over.
        if (rootArguments(base, process.arguments) && !visit(process))
            break;
    }
    ::closedir(listing);
    return true;
}

// On false, process may already hold the number and the program; only a pid of 0 or less leaves it
// untouched.
bool CProcessWalk::rootProcess(int pid, Process& process, const QString& procRoot)
{
    if (pid <= 0)
        return false;
    const QByteArray base = QFile::encodeName(procRoot) + '/' + QByteArray::number(pid);
    process.pid = pid;
    process.program = programOf(base);
    return !process.program.isEmpty() && rootArguments(base, process.arguments);
}

quint64 CProcessWalk::readsMade()
{
    return reads.load();
}
