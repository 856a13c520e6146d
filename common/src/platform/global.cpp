/*
 * Holds the process-wide directories, flags, log target and stage timer, and sets the directories
 * to fixed paths. The init methods ignore their arguments and return true without checking the
 * disk. initDirectories also sets the work directory; before that, both QDir objects mean the
 * current directory.
 */
#include "platform/global.h"

#include "logging/logger.h"

bool isSupportedGeneration = true;

QDir CGlobal::logDirectory;
QDir CGlobal::workDirectory;
QDir CGlobal::legacyToolDirectory;
QDir CGlobal::applicationDirectory;
bool CGlobal::serviceProcess = false;
bool CGlobal::osVersion700 = false;
bool CGlobal::gatherLogsAtExit = false;
QElapsedTimer CGlobal::stageTimer;

CLogger* CGlobal::globalLogger = nullptr;
QString CGlobal::globalLogFile;

CGlobal::CGlobal() = default;
CGlobal::~CGlobal() = default;

bool CGlobal::initDirectories(const QString&)
{
    logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
    return initWorkDirectory(QString());
}

bool CGlobal::initWorkDirectory(const QString&)
{
    workDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
    return true;
}

bool CGlobal::tempPath(QString& path)
{
    path = QStringLiteral("/tmp");
    return true;
}

bool CGlobal::defaultTempPath(QString& path)
{
    path = QStringLiteral("/tmp");
    return true;
}

bool CGlobal::initLegacyToolDirectory()
{
    legacyToolDirectory.setPath(QStringLiteral("/opt/qv"));
    // Extends the path set just before, giving /opt/qv/qvkiv, so the order of the two calls
    // matters.
    legacyToolDirectory.setPath(legacyToolDirectory.filePath(QStringLiteral("qvkiv")));
    return true;
}

bool CGlobal::isServiceProcess()
{
    return serviceProcess;
}
