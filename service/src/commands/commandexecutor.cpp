/*
 * Shows and logs command messages, and records how a request stands so that the console can follow
 * it. A state change runs in a fixed order: old additional message IDs are cleared, the message
 * and then the state are written, the additional entries follow, and the push to the console comes
 * last, so that it carries all of them. A failed message or state write stops the sequence before
 * the push. The codes travel as numbers and become text or full identifiers only when they are
 * written.
 */
#include "commands/commandexecutor.h"

#include <QMap>

#include <stdexcept>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/messageidtext.h"
#include "platform/updatemanagerprocess.h"
#include "records/kivmetadatainterface.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

// Records of the service's own audit kind.
const int kServiceAudit = 7;

const int kStateChangedInServerSettings = 17;
const int kScheduleMissed = 64;
const int kStagedInOnDemandMode = 67;
const int kStagedInAutoMode = 68;
const int kDeployedInOnDemandMode = 69;
const int kDeployedInAutoMode = 70;
const int kWaitingForUpdateManagerInstruction = 82;
const int kFailedDependencyComponent = 111;

const QString KEY_MESSAGE_ID_TEXT = QStringLiteral("MessageID");
const QString KEY_MESSAGE_ARGS = QStringLiteral("MessageArgs");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_ADDITIONAL_MESSAGE_IDS = QStringLiteral("AdditionalMessageIDs");
const QString KEY_SUB_OPERATION = QStringLiteral("UpdateSubOperationAllowed");
const QString KEY_VIA_MODE = QStringLiteral("InstallOrStageOccurredViaMode");
const QString KEY_MODE = QStringLiteral("Mode");
const QString KEY_HAS_FAILED_DEPENDENCIES = QStringLiteral("HasFailedDependencies");
const QString KEY_FAILED_DEPENDENCIES = QStringLiteral("FailedDependencyComponents");
const QString KEY_COMPONENT_FILE_NAME = QStringLiteral("ComponentFileName");
const QString SUB_OPERATION_IGNORE = QStringLiteral("Ignore");

bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isOneOf(const QString& word, const QStringList& words)
{
    for (const QString& w : words) {
        if (sameWord(word, w))
            return true;
    }
    return false;
}

// An empty identifier is allowed: buildAdditionalMessageIds fills its unused places with such
// entries.
HSharedPtr messageEntry(const QString& messageId)
{
    HSharedPtr entry(new CHIntent());
    entry->setString(KEY_MESSAGE_ID_TEXT, messageId);
    return entry;
}

// The names of the failed-dependency components, joined with ",".
QString failedDependencyNames(const HIntentList& components)
{
    QStringList names;
    for (const HSharedPtr& component : components) {
        if (!component)
            continue;
        // Null entries and components without a file name are skipped, so two named components and
        // one unnamed give "a,b" with no empty place. If none has a name the result is empty, and
        // the caller then writes the entry without arguments.
        bool ok = false;
        const QString name = component->getString(KEY_COMPONENT_FILE_NAME, ok);
        if (ok && !name.isEmpty())
            names.append(name);
    }
    return names.join(QLatin1Char(','));
}

}  // namespace

CCommandExecutor::CCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata)
    : m_backgroundRun(backgroundRun), m_silentRun(silentRun), m_metadata(metadata)
{
}

CCommandExecutor::~CCommandExecutor() = default;

void CCommandExecutor::setOverrideFlag(bool) {}

void CCommandExecutor::setParameterList(QList<HSharedPtr>) {}

// The gate is not pure virtual, so an executor that does not override it still compiles and fails
// only when the gate is called.
bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

// Two sources are asked in turn: the recorded run, and only when that is not alive, the process
// number kept in the tool's namespace. Callers must stop when this returns true, since the refusal
// has already been shown.
bool CCommandExecutor::refuseWhileUpdateManagerRuns(const QString& what)
{
    CUpdateManagerProcess::Record run;
    if (!CUpdateManagerProcess::recordedRunAlive(&run)) {
        int pid = 0;
        // A facade that throws must not end the command here; the number becomes 0, the same as
        // when there is no facade.
        try {
            pid = m_metadata ? m_metadata->getInteger(TOOL_NAMESPACE, QStringLiteral("QVLOQPID")) : 0;
        } catch (...) {
            pid = 0;
        }
        if (!CGlobal::isUpdateManagerProcess(pid))
            return false;
        // This source gives a process number only, so the record is completed by hand for the
        // message below, where "SelfUpdate" reads as "deployment".
        run.pid = pid;
        run.run = QStringLiteral("SelfUpdate");
    }
    // With a recorded "Stage" run, process 4321 and what as "Clearing the staging directory", the
    // text reads "The update manager of an earlier staging is still running (process 4321);
    // Clearing the staging directory not allowed". A run name without an entry here is shown as
    // "run".
    static const QMap<QString, QString> runs{{QStringLiteral("Stage"), QStringLiteral("staging")},
                                             {QStringLiteral("Deploy"), QStringLiteral("deployment")},
                                             {QStringLiteral("Verify"), QStringLiteral("verification")},
                                             {QStringLiteral("SelfUpdate"), QStringLiteral("deployment")}};
    displayMessage(QStringLiteral("The update manager of an earlier %1 is still running (process %2); %3 not "
                                  "allowed")
                       .arg(runs.value(run.run, QStringLiteral("run")))
                       .arg(run.pid)
                       .arg(what),
                   false, true, Information, 0);
    return true;
}

void CCommandExecutor::displayMessage(const QString& message, bool simplify, bool newline, int type,
                                      int auditKind)
{
    if (message.isEmpty())
        return;
    const QString text = simplify ? message.simplified() : message;
    // The two flags hold back the console output only; the logging further down takes place in
    // background and silent runs too.
    if (!m_backgroundRun && !m_silentRun)
        CGlobal::printToConsole(text, newline);
    int level;
    switch (type) {
        case Information:
            level = CLogger::Info;
            break;
        case Error:
            level = CLogger::Error;
            break;
        case Warning:
            level = CLogger::Warning;
            break;
        default:
            return;
    }
    // A text of several lines (an export's listing, several settings) is
    // logged line by line, as the console shows it.
    const int kind = type == Information ? auditKind : 0;
    // Simplifying turns line breaks into spaces, so this branch is reached only by texts passed
    // with simplify false.
    if (text.contains(QLatin1Char('\n')))
        KIV_LOG_LINES(level, text.split(QLatin1Char('\n')), kind);
    else
        KIV_LOG_KIND(level, text, kind);
}

// The facade, its interface and the adapter may each be missing; the first two checks ask
// process-wide state and still count then.
bool CCommandExecutor::zemFailed() const
{
    const CRISInterface* ris = m_metadata ? m_metadata->risInterface() : nullptr;
    const CRISAdapter* adapter = ris ? ris->adapter() : nullptr;
    return CRedfishLib::isProcessorSilent() || CRISAdapter::callFailed() ||
           (adapter && adapter->communicationFailureReported());
}

void CCommandExecutor::sayPartialWork(const QString& note)
{
    CRISInterface* ris = m_metadata ? m_metadata->risInterface() : nullptr;
    // The communication failure is reported only where a console is in use, while the note after
    // it is logged in every run. The note is not simplified, so its own line breaks stay.
    if (ris && ris->adapter() && !m_backgroundRun && !m_silentRun)
        ris->adapter()->reportCommunicationFailure();
    displayMessage(note, false, true, Error, 0);
}

// The two single identifiers take their places first and the codes share what is left. With both
// present and three codes, places is 8: three entries come from the codes and five are empty, ten
// in all. With nine codes the ninth is dropped.
HIntentList CCommandExecutor::buildAdditionalMessageIds(const QList<int>& additionalCodes,
                                                        const QList<QStringList>& additionalArgs,
                                                        const QString& loqMessageId)
{
    HIntentList entries;
    if (!lastZemErrorMessageId.isEmpty())
        entries.append(messageEntry(lastZemErrorMessageId));
    if (!loqMessageId.isEmpty()) {
        KIV_INFO(QStringLiteral("LOQadditionalMessageID = %1").arg(loqMessageId));
        entries.append(messageEntry(loqMessageId));
    }
    // Codes beyond the places left are dropped.
    const int places = AdditionalMessageIdEntries - entries.size();
    for (int i = 0; i < places; ++i) {
        if (i >= additionalCodes.size()) {
            entries.append(messageEntry(QString()));
            continue;
        }
        QString identifier;
        CGlobal::messageId(additionalCodes.at(i), identifier);
        const HSharedPtr entry = messageEntry(identifier);
        // Arguments are matched to codes by position alone, so a list missing in the middle would
        // shift the later ones to the wrong code; lists missing at the end do no harm.
        if (i < additionalArgs.size() && !additionalArgs.at(i).isEmpty())
            entry->setStringList(KEY_MESSAGE_ARGS, additionalArgs.at(i));
        KIV_INFO(QStringLiteral("additionalMessageID = %1").arg(identifier));
        entries.append(entry);
    }
    return entries;
}

// Needs a facade with an interface, as neither is checked here. The lists and the state are taken
// by value because codes and arguments are added to them on the way. Callers must look at the
// result: 1 means that the request state may be only partly recorded.
int CCommandExecutor::setStateAndMessage(QString state, int messageCode, QList<int> additionalCodes,
                                         bool upToDate, QList<QStringList> additionalArgs,
                                         QString loqMessageId)
{
    const QString messageText = messageIdText(messageCode);
    KIV_INFO(QStringLiteral("retCode=%1").arg(messageCode));
    KIV_INFO(QStringLiteral("messageID=%1").arg(messageText));
    KIV_INFO(QStringLiteral("AdditionalMessageID count=%1").arg(additionalCodes.size()));

    // The clearing comes before any other write, so entries of an earlier state cannot stay beside
    // the new one when no additional codes follow.
    m_metadata->risInterface()->clearAdditionalMessageIds(false);

    // A missed schedule is judged by the sub-operation the request had, so
    // it is read before an ended state sets it to "Ignore".
    QString mode;
    QString subOperation;
    const bool scheduleMissed =
        sameWord(state, QStringLiteral("ScheduleFailed")) && messageCode == kScheduleMissed;
    if (scheduleMissed) {
        mode = m_metadata->getString(TOOL_NAMESPACE, KEY_MODE);
        if (mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive))
            subOperation = m_metadata->getString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION);
    }

    // An ended state closes the request to further sub-operations. A failed write of this flag
    // does not stop the recording of the state; only the success line is left out of the log.
    if (isOneOf(state,
                {QStringLiteral("Activated"), QStringLiteral("InstallFailed"), QStringLiteral("StageFailed"),
                 QStringLiteral("ScheduleFailed"), QStringLiteral("ActivateFailed")}) &&
        m_metadata->setString(SETTINGS_NAMESPACE, KEY_SUB_OPERATION, SUB_OPERATION_IGNORE) == 0)
        KIV_INFO(
            QStringLiteral("Update sub operation allowed successfully set to %1").arg(SUB_OPERATION_IGNORE));

    // With mode "autodeploy", a sub-operation of "Stage" adds code 82, while "StageDeploy" does
    // not; with "autodeployreboot" both add it. In those cases the allowed step stopped short of
    // what the mode would do. Mode "autostage" adds nothing.
    if (scheduleMissed && mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive)) {
        const bool waiting =
            (sameWord(mode, QStringLiteral("autodeploy")) &&
             sameWord(subOperation, QStringLiteral("Stage"))) ||
            (sameWord(mode, QStringLiteral("autodeployreboot")) &&
             isOneOf(subOperation, {QStringLiteral("Stage"), QStringLiteral("StageDeploy")}));
        if (waiting) {
            additionalCodes.append(kWaitingForUpdateManagerInstruction);
            KIV_WARN(QStringLiteral("Schedule is missed due to %1")
                         .arg(messageIdText(kWaitingForUpdateManagerInstruction)));
        }
    }

    // A code without a text ends here, after the clearing and the sub-operation flag but before
    // the message, the state and the push.
    if (messageText.isEmpty())
        return messageCode;

    // The facade counts a value the mirror keeps for the next
    // synchronisation as written; a write that reached neither copy, or one
    // the processor refused for holding a newer copy, ends the writes here.
    const int messageWritten = m_metadata->setString(SETTINGS_NAMESPACE, KEY_MESSAGE_ID_TEXT, messageText);
    // The message goes first, and the state is not tried when that write fails, so a new state is
    // not stored beside the message of an old one. The 0 stands for "not tried" and keeps the
    // message's failure as the one reported.
    const int stateWritten =
        messageWritten == 0 ? m_metadata->setString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS, state) : 0;
    if (messageWritten != 0 || stateWritten != 0) {
        KIV_INFO(QStringLiteral("Failed to set state & message\n"));
        // At most one of the two writes can have failed, so this flag alone picks the key, the
        // value and the result named in the text.
        const bool messageRefused = messageWritten != 0;
        const int refusal = messageRefused ? messageWritten : stateWritten;
        QString reason;
        if (refusal == CRedfishLib::PreconditionFailed)
            reason = QStringLiteral("Zem holds a newer copy of it");
        else if (refusal == CKIVMetadataInterface::LocalCopyNotWritten)
            reason = QStringLiteral("Zem holds it, but %1").arg(m_metadata->localCopyFailure());
        else
            reason = QStringLiteral("it was not recorded (%1)").arg(refusal);
        displayMessage(QStringLiteral("Failed to write %1 \"%2\" to the Settings namespace: %3")
                           .arg(messageRefused ? KEY_MESSAGE_ID_TEXT : KEY_REQUEST_STATUS,
                                messageRefused ? messageText : state, reason),
                       true, true, Error, 0);
        // Not the code: a success code would let the caller go on as if the
        // state had been recorded.
        return 1;
    }
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("State successfully set to %1").arg(state), kServiceAudit);
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("MessageID successfully set to %1").arg(messageText),
                 kServiceAudit);

    // upToDate matters for "Activated" only: it skips the look at the dependencies there, while
    // the failed and pending states look in any case.
    const bool lookAtDependencies =
        isOneOf(state, {QStringLiteral("InstallFailed"), QStringLiteral("InstalledPendingReboot"),
                        QStringLiteral("ActivateFailed")}) ||
        (sameWord(state, QStringLiteral("Activated")) && !upToDate);
    if (lookAtDependencies && m_metadata->getBool(INVENTORY_NAMESPACE, KEY_HAS_FAILED_DEPENDENCIES)) {
        // One argument list per code before 111's own, so that it lands on
        // 111's entry (code 82 comes without one).
        while (additionalArgs.size() < additionalCodes.size())
            additionalArgs.append(QStringList());
        // Surplus lists are cut off too, since the next one appended must have the same index as
        // code 111.
        while (additionalArgs.size() > additionalCodes.size())
            additionalArgs.removeLast();
        // With codes {5, 82} and one argument list, the padding has made two lists; 111 and its
        // names then become the third of each.
        additionalCodes.append(kFailedDependencyComponent);
        const QString names =
            failedDependencyNames(m_metadata->getHIntentList(INVENTORY_NAMESPACE, KEY_FAILED_DEPENDENCIES));
        // The joined names form a single argument, not one argument per component.
        additionalArgs.append(names.isEmpty() ? QStringList() : QStringList(names));
    }

    // With neither codes nor an update manager identifier, no list is written and the clearing
    // above stands. The result of this write is not checked, so a failure does not stop the push.
    if (!additionalCodes.isEmpty() || !loqMessageId.isEmpty()) {
        m_metadata->setHIntentList(SETTINGS_NAMESPACE, KEY_ADDITIONAL_MESSAGE_IDS,
                                   buildAdditionalMessageIds(additionalCodes, additionalArgs, loqMessageId));
        KIV_INFO(QStringLiteral("RetCode for messageArgs for additional message id is %1").arg(messageText));
    }

    // Letter case counts here.
    int viaCode = 0;
    // The background flag stands for the automatic mode: "Installing" in a background run gives
    // code 70, in a foreground run 69.
    if (state == QLatin1String("Staging"))
        viaCode = m_backgroundRun ? kStagedInAutoMode : kStagedInOnDemandMode;
    else if (state == QLatin1String("Installing") || state == QLatin1String("Activated"))
        viaCode = m_backgroundRun ? kDeployedInAutoMode : kDeployedInOnDemandMode;
    // Other states leave the stored value as it was, so a failure after "Installing" still shows
    // how the install was started.
    if (viaCode != 0)
        m_metadata->setString(SETTINGS_NAMESPACE, KEY_VIA_MODE, messageIdText(viaCode));

    return pushToConsole();
}

// Replaces the additional entries with one progress entry and leaves the state and its message
// alone. Nothing is pushed to the console's namespace from here.
void CCommandExecutor::setGranularStatus(int messageCode, const QString& messageArgs, bool splitArgs)
{
    KIV_INFO(QStringLiteral("Clearing previous Additional Message ID's from KIV Settings \n"));
    m_metadata->risInterface()->clearAdditionalMessageIds(false);
    QString identifier;
    CGlobal::messageId(messageCode, identifier);
    const int result = m_metadata->setAdditionalMessage(identifier, messageArgs, splitArgs);
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("Granular status update  is : %1").arg(identifier),
                 kServiceAudit);
    if (!messageArgs.isEmpty())
        KIV_LOG_KIND(CLogger::Info, QStringLiteral("Granular status Args are : %1").arg(messageArgs),
                     kServiceAudit);
    if (result != 0)
        KIV_INFO(QStringLiteral("Unable to set granular message \n"));
}

// Unlike setStateAndMessage, this neither clears the earlier entries nor touches the state: it
// writes a full list under the same key and pushes it. The codes go without arguments.
int CCommandExecutor::setAdditionalMessageIds(const QList<int>& additionalCodes)
{
    if (additionalCodes.isEmpty())
        return 1;
    if (m_metadata->setHIntentList(
            SETTINGS_NAMESPACE, KEY_ADDITIONAL_MESSAGE_IDS,
            buildAdditionalMessageIds(additionalCodes, QList<QStringList>(), QString())) != 0) {
        KIV_INFO(QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    return pushToConsole();
}

// Comes last in each writer that uses it, because the console sees the new values only through
// this step. The result is passed back unchanged, so a failed push reaches the caller even though
// the values were already written.
int CCommandExecutor::pushToConsole()
{
    const int result = m_metadata->syncQVToolsToYR(false, false);
    // A request changed from the console is told to the user as an error; other failures of the
    // push go to the log only.
    if (result == kStateChangedInServerSettings) {
        displayMessage(
            QStringLiteral("Operation request was changed unexpectedly while processing previous request"),
            true, true, Error, 0);
        return result;
    }
    if (result != 0)
        KIV_ERROR(QStringLiteral("Failed to sync data from KIV namespace to YR namespace\n"));
    return result;
}
