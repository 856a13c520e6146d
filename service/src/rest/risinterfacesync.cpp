// CRISInterface: the console's request brought into the tool's namespaces:
// the operation requestor, the cache refreshed before a pass, the request
// copied into "Settings", the tool's schedule and its status, and the reset
// of the tool's request.
#include <QDateTime>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/messageidtext.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"
#include "rest/risinterfacekeys.h"

using namespace risinterface;

namespace {

// Moves the console's request, held in m_consoleSettings, into the tool's "Settings" namespace and
// derives the tool's schedule status from it. refreshNamespaces fills the caches and can settle
// who the requestor is; syncYRToQVTools works on those caches, so it needs a successful console
// load before it. It puts the request through a row of gates before copying it, but writes the
// schedule even when a gate refuses. The schedule code goes from scheduleCodeFor into
// m_scheduleStatus, and the status word is taken from there.
const int kScheduleMissed = 64;
// This code and 70 are compared as message text with the via mode, whereas 64 and 71 are looked up
// as message IDs among the additional ones.
const int kStagedInAutoMode = 68;
const int kDeployedInAutoMode = 70;
const int kRetryStageAtScheduleTime = 71;
const QString kStageAlongWithDeploy = QStringLiteral("StageAlongWithDeploy");
const QString kOfflineInstall = QStringLiteral("FirmwareOnlyOffline");

QString textOf(const CHIntent& object, const QString& key)
{
    bool ok = false;
    const QString text = object.getString(key, ok);
    return ok ? text : QString();
}

HSharedPtr childOf(const CHIntent& object, const QString& key)
{
    bool ok = false;
    return object.getHIntent(key, ok);
}

void flushAudit()
{
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->flush();
}

QString messageIdOf(int code)
{
    QString id;
    CGlobal::messageId(code, id);
    return id;
}

bool isOneOf(const QString& word, const QStringList& words)
{
    return words.contains(word, Qt::CaseInsensitive);
}

}  // namespace

// The load's own result is not used: m_consoleRead is the answer. The load also fills
// m_consoleSettings, which updateOperationRequestor builds on.
bool CRISInterface::isConsoleSettingsReadable()
{
    QString etag;
    loadNamespace(SERVER_SETTINGS_NAMESPACE, etag);
    return m_consoleRead;
}

// The console's state decides: "Pending" makes the console the requestor, "Uninitialized" takes
// that back, and any other state makes it the requestor just when queued updates are enabled. So
// "Staged" without queued updates writes nothing and returns 0.
int CRISInterface::updateOperationRequestor(QString& etag)
{
    const QString requestor = getString(TOOL_NAMESPACE, KEY_REQUESTOR, etag);
    // The readability check stands first because it loads m_consoleSettings, which the rest of the
    // method needs whoever the requestor is.
    if (!isConsoleSettingsReadable() && sameWord(requestor, REQUESTOR_CONSOLE))
        return setString(TOOL_NAMESPACE, KEY_REQUESTOR, REQUESTOR_ADMINISTRATOR, etag);
    const HSharedPtr installState = childOf(m_consoleSettings, KEY_INSTALL_STATE);
    if (!installState) {
        KIV_INFO(QStringLiteral("Unable to read from qvserversettings"));
        return 0;
    }
    bool ok = false;
    const bool queued = m_consoleSettings.getBool(KEY_QUEUED_UPDATES, ok) && ok;
    const QString state = textOf(*installState, KEY_STATE);
    KIV_INFO(QStringLiteral("state is  %1").arg(state));
    if (sameWord(state, STATE_PENDING))
        return setString(TOOL_NAMESPACE, KEY_REQUESTOR, REQUESTOR_CONSOLE, etag);
    if (sameWord(state, STATE_UNINITIALIZED)) {
        if (!sameWord(requestor, REQUESTOR_CONSOLE))
            return 0;
        // Giving the operation back to the administrator also resets the tool's request. The
        // caller gets the result of the requestor's write, not that of the reset.
        const int result = setString(TOOL_NAMESPACE, KEY_REQUESTOR, REQUESTOR_ADMINISTRATOR, etag);
        resetRequestState(etag);
        return result;
    }
    return queued ? setString(TOOL_NAMESPACE, KEY_REQUESTOR, REQUESTOR_CONSOLE, etag) : 0;
}

// Each flag picks a step. A failed load for tools or console ends the method at once, so later
// steps do not run on half-refreshed caches; a failed task queue read still lets the requestor
// step run.
int CRISInterface::refreshNamespaces(bool tools, bool console, bool taskQueue, bool requestor, QString& etag)
{
    int result = 0;
    if (tools) {
        for (const QString& name : {TOOL_NAMESPACE, SETTINGS_NAMESPACE}) {
            invalidateNamespace(name);
            if ((result = loadNamespace(name, etag)) != 0)
                return result;
        }
        if (m_offline) {
            result = m_adapter->getTaskSettingsNamespace(m_toolTaskSettings, etag);
            // An empty reply to the task settings read does not end the refresh.
            if (result != 0 && result != CRedfishLib::EmptyReply)
                return result;
        }
    }
    if (console) {
        invalidateNamespace(SERVER_SETTINGS_NAMESPACE);
        if ((result = loadNamespace(SERVER_SETTINGS_NAMESPACE, etag)) != 0)
            return result;
        if (m_offline) {
            result = m_adapter->getYRTaskSettingsNamespace(m_consoleTaskSettings, etag);
            if (result != 0 && result != CRedfishLib::EmptyReply)
                return result;
        }
    }
    if (taskQueue)
        result = m_adapter->getTaskQueue(m_taskQueue, etag);
    // A requestor that cannot be set is logged and leaves the result unchanged; the last operation
    // time is set in either case.
    if (requestor) {
        if (updateOperationRequestor(etag) == 0)
            KIV_INFO(QStringLiteral("Successfully set the Operation Requestor to %1")
                         .arg(getString(TOOL_NAMESPACE, KEY_REQUESTOR, etag)));
        else
            KIV_ERROR(QStringLiteral("Failed to set the operation requestor"));
        setLastOperationTime(etag);
    }
    return result;
}

// Without force, just a "Pending" state can bring the request over. The return value comes from
// the closing Schedule or sub-operation write; failures while copying are logged and do not show
// in it.
int CRISInterface::syncYRToQVTools(QString& etag, bool force)
{
    if (!m_consoleRead) {
        flushAudit();
        return 1;
    }
    const HSharedPtr installState = childOf(m_consoleSettings, KEY_INSTALL_STATE);
    if (!installState) {
        KIV_WARN(QStringLiteral("Could not get Install state from YR namespace"));
        flushAudit();
        return 1;
    }
    const QString state = textOf(*installState, KEY_STATE);
    const QString requestStatus = getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS, etag);
    const QString sameStateText = QStringLiteral(
        "Not syncing the values from YR, as the State in KIV Settings and YR namespace are same.");

    // Whether the request itself is copied (steps up to the gate).
    bool copy = !sameWord(state, STATE_UNINITIALIZED);
    const QString installType = textOf(m_consoleSettings, KEY_INSTALL_TYPE);
    const bool offlineRequest = sameWord(installType, kOfflineInstall);
    // A refused request clears copy instead of returning, because the schedule and the
    // sub-operation below are handled in either case.
    if (copy && offlineRequest && !m_offline) {
        KIV_ERROR(QStringLiteral(
            "Not syncing the values from YR, as Environment is Online but the request is Offline"));
        if (force && sameState(requestStatus, state))
            KIV_INFO(sameStateText);
        copy = false;
    }
    // A forced pass skips a state the tool already has; the console's "ActivationFailed" equals
    // the tool's "ActivateFailed" here.
    if (copy && force && sameState(requestStatus, state)) {
        KIV_INFO(sameStateText);
        copy = false;
    }
    if (copy) {
        const bool switchIsBool =
            CHIntent::typeWord(m_consoleSettings.memberType(KEY_QUEUED_UPDATES)) == QLatin1String("BOOL");
        // A switch that is not a boolean refuses the whole request. A boolean is stored at once,
        // even if the state gate below then refuses the rest.
        if (!switchIsBool) {
            copy = false;
        } else {
            bool ok = false;
            setBool(SETTINGS_NAMESPACE, KEY_QUEUED_UPDATES, m_consoleSettings.getBool(KEY_QUEUED_UPDATES, ok),
                    etag);
        }
    }
    // Without force, "Staged" stops here. With force it passes and "Idle" alone is refused, as
    // "Uninitialized" was ruled out at the start.
    if (copy && !(sameWord(state, STATE_PENDING) || (force && !sameWord(state, QStringLiteral("Idle"))))) {
        KIV_WARN(QStringLiteral("Could not sync the values as OS Settings State is: %1").arg(state));
        copy = false;
    }

    if (copy) {
        // Logs a refused write and lets the copy go on, so one failed property does not keep the
        // others from being written.
        auto failed = [](int result, const QString& text) {
            if (result != 0 && !text.isEmpty())
                KIV_ERROR(text.arg(result));
        };
        // The tool's own word for the state goes into its request status.
        const QString toolWord = toolState(state);
        int result = setString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS, toolWord, etag);
        if (result == 0)
            KIV_LOG_KIND(
                CLogger::Info,
                QStringLiteral("Successfully set the requestStatus in KIV settings to %1").arg(toolWord),
                kServiceAudit);
        failed(result, QStringLiteral("Setting requestStatus in KIV settings failed and retCode = %1"));
        failed(setBool(SETTINGS_NAMESPACE, QStringLiteral("IgnoreWarnings"), true, etag),
               QStringLiteral("Setting ignoreWarnings in KIV settings failed and retCode = %1"));
        bool ok = false;
        const HIntentList additional = CRISAdapter::objectList(*installState, KEY_ADDITIONAL_MESSAGE_IDS, ok);
        // A forced pass takes over the console's message IDs and clears the baseline. An unforced
        // one, whose state is "Pending" by now, takes the console's baseline and empties the
        // tool's MessageID and via mode.
        if (force) {
            failed(setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag),
                   QStringLiteral("Clearing UriBaseline in KIV settings failed and retCode = %1"));
            failed(setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaselineVersion"), QString(), etag),
                   QStringLiteral("Clearing UriBaselineVersion in KIV settings failed and retCode = %1"));
            failed(setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT,
                             textOf(*installState, KEY_MESSAGE_ID_TEXT), etag),
                   QStringLiteral("Syncing MessageID to KIV settings failed and retCode = %1"));
            failed(setHIntentList(SETTINGS_NAMESPACE, KEY_ADDITIONAL_MESSAGE_IDS, additional, etag),
                   QStringLiteral("Syncing Additional MessageIDs to KIV settings failed and retCode = %1"));
        } else {
            QString baseline = textOf(m_consoleSettings, QStringLiteral("BaselineUri"));
            // An empty text and the literal word "null" both mean no baseline, which the tool's
            // settings spell "None".
            if (baseline.isEmpty() || sameWord(baseline, QStringLiteral("null")))
                baseline = QStringLiteral("None");
            failed(setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"), baseline, etag),
                   QStringLiteral("Setting UriBaseline in qvkiv settings failed and retCode = %1"));
            failed(setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaselineVersion"), QString(), etag),
                   QStringLiteral("Resetting UriBaselineVersion in KIV settings failed and retCode = %1"));
            failed(setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT, QString(), etag),
                   QStringLiteral("Resetting MessageID in KIV settings failed and retCode = %1"));
            setHIntentList(SETTINGS_NAMESPACE, KEY_ADDITIONAL_MESSAGE_IDS, additional, etag);
            setString(SETTINGS_NAMESPACE, KEY_VIA_MODE, QString(), etag);
        }
        const HSharedPtr options(new CHIntent());
        buildInstallationOptions(m_consoleSettings, options);
        failed(setHIntent(SETTINGS_NAMESPACE, QStringLiteral("InstallationOptions"), options, etag),
               QStringLiteral("Setting InstallationOptions in KIV settings failed and retCode = %1"));
        if (m_offline) {
            const bool integer =
                CHIntent::typeWord(m_consoleSettings.memberType(QStringLiteral("WaitTimeInSeconds"))) ==
                QLatin1String("LONGLONG");
            const qlonglong wait =
                integer ? m_consoleSettings.getLongLong(QStringLiteral("WaitTimeInSeconds"), ok) : 0;
            // Keeps the low 32 bits: 4294967297 becomes 1. A value that is not an integer was
            // turned into 0 above, and that 0 is written too.
            const int seconds = static_cast<int>(static_cast<quint32>(static_cast<quint64>(wait)));
            if (setInteger(SETTINGS_NAMESPACE, QStringLiteral("WaitTimeInSeconds"), seconds, etag) != 0 &&
                integer)
                KIV_ERROR(QStringLiteral("Failed to set WAITTIMEINSECONDS in KIV settings"));
        }
        const QString mode = offlineRequest ? QStringLiteral("Offline") : QStringLiteral("Online");
        failed(
            setString(SETTINGS_NAMESPACE, QStringLiteral("OperationMode"), mode, etag),
            offlineRequest
                ? QStringLiteral("Setting OperationMode to offline in KIV settings failed and retCode = %1")
                : QStringLiteral("Setting OperationMode to online in KIV settings failed and retCode = %1"));
        KIV_LOG_KIND(CLogger::Info, QStringLiteral("Zem Interface : Set the Operation mode to %1").arg(mode),
                     kServiceAudit);
    }

    const HSharedPtr schedule(new CHIntent());
    buildScheduleFromYR(state, m_consoleSettings, schedule, etag);
    int result = setHIntent(SETTINGS_NAMESPACE, KEY_SCHEDULE, schedule, etag);
    const QString subOperation = textOf(*installState, KEY_SUB_OPERATION);
    // An empty sub-operation leaves the tool's value alone; otherwise the result of this write is
    // the one returned.
    if (!subOperation.isEmpty())
        result = setString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION, subOperation, etag);
    flushAudit();
    return result;
}

// Counts whole minutes, cut towards zero: 59 seconds past gives 0 and false, 60 seconds past gives
// -1 and true. A time that cannot be parsed counts as 0 seconds and so is not past.
bool CRISInterface::scheduleTimeIsAMinutePast(const QString& dateTime, QString& etag)
{
    const QDateTime now = QDateTime::fromString(getZemDateTime(etag), Qt::ISODate);
    const QDateTime scheduled = QDateTime::fromString(dateTime, Qt::ISODate);
    const qint64 seconds = now.isValid() && scheduled.isValid() ? now.secsTo(scheduled) : 0;
    return seconds / 60 < 0;
}

// The state picks the branch; the via mode, the options and the message IDs refine it. A result of
// 0 means that the status stays as it is, and buildScheduleFromYR then sets nothing.
int CRISInterface::scheduleCodeFor(const QString& state, const QString& via, const QString& options,
                                   const QString& dateTime, const QStringList& messageIds, QString& etag)
{
    const bool stagedInAutoMode = sameWord(via, messageIdText(kStagedInAutoMode));
    const bool deployedInAutoMode = sameWord(via, messageIdText(kDeployedInAutoMode));
    const bool alongWithDeploy = sameWord(options, kStageAlongWithDeploy);
    auto holds = [&](int code) { return messageIds.contains(messageIdOf(code), Qt::CaseInsensitive); };
    // IsSelfUpdate is read only when via does not already decide.
    auto autoDeployed = [&] {
        return deployedInAutoMode || getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"), etag);
    };
    const int unchanged = 0;

    if (sameWord(state, STATE_PENDING))
        return alongWithDeploy ? ScheduleWaitingForStageAndDeploy : SchedulePending;
    if (isOneOf(state, {QStringLiteral("Staging"), QStringLiteral("Staged")})) {
        if (!stagedInAutoMode)
            return alongWithDeploy ? ScheduleWaitingForStageAndDeploy : ScheduleWaitingForDeploy;
        if (alongWithDeploy)
            return ScheduleDeployInProgress;
        // With this option, a schedule for 10:00:00 is still waiting at 10:00:59 and in progress
        // from 10:01:00 on.
        if (sameWord(options, QStringLiteral("StageImmediatelyAndRetryAtDeployTime")) &&
            scheduleTimeIsAMinutePast(dateTime, etag))
            return ScheduleDeployInProgress;
        return ScheduleWaitingForDeploy;
    }
    // Just a stage made in auto mode changes the schedule: with "StageImmediately" it could not be
    // honored, with any other option it is completed.
    if (sameWord(state, QStringLiteral("StageFailed"))) {
        if (!stagedInAutoMode)
            return unchanged;
        return sameWord(options, QStringLiteral("StageImmediately")) ? ScheduleCouldNotHonor
                                                                     : ScheduleCompleted;
    }
    if (sameWord(state, QStringLiteral("Scheduled"))) {
        // The missed schedule outranks the retry when both IDs are present.
        if (holds(kScheduleMissed))
            return ScheduleCouldNotHonor;
        return holds(kRetryStageAtScheduleTime) ? ScheduleWaitingForRetryStageAndDeploy
                                                : ScheduleWaitingForDeploy;
    }
    if (sameWord(state, QStringLiteral("Installing")))
        return autoDeployed() ? ScheduleDeployInProgress : unchanged;
    // Both words for a failed activation are listed, since the state arrives as the console wrote
    // it, without toolState.
    if (isOneOf(state, {QStringLiteral("InstallFailed"), QStringLiteral("InstalledPendingReboot"),
                        QStringLiteral("Activating"), QStringLiteral("Activated"), STATE_ACTIVATE_FAILED,
                        STATE_ACTIVATION_FAILED})) {
        // Checked first, so an automatic deployment completes the schedule even in
        // "InstallFailed"; the message IDs count just for other deployments.
        if (autoDeployed())
            return ScheduleCompleted;
        if (holds(kScheduleMissed))
            return ScheduleCouldNotHonor;
        if (holds(kRetryStageAtScheduleTime))
            return ScheduleWaitingForRetryStageAndDeploy;
        return alongWithDeploy ? ScheduleWaitingForStageAndDeploy : ScheduleWaitingForDeploy;
    }
    if (sameWord(state, QStringLiteral("ScheduleFailed")))
        return ScheduleCouldNotHonor;
    // States not named above, such as "Idle" and "Uninitialized", end here.
    return ScheduleIdle;
}

// Updates m_scheduleStatus in any case and fills the schedule object unless it is null. The type,
// recurrence and delayed time are fixed values, not the console's.
void CRISInterface::buildScheduleFromYR(const QString& state, const CHIntent& console,
                                        const HSharedPtr& schedule, QString& etag)
{
    const HSharedPtr installState = childOf(console, KEY_INSTALL_STATE);
    bool ok = false;
    const QStringList messageIds =
        installState
            ? collectMessageIds(CRISAdapter::objectList(*installState, KEY_ADDITIONAL_MESSAGE_IDS, ok))
            : QStringList();
    const QString via = installState ? textOf(*installState, KEY_VIA_MODE) : QString();

    QString dateTime, options;
    const HSharedPtr installSchedule = childOf(console, QStringLiteral("InstallSchedule"));
    if (!installSchedule || !installSchedule->hasMember(QStringLiteral("DateTime"))) {
        // Set directly, not through setScheduleStatus, so nothing is written here; the word
        // reaches the settings with the object filled below. An empty DateTime does not come this
        // way, since just a missing member counts.
        m_scheduleStatus = ScheduleIdle;
        KIV_INFO(QStringLiteral("Schedule State reset to  Idle"));
    } else {
        dateTime = textOf(*installSchedule, QStringLiteral("DateTime"));
        options = textOf(*installSchedule, QStringLiteral("ScheduleOptions"));
        KIV_INFO(QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.")
                     .arg(dateTime, options));
        const int code = scheduleCodeFor(state, via, options, dateTime, messageIds, etag);
        // A code of 0 keeps the status that an earlier call left in m_scheduleStatus.
        if (code != 0)
            setScheduleStatus(code, etag);
    }
    if (!schedule)
        return;
    schedule->setString(QStringLiteral("DateTime"), dateTime);
    schedule->setString(QStringLiteral("ScheduleOptions"), options);
    schedule->setString(QStringLiteral("ScheduleType"), QString());
    schedule->setInt(QStringLiteral("Recurrence"), 1);
    schedule->setString(QStringLiteral("ScheduledDelayedDateTime"), QString());
    schedule->setString(QStringLiteral("ScheduleStatus"), getScheduleStatusText());
}

// Changes the status inside the stored Schedule and writes the object back, so its other members
// are kept. Returns 1 when there is no stored Schedule.
int CRISInterface::setScheduleStatus(int code, QString& etag)
{
    // Set before the word is taken from it, and kept even when the stored Schedule is missing or
    // the write fails, so buildScheduleFromYR still puts the new word into its object.
    m_scheduleStatus = code;
    const QString word = getScheduleStatusText();
    const HSharedPtr schedule = getHIntent(SETTINGS_NAMESPACE, KEY_SCHEDULE, etag);
    if (!schedule) {
        KIV_INFO(QStringLiteral("Schedule is null in KIV settings unable to set status = %1.").arg(word));
        return 1;
    }
    schedule->setString(QStringLiteral("ScheduleStatus"), word);
    const int result = setHIntent(SETTINGS_NAMESPACE, KEY_SCHEDULE, schedule, etag);
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("Schedule status set = %1. retCode=%2").arg(word).arg(result),
                 kServiceAudit);
    return result;
}

// The array is filled in the order written before a result is looked at, so all five writes are
// attempted. Results of 0, 5, 0, 7, 0 return 5.
int CRISInterface::resetRequestState(QString& etag)
{
    // The first refusal is the result: a later write that went through does
    // not hide an earlier one that did not.
    const int results[] = {
        setString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS, QStringLiteral("Idle"), etag),
        setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT, QString(), etag),
        setHIntentList(SETTINGS_NAMESPACE, KEY_ADDITIONAL_MESSAGE_IDS, HIntentList(), etag),
        setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag),
        setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaselineVersion"), QString(), etag),
    };
    for (const int result : results) {
        if (result != 0)
            return result;
    }
    return 0;
}
