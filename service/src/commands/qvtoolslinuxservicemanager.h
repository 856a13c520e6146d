// CQVToolsLinuxServiceManager: the service manager of the host, where the
// daemon is controlled through esxcli and is alive while its pid file names
// a live process. The requests made through one object are remembered for
// that object's life: a start shows as pending until the pid file appears, a
// stop until it goes.
#pragma once

#include <QString>

#include "commands/qvtoolsservicemanager.h"

class CRISInterface;

class CQVToolsLinuxServiceManager : public CQVToolsServiceManager {
public:
    static const QString kScriptName;              // "kivd.sh"
    static const QString kScriptDirectory;         // "/opt/kiv/bin/"
    static const QString kSystemdScriptDirectory;  // "/usr/lib/systemd/scripts/"
    static const QString kPidFile;                 // the service's pid file
    static const QString kDaemonName;              // "kiv"
    static const QString kWorkingDirectory;        // "/opt/kiv/bin/"

    // The interface is kept, not owned; nothing here consults it.
    explicit CQVToolsLinuxServiceManager(CRISInterface* risInterface);
    ~CQVToolsLinuxServiceManager() override = default;

    int getServiceStatus() override;
    bool startService() override;
    bool stopService() override;
    // Nothing to do on this host: 0.
    int installService(const QString& servicePath) override;
    int uninstallService() override;
    bool isSystemdOs() override;

    CRISInterface* risInterface() const { return m_risInterface; }

    // The rule behind isSystemdOs, for a name and version the host reported.
    static bool isSystemdRelease(const QString& osName, const QString& version);

    // True when the pid file exists and does not name a process that has
    // ended (a service that ended without its stop leaves the file behind).
    static bool isPidFilePresent();

private:
    bool requestDaemon(const QString& verb);

    CRISInterface* m_risInterface;
    bool m_startRequested;
    bool m_stopRequested;
};
