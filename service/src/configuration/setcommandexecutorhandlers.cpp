// CSetCommandExecutor: the handlers of the plain settings, each changing one
// value or one child object of a working copy.
#include "configuration/setcommandexecutor.h"

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/updatemanagerprocess.h"
#include "records/kivmetadatainterface.h"

namespace {

// Applies single settings to the CHIntent object the caller hands in, and leaves putting that
// object back into m_metadata to the caller. A handler answers with a bool, and those given texts
// also append lines for the user to it. Flags go through readBool and setFlag, and plain strings
// through setText. The handlers for grouped options take a child object out of the settings,
// change it and store it back, so a change counts only once setHIntent has succeeded. The request
// status and the import source are read from the executor's own members.
bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Finds the word anywhere in the value, so a list needs no fixed separator and longer spellings
// match too: "FirmwareOnly" contains "FIRMWARE".
bool contains(const QString& value, const char* word)
{
    return value.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// "true" or "false" in any case; false for any other text.
bool readBool(const QString& value, bool& flag)
{
    if (same(value, "true")) {
        flag = true;
        return true;
    }
    if (same(value, "false")) {
        flag = false;
        return true;
    }
    // The caller's flag is left untouched here, so it must not be used after a false result.
    return false;
}

// Lower-case words for the reboot text; setFlag writes its own "True" and "False".
QString trueFalse(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

// The boolean handlers with the texts "Set NAME: True\n" and "Failed to set NAME\n".
bool setFlag(CHIntent& copy, const QString& key, const QString& label, const QString& value, QString& texts,
             bool textBeforeWrite)
{
    bool flag = false;
    if (!readBool(value, flag)) {
        texts += QStringLiteral("Failed to set %1\n").arg(label);
        return false;
    }
    const QString done =
        QStringLiteral("Set %1: %2\n").arg(label, flag ? QStringLiteral("True") : QStringLiteral("False"));
    // With the text first, a failed write leaves both lines in texts: "Set IgnoreWarnings: True"
    // and then "Failed to set IgnoreWarnings". Otherwise only the failure line appears.
    if (textBeforeWrite)
        texts += done;
    if (!copy.setBool(key, flag)) {
        texts += QStringLiteral("Failed to set %1\n").arg(label);
        return false;
    }
    if (!textBeforeWrite)
        texts += done;
    return true;
}

// Stores the string as given, empty included, and adds no text; the result is that of the write
// alone.
bool setText(CHIntent& copy, const char* key, const QString& value)
{
    return copy.setString(QLatin1String(key), value);
}

}  // namespace

bool CSetCommandExecutor::setPollingInterval(int minutes, CHIntent& tool, QString& texts)
{
    // Both bounds are allowed: 2 and 1440 pass, 1 and 1441 are refused before the object is
    // touched.
    if (minutes < 2 || minutes > 1440) {
        texts +=
            QStringLiteral("Failed to set PollingIntervalInMinutes: Value given is out of range (%1-%2)\n")
                .arg(2)
                .arg(1440);
        return false;
    }
    // A failed write adds no text, so the caller learns of it from the result only.
    if (!tool.setInt(QStringLiteral("PollingIntervalInMinutes"), minutes))
        return false;
    texts += QStringLiteral("Set PollingIntervalInMinutes : %1\n").arg(minutes);
    return true;
}

// Turns the words found in the value into four flags of the InstallationOptions child. The order
// decides the outcome: a user's import first clears all four, then the single words switch flags
// on, and ALL or None come last and overrule them. "Downgrade,Rewrite" from a backup gives exactly
// those two; from the bundle's file it adds them to the flags already on.
bool CSetCommandExecutor::setForceOptions(const QString& value, CHIntent& settings, QString& texts)
{
    const QString failure = QStringLiteral("Failed to set ForceOptions\n");
    if (value.isEmpty()) {
        texts += failure;
        return false;
    }
    // The status only picks the closing text; it does not decide whether the flags may change.
    const QString state = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    bool ok = false;
    const HSharedPtr options = settings.getHIntent(QStringLiteral("InstallationOptions"), ok);
    if (!ok || !options) {
        texts += failure;
        return false;
    }
    const QString downgrade = QStringLiteral("Downgrade");
    const QString rewrite = QStringLiteral("Rewrite");
    const QString firmware = QStringLiteral("FirmwareOnly");
    const QString software = QStringLiteral("SoftwareOnly");
    // Gathers the outcome of the writes. The call stands left of && so that it still runs after an
    // earlier failure; the other way round, the first failure would skip the rest.
    bool written = true;
    // A user's settings file or a backup holds the whole setting: what it
    // does not list is off, so that an exported file imported elsewhere
    // gives the same flags. The bundle's file adds its flags.
    if (m_fromImport && m_importSource != BundleFile) {
        for (const QString& key : {downgrade, rewrite, firmware, software})
            written = options->setBool(key, false) && written;
    }
    if (contains(value, "DOWNGRADE"))
        written = options->setBool(downgrade, true) && written;
    if (contains(value, "REWRITE"))
        written = options->setBool(rewrite, true) && written;
    if (contains(value, "FIRMWARE"))
        written = options->setBool(firmware, true) && written;
    if (contains(value, "SOFTWARE"))
        written = options->setBool(software, true) && written;
    // None is handled after ALL, so a value holding both ends with all four flags off, as does
    // "Downgrade,None".
    for (const char* word : {"ALL", "None"}) {
        if (!contains(value, word))
            continue;
        const bool flag = same(QLatin1String(word), "ALL");
        for (const QString& key : {downgrade, rewrite, firmware, software})
            written = options->setBool(key, flag) && written;
    }
    // After a failed flag write the child is not stored back, since || stops before setHIntent.
    if (!written || !settings.setHIntent(QStringLiteral("InstallationOptions"), options)) {
        texts += failure;
        return false;
    }
    if (same(state, "staged"))
        texts += QStringLiteral(
                     "Set ForceOptions: %1\nCurrent deploy status is staged. For force options to take "
                     "effect reissue the stage command\n")
                     .arg(value);
    else if (same(state, "pending"))
        texts += QStringLiteral("Set ForceOptions: %1\n").arg(value);
    else
        texts += QStringLiteral(
                     "Set ForceOptions: %1\nForce options will take effect during next stage/deploy "
                     "operation\n")
                     .arg(value);
    return true;
}

// Works like setForceOptions on the OptionalComponents child, but knows no word for all
// components. With KZM already on, the value "SNMP" gives KZM and SNMP from the bundle's file or
// outside an import, and SNMP alone from a user's file or a backup.
bool CSetCommandExecutor::setOptionalComponents(const QString& value, CHIntent& settings, QString& texts)
{
    const QString failure = QStringLiteral("Failed to set OptionalComponents\n");
    if (value.isEmpty()) {
        texts += failure;
        return false;
    }
    const QString state = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    bool ok = false;
    const HSharedPtr components = settings.getHIntent(QStringLiteral("OptionalComponents"), ok);
    if (!ok || !components) {
        texts += failure;
        return false;
    }
    bool written = true;
    // As for the force options: a user's file or a backup lists the whole
    // setting, the bundle's file adds to it.
    if (m_fromImport && m_importSource != BundleFile) {
        for (const char* name : {"KZM", "SNMP", "WBEM"})
            written = components->setBool(QLatin1String(name), false) && written;
    }
    for (const char* name : {"KZM", "SNMP", "WBEM"}) {
        if (contains(value, name))
            written = components->setBool(QLatin1String(name), true) && written;
    }
    // Comes after the single names, so None wins over any name given beside it.
    if (contains(value, "None")) {
        for (const char* name : {"KZM", "SNMP", "WBEM"})
            written = components->setBool(QLatin1String(name), false) && written;
    }
    if (!written || !settings.setHIntent(QStringLiteral("OptionalComponents"), components)) {
        texts += failure;
        return false;
    }
    if (same(state, "staged"))
        texts += QStringLiteral(
                     "Set OptionalComponents: %1\nCurrent deploy status is staged. For "
                     "OptionalComponents to take effect reissue the stage command\n")
                     .arg(value);
    else if (same(state, "pending"))
        texts += QStringLiteral("Set OptionalComponents: %1\n").arg(value);
    else
        texts += QStringLiteral(
                     "Set OptionalComponents: %1\nOptionalComponents settings will take effect during "
                     "next stage/deploy operation\n")
                     .arg(value);
    return true;
}

// Changes only the parts that were given: an empty action or message and a negative delay mean
// "leave as it is". A delay of 0 is a real value and is written. With no part given, the child is
// stored back unchanged and only the closing line is added.
bool CSetCommandExecutor::setRebootOptions(const QString& action, const QString& message, int delay,
                                           CHIntent& settings, QString& texts)
{
    const QString failure = QStringLiteral("Failed to set RebootOptions\n");
    bool ok = false;
    const HSharedPtr options = settings.getHIntent(QStringLiteral("RebootOptions"), ok);
    if (!ok || !options) {
        texts += failure;
        return false;
    }
    // The lines are held back until the child is stored, so a failure leaves just the failure text
    // and no "Set" line for a change that was dropped.
    QString collected;
    bool written = true;
    if (!action.isEmpty()) {
        written = options->setString(QStringLiteral("Action"), action) && written;
        collected += QStringLiteral("Set RebootAction: %1\n").arg(action);
    }
    if (!message.isEmpty()) {
        written = options->setString(QStringLiteral("RebootMessage"), message) && written;
        collected += QStringLiteral("Set RebootMessage: %1\n").arg(message);
    }
    if (delay >= 0) {
        written = options->setInt(QStringLiteral("DelaySeconds"), delay) && written;
        collected += QStringLiteral("Set RebootDelay: %1\n").arg(delay);
    }
    if (!written || !settings.setHIntent(QStringLiteral("RebootOptions"), options)) {
        texts += failure;
        return false;
    }
    collected +=
        QStringLiteral("RebootOptions settings will take effect during the next activation operation\n");
    texts += collected;
    return true;
}

bool CSetCommandExecutor::setSaveLogs(const QString& value, CHIntent& settings, QString& texts)
{
    return setFlag(settings, QStringLiteral("SaveLogs"), QStringLiteral("SaveLogs"), value, texts, false);
}

bool CSetCommandExecutor::setTpmBypassFlag(const QString& value, CHIntent& settings, QString& texts)
{
    return setFlag(settings, QStringLiteral("TpmByPassFlag"), QStringLiteral("TpmByPassFlag"), value, texts,
                   false);
}

bool CSetCommandExecutor::setIgnoreWarnings(const QString& value, CHIntent& settings, QString& texts)
{
    // Its text comes before the write's outcome is known.
    return setFlag(settings, QStringLiteral("IgnoreWarnings"), QStringLiteral("IgnoreWarnings"), value, texts,
                   true);
}

bool CSetCommandExecutor::setStageRetryCount(int count, CHIntent& settings, QString& texts)
{
    // The cast covers both ends with one comparison: -1 becomes a huge unsigned number and is
    // refused like 11, while 0 to 10 pass.
    if (static_cast<unsigned>(count) > 10u) {
        texts += QStringLiteral("Failed to set StageRetryCount: Value given is out of range (%1-%2)\n")
                     .arg(0)
                     .arg(10);
        return false;
    }
    if (!settings.setInt(QStringLiteral("StageRetryCount"), count))
        return false;
    texts += QStringLiteral("Set StageRetryCount: %1\n").arg(count);
    return true;
}

// Does not refuse unknown text: anything but "true" or "yes", in any case, is written as false. A
// false result therefore means a failed write, not an unreadable value.
bool CSetCommandExecutor::setRebootAllowed(const QString& value, CHIntent& settings, QString& texts)
{
    // A settings file carries the value as typed, so "YES" counts as "TRUE".
    const bool flag = same(value, "TRUE") || same(value, "YES");
    const bool written = settings.setBool(QStringLiteral("RebootAllowed"), flag);
    texts += (written ? QStringLiteral("Successfully set reboot allowed flag to : %1")
                      : QStringLiteral("Failed to set reboot allowed flag to : %1"))
                 .arg(trueFalse(flag));
    return written;
}

// Takes only "true" or "false" and leaves the object alone for other text. checkModeChange reads
// IsSelfUpdate: while the status is Installing, a set flag lets the mode change pass.
bool CSetCommandExecutor::setSelfUpdate(const QString& value, CHIntent& tool)
{
    bool flag = false;
    if (!readBool(value, flag))
        return false;
    return tool.setBool(QStringLiteral("IsSelfUpdate"), flag);
}

// Any text other than "true" switches the flag off without being refused, unlike in setSelfUpdate,
// so false is returned only when the write fails.
bool CSetCommandExecutor::setDirectDeploy(const QString& value, CHIntent& settings)
{
    const bool flag = same(value, "true");
    KIV_INFO(QStringLiteral("Setting DIRECT_DEPLOY=%1").arg(flag ? 1 : 0));
    return settings.setBool(QStringLiteral("DirectDeploy"), flag);
}

bool CSetCommandExecutor::setUpdateManagerPid(int pid, CHIntent& tool)
{
    // The installer of a self-update names the update manager that installs
    // it: the tool keeps its own record of that process beside the number.
    if (pid > 1)
        CUpdateManagerProcess::record(pid, QStringLiteral("SelfUpdate"));
    // The number is written for every pid, also 0, 1 and negative ones, for which no process
    // record is made. The result reflects this write alone.
    return tool.setInt(QStringLiteral("QVLOQPID"), pid);
}

bool CSetCommandExecutor::setOperationRequestor(const QString& value, CHIntent& tool)
{
    return setText(tool, "OperationRequestor", value);
}

bool CSetCommandExecutor::setSelfUpdateStatus(const QString& value, CHIntent& tool)
{
    return setText(tool, "SelfUpdateStatus", value);
}

// The value is kept under KIVCompName, not under a key that matches the method's name.
bool CSetCommandExecutor::setToolPackageName(const QString& value, CHIntent& tool)
{
    return setText(tool, "KIVCompName", value);
}

// Takes any text, yet other handlers compare this status with fixed words, ignoring case: "Staged"
// picks the closing texts above and makes setStagingDirectory copy the staged files.
// checkModeChange also looks at the ending, so a new status ending in "ing" can block leaving the
// on-demand mode.
bool CSetCommandExecutor::setRequestStatus(const QString& value, CHIntent& settings)
{
    return setText(settings, "RequestStatus", value);
}

bool CSetCommandExecutor::setBaselineVersion(const QString& value, CHIntent& settings)
{
    return setText(settings, "UriBaselineVersion", value);
}

bool CSetCommandExecutor::setInstallStageOccurredMode(const QString& value, CHIntent& settings)
{
    KIV_INFO(QStringLiteral("Setting occuredmode=%1").arg(value));
    return setText(settings, "InstallOrStageOccurredViaMode", value);
}

// Verify is kept as text, not as a flag, so the value is not checked against "true" or "false"
// here.
bool CSetCommandExecutor::setVerify(const QString& value, CHIntent& tool)
{
    KIV_INFO(QStringLiteral("Setting autoVerify=%1").arg(value));
    return setText(tool, "Verify", value);
}

// Stored as text like Verify, so a reader must fetch a string and judge its wording itself.
bool CSetCommandExecutor::setUpdateSubOperationAllowed(const QString& value, CHIntent& settings)
{
    KIV_INFO(QStringLiteral("Setting updatesuboperationallowed = %1").arg(value));
    return setText(settings, "UpdateSubOperationAllowed", value);
}
