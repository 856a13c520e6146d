#include "commandline/command.h"

#include <QStringList>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

struct SetOptionRow {
    int id;
    const char* name;
    bool internal;
};

const SetOptionRow SET_OPTION_ROWS[] = {
    {CCommand::SET_POLLING_INTERVAL, "POLLINGINTERVALINMINUTES", false},
    {CCommand::SET_MODE, "MODE", false},
    {CCommand::SET_STAGING_DIRECTORY, "STAGINGDIRECTORY", false},
    {CCommand::SET_FORCE, "FORCE", false},
    {CCommand::SET_IGNORE_WARNINGS, "IGNOREWARNINGS", false},
    {CCommand::SET_OPTIONAL_COMPONENTS, "OPTIONALCOMPONENTS", false},
    {CCommand::SET_ACTION, "ACTION", false},
    {CCommand::SET_REBOOT_MESSAGE, "REBOOTMESSAGE", false},
    {CCommand::SET_REBOOT_DELAY, "REBOOTDELAY", false},
    {CCommand::SET_BASELINE_URI, "BASELINEURI", false},
    {CCommand::SET_SAVE_LOGS, "SAVELOGS", false},
    {CCommand::SET_STAGE_RETRY_COUNT, "STAGERETRYCOUNT", false},
    {CCommand::SET_TPM_BYPASS_FLAG, "TPMBYPASSFLAG", false},
    {CCommand::SET_OPERATION_REQUESTOR, "OPERATIONREQUESTOR", true},
    {CCommand::SET_IS_SELF_UPDATE, "ISSELFUPDATE", true},
    {CCommand::SET_SELF_UPDATE_STATUS, "SELFUPDATESTATUS", true},
    {CCommand::SET_KIV_COMP_NAME, "KIVCOMPNAME", true},
    {CCommand::SET_QVLOQ_PID, "QVLOQPID", true},
    {CCommand::SET_REQUEST_STATUS, "REQUESTSTATUS", true},
    {CCommand::SET_BASELINE_VERSION, "BASELINEVERSION", true},
    {CCommand::SET_INSTALL_STAGE_OCCURRED_MODE, "INSTALLSTAGEOCCURREDMODE", false},
    {CCommand::SET_VERIFY, "VERIFY", true},
    {CCommand::SET_REBOOT_ALLOWED, "REBOOTALLOWED", false},
    {CCommand::SET_ENABLE_ZEM_QUEUED_UPDATES, "ENABLEZEMQUEUEDUPDATES", false},
    {CCommand::SET_ZEM_USERNAME, "ZEMUSERNAME", false},
    {CCommand::SET_ZEM_PASSWORD, "ZEMPASSWORD", false},
    {CCommand::SET_DIRECT_DEPLOY, "DIRECTDEPLOY", true},
    {CCommand::SET_ZEM_CERTIFICATE, "ZEMCERTIFICATE", false},
    {CCommand::SET_UPDATE_SUB_OPERATION_ALLOWED, "UPDATESUBOPERATIONALLOWED", true},
};

const QString OUT_OF_RANGE = QStringLiteral("Invalid options: Value given is out of range (%1-%2)");
const QString TRUE_OR_FALSE = QStringLiteral("Invalid options: Supported values are true or false");

bool isOneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// Every comma-separated piece (empty pieces included) one of the words.
bool isListOf(const QString& value, const QStringList& words)
{
    for (const QString& piece : value.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        if (!isOneOf(piece, words))
            return false;
    }
    return true;
}

// A decimal integer of int width; any other text reads as 0.
int number(const QString& value)
{
    bool ok = false;
    const int parsed = value.toInt(&ok, 10);
    return ok ? parsed : 0;
}

bool inRange(const QString& value, int low, int high, bool silent)
{
    const int parsed = number(value);
    if (parsed >= low && parsed <= high)
        return true;
    CCommand::reportInvalidOption(OUT_OF_RANGE.arg(low).arg(high), silent);
    return false;
}

bool isTrueOrFalse(const QString& value, bool silent)
{
    if (isOneOf(value, {QStringLiteral("TRUE"), QStringLiteral("FALSE")}))
        return true;
    CCommand::reportInvalidOption(TRUE_OR_FALSE, silent);
    return false;
}

const int MAX_REBOOT_MESSAGE_LENGTH = 256;

}  // namespace

void CCommand::initSetOptionTable(QHash<QString, int>& setOptions, QHash<QString, int>& internalOptions)
{
    setOptions.clear();
    for (const SetOptionRow& row : SET_OPTION_ROWS)
        (row.internal ? internalOptions : setOptions).insert(QString::fromLatin1(row.name), row.id);
}

bool CCommand::validateSetOptionValue(int id, QString& value, bool silent)
{
    switch (id) {
        case SET_POLLING_INTERVAL:
            return inRange(value, 2, 1440, silent);
        case SET_MODE:
            if (isOneOf(value, {QStringLiteral("AUTOSTAGE"), QStringLiteral("AUTODEPLOY"),
                                QStringLiteral("AUTODEPLOYREBOOT"), QStringLiteral("ONDEMAND")}))
                return true;
            reportInvalidOption(QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, "
                                               "AutoDeploy or AutoDeployReboot"),
                                silent);
            return false;
        case SET_STAGING_DIRECTORY:
            if (value.length() > 0)
                return true;
            reportInvalidOption(QStringLiteral("Invalid options: Staging directory path cannot be empty"),
                                silent);
            return false;
        case SET_FORCE:
            if (validateForceValue(value))
                return true;
            reportInvalidOption(
                QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6")
                    .arg(QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                         QStringLiteral("SOFTWARE"), QStringLiteral("ALL"), QStringLiteral("None")),
                silent);
            return false;
        case SET_IGNORE_WARNINGS:
        case SET_SAVE_LOGS:
        case SET_TPM_BYPASS_FLAG:
        case SET_ENABLE_ZEM_QUEUED_UPDATES:
            return isTrueOrFalse(value, silent);
        case SET_OPTIONAL_COMPONENTS:
            if (validateOptionalComponents(value))
                return true;
            reportInvalidOption(QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                                    .arg(QStringLiteral("SNMP"), QStringLiteral("KZM"),
                                         QStringLiteral("WBEM"), QStringLiteral("None")),
                                silent);
            return false;
        case SET_ACTION:
            if (isOneOf(value, {QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("IFNEEDED"),
                                QStringLiteral("ALWAYS"), QStringLiteral("NEVER")}))
                return true;
            reportInvalidOption(
                QStringLiteral(
                    "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded"),
                silent);
            return false;
        case SET_REBOOT_MESSAGE:
            // QString lengths: UTF-16 code units.
            if (value.length() <= MAX_REBOOT_MESSAGE_LENGTH)
                return true;
            reportInvalidOption(
                QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters")
                    .arg(MAX_REBOOT_MESSAGE_LENGTH),
                silent);
            return false;
        case SET_REBOOT_DELAY:
            return inRange(value, 60, 3600, silent);
        case SET_BASELINE_URI:
            if (value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0 ||
                ((value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                  value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
                 value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive)))
                return true;
            reportInvalidOption(
                QStringLiteral(
                    "Invalid options: Baselineuri value must start with http/https and end with .iso"),
                silent);
            return false;
        case SET_STAGE_RETRY_COUNT:
            return inRange(value, 0, 10, silent);
        case SET_INSTALL_STAGE_OCCURRED_MODE:
            // Refused without a report.
            return value.isEmpty() ||
                   isOneOf(value,
                           {QStringLiteral("DeployedInAutoMode"), QStringLiteral("DeployedInOnDemandMode"),
                            QStringLiteral("StagedInAutoMode"), QStringLiteral("StagedInOnDemandMode"),
                            QStringLiteral("StagedInOnDemandZemQueuedMode"),
                            QStringLiteral("StagedInAutoZemQueuedMode"),
                            QStringLiteral("DeployedInOnDemandZemQueuedMode"),
                            QStringLiteral("DeployedInAutoZemQueuedMode"), QStringLiteral("None")});
        case SET_REBOOT_ALLOWED:
            if (value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) {
                value = QStringLiteral("True");
                return true;
            }
            if (value.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0) {
                value = QStringLiteral("False");
                return true;
            }
            return isTrueOrFalse(value, silent);
        default:
            return true;
    }
}

bool CCommand::allowInternalOption(int id, const QString& value, bool flag)
{
    Q_UNUSED(value);
    switch (id) {
        case SET_OPERATION_REQUESTOR:
        case SET_IS_SELF_UPDATE:
        case SET_SELF_UPDATE_STATUS:
        case SET_KIV_COMP_NAME:
        case SET_QVLOQ_PID:
        case SET_REQUEST_STATUS:
        case SET_BASELINE_VERSION:
        case SET_VERIFY:
            return flag;
        default:
            return false;
    }
}

void CCommand::reportInvalidOption(const QString& message, bool silent)
{
    if (!silent)
        CGlobal::printToConsole(message, true);
    KIV_INFO(message);
}

bool CCommand::validateForceValue(QString& value)
{
    static const QStringList words = {QStringLiteral("None"),     QStringLiteral("ALL"),
                                      QStringLiteral("SOFTWARE"), QStringLiteral("FIRMWARE"),
                                      QStringLiteral("REWRITE"),  QStringLiteral("DOWNGRADE")};
    if (!isListOf(value, words))
        return false;
    if (isOneOf(QStringLiteral("ALL"), value.split(QLatin1Char(','), Qt::KeepEmptyParts)))
        value = QStringLiteral("ALL");
    return true;
}

bool CCommand::validateOptionalComponents(QString& value)
{
    return isListOf(value, {QStringLiteral("None"), QStringLiteral("WBEM"), QStringLiteral("KZM"),
                            QStringLiteral("SNMP")});
}
