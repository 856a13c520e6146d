// CGlobal: choosing the process log file, creating and destroying the process-wide logger.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <cstdio>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

// The log directory holds what the processor sent and the tool's own
// records: root's along its path and root's only (made 0700 when found
// wider). A missing one is not made (its records are dropped); a link or a
// level that another user owns or may write is refused, said on stderr.
bool privateLogDirectory(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    QString error;
    if (!CGlobal::checkedDirectory(QDir::cleanPath(info.absoluteFilePath()), error, false)) {
        std::fprintf(stderr, "KIV: the log directory is not used: %s\n", error.toLocal8Bit().constData());
        return false;
    }
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    const bool made = fd >= 0 && ::fstat(fd, &status) == 0 &&
                      ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0 || ::fchmod(fd, S_IRWXU) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!made)
        std::fprintf(stderr, "KIV: the log directory %s cannot be made private\n",
                     QFile::encodeName(path).constData());
    return made;
}

}  // namespace

QString CGlobal::nextLogFileName(const QString& directory, const QString& baseName)
{
    const QDir dir(directory);
    QString candidate = baseName + QStringLiteral("_1.log");
    if (dir.exists()) {
        QMap<qlonglong, QString> numbered;
        static const QRegularExpression numberPattern(QStringLiteral("kiv[service]*_(\\d+).log"));
        const QStringList names =
            dir.entryList(QStringList(baseName + QStringLiteral("_*.log")), QDir::Files);
        for (const QString& name : names) {
            const QRegularExpressionMatch match = numberPattern.match(name);
            if (!match.hasMatch())
                continue;
            bool ok = false;
            const qlonglong number = match.captured(1).toLongLong(&ok, 10);
            if (ok)
                numbered.insert(number, name);
        }
        if (!numbered.isEmpty()) {
            const qlonglong highest = numbered.lastKey();
            candidate = numbered.last();
            if (QFileInfo(dir.filePath(candidate)).size() > 9999999) {
                candidate = QStringLiteral("%1_%2.log").arg(baseName).arg(highest + 1);
                while (numbered.size() > 1) {
                    QFile::remove(dir.filePath(numbered.first()));
                    numbered.erase(numbered.begin());
                }
            }
        }
    }
    return dir.absoluteFilePath(candidate);
}

void CGlobal::initGlobalLogger(const QString& baseName)
{
    if (globalLogger)
        return;
    globalLogger = new CLogger(QStringLiteral("Global"), true, CLogger::LineStyle);
    if (!globalLogger->init()) {
        std::printf("ERROR :: Failed to initialize the global logger\n");
        return;
    }
    globalLogFile = nextLogFileName(logDirectory.path(), baseName);
    if (privateLogDirectory(logDirectory.path()))
        globalLogger->addLogFile(globalLogFile, QStringLiteral("KIV Log"));
}

void CGlobal::initLogging(const QString& baseName)
{
    if (initDirectories(baseName))
        initGlobalLogger(baseName);
}

void CGlobal::destroyLogger()
{
    if (!globalLogger)
        return;
    CLogger* logger = globalLogger;
    globalLogger = nullptr;
    delete logger;
}

void CGlobal::cleanUp()
{
    if (globalLogger)
        destroyLogger();
}
