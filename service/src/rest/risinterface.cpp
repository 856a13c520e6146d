// CRISInterface: the namespace cache, its typed reads and writes, the whole
// objects, and the few gateway queries it forwards.
#include "rest/risinterface.h"

#include <QDateTime>
#include <stdexcept>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "rest/risinterfacekeys.h"

using namespace risinterface;

namespace {

// The last error text of getZemDateTime spells out "3 attempts" itself, so a change here needs
// that text changed too.
const int kDateTimeTries = 3;
const int kDateTimeWaitMs = 10000;

// Sets a member, replacing one of another type (an empty JSON array reads
// back as a text list, a JSON null as a text), so the cache holds what the
// write sends.
template <typename Set>
void setReplacing(CHIntent& object, const QString& key, Set set)
{
    // The setter may run twice: the first call fails on a member of another type, the second runs
    // once that member is gone. It must therefore be repeatable, and the second result is not
    // looked at.
    if (!set()) {
        object.removeMember(key);
        set();
    }
}

// A refused write puts the cached object back as it was, so that the cache
// keeps the processor's copy and a repeat of the same write is sent again.
int keptOnSuccess(CHIntent& object, const CHIntent& before, int result)
{
    // Runs after the write has been tried, since its third argument is the write's result. Any
    // nonzero code counts as refused.
    if (result != 0) {
        // The class name is taken before the assignment and put back after it, so the rollback
        // changes the members and leaves the object's class name as it stood.
        const QString className = object.className();
        object.assign(before);
        object.setClassName(className);
    }
    return result;
}

// Ends a typed read by exception. Because it never returns, the readers need no fallback value
// after a failed check.
[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

}  // namespace

// All loaded flags start false, so the first load of each namespace goes to the gateway. The
// statuses start at values callers may read before any scan: schedule 1 (idle) and queued updates
// 85 (off).
CRISInterface::CRISInterface(CRISAdapter* adapter, bool offline, bool miniIso)
    : m_offline(offline),
      m_miniIso(miniIso),
      m_adapter(adapter),
      m_taskCount(0),
      m_toolStateLoaded(false),
      m_toolSettingsLoaded(false),
      m_systemInventoryLoaded(false),
      m_consoleSettingsLoaded(false),
      m_consoleRead(false),
      m_consoleTaskSettingsLoaded(false),
      m_toolTaskSettingsLoaded(false),
      m_scheduleStatus(ScheduleIdle),
      m_queuedUpdateStatus(QueuedUpdatesOff)
{
}

CRISInterface::~CRISInterface() = default;

// Goes through the const overload so that the mapping from name to object exists once. Casting the
// const away is valid here because this object is itself not const.
CHIntent* CRISInterface::cached(const QString& name)
{
    return const_cast<CHIntent*>(static_cast<const CRISInterface*>(this)->cached(name));
}

// Gives null for a name that matches none of the seven, so callers must test the pointer. A new
// namespace needs an entry here, in isLoaded and in loadNamespace, and in writable and writeField
// if it takes writes.
const CHIntent* CRISInterface::cached(const QString& name) const
{
    if (name == TOOL_NAMESPACE)
        return &m_toolState;
    if (name == SETTINGS_NAMESPACE)
        return &m_toolSettings;
    if (name == INVENTORY_NAMESPACE)
        return &m_systemInventory;
    if (name == SERVER_SETTINGS_NAMESPACE)
        return &m_consoleSettings;
    if (name == CONSOLE_TASK_SETTINGS_NAMESPACE)
        return &m_consoleTaskSettings;
    if (name == TASK_SETTINGS_NAMESPACE)
        return &m_toolTaskSettings;
    if (name == TASK_QUEUE_NAMESPACE)
        return &m_taskQueue;
    return nullptr;
}

// -- loading -----------------------------------------------------------------------

// The cache may hold an older page (a previous pass's, or none): a page the
// processor answers empty is written from the seed where there is one.
int CRISInterface::seedEmptyPage(const QString& name, CHIntent& page)
{
    // Without a seed the answer is 0, which lets the caller go on and write the page as the cache
    // holds it.
    if (!m_emptyPageSeed)
        return 0;
    // The seed gets the page itself and may replace everything in it, so the class name is saved
    // around the call. It is put back on failure as well.
    const QString className = page.className();
    const int result = m_emptyPageSeed(name, page);
    page.setClassName(className);
    return result;
}

// Loads one of four namespaces. The last branch takes whatever the first three do not match, so
// loadNamespace must pass only the task settings name besides those three.
int CRISInterface::loadToolNamespace(const QString& name, QString& etag)
{
    int result;
    bool* loaded;
    if (name == TOOL_NAMESPACE) {
        result = m_adapter->getQVKIVNamespace(m_toolState, etag);
        // The order in the condition matters: only an empty reply calls the seed, and the seed's
        // result then replaces the reply's. With a seed answering 0 the page is written and the
        // write's result counts; with a seed answering 5 nothing is written and 5 is returned.
        if (result == CRedfishLib::EmptyReply && (result = seedEmptyPage(name, m_toolState)) == 0)
            result = m_adapter->putInitialQVKIVNamespace(m_toolState, etag);
        loaded = &m_toolStateLoaded;
    } else if (name == SETTINGS_NAMESPACE) {
        result = m_adapter->getSettingsNamespace(m_toolSettings, etag);
        if (result == CRedfishLib::EmptyReply && (result = seedEmptyPage(name, m_toolSettings)) == 0)
            result = m_adapter->putInitialSettingsNamespace(m_toolSettings, etag);
        loaded = &m_toolSettingsLoaded;
    } else if (name == INVENTORY_NAMESPACE) {
        result = m_adapter->getSystemInventoryNamespace(m_systemInventory, etag);
        if (result == CRedfishLib::EmptyReply && (result = seedEmptyPage(name, m_systemInventory)) == 0)
            result = m_adapter->putInitialSystemInventoryNamespace(m_systemInventory, etag);
        loaded = &m_systemInventoryLoaded;
    } else {
        // The console's task list is copied into the tool's page first, so that the read below
        // fetches the page with that list in it. Its result is ignored: a failed copy does not
        // stop the read. It cannot come back here, because setTaskSettings writes without loading.
        readServerTaskSettings();
        result = m_adapter->getTaskSettingsNamespace(m_toolTaskSettings, etag);
        loaded = &m_toolTaskSettingsLoaded;
    }
    // The flag is only ever raised here. A forced reload that fails leaves an already loaded page
    // marked as loaded. A page that is not found returns its code without being reported as a
    // communication failure.
    if (result == 0)
        *loaded = true;
    else if (result != CRedfishLib::NotFound)
        m_adapter->reportCommunicationFailure();
    return result;
}

// Answers 0 without reading in the mini ISO or under the external manager, so 0 does not prove
// that the console's page was fetched; m_consoleRead tells that.
int CRISInterface::loadConsoleSettings(QString& etag)
{
    bool skip = false;
    if (m_miniIso) {
        KIV_LOG_KIND(CLogger::Info, QStringLiteral(" In miniiso, YR sync stopped"), kServiceAudit);
        skip = true;
    }
    // Asked even when the mini ISO has already decided the skip, so that the log names both
    // reasons when both hold.
    if (m_adapter->isServerManagedByHFM()) {
        KIV_LOG_KIND(CLogger::Info, QStringLiteral(" External Manager is HFM , YR sync stopped"),
                     kServiceAudit);
        skip = true;
    }
    if (skip) {
        // With the flag down, the next load comes through here again and asks the manager question
        // anew. The cached object keeps its contents.
        m_consoleSettingsLoaded = false;
        m_consoleRead = false;
        return 0;
    }
    const int result = m_adapter->getServerSettingsNamespace(m_consoleSettings, etag);
    // Raised whatever the result, so a failed read is not repeated until the load is forced or the
    // namespace invalidated. m_consoleRead separates a page that was really read from one that was
    // only tried.
    m_consoleSettingsLoaded = true;
    m_consoleRead = result == 0;
    return result;
}

// Unlike loadConsoleSettings, it counts the page as loaded only after a successful read, so a
// failed one is tried again at the next load.
int CRISInterface::loadConsoleTaskSettings(QString& etag)
{
    // In the mini ISO the adapter is not asked at all. The skip answers 0, as a successful load
    // does.
    if (m_miniIso || m_adapter->isServerManagedByHFM()) {
        m_consoleTaskSettingsLoaded = false;
        return 0;
    }
    const int result = m_adapter->getYRTaskSettingsNamespace(m_consoleTaskSettings, etag);
    if (result == 0)
        m_consoleTaskSettingsLoaded = true;
    return result;
}

// A name already loaded fails its own test, matches none of the others and ends at the final 0.
// For example, a second unforced load of "QVKIV" returns 0, sends nothing and leaves etag as the
// caller passed it.
int CRISInterface::loadNamespace(const QString& name, QString& etag, bool force)
{
    if ((force || !m_toolStateLoaded) && name == TOOL_NAMESPACE)
        return loadToolNamespace(name, etag);
    if ((force || !m_toolSettingsLoaded) && name == SETTINGS_NAMESPACE)
        return loadToolNamespace(name, etag);
    if ((force || !m_toolTaskSettingsLoaded) && name == TASK_SETTINGS_NAMESPACE)
        return loadToolNamespace(name, etag);
    if ((force || !m_systemInventoryLoaded) && name == INVENTORY_NAMESPACE)
        return loadToolNamespace(name, etag);
    if ((force || !m_consoleSettingsLoaded) && name == SERVER_SETTINGS_NAMESPACE)
        return loadConsoleSettings(etag);
    if ((force || !m_consoleTaskSettingsLoaded) && name == CONSOLE_TASK_SETTINGS_NAMESPACE)
        return loadConsoleTaskSettings(etag);
    // Has no flag, so each call reads the queue again, forced or not.
    if (name == TASK_QUEUE_NAMESPACE)
        return m_adapter->getTaskQueue(m_taskQueue, etag);
    return 0;
}

// Lowers only the flag. The cached object stays readable through getNamespaceObject until the next
// load replaces it. Names not listed here are ignored, so for the two task settings pages a fresh
// read takes a forced load.
void CRISInterface::invalidateNamespace(const QString& name)
{
    if (name == TOOL_NAMESPACE) {
        m_toolStateLoaded = false;
    } else if (name == SETTINGS_NAMESPACE) {
        m_toolSettingsLoaded = false;
    } else if (name == INVENTORY_NAMESPACE) {
        m_systemInventoryLoaded = false;
    } else if (name == SERVER_SETTINGS_NAMESPACE) {
        // Both flags go down together; otherwise m_consoleRead would still vouch for a page that
        // is no longer counted as loaded.
        m_consoleSettingsLoaded = false;
        m_consoleRead = false;
    }
}

CHIntent CRISInterface::getNamespaceObject(const QString& name) const
{
    const CHIntent* object = cached(name);
    return object ? CHIntent(*object) : CHIntent();
}

// The task queue answers false even just after a read, because no flag is kept for it.
bool CRISInterface::isLoaded(const QString& name) const
{
    if (name == TOOL_NAMESPACE)
        return m_toolStateLoaded;
    if (name == SETTINGS_NAMESPACE)
        return m_toolSettingsLoaded;
    if (name == INVENTORY_NAMESPACE)
        return m_systemInventoryLoaded;
    if (name == SERVER_SETTINGS_NAMESPACE)
        return m_consoleSettingsLoaded;
    if (name == CONSOLE_TASK_SETTINGS_NAMESPACE)
        return m_consoleTaskSettingsLoaded;
    if (name == TASK_SETTINGS_NAMESPACE)
        return m_toolTaskSettingsLoaded;
    return false;
}

// -- typed reads -------------------------------------------------------------------

void CRISInterface::validateField(const CHIntent& object, const QString& key, int type)
{
    // The type must match exactly, with no conversion: a member held as a long long fails a read
    // through getNumber, which asks for a double.
    if (key.isEmpty())
        fail(QStringLiteral("Field %1 is missing while reading from Zem").arg(key));
    // An absent member has no type.
    if (object.memberType(key) != type)
        fail(QStringLiteral("Type mismatch when reading field %1 from Zem").arg(key));
}

qlonglong CRISInterface::readInteger(const CHIntent& object, const QString& name, const QString& key)
{
    // Throws before the value is fetched, so the ok test below only catches a member of the right
    // type that still cannot be read.
    validateField(object, key, QMetaType::LongLong);
    bool ok = false;
    const qlonglong value = object.getLongLong(key, ok);
    if (!ok)
        fail(QStringLiteral("Unable to read %1 from %2 name space").arg(key, name));
    return value;
}

// False stands for a failed load as well as for an absent key.
bool CRISInterface::hasKey(const QString& name, const QString& key, QString& etag)
{
    if (loadNamespace(name, etag) != 0)
        return false;
    const CHIntent* object = cached(name);
    return object && object->hasMember(key);
}

int CRISInterface::getInteger(const QString& name, const QString& key, QString& etag)
{
    // A failed load gives 0 without throwing, which the caller cannot tell from a stored 0. The
    // other typed reads answer their own defaults in the same way.
    if (loadNamespace(name, etag) != 0)
        return 0;
    const qlonglong value = readInteger(getNamespaceObject(name), name, key);
    // Keeps the low 32 bits and reads them as signed: 4294967297 gives 1, and 4294967295 gives -1.
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value)));
}

QString CRISInterface::getString(const QString& name, const QString& key, QString& etag)
{
    if (loadNamespace(name, etag) != 0)
        return QString();
    // The checks and the read work on one copy of the cached object. The load has to come first,
    // or the copy would show the state before it.
    const CHIntent copy = getNamespaceObject(name);
    validateField(copy, key, QMetaType::QString);
    bool ok = false;
    const QString value = copy.getString(key, ok);
    if (!ok)
        fail(QStringLiteral("Unable to read %1 from %2 name space").arg(key, name));
    return value;
}

double CRISInterface::getNumber(const QString& name, const QString& key, QString& etag)
{
    if (loadNamespace(name, etag) != 0)
        return 0.0;
    const CHIntent copy = getNamespaceObject(name);
    validateField(copy, key, QMetaType::Double);
    bool ok = false;
    const double value = copy.getDouble(key, ok);
    if (!ok)
        fail(QStringLiteral("Unable to read %1 from %2 name space").arg(key, name));
    return value;
}

bool CRISInterface::getBool(const QString& name, const QString& key, QString& etag)
{
    if (loadNamespace(name, etag) != 0)
        return false;
    const CHIntent copy = getNamespaceObject(name);
    validateField(copy, key, QMetaType::Bool);
    bool ok = false;
    const bool value = copy.getBool(key, ok);
    if (!ok)
        fail(QStringLiteral("Unable to read %1 from %2 name space").arg(key, name));
    return value;
}

// Skips validateField and ignores ok, which is why an absent key does not throw. The pointer comes
// out of a copy, so changes made through it do not reach the cache; they have to go back through
// setHIntent.
HSharedPtr CRISInterface::getHIntent(const QString& name, const QString& key, QString& etag)
{
    if (loadNamespace(name, etag) != 0)
        return HSharedPtr();
    bool ok = false;
    return getNamespaceObject(name).getHIntent(key, ok);
}

HIntentList CRISInterface::getHIntentList(const QString& name, const QString& key, QString& etag)
{
    if (loadNamespace(name, etag) != 0)
        return HIntentList();
    bool ok = false;
    return getNamespaceObject(name).getHIntentList(key, ok);
}

QStringList CRISInterface::getStringList(const QString& name, const QString& key, QString& etag)
{
    if (loadNamespace(name, etag) != 0)
        return QStringList();
    bool ok = false;
    return getNamespaceObject(name).getStringList(key, ok);
}

// -- typed writes ------------------------------------------------------------------

int CRISInterface::writeField(const QString& name, const QString& key, int fieldType, QString& etag)
{
    // Reads the new value out of the cached object, so the setters must store it there before they
    // call this. The inventory has no one-field form and is put whole.
    if (name == TOOL_NAMESPACE)
        return m_adapter->patchQVKIVField(m_toolState, key, fieldType, etag);
    if (name == SETTINGS_NAMESPACE)
        return m_adapter->patchSettingsField(m_toolSettings, key, fieldType, etag);
    if (name == SERVER_SETTINGS_NAMESPACE)
        return m_adapter->patchServerSettingsField(m_consoleSettings, key, fieldType, etag);
    if (name == TASK_SETTINGS_NAMESPACE)
        return m_adapter->patchTaskSettingsField(m_toolTaskSettings, key, fieldType, etag);
    if (name == INVENTORY_NAMESPACE)
        return m_adapter->putSystemInventoryNamespace(m_systemInventory, etag);
    // Takes every name not matched above, so callers must have passed the name through writable
    // first.
    return m_adapter->patchYRTaskSettingsNamespace(m_consoleTaskSettings, etag);
}

namespace {

// The namespaces that take writes.
bool writable(const QString& name)
{
    // The task queue is left out, so a setter called with its name sends nothing. Each name listed
    // here needs its own route in writeField.
    return name == TOOL_NAMESPACE || name == SETTINGS_NAMESPACE || name == INVENTORY_NAMESPACE ||
           name == SERVER_SETTINGS_NAMESPACE || name == CONSOLE_TASK_SETTINGS_NAMESPACE ||
           name == TASK_SETTINGS_NAMESPACE;
}

}  // namespace

// The setters test the pointer alone and return result as it is. Null with 0 means that the
// namespace takes no writes; null with another code is the failed load.
CHIntent* CRISInterface::writableObject(const QString& name, QString& etag, int& result)
{
    result = loadNamespace(name, etag);
    if (result != 0 || !writable(name))
        return nullptr;
    return cached(name);
}

// The other setters follow the same path: load, compare where the value is a scalar, copy the
// object, change the cache, send, and roll back if the send is refused.
int CRISInterface::setString(const QString& name, const QString& key, const QString& value, QString& etag)
{
    int result = 0;
    CHIntent* const target = writableObject(name, etag, result);
    if (!target)
        return result;
    CHIntent& object = *target;
    bool ok = false;
    // A null text equals an empty one.
    if (object.getString(key, ok) == value)
        return 0;
    // Must be taken before the change below, since it is what keptOnSuccess restores. It holds the
    // whole object, so a member that setReplacing removed comes back too.
    const CHIntent before(object);
    setReplacing(object, key, [&] { return object.setString(key, value); });
    return keptOnSuccess(object, before, writeField(name, key, CRISAdapter::StringField, etag));
}

int CRISInterface::setInteger(const QString& name, const QString& key, int value, QString& etag)
{
    int result = 0;
    CHIntent* const target = writableObject(name, etag, result);
    if (!target)
        return result;
    CHIntent& object = *target;
    bool ok = false;
    const qlonglong held = object.getLongLong(key, ok);
    // Compares the same low 32 bits that getInteger returns. A held 4294967301 equals a new 5, so
    // nothing is sent and the wide value stays.
    if (static_cast<int>(static_cast<quint32>(static_cast<quint64>(held))) == value)
        return 0;
    const CHIntent before(object);
    setReplacing(object, key, [&] { return object.setInt(key, value); });
    return keptOnSuccess(object, before, writeField(name, key, CRISAdapter::IntegerField, etag));
}

int CRISInterface::setNumber(const QString& name, const QString& key, double value, QString& etag)
{
    int result = 0;
    CHIntent* const target = writableObject(name, etag, result);
    if (!target)
        return result;
    CHIntent& object = *target;
    bool ok = false;
    // An exact comparison with no tolerance: the smallest difference is sent. A NaN equals
    // nothing, so it is sent every time.
    if (object.getDouble(key, ok) == value)
        return 0;
    const CHIntent before(object);
    setReplacing(object, key, [&] { return object.setDouble(key, value); });
    return keptOnSuccess(object, before, writeField(name, key, CRISAdapter::DoubleField, etag));
}

int CRISInterface::setBool(const QString& name, const QString& key, bool value, QString& etag)
{
    int result = 0;
    CHIntent* const target = writableObject(name, etag, result);
    if (!target)
        return result;
    CHIntent& object = *target;
    bool ok = false;
    // ok is not looked at, so an absent key compares as the value getBool gives for it, and
    // writing that same value does not create the member.
    if (object.getBool(key, ok) == value)
        return 0;
    const CHIntent before(object);
    setReplacing(object, key, [&] { return object.setBool(key, value); });
    return keptOnSuccess(object, before, writeField(name, key, CRISAdapter::BoolField, etag));
}

// Has no comparison with the held object, so repeating the same call sends it again. A failed load
// is returned before the null test, so 1 is seen only after a load that answered 0.
int CRISInterface::setHIntent(const QString& name, const QString& key, const HSharedPtr& value, QString& etag)
{
    int result = 0;
    CHIntent* const target = writableObject(name, etag, result);
    if (!target)
        return result;
    // Without an object nothing can be set, and the old one must not be sent.
    if (!value)
        return 1;
    CHIntent& object = *target;
    const CHIntent before(object);
    setReplacing(object, key, [&] { return object.setHIntent(key, value, true); });
    return keptOnSuccess(object, before, writeField(name, key, CRISAdapter::ObjectField, etag));
}

int CRISInterface::setHIntentList(const QString& name, const QString& key, const HIntentList& list,
                                  QString& etag)
{
    int result = 0;
    CHIntent* const target = writableObject(name, etag, result);
    if (!target)
        return result;
    // An empty list goes the same way as a full one and is sent.
    CHIntent& object = *target;
    const CHIntent before(object);
    setReplacing(object, key, [&] { return object.setHIntentList(key, list, true); });
    return keptOnSuccess(object, before, writeField(name, key, CRISAdapter::ObjectListField, etag));
}

// -- whole objects -----------------------------------------------------------------

int CRISInterface::getQVTools(CHIntent& out, QString& etag, bool force)
{
    // The copy below is made even when the load failed, and then hands out what the cache holds.
    // Callers must look at the result before they use the object.
    const int result = loadNamespace(TOOL_NAMESPACE, etag, force);
    out.assign(m_toolState);
    return result;
}

int CRISInterface::getQVToolsSettings(CHIntent& out, QString& etag, bool force)
{
    const int result = loadNamespace(SETTINGS_NAMESPACE, etag, force);
    out.assign(m_toolSettings);
    return result;
}

int CRISInterface::getYRData(CHIntent& out, QString& etag, bool force)
{
    const int result = loadNamespace(SERVER_SETTINGS_NAMESPACE, etag, force);
    out.assign(m_consoleSettings);
    return result;
}

int CRISInterface::getSystemInventory(CHIntent& out, QString& etag, bool force)
{
    // The load's result is dropped and the flag decides. After one good load, a forced reload that
    // fails still answers 0 with the cached inventory.
    loadNamespace(INVENTORY_NAMESPACE, etag, force);
    if (!m_systemInventoryLoaded)
        return 1;
    out.assign(m_systemInventory);
    KIV_INFO(QStringLiteral("Reading from the System Inventory RIS"));
    // The logger may not exist yet, hence the test before the flush.
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->flush();
    return 0;
}

int CRISInterface::getYRTaskSettings(CHIntent& out, QString& etag)
{
    const int result = loadNamespace(CONSOLE_TASK_SETTINGS_NAMESPACE, etag);
    out.assign(m_consoleTaskSettings);
    return result;
}

int CRISInterface::getTaskSettings(CHIntent& out, QString& etag)
{
    const int result = loadNamespace(TASK_SETTINGS_NAMESPACE, etag);
    out.assign(m_toolTaskSettings);
    return result;
}

int CRISInterface::setQVTools(const CHIntent& object, QString& etag)
{
    // The cache is replaced before the write and is not rolled back if that fails, unlike in the
    // one-key setters. The loaded flag is not raised either, so the first unforced load afterwards
    // still reads the page.
    m_toolState.assign(object);
    return m_adapter->putQVKIVNamespace(m_toolState, etag);
}

int CRISInterface::setQVToolsSettings(const CHIntent& object, QString& etag)
{
    m_toolSettings.assign(object);
    return m_adapter->putSettingsNamespace(m_toolSettings, etag);
}

int CRISInterface::setSystemInventory(const CHIntent& object, QString& etag)
{
    m_systemInventory.assign(object);
    return m_adapter->putSystemInventoryNamespace(m_systemInventory, etag);
}

int CRISInterface::setYRTaskSettings(const CHIntent& object, QString& etag)
{
    m_consoleTaskSettings.assign(object);
    // Sent as a patch, while the tool's own pages are put whole.
    return m_adapter->patchYRTaskSettingsNamespace(m_consoleTaskSettings, etag);
}

int CRISInterface::setTaskSettings(const CHIntent& object, QString& etag)
{
    m_toolTaskSettings.assign(object);
    return m_adapter->putTaskSettingsNamespace(m_toolTaskSettings, etag);
}

int CRISInterface::readServerTaskSettings()
{
    QString etag;
    CYRTaskSettingsNS console;
    // The result is kept for the early returns below, which pass on the load's code. A load that
    // answered 0 with unusable data therefore returns 0, and only the log shows that nothing was
    // copied.
    const int result = getYRTaskSettings(console, etag);
    // Checked before the list is taken out, so that data failing the check never reaches the
    // tool's page.
    if (!CYRTaskSettingsNS::validate(console)) {
        KIV_WARN(QStringLiteral("Invalid data found in qvserversetting/tasksettings"));
        return result;
    }
    bool ok = false;
    const HIntentList list = CRISAdapter::objectList(console, KEY_TASK_SETTINGS, ok);
    if (!ok) {
        KIV_WARN(QStringLiteral("Unable to read TaskSettings from qvserversetting/tasksettings"));
        return result;
    }
    // Starts from a new object, so the task list is the only member taken from the console's page;
    // its other members are left behind.
    CTaskSettingsNS tasks;
    tasks.setHIntentList(KEY_TASK_SETTINGS, list, true);
    return setTaskSettings(tasks, etag);
}

// -- forwarded queries -------------------------------------------------------------

QString CRISInterface::getZemDateTime(QString& etag)
{
    // Blocks the calling thread. With three tries there are two waits of 10 seconds, so a complete
    // failure takes at least 20 seconds.
    for (int attempt = 1; attempt <= kDateTimeTries; ++attempt) {
        const QString now = m_adapter->getZemDateTime(etag);
        if (!now.isEmpty()) {
            KIV_INFO(QStringLiteral("Successfully retrieved the Zem DateTime, Current Zem DateTime = %1.")
                         .arg(now));
            return now;
        }
        // Tested before the wait, so that the last failure returns at once.
        if (attempt == kDateTimeTries) {
            KIV_ERROR(
                QStringLiteral("Try # %1 was unsuccessful to get the current Zem DateTime, unable get the "
                               "current Zem DateTime after 3 attempts.")
                    .arg(attempt));
            break;
        }
        KIV_INFO(
            QStringLiteral("Try # %1 was unsuccessful to get the current Zem DateTime, will retry after %2 "
                           "seconds again.")
                .arg(attempt)
                .arg(kDateTimeWaitMs / 1000));
        CGlobal::sleepMs(kDateTimeWaitMs);
    }
    return QString();
}

int CRISInterface::setLastOperationTime(QString& etag)
{
    // UTC text in whole seconds. A second call within the same second gives the text already
    // cached, so setString sends nothing and answers 0.
    const QString now = QDateTime::currentDateTime().toUTC().toString(Qt::ISODate);
    const int result = setString(TOOL_NAMESPACE, QStringLiteral("LastOperationTime"), now, etag);
    if (result == 0)
        KIV_INFO(QStringLiteral("Last Operation Time is set to %1").arg(now));
    else
        KIV_WARN(QStringLiteral("Setting Last Operation Time is failed"));
    return result;
}

int CRISInterface::getOperationMode(QString& mode)
{
    QString etag;
    const int result = loadNamespace(SETTINGS_NAMESPACE, etag);
    bool ok = false;
    // Read straight from the cached object and not through getString, which would throw for an
    // absent member. An absent mode becomes an empty text while the result stays that of the load.
    mode = m_toolSettings.getString(QStringLiteral("OperationMode"), ok);
    if (!ok) {
        KIV_INFO(QStringLiteral("operationMode is empty"));
        mode = QString();
    }
    return result;
}

// Like getOperationMode, it treats a missing member as an empty text and returns only the load's
// result, so 0 with an empty type is possible.
int CRISInterface::getProviderType(QString& type, QString& etag)
{
    const int result = loadNamespace(TOOL_NAMESPACE, etag);
    bool ok = false;
    type = m_toolState.getString(KEY_ODATA_TYPE, ok);
    if (!ok)
        type = QString();
    return result;
}

int CRISInterface::getZemVersion(int& generation, float& version, bool ownChannel)
{
    return m_adapter->getZemVersion(generation, version, ownChannel);
}

bool CRISInterface::isManagedByHFM()
{
    // Asked of the adapter at each call; no answer is kept in this class.
    return m_adapter->isServerManagedByHFM();
}
