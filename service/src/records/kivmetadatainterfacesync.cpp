// CKIVMetadataInterface: the tool's registration as a provider, seeded from
// the mirror or from the initial-values files, and the namespaces copied
// between the processor and the mirror.
#include <functional>

#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/jsoninterface.h"
#include "records/jsoninterfacekeys.h"
#include "records/kivmetadatainterface.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

const QString TOOL_CLASS = QStringLiteral("CKIVData");
const QString SETTINGS_CLASS = QStringLiteral("CKIVSettingsData");
const QString CONSOLE_CLASS = QStringLiteral("CYRData");
const QString KEY_ETAG = QStringLiteral("etag");
const QString KEY_WRITE_SYNCED = QStringLiteral("isWriteSynced");
const QString KEY_UNSYNCED_MEMBERS = QStringLiteral("unsyncedMembers");
// The initial values of the settings namespace, beside TOOL_SCHEMA_FILE's.
const QString SETTINGS_SCHEMA_FILE = QStringLiteral("../data/KIVSettings_Sorn10.json");

// A refresh of the mirror always carries an etag, an empty one where the
// processor gave none, so that the mirror refuses it while it holds writes
// that did not reach the processor.
QString supplied(const QString& etag)
{
    return etag.isNull() ? QStringLiteral("") : etag;
}

void dropMarks(CHIntent& object)
{
    object.removeMember(KEY_ETAG);
    object.removeMember(KEY_WRITE_SYNCED);
    object.removeMember(KEY_UNSYNCED_MEMBERS);
    object.removeMember(jsonmirror::KEY_UNSYNCED_FORMER);
}

// One whole namespace refreshed into the mirror: its forced read, its check,
// its mirror write and its log lines.
struct Refresh {
    QString className;
    // The namespace, and its page for the gateway.
    QString name;
    QString page;
    std::function<int(CHIntent&, QString&)> read;
    std::function<bool(const CHIntent&)> validate;
    std::function<int(const CHIntent&, const QString&)> write;
    QString readFailed;
    QString synced;
    QString writeFailed;
};

}  // namespace

// -- registration ------------------------------------------------------------------

int CKIVMetadataInterface::readInitialValues(const QString& path, CHIntent& target)
{
    QString text;
    if (!CGlobal::readTextFile(text, path))
        return 1;
    const HSharedPtr values = CHIntent::fromJsonText(text);
    if (!values)
        return 1;
    const QString className = target.className();
    target.assign(*values);
    target.setClassName(className);
    return 0;
}

int CKIVMetadataInterface::seedPage(CHIntent& page, const QString& className, const QString& schemaFile,
                                    const std::function<int(CHIntent&, QString&)>& read,
                                    const std::function<bool(const CHIntent&)>& validate,
                                    const std::function<void(CHIntent&)>& local)
{
    QString etag;
    const int result = read(page, etag);
    if (result == 0 && validate(page)) {
        dropMarks(page);
        m_jsonInterface->layOverUnsynced(className, page);
        return 0;
    }
    // Only the processor's answer that it holds no such page (or holds one
    // that fails its check) lets the tool write the page whole: any other
    // failure is an outage, and the page it holds may carry the console's
    // newer values.
    if (result != 0 && result != CRedfishLib::NotFound && result != CRedfishLib::EmptyReply) {
        KIV_ERROR(QStringLiteral("The page of %1 could not be read from Zem (%2); nothing is registered")
                      .arg(className)
                      .arg(result));
        m_risInterface->adapter()->reportCommunicationFailure();
        return result;
    }
    // The processor lost the page: the local copy is the only copy left.
    page.clearMembers();
    if (m_jsonInterface->hasData(className)) {
        local(page);
        dropMarks(page);
        if (validate(page)) {
            KIV_WARN(
                QStringLiteral("Zem holds no valid page for %1; seeded from the local copy").arg(className));
            return 0;
        }
        page.clearMembers();
    }
    const QString path = m_risInterface->adapter()->dataFilePath(schemaFile);
    KIV_INFO(QStringLiteral("Zem holds no valid page for %1; seeded from %2").arg(className, path));
    if (readInitialValues(path, page) != 0) {
        KIV_INFO(QStringLiteral("Failed to read initial values from %1").arg(path));
        return 1;
    }
    dropMarks(page);
    m_jsonInterface->layOverUnsynced(className, page);
    return 0;
}

int CKIVMetadataInterface::seedNamespacePage(const QString& name, CHIntent& page,
                                             const std::function<int(CHIntent&, QString&)>& read)
{
    if (name == TOOL_NAMESPACE)
        return seedPage(page, TOOL_CLASS, TOOL_SCHEMA_FILE, read, &CQVToolsNS::validate, [&](CHIntent& seed) {
            CQVToolsNS held;
            m_jsonInterface->getQVTools(held);
            seed.assign(held);
        });
    return seedPage(page, SETTINGS_CLASS, SETTINGS_SCHEMA_FILE, read, &CQVToolsSettingsNS::validate,
                    [&](CHIntent& seed) {
                        CQVToolsSettingsNS held;
                        m_jsonInterface->getQVToolsSettings(held);
                        seed.assign(held);
                    });
}

int CKIVMetadataInterface::seedEmptyPage(const QString& name, CHIntent& page)
{
    if (name == INVENTORY_NAMESPACE) {
        // The local copy's inventory, as the registration sends it.
        CQVToolsSystemInventoryNS held;
        m_jsonInterface->getSystemInventory(held);
        page.assign(held);
        return 0;
    }
    if (name != TOOL_NAMESPACE && name != SETTINGS_NAMESPACE)
        return 0;
    return seedNamespacePage(name, page, [](CHIntent&, QString&) { return int(CRedfishLib::EmptyReply); });
}

void CKIVMetadataInterface::installEmptyPageSeed()
{
    // The seed works on the two objects, not on this facade (which may be
    // copied and destroyed before them).
    CRISInterface* const rest = m_risInterface;
    CJsonInterface* const mirror = m_jsonInterface;
    if (rest && mirror)
        rest->setEmptyPageSeed([rest, mirror](const QString& name, CHIntent& page) {
            return CKIVMetadataInterface(rest, mirror, false).seedEmptyPage(name, page);
        });
}

int CKIVMetadataInterface::initialize(bool force)
{
    CQVToolsNS tools;
    CQVToolsSettingsNS settings;
    CQVToolsSystemInventoryNS inventory;
    CRISAdapter* adapter = m_risInterface->adapter();
    if (adapter->isRegistrationRefused()) {
        KIV_INFO(
            QStringLiteral("The registration already failed in this run; it is tried again by the next"));
        return 1;
    }
    if (m_jsonInterface->hasData(TOOL_CLASS)) {
        // No value of the mirror goes to the processor but those the tool
        // wrote and the processor has not taken: each page is seeded from
        // what the processor holds now.
        int seeded = seedNamespacePage(TOOL_NAMESPACE, tools, [&](CHIntent& page, QString& etag) {
            return adapter->getNamespace(QString(), page, etag);
        });
        if (seeded == 0)
            seeded = seedNamespacePage(SETTINGS_NAMESPACE, settings, [&](CHIntent& page, QString& etag) {
                return adapter->getNamespace(QStringLiteral("settings"), page, etag);
            });
        if (seeded != 0)
            return seeded;
        m_jsonInterface->getSystemInventory(inventory);
        const int result = adapter->registerProvider(tools, settings, inventory, force);
        // The cache holds the pages as read before the members were laid
        // over them.
        m_risInterface->invalidateNamespace(TOOL_NAMESPACE);
        m_risInterface->invalidateNamespace(SETTINGS_NAMESPACE);
        if (result == 0)
            for (const QString& className : {TOOL_CLASS, SETTINGS_CLASS})
                m_jsonInterface->markSynced(className);
        return result;
    }

    int result = 1;
    const QString toolPath = adapter->dataFilePath(TOOL_SCHEMA_FILE);
    KIV_INFO(QStringLiteral("qvkivschemafile: %1").arg(toolPath));
    if (readInitialValues(toolPath, tools) != 0) {
        KIV_INFO(QStringLiteral("Failed to read initial values from %1").arg(toolPath));
    } else {
        const QString settingsPath = adapter->dataFilePath(SETTINGS_SCHEMA_FILE);
        KIV_INFO(QStringLiteral("qvkivsettingsschemafiles: %1").arg(settingsPath));
        if (readInitialValues(settingsPath, settings) != 0)
            KIV_INFO(QStringLiteral("Failed to read initial values from %1").arg(settingsPath));
        else
            result = adapter->registerProvider(tools, settings, inventory, force);
    }
    // The mirror takes what the processor now holds; a page that could not
    // be read leaves its file as it was.
    QString etag;
    if (m_risInterface->getQVTools(tools, etag, true) == 0)
        m_jsonInterface->setQVTools(CQVToolsNS(tools), supplied(etag));
    if (m_risInterface->getQVToolsSettings(settings, etag, true) == 0)
        m_jsonInterface->setQVToolsSettings(CQVToolsSettingsNS(settings), supplied(etag));
    m_jsonInterface->setSystemInventory(inventory);
    return result;
}

QString CKIVMetadataInterface::getProviderType(const QString& name)
{
    QString etag;
    return getProviderType(name, etag);
}

QString CKIVMetadataInterface::getProviderType(const QString& name, QString& etag)
{
    KIV_INFO(QStringLiteral("Inside getQVKIVProviderType"));
    QString type;
    // Only the tool's namespace has a provider of its own.
    if (name != TOOL_NAMESPACE)
        return type;
    const int result = m_risInterface->getProviderType(type, etag);
    KIV_INFO(QStringLiteral("RetCode: %1").arg(result));
    // Read again only when the registration restored the provider.
    if (result == CRedfishLib::NotFound && initialize(true) == 0)
        m_risInterface->getProviderType(type, etag);
    return type;
}

// -- synchronisation ---------------------------------------------------------------

int CKIVMetadataInterface::syncFromRIS(bool tools, bool appliance, bool taskQueue, bool requestor)
{
    KIV_INFO(QStringLiteral("Inside syncFromRIS"));
    QString etag;
    const int result = m_risInterface->refreshNamespaces(false, false, taskQueue, requestor, etag);
    if (tools || appliance)
        return syncFromRISToDB(tools, appliance);
    return result;
}

int CKIVMetadataInterface::syncFromRISToDB(bool tools, bool appliance)
{
    KIV_INFO(QStringLiteral("Inside syncFromRISToDB"));
    QString etag;

    // The mirror kept members the tool wrote that the processor has not
    // taken: they go over what the processor holds now in one PATCH (the
    // registration, where the namespace is missing), and only then do they
    // count as synced. While they cannot be sent they stay, and the refresh
    // that follows keeps them again.
    auto sendUnsynced = [&](const Refresh& step, const CHIntent& held) {
        CHIntent body;
        if (!m_jsonInterface->layOverUnsynced(step.className, body)) {
            m_jsonInterface->markSynced(step.className);
            return true;
        }
        // A kept member whose value at the processor is neither the one it
        // had before the tool's write nor the kept one was set by the
        // console meanwhile: the kept value replaces it, and that is said.
        QStringList replaced;
        bool whole = false;
        for (const QString& path : m_jsonInterface->unsyncedMembers(step.className, whole)) {
            const QString former = m_jsonInterface->formerValue(step.className, path);
            const QString now = jsonmirror::valueText(held, path);
            const QString kept = jsonmirror::valueText(body, path);
            if (!former.isEmpty() && !now.isEmpty() && now != former && now != kept)
                replaced.append(QStringLiteral("%1 %2 (the console set %3)")
                                    .arg(path, kept.mid(2).left(256), now.mid(2).left(256)));
        }
        QString tag;
        const int sent = withRegistration(
            [&] { return m_risInterface->adapter()->writeNamespace(body, step.page, REST_OP_PATCH, tag); });
        m_risInterface->invalidateNamespace(step.name);
        if (sent != 0) {
            KIV_ERROR(
                QStringLiteral("In SyncFromRISToDB(): Unable to send the values kept locally to Zem (%1), "
                               "they are kept")
                    .arg(sent));
            return false;
        }
        KIV_INFO(QStringLiteral("In SyncFromRISToDB(): Sent the values kept locally to Zem: %1")
                     .arg(body.memberNames().join(QStringLiteral(", "))));
        if (!replaced.isEmpty()) {
            const QString text =
                QStringLiteral(
                    "Values this tool set while Zem could not be reached replaced the ones the "
                    "console set meanwhile: %1")
                    .arg(replaced.join(QStringLiteral("; ")));
            KIV_WARN(text);
            CGlobal::printToConsole(text, true);
        }
        m_jsonInterface->markSynced(step.className);
        return true;
    };
    auto refresh = [&](CHIntent& object, const Refresh& step) {
        int read = step.read(object, etag);
        if (read == CRedfishLib::NotFound && initialize(true) == 0)
            read = step.read(object, etag);
        // A failed read wrote nothing (the object holds what the cache held
        // before it): the file and its marks stay as they were, so that a
        // command that wrote nothing never sends the mirror over the
        // processor's newer values, nor takes an older page for a newer.
        if (read != 0 || !step.validate(object)) {
            KIV_ERROR(step.readFailed);
            return;
        }
        int result = step.write(object, supplied(etag));
        if (result == CJsonInterface::WriteNotSynced && sendUnsynced(step, object)) {
            if (step.read(object, etag) != 0 || !step.validate(object)) {
                KIV_ERROR(step.readFailed);
                return;
            }
            result = step.write(object, supplied(etag));
        }
        if (result == 0)
            KIV_INFO(step.synced);
        else
            KIV_ERROR(step.writeFailed);
    };

    if (tools) {
        CQVToolsNS toolState;
        refresh(
            toolState,
            {TOOL_CLASS, TOOL_NAMESPACE, QString(),
             [&](CHIntent& object, QString& tag) { return m_risInterface->getQVTools(object, tag, true); },
             &CQVToolsNS::validate,
             [&](const CHIntent& object, const QString& tag) {
                 return m_jsonInterface->setQVTools(CQVToolsNS(object), tag);
             },
             QStringLiteral("In SyncFromRISToDB(): Unable to read QVTOOLS NS, sync operation failed"),
             QStringLiteral("In SyncFromRISToDB(): Sync of QVTOOLS NS is successful"),
             QStringLiteral("In SyncFromRISToDB(): Unable to write QVTOOLS NS, DB operation failed")});
        CQVToolsSettingsNS settings;
        refresh(settings,
                {SETTINGS_CLASS, SETTINGS_NAMESPACE, QStringLiteral("settings"),
                 [&](CHIntent& object, QString& tag) {
                     return m_risInterface->getQVToolsSettings(object, tag, true);
                 },
                 &CQVToolsSettingsNS::validate,
                 [&](const CHIntent& object, const QString& tag) {
                     return m_jsonInterface->setQVToolsSettings(CQVToolsSettingsNS(object), tag);
                 },
                 QStringLiteral(
                     "In SyncFromRISToDB(): Unable to read QVTOOLS SETTINGS NS, sync operation failed"),
                 QStringLiteral("In SyncFromRISToDB(): Sync of QVTOOLS SETTINGS NS is successful"),
                 QStringLiteral(
                     "In SyncFromRISToDB(): Unable to write QVTOOLS SETTINGS NS, DB operation failed")});
        etag.clear();
    }

    if (appliance) {
        COperatingSystemSettingsNS console;
        m_risInterface->getYRData(console, etag, true);
        // Without an etag the console's namespace was not read; its file's
        // mark stays as it was.
        if (etag.isEmpty()) {
            KIV_ERROR(QStringLiteral("In SyncFromRISToDB(): Unable to read YR NS, sync operation failed"));
        } else {
            // The tool never sends the console's page from the mirror: a file
            // an earlier version left marked not synced takes the refresh.
            if (m_jsonInterface->setYRData(console, etag) == CJsonInterface::WriteNotSynced) {
                m_jsonInterface->markSynced(CONSOLE_CLASS);
                m_jsonInterface->setYRData(console, etag);
            }
            KIV_INFO(QStringLiteral("In SyncFromRISToDB(): Sync of YR NS is successful"));
        }
    }

    CQVToolsSystemInventoryNS inventory;
    // An inventory the tool wrote that the processor has not taken goes over
    // the processor's older one, and only then counts as synced.
    if (isInventoryKept()) {
        m_jsonInterface->getSystemInventory(inventory);
        const int sent =
            withRegistration([&] { return m_risInterface->setSystemInventory(inventory, etag); });
        if (sent != 0) {
            KIV_ERROR(QStringLiteral("In SyncFromRISToDB(): Unable to send the System Inventory kept locally "
                                     "to Zem (%1), it is kept")
                          .arg(sent));
            return sent;
        }
        KIV_INFO(QStringLiteral("In SyncFromRISToDB(): Sent the System Inventory kept locally to Zem"));
        m_jsonInterface->setSystemInventory(inventory);
        return 0;
    }
    const int result =
        withRegistration([&] { return m_risInterface->getSystemInventory(inventory, etag, true); });
    // A failed read keeps the mirror's inventory: the default object in its
    // place would also empty the processor's copy at the next registration.
    if (result == 0)
        m_jsonInterface->setSystemInventory(inventory);
    else
        KIV_ERROR(
            QStringLiteral("In SyncFromRISToDB(): Unable to read System Inventory NS, the local "
                           "inventory is kept"));
    return result;
}

int CKIVMetadataInterface::syncYRToQVTools(bool force)
{
    QString etag;
    const int result = m_risInterface->syncYRToQVTools(etag, force);
    if (result != 0) {
        KIV_ERROR(QStringLiteral("Unable to sync YR to QV Tools in RIS"));
        return result;
    }
    // A page that could not be read leaves its file as it was.
    CQVToolsNS tools;
    if (m_risInterface->getQVTools(tools, etag, true) == 0)
        m_jsonInterface->setQVTools(tools, supplied(etag));
    CQVToolsSettingsNS settings;
    const int read = m_risInterface->getQVToolsSettings(settings, etag, true);
    if (read == 0)
        m_jsonInterface->setQVToolsSettings(settings, supplied(etag));
    m_jsonInterface->setScheduleStatus(m_risInterface->getScheduleStatus());
    return read;
}

int CKIVMetadataInterface::syncQVToolsToYR(bool shortForm, bool wholeResource)
{
    QString etag;
    const int pushed = m_risInterface->syncQVToolsToYR(etag, shortForm, wholeResource);
    if (pushed != 0)
        KIV_ERROR(QStringLiteral("Unable to sync QV Tools to YR in Quenlo mode in RIS"));
    // A page that could not be read leaves its file as it was.
    COperatingSystemSettingsNS console;
    if (m_risInterface->getYRData(console, etag, true) == 0)
        m_jsonInterface->setYRData(console, supplied(etag));
    CQVToolsSettingsNS settings;
    const int read = m_risInterface->getQVToolsSettings(settings, etag, true);
    if (read == 0)
        m_jsonInterface->setQVToolsSettings(settings, supplied(etag));
    // The console's change of its request reaches the caller, which ends its
    // own request on it.
    if (pushed == CRISInterface::StateChangedInServerSettings)
        return pushed;
    return read;
}
