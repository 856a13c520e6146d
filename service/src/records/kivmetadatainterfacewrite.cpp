// CKIVMetadataInterface: the write road. Typed values go to the processor
// first and then to the mirror, which records the processor's etag and
// whether its write succeeded; whole objects, the inventory, the schedule
// status and additional messages go to the mirror first.
#include <QFileInfo>
#include <QRegularExpression>

#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/messageidtext.h"
#include "records/jsoninterface.h"
#include "records/jsoninterfacekeys.h"
#include "records/kivmetadatainterface.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

const QString KEY_ETAG = QStringLiteral("etag");
// The message of a queued run that Zem's failure ended early.
const int kQueuedRunInterrupted = 92;
const QString KEY_WRITE_SYNCED = QStringLiteral("isWriteSynced");
const QString KEY_UNSYNCED_MEMBERS = QStringLiteral("unsyncedMembers");
const QString INVENTORY_CLASS = QStringLiteral("CSystemInventory");

// A refresh of the mirror always carries an etag, an empty one where the
// processor gave none.
QString supplied(const QString& etag)
{
    return etag.isNull() ? QStringLiteral("") : etag;
}

}  // namespace

int CKIVMetadataInterface::withRegistration(const std::function<int()>& call, const QString& reload)
{
    const int result = call();
    if (result != CRedfishLib::NotFound)
        return result;
    // The registration sends the members the mirror holds for the next
    // synchronisation; its files then count as synced. A registration that
    // failed leaves the namespace missing: the call is not tried again.
    if (initialize(true) != 0)
        return result;
    // The cache may hold the value of the refused write; read the
    // namespace again so that the repeat compares with what the processor
    // holds now.
    if (!reload.isEmpty())
        m_risInterface->invalidateNamespace(reload);
    return call();
}

void CKIVMetadataInterface::afterOneKeyWrite(const QString& className, const QString& key,
                                             const QString& etag, int result, const QString& former)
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
        m_jsonInterface->markUnsynced(className, {key}, {{key, former}});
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
    const QString former = m_jsonInterface->valueAt(className, key);
    if (jsonSet(className, QString(), false) != 0)
        return result;
    afterOneKeyWrite(className, key, QString(), result, former);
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

bool CKIVMetadataInterface::heldPage(const QString& name, CHIntent& page) const
{
    if (!m_risInterface->isLoaded(name))
        return false;
    page = m_risInterface->getNamespaceObject(name);
    return true;
}

void CKIVMetadataInterface::layOverHeldPage(const QString& className, const QString& name,
                                            CHIntent& object) const
{
    CHIntent held;
    if (!heldPage(name, held))
        return;
    bool whole = false;
    const QStringList kept = m_jsonInterface->unsyncedMembers(className, whole);
    if (whole)
        return;
    for (const QString& path : jsonmirror::namespacePaths(className))
        if (!jsonmirror::listed(kept, path))
            jsonmirror::copyPath(held, object, path);
}

template <typename JsonSet, typename RisSet>
int CKIVMetadataInterface::writeWhole(CHIntent& object, const WholeObject& target, JsonSet jsonSet,
                                      RisSet risSet)
{
    const QString& className = target.className;
    // Only the members that differ from what the processor held when this
    // run read its page (and those kept from earlier writes) go to the
    // processor: the object was built on that page. Where this run has not
    // read it, what the local copy held before this write stands for it,
    // as the tool last synchronised it; the processor's other members may
    // be the console's newer values that the local copy has not seen yet (a
    // failed synchronisation, a local copy that could not be written).
    const bool local = m_jsonInterface->hasData(className);
    CHIntent page;
    const bool read = local && heldPage(target.name, page);
    // Without an etag the mirror never refuses the write; it says which
    // members the write changed.
    QMap<QString, QString> former;
    if (local)
        for (const QString& path : jsonmirror::namespacePaths(className))
            former.insert(
                path, read ? jsonmirror::valueText(page, path) : m_jsonInterface->valueAt(className, path));
    // A member outside the synchronised paths (IgnoreWarnings) that this
    // command changed goes to the processor too.
    QStringList unmirrored;
    if (local) {
        const QStringList paths = jsonmirror::namespacePaths(className);
        for (const QString& name : object.memberNames())
            if (name != KEY_ETAG && name != KEY_WRITE_SYNCED && name != KEY_UNSYNCED_MEMBERS &&
                name != jsonmirror::KEY_UNSYNCED_FORMER && !jsonmirror::listed(paths, name) &&
                paths
                    .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(name) +
                                               QStringLiteral("\\.")))
                    .isEmpty() &&
                jsonmirror::valueText(object, name) != m_jsonInterface->valueAt(className, name))
                unmirrored << name;
    }
    QStringList changed;
    const int mirrored = jsonSet(&changed);
    // The members that differ from the processor's page, whether or not
    // the local copy held them already.
    if (read) {
        changed.clear();
        for (const QString& path : jsonmirror::namespacePaths(className)) {
            const QString value = jsonmirror::valueText(object, path);
            if (!value.isNull() && value != former.value(path))
                changed << path;
        }
    }
    object.removeMember(KEY_ETAG);
    object.removeMember(KEY_WRITE_SYNCED);
    object.removeMember(KEY_UNSYNCED_MEMBERS);
    object.removeMember(jsonmirror::KEY_UNSYNCED_FORMER);
    QString etag;
    int result = 0;
    QStringList sent;
    bool whole = !local;
    if (local) {
        CHIntent body;
        QStringList kept = m_jsonInterface->unsyncedMembers(className, whole);
        if (whole)
            kept = jsonmirror::namespacePaths(className);
        m_jsonInterface->layOverUnsynced(className, body);
        for (const QString& path : changed + unmirrored)
            jsonmirror::copyPath(object, body, path);
        sent = kept + changed;
        sent.removeDuplicates();
        if (body.memberNames().isEmpty()) {
            KIV_INFO(
                QStringLiteral("The whole %1 object changes nothing; nothing is sent to Zem").arg(className));
        } else {
            // A processor that lost the page is registered again, from the
            // mirror, and the members are sent over that.
            result = withRegistration([&] {
                etag.clear();
                return m_risInterface->adapter()->writeNamespace(body, target.page, REST_OP_PATCH, etag);
            });
            m_risInterface->invalidateNamespace(target.name);
            if (result == 0)
                KIV_INFO(QStringLiteral("Sent to Zem in %1: %2")
                             .arg(className, body.memberNames().join(QStringLiteral(", "))));
        }
    } else {
        result = withRegistration([&] { return risSet(etag); });
    }
    if (result == 0) {
        if (mirrored != 0) {
            KIV_ERROR(
                QStringLiteral("Zem took the whole %1 object, but %2").arg(className, localCopyFailure()));
            return LocalCopyNotWritten;
        }
        if (whole) {
            // Every member of the mirror's object reached the processor.
            m_jsonInterface->markSynced(className);
            updateEtag(className, etag);
            if (!local)
                return 0;
        } else {
            m_jsonInterface->markTaken(className, sent);
        }
        // The local copy takes what the processor now holds: the members
        // sent, and the console's values of the others.
        QString tag;
        CHIntent held;
        if (target.read(held, tag) == 0 && target.validate(held))
            target.refresh(held, supplied(tag));
        return 0;
    }
    KIV_ERROR(target.failureText);
    // Kept only when the mirror holds the object: the members the write
    // would have sent wait for the next synchronisation, the others stay
    // the processor's.
    if (mirrored != 0)
        return result;
    const int marked = m_jsonInterface->markUnsynced(className, changed, former);
    return marked != 0 ? result : 0;
}

int CKIVMetadataInterface::setQVToolsSettings(CHIntent& object)
{
    const WholeObject target{
        QStringLiteral("CKIVSettingsData"),
        SETTINGS_NAMESPACE,
        QStringLiteral("settings"),
        QStringLiteral("Unable to set QV Tools Settings in RIS"),
        [&](CHIntent& page, QString& etag) { return m_risInterface->getQVToolsSettings(page, etag, true); },
        &CQVToolsSettingsNS::validate,
        [&](const CHIntent& page, const QString& etag) {
            return m_jsonInterface->setQVToolsSettings(CQVToolsSettingsNS(page), etag);
        }};
    return writeWhole(
        object, target,
        [&](QStringList* changed) {
            return m_jsonInterface->setQVToolsSettings(CQVToolsSettingsNS(object), QString(), false, changed);
        },
        [&](QString& etag) { return m_risInterface->setQVToolsSettings(CQVToolsSettingsNS(object), etag); });
}

int CKIVMetadataInterface::setQVTools(CHIntent& object)
{
    const WholeObject target{
        QStringLiteral("CKIVData"),
        TOOL_NAMESPACE,
        QString(),
        QStringLiteral("Unable to set QV Tools in RIS"),
        [&](CHIntent& page, QString& etag) { return m_risInterface->getQVTools(page, etag, true); },
        &CQVToolsNS::validate,
        [&](const CHIntent& page, const QString& etag) {
            return m_jsonInterface->setQVTools(CQVToolsNS(page), etag);
        }};
    return writeWhole(
        object, target,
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
    if (result != 0) {
        KIV_ERROR(QStringLiteral("Unable to set QV Tools System Inventory in RIS"));
        keepInventory();
    }
    return result;
}

void CKIVMetadataInterface::keepInventory()
{
    // The file is replaced whole by every inventory write: its mark goes
    // with the next one.
    if (m_jsonInterface->setBool(INVENTORY_CLASS, KEY_WRITE_SYNCED, false) == 0)
        KIV_WARN(
            QStringLiteral("Zem did not take the System Inventory; it is kept locally until the next sync"));
}

bool CKIVMetadataInterface::isInventoryKept() const
{
    // A file without the mark (every synchronised one) is Zem's copy.
    return m_jsonInterface->hasKey(INVENTORY_CLASS, KEY_WRITE_SYNCED) &&
           !m_jsonInterface->getBool(INVENTORY_CLASS, KEY_WRITE_SYNCED);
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
    const int result =
        withRegistration([&] { return m_risInterface->setAdditionalMessage(messageId, arguments, split); });
    // The message waits in the mirror for the next synchronisation.
    if (result != 0 && m_jsonInterface->hasData(QStringLiteral("CKIVSettingsData")))
        m_jsonInterface->markUnsynced(QStringLiteral("CKIVSettingsData"),
                                      {QStringLiteral("AdditionalMessageIDs")});
    return result;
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
    if (m_risInterface->clearSystemInventory() == 0) {
        m_jsonInterface->clearSystemInventory();
        return;
    }
    // The emptied inventory waits for the next synchronisation, which
    // would otherwise take Zem's older one back.
    KIV_ERROR(QStringLiteral("Unable to clear System Inventory in RIS"));
    m_jsonInterface->setSystemInventory(CQVToolsSystemInventoryNS());
    keepInventory();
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
