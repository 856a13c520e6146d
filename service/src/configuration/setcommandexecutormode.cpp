// CSetCommandExecutor: the mode gate and the mode handler. Leaving the
// on-demand mode asks for the service to be registered and started, going
// back to it for the service to be stopped and deregistered; on a host of
// the "7.0.0" version the service state is written instead.
#include "configuration/setcommandexecutor.h"

#include <QStringList>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"

namespace {

const int kServiceAuditKind = 7;
const int kAuditDestinations = 3;  // syslog and the processor's event log

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

bool isAuto(const QString& mode)
{
    return mode.contains(QLatin1String("auto"), Qt::CaseInsensitive);
}

bool oneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// The rows for a change out of an automatic mode that is not allowed by the
// request state alone.
bool transitionAllowed(const QString& current, const QString& value, const QString& state)
{
    static const QStringList settledAfterDeploy = {
        QStringLiteral("Pending"),       QStringLiteral("StageFailed"),
        QStringLiteral("InstallFailed"), QStringLiteral("InstalledPendingReboot"),
        QStringLiteral("Activated"),     QStringLiteral("ActivateFailed"),
        QStringLiteral("Scheduled"),     QStringLiteral("ScheduleFailed")};
    static const QStringList settledAfterReboot = {
        QStringLiteral("Pending"),       QStringLiteral("StageFailed"),    QStringLiteral("InstallFailed"),
        QStringLiteral("Activated"),     QStringLiteral("ActivateFailed"), QStringLiteral("Scheduled"),
        QStringLiteral("ScheduleFailed")};
    if (same(current, "autostage")) {
        if (same(value, "AutoDeploy") || same(value, "AutoDeployReboot"))
            return true;
        if (same(value, "ondemand"))
            return !same(state, "Staging");
        return false;
    }
    if (same(current, "autodeploy")) {
        if (same(value, "ondemand") || same(value, "AutoStage") || same(value, "AutoDeployReboot"))
            return oneOf(state, settledAfterDeploy);
        return false;
    }
    if (same(current, "autodeployreboot")) {
        if (same(value, "ondemand") || same(value, "AutoStage") || same(value, "AutoDeploy"))
            return oneOf(state, settledAfterReboot);
        return false;
    }
    return false;
}

// A member of the tool's object as the run's write builds on it: the
// processor's where this run read its page, the local copy's otherwise.
QString toolValue(CKIVMetadataInterface* metadata, const QString& key)
{
    bool ok = false;
    return metadata->getQVTools().getString(key, ok);
}

}  // namespace

bool CSetCommandExecutor::checkModeChange(const QString& value)
{
    const QString current = toolValue(m_metadata, QStringLiteral("Mode"));
    const QString state = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    if (value.compare(current, Qt::CaseInsensitive) == 0)
        return true;
    if (same(current, "ondemand")) {
        if (same(state, "Pending") || !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive))
            return true;
    } else if (same(state, "Idle")) {
        return true;
    }
    if (transitionAllowed(current, value, state))
        return true;
    // A self-update may change the mode while it installs.
    if (same(state, "Installing") && m_metadata->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate")))
        return true;
    displayMessage(
        QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, value, state), true,
        true, Warning, 0);
    return false;
}

bool CSetCommandExecutor::setMode(const QString& value, CHIntent& tool, QString& texts,
                                  bool& registerRequested, bool& deregisterRequested)
{
    const QString current = toolValue(m_metadata, QStringLiteral("Mode"));
    const QString serviceState = toolValue(m_metadata, QStringLiteral("ServiceState"));
    const bool disabled = same(serviceState, "Disabled");

    if (value.compare(current, Qt::CaseInsensitive) == 0) {
        if (isAuto(current) && disabled) {
            // The service is registered again; on a "7.0.0" host the service
            // state written after the tool state stands in for it.
            if (!CGlobal::osVersion700)
                registerRequested = true;
            CGlobal::serviceProcess = true;
            return true;
        }
        displayMessage(QStringLiteral("Mode already set to %1").arg(value), true, true, Information, 0);
        return false;
    }

    if (!tool.setString(QStringLiteral("Mode"), value)) {
        texts += QStringLiteral("Failed to set Mode");
        return false;
    }
    texts += QStringLiteral("Set Mode: %1\n").arg(value);

    QString change;
    bool serviceRole = true;
    // Without the "7.0.0" flag; with it the request is cleared.
    const bool serviceStep = !CGlobal::osVersion700;
    if (same(current, "ondemand") && isAuto(value)) {
        registerRequested = serviceStep;
        change = QStringLiteral("KIV's mode of operation is changing from OnDemand to Automatic");
    } else if (isAuto(current) && same(value, "ondemand")) {
        deregisterRequested = serviceStep;
        serviceRole = false;
        change = QStringLiteral("KIV's mode of operation is changing from Automatic to OnDemand");
    } else if (isAuto(current) && isAuto(value) && disabled) {
        registerRequested = serviceStep;
        change = QStringLiteral("KIV's mode of operation is changing from %1 to %2").arg(current, value);
    } else {
        return true;
    }
    if (serviceStep)
        texts += serviceRole ? QStringLiteral("Service will be registered and started")
                             : QStringLiteral("Service will be stopped and unregistered");

    KIV_LOG_KIND(CLogger::Info, change, kServiceAuditKind);
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->audit(change, 0, QString(), false, kAuditDestinations);
    CGlobal::serviceProcess = serviceRole;
    return true;
}
