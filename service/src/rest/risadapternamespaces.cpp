// CRISAdapter: the namespaces on the management processor as whole objects
// (GET, PUT, one-field PATCH, each checked by its class where it has a
// check), the GET of any URI, the provider description, the session delete
// and the walks to the virtual-media device and the registered providers.
#include <QDir>

#include "logging/logger.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "namespaces/tasksettingsns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"

namespace {

const QString kServerSettingsName = QStringLiteral("qvserversettings");
// Same text as kTaskSettingsName but a different page: this one lies under the console root, the
// other under the tool root.
const QString kConsoleTaskSettingsPage = QStringLiteral("tasksettings");
const QString kSettingsName = QStringLiteral("settings");
const QString kTaskSettingsName = QStringLiteral("tasksettings");
const QString kInventoryName = QStringLiteral("systeminventory");
const QString kDeployResultsName = QStringLiteral("deployresults");
const QString kWorkingDirectory = QStringLiteral("/opt/kiv/bin/");

// The members of a collection ("Members", one object taken as a list of one).
HIntentList membersOf(const HSharedPtr& collection)
{
    // The collection must not be null; fetchResource guarantees that whenever it returns 0. The
    // conversion changes the collection itself.
    collection->convertToList(KEY_MEMBERS);
    bool ok = false;
    return CRISAdapter::objectList(*collection, KEY_MEMBERS, ok);
}

// A null object and a missing id both give an empty string, so the walks can pass in the result of
// a lookup unchecked and skip on empty.
QString odataId(const HSharedPtr& object)
{
    bool ok = false;
    const QString id = object ? object->getString(KEY_ODATA_ID, ok) : QString();
    return ok ? id : QString();
}

}  // namespace

// Reads a list of objects and reports in ok whether the member really was one. An empty list
// counts as a valid list of objects.
HIntentList CRISAdapter::objectList(const CHIntent& source, const QString& name, bool& ok)
{
    const HIntentList list = source.getHIntentList(name, ok);
    if (ok)
        return list;
    bool textList = false;
    // An empty array has no element to show its type and may be held as a list of texts. An empty
    // text list therefore passes, while one with entries gives false. The getter has to run before
    // textList is read, which the order of the && ensures.
    ok = source.getStringList(name, textList).isEmpty() && textList;
    return HIntentList();
}

QString CRISAdapter::namespaceUri(const QString& name, const QString& subName) const
{
    // The console pages have a root of their own. An empty page name gives that root, and the task
    // settings page is matched without regard to case and replaced by its path name.
    if (name == kServerSettingsName) {
        if (subName.isEmpty())
            return m_consoleNamespaceRoot;
        const QString page = subName.compare(CONSOLE_TASK_SETTINGS_NAMESPACE, Qt::CaseInsensitive) == 0
                                 ? kConsoleTaskSettingsPage
                                 : subName;
        return m_consoleNamespaceRoot + page + QLatin1Char('/');
    }
    // The task queue has a fixed address outside both roots.
    if (name == TASK_QUEUE_NAMESPACE)
        return TASK_QUEUE_URI;
    // The name is put straight behind the root and closed with a slash, so "settings" gives the
    // tool root followed by "settings/". The subName plays no part here.
    return name.isEmpty() ? m_toolNamespaceRoot : m_toolNamespaceRoot + name + QLatin1Char('/');
}

// -- writes ------------------------------------------------------------------------

int CRISAdapter::writeNamespace(const CHIntent& body, const QString& name, const QString& verb, QString& etag,
                                const QString& subName)
{
    const CHIntent copy(body);
    // The reply body is not passed on; callers get the result code and the etag.
    QByteArray reply;
    return executeRESTCall(verb, namespaceUri(name, subName), reply, etag, copy);
}

int CRISAdapter::checkedWrite(const CHIntent& object, const QString& name, QString& etag,
                              bool (*validate)(const CHIntent&), const QString& message)
{
    // An object that fails its check gives 1 and no request goes out. A null validate means the
    // namespace has no check and the object is sent as it is.
    if (validate && !validate(object)) {
        KIV_INFO(message);
        return 1;
    }
    return writeNamespace(object, name, REST_OP_PUT, etag);
}

int CRISAdapter::putQVKIVNamespace(const CHIntent& object, QString& etag)
{
    // The empty name makes namespaceUri return the tool root itself.
    return checkedWrite(object, QString(), etag, &CQVToolsNS::validate,
                        QStringLiteral("Failed to put into qvkiv name space"));
}

// Completes the caller's object in place before the PUT, so the caller sees the added members
// afterwards.
int CRISAdapter::putInitialQVKIVNamespace(CHIntent& object, QString& etag)
{
    bool ok = false;
    // The default staging directory is filled in only while no CKIVData record can be loaded; with
    // a record, the object keeps what the caller put there.
    if (!CHIntent::loadMetadata(QStringLiteral("CKIVData"), ok)) {
        QString temporary;
        CGlobal::tempPath(temporary);
        object.setString(QStringLiteral("StagingDirectory"),
                         QDir(temporary).filePath(DEFAULT_STAGING_DIRECTORY_NAME));
    }
    object.setString(QStringLiteral("ServiceVersion"), KIV_PRODUCT_VERSION);
    return putQVKIVNamespace(object, etag);
}

int CRISAdapter::putSettingsNamespace(const CHIntent& object, QString& etag)
{
    return checkedWrite(object, kSettingsName, etag, &CQVToolsSettingsNS::validate,
                        QStringLiteral("Failed to put into kiv settings name space"));
}

int CRISAdapter::putInitialSettingsNamespace(const CHIntent& object, QString& etag)
{
    return putSettingsNamespace(object, etag);
}

int CRISAdapter::putTaskSettingsNamespace(const CHIntent& object, QString& etag)
{
    return checkedWrite(object, kTaskSettingsName, etag, &CTaskSettingsNS::validate,
                        QStringLiteral("Failed to put into kiv tasksettings name space"));
}

// Fills the object from the settings file and puts it. The object keeps the file's values even if
// the PUT then fails, and the etag of the reply is dropped.
int CRISAdapter::putInitialTaskSettings(CHIntent& object)
{
    const QString path = dataFilePath(TASK_SETTINGS_FILE);
    if (getHIntentFromJSONFile(path, object) != 0) {
        KIV_INFO(QStringLiteral("Failed to read initial values from %1").arg(path));
        return 1;
    }
    QString etag;
    return putTaskSettingsNamespace(object, etag);
}

int CRISAdapter::putSystemInventoryNamespace(const CHIntent& object, QString& etag)
{
    // No check exists for this namespace, so neither a validator nor a message is given.
    return checkedWrite(object, kInventoryName, etag, nullptr, QString());
}

int CRISAdapter::putInitialSystemInventoryNamespace(const CHIntent& object, QString& etag)
{
    return putSystemInventoryNamespace(object, etag);
}

int CRISAdapter::putDeployResultsNamespace(const CHIntent& object, QString& etag)
{
    return checkedWrite(object, kDeployResultsName, etag, nullptr, QString());
}

// Sends the object as a PATCH to the console's task settings page, without a check by a class.
int CRISAdapter::patchYRTaskSettingsNamespace(const CHIntent& object, QString& etag)
{
    return writeNamespace(object, kServerSettingsName, REST_OP_PATCH, etag, CONSOLE_TASK_SETTINGS_NAMESPACE);
}

// Copies one field if the source holds it in the asked type. On false the target may already have
// a converted value, so the caller must throw it away, as patchField does.
bool CRISAdapter::copyField(const CHIntent& source, CHIntent& target, const QString& field, int fieldType)
{
    // The source must hold the field with the type itself: the getters also
    // convert, a text to 0 for an integer.
    const QString held = CHIntent::typeWord(source.memberType(field));
    // Set by the getter inside each case and then narrowed by the type word. For a text "12" asked
    // for as IntegerField, held is not LONGLONG, so the result is false whatever the getter made
    // of it.
    bool ok = false;
    switch (fieldType) {
        case BoolField:
            target.setBool(field, source.getBool(field, ok));
            ok = ok && held == QLatin1String("BOOL");
            break;
        case IntegerField:
        case LongLongField:
            // The integer member is 64 bits wide either way.
            target.setLongLong(field, source.getLongLong(field, ok));
            ok = ok && held == QLatin1String("LONGLONG");
            break;
        case DoubleField:
            // JSON does not tell 2.0 from 2: an integer is a number too.
            target.setDouble(field, source.getDouble(field, ok));
            ok = ok && (held == QLatin1String("DOUBLE") || held == QLatin1String("LONGLONG"));
            break;
        case StringField:
            target.setString(field, source.getString(field, ok));
            ok = ok && held == QLatin1String("STRING");
            break;
        // Objects and lists of objects have no type word to compare; the flag of the getter
        // decides alone.
        case ObjectField: {
            const HSharedPtr child = source.getHIntent(field, ok);
            target.setHIntent(field, child, true);
            break;
        }
        case ObjectListField:
            // Going through objectList lets an empty list be patched in, which is how a list on
            // the server can be emptied.
            target.setHIntentList(field, objectList(source, field, ok), true);
            break;
        default:
            return false;
    }
    return ok;
}

// Builds a body with just the named field, so the PATCH names no other member. A field that is
// missing or of another type gives 1 and nothing is sent.
int CRISAdapter::patchField(const CHIntent& source, const QString& field, int fieldType, QString& etag,
                            const QString& name, const QString& subName)
{
    CHIntent body;
    if (!copyField(source, body, field, fieldType))
        return 1;
    return writeNamespace(body, name, REST_OP_PATCH, etag, subName);
}

int CRISAdapter::patchQVKIVField(const CHIntent& source, const QString& field, int fieldType, QString& etag)
{
    return patchField(source, field, fieldType, etag, QString(), QString());
}

int CRISAdapter::patchSettingsField(const CHIntent& source, const QString& field, int fieldType,
                                    QString& etag)
{
    return patchField(source, field, fieldType, etag, kSettingsName, QString());
}

int CRISAdapter::patchTaskSettingsField(const CHIntent& source, const QString& field, int fieldType,
                                        QString& etag)
{
    return patchField(source, field, fieldType, etag, kTaskSettingsName, QString());
}

int CRISAdapter::patchServerSettingsField(const CHIntent& source, const QString& field, int fieldType,
                                          QString& etag)
{
    // Goes to the baseline page below the console root, unlike the other field patches, which stay
    // under the tool root.
    return patchField(source, field, fieldType, etag, kServerSettingsName, BASELINE_SETTINGS_NAMESPACE);
}

// -- reads -------------------------------------------------------------------------

int CRISAdapter::fetchResource(const QString& uri, HSharedPtr& object, QString& etag)
{
    // The etag is passed to the call as well as filled by it. The object is set only at the very
    // end, so it stays as it was on failure and is not null on success.
    QByteArray reply;
    const int result = executeRESTCall(REST_OP_GET, uri, reply, etag, CHIntent());
    if (result != 0)
        return result;
    // The JSON starts at the first brace and ends before the first NUL. For two line-break
    // characters, {"a":1}, a NUL and padding, brace is 2, the NUL is then found at 7, and the
    // seven characters of the object remain. A reply without a brace gives 1.
    const int brace = reply.indexOf('{');
    if (brace < 0)
        return 1;
    QByteArray json = reply.mid(brace);
    const int nul = json.indexOf('\0');
    if (nul >= 0)
        json.truncate(nul);
    const QString text = QString::fromUtf8(json);
    if (text.isEmpty())
        return 1;
    const HSharedPtr parsed = CHIntent::fromJsonText(text);
    if (!parsed)
        return 1;
    object = parsed;
    return 0;
}

// The target changes only when the fetch succeeds, so a caller can keep using its old values after
// a failure.
int CRISAdapter::getNamespace(const QString& name, CHIntent& target, QString& etag, const QString& subName)
{
    HSharedPtr fetched;
    const int result = fetchResource(namespaceUri(name, subName), fetched, etag);
    if (result == 0)
        target.assign(*fetched);
    return result;
}

// Reads into fresh, checks it there and copies it to the target only if it passes. The caller
// supplies fresh so that it is of the namespace's own class.
int CRISAdapter::checkedRead(const QString& name, CHIntent& fresh, CHIntent& target, QString& etag,
                             bool (*validate)(const CHIntent&), const QString& message, bool notFoundPasses)
{
    const int result = getNamespace(name, fresh, etag);
    if (result == 0 && validate(fresh)) {
        target.assign(fresh);
        return 0;
    }
    KIV_INFO(message);
    // These codes tell the caller that the server has no content there, which is different from a
    // failure. Everything else, including a page that arrived but did not pass its check, is
    // reported as 1.
    if (result == CRedfishLib::EmptyReply || (notFoundPasses && result == CRedfishLib::NotFound))
        return result;
    return 1;
}

int CRISAdapter::getQVKIVNamespace(CHIntent& target, QString& etag)
{
    CQVToolsNS fresh;
    return checkedRead(QString(), fresh, target, etag, &CQVToolsNS::validate,
                       QStringLiteral("Failed to get data from kiv name space"), true);
}

int CRISAdapter::getSettingsNamespace(CHIntent& target, QString& etag)
{
    CQVToolsSettingsNS fresh;
    return checkedRead(kSettingsName, fresh, target, etag, &CQVToolsSettingsNS::validate,
                       QStringLiteral("Failed to get data from kiv settings name space"), true);
}

int CRISAdapter::getTaskSettingsNamespace(CHIntent& target, QString& etag)
{
    // Here a page that is not found comes back as 1, because the last argument is false; the two
    // getters above pass that code through.
    CTaskSettingsNS fresh;
    return checkedRead(kTaskSettingsName, fresh, target, etag, &CTaskSettingsNS::validate,
                       QStringLiteral("Failed to get data from kiv tasksettings name space"), false);
}

int CRISAdapter::getSystemInventoryNamespace(CHIntent& target, QString& etag)
{
    KIV_INFO(QStringLiteral("Reading from SystemInventory RIS"));
    // Read without a check, as are the server settings, console task settings and deploy results.
    return getNamespace(kInventoryName, target, etag);
}

int CRISAdapter::getServerSettingsNamespace(CHIntent& target, QString& etag)
{
    return getNamespace(kServerSettingsName, target, etag, BASELINE_SETTINGS_NAMESPACE);
}

int CRISAdapter::getYRTaskSettingsNamespace(CHIntent& target, QString& etag)
{
    return getNamespace(kServerSettingsName, target, etag, CONSOLE_TASK_SETTINGS_NAMESPACE);
}

int CRISAdapter::getDeployResultsNamespace(CHIntent& target, QString& etag)
{
    return getNamespace(kDeployResultsName, target, etag);
}

// True when the tool's root page can be read. The page is not checked by its class, so one with
// unexpected content still counts as registered.
bool CRISAdapter::isProviderRegistered(QString& etag, bool* answered)
{
    CQVToolsNS page;
    const int result = getNamespace(QString(), page, etag);
    // Separates "the server answered, and the provider is not there" from "no usable answer".
    // Callers who do not care pass null.
    if (answered)
        *answered = result == 0 || result == CRedfishLib::NotFound || result == CRedfishLib::EmptyReply;
    return result == 0;
}

// The target is assigned only after the text has been read and parsed; on a return of 1 it is
// unchanged, which postProviderDescription relies on for its empty body.
int CRISAdapter::getHIntentFromJSONFile(const QString& path, CHIntent& target)
{
    KIV_INFO(QStringLiteral("inside getHIntentFromJSONFile"));
    QString text;
    if (!CGlobal::readTextFile(text, path))
        return 1;
    const HSharedPtr parsed = CHIntent::fromJsonText(text);
    if (!parsed)
        return 1;
    target.assign(*parsed);
    return 0;
}

int CRISAdapter::postProviderDescription(QString& etag)
{
    // This applies to the whole process and is not set back here, so relative paths used
    // afterwards start from this directory.
    QDir::setCurrent(kWorkingDirectory);
    CHIntent description;
    // A file that cannot be read leaves the body empty; the POST still goes out.
    getHIntentFromJSONFile(dataFilePath(m_providerFile), description);
    QByteArray reply;
    return executeRESTCall(REST_OP_POST, m_uriProviders, reply, etag, CHIntent(description));
}

int CRISAdapter::deleteSession(QString& etag)
{
    // Without a session location there is nothing to delete: 1 is returned and no request goes
    // out.
    if (m_sessionLocation.isEmpty())
        return 1;
    // The scheme is cut from the member itself, so the shortened text is what later calls find. A
    // location without the scheme is left unchanged.
    m_sessionLocation.remove(QStringLiteral("https://"));
    QByteArray reply;
    const int result = executeRESTCall(REST_OP_DELETE, m_sessionLocation, reply, etag, CHIntent());
    KIV_INFO(QStringLiteral("Session deleted succesfully"));
    return result;
}

// -- walks -------------------------------------------------------------------------

int CRISAdapter::getVirtualMediaUri(QString& uri, const QString& mediaType)
{
    // The cache is keyed in lower case, so "CD" and "cd" share an entry, matching the comparison
    // without regard to case further down.
    const QString key = mediaType.toLower();
    const auto cached = m_virtualMediaUris.constFind(key);
    if (cached != m_virtualMediaUris.constEnd()) {
        uri = cached.value();
        return 0;
    }
    QString etag;
    HSharedPtr managers;
    int result = fetchResource(m_uriManagers, managers, etag);
    if (result != 0)
        return result;
    // Goes from each manager to its virtual-media collection and on to each device there. A link
    // that is missing or cannot be fetched skips that branch, so one unreachable manager does not
    // hide a device on the next.
    for (const HSharedPtr& entry : membersOf(managers)) {
        const QString managerUri = odataId(entry);
        if (managerUri.isEmpty())
            continue;
        HSharedPtr manager;
        result = fetchResource(managerUri, manager, etag);
        if (result != 0)
            continue;
        bool ok = false;
        const QString mediaUri = odataId(manager->getHIntent(KEY_VIRTUAL_MEDIA, ok));
        if (mediaUri.isEmpty())
            continue;
        HSharedPtr collection;
        result = fetchResource(mediaUri, collection, etag);
        if (result != 0)
            continue;
        for (const HSharedPtr& member : membersOf(collection)) {
            const QString deviceUri = odataId(member);
            if (deviceUri.isEmpty())
                continue;
            HSharedPtr device;
            result = fetchResource(deviceUri, device, etag);
            if (result != 0)
                continue;
            // The first device that lists the media type wins. A device without the list yields no
            // match, so ok needs no test. The id is taken from the fetched device, cached, and
            // handed out without a walk next time.
            if (device->getStringList(KEY_MEDIA_TYPES, ok).contains(mediaType, Qt::CaseInsensitive)) {
                m_virtualMediaUris.insert(key, odataId(device));
                uri = odataId(device);
                return 0;
            }
        }
    }
    return result;
}

// Looks through the resources of each registered provider for two links, told apart by how they
// end: the tool's own and the console's server settings. Outputs for a link that is not found are
// left as the caller set them.
int CRISAdapter::getProviderResources(QString& providerUri, QString& toolHref, QString& providerType,
                                      QString& consoleHref, QString& etag)
{
    HSharedPtr providers;
    int result = fetchResource(m_uriProviders, providers, etag);
    if (result != 0)
        return result;
    bool ok = false;
    const HIntentList members = objectList(*providers, KEY_MEMBERS, ok);
    bool toolFound = false;
    bool consoleFound = false;
    for (const HSharedPtr& entry : members) {
        const QString uri = odataId(entry);
        if (uri.isEmpty())
            continue;
        HSharedPtr provider;
        result = fetchResource(uri, provider, etag);
        if (result != 0)
            continue;
        for (const HSharedPtr& resource : objectList(*provider, KEY_RESOURCES, ok)) {
            // A null resource leaves ok at its earlier value, which is why the next test looks at
            // the handle as well.
            const QString href = resource ? resource->getString(KEY_HREF, ok) : QString();
            if (!ok || !resource)
                continue;
            if (href.endsWith(TOOL_PATH_SEGMENT, Qt::CaseInsensitive)) {
                // The tool's entry counts only if its type can be read too. Type, link and
                // provider address are then set together, so they come from the same provider.
                const QString type = resource->getString(KEY_TYPE, ok);
                if (ok) {
                    providerType = type;
                    toolHref = href;
                    providerUri = uri;
                    toolFound = true;
                }
            } else if (href.endsWith(SERVER_SETTINGS_PATH_SEGMENT, Qt::CaseInsensitive)) {
                consoleHref = href;
                consoleFound = true;
            }
            // Stops as soon as both links are known. Until then a later match replaces an earlier
            // one of its kind.
            if (toolFound && consoleFound)
                return result;
        }
    }
    return result;
}
