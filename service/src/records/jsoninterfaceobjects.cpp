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

// The namespace's keys copied from the object into the file, save the paths
// kept for the next synchronisation.
void copyKeys(const QVector<Member>& keys, const CHIntent& source, CHIntent& target, const QStringList& kept)
{
    // Kept paths are passed over before copyMember is reached, because it writes the getter's
    // failure value for a member the source lacks and would overwrite a kept value in that case
    // too.
    for (const Member& member : keys)
        if (!listed(kept, member.name))
            copyMember(source, target, member.name, member.kind);
}

// The settings' keys, children and install set copied into the file, save
// the paths kept.
void copySettings(const CHIntent& object, CHIntent& file, const QStringList& kept)
{
    copyKeys(settingsKeys(), object, file, kept);
    // A child is merged member by member, so with "RebootOptions.Action" kept the file holds on to
    // its action while "RebootOptions.DelaySeconds" still comes from the object. A child the
    // object lacks leaves the file's child as it is.
    for (const SettingsChild& child : settingsChildren()) {
        bool ok = false;
        const HSharedPtr given = object.getHIntent(child.key, ok);
        if (!given)
            continue;
        HSharedPtr stored = file.getHIntent(child.key, ok);
        // A child made here becomes part of the file only through the setHIntent below the loop.
        // Members that are kept stay absent from it.
        if (!stored) {
            KIV_INFO(child.missingForObject);
            stored = HSharedPtr(new CHIntent(child.key));
        }
        for (const Member& member : child.members)
            if (!listed(kept, child.key + QLatin1Char('.') + member.name))
                copyMember(*given, *stored, member.name, member.kind);
        file.setHIntent(child.key, stored, true);
    }
    // The install set replaces the file's, which may have come back from an
    // empty JSON array as a text list.
    bool ok = false;
    if (!listed(kept, KEY_INSTALL_SET))
        setObjectList(file, KEY_INSTALL_SET, CRISAdapter::objectList(object, KEY_INSTALL_SET, ok));
}

// The object takes the file's members; its class name stays.
bool fill(CHIntent& object, const HSharedPtr& file)
{
    if (!file)
        return false;
    // Read before the assign and set again after it, so that the object's own name survives
    // whatever the assign does to it.
    const QString className = object.className();
    object.assign(*file);
    object.setClassName(className);
    return true;
}

}  // namespace

void CJsonInterface::getQVTools(CQVToolsNS& object) const
{
    // The method returns nothing, so a file that cannot be loaded shows only in the log and the
    // object keeps the members it came with.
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
    // A null etag stands for the tool's own write, which is not refused here. An empty etag that
    // is not null counts as a refresh and needs the synced flag.
    if (etag.isNull() || getBool(className, KEY_WRITE_SYNCED))
        return 0;
    KIV_ERROR(
        QStringLiteral("The ETAG and isWriteSynced flags are not matching, invalidate the current write "
                       "operation and wait for sync"));
    return WriteNotSynced;
}

// Returns 0 when the object was stored in full, 1 when it was not valid, had no file or could not
// be written, and WriteNotSynced when a refresh was refused or took only part of the members. The
// last case does not tell whether the file was written. The paths in changed have the form that
// markUnsynced takes as its members.
int CJsonInterface::setNamespace(const QString& className, const CHIntent& object, const QString& etag,
                                 QStringList* changed)
{
    // Held from the load to the write, so that the file written back is based on the one that was
    // read and checked.
    CMirrorLock lock;
    ensureInitialized(className);
    const bool refresh = !etag.isNull();
    const HSharedPtr current = load(className);
    bool whole = false;
    const QStringList kept = current ? unsyncedOf(*current, whole) : QStringList();
    // A file that holds its whole namespace for the next synchronisation
    // takes nothing of the processor's.
    if (refresh && (whole || !current) && refuseUnsynced(className, etag) != 0)
        return WriteNotSynced;
    const bool tool = className == TOOL_CLASS;
    // Validation comes before the first change to the loaded file, so a rejected object leaves
    // nothing half copied.
    if (tool ? !CQVToolsNS::validate(object) : !CQVToolsSettingsNS::validate(object)) {
        KIV_ERROR(tool ? QStringLiteral("Setting data to KIV failed as data is not valid")
                       : QStringLiteral("Setting data to KIV settings failed as data is not valid"));
        return 1;
    }
    if (!current) {
        noFile(className);
        return 1;
    }
    // The tool's own write changes every member it carries; a refresh every
    // member but those the tool wrote and the processor has not taken.
    const QStringList skipped = refresh ? kept : QStringList();
    const QStringList paths = namespacePaths(className);
    // The copying below changes the loaded file in place, so the old values have to be taken as
    // texts first. Each entry has the index of its path, which the comparison afterwards relies
    // on.
    QStringList before;
    if (changed)
        for (const QString& path : paths)
            before.append(valueText(*current, path));
    if (tool)
        copyKeys(toolKeys(), object, *current, skipped);
    else
        copySettings(object, *current, skipped);
    // Only real differences are reported: a "Mode" written with the text it already had gives the
    // same "s:" text and is left out, while a member the file lacked before counts as changed. The
    // list is filled before the write, so it means something only when the call succeeds.
    if (changed)
        for (int i = 0; i < paths.size(); ++i)
            if (valueText(*current, paths.at(i)) != before.at(i))
                changed->append(paths.at(i));
    // While members are kept, the etag, the synced flag and the unsynced list all stay as they
    // were. Marking the file synced here would make the next refresh overwrite the kept members.
    // The tool's own write leaves these entries alone as well.
    const bool keeping = refresh && !skipped.isEmpty();
    if (refresh && !keeping) {
        // An empty etag still marks the file synced but does not wipe the etag stored earlier.
        if (!etag.isEmpty())
            current->setString(KEY_ETAG, etag);
        current->setBool(KEY_WRITE_SYNCED, true);
        current->removeMember(KEY_UNSYNCED_MEMBERS);
        current->removeMember(KEY_UNSYNCED_FORMER);
    }
    if (!write(current, className))
        return 1;
    // The other members are stored by now, yet a refresh that kept some still answers
    // WriteNotSynced, so the caller learns that the file and the processor differ.
    if (!keeping)
        return 0;
    KIV_INFO(QStringLiteral("%1 took the other members from Zem; kept for the next sync: %2")
                 .arg(className, skipped.join(QStringLiteral(", "))));
    return WriteNotSynced;
}

int CJsonInterface::setQVTools(const CHIntent& object, const QString& etag, bool /*isWriteSynced*/,
                               QStringList* changed)
{
    return setNamespace(TOOL_CLASS, object, etag, changed);
}

int CJsonInterface::setQVToolsSettings(const CHIntent& object, const QString& etag, bool /*isWriteSynced*/,
                                       QStringList* changed)
{
    return setNamespace(SETTINGS_CLASS, object, etag, changed);
}

int CJsonInterface::setYRData(const CHIntent& object, const QString& etag, bool /*isWriteSynced*/)
{
    CMirrorLock lock;
    // This class has no list of kept paths here: a file marked not synced refuses the whole
    // refresh. The refusal check also runs ensureInitialized, so it has to come before the load.
    if (const int refused = refuseUnsynced(CONSOLE_CLASS, etag))
        return refused;
    // Only "BaselineUri" is required. The other plain members may be missing and are then written
    // with the getter's failure value.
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
    // These two children are replaced as a whole, unlike those of the settings, and one the object
    // lacks leaves the file's in place.
    for (const QString& key : {QStringLiteral("InstallState"), QStringLiteral("InstallSchedule")}) {
        bool ok = false;
        const HSharedPtr child = object.getHIntent(key, ok);
        if (child)
            file->setHIntent(key, child, true);
    }
    copyMember(object, *file, QStringLiteral("InstallType"), Text);
    if (!etag.isEmpty())
        file->setString(KEY_ETAG, etag);
    // Set after a write with a null etag too, whereas setNamespace sets it only for a refresh.
    file->setBool(KEY_WRITE_SYNCED, true);
    return write(file, CONSOLE_CLASS) ? 0 : 1;
}

int CJsonInterface::getSystemInventory(CHIntent& object)
{
    CMirrorLock lock;
    ensureInitialized(INVENTORY_CLASS);
    const HSharedPtr file = load(INVENTORY_CLASS);
    // Checked before anything is copied, so on a return of 1 the caller's object is unchanged.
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
    // The counts are copied as 64-bit values and not through copyMember, whose low32 would turn
    // 4294967297 into 1.
    for (const QString& key :
         {QStringLiteral("ComponentCount"), QStringLiteral("SoftwareAndDriverComponentCount"),
          QStringLiteral("FirmwareComponentCount")})
        object.setLongLong(key, file->getLongLong(key, ok));
    return 0;
}

int CJsonInterface::setSystemInventory(const CHIntent& object)
{
    // The object goes through its JSON text, so what is written is a new object built from that
    // text. Nothing of the stored inventory is read or merged.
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
