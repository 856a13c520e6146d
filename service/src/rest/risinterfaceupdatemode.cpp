// CRISInterface: the update mode (the task queue and the request in force),
// the schedule words, and the questions asked of the console's request.
#include <QStringList>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"
#include "rest/risinterfacekeys.h"

using namespace risinterface;

namespace {

// Read by scanTaskQueue() as the number of queue entries; the entries themselves come from a
// second, expanded read.
const QString kTaskCount = QStringLiteral("Members@odata.count");
// Compared with the whole message text a run left in the Settings namespace. In
// checkZemQueuedUpdates() a settled queue with any other text, apart from the unfinished-run
// messages below, means that a reboot is due.
const QString kCompletedMessage = QStringLiteral("ZemQueuedUpdateCompleted");
const QString kRebootRequiredMessage = QStringLiteral("ZemQueuedUpdateRebootRequired");
// The messages of a queued run that has not reached its end: the walk's own
// (its final value is another) and that of a walk Zem's failure ended early.
const QStringList kUnfinishedRunMessages = {QStringLiteral("ZemQueuedUpdateInProgress"),
                                            QStringLiteral("ZemQueuedUpdateInterrupted")};
// Searched for as parts of a longer result name, not as whole words, so "ResetRequired" also
// matches every name that holds "SystemResetRequired" or "DeviceResetRequired".
const QStringList kSuccessWords = {QStringLiteral("Success"),
                                   QStringLiteral("SuccessFeedback"),
                                   QStringLiteral("SystemResetRequired"),
                                   QStringLiteral("DeviceResetRequired"),
                                   QStringLiteral("AlreadyUpToDate"),
                                   QStringLiteral("ResetRequired"),
                                   QStringLiteral("FWFlashTPMOverrideEnabled")};
const QString kInstalledPendingReboot = QStringLiteral("InstalledPendingReboot");
const QString kDefaultScheduleOption = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");

// The values validateServerSettings() accepts for State inside the console's InstallState. A State
// outside this list makes it refuse the whole request.
const QStringList kInstallStates = {
    QStringLiteral("Uninitialized"),  QStringLiteral("NotFound"),
    QStringLiteral("Pending"),        QStringLiteral("Staging"),
    QStringLiteral("Staged"),         QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"),  QStringLiteral("Activating"),
    QStringLiteral("Activated"),      QStringLiteral("ActivationFailed"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
};
// The accepted InstallType values. buildInstallationOptions() treats both FirmwareOnly forms
// alike.
const QStringList kInstallTypes = {QStringLiteral("FirmwareOnly"), QStringLiteral("FirmwareAndOSDrivers"),
                                   QStringLiteral("FirmwareOnlyOffline")};
// Members of the console's request taken whatever they hold.
const QStringList kAnyForm = {
    QStringLiteral("ApplianceUri"),
    QStringLiteral("BaselineUri"),
    QStringLiteral("BaselineUriTimestamp"),
    QStringLiteral("InstallSchedule"),
    QStringLiteral("EnableZemQueuedUpdates"),
    QStringLiteral("Modified"),
    QStringLiteral("Name"),
    QStringLiteral("Type"),
    QStringLiteral("@odata.type"),
};
// These must be real booleans: validateServerSettings() checks their stored type, so the text
// "true" is refused.
const QStringList kSwitches = {QStringLiteral("ForceInstall"), QStringLiteral("Downgrade"),
                               QStringLiteral("Rewrite")};
// State is left out on purpose of this list, because its value has to be checked against
// kInstallStates.
const QStringList kInstallStateAnyForm = {QStringLiteral("MessageID"), QStringLiteral("AdditionalMessageIDs"),
                                          QStringLiteral("InstalledStateTimestamp"),
                                          QStringLiteral("UpdateSubOperationAllowed"),
                                          QStringLiteral("InstallOrStageOccurredViaMode")};

// Gives an empty string for a member that cannot be read. A caller that must tell this from a
// member that really is empty passes ok, as validateServerSettings() and isInstallStateUpdatable()
// do.
QString textOf(const CHIntent& object, const QString& key, bool* ok = nullptr)
{
    bool read = false;
    const QString text = object.getString(key, read);
    if (ok)
        *ok = read;
    return read ? text : QString();
}

// A member that is missing or not readable as a boolean counts as false.
bool boolOf(const CHIntent& object, const QString& key)
{
    bool ok = false;
    const bool value = object.getBool(key, ok);
    return ok && value;
}

// The read flag is dropped, so callers have to test the returned pointer before they use it.
HSharedPtr childOf(const CHIntent& object, const QString& key)
{
    bool ok = false;
    return object.getHIntent(key, ok);
}

// Matches a whole list entry without regard to case; isSuccessResultName() in contrast looks for a
// word inside the name.
bool contains(const QStringList& words, const QString& word)
{
    return words.contains(word, Qt::CaseInsensitive);
}

}  // namespace

// -- update mode -------------------------------------------------------------------

bool CRISInterface::consoleRequestInForce() const
{
    // The console's request counts once its settings were read and its InstallState holds anything
    // but Uninitialized. A State that cannot be read comes back empty, which differs from
    // Uninitialized, so it counts as in force too.
    const HSharedPtr installState = childOf(m_consoleSettings, KEY_INSTALL_STATE);
    return m_consoleRead && installState && !sameWord(textOf(*installState, KEY_STATE), STATE_UNINITIALIZED);
}

// Empty when there is no InstallState or no readable State. Unlike consoleRequestInForce() it does
// not look at m_consoleRead, so checkZemQueuedUpdates() asks it only after that check has passed.
QString CRISInterface::consoleState() const
{
    const HSharedPtr installState = childOf(m_consoleSettings, KEY_INSTALL_STATE);
    return installState ? textOf(*installState, KEY_STATE) : QString();
}

// Works out the queue mode, stores it in m_queuedUpdateStatus and returns it. scanTaskQueue()
// judges the entries first; a settled queue is then refined by the console's state or the last
// recorded message, and finally the switch and the entry count may override the result.
// isQueuedUpdateInProgress() and compareInstallStates() answer from the stored value, so they are
// only as fresh as the last call of this method.
int CRISInterface::checkZemQueuedUpdates()
{
    KIV_INFO(QStringLiteral("This system generation is Sorn10 or Higher."));
    QString etag;
    const bool console = consoleRequestInForce();
    bool queued;
    QString baseline;
    if (console) {
        // The console's request and the tool's own settings share the name of the switch but not
        // that of the baseline member: BaselineUri in the first, UriBaseline in the second.
        queued = getBool(SERVER_SETTINGS_NAMESPACE, KEY_QUEUED_UPDATES, etag);
        baseline = getString(SERVER_SETTINGS_NAMESPACE, QStringLiteral("BaselineUri"), etag);
    } else {
        queued = getBool(SETTINGS_NAMESPACE, KEY_QUEUED_UPDATES, etag);
        baseline = getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"), etag);
    }
    // Only logged below; an empty baseline does not change the mode.
    const bool baselineEmpty = baseline.isEmpty() || sameWord(baseline, QStringLiteral("None"));

    // Has to run before the rest, as it also sets m_taskCount and m_settledNeedsReset, which the
    // steps below read.
    int mode = scanTaskQueue();
    m_settledQueueMessage.clear();
    if (mode == QueuedUpdateCompleted) {
        // The tool's own message is read only when no console request is in force; with one in
        // force the console's InstallState decides instead.
        const QString last = console ? QString() : getString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT, etag);
        if (console) {
            if (sameWord(consoleState(), kInstalledPendingReboot))
                mode = QueuedUpdateRebootRequired;
        } else if (contains(kUnfinishedRunMessages, last)) {
            // The run did not reach its end, yet nothing is left to do: the
            // entries' results say how it ended.
            mode = m_settledNeedsReset ? QueuedUpdateRebootRequired : QueuedUpdateCompleted;
            // Kept because the recorded message still names an unfinished run. For example, with
            // "ZemQueuedUpdateInProgress" recorded and each entry Complete, one of them with a
            // SystemResetRequired result, the mode becomes QueuedUpdateRebootRequired and this
            // text becomes kRebootRequiredMessage.
            m_settledQueueMessage = m_settledNeedsReset ? kRebootRequiredMessage : kCompletedMessage;
            KIV_INFO(
                QStringLiteral("The queued run that left %1 did not reach its end; every entry is settled: "
                               "%2")
                    .arg(last, m_settledQueueMessage));
        } else if (!sameWord(last, kCompletedMessage)) {
            // Reached by any other text, an empty one included, and not only by
            // kRebootRequiredMessage.
            mode = QueuedUpdateRebootRequired;
        }
    }
    // A queue that cannot be read decides whatever the switch says.
    if (mode != QueueUnreadable) {
        KIV_INFO(QStringLiteral("Zem Task Queue contains %1 number of entries.").arg(m_taskCount));
        KIV_INFO(QStringLiteral("Zem queued update flag is : %1.").arg(queued ? 1 : 0));
        KIV_INFO(QStringLiteral("Baseline URI empty is : %1.")
                     .arg(baselineEmpty ? QStringLiteral("true") : QStringLiteral("false")));
        // A switch that is off wins over whatever the scan found, even over an entry still
        // pending. The count is looked at only when the switch is on.
        if (!queued)
            mode = QueuedUpdatesOff;
        else if (m_taskCount <= 0)
            mode = QueueEmpty;
    }
    // A settled queue can still end as QueuedUpdatesOff above; the message chosen for it must not
    // outlive the mode it belongs to.
    if (mode != QueuedUpdateCompleted && mode != QueuedUpdateRebootRequired)
        m_settledQueueMessage.clear();
    m_queuedUpdateStatus = mode;
    return mode;
}

// Sets m_taskCount and returns a mode for the entries. QueuedUpdateCompleted here means only that
// no entry is waiting or running, not that all succeeded; m_settledNeedsReset carries what their
// results ask for.
int CRISInterface::scanTaskQueue()
{
    // The queue is loaded once and its result looked at: a queue that cannot
    // be read, or whose entries cannot be read, is mode 1, never a count of 0
    // or a finished queue.
    QString etag;
    // Reset before any return, so that an unreadable or unsettled queue does not keep the answer
    // of an earlier scan.
    m_settledNeedsReset = false;
    if (loadNamespace(TASK_QUEUE_NAMESPACE, etag) != 0) {
        m_taskCount = 0;
        return QueueUnreadable;
    }
    const qlonglong count = readInteger(m_taskQueue, TASK_QUEUE_NAMESPACE, kTaskCount);
    // Keeps the low 32 bits of the count, so -1 stays -1 and is handled below as no entries.
    m_taskCount = static_cast<int>(static_cast<quint32>(static_cast<quint64>(count)));
    if (m_taskCount < 1)
        return 0;
    HSharedPtr expanded;
    // The states and results come from the expanded resource, so this second read can fail
    // although the count was read; m_taskCount then keeps the count.
    if (m_adapter->getResource(TASK_QUEUE_EXPANDED_URI, expanded, etag) != 0 || !expanded)
        return QueueUnreadable;
    bool ok = false;
    bool failed = false;
    bool reset = false;
    // The first entry found Pending or InProgress decides the mode: for Complete, InProgress,
    // Pending the answer is QueuedUpdateInProgress. An entry that is null has an empty state and
    // so counts as failed.
    for (const HSharedPtr& entry : CRISAdapter::objectList(*expanded, KEY_MEMBERS, ok)) {
        const QString state = entry ? textOf(*entry, KEY_STATE) : QString();
        if (sameWord(state, STATE_PENDING))
            return QueuedUpdatePending;
        if (sameWord(state, QStringLiteral("InProgress")))
            return QueuedUpdateInProgress;
        // As the walk judges settled entries: an entry that did not complete,
        // or whose result names no success, is a failure, after which no
        // reset is due.
        const HSharedPtr result = entry ? childOf(*entry, QStringLiteral("Result")) : HSharedPtr();
        const QString name = result ? textOf(*result, QStringLiteral("MessageId")) : QString();
        // A Complete entry without a Result is neither a failure nor a reason for a reset. One
        // whose Result has no readable MessageId is a failure, since an empty name holds no
        // success word.
        if (!sameWord(state, QStringLiteral("Complete")) || (result && !isSuccessResultName(name)))
            failed = true;
        else if (name.contains(QStringLiteral("SystemResetRequired"), Qt::CaseInsensitive))
            reset = true;
    }
    // One failure cancels the reset: an entry with SystemResetRequired beside one that did not
    // complete gives false. DeviceResetRequired counts as success but does not ask for a reset
    // here.
    m_settledNeedsReset = reset && !failed;
    return QueuedUpdateCompleted;
}

bool CRISInterface::isSuccessResultName(const QString& name)
{
    for (const QString& word : kSuccessWords) {
        if (name.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A range test, so it depends on the numeric order of the mode constants. QueuedUpdateCompleted
// lies inside the range: a queue whose entries are settled still counts as in progress for the
// callers.
bool CRISInterface::isQueuedUpdateInProgress() const
{
    return m_queuedUpdateStatus >= QueuedUpdatePending && m_queuedUpdateStatus <= QueuedUpdateCompleted;
}

// -- schedule words ----------------------------------------------------------------

QString CRISInterface::getScheduleStatusText() const
{
    switch (m_scheduleStatus) {
        case SchedulePending:
        case ScheduleWaitingForStageAndDeploy:
        case ScheduleWaitingForRetryStageAndDeploy:
        case ScheduleWaitingForDeploy:
            return QStringLiteral("Waiting");
        case ScheduleCouldNotHonor:
            return QStringLiteral("Missed");
        case ScheduleDeployInProgress:
            return QStringLiteral("In Progress");
        case ScheduleCompleted:
            return QStringLiteral("Completed");
        default:
            return QStringLiteral("Idle");
    }
}

// Gives each known code its own name; an unknown code becomes Idle, as in getScheduleStatusText().
QString CRISInterface::scheduleStatusName(int code)
{
    switch (code) {
        case SchedulePending:
            return QStringLiteral("Pending");
        case ScheduleCouldNotHonor:
            return QStringLiteral("CouldNotHonor");
        case ScheduleWaitingForStageAndDeploy:
            return QStringLiteral("WaitingForStageAndDeploy");
        case ScheduleWaitingForRetryStageAndDeploy:
            return QStringLiteral("WaitingForRetryStageAndDeploy");
        case ScheduleWaitingForDeploy:
            return QStringLiteral("WaitingForDeploy");
        case ScheduleDeployInProgress:
            // This name keeps the Schedule prefix that the others drop, so code that compares
            // names has to use it in full.
            return QStringLiteral("ScheduleDeployInProgress");
        case ScheduleCompleted:
            return QStringLiteral("Completed");
        default:
            return QStringLiteral("Idle");
    }
}

bool CRISInterface::isScheduleActive() const
{
    // True for exactly the codes that getScheduleStatusText() shows as Waiting or In Progress. A
    // missed or completed schedule is no longer active.
    return m_scheduleStatus == SchedulePending || m_scheduleStatus == ScheduleWaitingForStageAndDeploy ||
           m_scheduleStatus == ScheduleWaitingForRetryStageAndDeploy ||
           m_scheduleStatus == ScheduleWaitingForDeploy || m_scheduleStatus == ScheduleDeployInProgress;
}

QString CRISInterface::getScheduleOption() const
{
    const HSharedPtr schedule = childOf(m_toolSettings, KEY_SCHEDULE);
    const QString option = schedule ? textOf(*schedule, QStringLiteral("ScheduleOptions")) : QString();
    // A missing schedule, a missing option and an empty option all give the default, so callers
    // never get an empty string.
    return option.isEmpty() ? kDefaultScheduleOption : option;
}

// The text is handed out as stored, without parsing; empty means that no time is set or that it
// cannot be read.
QString CRISInterface::getScheduledDateTime() const
{
    const HSharedPtr schedule = childOf(m_toolSettings, KEY_SCHEDULE);
    return schedule ? textOf(*schedule, QStringLiteral("DateTime")) : QString();
}

// -- the console's request ---------------------------------------------------------

int CRISInterface::validateServerSettings()
{
    for (const QString& member : m_consoleSettings.memberNames()) {
        KIV_INFO(QStringLiteral("member=%1\n").arg(member));
        bool passes;
        if (contains(kSwitches, member)) {
            passes = CHIntent::typeWord(m_consoleSettings.memberType(member)) == QLatin1String("BOOL");
        } else if (sameWord(member, KEY_INSTALL_STATE)) {
            const HSharedPtr installState = childOf(m_consoleSettings, member);
            // An InstallState that is not an object fails at once; one without members passes.
            passes = !installState.isNull();
            if (installState) {
                for (const QString& name : installState->memberNames()) {
                    KIV_INFO(QStringLiteral("installStateMember=%1\n").arg(name));
                    // State starts as not understood here, because it is not in
                    // kInstallStateAnyForm; only the check of its value below can accept it.
                    bool understood = contains(kInstallStateAnyForm, name);
                    if (sameWord(name, KEY_STATE)) {
                        bool ok = false;
                        const QString state = textOf(*installState, name, &ok);
                        KIV_INFO(QStringLiteral("osSettingsStateStr=%1, ok=%2\n").arg(state).arg(ok ? 1 : 0));
                        understood = ok && contains(kInstallStates, state);
                    }
                    if (!understood) {
                        KIV_ERROR(QStringLiteral("KIV cannot understand member %1 in InstallState on "
                                                 "qvserversettings\n")
                                      .arg(name));
                        passes = false;
                        // Leaves only the inner loop; passes is now false, so the outer check logs
                        // InstallState itself and returns 1.
                        break;
                    }
                }
            }
        } else if (sameWord(member, KEY_INSTALL_TYPE)) {
            bool ok = false;
            const QString type = textOf(m_consoleSettings, member, &ok);
            KIV_INFO(QStringLiteral("installType=%1, ok=%2\n").arg(type).arg(ok ? 1 : 0));
            passes = ok && contains(kInstallTypes, type);
        } else {
            // A member that none of the lists knows refuses the request, so a new console member
            // has to be added to one of them first.
            passes = contains(kAnyForm, member);
        }
        if (!passes) {
            KIV_ERROR(QStringLiteral("KIV cannot understand member %1 on qvserversettings\n").arg(member));
            return 1;
        }
    }
    return 0;
}

// Removes the additional message IDs from the tool's own settings and, if asked and if the
// recorded requestor is the console, from the console's InstallState as well. Both pages are read
// afresh, changed and written back whole.
int CRISInterface::clearAdditionalMessageIds(bool includeConsole)
{
    QString etag;
    // The page goes back whole: without a fresh copy the PUT would undo what
    // another process wrote since this one read it.
    const int fresh = m_adapter->getSettingsNamespace(m_toolSettings, etag);
    if (fresh != 0) {
        KIV_ERROR(
            QStringLiteral("Unable to read the Settings namespace, additional message IDs not cleared"));
        return fresh;
    }
    m_toolSettings.removeMember(KEY_ADDITIONAL_MESSAGE_IDS);
    int result = m_adapter->putSettingsNamespace(m_toolSettings, etag);
    const QString requestor = textOf(m_toolState, KEY_REQUESTOR);
    if (!includeConsole ||
        !(sameWord(requestor, REQUESTOR_CONSOLE) || sameWord(requestor, QStringLiteral("ZORVEX Kestrum"))))
        return result;
    const QString uri =
        m_adapter->namespaceUri(QStringLiteral("qvserversettings"), BASELINE_SETTINGS_NAMESPACE);
    HSharedPtr resource;
    // Reads the console's page anew instead of using m_consoleSettings, and replaces etag, so the
    // PUT below goes out with the tag of this page and not with that of the Settings namespace.
    const int read = m_adapter->getResource(uri, resource, etag);
    // Without the console's resource there is nothing to write back: a PUT
    // would replace it with an empty object.
    if (read != 0 || !resource)
        return read != 0 ? read : 1;
    const HSharedPtr installState = childOf(*resource, KEY_INSTALL_STATE);
    // No InstallState means there are no IDs to remove, so the outcome of the first PUT stands.
    if (!installState)
        return result;
    installState->removeMember(KEY_ADDITIONAL_MESSAGE_IDS);
    // Put back explicitly, so the change reaches the resource even if childOf() handed out a copy.
    resource->setHIntent(KEY_INSTALL_STATE, installState, true);
    return m_adapter->putResource(*resource, uri, etag);
}

bool CRISInterface::getDowngradeRewrite()
{
    QString etag;
    // Tells only whether both members exist, not what they are set to; one alone is not enough.
    if (hasKey(SERVER_SETTINGS_NAMESPACE, QStringLiteral("Downgrade"), etag) &&
        hasKey(SERVER_SETTINGS_NAMESPACE, QStringLiteral("Rewrite"), etag))
        return true;
    KIV_DEBUG(QStringLiteral("Downgrade or Rewrite or both parameters are not members of YR"));
    return false;
}

// Fills options from the console's request. If Downgrade and Rewrite both exist, their own values
// apply and ForceInstall is not consulted; else ForceInstall together with InstallType decides. A
// null options object is left alone and still gives 0.
int CRISInterface::buildInstallationOptions(const CHIntent& console, const HSharedPtr& options)
{
    if (!options)
        return 0;
    const QString installType = textOf(console, KEY_INSTALL_TYPE);
    const bool force = boolOf(console, QStringLiteral("ForceInstall"));
    // Looks into the server settings namespace, not into the console argument, so the two have to
    // describe the same request for the values below to fit.
    const bool switches = getDowngradeRewrite();
    const bool downgrade = switches && boolOf(console, QStringLiteral("Downgrade"));
    const bool rewrite = switches && boolOf(console, QStringLiteral("Rewrite"));
    const bool firmwareOnly = sameWord(installType, QStringLiteral("FirmwareOnly")) ||
                              sameWord(installType, QStringLiteral("FirmwareOnlyOffline"));
    bool setRewrite = false, setDowngrade = false, setFirmware = false, setSoftware = false;
    if (switches) {
        setDowngrade = downgrade;
        setRewrite = rewrite;
        setFirmware = firmwareOnly;
    } else if (!force) {
        // Without the switches and without force, Rewrite and Downgrade stay false and only
        // FirmwareOnly can be set.
        setFirmware = firmwareOnly;
    } else if (firmwareOnly) {
        setRewrite = setDowngrade = setFirmware = true;
    } else if (sameWord(installType, QStringLiteral("FirmwareAndOSDrivers"))) {
        // With force, FirmwareAndOSDrivers sets all four options, FirmwareOnly and SoftwareOnly
        // together, while a FirmwareOnly type leaves SoftwareOnly false. Any other type under
        // force leaves all four false.
        setRewrite = setDowngrade = setFirmware = setSoftware = true;
    }
    // All four are written in every case, so no value that options held before survives.
    options->setBool(QStringLiteral("Rewrite"), setRewrite);
    options->setBool(QStringLiteral("Downgrade"), setDowngrade);
    options->setBool(QStringLiteral("FirmwareOnly"), setFirmware);
    options->setBool(QStringLiteral("SoftwareOnly"), setSoftware);
    return 0;
}

// Decides by the candidate's State: Uninitialized, or one that cannot be read, is refused, and
// other states such as Staged are accepted. Pending is the one state that also depends on the
// reference.
bool CRISInterface::isInstallStateUpdatable(const CHIntent& candidate, const CHIntent& reference) const
{
    const HSharedPtr installState = childOf(candidate, KEY_INSTALL_STATE);
    if (!installState)
        return false;
    bool ok = false;
    const QString state = textOf(*installState, KEY_STATE, &ok);
    KIV_INFO(QStringLiteral("stateStr=%1\n").arg(state));
    if (!ok)
        return false;
    if (sameWord(state, STATE_PENDING)) {
        const HSharedPtr old = childOf(reference, KEY_INSTALL_STATE);
        const QString oldState = old ? textOf(*old, KEY_STATE) : QString();
        KIV_INFO(QStringLiteral("oldStateStr=%1\n").arg(oldState));
        // A Pending candidate passes only if the reference is Pending too; a reference without an
        // InstallState gives an empty word and so refuses it.
        return sameWord(oldState, STATE_PENDING);
    }
    return !sameWord(state, STATE_UNINITIALIZED);
}

// Returns 0 for equal, else -1 or 1. While isQueuedUpdateInProgress() holds, any two states count
// as equal. A first State that cannot be read, or a second object without InstallState, gives -1.
int CRISInterface::compareInstallStates(const CHIntent& first, const CHIntent& second) const
{
    if (isQueuedUpdateInProgress())
        return 0;
    const HSharedPtr one = childOf(first, KEY_INSTALL_STATE);
    const HSharedPtr two = childOf(second, KEY_INSTALL_STATE);
    bool ok = false;
    const QString state = one ? textOf(*one, KEY_STATE, &ok) : QString();
    if (!one || !ok || !two)
        return -1;
    // The order is alphabetical and says nothing about progress: Staged against Staging gives -1
    // because "e" sorts before "i", and so does Installing against Staged. Only zero or non-zero
    // tells whether the state differs.
    const int order = state.compare(textOf(*two, KEY_STATE), Qt::CaseInsensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Null entries and entries without an ID are skipped, so the result can be shorter than the list
// and its positions need not match. Order and duplicates are kept.
QStringList CRISInterface::collectMessageIds(const HIntentList& list)
{
    QStringList ids;
    for (const HSharedPtr& entry : list) {
        const QString id = entry ? textOf(*entry, KEY_MESSAGE_ID_TEXT) : QString();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}
