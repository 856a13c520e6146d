/*
 * Works out the service's status from files on the host and controls the daemon by launching
 * esxcli. The start script shows that the service is installed, the pid file that it is running,
 * and the two request flags tell a pending change from a settled state. The flags live in the
 * object, so a caller must poll the same object it made the request through.
 */
#include "commands/qvtoolslinuxservicemanager.h"

#include <QFileInfo>
#include <QStringList>

#include "logging/logger.h"
#include "platform/global.h"

const QString CQVToolsLinuxServiceManager::kScriptName = QStringLiteral("kivd.sh");
const QString CQVToolsLinuxServiceManager::kScriptDirectory = QStringLiteral("/opt/kiv/bin/");
const QString CQVToolsLinuxServiceManager::kSystemdScriptDirectory =
    QStringLiteral("/usr/lib/systemd/scripts/");
const QString CQVToolsLinuxServiceManager::kPidFile = QStringLiteral("/var/run/vmware/daemon-kiv-kiv.pid");
const QString CQVToolsLinuxServiceManager::kDaemonName = QStringLiteral("kiv");
const QString CQVToolsLinuxServiceManager::kWorkingDirectory = QStringLiteral("/opt/kiv/bin/");

CQVToolsLinuxServiceManager::CQVToolsLinuxServiceManager(CRISInterface* risInterface)
    : m_risInterface(risInterface), m_startRequested(false), m_stopRequested(false)
{
}

int CQVToolsLinuxServiceManager::getServiceStatus()
{
    // The script's place depends on the host's init system; looking in the wrong directory would
    // report an installed service as ServiceNotInstalled.
    const QString directory = isSystemdOs() ? kSystemdScriptDirectory : kScriptDirectory;
    if (!QFileInfo::exists(directory + kScriptName))
        return ServiceNotInstalled;
    if (isPidFilePresent()) {
        // A stop request matters only while the pid file still counts. After stopService the
        // status is 14 until the process ends, then 10 if no start was requested.
        if (m_stopRequested) {
            KIV_INFO(QStringLiteral("KIV Stop service request pending"));
            return ServiceStopPending;
        }
        return ServiceRunning;
    }
    if (m_startRequested) {
        KIV_INFO(QStringLiteral("KIV Start service request pending"));
        return ServiceStartPending;
    }
    return ServiceStopped;
}

bool CQVToolsLinuxServiceManager::isPidFilePresent()
{
    if (!QFileInfo::exists(kPidFile))
        return false;
    int pid = 0;
    // A file that cannot be read may still be the live service's.
    if (!CGlobal::readLinuxServicePidFromFile(pid))
        return true;
    // A pid file left by a dead process must not count, or the service would look running forever.
    if (CGlobal::isProcessAlive(pid))
        return true;
    KIV_INFO(QStringLiteral("The service pid %1 is not running; its pid file counts as absent").arg(pid));
    return false;
}

bool CQVToolsLinuxServiceManager::requestDaemon(const QString& verb)
{
    // Detached and without a shell: the tool does not wait for esxcli.
    const QStringList arguments{QStringLiteral("daemon"), QStringLiteral("control"), verb,
                                QStringLiteral("-s"), kDaemonName};
    // The result covers the launch of esxcli only, not what the daemon does with the verb.
    return CGlobal::startDetached(kWorkingDirectory, QStringLiteral("esxcli"), arguments, nullptr);
}

bool CQVToolsLinuxServiceManager::startService()
{
    // The result is inverted for the caller: true means the request failed.
    if (!requestDaemon(QStringLiteral("start"))) {
        KIV_INFO(QStringLiteral("Starting KIV service failed"));
        return true;
    }
    m_startRequested = true;
    KIV_INFO(QStringLiteral("Starting KIV service Succeeded"));
    return false;
}

bool CQVToolsLinuxServiceManager::stopService()
{
    if (!requestDaemon(QStringLiteral("stop"))) {
        KIV_INFO(QStringLiteral("Stopping KIV service failed \n"));
        return true;
    }
    // Set only once the request is out, so a failed stop leaves the status at ServiceRunning.
    m_stopRequested = true;
    return false;
}

int CQVToolsLinuxServiceManager::installService(const QString&)
{
    return 0;
}

// Always succeeds, so with this manager a deregistration fails only at the stop request.
int CQVToolsLinuxServiceManager::uninstallService()
{
    return 0;
}

bool CQVToolsLinuxServiceManager::isSystemdOs()
{
    QString name;
    QString version;
    // An unknown system counts as not systemd, and the script is then looked for in
    // kScriptDirectory.
    if (!CGlobal::getOsVersion(name, version))
        return false;
    return isSystemdRelease(name, version);
}

bool CQVToolsLinuxServiceManager::isSystemdRelease(const QString& osName, const QString& version)
{
    // The integer part of the version read as a float is above 6 (14):
    // compared as a float, so that no version overflows an int.
    const float value = version.toFloat();
    // "6.9" gives false and "7.4" true. Text that is no number reads as 0 and gives false.
    if (osName == QLatin1String("Red Hat Linux"))
        return value >= 7.0f;
    // The limit differs by system: "12.5" gives false here and "15.1" true.
    if (osName == QLatin1String("SUSE Linux"))
        return value >= 15.0f;
    return false;
}
