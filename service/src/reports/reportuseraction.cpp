// CReport: the user-action sentence of the settings section and the lookup in
// the message registries.
#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>

#include "commands/rebootrequest.h"
#include "logging/logger.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "reports/report.h"

namespace {

// Chooses the sentence that tells the user what to do next and looks up message texts in two JSON
// registries. getUserAction walks through the request states and answers most of them with a fixed
// sentence; for a failed request it takes the text from getRegistryMessage and completes it with
// fillPlaceholders. collectStatus uses the same two methods for the current operation. The choice
// relies on m_requestStatus and the "Scheduled Status" entry, which collectStatus sets beforehand.
const QString kTool = QStringLiteral("CKIVData");
const QString kSettings = QStringLiteral("CKIVSettingsData");

// The first name is joined to the staging directory, the second to the program's directory. From
// /opt/kiv/bin the "../data" part therefore leads to /opt/kiv/data.
const char kStagingRegistry[] = "LOQRegistryEN.json";
const char kToolRegistry[] = "../data/KIVRegistryEN_Redfish.json";

// S1 to S20 are the fixed answers of getUserAction. They go into the report word for word, so
// their wording is visible output.
const QString S1 = QStringLiteral(
    "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
    "\"deployreboot\" "
    "commands are not allowed.");
const QString S2 = QStringLiteral(
    "If the mode is one of the auto modes, wait for the service to start the operation / If the mode is "
    "onDemand, execute any command to update the status");
const QString S3 = QStringLiteral(
    "To perform the firmware updates import the server to Kestrum or use Ostrand Relay Kit. If imported into "
    "Kestrum create a server profile with a firmware baseline and apply the profile to the server.");
const QString S4 = QStringLiteral(
    "Currently KIV Service is not running, KIV service must be running at the scheduled time for deployment "
    "to "
    "happen.");
const QString S5 = QStringLiteral(
    "Current mode is not supported for schedule, please make sure that mode is changed to AutoDeployReboot "
    "before schedule time.");
const QString S6 = QStringLiteral(
    "Current mode is not supported for schedule, please make sure that mode is changed to "
    "AutoDeploy/AutoDeployReboot before schedule time.");
const QString S7 = QStringLiteral(
    "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components");
const QString S8 = QStringLiteral(
    "The update state is waiting for a user triggered action. Provide further instructions from Management "
    "Appliance to allow the update to proceed.");
const QString S9 = QStringLiteral(
    "An instance of LOQ is found to be running. Stage/Deploy operation cannot be performed when LOQ is "
    "running.");
const QString S10 = QStringLiteral("None");
const QString S11 = QStringLiteral("Staging is in progress and will take several minutes to complete");
const QString S12 = QStringLiteral(
    "The current mode of KIV is not sufficient to proceed with update. Upgrade the KIV mode to proceed.");
const QString S13 = QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components");
const QString S14 = QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
const QString S15 = QStringLiteral(
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components");
const QString S16 =
    QStringLiteral("Verification is automatic, user needs to wait until the state moves to Activated");
const QString S17 = QStringLiteral("Execute verify command after the system gets rebooted");
const QString S18 =
    QStringLiteral("None. Activation is complete and node is updated with the current baseline");
const QString S19 =
    QStringLiteral("Execute \"activate\" command to reboot the system to activate the components");
const QString S20 =
    QStringLiteral("Execute \"verify\" command to verify the installed components and activate them");

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A substring test: "auto" is found in autostage, autodeploy and autodeployreboot, and "reboot" in
// the last of these only. Use same() where one exact mode is meant.
bool holds(const QString& text, const char* word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// The message-ID text of a full identifier: its last "."-separated part.
QString idText(const QString& identifier)
{
    // "KIV.1.0.Name" gives "Name"; a text without a dot comes back whole.
    return identifier.section(QLatin1Char('.'), -1);
}

// An absolute name ignores the directory. With an empty directory the bare name is returned, which
// is then resolved against the working directory.
QString joined(const QString& directory, const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || directory.isEmpty())
        return name;
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

// The program's directory; the installed program runs from /opt/kiv/bin.
QString applicationDirectory()
{
    // applicationDirPath() needs an application object, so the fixed path serves when none has
    // been created.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QStringLiteral("/opt/kiv/bin");
}

}  // namespace

// Arguments go to the placeholders by rank, not by number: "%3 and %7" with x, y becomes "x and
// y", and "%2 of %1" with a, b becomes "b of a". A repeated number gets the same argument again.
// The output is built in one pass, so a "%1" inside an argument is not replaced in turn.
QString CReport::fillPlaceholders(const QString& text, const QStringList& arguments)
{
    // The placeholders' numbers in ascending order, each given the next
    // argument.
    QMap<int, int> argumentOf;
    for (int i = 0; i + 1 < text.size(); ++i) {
        // Numbers start with 1 to 9, so "%0" is plain text.
        if (text[i] != QLatin1Char('%') || text[i + 1] < QLatin1Char('1') || text[i + 1] > QLatin1Char('9'))
            continue;
        int number = text[i + 1].digitValue();
        // At most two digits count: "%12" is twelve, and "%123" is twelve followed by a plain "3".
        // Only ASCII digits are taken. The second loop must parse in the same way, or its lookups
        // would miss the numbers collected here.
        if (i + 2 < text.size() && text[i + 2].isDigit() && text[i + 2].unicode() < 128)
            number = number * 10 + text[i + 2].digitValue();
        // The map sorts the numbers and holds each once; -1 marks a placeholder that has no
        // argument yet.
        argumentOf.insert(number, -1);
    }
    int next = 0;
    // With too few arguments the highest numbers keep -1 and their placeholders stay in the text;
    // surplus arguments are ignored.
    for (auto it = argumentOf.begin(); it != argumentOf.end() && next < arguments.size(); ++it)
        it.value() = next++;

    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] >= QLatin1Char('1') &&
            text[i + 1] <= QLatin1Char('9')) {
            int length = 2;
            int number = text[i + 1].digitValue();
            if (i + 2 < text.size() && text[i + 2].isDigit() && text[i + 2].unicode() < 128) {
                number = number * 10 + text[i + 2].digitValue();
                length = 3;
            }
            const int argument = argumentOf.value(number, -1);
            if (argument >= 0) {
                out += arguments[argument];
                // The loop adds one more step, so the whole placeholder of two or three characters
                // is passed over.
                i += length - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Reads and parses the registry anew on each call. Returns the "Resolution" of messageId, preceded
// by its "Message" if includeMessage is set. An unreadable file, bad JSON or an unknown identifier
// is logged and gives an empty text, which getUserAction checks for.
QString CReport::getRegistryMessage(const QString& messageId, bool includeMessage, bool fromStagingRegistry)
{
    const QString path = fromStagingRegistry
                             ? joined(m_metadata->getString(kTool, QStringLiteral("StagingDirectory")),
                                      QLatin1String(kStagingRegistry))
                             : joined(applicationDirectory(), QLatin1String(kToolRegistry));
    // The staged registry comes from the bundle: never read through a link
    // or past the bound.
    QByteArray content;
    QString error;
    if (!CGlobal::readBoundedFile(path, CGlobal::kRegistryFileLimit, content, error)) {
        KIV_ERROR(QStringLiteral("Reading Contents from file %1 failed").arg(path));
        // The detail is logged only if something exists at the path. exists() follows links and is
        // false for a dangling one, hence the separate link test.
        if (QFileInfo(path).isSymLink() || QFileInfo::exists(path))
            KIV_ERROR(error);
        return QString();
    }
    // As a text stream reads it: without a byte order mark.
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    const HSharedPtr registry = CHIntent::fromJsonText(QString::fromUtf8(content));
    if (!registry) {
        KIV_ERROR(QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(path));
        return QString();
    }
    bool ok = false;
    const HSharedPtr messages = registry->getHIntent(QStringLiteral("Messages"), ok);
    if (!messages) {
        KIV_ERROR(QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
        return QString();
    }
    const HSharedPtr message = messages->getHIntent(messageId, ok);
    if (!message) {
        KIV_ERROR(QStringLiteral("File %1 does not contain %2 code").arg(path, messageId));
        return QString();
    }
    QString result = message->getString(QStringLiteral("Resolution"), ok);
    if (includeMessage) {
        const QString text = message->getString(QStringLiteral("Message"), ok);
        // A resolution of "None" is dropped when there is a message to show, so the user sees the
        // message alone. Without includeMessage the word "None" is returned as it stands.
        result = same(result, "None") ? text : text + result;
    }
    KIV_INFO(QStringLiteral("Resolution message is%1").arg(result));
    return result;
}

// Returns true only when the registry gave no text for a failed request, which tells collectStatus
// to store nothing. Each state branch returns by itself, so the order of the checks decides.
bool CReport::getUserAction(bool offlineEnvironment, QString& action)
{
    CKIVMetadataInterface& facade = *m_metadata;
    const QString mode = facade.getString(kTool, QStringLiteral("Mode"));
    QString requestor = facade.getString(kTool, QStringLiteral("OperationRequestor"));
    const QString allowed = facade.getString(kSettings, QStringLiteral("UpdateSubOperationAllowed"));
    const HIntentList messages = facade.getHIntentList(kSettings, QStringLiteral("AdditionalMessageIDs"));
    const QString operationMode = facade.getString(kSettings, QStringLiteral("OperationMode"));
    // A reference to the member, not a fresh read: the state is the one collectStatus read last.
    const QString& state = m_requestStatus;

    // The stored identifiers are full ones: their last part is compared.
    const auto updateManagerRunning = [&] {
        for (const QString& id : CKIVMetadataInterface::getMessageId(messages)) {
            if (same(idText(id), "LoqRunningInstanceFound"))
                return true;
        }
        return false;
    };
    // Used where the service goes on by itself: the user has nothing to do unless a running
    // instance was reported among the additional messages.
    const auto runningOrNone = [&] { return updateManagerRunning() ? S9 : S10; };
    const bool deployMode = same(mode, "autodeploy") || same(mode, "autodeployreboot");

    // Comes before the states, so a mismatch of mode and environment outweighs whatever the
    // request is doing.
    if (!offlineEnvironment && same(operationMode, "Offline")) {
        action = S1;
        return false;
    }
    if (state == QLatin1String("Idle")) {
        requestor = facade.getString(kTool, QStringLiteral("OperationRequestor"));
        action = same(requestor, "QVKestrum") || same(requestor, "Ostrand Relay Kit") ? S2 : S3;
        return false;
    }
    // A waiting schedule is judged first, by service and then by mode. Without one, onDemand asks
    // for a command, and an auto mode needs "stage" or "ignore" in the allowed operations:
    // AutoStage with "Stage" allowed goes on by itself, with only "Deploy" allowed it gets S8.
    if (state == QLatin1String("Pending") || state == QLatin1String("Scheduled")) {
        bool ok = false;
        // A substring test, because scheduleNote appends the minutes to the word.
        if (holds(m_settings->getString(QStringLiteral("Scheduled Status"), ok), "Waiting")) {
            if (!CGlobal::isServiceRunning())
                action = S4;
            else if (same(requestor, "QVKestrum") && !deployMode)
                action = S5;
            else if (!deployMode)
                action = S6;
            else
                action = runningOrNone();
        } else if (same(mode, "ondemand")) {
            action = S7;
        } else if (!holds(allowed, "ignore") && !holds(allowed, "stage") && holds(mode, "auto")) {
            action = S8;
        } else {
            action = runningOrNone();
        }
        return false;
    }
    if (state == QLatin1String("Staging")) {
        action = S11;
        return false;
    }
    if (state == QLatin1String("Staged")) {
        // onDemand and autostage stop after staging and need the user. The other modes go on,
        // unless an auto mode has neither "deploy" nor "ignore" among its allowed operations.
        if (!same(mode, "ondemand") && !same(mode, "autostage")) {
            if (!holds(allowed, "ignore") && !holds(allowed, "deploy") && holds(mode, "auto"))
                action = S8;
            else
                action = runningOrNone();
        } else {
            // Autostage with "deploy" allowed is held back by the mode itself, so the advice is to
            // raise the mode; otherwise a command is enough.
            action = holds(allowed, "deploy") && same(mode, "autostage") ? S12 : S13;
        }
        return false;
    }
    if (state == QLatin1String("Installing")) {
        action = S14;
        return false;
    }
    if (state == QLatin1String("InstalledPendingReboot")) {
        // autodeployreboot would reboot by itself, so it waits for the user only if neither
        // "reboot" nor "ignore" is allowed. The three modes named here do not: autodeploy with
        // "reboot" allowed gets S12, onDemand gets S15.
        if (!same(mode, "ondemand") && !same(mode, "autostage") && !same(mode, "autodeploy"))
            action = !holds(allowed, "ignore") && !holds(allowed, "reboot") && same(mode, "autodeployreboot")
                         ? S8
                         : S10;
        else
            action = holds(allowed, "reboot") && holds(mode, "auto") ? S12 : S15;
        return false;
    }
    if (state == QLatin1String("Activating")) {
        // Left by a run that ended before it asked for the reboot: what the
        // activation would make of it.
        if (CRebootRequest::awaitedUnasked(state,
                                           facade.getString(kTool, QStringLiteral("LastBootUptime")))) {
            // With "Reboot" allowed, AutoDeploy passes the first test but lacks "reboot" in its
            // mode and gets S12, while AutoDeployReboot and onDemand reach S19. An auto mode
            // without "reboot" or "ignore" allowed stops at S8.
            if (holds(mode, "auto") && !holds(allowed, "ignore") && !holds(allowed, "reboot"))
                action = S8;
            else if (holds(mode, "auto") && !holds(allowed, "ignore") && !holds(mode, "reboot"))
                action = S12;
            else
                action = S19;
            return false;
        }
        // Rebooted since the deployment: the verification is what remains.
        if (CRebootRequest::rebootedSince(state, facade.getString(kTool, QStringLiteral("LastBootUptime"))))
            action = S20;
        else if (same(mode, "ondemand"))
            action = same(facade.getString(kTool, QStringLiteral("Verify")), "autoVerify") ? S16 : S17;
        else
            action = S10;
        return false;
    }
    if (state == QLatin1String("Activated")) {
        action = S18;
        return false;
    }
    // A state not handled above leaves action as the caller passed it and still returns false.
    if (state != QLatin1String("StageFailed") && state != QLatin1String("InstallFailed") &&
        state != QLatin1String("ActivateFailed") && state != QLatin1String("ScheduleFailed"))
        return false;

    // A failed request: the last additional message that is neither a success
    // nor a failed dependency, else the request's own message.
    bool chosen = false;
    QString key;
    bool own = false;
    QStringList arguments;
    for (const HSharedPtr& entry : messages) {
        if (!entry)
            continue;
        bool ok = false;
        // split() yields at least one part even for an empty text, so first() and last() have an
        // element to return.
        const QStringList parts = entry->getString(QStringLiteral("MessageID"), ok).split(QLatin1Char('.'));
        if (parts.last() == QLatin1String("Success") ||
            parts.last() == QLatin1String("FailedDependencyComponent"))
            continue;
        // The loop goes on after a match, so later entries overwrite earlier ones: of Success,
        // Name, FailedDependencyComponent the key "Name" remains.
        chosen = true;
        key = parts.last();
        own = same(parts.first(), "QVKIV") || same(parts.first(), "KIV");
        arguments = entry->getStringList(QStringLiteral("MessageArgs"), ok);
    }
    QString text;
    if (chosen) {
        // An identifier with the tool's own prefix is looked up in the tool's registry, any other
        // in the staged one. If that lookup fails, the request's own message is not tried instead.
        text = getRegistryMessage(key, true, !own);
        if (text.isEmpty())
            return true;
        text = fillPlaceholders(text, arguments);
    } else {
        // The request's own message comes from the tool's registry, with the resolution only, and
        // its placeholders are not filled.
        text = getRegistryMessage(idText(facade.getString(kSettings, QStringLiteral("MessageID"))), false,
                                  false);
        if (text.isEmpty())
            return true;
    }
    action = text;
    return false;
}
