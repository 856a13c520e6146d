// The program's entry. The gates run in a fixed order; a gate that stops the
// process returns 1 at once, without the end step. Every other road ends in
// the end step: the offline log gathering when asked for, the logger flushed
// and destroyed, the application object destroyed. The exit status is 0 or 1.
#include "app/qvtools.h"

#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QVector>
#include <exception>
#include <stdexcept>

#include "app/qvtoolsapplication.h"
#include "commandline/command.h"
#include "logging/logger.h"
#include "migration/migrationsequence.h"
#include "platform/global.h"
#include "verification/securityutilitylinux.h"

namespace {

// The argument vector handed to the application object; it outlives the
// object whatever road the process takes.
int applicationArgc = 0;
QVector<char*> applicationArgv;
// The arguments as given: the process's own argument memory is wiped of its
// secrets at once, and the program works on this copy.
QVector<QByteArray> givenArguments;
char programName[] = "kiv ";
char serviceSwitch[] = "/svc";

// Never destroyed on the roads that stop at once.
CQVTOOLSApplication* application = nullptr;

// The log records of the service audit kind.
const int kServiceAudit = 7;

// The message code "Success".
const int RESULT_SUCCESS_CODE = 34;
// The longest wait of "/waitforupgrade".
const qint64 UPGRADE_WAIT_LIMIT_MS = 1199999;

int environmentFlag(const char* name)
{
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok, 10);
    return ok ? value : 0;
}

// The installer's lock counts only as a regular file owned by root: a link or
// another user's file does not keep every command out.
bool installerLockPresent()
{
    QString directory;
    CGlobal::tempPath(directory);
    const QByteArray path = QFile::encodeName(QDir(directory).filePath(QStringLiteral("installer.lock")));
    struct stat status;
    if (lstat(path.constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && status.st_uid == 0;
}

}  // namespace

bool startOnLinuxAsService()
{
    KIV_INFO(QStringLiteral("KIV: startOnLinuxAsService\n"));
    CGlobal::closeStandardFds();
    CQVTOOLSApplication::setupSignalHandlers();
    CQVTOOLSApplication* service = qobject_cast<CQVTOOLSApplication*>(QCoreApplication::instance());
    if (!service)
        return false;
    try {
        KIV_LOG_KIND(CLogger::Info, QStringLiteral("Service started\n"), kServiceAudit);
        if (!CGlobal::writeLinuxServicePidToFile()) {
            KIV_ERROR(QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
            return false;
        }
        KIV_INFO(QStringLiteral("Starting polling loop\n"));
        // A tick that has begun is always finished.
        while (!CQVTOOLSApplication::isStopRequested()) {
            service->serviceTick();
            service->waitInterval();
        }
        KIV_LOG_KIND(CLogger::Info, QStringLiteral("Service stopped\n"), kServiceAudit);
        CGlobal::deleteLinuxServicePidFile();
        service->setServiceState(QStringLiteral("Stopped"));
        if (CGlobal::globalLogger)
            CGlobal::globalLogger->flush();
    } catch (const std::exception& error) {
        KIV_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        KIV_INFO(QStringLiteral("Unknown application error\n"));
    }
    return true;
}

int qvtoolsMain(int argc, char** argv)
{
    // Before anything is made: whatever umask the caller had, what the tool
    // creates without a mode of its own is root's only. Files that others
    // read (the pid file) are given their mode explicitly.
    ::umask(S_IRWXG | S_IRWXO);

    // Copied, then wiped where other users read it (/proc/<pid>/cmdline).
    givenArguments.clear();
    for (int i = 0; i < argc; ++i)
        givenArguments << QByteArray(argv[i] ? argv[i] : "");
    CCommand::wipeSecretArguments(argc, argv);
    QVector<char*> copies;
    for (QByteArray& argument : givenArguments)
        copies << argument.data();
    copies << nullptr;
    argv = copies.data();

    const bool startedWithoutArguments = argc == 1;
    applicationArgc = startedWithoutArguments ? 2 : argc;
    applicationArgv.reserve(applicationArgc + 1);

    CGlobal::detectManagementProcessor();
    if (!isSupportedGeneration) {
        CGlobal::printToConsole(QStringLiteral("KIV is not supported on pre-Sorn10(Sorn9/Sorn8) systems."),
                                true);
        return 1;
    }

    QString firstArgument = argc > 1 ? QStringLiteral("%1").arg(QString::fromLocal8Bit(argv[1])) : QString();
    applicationArgv.clear();
    if (firstArgument.isEmpty()) {
        firstArgument = QStringLiteral("/svc");
        applicationArgc = 2;
        applicationArgv << programName << serviceSwitch;
    } else {
        for (int i = 0; i < argc; ++i)
            applicationArgv << argv[i];
    }
    applicationArgv << nullptr;

    qputenv("LANG", "en_US.utf8");

    bool serviceRole = firstArgument.contains(QStringLiteral("/svc"), Qt::CaseInsensitive);
    CGlobal::serviceProcess = serviceRole;
    // Every log file of a program built with a development set says so.
    if (CSecurityUtilityLinux::developmentAnchors)
        CLogger::setBannerWarning(CSecurityUtilityLinux::developmentAnchorsWarning);
    CGlobal::initLogging(serviceRole ? QStringLiteral("kivservice") : QStringLiteral("kiv"));

    bool offline = false;
    bool miniIso = false;
    if (environmentFlag("MINISOMOSKARD") == 1) {
        miniIso = true;
        KIV_LOG_KIND(CLogger::Info, QStringLiteral("MINISOMOSKARD flag is enabled"), kServiceAudit);
    } else {
        offline = environmentFlag("MOSKARD") == 1;
    }

    application = new CQVTOOLSApplication(applicationArgc, applicationArgv.data(), offline,
                                          isSupportedGeneration, miniIso);

    QString osName;
    QString osVersion;
    if (CGlobal::getOsVersion(osName, osVersion) && osVersion == QLatin1String("7.0.0"))
        CGlobal::osVersion700 = true;
    // The service does not run while the tool is in on-demand mode: the
    // one-shot path then gets "/svc" as its command and refuses it.
    if (startedWithoutArguments && !CGlobal::osVersion700 && application->onDemandModeTest()) {
        serviceRole = false;
        CGlobal::serviceProcess = false;
    }

    int exitStatus = 0;
    bool flushLogger = true;
    if (CGlobal::loadCryptoLibrary() == 1) {
        KIV_ERROR(QStringLiteral("Error While loading OpenSSL library"));
        CGlobal::printToConsole(QStringLiteral("Error While loading OpenSSL library"), true);
        CGlobal::gatherLogsAtExit = true;
        exitStatus = 1;
    } else {
        try {
            if (firstArgument.contains(QStringLiteral("/waitforupgrade"), Qt::CaseInsensitive)) {
                QElapsedTimer timer;
                timer.start();
                while (timer.elapsed() <= UPGRADE_WAIT_LIMIT_MS && CGlobal::isOnDemandCommandRunning())
                    CGlobal::sleepMs(10000);
                return 1;
            }
            if (serviceRole) {
                // A second service would take over the pid file and leave
                // the first one running out of reach of every stop.
                if (CGlobal::isAnotherInstanceRunning(0))
                    return 1;
            } else {
                if (installerLockPresent() &&
                    !firstArgument.contains(QStringLiteral("-installer"), Qt::CaseInsensitive) &&
                    !firstArgument.contains(QStringLiteral("-migratedb"), Qt::CaseInsensitive)) {
                    KIV_INFO(
                        QStringLiteral("KIV installation is in progress, please retry the command later\n"));
                    CGlobal::printToConsole(
                        QStringLiteral("KIV installation is in progress, please retry the command later."),
                        true);
                    return 1;
                }
                CGlobal::isAnotherInstanceRunning(1);
            }
            KIV_INFO(QStringLiteral("Arguments=%1").arg(CCommand::maskedForLog(firstArgument)));

            {
                CMigrationSequence migration;
                if (firstArgument.contains(QStringLiteral("-migratedb"), Qt::CaseInsensitive)) {
                    migration.migrateFromPreviousInstall();
                    return 1;
                }
                migration.checkDatabaseVersion();

                if (serviceRole) {
                    exitStatus = startOnLinuxAsService() ? 0 : 1;
                    flushLogger = false;
                } else {
                    try {
                        const int result = application->runOnDemandCommand();
                        exitStatus = result == 0 || result == RESULT_SUCCESS_CODE ? 0 : 1;
                        flushLogger = false;
                    } catch (const std::exception& error) {
                        KIV_ERROR(QStringLiteral("Application error: %1\n")
                                      .arg(QString::fromLocal8Bit(error.what())));
                        CGlobal::printToConsole(QString::fromLocal8Bit(error.what()), true);
                        exitStatus = 1;
                    } catch (...) {
                        KIV_ERROR(QStringLiteral("Unknown application error\n"));
                        CGlobal::printToConsole(QStringLiteral("Unknown application error"), true);
                        exitStatus = 1;
                    }
                    CGlobal::releaseInstanceLock();
                }
            }
        } catch (const std::runtime_error& error) {
            KIV_ERROR(QStringLiteral("Caught runtime error: %1").arg(QString::fromLocal8Bit(error.what())));
            exitStatus = 1;
            flushLogger = true;
        }
    }

    if (CGlobal::gatherLogsAtExit)
        CGlobal::collectOfflineLogs(CGlobal::applicationDirectory.absolutePath(), offline,
                                    isSupportedGeneration, miniIso);
    if (flushLogger && CGlobal::globalLogger)
        CGlobal::globalLogger->flush();
    CGlobal::cleanUp();
    delete application;
    application = nullptr;
    return exitStatus;
}
