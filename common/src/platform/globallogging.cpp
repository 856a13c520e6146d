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
// records. Its parents are root's and nobody else may write them (no link on
// the way); the directory itself is root's, and one that others may read is
// made 0700. One that others may write is left as it is (the service's
// instance lock refuses it and says so; the logs themselves are private
// files). A missing one is not made: its records are dropped. A refusal is
// said on stderr.
bool privateLogDirectory(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    const QString directory = QDir::cleanPath(info.absoluteFilePath());
    const QString parent = QFileInfo(directory).path();
    QString error;
    if (CGlobal::checkedDirectory(parent, error, false)) {
        const int fd =
            ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        if (fd < 0 || ::fstat(fd, &status) != 0)
            error = QStringLiteral("%1 is a link or no directory").arg(directory);
        else if (status.st_uid != ::geteuid())
            error = QStringLiteral("%1 is owned by user %2").arg(directory).arg(status.st_uid);
        else if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0 &&
                 ::fchmod(fd, S_IRWXU) != 0)
            error = QStringLiteral("%1 cannot be made private").arg(directory);
        if (fd >= 0)
            ::close(fd);
    }
    if (error.isEmpty())
        return true;
    std::fprintf(stderr, "KIV: the log directory is not used: %s\n", error.toLocal8Bit().constData());
    return false;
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
