// The class names, keys and settings children that the parts of
// CJsonInterface share.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "model/hintent.h"

namespace jsonmirror {

const QString TOOL_CLASS = QStringLiteral("CKIVData");
const QString SETTINGS_CLASS = QStringLiteral("CKIVSettingsData");
const QString INVENTORY_CLASS = QStringLiteral("CSystemInventory");
const QString CONSOLE_CLASS = QStringLiteral("CYRData");

const QString KEY_ETAG = QStringLiteral("etag");
const QString KEY_WRITE_SYNCED = QStringLiteral("isWriteSynced");
// The members the tool wrote that the processor has not taken (a text list).
const QString KEY_UNSYNCED_MEMBERS = QStringLiteral("unsyncedMembers");
// Beside the list: the value each listed member had before the tool's write.
const QString KEY_UNSYNCED_FORMER = QStringLiteral("unsyncedFormer");
const QString KEY_SCHEDULE = QStringLiteral("Schedule");
const QString KEY_INSTALL_SET = QStringLiteral("InstallSet");
const QString KEY_ADDITIONAL_MESSAGE_IDS = QStringLiteral("AdditionalMessageIDs");
const QString KEY_MESSAGE_ID = QStringLiteral("MessageID");
const QString KEY_MESSAGE_ARGS = QStringLiteral("MessageArgs");

enum Kind { Bool, Integer, Text };

struct Member {
    QString name;
    Kind kind;
};

// One child of the settings: its members in copy order (the first one tells
// whether a child counts), and what is logged when the file has none, by the
// one-key write and by the whole-object write.
struct SettingsChild {
    QString key;
    QVector<Member> members;
    QString missingForKey;
    QString missingForObject;
};

inline const QVector<SettingsChild>& settingsChildren()
{
    static const QVector<SettingsChild> children = {
        {QStringLiteral("InstallationOptions"),
         {{QStringLiteral("Downgrade"), Bool},
          {QStringLiteral("FirmwareOnly"), Bool},
          {QStringLiteral("Rewrite"), Bool},
          {QStringLiteral("SoftwareOnly"), Bool}},
         QStringLiteral("installOptionsPtr is null"),
         QStringLiteral("installOpts is null")},
        {QStringLiteral("RebootOptions"),
         {{QStringLiteral("Action"), Text},
          {QStringLiteral("DelaySeconds"), Integer},
          {QStringLiteral("RebootMessage"), Text}},
         QStringLiteral("rebootPtr is null"),
         QStringLiteral("rebootPtr is null")},
        {QStringLiteral("OptionalComponents"),
         {{QStringLiteral("KZM"), Bool}, {QStringLiteral("SNMP"), Bool}, {QStringLiteral("WBEM"), Bool}},
         QStringLiteral("optionalPtr is null"),
         QStringLiteral("optionalCompsPtr is null")},
        {KEY_SCHEDULE,
         {{QStringLiteral("DateTime"), Text},
          {QStringLiteral("Recurrence"), Integer},
          {QStringLiteral("ScheduleType"), Text},
          {QStringLiteral("ScheduleStatus"), Text},
          {QStringLiteral("ScheduleOptions"), Text}},
         QStringLiteral("schedPtr is null"),
         QStringLiteral("schedPtr is null")},
    };
    return children;
}

// The keys of the tool's namespace, in the order they are written.
inline const QVector<Member>& toolKeys()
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
inline const QVector<Member>& settingsKeys()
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

inline const SettingsChild* settingsChild(const QString& key)
{
    for (const SettingsChild& child : settingsChildren()) {
        if (child.key == key)
            return &child;
    }
    return nullptr;
}

// The low 32 bits of an integer, as the files keep their integers.
inline int low32(qlonglong value)
{
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value)));
}

// One member copied with its kind's getter and setter: a member the source
// lacks is written with the getter's failure value; one the target holds with
// another type keeps its value.
inline void copyMember(const CHIntent& source, CHIntent& target, const QString& name, Kind kind)
{
    bool ok = false;
    switch (kind) {
        case Bool:
            target.setBool(name, source.getBool(name, ok));
            break;
        case Integer:
            target.setInt(name, low32(source.getLongLong(name, ok)));
            break;
        case Text:
            target.setString(name, source.getString(name, ok));
            break;
    }
}

// The members of a settings child copied from the source child into the target.
inline void copyChild(const SettingsChild& child, const CHIntent& source, CHIntent& target)
{
    for (const Member& member : child.members)
        copyMember(source, target, member.name, member.kind);
}

// An object list set on an object; a text list stored under the name (an
// empty JSON array reads back as one) is replaced.
inline bool setObjectList(CHIntent& object, const QString& name, const HIntentList& list)
{
    if (object.setHIntentList(name, list, true))
        return true;
    if (object.memberType(name) != QMetaType::QStringList)
        return false;
    object.removeMember(name);
    return object.setHIntentList(name, list, true);
}

// -- members by path ----------------------------------------------------------------
// A path names a member ("Mode") or one member of a settings child
// ("RebootOptions.Action"); the unsynced list of a file holds paths.

// The paths a whole-object write of the class copies, in the order it
// writes them: the tool's keys; the settings' keys, each child's members and
// the install set. Empty for another class.
QStringList namespacePaths(const QString& className);
// The list names the path, or the whole child that holds it.
bool listed(const QStringList& paths, const QString& path);
// The value at a path in a form that compares equal for equal values (the
// member's kind and JSON text); null when it is absent.
QString valueText(const CHIntent& object, const QString& path);
// The member at the path copied from the source onto the target with the
// source's type, the target's member of that name replaced; false when the
// source lacks it.
bool copyPath(const CHIntent& source, CHIntent& target, const QString& path);
// The paths a file lists as not taken by the processor; whole is set for a
// file marked not synced without a list. Empty for a synced file.
QStringList unsyncedOf(const CHIntent& file, bool& whole);

}  // namespace jsonmirror
