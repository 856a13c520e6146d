// CReport: the status values of the tool and of the last update request,
// stored in the settings table under the labels the section prints.
#include <QDateTime>

#include "commands/rebootrequest.h"
#include "logging/logger.h"
#include "platform/global.h"
#include "platform/messageidtext.h"
#include "queued/zemqueuedupdatekeys.h"
#include "records/kivmetadatainterface.h"
#include "reports/report.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

// Gathers the stored records and the processor's REST answers and turns them into the texts of
// m_settings. collectStatus does the work in a fixed order: it first sets m_requestStatus, then
// fills the manager, baseline, option and schedule entries, and last derives the user action and
// the current operation from them. getUserAction reads both m_requestStatus and the "Scheduled
// Status" entry, so those must be set before it is called. The helpers read single values and word
// the schedule; the three names here select the record a facade read goes to.
const QString kTool = QStringLiteral("CKIVData");
const QString kSettings = QStringLiteral("CKIVSettingsData");
const QString kConsole = QStringLiteral("QvServerSettings");

// Ignores case, for names and modes. The request states in collectStatus are compared with ==
// instead, so there the case counts.
bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// The facade hands the settings' children back as objects without members
// when the mirror holds none.
bool present(const HSharedPtr& child)
{
    return child && !child->memberNames().isEmpty();
}

// The object is dereferenced unchecked, so callers test it with present() first. The ok flag is
// dropped: a caller cannot tell a missing value from the one getBool returns for it.
bool boolOf(const HSharedPtr& object, const char* name)
{
    bool ok = false;
    return object->getBool(QLatin1String(name), ok);
}

QString textOf(const HSharedPtr& object, const char* name)
{
    bool ok = false;
    return object->getString(QLatin1String(name), ok);
}

// The schedule status with its time note; a waiting schedule more than 15
// minutes past its time becomes "Missed".
QString scheduleNote(QString status, const QString& scheduled, const QString& now)
{
    if (!same(status, "Waiting"))
        return status;
    // Both times are parsed the same way; if either is no ISO date, the difference below counts as
    // 0 and the note reads "0 minutes have passed".
    const QDateTime at = QDateTime::fromString(scheduled, Qt::ISODate);
    const QDateTime current = QDateTime::fromString(now, Qt::ISODate);
    // Positive while the schedule lies ahead. The division cuts towards zero: 1800 seconds ahead
    // give 30, 59 seconds ahead give 0, and 90 seconds past give -1.
    const qint64 minutes = at.isValid() && current.isValid() ? current.secsTo(at) / 60 : 0;
    if (minutes >= 1)
        return QStringLiteral("%1 (%2 minutes remaining until deployment)")
            .arg(status, QString::number(minutes));
    // Covers 0 down to -15, negated for the text. Because of the cut, 959 seconds past still give
    // -15 and stay in the window, while 960 give -16 and fall through to "Missed".
    if (minutes >= -15)
        return QStringLiteral(
                   "%1 (%2 minutes have passed since the scheduled time, schedule will be executed "
                   "in next polling interval)")
            .arg(status, QString::number(-minutes));
    // Replaces the word "Waiting" altogether. getUserAction searches the stored note for that
    // word, so a missed schedule is no longer treated as a waiting one there.
    status = QStringLiteral("Missed");
    return QStringLiteral(
               "%1 (More than 15 minutes have passed since the scheduled time, schedule could not be "
               "honored)")
        .arg(status);
}

}  // namespace

// Both results are cleared first, so a type without a usable task comes back empty and
// collectStatus prints "N/A" for it. Tasks lacking properties, a baseline, a type or results are
// skipped. There is no early exit: with two BIOS tasks in the list, the later one's state is kept.
void CReport::taskStates(const HIntentList& tasks, QString& bios, QString& storage)
{
    bios.clear();
    storage.clear();
    for (const HSharedPtr& task : tasks) {
        bool ok = false;
        const HSharedPtr properties =
            task ? task->getHIntent(QStringLiteral("Properties"), ok) : HSharedPtr();
        if (!properties)
            continue;
        const HSharedPtr baseline = properties->getHIntent(QStringLiteral("BaselineSettings"), ok);
        if (!baseline)
            continue;
        const QString type = baseline->getString(QStringLiteral("Type"), ok);
        if (!ok)
            continue;
        const HSharedPtr results = properties->getHIntent(QStringLiteral("TaskResults"), ok);
        if (!results)
            continue;
        if (same(type, "BIOS"))
            bios = results->getString(QStringLiteral("TaskState"), ok);
        else if (same(type, "STORAGE"))
            storage = results->getString(QStringLiteral("TaskState"), ok);
    }
}

// Needs the table from createSettingsTable and a metadata facade, both of which are dereferenced
// without a check. offlineEnvironment switches the task states on and the current operation off.
void CReport::collectStatus(bool offlineEnvironment)
{
    CKIVMetadataInterface& facade = *m_metadata;
    CRISInterface* rest = facade.risInterface();

    // Task status.
    QString taskStatus;
    if (facade.isQueuedUpdateInProgress()) {
        taskStatus = QStringLiteral("To get the Zem Queued Update Deploy status, refer the Inventory Report");
    } else {
        // Online both stay empty, as the task settings are read in an offline environment only.
        // With a request status of "Staged" the line then reads "Bios:N/A; LocalStorage:N/A;
        // Deploy:Staged".
        QString bios, storage;
        if (offlineEnvironment)
            taskStates(facade.getHIntentList(QStringLiteral("tasksettings"), QStringLiteral("TaskSettings")),
                       bios, storage);
        taskStatus = (bios.isEmpty() ? QStringLiteral("Bios:N/A; ") : QStringLiteral("Bios:") + bios + "; ") +
                     (storage.isEmpty() ? QStringLiteral("LocalStorage:N/A; ")
                                        : QStringLiteral("LocalStorage:") + storage + "; ");
        m_requestStatus = facade.getString(kSettings, QStringLiteral("RequestStatus"));
        taskStatus += QStringLiteral("Deploy:") + m_requestStatus;
    }
    // Read outside the branches because the queued path above does not set it, and the log line,
    // the reboot checks and getUserAction all depend on it.
    m_requestStatus = facade.getString(kSettings, QStringLiteral("RequestStatus"));
    const QString requestor = facade.getString(kTool, QStringLiteral("OperationRequestor"));
    m_settings->setString(QStringLiteral("Task Status"), taskStatus);
    KIV_INFO(QStringLiteral("State = %1 Update Manager = %2").arg(m_requestStatus, requestor));

    // The update manager in charge.
    if (same(requestor, "QVKestrum")) {
        // writeSettings compares with this exact name, apart from case, to decide whether the URL
        // and deploy type lines appear.
        m_settings->setString(QStringLiteral("System Update Manager"), QStringLiteral("ZORVEX Kestrum"));
        QString appliance = facade.getString(kConsole, QStringLiteral("ApplianceUri"));
        if (!appliance.isEmpty()) {
            // Works on the local copy before it enters the table, so the report gets the text as
            // maskUri leaves it.
            CGlobal::maskUri(appliance);
            m_settings->setString(QStringLiteral("Update Manager URL"), appliance);
        }
        m_settings->setString(QStringLiteral("Deploy Type"),
                              facade.getString(kConsole, QStringLiteral("InstallType")));
    } else {
        m_settings->setString(QStringLiteral("System Update Manager"),
                              facade.isManagedByHFM() ? QStringLiteral("Halvern Fleet Manager") : requestor);
    }

    m_settings->setString(QStringLiteral("Staging Directory"),
                          facade.getString(kTool, QStringLiteral("StagingDirectory")));
    QString baseline = facade.getString(kSettings, QStringLiteral("UriBaseline"));
    CGlobal::maskUri(baseline);
    m_settings->setString(QStringLiteral("Baseline URI"), baseline);
    const QString version = facade.getString(kSettings, QStringLiteral("UriBaselineVersion"));
    // An empty version is worded as a pending staging, so the line does not stay blank.
    m_settings->setString(QStringLiteral("Baseline Version"),
                          version.isEmpty() ? QStringLiteral("Waiting for staging") : version);
    m_settings->setString(QStringLiteral("Mode of Operation"),
                          facade.getString(kTool, QStringLiteral("Mode")));
    m_settings->setInt(QStringLiteral("Polling Interval In Minutes"),
                       facade.getInteger(kTool, QStringLiteral("PollingIntervalInMinutes")));

    // Installation options.
    const HSharedPtr options = facade.getHIntent(kSettings, QStringLiteral("InstallationOptions"));
    if (present(options)) {
        const bool rewrite = boolOf(options, "Rewrite");
        const bool downgrade = boolOf(options, "Downgrade");
        // The same request is reported in two ways. With rewrite on and downgrade off, an
        // interface with separate options gets Downgrade "No", Rewrite "Yes" and Force Deploy
        // "No"; any other gets Force Deploy "Yes" alone. If both are off there, nothing is stored
        // and the default "No" remains.
        if (rest->getDowngradeRewrite()) {
            m_settings->setString(QStringLiteral("Downgrade"), yesNo(downgrade));
            m_settings->setString(QStringLiteral("Rewrite"), yesNo(rewrite));
            m_settings->setString(QStringLiteral("Force Deploy"), QStringLiteral("No"));
        } else if (rewrite || downgrade) {
            m_settings->setString(QStringLiteral("Force Deploy"), QStringLiteral("Yes"));
        }
    }

    // Optional components.
    const HSharedPtr optional = facade.getHIntent(kSettings, QStringLiteral("OptionalComponents"));
    if (present(optional)) {
        // The loop order is the print order: with KZM and WBEM on, the entry is "KZM,WBEM". A
        // record with none of them on gives "None", while an absent record leaves the empty
        // default.
        QStringList enabled;
        for (const char* name : {"KZM", "SNMP", "WBEM"}) {
            if (boolOf(optional, name))
                enabled.append(QLatin1String(name));
        }
        m_settings->setString(QStringLiteral("Optional Components"),
                              enabled.isEmpty() ? QStringLiteral("None") : enabled.join(QLatin1Char(',')));
    }

    // Schedule.
    const HSharedPtr schedule = facade.getHIntent(kSettings, QStringLiteral("Schedule"));
    if (!present(schedule)) {
        KIV_INFO(QStringLiteral("Schedule is null"));
    } else {
        const QString dateTime = textOf(schedule, "DateTime");
        if (!dateTime.isEmpty()) {
            // The window note is added to the table's text only. scheduleNote below gets the plain
            // dateTime, since the suffix is no part of an ISO date.
            m_settings->setString(QStringLiteral("Scheduled Time in UTC"),
                                  dateTime + QStringLiteral("(+15 minutes window to execute the schedule)"));
            const QString now = facade.getZemDateTime();
            m_settings->setString(QStringLiteral("Current Zem Time in UTC"), now);
            // Must be stored before getUserAction runs, which looks for "Waiting" in this entry to
            // pick its sentence.
            m_settings->setString(QStringLiteral("Scheduled Status"),
                                  scheduleNote(textOf(schedule, "ScheduleStatus"), dateTime, now));
        }
    }

    const bool queuedUpdates = facade.getBool(kSettings, QStringLiteral("EnableZemQueuedUpdates"));
    m_settings->setBool(QStringLiteral("EnableZemQueuedUpdates"), queuedUpdates);

    // User action.
    const int updateMode = facade.getQueuedUpdateStatus();
    KIV_INFO(QStringLiteral("Update mode = %1").arg(updateMode));
    // Within this range the code itself names the message, and the registry supplies the action.
    // For any other value getUserAction derives it from the request state.
    if (updateMode >= 86 && updateMode <= 91) {
        QString text = messageIdText(updateMode);
        // A run that Zem's failure interrupted left entries to do: the
        // action is the interruption's, not that of a queue in progress.
        const QString last = facade.getString(kSettings, QStringLiteral("MessageID"));
        // Only 86 and 88 give way to a stored interruption message; the remaining codes of the
        // range keep their own text.
        if ((updateMode == 86 || updateMode == 88) && last == messageIdText(zemqueue::MESSAGE_INTERRUPTED))
            text = last;
        KIV_INFO(QStringLiteral("Message code = %1").arg(text));
        // Asks the tool's own registry for the resolution alone. A failed lookup returns an empty
        // text, which is stored as it is.
        m_settings->setString(QStringLiteral("User Action Needed"), getRegistryMessage(text, false, false));
    } else {
        QString action;
        // A true result means that no registry text was found; the label is then left untouched.
        if (!getUserAction(offlineEnvironment, action))
            m_settings->setString(QStringLiteral("User Action Needed"), action);
    }

    // The current operation, online and without queued updates only.
    // An activation whose reboot was never asked: not "rebooting".
    const bool rebootUnasked =
        !queuedUpdates && !offlineEnvironment &&
        CRebootRequest::awaitedUnasked(m_requestStatus,
                                       facade.getString(kTool, QStringLiteral("LastBootUptime")));
    if (rebootUnasked)
        m_settings->setString(
            QStringLiteral("Current Operation Status"),
            QStringLiteral("A reboot is needed to activate the components; it was not requested"));
    // Rebooted since the deployment: no longer "rebooting"; the service does
    // not verify by itself, -verify does.
    const bool rebooted = !queuedUpdates && !offlineEnvironment && !rebootUnasked &&
                          CRebootRequest::rebootedSince(
                              m_requestStatus, facade.getString(kTool, QStringLiteral("LastBootUptime")));
    if (rebooted)
        m_settings->setString(
            QStringLiteral("Current Operation Status"),
            QStringLiteral("The server has rebooted; the -verify command verifies the installed components"));
    // The two reboot flags exclude this branch and each other, so at most one of the three cases
    // writes the current operation.
    if (!queuedUpdates && !offlineEnvironment && !rebootUnasked && !rebooted &&
        (m_requestStatus == QLatin1String("Staging") || m_requestStatus == QLatin1String("Installing") ||
         m_requestStatus == QLatin1String("Activating"))) {
        // The first additional message alone describes the running operation, whereas
        // getUserAction takes the last suitable one for a failed request.
        const HIntentList messages = facade.getHIntentList(kSettings, QStringLiteral("AdditionalMessageIDs"));
        const HSharedPtr first = messages.isEmpty() ? HSharedPtr() : messages.first();
        const QString id = first ? textOf(first, "MessageID") : QString();
        if (!id.isEmpty()) {
            // An identifier such as "KIV.1.0.Success" gives the prefix "KIV" and the key
            // "Success". The prefix selects the registry, the key the entry in it; a "Success" key
            // produces no line.
            const QStringList parts = id.split(QLatin1Char('.'));
            const QString key = parts.last();
            const bool own = same(parts.first(), "QVKIV") || same(parts.first(), "KIV");
            if (key != QLatin1String("Success")) {
                bool ok = false;
                QStringList arguments = first->getStringList(QStringLiteral("MessageArgs"), ok);
                // Keeps the last three arguments: of five, mid(2) leaves the third to the fifth.
                // This must come before fillPlaceholders, which gives the first remaining argument
                // to the lowest placeholder.
                if (key.contains(QLatin1String("ComponentDeploymentInProgress")) && arguments.size() > 3)
                    arguments = arguments.mid(arguments.size() - 3);
                QString text = getRegistryMessage(key, true, !own);
                if (first->hasMember(QStringLiteral("MessageArgs")))
                    text = fillPlaceholders(text, arguments);
                m_settings->setString(QStringLiteral("Current Operation Status"), text);
            }
        }
    }

    // The processor's security state and certificate login.
    // A mode that was not read is not shown (the read leaves a mode the
    // processor does not name as it was: empty).
    QString securityMode;
    // A result of 0 means the mode was read. Otherwise the label is removed, because writeSettings
    // prints the line whenever the member exists.
    if (rest->adapter()->getZemSecurityMode(securityMode) == 0)
        m_settings->setString(QStringLiteral("Zem Security Mode"), securityMode);
    else
        m_settings->removeMember(QStringLiteral("Zem Security Mode"));
    bool certificateLogin = false;
    bool strictMode = false;
    // One call delivers both states, so the two entries are stored or removed together.
    if (rest->adapter()->getCertificateLoginState(certificateLogin, strictMode) == 0) {
        m_settings->setString(QStringLiteral("Zem CAC Smartcard Authentication"),
                              certificateLogin ? QStringLiteral("On") : QStringLiteral("Off"));
        m_settings->setString(QStringLiteral("Zem CAC Strict Mode"),
                              strictMode ? QStringLiteral("On") : QStringLiteral("Off"));
    } else {
        // Nor is a certificate login that was not read.
        m_settings->removeMember(QStringLiteral("Zem CAC Smartcard Authentication"));
        m_settings->removeMember(QStringLiteral("Zem CAC Strict Mode"));
    }
}
