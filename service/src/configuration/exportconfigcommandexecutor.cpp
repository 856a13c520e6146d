/*
 * Exports the tool's current settings to a text file in which each "[<KEY>]" line is followed by a
 * line with its value. execute settles the target path, reads the settings through the metadata
 * interface and collects them in an Entries object, which drops values that would not read back
 * properly. The same object then supplies the file's text and the summary shown to the user, so
 * both agree. When the tool's own state is included, the system inventory is also written as JSON
 * into the staging directory. Its failure is logged but does not change the result of the export.
 */
#include "configuration/exportconfigcommandexecutor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSet>

#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"

const QString CExportConfigCommandExecutor::kInventoryFileName =
    QStringLiteral("ExportedSystemInventoryData.json");

namespace {

// The getters' answer for an integer the mirror does not hold.
const int kMissingInteger = -3276890;

// The file's text and the keys written, entry after entry.
class Entries {
public:
    // Adds one entry of exactly two lines, the key and its value. Line breaks in the value become
    // spaces, since a second value line would upset that pairing. An unsuitable value is logged
    // and the whole entry left out, so has answers false for it afterwards.
    void add(const QString& key, QString value)
    {
        // The pair has to go first: replaced one by one, "\r\n" would turn into two spaces.
        value.replace(QLatin1String("\r\n"), QLatin1String(" "));
        value.replace(QLatin1Char('\n'), QLatin1Char(' '));
        value.replace(QLatin1Char('\r'), QLatin1Char(' '));
        // The file is read by people too, and its summary shown: no other
        // control character is written raw.
        value = CLogger::escaped(value);
        // Only the tests use the trimmed copy; the value itself is written with its outer spaces.
        // "  # note" is thus recognised as a comment and left out, although it does not begin with
        // "#".
        const QString read = value.trimmed();
        QString problem;
        if (read.isEmpty())
            problem = QStringLiteral("it has no value");
        else if (read.startsWith(QLatin1Char('#')) || read.startsWith(QLatin1String("//")))
            problem = QStringLiteral("its value would read as a comment");
        else if (read.startsWith(QLatin1String("[<")) && read.endsWith(QLatin1String(">]")))
            problem = QStringLiteral("its value would read as a key");
        if (!problem.isEmpty()) {
            KIV_INFO(QStringLiteral("Setting %1 left out of the settings file: %2").arg(key, problem));
            return;
        }
        // The text keeps the order of the calls, while the hash serves lookups for the summary.
        // Adding a key twice would leave two entries in the text but only the later value in the
        // hash.
        m_text += QStringLiteral("[<") + key + QStringLiteral(">]\n") + value + QLatin1Char('\n');
        m_values.insert(key, value);
    }
    // A plain character literal passed as the value would choose this overload, because a pointer
    // converts to bool before it converts to QString, and "true" would be written. Text values
    // must therefore be passed as QString.
    void add(const QString& key, bool value)
    {
        add(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // An integer the mirror does not hold would break the whole file.
    void addInteger(const QString& key, int value, bool present)
    {
        // Either sign is enough to leave the entry out: the caller's report that the key is
        // absent, or the getter's special answer.
        if (!present || value == kMissingInteger) {
            KIV_INFO(QStringLiteral("Setting %1 left out of the settings file: the mirror does not hold it")
                         .arg(key));
            return;
        }
        add(key, QString::number(value));
    }
    bool has(const QString& key) const { return m_values.contains(key); }
    QString value(const QString& key) const { return m_values.value(key); }
    QString text() const { return m_text; }

private:
    QString m_text;
    QHash<QString, QString> m_values;
};

// "FORCE" and "OPTIONALCOMPONENTS": the names of the members present and
// true, "None" for none, empty without the object.
QString listValue(const HSharedPtr& object, const QList<QPair<const char*, const char*>>& members)
{
    // Empty and "None" differ on purpose: add drops an empty value, so without the object the key
    // is missing from the file, while an object with no member set is written as "None".
    if (!object)
        return QString();
    QStringList words;
    // The words follow the order of the member list, not of the object. With Rewrite and
    // FirmwareOnly true, FORCE becomes "REWRITE,FIRMWARE".
    for (const auto& member : members) {
        bool ok = false;
        if (object->getBool(QLatin1String(member.first), ok) && ok)
            words << QLatin1String(member.second);
    }
    return words.isEmpty() ? QStringLiteral("None") : words.join(QLatin1Char(','));
}

// Reads one numeric part of a split version and gives 0 for a part that is absent or not a number.
// Anything from the first "-" on is ignored: for "2.6.1-4" the part at index 2 is "1-4" and yields
// 1.
int versionPart(const QStringList& parts, int index)
{
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts.at(index).section(QLatin1Char('-'), 0, 0).toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool backgroundRun, bool silentRun,
                                                           bool ignoreSelfUpdate,
                                                           CKIVMetadataInterface* metadata,
                                                           const HIntentList& parameters,
                                                           bool includeToolState)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_ignoreSelfUpdate(ignoreSelfUpdate),
      m_includeToolState(includeToolState),
      m_parameterList(parameters)
{
}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

bool CExportConfigCommandExecutor::isCommandAllowed()
{
    return true;
}

// Looks at the first parameter only. A FILENAME further down the list, another spelling of the
// name or an empty value leads to the default name.
QString CExportConfigCommandExecutor::filePath() const
{
    if (!m_parameterList.isEmpty() && m_parameterList.first()) {
        const HSharedPtr& first = m_parameterList.first();
        bool ok = false;
        const QString name = first->getString(QStringLiteral("parameter_name"), ok);
        if (ok && name == QLatin1String("FILENAME")) {
            const QString value = first->getString(QStringLiteral("parameter_value"), ok);
            if (ok && !value.isEmpty())
                return value;
        }
    }
    return defaultFileName();
}

QString CExportConfigCommandExecutor::defaultFileName()
{
    // applicationDirPath needs an application object, so the fixed directory stands in when none
    // exists.
    const QString directory = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                           : QStringLiteral("/opt/kiv/bin");
    // The time is taken once for both parts of the name; two readings around midnight could pair
    // the old day with the new time. Without an am/pm mark "hh" counts from 0 to 23, so morning
    // and evening exports get different names.
    const QDateTime now = QDateTime::currentDateTime();
    return directory + QStringLiteral("/BraxelToolsConfiguration_") +
           now.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char('_') +
           now.toString(QStringLiteral("hh-mm-ss")) + QStringLiteral(".dat");
}

// Returns 0 only if the settings file was written. Settings that are missing do not fail the
// export; their entries are left out.
int CExportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Asked once and kept: the default name contains the seconds, so a second call could name a
    // different file in the messages than the one written.
    const QString path = filePath();
    CKIVMetadataInterface& facade = *m_metadata;
    const QString tool = TOOL_NAMESPACE;
    const QString settings = SETTINGS_NAMESPACE;
    const auto text = [&](const QString& name, const char* key) {
        return facade.getString(name, QLatin1String(key));
    };
    const auto flag = [&](const QString& name, const char* key) {
        return facade.getBool(name, QLatin1String(key));
    };
    // Fetches the value and asks separately whether the key exists, leaving it to addInteger to
    // decide if the entry is written.
    const auto integer = [&](Entries& entries, const char* entry, const QString& name, const char* key) {
        entries.addInteger(QLatin1String(entry), facade.getInteger(name, QLatin1String(key)),
                           facade.hasKey(name, QLatin1String(key)));
    };

    const bool selfUpdate = flag(tool, "IsSelfUpdate");
    // The constructor's includeToolState forces the tool state in. Otherwise it is added only
    // during a self-update that is not to be ignored: with IsSelfUpdate true and ignoreSelfUpdate
    // true it stays out. The same flag decides about the inventory at the end.
    const bool withToolState = m_includeToolState || (selfUpdate && !m_ignoreSelfUpdate);
    const QString serviceVersion = text(tool, "ServiceVersion");

    Entries entries;
    if (withToolState) {
        entries.add(QStringLiteral("ISSELFUPDATE"), selfUpdate);
        entries.add(QStringLiteral("KIVCOMPNAME"), text(tool, "KIVCompName"));
        entries.add(QStringLiteral("SELFUPDATESTATUS"), text(tool, "SelfUpdateStatus"));
        entries.add(QStringLiteral("OPERATIONREQUESTOR"), text(tool, "OperationRequestor"));
        integer(entries, "QVLOQPID", tool, "QVLOQPID");
        entries.add(QStringLiteral("REQUESTSTATUS"), text(settings, "RequestStatus"));
        entries.add(QStringLiteral("BASELINEVERSION"), text(settings, "UriBaselineVersion"));
        QString baseline = text(settings, "UriBaseline");
        // Works in place on the local copy and must come before add, so that the unmasked address
        // reaches neither the file nor the log.
        CGlobal::maskUri(baseline);
        entries.add(QStringLiteral("BASELINEURI"), baseline);
        entries.add(QStringLiteral("INSTALLSTAGEOCCURREDMODE"),
                    text(settings, "InstallOrStageOccurredViaMode"));
        entries.add(QStringLiteral("VERIFY"), text(tool, "Verify"));
        const QStringList parts = serviceVersion.split(QLatin1Char('.'));
        const int major = versionPart(parts, 0);
        const int minor = versionPart(parts, 1);
        KIV_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ")
                     .arg(major)
                     .arg(minor)
                     .arg(versionPart(parts, 2)));
        // True from version 2.6 on: 2.5 fails on the minor part, 2.6 passes, 3.0 passes whatever
        // its minor part is, and 1.9 fails on the major part. An empty or unreadable version
        // counts as 0.0 and gets no entry.
        if (major > 1 && (major != 2 || minor > 5))
            entries.add(QStringLiteral("UPDATESUBOPERATIONALLOWED"),
                        text(settings, "UpdateSubOperationAllowed"));
        entries.add(QStringLiteral("DirectDeploy"), flag(settings, "DirectDeploy"));
    }

    // A missing object is logged and the export goes on; listValue then returns an empty string
    // and FORCE is left out.
    const HSharedPtr installation = facade.getHIntent(settings, QStringLiteral("InstallationOptions"));
    if (!installation)
        KIV_ERROR(QStringLiteral("Unable to read InstallationOptions"));
    entries.add(QStringLiteral("FORCE"), listValue(installation, {{"Rewrite", "REWRITE"},
                                                                  {"Downgrade", "DOWNGRADE"},
                                                                  {"FirmwareOnly", "FIRMWARE"},
                                                                  {"SoftwareOnly", "SOFTWARE"}}));
    const HSharedPtr reboot = facade.getHIntent(settings, QStringLiteral("RebootOptions"));
    // Without this object ACTION, REBOOTMESSAGE and REBOOTDELAY are all absent from the file, and
    // their rows from the summary.
    if (!reboot) {
        KIV_ERROR(QStringLiteral("Unable to read RebootOptions"));
    } else {
        bool ok = false;
        entries.add(QStringLiteral("ACTION"), reboot->getString(QStringLiteral("Action"), ok));
        entries.add(QStringLiteral("REBOOTMESSAGE"), reboot->getString(QStringLiteral("RebootMessage"), ok));
        // Here ok must be the answer to this very call, as it is handed on as the sign that the
        // delay is present. The two texts above need no such test, because add drops empty values.
        const int delay = reboot->getInt(QStringLiteral("DelaySeconds"), ok);
        entries.addInteger(QStringLiteral("REBOOTDELAY"), delay, ok);
    }
    // The test looks for the text anywhere in the version, so a suffixed form such as "2.3.5-1"
    // also goes without STAGINGDIRECTORY.
    if (!serviceVersion.contains(QLatin1String("2.3.5"), Qt::CaseInsensitive))
        entries.add(QStringLiteral("STAGINGDIRECTORY"), text(tool, "StagingDirectory"));
    entries.add(QStringLiteral("SAVELOGS"), flag(settings, "SaveLogs"));
    entries.add(QStringLiteral("TPMBYPASSFLAG"), flag(settings, "TpmByPassFlag"));
    integer(entries, "POLLINGINTERVALINMINUTES", tool, "PollingIntervalInMinutes");
    entries.add(QStringLiteral("IGNOREWARNINGS"), flag(settings, "IgnoreWarnings"));
    const HSharedPtr optional = facade.getHIntent(settings, QStringLiteral("OptionalComponents"));
    if (!optional)
        KIV_ERROR(QStringLiteral("Unable to read OptionalComponents"));
    entries.add(QStringLiteral("OPTIONALCOMPONENTS"),
                listValue(optional, {{"KZM", "KZM"}, {"SNMP", "SNMP"}, {"WBEM", "WBEM"}}));
    entries.add(QStringLiteral("MODE"), text(tool, "Mode"));
    integer(entries, "STAGERETRYCOUNT", settings, "StageRetryCount");
    entries.add(QStringLiteral("ENABLEZEMQUEUEDUPDATES"), flag(settings, "EnableZemQueuedUpdates"));
    entries.add(QStringLiteral("REBOOTALLOWED"), flag(settings, "RebootAllowed"));

    // Pairs the label shown to the user with the key in the file. The tool state entries, such as
    // BASELINEURI, have no row here, so they are written to the file without being shown. A new
    // setting needs a row to appear in the summary.
    static const QList<QPair<const char*, const char*>> summaryRows = {
        {"ForceOptions", "FORCE"},
        {"RebootAction", "ACTION"},
        {"RebootMessage", "REBOOTMESSAGE"},
        {"RebootDelay", "REBOOTDELAY"},
        {"StagingDirectory", "STAGINGDIRECTORY"},
        {"SaveLogs", "SAVELOGS"},
        {"TpmByPassFlag", "TPMBYPASSFLAG"},
        {"PollingIntervalInMinutes", "POLLINGINTERVALINMINUTES"},
        {"IgnoreWarnings", "IGNOREWARNINGS"},
        {"OptionalComponents", "OPTIONALCOMPONENTS"},
        {"Mode", "MODE"},
        {"StageRetryCount", "STAGERETRYCOUNT"},
        {"EnableZemQueuedUpdates", "ENABLEZEMQUEUEDUPDATES"},
        {"RebootAllowed", "REBOOTALLOWED"},
    };
    QString summary = QStringLiteral("Exporting configuration setting to %1\n").arg(path);
    for (const auto& row : summaryRows) {
        const QString key = QLatin1String(row.second);
        // Settings that were left out of the file get no row. Label and value are padded to 50
        // characters, the label with dots; longer text is not cut. Passing both to one arg call
        // keeps a "%2" inside a value from being replaced.
        if (entries.has(key))
            summary += QStringLiteral("%1:  %2\n")
                           .arg(QString::fromLatin1(row.first).leftJustified(50, QLatin1Char('.')),
                                entries.value(key).leftJustified(50, QLatin1Char(' ')));
    }

    int result = 0;
    QString error;
    // The folder has to exist before the file can be written, and the second step is skipped if
    // the first fails. Either one leaves its reason in error for the log, while the user sees only
    // the general message.
    if (makeFolder(path, error) && CGlobal::replaceFile(path, entries.text().toUtf8(), error)) {
        displayMessage(summary, false, true, Information, 0);
        displayMessage(QStringLiteral("Exported to %1 successfully").arg(path), true, true, Information, 0);
    } else {
        KIV_INFO(QStringLiteral("Settings file %1 not written: %2").arg(path, error));
        displayMessage(QStringLiteral("Failed to export: Unable to create %1 file").arg(path), true, true,
                       Error, 0);
        result = 1;
    }

    // Runs even when the settings file could not be written, and leaves the result as it is.
    if (withToolState) {
        KIV_INFO(QStringLiteral("Exporting system inventory content"));
        if (exportSystemInventory() != 0)
            KIV_ERROR(QStringLiteral("Failed to export system inventory content"));
        else
            KIV_INFO(QStringLiteral("Successfully exported system inventory content"));
    }
    return result;
}

bool CExportConfigCommandExecutor::makeFolder(const QString& path, QString& error)
{
    // A relative path is resolved against the current directory, and cleanPath then removes "."
    // and ".." levels, so "/a/b/../c" is handled as "/a/c". The checks below thus see the folder
    // that is really meant.
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (QFileInfo(folder).isDir())
        return true;
    // Missing levels are made (0700) only below root's own directories that
    // nobody else can write, never through a link: a user's directory is
    // not filled with folders of root's that the user could swap.
    KIV_INFO(QStringLiteral("Absolute path of the file is %1").arg(folder));
    if (!CGlobal::checkedDirectory(folder, error)) {
        KIV_INFO(QStringLiteral("Could not create the provided location: %1").arg(error));
        return false;
    }
    KIV_INFO(QStringLiteral("Successfully created the location provided"));
    return true;
}

// Writes the inventory as JSON into the staging directory. Returns 1 if that directory is unset,
// absent or refused, or if the write fails; the caller only logs it.
int CExportConfigCommandExecutor::exportSystemInventory()
{
    CQVToolsSystemInventoryNS inventory;
    m_metadata->getSystemInventory(inventory);
    // These two members must be removed before toJson, or they would appear in the exported file.
    inventory.removeMember(KEY_TYPE);
    inventory.removeMember(KEY_ODATA_TYPE);
    const QString json = inventory.toJson();
    const QString directory = m_metadata->getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
    // The empty case is tested on its own because QDir takes an empty path for the current
    // directory, which would pass the existence test.
    if (directory.isEmpty() || !QDir(directory).exists()) {
        KIV_ERROR(QStringLiteral("Staging Directory %1 does not exists; system inventory export failed")
                      .arg(directory));
        return 1;
    }
    // The default staging directory lies below /tmp: only root's directory,
    // and the file replaced by a rename, never written through a link.
    QString error;
    if (!CGlobal::checkedDirectory(directory, error, false)) {
        KIV_ERROR(QStringLiteral("Staging directory %1 refused: %2; system inventory export failed")
                      .arg(directory, error));
        return 1;
    }
    // The file name is fixed, so each export replaces the inventory of the one before, unlike the
    // settings file with its time in the default name.
    const QString path = directory + QLatin1Char('/') + kInventoryFileName;
    if (!CGlobal::replaceFile(path, json.toUtf8(), error)) {
        KIV_ERROR(
            QStringLiteral("Could not write to %1: %2; system inventory export failed").arg(path, error));
        return 1;
    }
    return 0;
}
