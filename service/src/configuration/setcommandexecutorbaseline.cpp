// CSetCommandExecutor: the baseline URI and the queued-update switch. A new
// baseline set from the host becomes a pending request of the OS
// administrator and turns the queued updates off; the switch turned on
// withdraws the baseline.
#include "configuration/setcommandexecutor.h"

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "rest/risinterface.h"

namespace {

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool CSetCommandExecutor::setBaselineUri(const QString& value, CHIntent& settings, QString& texts,
                                         bool& baselinePending, bool internal)
{
    // Stored in full; only the text shown is masked.
    bool written = settings.setString(QStringLiteral("UriBaseline"), value);
    baselinePending = false;
    if (!written) {
        texts += QStringLiteral("Failed to set Baseline URI\n");
        return false;
    }
    QString shown = value;
    CGlobal::maskUri(shown);
    texts += QStringLiteral("Set Baseline URI: %1\n").arg(shown);

    // The request's state as the processor holds it when this run has read
    // it: the local copy may be older (one that could not be written), and
    // only the members that differ from it are sent.
    QString state = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const CRISInterface* rest = m_metadata->risInterface();
    if (rest && rest->isLoaded(SETTINGS_NAMESPACE)) {
        bool held = false;
        const QString current =
            rest->getNamespaceObject(SETTINGS_NAMESPACE).getString(QStringLiteral("RequestStatus"), held);
        if (held)
            state = current;
    }
    const QString mode = m_metadata->getString(TOOL_NAMESPACE, QStringLiteral("Mode"));
    if (!internal && !same(state, "pending") && !m_fromImport) {
        baselinePending = true;
        written = settings.setString(QStringLiteral("UriBaselineVersion"), QString());
        KIV_INFO(written ? QStringLiteral("Cleared Baseline version")
                         : QStringLiteral("Failed to clear Baseline version"));
        if (mode.startsWith(QLatin1String("Auto"), Qt::CaseInsensitive))
            texts += QStringLiteral(
                "The Mode is already set to Auto. Service will pick up the new baseline setting "
                "automatically\n");
        else
            texts += QStringLiteral(
                "Issue stage/deploy/deployreboot command for the new baseline setting to take "
                "effect\n");
    }
    if (m_metadata->getBool(SETTINGS_NAMESPACE, QStringLiteral("EnableZemQueuedUpdates")) &&
        !same(value, "None")) {
        written = settings.setBool(QStringLiteral("EnableZemQueuedUpdates"), false);
        KIV_INFO(written ? QStringLiteral("Succesfully disabled enablezemqueuedupdates flag")
                         : QStringLiteral("Failed to disable enablezemqueuedupdates flag"));
    }
    return written;
}

bool CSetCommandExecutor::setQueuedUpdates(const QString& value, CHIntent& settings, QString& texts)
{
    const bool flag = same(value, "TRUE");
    const bool written = settings.setBool(QStringLiteral("EnableZemQueuedUpdates"), flag);
    texts += (written ? QStringLiteral("Successfully set Enable Zem queued update to : %1")
                      : QStringLiteral("Failed to set Enable Zem queued update to : %1"))
                 .arg(flag ? QStringLiteral("true") : QStringLiteral("false"));
    return written;
}
