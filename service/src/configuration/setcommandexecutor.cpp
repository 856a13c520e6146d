/*
 * Turns a list of numbered options into changes on two in-memory copies, one of the tool's state
 * and one of its settings, and then writes back the copies that changed. Each option passes a
 * gate, a check if it is a baseline URI, and a handler; a Run object carries the copies, the texts
 * to show and the flags that decide the later steps. The order after the loop matters: settings
 * first, then tool state, then the steps that rely on a stored change. A strict run that met a
 * failure stops before the first write, so abandoning the copies is all the undo it needs.
 */
#include "configuration/setcommandexecutor.h"

#include "commandline/command.h"
#include "commands/stagingdirectoryrule.h"
#include "logging/logger.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"

namespace {

const int kServiceAuditKind = 7;

// A decimal integer; any other text reads as 0.
int number(const QString& value)
{
    bool ok = false;
    // The base is fixed at 10, so "010" reads as 10 and not as octal 8. Text with trailing words,
    // such as "5 min", and values beyond the int range, such as "3000000000", fail the conversion
    // and give 0.
    const int parsed = value.toInt(&ok, 10);
    return ok ? parsed : 0;
}

// Compares the whole text and ignores case only. Nothing is trimmed, so "none" matches "None" but
// "None " does not.
bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// "None" is the value that withdraws a baseline, so it passes without a scheme. Otherwise both
// ends of the text are tested: an ftp address fails at the start, and an https address with a
// query after ".iso" fails at the end.
bool validBaselineUri(const QString& value)
{
    return same(value, "None") || ((value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                                    value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
                                   value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive));
}

}  // namespace

// Lives for one execute() call and is passed by reference through the option and follow-up steps.
// Handlers change the copies held here, while the gates read stored values through m_metadata, so
// an option applied earlier in the same run does not alter what a later gate sees.
struct CSetCommandExecutor::Run {
    Run(const CQVToolsNS& toolCopy, const CQVToolsSettingsNS& settingsCopy)
        : tool(toolCopy), settings(settingsCopy)
    {
    }
    CQVToolsNS tool;
    CQVToolsSettingsNS settings;
    QString settingsTexts;
    QString toolTexts;
    bool toolChanged = false;
    bool settingsChanged = false;
    // Set as soon as a mode option reaches its handler, even if the mode stays the same. It has an
    // effect only when the tool state is written too.
    bool modeProcessed = false;
    bool registerRequested = false;
    bool deregisterRequested = false;
    // Set by setBaselineUri and used twice after the loop: to mark the request pending and to hand
    // the operation to the OS administrator. A later option can clear it again.
    bool baselinePending = false;
    bool removePrevious = false;
    bool requestorDone = false;
    bool stagingDirectoryChanged = false;
    // An option was refused, invalid or could not be made.
    bool failed = false;
    QString previousStagingDirectory;
    // The latest outcome, not the first: a refusal's 15 is replaced by the result of a following
    // write, so a lenient run that saved its other options can still end in 0.
    int result = 0;
    // The first follow-up write that reached neither the processor nor the
    // mirror.
    int lostWrite = 0;
    // A write the processor took and the mirror could not keep.
    bool localCopyFailed = false;
};

CSetCommandExecutor::CSetCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                                         const HIntentList& parameters,
                                         CCommandExecutorSharedPtr registerExecutor,
                                         CCommandExecutorSharedPtr deregisterExecutor,
                                         CCommandExecutorSharedPtr backupExportExecutor,
                                         const QString& applicationPath, bool fromImport)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_parameterList(parameters),
      m_registerExecutor(registerExecutor),
      m_deregisterExecutor(deregisterExecutor),
      m_backupExportExecutor(backupExportExecutor),
      m_applicationPath(applicationPath),
      m_fromImport(fromImport),
      m_allOrNothing(!fromImport)
{
}

CSetCommandExecutor::~CSetCommandExecutor() = default;

void CSetCommandExecutor::setParameterList(QList<HSharedPtr> parameters)
{
    m_parameterList = parameters;
}

// The answer for a user's file depends on m_selfUpdate, which execute() sets while it walks the
// list, so it can turn true in mid-run. A bundle file does not count, even with the self-update
// options open.
bool CSetCommandExecutor::restoresOwnBackup() const
{
    return m_fromImport && (m_importSource == OwnBackup || (m_importSource == UserFile && m_selfUpdate));
}

QString CSetCommandExecutor::stringValue(const QString& name, const QString& key)
{
    return m_metadata->getString(name, key);
}

int CSetCommandExecutor::execute()
{
    Run run(m_metadata->getQVTools(), m_metadata->getQVToolsSettings());

    // Entries are applied in list order on the same copies, so a later entry builds on an earlier
    // one. Null entries and entries without a readable index are skipped and do not count as
    // failures.
    for (const HSharedPtr& entry : m_parameterList) {
        if (!entry)
            continue;
        bool ok = false;
        const qlonglong index = entry->getLongLong(QStringLiteral("parameter_index"), ok);
        if (!ok)
            continue;
        const QString value = entry->getString(QStringLiteral("parameter_value"), ok);
        const bool hasValue = ok;
        // The range is checked before the cast because narrowing could turn a huge index into a
        // real option id: 4294967301 would become 5 in a 32-bit int. Anything outside 0 to 1000
        // becomes 0 instead.
        const int id = index < 0 || index > 1000 ? 0 : static_cast<int>(index);
        // Before the gate: the entry opens itself and the later ones.
        if (id == CCommand::SET_IS_SELF_UPDATE && same(value, "true"))
            m_selfUpdate = true;
        if (!hasValue)
            continue;
        applyOption(run, id, value);
    }

    // Shown before any write, and also when the run is about to be abandoned. A text saying that a
    // value was set therefore describes the working copy; a write that fails afterwards adds its
    // own error.
    if (!run.settingsTexts.isEmpty())
        displayMessage(run.settingsTexts, false, true, Information, 0);
    if (!run.toolTexts.isEmpty())
        displayMessage(run.toolTexts, false, true, Information, 0);

    // This is the point of no return: up to here only the copies have changed. The extra message
    // appears only if some other option had changed a copy and is now dropped.
    if (run.failed && m_allOrNothing) {
        if (run.settingsChanged || run.toolChanged)
            displayMessage(QStringLiteral("No setting was changed: an option could not be set"), true, true,
                           Error, 0);
        // A refusal or an invalid URI has already left 15 or 16 in the result, the last one
        // winning. A handler failure sets only the failed flag, so a result still at 0 becomes 17.
        return run.result != 0 ? run.result : NotApplied;
    }

    if (run.settingsChanged) {
        // Replaces whatever the options left in the result, which is how a lenient run loses an
        // earlier 15 or 16 once a write follows.
        run.result = m_metadata->setQVToolsSettings(run.settings);
        // Zem holds the settings: its request follows them there.
        if (run.result == CKIVMetadataInterface::LocalCopyNotWritten) {
            run.localCopyFailed = true;
            run.result = 0;
        }
        if (run.result != 0) {
            displayMessage(QStringLiteral("Failed to write into KIV settings namespace"), true, true, Error,
                           0);
            neitherCopy();
            // A pending baseline is still handed to the OS administrator although the settings
            // write failed. The tool copy is not written after this, and the failed write's own
            // result is returned whatever the step meets.
            requestorStep(run);
            return run.result;
        }
        if (run.baselinePending) {
            // Follows the settings write, so a request is not marked pending for a baseline URI
            // that could not be stored.
            const int pending = m_metadata->setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"),
                                                      QStringLiteral("Pending"));
            if (pending == 0) {
                KIV_LOG_KIND(CLogger::Info, QStringLiteral("Install state set to pending"),
                             kServiceAuditKind);
            } else {
                KIV_ERROR(QStringLiteral("Failed to set deploy state to pending"));
                keepFailure(run, SETTINGS_NAMESPACE, pending);
            }
        }
    }

    if (run.toolChanged) {
        // By now the settings may already be stored, and a failure here does not roll them back.
        // The two writes are separate, even in a strict run.
        run.result = m_metadata->setQVTools(run.tool);
        if (run.result == CKIVMetadataInterface::LocalCopyNotWritten) {
            run.localCopyFailed = true;
            run.result = 0;
        }
        if (run.result != 0) {
            displayMessage(QStringLiteral("Failed to write into KIV namespace"), true, true, Error, 0);
            neitherCopy();
            requestorStep(run);
            // Tested after requestorStep, which can set the flag too. The user then gets both
            // messages: one for the tool state that reached neither copy and one for the values
            // that reached Zem alone.
            if (run.localCopyFailed)
                zemOnly();
            return run.result;
        }
        // The old directory goes only once the new path is stored. Removing it earlier would leave
        // the stored state naming a deleted directory if the write failed.
        if (run.removePrevious)
            removePreviousStagingDirectory(run.previousStagingDirectory);
        if (run.modeProcessed && CGlobal::osVersion700)
            keepFailure(run, TOOL_NAMESPACE,
                        m_metadata->setString(TOOL_NAMESPACE, QStringLiteral("ServiceState"),
                                              CGlobal::serviceProcess ? QStringLiteral("Running")
                                                                      : QStringLiteral("Disabled")));
        // Registering wins if both were requested in one run. The sub-executor's result becomes
        // the run's, so a non-zero one also keeps the settings backup from being refreshed.
        if (run.registerRequested)
            run.result = runSubExecutor(m_registerExecutor, "register");
        else if (run.deregisterRequested)
            run.result = runSubExecutor(m_deregisterExecutor, "deregister");
    }

    // Comes after the tool state is written, so its OperationRequestor value is the last one this
    // run writes. It must also precede the checks below, since its writes can set localCopyFailed
    // or lostWrite.
    requestorStep(run);
    if (run.result == 0 && run.localCopyFailed) {
        zemOnly();
        run.result = CKIVMetadataInterface::LocalCopyNotWritten;
    }
    // A lost value outranks one that is missing only from the local copy, but not a sub-executor's
    // failure. With lostWrite at 5, a result of 0 or LocalCopyNotWritten becomes 5, while a 1 from
    // a missing register executor stays 1.
    if (run.lostWrite != 0 && (run.result == 0 || run.result == CKIVMetadataInterface::LocalCopyNotWritten)) {
        neitherCopy();
        run.result = run.lostWrite;
    }
    if (run.result != 0)
        return run.result;
    // Reached only with a result of 0, so the backup is not refreshed from a run that ended in an
    // error. What the export returns does not change the run's result.
    if (m_backupExportExecutor)
        m_backupExportExecutor->execute();
    else
        KIV_INFO(QStringLiteral("No settings backup export; backup not refreshed"));
    return 0;
}

// Takes one option through gate, URI check and handler, stopping at the first that objects. It
// records failures in the run and never ends the loop, so the remaining options are still tried
// and their messages shown.
void CSetCommandExecutor::applyOption(Run& run, int id, QString value)
{
    // A backup holds the baseline URI masked; applying it would replace the
    // stored URI, credentials and all, by the mask.
    if (id == CCommand::SET_BASELINE_URI && m_fromImport && value.contains(URI_CREDENTIALS_MASK)) {
        KIV_INFO(QStringLiteral("Imported baseline URI holds masked credentials; not applied"));
        // Skipped without setting the failed flag, so a masked URI does not stop a strict import
        // from applying its other settings.
        return;
    }
    if (!checkSettingState(id, value)) {
        // A restore of the tool's own backup refuses its staging directory
        // alone and applies the other settings.
        if (id == CCommand::SET_STAGING_DIRECTORY && restoresOwnBackup())
            return;
        run.result = Refused;
        run.failed = true;
        return;
    }
    // Checked before the handler because setBaselineUri stores the text it is given without
    // testing its form.
    if (id == CCommand::SET_BASELINE_URI && !validBaselineUri(value)) {
        displayMessage(QStringLiteral("Argument value provided is invalid %1").arg(id), true, true, Error, 0);
        run.result = InvalidValue;
        run.failed = true;
        return;
    }
    // A handler that cannot make its change says so in its texts.
    const int settingsTextsBefore = run.settingsTexts.size();
    const int toolTextsBefore = run.toolTexts.size();
    // Handlers return whether a copy changed, which cannot tell "unchanged" from "failed", so
    // failure is read from the text. The words "Failed to" are thus a contract, case included: a
    // handler that words its failure differently would let a strict run go on to write. Both texts
    // are searched because a settings handler may write to the tool texts, as the stage retry
    // count does.
    const auto handlerFailed = [&] {
        const QLatin1String failure("Failed to");
        return run.settingsTexts.mid(settingsTextsBefore).contains(failure) ||
               run.toolTexts.mid(toolTextsBefore).contains(failure);
    };
    applyHandler(run, id, value);
    if (handlerFailed())
        run.failed = true;
}

// Each case uses |= so that the handler is called even when the flag is already true; a
// short-circuiting || would skip it. A handler returning false leaves an earlier change flagged.
void CSetCommandExecutor::applyHandler(Run& run, int id, QString value)
{
    CHIntent& tool = run.tool;
    CHIntent& settings = run.settings;
    switch (id) {
        case CCommand::SET_POLLING_INTERVAL:
            run.toolChanged |= setPollingInterval(number(value), tool, run.toolTexts);
            break;
        case CCommand::SET_MODE: {
            run.modeProcessed = true;
            bool ok = false;
            // Read from the working copy, so an earlier entry of this run that set the value
            // counts. For a self-update import that finds one of the two on-demand values, the
            // imported mode is replaced by "autostage" after the gate has judged the original one.
            const QString occurred = settings.getString(QStringLiteral("InstallOrStageOccurredViaMode"), ok);
            if (m_fromImport && m_selfUpdate && ok &&
                (same(occurred, "DeployedInOnDemandZemQueuedMode") ||
                 same(occurred, "DeployedInOnDemandMode")))
                value = QStringLiteral("autostage");
            run.toolChanged |=
                setMode(value, tool, run.toolTexts, run.registerRequested, run.deregisterRequested);
            break;
        }
        case CCommand::SET_STAGING_DIRECTORY: {
            bool ok = false;
            const QString previous = tool.getString(QStringLiteral("StagingDirectory"), ok);
            // Without a stored StagingDirectory there is nothing to compare the new path with, and
            // the option changes nothing.
            if (!ok)
                break;
            // The previous directory is the one in use when the run began:
            // a directory set by an earlier entry of this run is not it.
            if (!run.stagingDirectoryChanged) {
                run.previousStagingDirectory = previous;
                run.stagingDirectoryChanged = true;
            }
            bool removePrevious = false;
            if (setStagingDirectory(previous, value, tool, run.toolTexts, removePrevious)) {
                run.toolChanged = true;
                // Compared with the directory the run started from, in normalised form. With /a in
                // use, entries /b and then /c mark /a for removal; entries /b and then /a clear
                // the mark when the handler asks for removal again, because /a is once more in
                // use.
                if (removePrevious)
                    run.removePrevious = CStagingDirectoryRule::normalised(value) !=
                                         CStagingDirectoryRule::normalised(run.previousStagingDirectory);
            }
            break;
        }
        case CCommand::SET_FORCE:
            run.settingsChanged |= setForceOptions(value, settings, run.settingsTexts);
            break;
        case CCommand::SET_IGNORE_WARNINGS:
            run.settingsChanged |= setIgnoreWarnings(value, settings, run.settingsTexts);
            break;
        case CCommand::SET_OPTIONAL_COMPONENTS:
            run.settingsChanged |= setOptionalComponents(value, settings, run.settingsTexts);
            break;
        case CCommand::SET_ACTION:
            // The three reboot options share one handler. An empty text or a delay of -1 stands
            // for a part that this option leaves alone.
            run.settingsChanged |= setRebootOptions(value, QString(), -1, settings, run.settingsTexts);
            break;
        case CCommand::SET_REBOOT_MESSAGE:
            run.settingsChanged |= setRebootOptions(QString(), value, -1, settings, run.settingsTexts);
            break;
        case CCommand::SET_REBOOT_DELAY:
            run.settingsChanged |=
                setRebootOptions(QString(), QString(), number(value), settings, run.settingsTexts);
            break;
        case CCommand::SET_BASELINE_URI:
            run.settingsChanged |=
                setBaselineUri(value, settings, run.settingsTexts, run.baselinePending, false);
            settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
            break;
        case CCommand::SET_SAVE_LOGS:
            run.settingsChanged |= setSaveLogs(value, settings, run.settingsTexts);
            break;
        case CCommand::SET_STAGE_RETRY_COUNT:
            run.settingsChanged |= setStageRetryCount(number(value), settings, run.toolTexts);
            break;
        case CCommand::SET_TPM_BYPASS_FLAG:
            run.settingsChanged |= setTpmBypassFlag(value, settings, run.settingsTexts);
            break;
        case CCommand::SET_OPERATION_REQUESTOR:
            run.toolChanged |= setOperationRequestor(value, tool);
            // This one option touches both copies, so the settings need their own flag here;
            // without it the "Ignore" value might not be written.
            if (same(value, "OS Administrator")) {
                settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
                run.settingsChanged = true;
            }
            break;
        case CCommand::SET_IS_SELF_UPDATE:
            run.toolChanged |= setSelfUpdate(value, tool);
            break;
        case CCommand::SET_SELF_UPDATE_STATUS:
            run.toolChanged |= setSelfUpdateStatus(value, tool);
            break;
        case CCommand::SET_KIV_COMP_NAME:
            run.toolChanged |= setToolPackageName(value, tool);
            break;
        case CCommand::SET_QVLOQ_PID:
            run.toolChanged |= setUpdateManagerPid(number(value), tool);
            break;
        case CCommand::SET_REQUEST_STATUS:
            run.settingsChanged |= setRequestStatus(value, settings);
            break;
        case CCommand::SET_BASELINE_VERSION:
            run.settingsChanged |= setBaselineVersion(value, settings);
            break;
        case CCommand::SET_INSTALL_STAGE_OCCURRED_MODE:
            run.settingsChanged |= setInstallStageOccurredMode(value, settings);
            break;
        case CCommand::SET_VERIFY:
            run.toolChanged |= setVerify(value, tool);
            break;
        case CCommand::SET_REBOOT_ALLOWED:
            run.settingsChanged |= setRebootAllowed(value, settings, run.settingsTexts);
            break;
        case CCommand::SET_ENABLE_ZEM_QUEUED_UPDATES:
            run.settingsChanged |= setQueuedUpdates(value, settings, run.settingsTexts);
            // Queued updates on from the command line withdraw the baseline.
            if (run.settingsChanged && !m_fromImport && same(value, "true")) {
                // Undoes what a baseline option earlier in the list may have asked for. With a URI
                // followed by "true", the URI becomes "None", and neither the pending mark nor the
                // requestor step follows. The last argument, true, keeps this internal "None" from
                // becoming a pending request itself.
                run.baselinePending = false;
                // The text from setQueuedUpdates has no line end of its own, so the baseline text
                // would otherwise run on in the same line.
                run.settingsTexts += QLatin1Char('\n');
                setBaselineUri(QStringLiteral("None"), settings, run.settingsTexts, run.baselinePending,
                               true);
                settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
            }
            break;
        case CCommand::SET_DIRECT_DEPLOY:
            run.settingsChanged |= setDirectDeploy(value, settings);
            break;
        case CCommand::SET_UPDATE_SUB_OPERATION_ALLOWED:
            run.settingsChanged |= setUpdateSubOperationAllowed(value, settings);
            break;
        default:
            break;
    }
}

void CSetCommandExecutor::requestorStep(Run& run)
{
    // Nothing happens without a new pending baseline, and the second flag keeps the step to one
    // pass per run, since execute() calls it from its failure paths as well as at the end.
    if (!run.baselinePending || run.requestorDone)
        return;
    run.requestorDone = true;
    const int requestor = m_metadata->setString(TOOL_NAMESPACE, QStringLiteral("OperationRequestor"),
                                                QStringLiteral("OS Administrator"));
    // DirectDeploy is cleared only when the requestor write returned 0. Any other result is
    // recorded and the flag is left as it is.
    if (requestor == 0) {
        KIV_INFO(QStringLiteral("Set operation requestor to OS Administrator"));
        keepFailure(run, SETTINGS_NAMESPACE,
                    m_metadata->setBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy"), false));
    } else {
        KIV_ERROR(QStringLiteral("Unable to set operation requestor to OS Administrator"));
        keepFailure(run, TOOL_NAMESPACE, requestor);
    }
}

void CSetCommandExecutor::keepFailure(Run& run, const QString& name, int result)
{
    // The facade counts a value the local mirror keeps for the next
    // synchronisation as written: a failure here reached only the
    // processor, neither copy, or the processor holds a newer one.
    if (result == 0)
        return;
    // Kept apart from lost values because the processor does hold this one: it leads to a
    // different message and a weaker result.
    if (result == CKIVMetadataInterface::LocalCopyNotWritten) {
        KIV_ERROR(QStringLiteral("A value of %1 reached Zem only").arg(name));
        run.localCopyFailed = true;
        return;
    }
    KIV_ERROR(QStringLiteral("A value of %1 was not saved (%2)").arg(name).arg(result));
    // Only the first code is kept, though each failure is logged: results 5 and then 9 leave 5.
    if (run.lostWrite == 0)
        run.lostWrite = result;
}

void CSetCommandExecutor::zemOnly()
{
    // The tool reads its own copy: the disk has to be mended.
    displayMessage(QStringLiteral("Zem holds the change, but %1").arg(m_metadata->localCopyFailure()), true,
                   true, Error, 0);
}

void CSetCommandExecutor::neitherCopy()
{
    displayMessage(QStringLiteral("Failed to save the settings: neither Zem nor the local copy took them"),
                   true, true, Error, 0);
}

int CSetCommandExecutor::runSubExecutor(const CCommandExecutorSharedPtr& executor, const char* what)
{
    // A null executor matters only when the mode change asks for it, and then yields 1. The name
    // passed in serves only the log line.
    if (!executor) {
        KIV_ERROR(QStringLiteral("No %1 executor; the service was not changed").arg(QLatin1String(what)));
        return 1;
    }
    return executor->execute();
}

// Decides from the stored request state and requestor, read afresh for each option, whether the
// option may be applied now. It changes nothing itself. The cases fall into four kinds: open at
// any time, closed during certain states, open only to a self-update, and dependent on who
// controls the system.
bool CSetCommandExecutor::checkSettingState(int id, const QString& value)
{
    const QString state = stringValue(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const QString requestor = stringValue(TOOL_NAMESPACE, QStringLiteral("OperationRequestor"));
    const bool staging = same(state, "Staging");
    switch (id) {
        case CCommand::SET_POLLING_INTERVAL:
        case CCommand::SET_IGNORE_WARNINGS:
        case CCommand::SET_ACTION:
        case CCommand::SET_REBOOT_MESSAGE:
        case CCommand::SET_REBOOT_DELAY:
        case CCommand::SET_SAVE_LOGS:
        case CCommand::SET_TPM_BYPASS_FLAG:
        case CCommand::SET_REBOOT_ALLOWED:
        case CCommand::SET_ZEM_USERNAME:
        case CCommand::SET_ZEM_PASSWORD:
        case CCommand::SET_DIRECT_DEPLOY:
        case CCommand::SET_UPDATE_SUB_OPERATION_ALLOWED:
            return true;
        case CCommand::SET_MODE:
            return checkModeChange(value);
        case CCommand::SET_STAGING_DIRECTORY:
            // A state ending in "ing" is taken as work in progress: "Staging" and "Installing"
            // refuse the change. "Pending" has the same ending but is let through by name, and an
            // empty state passes as well.
            if (same(state, "Pending") || !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive))
                return true;
            displayMessage(
                QStringLiteral("Failed to set StagingDirectory: Current deploy status is %1. Staging "
                               "directory cannot be changed in this state.")
                    .arg(state),
                true, true, Error, 0);
            return false;
        case CCommand::SET_FORCE:
            if (!staging)
                return true;
            displayMessage(
                QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state")
                    .arg(state),
                true, true, Error, 0);
            return false;
        case CCommand::SET_OPTIONAL_COMPONENTS:
            if (!staging)
                return true;
            displayMessage(
                QStringLiteral("Failed to set OptionalComponents: OptionalComponents cannot be set in "
                               "the %1 state")
                    .arg(state),
                true, true, Error, 0);
            return false;
        case CCommand::SET_STAGE_RETRY_COUNT:
            return !staging;
        case CCommand::SET_OPERATION_REQUESTOR:
        case CCommand::SET_IS_SELF_UPDATE:
        case CCommand::SET_SELF_UPDATE_STATUS:
        case CCommand::SET_KIV_COMP_NAME:
        case CCommand::SET_QVLOQ_PID:
        case CCommand::SET_REQUEST_STATUS:
        case CCommand::SET_BASELINE_VERSION:
        case CCommand::SET_VERIFY:
            // These options open only once a self-update entry with the value "true" has been
            // seen, so that entry must come before them in the list. The self-update option is in
            // this group too: with "false" it is refused unless an earlier entry opened it.
            return m_selfUpdate;
        case CCommand::SET_INSTALL_STAGE_OCCURRED_MODE:
            if (!staging && !same(state, "Installing"))
                return true;
            KIV_INFO(QStringLiteral("Failed to set StageDeployOccuredViaMode \n"));
            return false;
        case CCommand::SET_BASELINE_URI:
            // Queued tasks block a new baseline but not "None", so a baseline can still be
            // withdrawn while they wait. The staging check that follows applies to "None" as well.
            if (m_metadata->hasQueuedTasks() && !same(value, "None")) {
                displayMessage(QStringLiteral("Set baselineuri can be set only when Zem task queue is empty"),
                               true, true, Error, 0);
                return false;
            }
            if (staging) {
                displayMessage(
                    QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state")
                        .arg(state),
                    true, true, Error, 0);
                return false;
            }
            // A self-update passes whoever the requestor is. Otherwise one of the two named
            // requestors must be stored; an empty requestor is refused like a foreign one.
            if (m_selfUpdate || same(requestor, "OS Administrator") || same(requestor, "Ostrand Relay Kit"))
                return true;
            displayMessage(
                QStringLiteral("Failed to set Baseline URI: Server is under Kestrum control, Baseline URI "
                               "cannot be changed. Contact your Kestrum administrator to change "
                               "baseline"),
                true, true, Error, 0);
            return false;
        case CCommand::SET_ENABLE_ZEM_QUEUED_UPDATES:
            // All conditions must hold, whether the switch is being turned on or off, and a
            // self-update gets no exception here.
            if (same(requestor, "OS Administrator") && !same(state, "Pending") && !staging &&
                !same(state, "Installing"))
                return true;
            // Picks the reason to show: the two Kestrum requestors are named as the ones in
            // control, while for any other requestor the message gives the state.
            if (same(requestor, "QVKestrum") || same(requestor, "ZORVEX Kestrum"))
                displayMessage(
                    QStringLiteral("Setting enable Zem queued update flag is not allowed when system is "
                                   "under %1 control. Contact your Kestrum administrator to change the "
                                   "flag")
                        .arg(requestor),
                    true, true, Error, 0);
            else
                displayMessage(
                    QStringLiteral("Setting enable Zem queued update flag is not allowed in state %1")
                        .arg(state),
                    true, true, Error, 0);
            return false;
        // An id without a case is refused, which makes a strict run fail as a whole. A new option
        // therefore needs a case here as well as in applyHandler, or its handler is never reached.
        default:
            return false;
    }
}
