/*
 * Applies a settings file by reading it whole into a parameter list and handing that list to a SET
 * executor, then restores the system inventory when asked to. execute() passes the gate first,
 * takes the file name from the first parameter and calls applySettingsFile(), which is static so
 * that the import from the bundle can run the same steps with its own reader and executor. The
 * inventory step follows whatever the settings step returned, and its failure reaches the log
 * only, not the result. The metadata object is held by a plain pointer that is not deleted here,
 * so it must outlive the executor.
 */
#include "configuration/importconfigcommandexecutor.h"

#include <QFileInfo>

#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"

namespace {

// Compares whole strings without regard to letter case, so "idle" matches "Idle" while an empty
// state matches none of the names passed in.
bool isOneOf(const QString& state, std::initializer_list<const char*> states)
{
    for (const char* candidate : states) {
        if (state.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

const QString CImportConfigCommandExecutor::inventoryFileName =
    QStringLiteral("ExportedSystemInventoryData.json");

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool backgroundRun, bool silentRun,
                                                           CKIVMetadataInterface* metadata,
                                                           const HIntentList& parameters,
                                                           CCommandExecutorSharedPtr setExecutor,
                                                           bool importEverything, bool offlineEnvironment)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_metadataInterface(metadata),
      m_parameterList(parameters),
      m_setExecutor(setExecutor),
      m_importEverything(importEverything),
      m_offlineEnvironment(offlineEnvironment)
{
}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

bool CImportConfigCommandExecutor::isCommandAllowed()
{
    const QString state = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    // These three states pass only while the self-update flag is set. "Staged" without the flag
    // falls through to the list below, is not found there, and is then refused unless the
    // operation mode lets it through.
    if (selfUpdate && isOneOf(state, {"Staged", "Scheduled", "Installing"}))
        return true;
    if (isOneOf(state, {"Idle", "Pending", "StageFailed", "InstallFailed", "Activated", "ActivateFailed",
                        "InstalledPendingReboot"}))
        return true;
    const QString mode = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("OperationMode"));
    // Offline mode passes in any request state, but only for an executor built with
    // offlineEnvironment false. With state "Installing", mode "offline" and the flag false the
    // command is allowed; with the flag true and no self-update it is refused.
    if (!m_offlineEnvironment && mode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0)
        return true;
    displayMessage(
        QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(state), true,
        true, Information, 0);
    return false;
}

int CImportConfigCommandExecutor::applySettingsFile(CCommandExecutor& caller, const CSettingsFile& reader,
                                                    bool silent, CCommandExecutor& setExecutor,
                                                    const QString& path, bool& readFailed)
{
    HIntentList parameters;
    // A refused file returns before the SET executor is touched, so its old parameter list stays
    // and nothing is applied. readFailed tells the caller this case apart from a SET run that
    // itself returned 1; the import from the bundle relies on that difference.
    readFailed = !reader.readConfigFile(path, parameters, silent);
    if (readFailed) {
        caller.displayMessage(QStringLiteral("Error while reading config file %1").arg(path), true, true,
                              Error, 0);
        return 1;
    }
    // The list has to be handed over before execute(), which takes no arguments and so has no
    // other way to receive the entries.
    setExecutor.setParameterList(parameters);
    const int result = setExecutor.execute();
    // The run said why the local copy could not keep the settings Zem took.
    if (result == CKIVMetadataInterface::LocalCopyNotWritten)
        caller.displayMessage(QStringLiteral("Configuration settings imported into Zem only"), true, true,
                              Error, 0);
    else if (result != 0)
        caller.displayMessage(QStringLiteral("Failed to import configuration settings"), true, true, Error,
                              0);
    else
        caller.displayMessage(
            QStringLiteral("Configuration settings imported successfully and will take effect "
                           "during stage/deploy operation"),
            true, true, Information, 0);
    return result;
}

int CImportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    displayMessage(QStringLiteral("Importing configuration settings"), true, true, Information, 0);

    QString fileName;
    // Only the first parameter is looked at. A null entry, or a name other than exactly
    // "FILENAME", leaves fileName empty, and the command then ends in the "does not exist" branch.
    if (!m_parameterList.isEmpty() && m_parameterList.first()) {
        bool ok = false;
        const QString name = m_parameterList.first()->getString(QStringLiteral("parameter_name"), ok);
        if (ok && name == QLatin1String("FILENAME"))
            fileName = m_parameterList.first()->getString(QStringLiteral("parameter_value"), ok);
    }
    KIV_INFO(QStringLiteral("Importing from config file %1").arg(fileName));

    // Starts as failure, so the branches for a missing file and for a missing SET executor need
    // only print their message.
    int result = 1;
    if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
        displayMessage(QStringLiteral("Config file %1 does not exist in TAV").arg(fileName), true, true,
                       Error, 0);
    } else if (!m_setExecutor) {
        displayMessage(QStringLiteral("Failed to import configuration settings"), true, true, Error, 0);
    } else {
        bool readFailed = false;
        result = applySettingsFile(*this, m_settingsFile, m_silentRun, *m_setExecutor, fileName, readFailed);
    }

    // Reached after a failed settings import too. The restore returns nothing, so the command's
    // result stays that of the settings step.
    if (m_importEverything || m_metadataInterface->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate")))
        restoreSystemInventory();
    return result;
}

void CImportConfigCommandExecutor::restoreSystemInventory()
{
    KIV_INFO(QStringLiteral("Importing system inventory content"));
    // The inventory is built in a local object and stored only once it was read completely; a bad
    // or missing file leaves the stored inventory as it was.
    CQVToolsSystemInventoryNS inventory;
    if (importSystemInventory(inventory) != 0) {
        KIV_ERROR(QStringLiteral("Failed to import system inventory name space content"));
        return;
    }
    if (m_metadataInterface->setSystemInventory(inventory) != 0)
        KIV_ERROR(QStringLiteral("Failed to import system inventory name space content"));
    else
        KIV_INFO(QStringLiteral("Successfully imported system inventory name space content"));
}

int CImportConfigCommandExecutor::importSystemInventory(CHIntent& inventory)
{
    const QString directory =
        m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
    const QString path = directory + QLatin1Char('/') + inventoryFileName;
    // exists() follows links, so a dangling link would look like a missing file. The link test
    // sends it on to the read below, where it is logged as a read failure instead.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        KIV_ERROR(QStringLiteral("File %1 does not exists").arg(path));
        return 1;
    }
    // Only what root's own directory holds, never through a link, bounded.
    QString error;
    QByteArray bytes;
    // The directory is checked before the file is opened, and a failure there skips the read.
    // Either way error holds the reason that goes into the log line.
    if (!CGlobal::checkedDirectory(directory, error, false) ||
        !CGlobal::readBoundedFile(path, CGlobal::kSettingsFileLimit, bytes, error)) {
        KIV_ERROR(QStringLiteral("Failed to read from %1: %2").arg(path, error));
        return 1;
    }
    const HSharedPtr parsed = CHIntent::fromJsonText(QString::fromUtf8(bytes));
    if (!parsed) {
        KIV_ERROR(QStringLiteral("Failed to create JSON out of %1").arg(path));
        return 1;
    }
    // These members describe the exported resource (the "@odata" ones are OData annotations) and
    // are not inventory content, so they are dropped before the object is taken over.
    for (const char* member : {"Type", "@odata.type", "@odata.id", "@odata.context"})
        parsed->removeMember(QLatin1String(member));
    // The only write to the caller's object: every return of 1 above leaves it untouched.
    inventory.assign(*parsed);
    return 0;
}
