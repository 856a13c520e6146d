/*
 * Checks the text typed after a command against the rules of that command and, when it passes,
 * turns it into a tree of intents: name, index and a list of parameters. The constructor hands its
 * arguments to init, which sets up empty intents; validateParameters then picks a validator by the
 * command index. The validators split the text, record what they accept through addParameter and
 * call buildCommandIntent last, so a refusal straight after init leaves the command intent without
 * its entries, though the parameter holder may already have some. SET also checks each value
 * against a rule of its own and may rewrite it. Two helpers beside this path keep passwords and
 * URL credentials out of the log and the argument vector.
 */
#include "commandline/command.h"

#include <cstring>

#include <QFile>
#include <QStringList>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"

namespace {

// One option of SET. The internal flag decides which of the two hash tables the row goes into, and
// with it whether the command line accepts the name.
struct SetOptionRow {
    int id;
    const char* name;
    bool internal;
};

// The names must stay in upper case: validateParametersSetCommand looks up the upper-cased typed
// name in a case-sensitive hash, so a row in mixed case would never be found.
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

// The placeholders take the lowest and highest accepted value; for the polling interval the text
// ends in "(2-1440)".
const QString OUT_OF_RANGE = QStringLiteral("Invalid options: Value given is out of range (%1-%2)");
const QString TRUE_OR_FALSE = QStringLiteral("Invalid options: Supported values are true or false");

// Compares the whole value without regard to letter case and without trimming, so "true" matches
// TRUE but a value with a tab behind it does not.
bool isOneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// Every comma-separated piece (empty pieces included) one of the words.
bool isListOf(const QString& value, const QStringList& words)
{
    // "SNMP," splits into "SNMP" and an empty piece and is refused; an empty value is one empty
    // piece and is refused as well.
    for (const QString& piece : value.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        if (!isOneOf(piece, words))
            return false;
    }
    return true;
}

// A decimal integer of int width within the range; any other text is out
// of it (it would be applied as 0).
bool inRange(const QString& value, int low, int high, bool silent)
{
    // The flag is needed because toInt gives 0 for text that is no number: without it "abc" would
    // pass as a stage retry count, whose range starts at 0.
    bool ok = false;
    const int parsed = value.toInt(&ok, 10);
    if (ok && parsed >= low && parsed <= high)
        return true;
    CCommand::reportInvalidOption(OUT_OF_RANGE.arg(low).arg(high), silent);
    return false;
}

// Accepts either word in any letter case and leaves the value as typed, so whoever reads it later
// has to ignore the case too.
bool isTrueOrFalse(const QString& value, bool silent)
{
    if (isOneOf(value, {QStringLiteral("TRUE"), QStringLiteral("FALSE")}))
        return true;
    CCommand::reportInvalidOption(TRUE_OR_FALSE, silent);
    return false;
}

const int MAX_REBOOT_MESSAGE_LENGTH = 256;

// One option of the rest: the text before the first "=" and all of the text
// after it, further "=" included (a password or a URL's query may hold them;
// a value cut at one would be applied in part).
struct Option {
    QString name;
    QString value;
    bool hasValue = false;
};

// The rest split at every single blank, empty pieces kept: an empty rest is
// one empty option.
QStringList splitOptions(const QString& rest)
{
    return rest.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

// "zempassword=a=b" gives the value "a=b". "simulate" has no value, while "simulate=" has one that
// is empty; hasValue is what tells these two apart.
Option splitOption(const QString& text)
{
    const int equals = text.indexOf(QLatin1Char('='));
    Option option;
    option.name = equals < 0 ? text : text.left(equals);
    option.hasValue = equals >= 0;
    if (option.hasValue)
        option.value = text.mid(equals + 1);
    return option;
}

bool sameName(const QString& name, const char* expected)
{
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

// Shared by the lists of allowed options, the log masking and the wiping of the arguments, so that
// all three look for the same name.
const QString PASSWORD_OPTION = QStringLiteral("ZEMPASSWORD");

}  // namespace

CCommand::CCommand(int id, const QString& name, const QString& rest)
{
    init(id, name, rest);
}

CCommand::~CCommand() = default;

// Puts the object back to its starting state, with fresh intents, so that nothing recorded for an
// earlier command remains. Both option tables are emptied for every command but filled for SET
// alone.
void CCommand::init(int id, const QString& name, const QString& rest)
{
    m_commandIndex = id;
    // -1 means no SET option. Commands other than SET leave it so, and addParameter writes it into
    // each of their parameters.
    m_parameterIndex = -1;
    m_commandName = name;
    m_restOfCommand = rest;
    m_parameterHolder = HSharedPtr(new CHIntent());
    m_commandIntent = HSharedPtr(new CHIntent());
    m_setOptions.clear();
    m_internalSetOptions.clear();
    if (id == CMD_SET)
        initSetOptionTable(m_setOptions, m_internalSetOptions);
}

// Must come after the checks and after the last addParameter, since an accepted command is the one
// whose intent carries these entries. Running it a second time sets the same keys again.
void CCommand::buildCommandIntent()
{
    m_commandIntent->setString(QStringLiteral("command_name"), m_commandName);
    m_commandIntent->setInt(QStringLiteral("command_index"), m_commandIndex);
    if (m_parameterHolder)
        m_commandIntent->setHIntent(QStringLiteral("parameters"), m_parameterHolder, true);
    m_commandIntent->setClassName(QStringLiteral("command"));
}

// Appends without looking for an earlier entry of the same name, so an option typed twice is
// recorded twice, in the order typed.
void CCommand::addParameter(const QString& name, const QString& value)
{
    const QString list = QStringLiteral("parameter");
    bool ok = false;
    // The list comes into being with the first parameter; a command accepted without any has no
    // "parameter" entry in its holder.
    if (m_parameterHolder->getHIntentList(list, ok).isEmpty())
        m_parameterHolder->setHIntentList(list, HIntentList(), true);
    CHIntent parameter;
    parameter.setString(QStringLiteral("parameter_name"), name);
    parameter.setString(QStringLiteral("parameter_value"), value);
    parameter.setInt(QStringLiteral("parameter_index"), m_parameterIndex);
    m_parameterHolder->appendHIntent(list, &parameter, true);
}

// True means that the command was accepted and its intent built. An index without a case here is
// refused, so a new command needs its own case.
bool CCommand::validateParameters()
{
    static const QString userName = QStringLiteral("ZEMUSERNAME");
    static const QString certificate = QStringLiteral("ZEMCERTIFICATE");
    const QStringList credentials = {certificate, PASSWORD_OPTION, userName};
    // The test for an empty rest has to come first: splitting an empty rest yields one option with
    // an empty name, which is in none of the lists, so validateOptionNames alone would refuse a
    // command typed without options.
    const auto withOptions = [this](const QStringList& allowed) {
        return validateParametersWithoutOptions() || validateOptionNames(allowed);
    };

    switch (m_commandIndex) {
        case CMD_HELP:
        case CMD_DEREGISTER:
        case CMD_IS_SELF_UPDATE:
        case CMD_IMPORT_CONFIG_FROM_TAV:
        case CMD_CLEAR_ZEM_CREDS:
        case CMD_CLEAR_CERTIFICATE:
            return validateParametersWithoutOptions();
        case CMD_STATUS:
            KIV_INFO(QStringLiteral("Inside the validate parameter check for status"));
            return withOptions(credentials + QStringList{QStringLiteral("serversettings")});
        case CMD_STAGE:
            return withOptions(credentials + QStringList{QStringLiteral("simulate")});
        case CMD_DEPLOY:
            return withOptions(credentials + QStringList{QStringLiteral("offlinehighsecurity"),
                                                         QStringLiteral("noautoverify"),
                                                         QStringLiteral("simulate")});
        case CMD_DEPLOY_REBOOT:
            return withOptions(credentials + QStringList{QStringLiteral("noautoverify")});
        case CMD_SET:
            return validateParametersSetCommand();
        // Both commands take one path as their whole rest, and both need it to exist already.
        case CMD_IMPORT_CONFIG:
        case CMD_ADD_CERTIFICATE:
            return validateParametersAddCertificateCommand();
        case CMD_EXPORT_CONFIG:
            return validateParametersExportConfigCommand();
        case CMD_REGISTER:
            // Not on this operating-system version, whatever follows.
            return !CGlobal::osVersion700 && validateParametersWithoutOptions();
        // Takes the user name and password but, unlike the other commands with credentials, no
        // certificate.
        case CMD_CLEAR_STAGING:
            return withOptions({PASSWORD_OPTION, userName});
        case CMD_ACTIVATE:
        case CMD_VERIFY:
            return withOptions(credentials + QStringList{QStringLiteral("force")});
        case CMD_STOP:
        // The version flag is tested first, so on that operating-system version the options are
        // not looked at and no intent is built.
        case CMD_START:
            return !CGlobal::osVersion700 && withOptions(credentials);
        case CMD_VERSION:
            return validateParametersVersionCommand();
        case CMD_DEPLOY_FINISH:
            return validateParametersInstallFinishCommand();
        case CMD_CONFIGURE:
            return validateParametersConfigureCommand();
        case CMD_IMPORT_KEYS:
            return validateParametersImportKeysCommand();
        default:
            return false;
    }
}

bool CCommand::validateParametersWithoutOptions()
{
    // The rest is not trimmed: even a single blank counts as an option and is refused.
    if (!m_restOfCommand.isEmpty())
        return false;
    buildCommandIntent();
    return true;
}

// Checks names alone: "zemusername" without "=" passes and is recorded with an empty value. Two
// blanks in a row make an empty name, so "simulate  zemusername=x" is refused. Accepted names are
// recorded in upper case however they were typed.
bool CCommand::validateOptionNames(const QStringList& allowedNames)
{
    bool failed = false;
    for (const QString& text : splitOptions(m_restOfCommand)) {
        const Option option = splitOption(text);
        const QString name = option.name.toUpper();
        if (allowedNames.contains(name, Qt::CaseInsensitive))
            addParameter(name, option.value);
        else
            failed = true;
    }
    if (failed)
        return false;
    buildCommandIntent();
    return true;
}

// An unknown name does not end the loop, so a later option with a bad value still gets its
// message: "foo=1 mode=bad" reports the supported modes and then fails. A missing or bad value
// ends the check at once.
bool CCommand::validateParametersSetCommand()
{
    bool failed = false;
    for (const QString& text : splitOptions(m_restOfCommand)) {
        const Option option = splitOption(text);
        const QString name = option.name.toUpper();
        // Only the names accepted on the command line; the internal ones are
        // refused like unknown names.
        const auto found = m_setOptions.constFind(name);
        if (found == m_setOptions.constEnd()) {
            failed = true;
            continue;
        }
        if (!option.hasValue)
            return false;
        // A copy, because validateSetOptionValue may replace the text: "no" for REBOOTALLOWED
        // becomes "False".
        QString value = option.value;
        // Has to be set before addParameter, which stores it as the parameter's index.
        m_parameterIndex = found.value();
        if (!validateSetOptionValue(m_parameterIndex, value, false))
            return false;
        addParameter(name, value.trimmed());
    }
    if (failed)
        return false;
    buildCommandIntent();
    return true;
}

bool CCommand::validateParametersExportConfigCommand()
{
    // The whole rest is the path (it may hold blanks), written alone or
    // after "FILENAME=" in any letter case.
    QString path = m_restOfCommand.trimmed();
    // The rest is not split at blanks or at a later "=", so both may be part of the path.
    // "filename= /tmp/my out" gives "/tmp/my out".
    const QString option = QStringLiteral("FILENAME=");
    if (path.startsWith(option, Qt::CaseInsensitive))
        path = path.mid(option.size()).trimmed();
    // A missing path is no error: FILENAME is recorded with an empty value, so an accepted command
    // always has that parameter.
    if (path.isEmpty()) {
        addParameter(QStringLiteral("FILENAME"), QString());
        buildCommandIntent();
        return true;
    }
    // Nothing is made here: the export itself makes a missing folder, after
    // its checks.
    addParameter(QStringLiteral("FILENAME"), path);
    buildCommandIntent();
    return true;
}

// Needs at least one option, because an empty rest splits into an empty name and is refused. The
// first unknown name ends the check.
bool CCommand::validateParametersConfigureCommand()
{
    for (const QString& text : splitOptions(m_restOfCommand)) {
        const Option option = splitOption(text);
        const QString name = option.name.toUpper();
        if (sameName(name, "options")) {
            if (!option.hasValue)
                return false;
            // A search within the value: one of the two words anywhere in it is enough, so
            // "BIOS,LOCALSTORAGE" passes, and the text around the words is not examined.
            if (!option.value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive) &&
                !option.value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive))
                return false;
            addParameter(name, option.value.trimmed());
        } else if (sameName(name, "serversettings") || sameName(name, "stage")) {
            // A value typed with these is dropped.
            addParameter(name, QString());
        } else {
            return false;
        }
    }
    buildCommandIntent();
    return true;
}

bool CCommand::validateParametersVersionCommand()
{
    if (m_restOfCommand.isEmpty()) {
        buildCommandIntent();
        return true;
    }
    // The whole rest is compared, so "short" followed by a blank or by another word is refused.
    if (!sameName(m_restOfCommand, "short"))
        return false;
    // Recorded as typed.
    addParameter(m_restOfCommand, QString());
    buildCommandIntent();
    return true;
}

bool CCommand::validateParametersInstallFinishCommand()
{
    KIV_INFO(QStringLiteral("Inside validateParametersInstallFinishCommand rest of the command %1")
                 .arg(maskedForLog(m_restOfCommand)));
    // The verdict of the last option decides.
    bool verdict = false;
    for (const QString& text : splitOptions(m_restOfCommand)) {
        const Option option = splitOption(text);
        const QString name = option.name.toUpper();
        KIV_INFO(QStringLiteral("Parameter name %1").arg(maskedForLog(name)));
        if (sameName(name, "kivreturncode")) {
            if (!option.hasValue)
                return false;
            KIV_INFO(QStringLiteral("Parameter value %1").arg(option.value));
            addParameter(name, option.value.trimmed());
            verdict = true;
        } else {
            // True just for an empty rest, which arrives here as one empty option; a finish
            // without a return code is thus accepted. With any other text it is false:
            // "kivreturncode=0 x" is refused because x comes last, while "x kivreturncode=0" is
            // accepted.
            verdict = validateParametersWithoutOptions();
        }
    }
    if (!verdict)
        return false;
    buildCommandIntent();
    return true;
}

// The whole trimmed rest is the path, so it may hold blanks, and quoting or an option name is not
// understood here.
bool CCommand::validateParametersAddCertificateCommand()
{
    const QString path = m_restOfCommand.trimmed();
    if (path.isEmpty() || !fileExists(path))
        return false;
    addParameter(QStringLiteral("FILENAME"), path);
    buildCommandIntent();
    return true;
}

// Every option must be "dir=" with an existing path, and an empty rest fails for want of a "=".
// The rest is split at blanks, so a path holding one does not pass. The value is recorded under
// IMPORTKEYS, not under the typed name.
bool CCommand::validateParametersImportKeysCommand()
{
    for (const QString& text : splitOptions(m_restOfCommand)) {
        const Option option = splitOption(text);
        if (!option.hasValue || !sameName(option.name, "dir") || !fileExists(option.value))
            return false;
        addParameter(QStringLiteral("IMPORTKEYS"), option.value);
    }
    buildCommandIntent();
    return true;
}

// True for a folder as well as a file, which the "dir" option of the key import depends on; false
// for an empty path.
bool CCommand::fileExists(const QString& path)
{
    return QFile::exists(path);
}

QString CCommand::maskedForLog(const QString& line)
{
    // Empty pieces are kept so that joining at the end gives the line back with its blanks
    // unchanged, apart from what was masked.
    QStringList pieces = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (QString& piece : pieces) {
        const int equals = piece.indexOf(QLatin1Char('='));
        // Also a mistyped name ("-zempassword=..."): everything after the
        // first "=" is the secret.
        if (equals >= 0 && piece.left(equals).contains(PASSWORD_OPTION, Qt::CaseInsensitive))
            piece = piece.left(equals + 1) + URI_CREDENTIALS_MASK;
    }
    // A URL's password may hold blanks: the URLs are masked over the whole line.
    return CGlobal::maskUrls(pieces.join(QLatin1Char(' ')));
}

namespace {

// Works in place on the half-open range from "from" up to "to". The length and the terminating
// zero stay as they are, so the argument remains a valid string.
void overwrite(char* from, const char* to)
{
    for (; from < to; ++from)
        *from = '*';
}

// The user information of every URL in the text: between "://" and the last
// "@" before the end of the word.
void wipeUserInformation(char* text)
{
    // The search goes on behind each "://", so several URLs in one argument are all handled.
    for (char* scheme = std::strstr(text, "://"); scheme; scheme = std::strstr(scheme + 3, "://")) {
        char* start = scheme + 3;
        char* end = start + std::strcspn(start, " \t");
        char* at = nullptr;
        for (char* p = start; p < end; ++p) {
            if (*p == '@')
                at = p;
        }
        if (at)
            overwrite(start, at);
    }
}

// Tells where a password spread over several arguments ends: at a word that starts like an option
// or holds a "=". An empty word is no option, so it does not end the password.
bool isOptionWord(const char* word)
{
    return word[0] == '-' || word[0] == '/' || std::strchr(word, '=');
}

}  // namespace

// Destroys the text in the caller's argument vector, so whatever still needs the arguments must
// have copied them before. For "zempassword=my", "secret", "mode=x" the first value and the whole
// second word become stars, and the third word ends the password. The program name is left alone,
// and a null vector or entry is skipped.
void CCommand::wipeSecretArguments(int argc, char** argv)
{
    const QByteArray password = PASSWORD_OPTION.toLatin1().toLower();
    bool inPassword = false;
    for (int i = 1; i < argc && argv; ++i) {
        char* word = argv[i];
        if (!word)
            continue;
        // The words after a password up to the next option belong to it: the
        // command line is joined with blanks before it is parsed.
        if (inPassword && !isOptionWord(word)) {
            overwrite(word, word + std::strlen(word));
            continue;
        }
        inPassword = false;
        char* equals = std::strchr(word, '=');
        // Only the part before "=" is searched, in lower case like the name it is compared with.
        // Looking for the name within it also catches "-zempassword=" and "/zempassword=".
        if (equals && QByteArray(word, static_cast<int>(equals - word)).toLower().contains(password)) {
            overwrite(equals + 1, equals + 1 + std::strlen(equals + 1));
            inPassword = true;
            continue;
        }
        wipeUserInformation(word);
    }
}

void CCommand::initSetOptionTable(QHash<QString, int>& setOptions, QHash<QString, int>& internalOptions)
{
    setOptions.clear();
    // Each row lands in exactly one table, so an internal name is not found among the options that
    // the command line may use.
    for (const SetOptionRow& row : SET_OPTION_ROWS)
        (row.internal ? internalOptions : setOptions).insert(QString::fromLatin1(row.name), row.id);
}

// Applies the rule of one SET option. The value is passed by reference because some rules replace
// it with a uniform form, so the caller must record it after this call. With silent set a refusal
// is still logged, just not printed.
bool CCommand::validateSetOptionValue(int id, QString& value, bool silent)
{
    switch (id) {
        case SET_POLLING_INTERVAL:
            // Both ends belong to the range: 2 and 1440 are accepted, 1 and 1441 are not.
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
            // Only emptiness is tested; whether the folder exists is not looked at here.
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
            // "yes" and "no" are accepted beside the three words of the message, and the value
            // stays as typed.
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
        // YES and NO are turned into True and False, so what is recorded is always a form of those
        // two words. A typed "true" keeps its letter case.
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
        // Options without a rule of their own, such as the credentials, the certificate and the
        // internal ones, take any value, an empty one included.
        default:
            return true;
    }
}

// For the listed options the flag alone decides; the value plays no part. Being marked internal in
// the table is not enough: an option missing from this list, such as SET_DIRECT_DEPLOY, is refused
// even with the flag set.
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

// Silent holds back the console output alone; the message goes to the log either way.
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
    // The arguments are in the reverse of their usual roles: this asks whether ALL is among the
    // typed words. "software,all" thus becomes "ALL", while a list without it is kept as typed. It
    // runs after the list check, so "ALL,foo" is still refused.
    if (isOneOf(QStringLiteral("ALL"), value.split(QLatin1Char(','), Qt::KeepEmptyParts)))
        value = QStringLiteral("ALL");
    return true;
}

// Checks each word by itself and not the combination, so "None,SNMP" passes. The value is never
// changed here.
bool CCommand::validateOptionalComponents(QString& value)
{
    return isListOf(value, {QStringLiteral("None"), QStringLiteral("WBEM"), QStringLiteral("KZM"),
                            QStringLiteral("SNMP")});
}
