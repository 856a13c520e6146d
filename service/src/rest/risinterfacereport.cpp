// CRISInterface: the tool's install state reported into the console's
// request, the console's own changes noticed, additional message IDs, the
// tool's task list handed to the console and the system inventory cleared.
#include "logging/logger.h"
#include "platform/constants.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"
#include "rest/risinterfacekeys.h"

using namespace risinterface;

namespace {

// Reports the tool's progress into the console's InstallState, provided the console is the
// operation requestor. syncQVToolsToYR compares a fresh read of the console settings with the copy
// in m_consoleSettings: equal states lead straight to a report, while differing ones first turn a
// running request into its failed counterpart, if it has one. The reports take their values from
// m_toolSettings, so the settings namespace has to be loaded before them. setAdditionalMessage
// stores its list in that namespace first and then runs the same sync.
const int kAdditionalMessageEntries = 10;
const QString kSkipped =
    QStringLiteral("State in YR name space is pending/uninitialized; skipping update to YR\n");

HSharedPtr childOf(const CHIntent& object, const QString& key)
{
    bool ok = false;
    return object.getHIntent(key, ok);
}

}  // namespace

// Returns 0 for another requestor and for equal states, even if the report itself was refused, as
// its result is not looked at. StateChangedInServerSettings tells the caller that the fresh
// console state differs from the cached one.
int CRISInterface::syncQVToolsToYR(QString& etag, bool shortForm, bool wholeResource)
{
    bool ok = false;
    loadNamespace(SETTINGS_NAMESPACE, etag);
    QString requestStatus = m_toolSettings.getString(KEY_REQUEST_STATUS, ok);
    if (!ok)
        requestStatus.clear();
    loadNamespace(TOOL_NAMESPACE, etag);
    const QString requestor = m_toolState.getString(KEY_REQUESTOR, ok);
    if (!ok || !sameWord(requestor, REQUESTOR_CONSOLE)) {
        KIV_INFO(QStringLiteral("Operation requestor is not YR; skipping update to YR namespace"));
        return 0;
    }
    COperatingSystemSettingsNS fresh;
    if (m_adapter->getServerSettingsNamespace(fresh, etag) != 0) {
        KIV_INFO(QStringLiteral("Failed to read OS Settings name space"));
        return 1;
    }
    if (compareInstallStates(fresh, m_consoleSettings) == 0) {
        KIV_INFO(QStringLiteral("No state mismatch in YR"));
        if (isQueuedUpdateInProgress() || shortForm)
            updateYRInstallStateMessage(fresh);
        else
            updateYRInstallState(fresh, wholeResource);
        return 0;
    }
    KIV_INFO(QStringLiteral("State mismatch in YR detected"));
    QString newState;
    // Lower case allows the exact comparisons below. "Installing" and "InstalledPendingReboot"
    // both give "InstallFailed"; a status such as "Idle" matches nothing, leaves newState empty
    // and is reported without being changed.
    const QString status = requestStatus.toLower();
    if (status == QLatin1String("staging") || status == QLatin1String("staged"))
        newState = QStringLiteral("StageFailed");
    else if (status == QLatin1String("installing") || status == QLatin1String("installedpendingreboot"))
        newState = QStringLiteral("InstallFailed");
    else if (status == QLatin1String("activating") || status == QLatin1String("activated"))
        newState = STATE_ACTIVATE_FAILED;
    if (newState.isEmpty()) {
        updateYRInstallState(fresh, wholeResource);
        return StateChangedInServerSettings;
    }
    const int result = setString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS, newState, etag);
    if (result == 0)
        KIV_LOG_KIND(CLogger::Info,
                     QStringLiteral("Successfully set the requestStatus in KIV settings to %1").arg(newState),
                     kServiceAudit);
    if (setString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION, QStringLiteral("Ignore"), etag) == 0)
        KIV_LOG_KIND(CLogger::Info,
                     QStringLiteral("Successfully set the Update sub Operation allowed in KIV settings to %1")
                         .arg(QStringLiteral("Ignore")),
                     kServiceAudit);
    // If the failed status could not be stored, no report goes to the console. A refused
    // sub-operation write does not hold it back.
    if (result != 0)
        return result;
    updateYRInstallState(fresh, wholeResource);
    return StateChangedInServerSettings;
}

// Builds the full InstallState from m_toolSettings. A missing MessageID ends the report with 1,
// whereas a missing via mode or request status counts as empty text.
int CRISInterface::updateYRInstallState(const CHIntent& fresh, bool wholeResource)
{
    if (!isInstallStateUpdatable(fresh, m_consoleSettings)) {
        KIV_INFO(kSkipped);
        return 1;
    }
    const HSharedPtr cachedState = childOf(m_consoleSettings, KEY_INSTALL_STATE);
    if (!cachedState)
        KIV_INFO(QStringLiteral("InstallState is NUll\n"));
    bool ok = false;
    const QString messageId = m_toolSettings.getString(KEY_MESSAGE_ID_TEXT, ok);
    if (!ok)
        return 1;
    const HIntentList additional = CRISAdapter::objectList(m_toolSettings, KEY_ADDITIONAL_MESSAGE_IDS, ok);
    QString via = m_toolSettings.getString(KEY_VIA_MODE, ok);
    if (!ok)
        via.clear();
    QString requestStatus = m_toolSettings.getString(KEY_REQUEST_STATUS, ok);
    if (!ok)
        requestStatus.clear();

    const HSharedPtr state(new CHIntent());
    // The console's own word for the state.
    state->setString(KEY_STATE, consoleStateWord(requestStatus));
    state->setString(KEY_MESSAGE_ID_TEXT, messageId);
    // The additional IDs and the via mode are sent just when the cached console InstallState has
    // such members; without a cached InstallState neither is sent.
    if (cachedState && cachedState->hasMember(KEY_ADDITIONAL_MESSAGE_IDS))
        state->setHIntentList(KEY_ADDITIONAL_MESSAGE_IDS, additional, true);
    if (cachedState && cachedState->hasMember(KEY_VIA_MODE))
        state->setString(KEY_VIA_MODE, via);
    QString etag;
    state->setString(QStringLiteral("InstalledStateTimestamp"), getZemDateTime(etag));

    if (!wholeResource)
        return setHIntent(SERVER_SETTINGS_NAMESPACE, KEY_INSTALL_STATE, state, etag);
    const QString uri =
        m_adapter->namespaceUri(QStringLiteral("qvserversettings"), BASELINE_SETTINGS_NAMESPACE);
    HSharedPtr resource;
    const int read = m_adapter->getResource(uri, resource, etag);
    if (read != 0)
        return read;
    // The old object is taken out first, so InstallState goes back with just the members built
    // above and the rest of the resource as it was read.
    resource->removeMember(KEY_INSTALL_STATE);
    resource->setHIntent(KEY_INSTALL_STATE, state, true);
    return m_adapter->putResource(*resource, uri, etag);
}

// The short report sends the MessageID and a timestamp and leaves State out. A missing cached
// InstallState is just logged, since no value is taken from it.
int CRISInterface::updateYRInstallStateMessage(const CHIntent& fresh)
{
    if (!isInstallStateUpdatable(fresh, m_consoleSettings)) {
        KIV_WARN(kSkipped);
        return 1;
    }
    if (!childOf(m_consoleSettings, KEY_INSTALL_STATE))
        KIV_INFO(QStringLiteral("InstallState is NUll\n"));
    bool ok = false;
    const QString messageId = m_toolSettings.getString(KEY_MESSAGE_ID_TEXT, ok);
    if (!ok)
        return 1;
    QString etag;
    const HSharedPtr state(new CHIntent());
    state->setString(KEY_MESSAGE_ID_TEXT, messageId);
    state->setString(QStringLiteral("InstalledStateTimestamp"), getZemDateTime(etag));
    return setHIntent(SERVER_SETTINGS_NAMESPACE, KEY_INSTALL_STATE, state, etag);
}

// With split, "a,,b" becomes three arguments, the middle one empty; without it the text stays one
// argument, commas included. Empty args leave MessageArgs out.
int CRISInterface::setAdditionalMessage(const QString& messageId, const QString& args, bool split)
{
    const HSharedPtr entry(new CHIntent());
    entry->setString(KEY_MESSAGE_ID_TEXT, messageId);
    if (!args.isEmpty())
        entry->setStringList(QStringLiteral("MessageArgs"),
                             split ? args.split(QLatin1Char(','), Qt::KeepEmptyParts) : QStringList(args));
    HIntentList list{entry};
    // Nine entries with an empty MessageID follow the real one, so ten are written.
    while (list.size() < kAdditionalMessageEntries) {
        const HSharedPtr empty(new CHIntent());
        empty->setString(KEY_MESSAGE_ID_TEXT, QString());
        list.append(empty);
    }
    clearAdditionalMessageIds(false);
    KIV_INFO(QStringLiteral("Additional Messsage id is = %1").arg(messageId));
    QString etag;
    int result = setHIntentList(SETTINGS_NAMESPACE, KEY_ADDITIONAL_MESSAGE_IDS, list, etag);
    if (result != 0) {
        KIV_INFO(QStringLiteral("Failed to set additional message\n"));
        return result;
    }
    // Asks for the full report through the whole resource. During a queued update the short report
    // goes out instead, and it carries no additional messages.
    result = syncQVToolsToYR(etag, false, true);
    if (result != 0)
        KIV_INFO(QStringLiteral("Failed to sync data from KIV namespace to YR namespace\n"));
    return result;
}

// The index is a gate for the whole list: with three tasks, 0 to 2 hand over all three, while -1
// or 3 returns 0 and writes nothing.
int CRISInterface::syncTaskSettings(int index)
{
    QString etag;
    CTaskSettingsNS tasks;
    const int result = getTaskSettings(tasks, etag);
    if (!CTaskSettingsNS::validate(tasks)) {
        KIV_ERROR(QStringLiteral("Invalid data found in qvkiv/tasksettings"));
        return result;
    }
    bool ok = false;
    const HIntentList list = CRISAdapter::objectList(tasks, KEY_TASK_SETTINGS, ok);
    if (!ok || index < 0 || index >= list.size()) {
        KIV_ERROR(QStringLiteral("Nothing to sync"));
        return 0;
    }
    return setHIntentList(CONSOLE_TASK_SETTINGS_NAMESPACE, KEY_TASK_SETTINGS, list, etag);
}

// The cached inventory is replaced before the write, so it stays reset even when the put fails.
int CRISInterface::clearSystemInventory()
{
    QString etag;
    m_systemInventory.assign(CQVToolsSystemInventoryNS());
    return m_adapter->putSystemInventoryNamespace(m_systemInventory, etag);
}
