// CQVToolsServiceManager: the resident service seen as a daemon of the host:
// its status, and the requests to start or stop it.
#pragma once

#include <QSharedPointer>
#include <QString>

class CQVToolsServiceManager {
public:
    // The only values getServiceStatus returns.
    enum ServiceStatus {
        ServiceRunning = 9,
        ServiceStopped = 10,
        ServiceNotInstalled = 11,
        ServiceStartPending = 13,
        ServiceStopPending = 14,
    };

    virtual int getServiceStatus() = 0;
    // Both: false when the request was issued, true when it was not. The
    // result says nothing about the daemon: read the status again later.
    virtual bool startService() = 0;
    virtual bool stopService() = 0;
    // 0 for success.
    virtual int installService(const QString& servicePath) = 0;
    virtual int uninstallService() = 0;
    virtual ~CQVToolsServiceManager() = default;
    virtual bool isSystemdOs() = 0;
};

typedef QSharedPointer<CQVToolsServiceManager> CQVToolsServiceManagerSharedPtr;
