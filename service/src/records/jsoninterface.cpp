// CJsonInterface: the mirror's files created from their classes' defaults,
// removed, and read and written one key at a time; the settings' request
// reset and its additional message.
#include "records/jsoninterface.h"

#include <QFileInfo>

#include "logging/logger.h"
#include "platform/global.h"
#include "records/jsoninterfacekeys.h"
#include "records/kivdata.h"
#include "records/kivsettingsdata.h"
#include "records/mirrorlock.h"
#include "records/systeminventory.h"
#include "records/yrdata.h"

using namespace jsonmirror;

// The flags start false so that the first ensureInitialized of a class looks at its file. The tool
// class's path serves to find the directory that the record files share.
CJsonInterface::CJsonInterface(bool /*offlineEnvironment*/, bool /*isRedfish*/, CRISAdapter* /*adapter*/)
    : m_toolStateHandled(false), m_settingsHandled(false), m_inventoryHandled(false), m_scheduleStatus(1)
{
    // What killed writes left beside the record files.
    CGlobal::removeReplaceLeftovers(QFileInfo(CHIntent::metadataPath(TOOL_CLASS)).path());
}

CJsonInterface::~CJsonInterface() = default;

// Gives a null pointer when the file cannot be loaded, which callers must test before use. Each
// call reads the file again, so two calls in a row can see different contents unless the mirror
// lock is held.
HSharedPtr CJsonInterface::load(const QString& className)
{
    bool ok = false;
    const HSharedPtr object = CHIntent::loadMetadata(className, ok);
    return ok ? object : HSharedPtr();
}

bool CJsonInterface::write(const HSharedPtr& object, const QString& className)
{
    // A failed write keeps the old file and logs it.
    bool ok = false;
    QString error;
    CHIntent::writeMetadata(object, className, ok, error);
    if (!ok) {
        // A later success clears neither the text nor the flag, so hasWriteFailed stays true after
        // one failure.
        m_writeError = error;
        m_writeFailed = true;
    }
    return ok;
}

void CJsonInterface::noFile(const QString& className)
{
    // Only the text is set: a missing file does not count as a failed write for hasWriteFailed.
    m_writeError = QStringLiteral("%1 is missing or does not parse").arg(CHIntent::metadataPath(className));
}

QString CJsonInterface::lastWriteError() const
{
    return m_writeError;
}

// -- files -------------------------------------------------------------------------

int CJsonInterface::ensureInitialized(const QString& className)
{
    // The lock is taken again in the init methods, and writeKey already holds it when it calls
    // this one, so it must be a lock that its holder can take repeatedly.
    CMirrorLock lock;
    if (className == TOOL_CLASS) {
        if (!m_toolStateHandled) {
            // The flag is set before the file is created, so a failed creation is not tried again
            // until invalidate clears the flag.
            m_toolStateHandled = true;
            initQVTools();
        }
    } else if (className == SETTINGS_CLASS) {
        if (!m_settingsHandled) {
            m_settingsHandled = true;
            // Handling the settings also marks the tool class as handled, so a later call for the
            // tool class alone does not create its file.
            m_toolStateHandled = true;
            initQVToolsSettings();
        }
    } else if (className == INVENTORY_CLASS) {
        if (!m_inventoryHandled) {
            m_inventoryHandled = true;
            initSystemInventory();
        }
    } else if (className == CONSOLE_CLASS) {
        // The console class has no flag of its own and its file is looked at on every call, yet it
        // too marks the tool class as handled.
        m_toolStateHandled = true;
        initYRData();
    }
    return 0;
}

void CJsonInterface::initQVTools()
{
    CMirrorLock lock;
    // Only a file that loads is kept. One that exists but cannot be loaded is replaced by the
    // defaults, as in the other three init methods.
    if (load(TOOL_CLASS)) {
        KIV_INFO(QStringLiteral("KIV DB already initialised"));
        return;
    }
    write(HSharedPtr(new CKIVData()), TOOL_CLASS);
}

void CJsonInterface::initQVToolsSettings()
{
    CMirrorLock lock;
    if (load(SETTINGS_CLASS)) {
        KIV_INFO(QStringLiteral("KIVSettings DB already initialised"));
        return;
    }
    const HSharedPtr defaults(new CKIVSettingsData());
    bool ok = false;
    KIV_INFO(QStringLiteral("baseline URI: %1").arg(defaults->getString(QStringLiteral("UriBaseline"), ok)));
    write(defaults, SETTINGS_CLASS);
}

void CJsonInterface::initSystemInventory()
{
    CMirrorLock lock;
    if (load(INVENTORY_CLASS)) {
        KIV_INFO(QStringLiteral("The System Inventory DB has already been initialized"));
        return;
    }
    write(HSharedPtr(new CSystemInventory()), INVENTORY_CLASS);
}

void CJsonInterface::initYRData()
{
    CMirrorLock lock;
    if (load(CONSOLE_CLASS)) {
        KIV_INFO(QStringLiteral("YR DB already initialised"));
        return;
    }
    write(HSharedPtr(new CYRData()), CONSOLE_CLASS);
}

bool CJsonInterface::hasData(const QString& className) const
{
    return !load(className).isNull();
}

void CJsonInterface::invalidate(const QString& className)
{
    // Flag and file change under one lock. Without the flag's reset the next ensureInitialized
    // would skip the class and leave it without a file. The console class needs no reset, since it
    // is checked every time.
    CMirrorLock lock;
    if (className == TOOL_CLASS)
        m_toolStateHandled = false;
    else if (className == SETTINGS_CLASS)
        m_settingsHandled = false;
    else if (className == INVENTORY_CLASS)
        m_inventoryHandled = false;
    CHIntent::removeMetadata(className);
}

bool CJsonInterface::clearSystemInventory()
{
    // The next ensureInitialized for the inventory creates the file again from the defaults.
    invalidate(INVENTORY_CLASS);
    return true;
}

// -- one key -----------------------------------------------------------------------

bool CJsonInterface::hasKey(const QString& className, const QString& key) const
{
    const HSharedPtr object = load(className);
    return object && object->hasMember(key);
}

int CJsonInterface::getInteger(const QString& className, const QString& key) const
{
    const HSharedPtr object = load(className);
    if (!object)
        return 0;
    bool ok = false;
    // A stored 4294967301, which is 2^32 + 5, reads as 5.
    return low32(object->getLongLong(key, ok));
}

QString CJsonInterface::getString(const QString& className, const QString& key) const
{
    const HSharedPtr object = load(className);
    if (!object)
        return QString();
    bool ok = false;
    return object->getString(key, ok);
}

bool CJsonInterface::getBool(const QString& className, const QString& key) const
{
    const HSharedPtr object = load(className);
    if (!object)
        return false;
    bool ok = false;
    // A stored false, a missing member and a missing file can look the same here; hasKey tells
    // whether the member exists.
    return object->getBool(key, ok);
}

HIntentList CJsonInterface::getHIntentList(const QString& className, const QString& key) const
{
    const HSharedPtr object = load(className);
    if (!object)
        return HIntentList();
    bool ok = false;
    return object->getHIntentList(key, ok);
}

HSharedPtr CJsonInterface::getHIntent(const QString& className, const QString& key) const
{
    const HSharedPtr object = load(className);
    if (!object)
        return HSharedPtr();
    bool ok = false;
    const HSharedPtr stored = object->getHIntent(key, ok);
    // Other classes hand out the stored child as it is, possibly null. The settings answer with a
    // new object whenever the file loads, so a key outside the four children gives an empty object
    // and not a null one.
    if (className != SETTINGS_CLASS)
        return stored;
    const HSharedPtr copy(new CHIntent(key));
    const SettingsChild* child = settingsChild(key);
    if (child && stored && stored->hasMember(child->members.first().name))
        copyChild(*child, *stored, *copy);
    return copy;
}

// The lock spans the load, the change and the write, so that another writer holding it cannot have
// its change overwritten by an older copy. ensureInitialized must come before the load, because it
// may create the file the load needs. The setter runs before this method returns, which lets
// callers pass lambdas that capture their arguments by reference.
template <typename Set>
int CJsonInterface::writeKey(const QString& className, const QString& etag, bool isWriteSynced, Set set)
{
    CMirrorLock lock;
    ensureInitialized(className);
    const HSharedPtr object = load(className);
    if (!object) {
        noFile(className);
        return 1;
    }
    set(*object);
    if (isWriteSynced)
        object->setBool(KEY_WRITE_SYNCED, true);
    // A synced file holds nothing for the next synchronisation.
    bool ok = false;
    // This also applies to a file marked synced earlier, even when isWriteSynced is false now.
    // With the mark false or absent both lists stay.
    if (object->getBool(KEY_WRITE_SYNCED, ok) && ok) {
        object->removeMember(KEY_UNSYNCED_MEMBERS);
        object->removeMember(KEY_UNSYNCED_FORMER);
    }
    // An empty etag leaves the recorded one in place.
    if (!etag.isEmpty())
        object->setString(KEY_ETAG, etag);
    // The value is not held when the file could not be replaced.
    return write(object, className) ? 0 : 1;
}

int CJsonInterface::setString(const QString& className, const QString& key, const QString& value,
                              const QString& etag, bool isWriteSynced)
{
    return writeKey(className, etag, isWriteSynced, [&](CHIntent& object) { object.setString(key, value); });
}

int CJsonInterface::setInteger(const QString& className, const QString& key, int value, const QString& etag,
                               bool isWriteSynced)
{
    return writeKey(className, etag, isWriteSynced, [&](CHIntent& object) { object.setInt(key, value); });
}

int CJsonInterface::setBool(const QString& className, const QString& key, bool value, const QString& etag,
                            bool isWriteSynced)
{
    return writeKey(className, etag, isWriteSynced, [&](CHIntent& object) { object.setBool(key, value); });
}

int CJsonInterface::setHIntentList(const QString& className, const QString& key, const HIntentList& value,
                                   const QString& etag, bool isWriteSynced)
{
    // The list goes through setObjectList because a stored empty array reads back as a text list,
    // which must still give way to objects.
    return writeKey(className, etag, isWriteSynced,
                    [&](CHIntent& object) { setObjectList(object, key, value); });
}

int CJsonInterface::setHIntent(const QString& className, const QString& key, const HSharedPtr& value,
                               const QString& etag, bool isWriteSynced)
{
    return writeKey(className, etag, isWriteSynced, [&](CHIntent& object) {
        if (className != SETTINGS_CLASS) {
            object.setHIntent(key, value, true);
            return;
        }
        const SettingsChild* child = settingsChild(key);
        // Leaving here ends only the setter: writeKey still applies the marks and the etag, writes
        // the file and can return 0 although the child did not change.
        if (!child || !value || !value->hasMember(child->members.first().name))
            return;
        bool ok = false;
        // The given members are copied onto the stored child, which is not swapped for the given
        // object.
        HSharedPtr stored = object.getHIntent(key, ok);
        if (!stored) {
            KIV_INFO(child->missingForKey);
            stored = HSharedPtr(new CHIntent(key));
        }
        copyChild(*child, *value, *stored);
        object.setHIntent(key, stored, true);
    });
}

// -- the settings' request ---------------------------------------------------------

int CJsonInterface::resetRequestState()
{
    // Each call below loads and writes the whole file; the outer lock keeps other lock holders
    // from getting in between. Only the last result is returned, so an earlier failed write shows
    // just through hasWriteFailed and lastWriteError.
    CMirrorLock lock;
    setString(SETTINGS_CLASS, QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    setString(SETTINGS_CLASS, KEY_MESSAGE_ID, QString());
    setHIntentList(SETTINGS_CLASS, KEY_ADDITIONAL_MESSAGE_IDS, HIntentList());
    setString(SETTINGS_CLASS, QStringLiteral("UriBaseline"), QStringLiteral("None"));
    return setString(SETTINGS_CLASS, QStringLiteral("UriBaselineVersion"), QString());
}

void CJsonInterface::setAdditionalMessage(const QString& messageId, const QString& messageArgs,
                                          bool splitArgs)
{
    // This does not go through writeKey, so no file is created when there is none, and the synced
    // mark, the unsynced lists and the etag stay as they are.
    CMirrorLock lock;
    const HSharedPtr settings = load(SETTINGS_CLASS);
    if (!settings)
        return;
    // The entry the processor gets, so that the message ID can be read back
    // from either copy.
    const HSharedPtr entry(new CHIntent());
    entry->setString(KEY_MESSAGE_ID, messageId);
    // Empty parts are kept so that later arguments hold their positions: "a,,b" splits into "a",
    // "" and "b". Without splitting it stays one argument, commas included.
    if (!messageArgs.isEmpty())
        entry->setStringList(KEY_MESSAGE_ARGS, splitArgs
                                                   ? messageArgs.split(QLatin1Char(','), Qt::KeepEmptyParts)
                                                   : QStringList(messageArgs));
    // The old member is removed first, since one that reads back with another type, as an empty
    // array does, would otherwise keep its value.
    settings->removeMember(KEY_ADDITIONAL_MESSAGE_IDS);
    settings->setHIntentList(KEY_ADDITIONAL_MESSAGE_IDS, HIntentList{entry}, true);
    write(settings, SETTINGS_CLASS);
}
