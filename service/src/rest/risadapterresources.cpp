// CRISAdapter: particular resources of the management processor (its clock,
// resources by URI, virtual media, reachability, the external manager, the
// certificate-login settings, the update task queue) and the message that
// tells the user why the processor cannot be reached.
#include <QFileInfo>

#include "logging/logger.h"
#include "namespaces/zemtaskqueuens.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/risadapter.h"

namespace {

// Only the presence of this file is tested; its content is not read, so a stale file passes for a
// running service.
const QString kServicePidFile = QStringLiteral("/var/run/vmware/daemon-kiv-kiv.pid");
// The part of the processor's reply by which insertVirtualMedia() tells a busy device from other
// failures. It is matched without regard to case.
const QString kBusyText = QStringLiteral("Maximum number of connections are already established");
// Only fills the text of the user's message. The decision comes from checkZemVersion(), so a new
// minimum must agree with that check.
const QString kMinimumFirmware = QStringLiteral("2.30");

// An absent or unreadable member counts as false, so callers cannot tell "off" from "not given".
bool boolMember(const CHIntent& object, const QString& name)
{
    bool ok = false;
    const bool value = object.getBool(name, ok);
    return ok && value;
}

}  // namespace

// Returns the processor's DateTime text as it stands, unparsed. A failed read and a reply without
// the member both give an empty string, which callers must take as "time unknown".
QString CRISAdapter::getZemDateTime(QString& etag)
{
    HSharedPtr clock;
    if (fetchResource(m_uriDateTime, clock, etag) != 0 || !clock) {
        KIV_INFO(QStringLiteral("Unable to get ZEM Time at this moment."));
        return QString();
    }
    bool ok = false;
    const QString text = clock->getString(QStringLiteral("DateTime"), ok);
    return ok ? text : QString();
}

int CRISAdapter::getResource(const QString& uri, HSharedPtr& object, QString& etag)
{
    return fetchResource(uri, object, etag);
}

// The reply body is dropped: a caller sees the result code and the etag only. A caller that needs
// the processor's message has to call executeRESTCall() itself, as insertVirtualMedia() does.
int CRISAdapter::patchResource(const CHIntent& body, const QString& uri, QString& etag)
{
    QByteArray reply;
    return executeRESTCall(REST_OP_PATCH, uri, reply, etag, body);
}

int CRISAdapter::putResource(const CHIntent& body, const QString& uri, QString& etag)
{
    QByteArray reply;
    return executeRESTCall(REST_OP_PUT, uri, reply, etag, body);
}

// -- virtual media -----------------------------------------------------------------

bool CRISAdapter::isVirtualMediaInserted(const QString& deviceType, QString& etag)
{
    QString uri;
    const int found = getVirtualMediaUri(uri, deviceType);
    KIV_INFO(QStringLiteral("Virtual Media path:%1").arg(uri));
    // A walk that found no device of the type is a failed lookup too.
    if (found != 0 || uri.isEmpty()) {
        KIV_INFO(QStringLiteral("Unable to get Virtual Media path"));
        return false;
    }
    HSharedPtr device;
    const int result = fetchResource(uri, device, etag);
    if (result != 0) {
        KIV_INFO(QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(uri));
        return false;
    }
    // A device that does not report the member counts as not inserted, the same answer as a failed
    // read.
    const bool inserted = boolMember(*device, KEY_INSERTED);
    KIV_INFO(QStringLiteral("Zem Virtual media is mounted :%1")
                 .arg(inserted ? QStringLiteral("YES") : QStringLiteral("NO")));
    return inserted;
}

// Finds the device by its type and PATCHes the image URL into it. Returns 1 when no device is
// found, VirtualMediaBusy when the processor has no connection left, and otherwise the result of
// the PATCH.
int CRISAdapter::insertVirtualMedia(const QString& imageUrl, const QString& deviceType, QString& etag)
{
    QString uri;
    const int found = getVirtualMediaUri(uri, deviceType);
    KIV_INFO(QStringLiteral("Virtual Media path:%1").arg(uri));
    if (found != 0 || uri.isEmpty()) {
        KIV_INFO(QStringLiteral("Not able to retreive the virtual media path"));
        return 1;
    }
    CHIntent body;
    body.setString(QStringLiteral("Image"), imageUrl);
    // Only a DVD gets the vendor part, which states that the next server reset shall not boot from
    // the image. For other types the body holds Image alone.
    if (deviceType.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
        CHIntent vendor;
        vendor.setBool(QStringLiteral("BootOnNextServerReset"), false);
        CHIntent oem;
        oem.setHIntent(m_oemKey, &vendor);
        body.setHIntent(KEY_OEM, &oem);
    }
    QByteArray reply;
    const int result = executeRESTCall(REST_OP_PATCH, uri, reply, etag, body);
    // Result 21 by itself is not specific, so the reply text decides. A 21 with other text goes
    // back to the caller as 21.
    if (result == 21 && QString::fromUtf8(reply).contains(kBusyText, Qt::CaseInsensitive))
        return VirtualMediaBusy;
    return result;
}

int CRISAdapter::ejectVirtualMedia(const QString& deviceType)
{
    QString uri;
    const int found = getVirtualMediaUri(uri, deviceType);
    KIV_INFO(QStringLiteral("Virtual Media path:%1").arg(uri));
    if (found != 0 || uri.isEmpty()) {
        KIV_INFO(QStringLiteral("Not able to retreive the virtual media path"));
        return 1;
    }
    // The image is taken out by setting it to JSON null. The body is parsed from text because an
    // empty string set with setString() would be a different value.
    const HSharedPtr body = CHIntent::fromJsonText(QStringLiteral("{\"Image\": null}"));
    if (!body) {
        KIV_INFO(QStringLiteral("json hintent is null"));
        return 1;
    }
    QByteArray reply;
    // The caller passes no etag, so the PATCH starts with an empty one and whatever comes back is
    // dropped.
    QString etag;
    const int result = executeRESTCall(REST_OP_PATCH, uri, reply, etag, *body);
    KIV_INFO(QStringLiteral("ret:%1").arg(result));
    return result;
}

// -- the processor and its settings -------------------------------------------------

bool CRISAdapter::isZemReachable(QString& etag, int* result)
{
    // The managers resource serves as a probe: its content is not looked at, only whether the read
    // succeeded. A caller that wants the reason passes result, which may be null.
    HSharedPtr managers;
    const int read = fetchResource(m_uriManagers, managers, etag);
    if (result)
        *result = read;
    return read == 0;
}

// Looks through the vendor part of the service root for an external manager of the expected name.
// Every failure on the way answers false, so false also stands for "could not be found out".
bool CRISAdapter::isServerManagedByHFM()
{
    QString etag;
    HSharedPtr root;
    if (fetchResource(REDFISH_ROOT_URI, root, etag) != 0)
        return false;
    bool ok = false;
    const HSharedPtr oem = root->getHIntent(KEY_OEM, ok);
    // The vendor object is looked up only when the OEM object was found. ok then carries the
    // outcome of both steps, and the single test below covers either one missing.
    const HSharedPtr vendor = ok ? oem->getHIntent(KEY_OEM_VENDOR, ok) : HSharedPtr();
    if (!ok)
        return false;
    // The member has to be a list before getHIntentList() reads it, so this conversion must stay
    // ahead of the loop.
    vendor->convertToList(KEY_MANAGER);
    bool managed = false;
    for (const HSharedPtr& manager : vendor->getHIntentList(KEY_MANAGER, ok)) {
        bool present = false;
        // A null entry leaves present false and is passed over, as is a manager without the
        // member.
        const QString name = manager ? manager->getString(KEY_EXTERNAL_MANAGER, present) : QString();
        if (present && name.compare(CLOUD_MANAGER_NAME, Qt::CaseInsensitive) == 0) {
            KIV_INFO(QStringLiteral("Server Managed by HFM"));
            managed = true;
        }
    }
    return managed;
}

// Both flags are written only when 0 is returned. On a failed GET or a reply without readable JSON
// they keep the values the caller gave them.
int CRISAdapter::getCertificateLoginState(bool& certificateLoginEnabled, bool& strictCacModeEnabled)
{
    QByteArray reply;
    QString etag;
    const int result = executeRESTCall(REST_OP_GET, CERTIFICATE_AUTHENTICATION_URI, reply, etag, CHIntent());
    if (result != 0)
        return result;
    // Whatever precedes the first brace is cut off before parsing. With no brace, indexOf() gives
    // -1, settings stays null and the method returns 1.
    const int brace = reply.indexOf('{');
    const HSharedPtr settings =
        brace < 0 ? HSharedPtr() : CHIntent::fromJsonText(QString::fromUtf8(reply.mid(brace)));
    if (!settings)
        return 1;
    certificateLoginEnabled = boolMember(*settings, KEY_CERTIFICATE_LOGIN_ENABLED);
    strictCacModeEnabled = boolMember(*settings, KEY_STRICT_CAC_MODE_ENABLED);
    KIV_INFO(QStringLiteral("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                 .arg(certificateLoginEnabled ? 1 : 0)
                 .arg(strictCacModeEnabled ? 1 : 0));
    return 0;
}

// The queue is read into a local object first, so a failed read leaves the caller's taskQueue as
// it was.
int CRISAdapter::getTaskQueue(CHIntent& taskQueue, QString& etag)
{
    CZEMTaskQueueNS queue;
    const int result = getNamespace(TASK_QUEUE_NAMESPACE, queue, etag);
    if (result == 0)
        taskQueue.assign(queue);
    else
        KIV_INFO(QStringLiteral("Failed to get data from zem task queue name space"));
    return result;
}

// Tries the possible causes in a fixed order and keeps the first that applies: old firmware,
// missing driver, stopped service, security mode. With both an old firmware and a stopped service,
// the user is told of the firmware only.
void CRISAdapter::reportCommunicationFailure()
{
    QString message;
    QString securityState;
    if (checkZemVersion() == FirmwareTooOld) {
        message =
            QStringLiteral("Current Zem version is less than v%1. Upgrade Zem firmware to v%1 or higher")
                .arg(kMinimumFirmware);
    } else if (!CGlobal::isZemVibInstalled()) {
        message = QStringLiteral(
            "Zem Channel Interface Driver is not installed; KIV cannot function with out Zem Channel "
            "Interface "
            "Driver");
    } else if (!QFileInfo::exists(kServicePidFile)) {
        message = QStringLiteral(
            "KIV service is not running. Execute '/etc/init.d/kiv restart' and retry the command.");
    } else if (getZemSecurityMode(securityState) == 0 &&
               securityState.compare(QLatin1String("Production"), Qt::CaseInsensitive) != 0) {
        message = QStringLiteral(
            "Zem is in a higher security mode. KIV needs credentials to communicate with Zem. Use kiv -set "
            "zemusername=<username> zempassword=<password> to set the Zem credentials. If Zem is in CAC "
            "mode, "
            "then use kiv -addcertificate <path_to_certificate_file> to set the certificate details");
    } else {
        // Reached when the security mode is Production and also when it could not be read, hence
        // the conditional wording.
        message = QStringLiteral(
            "Communication to Zem failed. If Zem is configured in any of the higher security modes, then use "
            "kiv "
            "-set zemusername=<username> zempassword=<password> to set the Zem credentials. If Zem is in CAC "
            "mode, then use kiv -addcertificate <path_to_certificate_file> to set the certificate details");
    }
    // The message appears once in the life of the adapter, however many calls fail. The flag is
    // tested after the checks, so these run on every call.
    if (m_messageShown)
        return;
    m_messageShown = true;
    CGlobal::printToConsole(message, true);
    CGlobal::printToConsole(
        QStringLiteral(
            "The configuration changes for the command will be saved once the details are provided"),
        true);
}
