// CJsonInterface: whole namespace objects between the mirror's files and the
// namespace objects, the refusal of a refresh while a file holds writes that
// did not reach the processor, and the system inventory.
#include <json/json.h>

#include <memory>
#include <string>

#include "logging/logger.h"
#include "namespaces/operatingsystemsettingsns.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "records/jsoninterface.h"
#include "records/jsoninterfacekeys.h"
#include "records/mirrorlock.h"
#include "rest/risadapter.h"

using namespace jsonmirror;

namespace {

// The keys of the tool's namespace, in the order they are written.
const QVector<Member>& toolKeys()
{
    static const QVector<Member> keys = {
        {QStringLiteral("ServiceState"), Text},
        {QStringLiteral("ServiceVersion"), Text},
        {QStringLiteral("Mode"), Text},
        {QStringLiteral("PollingIntervalInMinutes"), Integer},
        {QStringLiteral("OperationRequestor"), Text},
        {QStringLiteral("StagingDirectory"), Text},
        {QStringLiteral("IsSelfUpdate"), Bool},
        {QStringLiteral("QVLOQPID"), Integer},
        {QStringLiteral("LastBootUptime"), Text},
        {QStringLiteral("LastOperationTime"), Text},
        {QStringLiteral("Verify"), Text},
        {QStringLiteral("SelfUpdateStatus"), Text},
        {QStringLiteral("KIVCompName"), Text},
        {QStringLiteral("ID"), Text},
    };
    return keys;
}

// The settings' keys other than the four children and the install set.
const QVector<Member>& settingsKeys()
{
    static const QVector<Member> keys = {
        {QStringLiteral("AdditionalBaseline"), Text},
        {QStringLiteral("MessageID"), Text},
        {QStringLiteral("InstallOrStageOccurredViaMode"), Text},
        {QStringLiteral("RebootAllowed"), Bool},
        {QStringLiteral("RequestStatus"), Text},
        {QStringLiteral("SaveLogs"), Bool},
        {QStringLiteral("TpmByPassFlag"), Bool},
        {QStringLiteral("OperationMode"), Text},
        {QStringLiteral("UriBaseline"), Text},
        {QStringLiteral("StageRetryCount"), Integer},
        {QStringLiteral("StageRetryDelay"), Integer},
        {QStringLiteral("UriBaselineVersion"), Text},
        {QStringLiteral("DirectDeploy"), Bool},
        {QStringLiteral("EnableZemQueuedUpdates"), Bool},
        {QStringLiteral("WaitTimeInSeconds"), Integer},
        {QStringLiteral("UpdateSubOperationAllowed"), Text},
    };
    return keys;
}

void copyKeys(const QVector<Member>& keys, const CHIntent& source, CHIntent& target)
{
    for (const Member& member : keys)
        copyMember(source, target, member.name, member.kind);
}

// The object takes the file's members; its class name stays.
bool fill(CHIntent& object, const HSharedPtr& file)
{
    if (!file)
        return false;
    const QString className = object.className();
    object.assign(*file);
    object.setClassName(className);
    return true;
}

// The file marked synced, with a non-empty etag recorded.
void markSynced(CHIntent& file, const QString& etag)
{
    if (!etag.isEmpty())
        file.setString(KEY_ETAG, etag);
    file.setBool(KEY_WRITE_SYNCED, true);
}

}  // namespace

void CJsonInterface::getQVTools(CQVToolsNS& object) const
{
    if (!fill(object, load(TOOL_CLASS)))
        KIV_ERROR(QStringLiteral("Could not get the QV Tools values from DB"));
}

void CJsonInterface::getQVToolsSettings(CQVToolsSettingsNS& object) const
{
    if (!fill(object, load(SETTINGS_CLASS)))
        KIV_ERROR(QStringLiteral("Could not get the QV Tools Settings values from DB"));
}

void CJsonInterface::getYRData(COperatingSystemSettingsNS& object) const
{
    if (!fill(object, load(CONSOLE_CLASS)))
        KIV_ERROR(QStringLiteral("Could not get the YR NS values from DB"));
}

int CJsonInterface::refuseUnsynced(const QString& className, const QString& etag)
{
    ensureInitialized(className);
    if (etag.isNull() || getBool(className, KEY_WRITE_SYNCED))
        return 0;
    KIV_ERROR(
        QStringLiteral("The ETAG and isWriteSynced flags are not matching, invalidate the current write "
                       "operation and wait for sync"));
    return WriteNotSynced;
}

int CJsonInterface::setQVTools(const CHIntent& object, const QString& etag, bool /*isWriteSynced*/)
{
    CMirrorLock lock;
    if (const int refused = refuseUnsynced(TOOL_CLASS, etag))
        return refused;
    if (!CQVToolsNS::validate(object)) {
        KIV_ERROR(QStringLiteral("Setting data to KIV failed as data is not valid"));
        return 1;
    }
    const HSharedPtr file = load(TOOL_CLASS);
    if (!file)
        return 1;
    copyKeys(toolKeys(), object, *file);
    markSynced(*file, etag);
    return write(file, TOOL_CLASS) ? 0 : 1;
}

int CJsonInterface::setQVToolsSettings(const CHIntent& object, const QString& etag, bool /*isWriteSynced*/)
{
    CMirrorLock lock;
    if (const int refused = refuseUnsynced(SETTINGS_CLASS, etag))
        return refused;
    if (!CQVToolsSettingsNS::validate(object)) {
        KIV_ERROR(QStringLiteral("Setting data to KIV settings failed as data is not valid"));
        return 1;
    }
    const HSharedPtr file = load(SETTINGS_CLASS);
    if (!file)
        return 1;
    copyKeys(settingsKeys(), object, *file);
    for (const SettingsChild& child : settingsChildren()) {
        bool ok = false;
        const HSharedPtr given = object.getHIntent(child.key, ok);
        if (!given)
            continue;
        HSharedPtr stored = file->getHIntent(child.key, ok);
        if (!stored) {
            KIV_INFO(child.missingForObject);
            stored = HSharedPtr(new CHIntent(child.key));
        }
        copyChild(child, *given, *stored);
        file->setHIntent(child.key, stored, true);
    }
    // The install set replaces the file's, which may have come back from an
    // empty JSON array as a text list.
    bool ok = false;
    setObjectList(*file, KEY_INSTALL_SET, CRISAdapter::objectList(object, KEY_INSTALL_SET, ok));
    markSynced(*file, etag);
    return write(file, SETTINGS_CLASS) ? 0 : 1;
}

int CJsonInterface::setYRData(const CHIntent& object, const QString& etag, bool /*isWriteSynced*/)
{
    CMirrorLock lock;
    if (const int refused = refuseUnsynced(CONSOLE_CLASS, etag))
        return refused;
    if (!object.hasMember(QStringLiteral("BaselineUri"))) {
        KIV_ERROR(QStringLiteral("Setting data to YR failed as data is not valid"));
        return 1;
    }
    const HSharedPtr file = load(CONSOLE_CLASS);
    if (!file)
        return 1;
    copyMember(object, *file, QStringLiteral("ApplianceUri"), Text);
    copyMember(object, *file, QStringLiteral("BaselineUri"), Text);
    copyMember(object, *file, QStringLiteral("EnableZemQueuedUpdates"), Bool);
    for (const QString& key : {QStringLiteral("InstallState"), QStringLiteral("InstallSchedule")}) {
        bool ok = false;
        const HSharedPtr child = object.getHIntent(key, ok);
        if (child)
            file->setHIntent(key, child, true);
    }
    copyMember(object, *file, QStringLiteral("InstallType"), Text);
    markSynced(*file, etag);
    return write(file, CONSOLE_CLASS) ? 0 : 1;
}

int CJsonInterface::getSystemInventory(CHIntent& object)
{
    CMirrorLock lock;
    ensureInitialized(INVENTORY_CLASS);
    const HSharedPtr file = load(INVENTORY_CLASS);
    if (!file || !file->hasMember(QStringLiteral("ComponentInventory")))
        return 1;
    bool ok = false;
    for (const QString& key :
         {QStringLiteral("FailedDependencyComponents"), QStringLiteral("ComponentInventory")})
        setObjectList(object, key, CRISAdapter::objectList(*file, key, ok));
    copyMember(*file, object, QStringLiteral("IsInstallerSuccess"), Bool);
    copyMember(*file, object, QStringLiteral("hasFailedDependency"), Bool);
    copyMember(*file, object, QStringLiteral("HasOmittedComponents"), Bool);
    copyMember(*file, object, QStringLiteral("NodeStatus"), Text);
    copyMember(*file, object, QStringLiteral("RebootRequiredAfterDeploy"), Bool);
    for (const QString& key :
         {QStringLiteral("ComponentCount"), QStringLiteral("SoftwareAndDriverComponentCount"),
          QStringLiteral("FirmwareComponentCount")})
        object.setLongLong(key, file->getLongLong(key, ok));
    return 0;
}

int CJsonInterface::setSystemInventory(const CHIntent& object)
{
    const std::string text = object.toJson().toStdString();
    CMirrorLock lock;
    ensureInitialized(INVENTORY_CLASS);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    write(CHIntent::fromJsonValue(root), INVENTORY_CLASS);
    return 0;
}
