/*
 * Translates a REST task entry and the component it points to into records with their own member
 * names, and hands downloads and patches on to the adapter. getTask reads and checks the entry,
 * copies its members, then calls getComponent, again after a failure, to nest the component's
 * record in the task's. The copy helpers skip what is absent or empty, so a member they handle is
 * missing when the resource gave nothing for it. State, activation and criticality words become
 * numbers through shared tables. Nothing read is kept between calls.
 */
#include "queued/zemupdatetask.h"

#include <QStringList>

#include "logging/logger.h"
#include "platform/global.h"
#include "rest/risadapter.h"

namespace {

// Five tries have four waits between them, so a component that stays unreadable holds the caller
// for about 20 seconds besides the reads themselves.
const int kComponentTries = 5;
const int kComponentWaitMs = 5000;

// The order matters: a word's index plus one is its number and must match the State enum in the
// header, so InProgress at index 1 is 2. Moving or inserting a word changes both the numbers
// stored in records and the texts stateText gives.
const QStringList kStates{QStringLiteral("Pending"), QStringLiteral("InProgress"), QStringLiteral("Complete"),
                          QStringLiteral("Expired"), QStringLiteral("Exception")};
const QStringList kActivations{QStringLiteral("Immediately"), QStringLiteral("AfterReboot"),
                               QStringLiteral("AfterDeviceReset"), QStringLiteral("AfterHardPowerCycle")};
const QStringList kCriticalities{QStringLiteral("Optional"), QStringLiteral("Recommended"),
                                 QStringLiteral("Critical")};

// 1 for the first word of the table, 0 for a word outside it.
int wordNumber(const QStringList& words, const QString& text)
{
    for (int i = 0; i < words.size(); ++i) {
        // Case is ignored: "inprogress" and "InProgress" both give 2 in the state table.
        if (words[i].compare(text, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

// The key's value as non-empty text, or a null text.
QString textOf(const CHIntent& source, const QString& key)
{
    // A missing member, a failed getString and an empty text all end as the same null text, so
    // callers need a single test.
    if (!source.hasMember(key))
        return QString();
    bool ok = false;
    const QString value = source.getString(key, ok);
    return ok && !value.isEmpty() ? value : QString();
}

// An absent or empty source leaves the target's member as it was. The prefix is added only to a
// value that exists, so a bare "T" or "C" is not stored as an id.
void copyText(const CHIntent& source, const QString& key, CHIntent& target, const QString& member,
              const QString& prefix = QString())
{
    const QString value = textOf(source, key);
    if (!value.isEmpty())
        target.setString(member, prefix + value);
}

// An absent word and an unknown one stay distinct: the first writes no member, the second writes
// 0.
void copyWord(const CHIntent& source, const QString& key, CHIntent& target, const QString& member,
              const QStringList& words)
{
    const QString value = textOf(source, key);
    if (!value.isEmpty())
        target.setLongLong(member, wordNumber(words, value));
}

// A failed read and an empty list come out alike, which is why callers test isEmpty before they
// store the result.
QStringList listOf(const CHIntent& source, const QString& key)
{
    bool ok = false;
    const QStringList list = source.getStringList(key, ok);
    return ok ? list : QStringList();
}

void copyChild(const CHIntent& source, const QString& key, CHIntent& target, const QString& member)
{
    bool ok = false;
    const HSharedPtr child = source.getHIntent(key, ok);
    if (ok && child)
        target.setHIntent(member, child, true);
}

// The names of the entry's members that are present with another JSON type
// than theirs: texts, and UpdatableBy a text or a list of texts. A State of
// another type reads as an unknown state, which ends the walk by itself.
QStringList wrongMemberTypes(const CHIntent& entry)
{
    QStringList wrong;
    for (const char* name : {"Command", "Filename", "Component", "Name"}) {
        const QString key = QString::fromLatin1(name);
        // Absent members pass, so an entry that names no Component is still accepted.
        if (entry.hasMember(key) && entry.memberType(key) != QMetaType::QString)
            wrong << key;
    }
    const QString owners = QStringLiteral("UpdatableBy");
    if (entry.hasMember(owners) && entry.memberType(owners) != QMetaType::QString &&
        entry.memberType(owners) != QMetaType::QStringList)
        wrong << owners;
    return wrong;
}

}  // namespace

ZemUpdateTask::ZemUpdateTask(CRISAdapter* adapter) : adapter(adapter) {}

ZemUpdateTask::~ZemUpdateTask()
{
    if (ownsAdapter)
        delete adapter;
}

int ZemUpdateTask::readResource(const QString& uri, HSharedPtr& object)
{
    QString etag;
    return adapter->getResource(uri, object, etag);
}

int ZemUpdateTask::getTask(const QString& uri, HSharedPtr& item, bool withComponent)
{
    // The caller's pointer is replaced before the read, so after a failed read it holds an empty
    // record and not one from an earlier call.
    item = HSharedPtr(new CHIntent());
    HSharedPtr entry(new CHIntent());
    const int read = readResource(uri, entry);
    if (read != 0)
        return read;
    KIV_DEBUG(QStringLiteral("Content of : %1").arg(uri));
    KIV_DEBUG(QStringLiteral("%1").arg(entry->toJson()));

    CHIntent& record = *item;
    // The types are checked before anything is copied, so a rejected entry leaves a record with
    // just its uri, which is enough for the caller to name it.
    const QStringList wrong = wrongMemberTypes(*entry);
    if (!wrong.isEmpty()) {
        KIV_ERROR(QStringLiteral("Task queue entry %1 holds members of the wrong type: %2")
                      .arg(uri, wrong.join(QStringLiteral(", "))));
        record.setString(QStringLiteral("uri"), uri);
        return WrongMemberTypes;
    }
    // An entry whose @odata.id is /a/7 gets the id T/a/7; the plain address is stored further down
    // as uri.
    copyText(*entry, QStringLiteral("@odata.id"), record, QStringLiteral("id"), QStringLiteral("T"));
    copyText(*entry, QStringLiteral("Name"), record, QStringLiteral("name"));
    copyText(*entry, QStringLiteral("Filename"), record, QStringLiteral("Filename"));
    qint32 timeout = 0;
    bool ok = false;
    const qlonglong minutes = entry->getLongLong(QStringLiteral("ExecutionTimeoutMinutes"), ok);
    // A missing, zero or negative timeout is recorded as 0, so this member is present in every
    // record that gets this far.
    if (ok && static_cast<qint32>(minutes) > 0)
        timeout = static_cast<qint32>(minutes);
    record.setLongLong(QStringLiteral("executiontimeoutminutes"), timeout);
    copyWord(*entry, QStringLiteral("State"), record, QStringLiteral("state"), kStates);
    // UpdatableBy may be one text or a list, so it is converted before listOf asks for a list. The
    // words are stored as they came, whereas getComponent renames two of them.
    entry->convertToList(QStringLiteral("UpdatableBy"));
    const QStringList updatableBy = listOf(*entry, QStringLiteral("UpdatableBy"));
    if (!updatableBy.isEmpty())
        record.setStringList(QStringLiteral("updatableby"), updatableBy);
    copyText(*entry, QStringLiteral("Command"), record, QStringLiteral("command"));
    copyText(*entry, QStringLiteral("@odata.id"), record, QStringLiteral("uri"));
    copyText(*entry, QStringLiteral("Created"), record, QStringLiteral("date"));
    copyText(*entry, QStringLiteral("Modified"), record, QStringLiteral("modified"));
    copyText(*entry, QStringLiteral("StartAfter"), record, QStringLiteral("scheduledatetime"));
    copyText(*entry, QStringLiteral("ResultLog"), record, QStringLiteral("resultlog"));
    copyChild(*entry, QStringLiteral("Result"), record, QStringLiteral("result"));
    copyText(*entry, QStringLiteral("CurrentTime"), record, QStringLiteral("CurrentTime"));
    copyText(*entry, QStringLiteral("StartAfter"), record, QStringLiteral("StartAfter"));
    copyText(*entry, QStringLiteral("Expire"), record, QStringLiteral("Expire"));
    // A Wait entry's duration: its text form read as a 64-bit count of
    // seconds, 0 when negative or not a number.
    const QString wait = textOf(*entry, QStringLiteral("WaitTimeSeconds"));
    if (!wait.isEmpty()) {
        // "90" gives 90, while "-5", "abc" and a number beyond 64 bits give 0; toLongLong clears
        // ok for the last two.
        const qlonglong seconds = wait.toLongLong(&ok, 10);
        record.setLongLong(QStringLiteral("waittimeseconds"), ok && seconds > 0 ? seconds : 0);
    }

    // An empty address stands for both a caller that wants no component and an entry without one.
    // Either way the call succeeds and the record has no component member.
    const QString componentUri = withComponent ? textOf(*entry, QStringLiteral("Component")) : QString();
    if (componentUri.isEmpty())
        return 0;
    // One record can serve all the tries because getComponent writes to it only after its read has
    // succeeded.
    const HSharedPtr component(new CHIntent());
    int result = 0;
    for (int attempt = 1; attempt <= kComponentTries; ++attempt) {
        result = getComponent(componentUri, component);
        if (result == 0) {
            record.setHIntent(QStringLiteral("component"), component, true);
            break;
        }
        // The last failure leaves before the sleep, so its result is returned without a further
        // wait. The entry's own members stay in the record.
        if (attempt == kComponentTries)
            break;
        // The wait comes before the message, so the time it reports has already passed: after the
        // second failure 2 * 5000 / 1000 gives 10 seconds.
        CGlobal::sleepMs(kComponentWaitMs);
        KIV_ERROR(QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                      .arg(componentUri)
                      .arg(attempt)
                      .arg(attempt * kComponentWaitMs / 1000));
    }
    return result;
}

int ZemUpdateTask::getComponent(const QString& uri, const HSharedPtr& component)
{
    if (!component)
        return 1;
    HSharedPtr reply(new CHIntent());
    const int read = readResource(uri, reply);
    if (read != 0)
        return read;
    reply->convertToList(QStringLiteral("UpdatableBy"));
    reply->convertToList(QStringLiteral("Targets"));

    // Members the reply lacks keep what the given record already held, so a caller that wants only
    // this component's values must pass a new record.
    CHIntent& record = *component;
    copyText(*reply, QStringLiteral("@odata.id"), record, QStringLiteral("id"), QStringLiteral("C"));
    copyText(*reply, QStringLiteral("Name"), record, QStringLiteral("name"));
    copyText(*reply, QStringLiteral("Filename"), record, QStringLiteral("filename"));
    copyText(*reply, QStringLiteral("Version"), record, QStringLiteral("version"));
    bool ok = false;
    const bool locked = reply->getBool(QStringLiteral("Locked"), ok);
    // An absent Locked is left out of the record and not stored as false.
    if (ok)
        record.setBool(QStringLiteral("locked"), locked);
    copyText(*reply, QStringLiteral("ComponentType"), record, QStringLiteral("componenttype"));
    copyText(*reply, QStringLiteral("ComponentUri"), record, QStringLiteral("componenturi"));
    copyWord(*reply, QStringLiteral("Activates"), record, QStringLiteral("activates"), kActivations);
    QStringList updatableBy = listOf(*reply, QStringLiteral("UpdatableBy"));
    // The words are renamed in place: a list of Bmc and Other becomes ZEM and Other.
    for (QString& word : updatableBy) {
        if (word.compare(QStringLiteral("Bmc"), Qt::CaseInsensitive) == 0)
            word = QStringLiteral("ZEM");
        else if (word.compare(QStringLiteral("RuntimeAgent"), Qt::CaseInsensitive) == 0)
            word = QStringLiteral("LOQ/KIV");
    }
    if (!updatableBy.isEmpty())
        record.setStringList(QStringLiteral("updatableby"), updatableBy);
    copyWord(*reply, QStringLiteral("Criticality"), record, QStringLiteral("criticality"), kCriticalities);
    // The size stays 64-bit: a package of 2 GiB or more must keep its size.
    const qlonglong size = reply->getLongLong(QStringLiteral("SizeBytes"), ok);
    if (ok)
        record.setLongLong(QStringLiteral("sizebytes"), size);
    copyText(*reply, QStringLiteral("DeviceClass"), record, QStringLiteral("deviceguid"));
    const QStringList targets = listOf(*reply, QStringLiteral("Targets"));
    if (!targets.isEmpty())
        record.setStringList(QStringLiteral("targetguids"), targets);
    const QString parameters = textOf(*reply, QStringLiteral("ExecutionParameters"));
    // Unlike the other texts, this member is written even when the reply has none, as an empty
    // text that is not null.
    record.setString(QStringLiteral("executionparameters"),
                     parameters.isNull() ? QStringLiteral("") : parameters);
    copyText(*reply, QStringLiteral("Configuration"), record, QStringLiteral("configuration"));
    return 0;
}

int ZemUpdateTask::downloadComponent(const QString& source, const QString& target, qint64 statedSize)
{
    if (source.isEmpty() || target.isEmpty())
        return 1;
    return adapter->downloadComponent(source, target, statedSize);
}

int ZemUpdateTask::patchTask(const QString& uri, const HSharedPtr& body)
{
    if (!body)
        return 1;
    // The tag handed over starts empty, so the patch carries none from an earlier read, and
    // whatever comes back in it is dropped.
    QString etag;
    return adapter->patchResource(*body, uri, etag);
}

QString ZemUpdateTask::maskedText(const HSharedPtr& record)
{
    if (!record)
        return QString();
    const QString member = QStringLiteral("configuration");
    // The other texts (names, file names, parameters) come from outside:
    // each is cut to the characters a log shows of a name.
    auto mask = [&member](CHIntent& object) {
        bool ok = false;
        // getString sets ok, so it has to be evaluated first. An empty configuration stays empty,
        // which lets a log tell it from a masked one.
        if (!object.getString(member, ok).isEmpty() && ok)
            object.setString(member, QStringLiteral("****"));
        for (const QString& name : object.memberNames()) {
            const QString text = object.getString(name, ok);
            // A text exactly at the limit stays whole; a longer one ends up three characters over
            // it because of the dots.
            if (ok && text.size() > CLogger::kLoggedNameCharacters)
                object.setString(name, text.left(CLogger::kLoggedNameCharacters) + QStringLiteral("..."));
        }
    };
    CHIntent copy(*record);
    // The mask runs on the task's level and then on the component's, as a configuration can sit on
    // either.
    mask(copy);
    bool ok = false;
    const HSharedPtr component = copy.getHIntent(QStringLiteral("component"), ok);
    if (ok && component)
        mask(*component);
    return copy.toJson();
}

int ZemUpdateTask::stateFromText(const QString& text)
{
    return wordNumber(kStates, text);
}

QString ZemUpdateTask::stateText(int state)
{
    // The reverse of stateFromText: 2 gives kStates[1], InProgress, while 0 and numbers above 5
    // give Unknown.
    return state >= 1 && state <= kStates.size() ? kStates[state - 1] : QStringLiteral("Unknown");
}

int ZemUpdateTask::activationFromText(const QString& text)
{
    return wordNumber(kActivations, text);
}

int ZemUpdateTask::criticalityFromText(const QString& text)
{
    return wordNumber(kCriticalities, text);
}
