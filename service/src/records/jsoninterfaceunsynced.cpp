// CJsonInterface: the members a file holds for the next synchronisation (the
// tool's writes the processor has not taken), listed by path, marked and
// taken off again, and laid over an object that goes to the processor.
#include <json/json.h>

#include <memory>
#include <string>

#include "logging/logger.h"
#include "records/jsoninterface.h"
#include "records/jsoninterfacekeys.h"
#include "records/mirrorlock.h"

namespace jsonmirror {

namespace {

// "Child.Member" split at its dot; false for a plain member's name.
bool splitPath(const QString& path, QString& child, QString& member)
{
    // The first dot decides, so "A.B.C" gives "A" and "B.C", and the callers that recurse split
    // the rest again. A text that starts with a dot counts as a plain name.
    const int dot = path.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    child = path.left(dot);
    member = path.mid(dot + 1);
    return true;
}

HSharedPtr childOf(const CHIntent& object, const QString& name)
{
    bool ok = false;
    return object.getHIntent(name, ok);
}

// An object's JSON text with its keys in order, so that equal objects give
// equal texts whatever order their members were set in.
QString canonical(const CHIntent& object)
{
    const std::string text = object.toJson().toStdString();
    Json::Value root;
    Json::CharReaderBuilder reader;
    std::string errors;
    const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    // A text that does not parse is returned as it is, so it can still be compared, though then
    // the order of its members matters.
    if (!parser->parse(text.data(), text.data() + text.size(), &root, &errors))
        return QString::fromStdString(text);
    // Json::Value holds the members of an object sorted by key, and the empty indentation puts all
    // on one line: {"b":1,"a":2} becomes {"a":2,"b":1}.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return QString::fromStdString(Json::writeString(writer, root));
}

}  // namespace

QStringList namespacePaths(const QString& className)
{
    // The settings give 32 paths: 16 plain keys, then 15 members such as
    // "InstallationOptions.Downgrade", then the install set. They must cover what copyKeys and
    // copySettings write, or setNamespace would miss a change.
    QStringList paths;
    if (className == TOOL_CLASS) {
        for (const Member& member : toolKeys())
            paths.append(member.name);
    } else if (className == SETTINGS_CLASS) {
        for (const Member& member : settingsKeys())
            paths.append(member.name);
        for (const SettingsChild& child : settingsChildren())
            for (const Member& member : child.members)
                paths.append(child.key + QLatin1Char('.') + member.name);
        paths.append(KEY_INSTALL_SET);
    }
    return paths;
}

bool listed(const QStringList& paths, const QString& path)
{
    // With "RebootOptions" in the list, "RebootOptions.Action" is listed too. The reverse does not
    // hold: a listed member does not make its child listed.
    if (paths.contains(path))
        return true;
    QString child, member;
    return splitPath(path, child, member) && paths.contains(child);
}

QString valueText(const CHIntent& object, const QString& path)
{
    QString childName, memberName;
    if (splitPath(path, childName, memberName)) {
        const HSharedPtr child = childOf(object, childName);
        return child ? valueText(*child, memberName) : QString();
    }
    if (!object.hasMember(path))
        return QString();
    bool ok = false;
    const int type = object.memberType(path);
    // The prefix keeps kinds apart, so the number 1 ("i:1") differs from the text "1" ("s:1"). All
    // integer types share "i:", because the same number may be held as an Int on one side and a
    // LongLong on the other.
    switch (type) {
        case QMetaType::Bool:
            return object.getBool(path, ok) ? QStringLiteral("b:true") : QStringLiteral("b:false");
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return QStringLiteral("i:") + QString::number(object.getLongLong(path, ok));
        case QMetaType::Double:
            return QStringLiteral("d:") + CHIntent::formatDouble(object.getDouble(path, ok));
        case QMetaType::QString:
            return QStringLiteral("s:") + object.getString(path, ok);
        case QMetaType::QStringList: {
            // An empty JSON array reads back as a text list.
            const QStringList list = object.getStringList(path, ok);
            // An empty text list gives the same "l:[]" as an empty object list below, so an empty
            // install set does not look changed after it was read back from JSON.
            return list.isEmpty() ? QStringLiteral("l:[]") : QStringLiteral("t:") + list.join(QChar(0x1f));
        }
        default:
            break;
    }
    if (type == CHIntent::hintentTypeId()) {
        const HSharedPtr child = childOf(object, path);
        return child ? QStringLiteral("o:") + canonical(*child) : QStringLiteral("o:null");
    }
    if (type == CHIntent::hintentListTypeId()) {
        QStringList items;
        for (const HSharedPtr& item : object.getHIntentList(path, ok))
            items.append(item ? canonical(*item) : QStringLiteral("null"));
        return QStringLiteral("l:[") + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    // For a type not handled above only its number is given, so a change of value within that type
    // does not show.
    return QStringLiteral("?:") + QString::number(type);
}

bool copyPath(const CHIntent& source, CHIntent& target, const QString& path)
{
    QString childName, memberName;
    if (splitPath(path, childName, memberName)) {
        const HSharedPtr from = childOf(source, childName);
        if (!from || !from->hasMember(memberName))
            return false;
        // The target's child is cloned and the clone is set in its place. Its other members are
        // kept, and the child object held before is not altered for anyone who still shares it.
        const HSharedPtr held = childOf(target, childName);
        const HSharedPtr into(held ? held->clone() : new CHIntent(childName));
        copyPath(*from, *into, memberName);
        target.removeMember(childName);
        target.setHIntent(childName, into, true);
        return true;
    }
    // Checked before the target is touched, so a member the source lacks leaves the target's own
    // value standing.
    if (!source.hasMember(path))
        return false;
    bool ok = false;
    const int type = source.memberType(path);
    // A setter leaves a member of another type as it is, so the old member has to go first for the
    // source's type to win.
    target.removeMember(path);
    switch (type) {
        case QMetaType::Bool:
            return target.setBool(path, source.getBool(path, ok));
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return target.setLongLong(path, source.getLongLong(path, ok));
        case QMetaType::Double:
            return target.setDouble(path, source.getDouble(path, ok));
        case QMetaType::QString:
            return target.setString(path, source.getString(path, ok));
        case QMetaType::QStringList:
            return target.setStringList(path, source.getStringList(path, ok));
        default:
            break;
    }
    if (type == CHIntent::hintentTypeId())
        return target.setHIntent(path, childOf(source, path), true);
    if (type == CHIntent::hintentListTypeId())
        return target.setHIntentList(path, source.getHIntentList(path, ok), true);
    return false;
}

QStringList unsyncedOf(const CHIntent& file, bool& whole)
{
    whole = false;
    bool ok = false;
    // The flag must be both readable and true, so a file without a readable flag counts as not
    // synced. A list left behind in a synced file is ignored.
    if (file.getBool(KEY_WRITE_SYNCED, ok) && ok)
        return QStringList();
    // Without a list of names (an earlier version's file, or one edited by
    // hand) nothing tells which members are kept: the whole namespace is.
    if (!file.hasMember(KEY_UNSYNCED_MEMBERS) ||
        file.memberType(KEY_UNSYNCED_MEMBERS) != QMetaType::QStringList) {
        whole = true;
        return QStringList();
    }
    return file.getStringList(KEY_UNSYNCED_MEMBERS, ok);
}

}  // namespace jsonmirror

using namespace jsonmirror;

QStringList CJsonInterface::unsyncedMembers(const QString& className, bool& whole) const
{
    whole = false;
    const HSharedPtr file = load(className);
    // A missing file gives the same answer as a synced one: an empty list and whole set to false.
    return file ? unsyncedOf(*file, whole) : QStringList();
}

QString CJsonInterface::valueAt(const QString& className, const QString& path) const
{
    const HSharedPtr file = load(className);
    // The null text stands for a missing file as well as for an absent member.
    return file ? valueText(*file, path) : QString();
}

QString CJsonInterface::formerValue(const QString& className, const QString& path) const
{
    const HSharedPtr file = load(className);
    if (!file)
        return QString();
    bool ok = false;
    const HSharedPtr former = file->getHIntent(KEY_UNSYNCED_FORMER, ok);
    // The path is used here as one flat key, dot included, just as markUnsynced stored it. It is
    // not split into child and member.
    return former ? former->getString(path, ok) : QString();
}

int CJsonInterface::markUnsynced(const QString& className, const QStringList& members,
                                 const QMap<QString, QString>& former)
{
    // Without this return an empty call would mark a synced file as not synced with nothing
    // listed.
    if (members.isEmpty())
        return 0;
    CMirrorLock lock;
    const HSharedPtr file = load(className);
    if (!file) {
        noFile(className);
        return 1;
    }
    bool whole = false;
    QStringList paths = unsyncedOf(*file, whole);
    // A file that already holds its whole namespace gets no list, since a list would narrow what
    // is kept to the members named in it.
    if (!whole) {
        bool ok = false;
        const HSharedPtr held = file->getHIntent(KEY_UNSYNCED_FORMER, ok);
        const HSharedPtr values(held ? held->clone() : new CHIntent(KEY_UNSYNCED_FORMER));
        bool known = false;
        for (const QString& member : members) {
            // A member listed already keeps its first former value. If "Mode" goes from A to B and
            // later to C before a synchronisation, the former value stays that of A, the last one
            // the processor is known to have held. Duplicates within members are dropped here too.
            if (listed(paths, member))
                continue;
            paths.append(member);
            // What the processor held before: a later synchronisation tells
            // the console's change of the member from this value.
            values->removeMember(member);
            // Any value left from an earlier listing has just been removed, so a member given
            // without a former text ends up with none and not with an outdated one.
            if (!former.value(member).isEmpty()) {
                values->setString(member, former.value(member));
                known = true;
            }
        }
        file->removeMember(KEY_UNSYNCED_MEMBERS);
        file->setStringList(KEY_UNSYNCED_MEMBERS, paths);
        // Written when there is a new value or when an object was there before, since entries may
        // have been removed from it. Otherwise no empty object is added to the file.
        if (known || held) {
            file->removeMember(KEY_UNSYNCED_FORMER);
            file->setHIntent(KEY_UNSYNCED_FORMER, values, true);
        }
    }
    file->setBool(KEY_WRITE_SYNCED, false);
    KIV_INFO(QStringLiteral("Kept for the next sync in %1: %2")
                 .arg(className, members.join(QStringLiteral(", "))));
    return write(file, className) ? 0 : 1;
}

int CJsonInterface::markTaken(const QString& className, const QStringList& members)
{
    CMirrorLock lock;
    const HSharedPtr file = load(className);
    if (!file)
        return 0;
    bool whole = false;
    QStringList paths = unsyncedOf(*file, whole);
    // Single members cannot be taken off a file that holds its whole namespace; that file is left
    // as it is until a call such as markSynced clears it.
    if (whole || paths.isEmpty())
        return 0;
    const int before = paths.size();
    for (const QString& member : members) {
        // Only the listed path itself or paths below it go. If the list holds "RebootOptions",
        // taking "RebootOptions.Action" removes nothing, as the rest of the child is still
        // waiting.
        paths.removeAll(member);
        // A whole child takes its members with it.
        const QString prefix = member + QLatin1Char('.');
        // Runs from the end so that removing an entry does not shift those still to be looked at.
        // The dot in the prefix keeps a name that merely starts with the same letters.
        for (int i = paths.size() - 1; i >= 0; --i)
            if (paths.at(i).startsWith(prefix))
                paths.removeAt(i);
    }
    // The list only ever shrinks here, so an equal size means nothing was taken and the file need
    // not be written.
    if (paths.size() == before)
        return 0;
    file->removeMember(KEY_UNSYNCED_MEMBERS);
    // The last member taken makes the file synced and leaves it without a list; a later refresh
    // may then change every member again.
    if (paths.isEmpty())
        file->setBool(KEY_WRITE_SYNCED, true);
    else
        file->setStringList(KEY_UNSYNCED_MEMBERS, paths);
    return write(file, className) ? 0 : 1;
}

int CJsonInterface::markSynced(const QString& className)
{
    CMirrorLock lock;
    const HSharedPtr file = load(className);
    if (!file)
        return 0;
    bool ok = false;
    // A synced file that still carries a list is not skipped: it is written again without the list
    // and the former values.
    if (file->getBool(KEY_WRITE_SYNCED, ok) && ok && !file->hasMember(KEY_UNSYNCED_MEMBERS))
        return 0;
    file->removeMember(KEY_UNSYNCED_MEMBERS);
    file->removeMember(KEY_UNSYNCED_FORMER);
    file->setBool(KEY_WRITE_SYNCED, true);
    return write(file, className) ? 0 : 1;
}

bool CJsonInterface::layOverUnsynced(const QString& className, CHIntent& target) const
{
    const HSharedPtr file = load(className);
    if (!file)
        return false;
    bool whole = false;
    QStringList paths = unsyncedOf(*file, whole);
    // Every path of the namespace is laid over in this case. For a class without paths, such as
    // the console's, the list is empty and the answer is false.
    if (whole)
        paths = namespacePaths(className);
    bool any = false;
    // The copy stands before the "|| any" so that it runs for each path. With the operands
    // swapped, the first success would stop all later copies.
    for (const QString& path : paths)
        any = copyPath(*file, target, path) || any;
    return any;
}
