// CGlobal: choosing the process log file, creating and destroying the process-wide logger.
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <cstdio>

#include "logging/logger.h"
#include "platform/global.h"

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
