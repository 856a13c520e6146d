// The class names, keys and settings children that the parts of
// CJsonInterface share.
#pragma once

#include <QString>
#include <QVector>

#include "model/hintent.h"

namespace jsonmirror {

const QString TOOL_CLASS = QStringLiteral("CKIVData");
const QString SETTINGS_CLASS = QStringLiteral("CKIVSettingsData");
const QString INVENTORY_CLASS = QStringLiteral("CSystemInventory");
const QString CONSOLE_CLASS = QStringLiteral("CYRData");

const QString KEY_ETAG = QStringLiteral("etag");
const QString KEY_WRITE_SYNCED = QStringLiteral("isWriteSynced");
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

}  // namespace jsonmirror
