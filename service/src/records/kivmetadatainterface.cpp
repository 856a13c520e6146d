// CKIVMetadataInterface: construction, the routing of reads between the
// processor and the mirror, and the status queries and forwards.
#include "records/kivmetadatainterface.h"

#include "logging/logger.h"
#include "platform/constants.h"
#include "records/jsoninterface.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

// The namespaces read from the processor; every other one from the mirror.
bool readFromProcessor(const QString& name)
{
    // The comparison is case sensitive, so one of these names spelled in another case is read from
    // the mirror, as a class of that spelling.
    return name == TASK_QUEUE_NAMESPACE || name == CONSOLE_TASK_SETTINGS_NAMESPACE ||
           name == TASK_SETTINGS_NAMESPACE;
}

}  // namespace

// Neither pointer is checked or used here, and the methods dereference them without a test, so
// both must be non-null and outlive this facade and its copies.
CKIVMetadataInterface::CKIVMetadataInterface(CRISInterface* risInterface, CJsonInterface* jsonInterface,
                                             bool /*offlineEnvironment*/)
    : m_risInterface(risInterface), m_jsonInterface(jsonInterface)
{
}

// Nothing is deleted, because the two interfaces belong to someone else and copies of the facade
// may still be using them.
CKIVMetadataInterface::~CKIVMetadataInterface() = default;

QString CKIVMetadataInterface::namespaceClassName(const QString& name)
{
    if (name == TOOL_NAMESPACE)
        return QStringLiteral("CKIVData");
    if (name == SETTINGS_NAMESPACE)
        return QStringLiteral("CKIVSettingsData");
    if (name == INVENTORY_NAMESPACE)
        return QStringLiteral("CSystemInventory");
    if (name == SERVER_SETTINGS_NAMESPACE)
        return QStringLiteral("CYRData");
    // A name that is already a class name also ends up here: "CKIVData" stays "CKIVData", so
    // mapping twice does no harm.
    return name;
}

// -- reads -------------------------------------------------------------------------

int CKIVMetadataInterface::getInteger(const QString& name, const QString& key)
{
    if (readFromProcessor(name)) {
        // The processor call needs somewhere to put the etag, but a plain read has no use for it
        // and drops it on return. The name goes out unmapped here, since class names apply to the
        // mirror alone.
        QString etag;
        return m_risInterface->getInteger(name, key, etag);
    }
    return m_jsonInterface->getInteger(namespaceClassName(name), key);
}

bool CKIVMetadataInterface::getBool(const QString& name, const QString& key)
{
    if (readFromProcessor(name)) {
        QString etag;
        return m_risInterface->getBool(name, key, etag);
    }
    return m_jsonInterface->getBool(namespaceClassName(name), key);
}

QString CKIVMetadataInterface::getString(const QString& name, const QString& key)
{
    if (readFromProcessor(name)) {
        QString etag;
        return m_risInterface->getString(name, key, etag);
    }
    return m_jsonInterface->getString(namespaceClassName(name), key);
}

HSharedPtr CKIVMetadataInterface::getHIntent(const QString& name, const QString& key)
{
    if (readFromProcessor(name)) {
        QString etag;
        return m_risInterface->getHIntent(name, key, etag);
    }
    return m_jsonInterface->getHIntent(namespaceClassName(name), key);
}

HIntentList CKIVMetadataInterface::getHIntentList(const QString& name, const QString& key)
{
    if (readFromProcessor(name)) {
        QString etag;
        return m_risInterface->getHIntentList(name, key, etag);
    }
    return m_jsonInterface->getHIntentList(namespaceClassName(name), key);
}

bool CKIVMetadataInterface::hasKey(const QString& name, const QString& key)
{
    // The three names that the typed reads take from the processor are looked up in the mirror
    // here too. The answer therefore does not tell whether getInteger or getString will find the
    // key, and a true result does not rule out their exception.
    return m_jsonInterface->hasKey(namespaceClassName(name), key);
}

CQVToolsNS CKIVMetadataInterface::getQVTools()
{
    CQVToolsNS object;
    m_jsonInterface->getQVTools(object);
    // This has to follow the mirror read: the held page's synchronised members replace the
    // mirror's values, and in the reverse order older mirror values could cover them. The class
    // name finds the members waiting to be sent, which stay as they are; the namespace name finds
    // the held page.
    layOverHeldPage(QStringLiteral("CKIVData"), TOOL_NAMESPACE, object);
    return object;
}

CQVToolsSettingsNS CKIVMetadataInterface::getQVToolsSettings()
{
    CQVToolsSettingsNS object;
    m_jsonInterface->getQVToolsSettings(object);
    layOverHeldPage(QStringLiteral("CKIVSettingsData"), SETTINGS_NAMESPACE, object);
    return object;
}

COperatingSystemSettingsNS CKIVMetadataInterface::getYRData()
{
    COperatingSystemSettingsNS object;
    // No held page is laid over this object, so unlike the two above it shows the mirror's content
    // alone.
    m_jsonInterface->getYRData(object);
    return object;
}

int CKIVMetadataInterface::getSystemInventory(CHIntent& target)
{
    return m_jsonInterface->getSystemInventory(target);
}

QStringList CKIVMetadataInterface::getMessageId(const HIntentList& messages)
{
    QStringList ids;
    for (const HSharedPtr& message : messages) {
        // Null entries are passed over, since the next step dereferences the pointer.
        if (!message)
            continue;
        bool ok = false;
        const QString id = message->getString(QStringLiteral("MessageID"), ok);
        // Emptiness alone decides, and ok is not consulted. Entries with the ids "A", "", null and
        // "B" give "A", "B", so positions in the result need not match those in the input.
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

// -- the mirror's schedule ---------------------------------------------------------

int CKIVMetadataInterface::getScheduleStatus()
{
    return m_jsonInterface->getScheduleStatus();
}

bool CKIVMetadataInterface::isScheduleActive()
{
    return m_jsonInterface->isScheduleActive();
}

QString CKIVMetadataInterface::getScheduleStatusText()
{
    return m_jsonInterface->getScheduleStatusText();
}

QString CKIVMetadataInterface::getScheduleOption()
{
    return m_jsonInterface->getScheduleOption();
}

QString CKIVMetadataInterface::getScheduledDateTime()
{
    const QString dateTime = m_jsonInterface->getScheduledDateTime();
    if (dateTime.isEmpty()) {
        KIV_ERROR(QStringLiteral("Unable to read scheduled date-time from DB"));
        return QString();
    }
    return dateTime;
}

QString CKIVMetadataInterface::scheduleStatusName(int code)
{
    // The lookup is static on both sides and needs neither interface object.
    return CRISInterface::scheduleStatusName(code);
}

// -- the processor's state ---------------------------------------------------------

QString CKIVMetadataInterface::getOperationMode()
{
    QString mode;
    // The call's result is not looked at; if it leaves the string untouched, the caller gets an
    // empty mode.
    m_risInterface->getOperationMode(mode);
    KIV_INFO(QStringLiteral("operation mode: %1").arg(mode));
    return mode;
}

QString CKIVMetadataInterface::getZemDateTime()
{
    QString etag;
    const QString now = m_risInterface->getZemDateTime(etag);
    // The failure is only logged, so the caller still has to test for an empty string.
    if (now.isEmpty())
        KIV_ERROR(QStringLiteral("Unable to query current Zem time from DB"));
    return now;
}

int CKIVMetadataInterface::checkZemQueuedUpdates()
{
    const int mode = m_risInterface->checkZemQueuedUpdates();
    // An unreadable queue does not end the call: the settled message is still handled below and
    // this same code is returned.
    if (mode == CRISInterface::QueueUnreadable)
        KIV_ERROR(QStringLiteral("Unable to check update mode from RIS"));
    // A queued run that did not reach its end left its message behind.
    const QString settled = m_risInterface->settledQueueMessage();
    // The empty test comes first so that a recorded "MessageID" is not overwritten with nothing.
    // The write goes through setString and reaches both copies. A processor refusal that the
    // mirror keeps for later gives 0 and no warning, while LocalCopyNotWritten (131) does warn
    // although the processor took the value. Neither outcome changes the returned mode.
    if (!settled.isEmpty() && setString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"), settled) != 0)
        KIV_WARN(QStringLiteral("The queued run's message %1 was not recorded").arg(settled));
    return mode;
}

int CKIVMetadataInterface::getQueuedUpdateStatus()
{
    return m_risInterface->getQueuedUpdateStatus();
}

bool CKIVMetadataInterface::hasQueuedTasks()
{
    return m_risInterface->hasQueuedTasks();
}

bool CKIVMetadataInterface::isQueuedUpdateInProgress()
{
    return m_risInterface->isQueuedUpdateInProgress();
}

bool CKIVMetadataInterface::isManagedByHFM()
{
    return m_risInterface->isManagedByHFM();
}

int CKIVMetadataInterface::getZemVersion(int& generation, float& firmwareVersion, bool ownChannel)
{
    // Both references are handed on untouched, so their content after a failed call is whatever
    // the processor interface left there.
    return m_risInterface->getZemVersion(generation, firmwareVersion, ownChannel);
}

bool CKIVMetadataInterface::validateServerSettings()
{
    // The result code becomes a yes or no: 0 gives true and any other code false, so the caller
    // cannot tell one failure from another.
    return m_risInterface->validateServerSettings() == 0;
}

int CKIVMetadataInterface::readServerTaskSettings()
{
    return m_risInterface->readServerTaskSettings();
}

int CKIVMetadataInterface::gatherOfflineLogs(const QString& baseDirectory, const QString& name,
                                             const CRISInterface::LogArchiveStep& archiveStep)
{
    return m_risInterface->gatherOfflineLogs(baseDirectory, name, archiveStep);
}

// -- credentials and version -------------------------------------------------------

int CKIVMetadataInterface::checkZemVersion()
{
    return m_risInterface->adapter()->checkZemVersion();
}

void CKIVMetadataInterface::setZemCredentials(const QString& userName, const QString& password)
{
    // This is the one credential call here without a result, so the caller learns nothing from it
    // about whether the credentials work.
    m_risInterface->adapter()->setZemCredentials(userName, password);
}

int CKIVMetadataInterface::updateZemCredentials(const QString& userName, const QString& password)
{
    return m_risInterface->adapter()->updateZemCredentials(userName, password);
}

int CKIVMetadataInterface::loadZemCredentials()
{
    return m_risInterface->adapter()->loadZemCredentials();
}

int CKIVMetadataInterface::reloadZemCredentials()
{
    return m_risInterface->adapter()->reloadZemCredentials();
}

int CKIVMetadataInterface::removeZemCredentials()
{
    return m_risInterface->adapter()->removeZemCredentials();
}
