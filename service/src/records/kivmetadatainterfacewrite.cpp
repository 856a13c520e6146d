// CKIVMetadataInterface: the write road. Typed values go to the processor
// first and then to the mirror, which records the processor's etag and
// whether its write succeeded; whole objects, the inventory, the schedule
// status and additional messages go to the mirror first.
#include <QFileInfo>

#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/messageidtext.h"
#include "records/jsoninterface.h"
#include "records/kivmetadatainterface.h"
#include "rest/redfishlib.h"
#include "rest/risinterface.h"

namespace {

const QString KEY_ETAG = QStringLiteral("etag");
// The message of a queued run that Zem's failure ended early.
const int kQueuedRunInterrupted = 92;
const QString KEY_WRITE_SYNCED = QStringLiteral("isWriteSynced");
const QString KEY_UNSYNCED_MEMBERS = QStringLiteral("unsyncedMembers");

}  // namespace

int CKIVMetadataInterface::withRegistration(const std::function<int()>& call, const QString& reload)
{
    const int result = call();
    if (result != CRedfishLib::NotFound)
        return result;
    // The registration sends the members the mirror holds for the next
    // synchronisation; its files then count as synced.
    initialize(true);
    // The cache may hold the value of the refused write; read the
    // namespace again so that the repeat compares with what the processor
    // holds now.
    if (!reload.isEmpty())
        m_risInterface->invalidateNamespace(reload);
    return call();
}

void CKIVMetadataInterface::afterOneKeyWrite(const QString& className, const QString& key,
                                             const QString& etag, int result)
{
    if (result == 0) {
        if (!etag.isEmpty())
            m_jsonInterface->setString(className, KEY_ETAG, etag);
        m_jsonInterface->markTaken(className, {key});
        return;
    }
    // After an etag conflict the processor's copy is the newer one; any
    // other refusal leaves the mirror with a value the processor lacks, for
    // the next synchronisation to send.
    if (result != CRedfishLib::PreconditionFailed)
        m_jsonInterface->markUnsynced(className, {key});
}

bool CKIVMetadataInterface::isWritePending(const QString& name) const
{
    const QString className = namespaceClassName(name);
    return m_jsonInterface->hasData(className) && !m_jsonInterface->getBool(className, KEY_WRITE_SYNCED);
}

QString CKIVMetadataInterface::localCopyFailure() const
{
    return QStringLiteral("the local copy in %1 could not be written: %2")
        .arg(QFileInfo(CHIntent::metadataPath(QStringLiteral("CKIVData"))).path(),
             m_jsonInterface->lastWriteError());
}

template <typename RisSet, typename JsonSet>
int CKIVMetadataInterface::writeTyped(const QString& name, const QString& key, const QString& failureText,
                                      RisSet risSet, JsonSet jsonSet)
{
    const QString className = namespaceClassName(name);
    QString etag;
    const int result = withRegistration([&] { return risSet(etag); }, name);
    if (result == 0) {
        if (jsonSet(className, etag, false) == 0) {
            m_jsonInterface->markTaken(className, {key});
            return 0;
        }
        // A name the mirror keeps no file for reached no namespace either.
        if (className == name)
            return 1;
        KIV_ERROR(QStringLiteral("Zem took a value of %1, but %2").arg(name, localCopyFailure()));
        return LocalCopyNotWritten;
    }
    KIV_ERROR(failureText.arg(name));
    // After an etag conflict the processor's copy is the newer one: the
    // mirror does not take the value, and the caller learns of the refusal.
    if (result == CRedfishLib::PreconditionFailed)
        return result;
    // Any other refusal: the mirror keeps the value for the next
    // synchronisation to send, which counts as written.
    if (jsonSet(className, QString(), false) != 0)
        return result;
    afterOneKeyWrite(className, key, QString(), result);
    KIV_WARN(
        QStringLiteral("Zem did not take a value of %1; it is kept locally until the next sync").arg(name));
    return 0;
}

int CKIVMetadataInterface::setString(const QString& name, const QString& key, const QString& value)
{
    return writeTyped(
        name, key, QStringLiteral("Unable to perform set string in RIS for %1"),
        [&](QString& etag) { return m_risInterface->setString(name, key, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setString(className, key, value, etag, synced);
        });
}

int CKIVMetadataInterface::setInteger(const QString& name, const QString& key, int value)
{
    return writeTyped(
        name, key, QStringLiteral("Unable to perform set integer in RIS for %1"),
        [&](QString& etag) { return m_risInterface->setInteger(name, key, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setInteger(className, key, value, etag, synced);
        });
}

int CKIVMetadataInterface::setBool(const QString& name, const QString& key, bool value)
{
    return writeTyped(
        name, key, QStringLiteral("Unable to perform set bool in RIS for %1"),
        [&](QString& etag) { return m_risInterface->setBool(name, key, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setBool(className, key, value, etag, synced);
        });
}

int CKIVMetadataInterface::setHIntent(const QString& name, const QString& key, const HSharedPtr& value)
{
    return writeTyped(
        name, key, QStringLiteral("Unable to perform set hintent in RIS for %1"),
        [&](QString& etag) { return m_risInterface->setHIntent(name, key, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setHIntent(className, key, value, etag, synced);
        });
}

int CKIVMetadataInterface::setHIntentList(const QString& name, const QString& key, const HIntentList& value)
{
    return writeTyped(
        name, key, QStringLiteral("Unable to perform set hintentlist in RIS for %1"),
        [&](QString& etag) { return m_risInterface->setHIntentList(name, key, value, etag); },
        [&](const QString& className, const QString& etag, bool synced) {
            return m_jsonInterface->setHIntentList(className, key, value, etag, synced);
        });
}

template <typename JsonSet, typename RisSet>
int CKIVMetadataInterface::writeWhole(CHIntent& object, const QString& className, const QString& failureText,
                                      JsonSet jsonSet, RisSet risSet)
{
    // Without an etag the mirror never refuses the write; it says which
    // members the write changed.
    QStringList changed;
    const int mirrored = jsonSet(&changed);
    object.removeMember(KEY_ETAG);
    object.removeMember(KEY_WRITE_SYNCED);
    object.removeMember(KEY_UNSYNCED_MEMBERS);
    QString etag;
    const int result = withRegistration([&] { return risSet(etag); });
    if (result == 0) {
        if (mirrored != 0) {
            KIV_ERROR(
                QStringLiteral("Zem took the whole %1 object, but %2").arg(className, localCopyFailure()));
            return LocalCopyNotWritten;
        }
        // Every member of the mirror's object reached the processor.
        m_jsonInterface->markSynced(className);
        updateEtag(className, etag);
        return 0;
    }
    KIV_ERROR(failureText);
    // Kept only when the mirror holds the object: the members the write
    // changed wait for the next synchronisation, the others stay the
    // processor's.
    if (mirrored != 0)
        return result;
    const int marked = m_jsonInterface->markUnsynced(className, changed);
    return marked != 0 ? result : 0;
}

int CKIVMetadataInterface::setQVToolsSettings(CHIntent& object)
{
    return writeWhole(
        object, QStringLiteral("CKIVSettingsData"), QStringLiteral("Unable to set QV Tools Settings in RIS"),
        [&](QStringList* changed) {
            return m_jsonInterface->setQVToolsSettings(CQVToolsSettingsNS(object), QString(), false, changed);
        },
        [&](QString& etag) { return m_risInterface->setQVToolsSettings(CQVToolsSettingsNS(object), etag); });
}

int CKIVMetadataInterface::setQVTools(CHIntent& object)
{
    return writeWhole(
        object, QStringLiteral("CKIVData"), QStringLiteral("Unable to set QV Tools in RIS"),
        [&](QStringList* changed) {
            return m_jsonInterface->setQVTools(CQVToolsNS(object), QString(), false, changed);
        },
        [&](QString& etag) { return m_risInterface->setQVTools(CQVToolsNS(object), etag); });
}

int CKIVMetadataInterface::setSystemInventory(const CHIntent& object)
{
    const CQVToolsSystemInventoryNS inventory(object);
    m_jsonInterface->setSystemInventory(inventory);
    QString etag;
    const int result = withRegistration([&] { return m_risInterface->setSystemInventory(inventory, etag); });
    if (result != 0)
        KIV_ERROR(QStringLiteral("Unable to set QV Tools System Inventory in RIS"));
    return result;
}

void CKIVMetadataInterface::setScheduleStatus(int code)
{
    m_jsonInterface->setScheduleStatus(code);
    QString etag;
    const int result = withRegistration([&] { return m_risInterface->setScheduleStatus(code, etag); });
    if (etag.isEmpty())
        KIV_ERROR(QStringLiteral("The ETAG value is Empty, not updated on DB"));
    afterOneKeyWrite(QStringLiteral("CKIVSettingsData"), QStringLiteral("Schedule.ScheduleStatus"), etag,
                     result);
}

int CKIVMetadataInterface::setAdditionalMessage(const QString& messageId, const QString& arguments,
                                                bool split)
{
    m_jsonInterface->setAdditionalMessage(messageId, arguments, split);
    return withRegistration(
        [&] { return m_risInterface->setAdditionalMessage(messageId, arguments, split); });
}

int CKIVMetadataInterface::resetRequestState()
{
    // The request was reset when its queue came; a queued run that Zem's
    // failure interrupted since keeps its message until a run ends.
    if (getString(SETTINGS_NAMESPACE, QStringLiteral("MessageID")) == messageIdText(kQueuedRunInterrupted)) {
        KIV_INFO(QStringLiteral("The queued run before was interrupted: the request state is kept"));
        return 0;
    }
    QString etag;
    if (m_risInterface->resetRequestState(etag) != 0)
        m_jsonInterface->markUnsynced(QStringLiteral("CKIVSettingsData"),
                                      {QStringLiteral("RequestStatus"), QStringLiteral("MessageID"),
                                       QStringLiteral("AdditionalMessageIDs"), QStringLiteral("UriBaseline"),
                                       QStringLiteral("UriBaselineVersion")});
    return m_jsonInterface->resetRequestState();
}

void CKIVMetadataInterface::clearSystemInventory()
{
    if (m_risInterface->clearSystemInventory() != 0)
        KIV_ERROR(QStringLiteral("Unable to clear System Inventory in RIS"));
    m_jsonInterface->clearSystemInventory();
}

void CKIVMetadataInterface::clearNamespace(const QString& name)
{
    m_jsonInterface->invalidate(namespaceClassName(name));
    m_risInterface->invalidateNamespace(name);
}

void CKIVMetadataInterface::updateEtag(const QString& className, const QString& etag)
{
    if (etag.isEmpty()) {
        KIV_ERROR(QStringLiteral("The ETAG value is Empty, not updated on DB"));
        return;
    }
    if (m_jsonInterface->getString(className, KEY_ETAG).compare(etag, Qt::CaseInsensitive) == 0) {
        KIV_INFO(QStringLiteral("The ETAG value has not changed, not updated on DB"));
        return;
    }
    m_jsonInterface->markSynced(className);
    m_jsonInterface->setString(className, KEY_ETAG, etag);
}
