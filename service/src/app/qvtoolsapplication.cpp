// CQVTOOLSApplication: the application object, the one-shot command path, the
// credential options, the provider initialisation with the local records, the
// recovery of an interrupted initialisation and the command-running
// operations. One source, so that every record names this file.
#include "app/qvtoolsapplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <ctime>

#include "commandline/command.h"
#include "commandline/commandlineparser.h"
#include "factory/commandexecutorfactory.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"

namespace {

const QString KEY_MODE = QStringLiteral("Mode");
const QString KEY_SERVICE_STATE = QStringLiteral("ServiceState");
const QString KEY_OPERATION_REQUESTOR = QStringLiteral("OperationRequestor");
const QString KEY_OPERATION_MODE = QStringLiteral("OperationMode");
const QString KEY_IS_SELF_UPDATE = QStringLiteral("IsSelfUpdate");
const QString KEY_SERVICE_VERSION = QStringLiteral("ServiceVersion");
const QString KEY_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");
const QString KEY_ETAG = QStringLiteral("etag");
const QString KEY_PARAMETER_NAME = QStringLiteral("parameter_name");
const QString KEY_PARAMETER_VALUE = QStringLiteral("parameter_value");

const QString TOOL_RECORD = QStringLiteral("CKIVData");
const QString SETTINGS_RECORD = QStringLiteral("CKIVSettingsData");
const QString INVENTORY_RECORD = QStringLiteral("CSystemInventory");
const QString SETTINGS_SCHEMA_FILE = QStringLiteral("../data/KIVSettings.json");
const QString INSTALLING_BACKUP = QStringLiteral("../config/backup_cfg_installing.dat");
const QString SELF_UPDATE_BACKUP = QStringLiteral("backup_cfg_selfupdate.dat");
const QString LOG_DIRECTORY_BACKUP = QStringLiteral("backup_cfg.dat");
const QString VITAL_BACKUP = QStringLiteral("/opt/kiv/vital/backup_cfg.dat");

const QString MODE_ON_DEMAND = QStringLiteral("ondemand");
const QString OFFLINE = QStringLiteral("Offline");
const QString REQUESTOR_OS_ADMINISTRATOR = QStringLiteral("OS Administrator");

const QString INVALID_COMMAND_MESSAGE = QStringLiteral(
    "Command or parameter(s) is invalid or out-of-range. Use kiv /help to get available commands and "
    "syntax.");
const QString NOT_ALLOWED_MESSAGE = QStringLiteral("Command not allowed.");
const QString NOT_SUPPORTED_MESSAGE = QStringLiteral("Command not supported");
const QString QUEUE_EMPTY_MESSAGE =
    QStringLiteral("No action needed, firmware deployment request and Zem task queue both are empty.");

// The log records of the service audit kind.
const int kServiceAudit = 7;

// The result of a legacy deploy command refused by the update mode.
const int RESULT_NO_ACTION = 28;

bool isOneOf(int id, std::initializer_list<int> ids)
{
    for (int candidate : ids) {
        if (id == candidate)
            return true;
    }
    return false;
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

HSharedPtr parameterRecord(const QString& name, const QString* value)
{
    HSharedPtr parameter(new CHIntent());
    parameter->setString(KEY_PARAMETER_NAME, name);
    if (value)
        parameter->setString(KEY_PARAMETER_VALUE, *value);
    return parameter;
}

// One line of the details block: the filled format padded to 99 characters
// (never cut), then the frame.
QString framedLine(const QString& text)
{
    return text.leftJustified(99, QLatin1Char(' ')) + QLatin1Char('|');
}

// A path of the tool's data or configuration, relative to the executable's
// directory.
QString besideApplication(const QString& relative)
{
    return CGlobal::applicationDirectory.path() + QLatin1Char('/') + relative;
}

QString inLogDirectory(const QString& name)
{
    return CGlobal::logDirectory.canonicalPath() + QLatin1Char('/') + name;
}

}  // namespace

const QString CQVTOOLSApplication::kProviderVersion = QStringLiteral("2.9.1");
const QString CQVTOOLSApplication::kProviderVersionUnderscored = QStringLiteral("2_9_1");
const QString CQVTOOLSApplication::kRecoveryFile = QStringLiteral("/usr/local/kiv/kiv_recovery.dat");

// -- the application object ----------------------------------------------------------

CQVTOOLSApplication::CQVTOOLSApplication(int& argc, char** argv, bool offlineEnvironment, bool isRedfish,
                                         bool miniIso)
    : QCoreApplication(argc, argv),
      m_risAdapter(QCoreApplication::applicationDirPath(), offlineEnvironment, isRedfish),
      m_metadataInterface(&m_risInterface, &m_jsonInterface, offlineEnvironment),
      m_risInterface(&m_risAdapter, offlineEnvironment, miniIso),
      m_jsonInterface(offlineEnvironment, isRedfish, &m_risAdapter),
      m_offlineEnvironment(offlineEnvironment),
      m_isRedfish(isRedfish),
      m_miniIso(miniIso),
      m_argc(argc),
      m_argv(argv)
{
    CGlobal::applicationDirectory.setPath(QCoreApplication::applicationDirPath());
}

CQVTOOLSApplication::~CQVTOOLSApplication() = default;

void CQVTOOLSApplication::delay(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds > 0 ? milliseconds : 0);
        if (milliseconds <= 0)
            return;
        struct timespec pause;
        pause.tv_sec = milliseconds / 1000;
        pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        nanosleep(&pause, nullptr);
    } while (timer.elapsed() < milliseconds);
}

bool CQVTOOLSApplication::onDemandModeTest()
{
    bool ok = false;
    const HSharedPtr record = CHIntent::loadMetadata(TOOL_RECORD, ok);
    if (!record) {
        KIV_INFO(QStringLiteral("Mode value could not be retrieved. Setting the value to autostage."));
        return false;
    }
    if (!sameText(record->getString(KEY_MODE, ok), MODE_ON_DEMAND))
        return false;
    if (!m_metadataInterface.getBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE))
        return true;
    // A self-update is under way: the one-shot role only once this
    // version's provider is registered.
    const QString providerType = m_metadataInterface.getProviderType(TOOL_NAMESPACE);
    if (providerType.isEmpty())
        return false;
    KIV_INFO(QStringLiteral("The provider type from RIS is %1 and the qvkivversion is %2")
                 .arg(providerType, kProviderVersionUnderscored));
    return providerType.contains(kProviderVersionUnderscored);
}

// -- the one-shot command path -----------------------------------------------------------

void CQVTOOLSApplication::getArguments(QStringList& out) const
{
    out.clear();
    for (int i = 0; i < m_argc; ++i)
        out.append(m_argv && m_argv[i] ? QString::fromLocal8Bit(m_argv[i]) : QString(QLatin1String("")));
}

void CQVTOOLSApplication::deleteSession()
{
    QString response;
    m_risAdapter.deleteSession(response);
}

void CQVTOOLSApplication::printOsAndZemDetails()
{
    const QString rule(100, QLatin1Char('-'));
    QString text = QStringLiteral("OS and Zem details:\n") + rule + QLatin1Char('\n');
    const QString format = QStringLiteral("|          %1: %2");

    int generation = 0;
    float firmwareVersion = 0;
    const bool zemRead = m_risAdapter.getZemVersion(generation, firmwareVersion, false) == 0;
    if (zemRead) {
        text += framedLine(
            QStringLiteral("|          %1: Zem%2").arg(QStringLiteral("ZEM Type")).arg(generation));
        text += framedLine(format.arg(QStringLiteral("Firmware Version"),
                                      QString::number(static_cast<double>(firmwareVersion), 'f', 2)));
    }
    QString osName;
    QString osVersion;
    if (CGlobal::getOsVersion(osName, osVersion)) {
        text += framedLine(format.arg(QStringLiteral("OS Name"), osName));
        text += framedLine(format.arg(QStringLiteral("OS Version"), osVersion));
    } else if (!zemRead) {
        return;
    }
    text += rule;
    KIV_LOG_KIND(CLogger::Info, text, kServiceAudit);
}

int CQVTOOLSApplication::runOnDemandCommand()
{
    KIV_INFO(QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser;
    QStringList arguments;
    getArguments(arguments);

    int result = 1;
    int id = 0;
    // The last step of every road: the logger flushed and, unless the
    // command keeps it, the processor's session deleted.
    auto finish = [&]() {
        if (CGlobal::globalLogger)
            CGlobal::globalLogger->flush();
        if (!isOneOf(id, {CCommand::CMD_HELP, CCommand::CMD_VERSION, CCommand::CMD_CLEAR_ZEM_CREDS}))
            deleteSession();
        return result;
    };
    // The mini-ISO mode's offline marking, then the last step.
    auto markOfflineAndFinish = [&]() {
        if (m_miniIso && id != CCommand::CMD_DEREGISTER) {
            KIV_LOG_KIND(
                CLogger::Info,
                QStringLiteral("Setting operation mode to offline after command completion in MINI ISO"),
                kServiceAudit);
            m_metadataInterface.setString(SETTINGS_NAMESPACE, KEY_OPERATION_MODE, OFFLINE);
        }
        return finish();
    };

    // A start without arguments turned into a one-shot run while the tool is
    // in on-demand mode: the provider is initialised before "/svc" is refused.
    if (arguments.contains(QStringLiteral("/svc"), Qt::CaseInsensitive) && !m_offlineEnvironment) {
        if (sameText(m_metadataInterface.getOperationMode(), OFFLINE))
            initProvider(false);
    }

    if (!arguments.isEmpty())
        arguments.removeFirst();
    if (arguments.contains(QStringLiteral("--silent"), Qt::CaseInsensitive))
        arguments.removeOne(QStringLiteral("--silent"));
    bool installerRun = false;
    if (arguments.contains(QStringLiteral("-installer"), Qt::CaseInsensitive)) {
        installerRun = true;
        arguments.removeAll(QStringLiteral("-installer"));
        KIV_INFO(QStringLiteral("Detected Installer parameter, truncating it to %1")
                     .arg(CCommand::maskedForLog(arguments.join(QLatin1Char(' ')))));
    }

    if (!parser.parse(arguments.join(QLatin1Char(' ')))) {
        bool lifecycleSwitch = false;
        for (const char* name : {"-register", "/register", "-stop", "/stop", "-start", "/start"})
            lifecycleSwitch = lifecycleSwitch || arguments.contains(QLatin1String(name), Qt::CaseInsensitive);
        const QString message =
            CGlobal::osVersion700 && lifecycleSwitch ? NOT_ALLOWED_MESSAGE : INVALID_COMMAND_MESSAGE;
        CGlobal::printToConsole(message, true);
        KIV_INFO(message);
        return finish();
    }
    const HSharedPtr intent = parser.getCommandIntent();
    if (!intent) {
        CGlobal::printToConsole(NOT_SUPPORTED_MESSAGE, true);
        KIV_INFO(NOT_SUPPORTED_MESSAGE);
        return finish();
    }
    bool ok = false;
    const qlonglong index = intent->getLongLong(QStringLiteral("command_index"), ok);
    if (!ok) {
        CGlobal::printToConsole(NOT_SUPPORTED_MESSAGE, true);
        KIV_INFO(QStringLiteral("Failed to retrieve command index"));
        return finish();
    }
    id = static_cast<int>(index);
    KIV_INFO(QStringLiteral("Executing command %1").arg(id));

    HIntentList parameters;
    if (const HSharedPtr holder = intent->getHIntent(QStringLiteral("parameters"), ok))
        parameters = holder->getHIntentList(QStringLiteral("parameter"), ok);

    if (id == CCommand::CMD_DEPLOY || id == CCommand::CMD_CONFIGURE)
        CGlobal::gatherLogsAtExit = true;

    handleZEMCredentials(id, intent, parameters);

    bool zemQueuedUpdate = false;
    int presetResult = 1;
    const bool straight = isOneOf(
        id, {CCommand::CMD_HELP, CCommand::CMD_DEPLOY_FINISH, CCommand::CMD_VERSION,
             CCommand::CMD_CLEAR_ZEM_CREDS, CCommand::CMD_ADD_CERTIFICATE, CCommand::CMD_CLEAR_CERTIFICATE});
    if (!straight) {
        const bool ownRoad = arguments.contains(QStringLiteral("offlinehighsecurity"), Qt::CaseInsensitive) ||
                             arguments.contains(QStringLiteral("serversettings"), Qt::CaseInsensitive);
        if (!ownRoad && QFile::exists(kRecoveryFile)) {
            if (CGlobal::isServiceRunning()) {
                CGlobal::printToConsole(
                    QStringLiteral("KIV initialization is in progress, please retry the command later."),
                    true);
                result = 1;
                return markOfflineAndFinish();
            }
            if (recoverInitialisation() != 0) {
                result = 1;
                return markOfflineAndFinish();
            }
        }

        if (!ownRoad && id != CCommand::CMD_REGISTER && id != CCommand::CMD_DEREGISTER) {
            restoreInstallingBackup(false, &m_metadataInterface, &m_risAdapter, &m_risInterface,
                                    m_offlineEnvironment);
            initProvider(false);
            m_metadataInterface.syncFromRIS(true, true, true, true);
            if (m_isRedfish && !m_offlineEnvironment && !m_miniIso) {
                const QString mode = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_MODE);
                const QString serviceState = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_SERVICE_STATE);
                KIV_INFO(QStringLiteral("current Mode is %1 current ServiceState  is %2 \n")
                             .arg(mode, serviceState));
                if (mode.contains(QStringLiteral("auto"), Qt::CaseInsensitive) &&
                    sameText(serviceState, QStringLiteral("Disabled")) &&
                    !isOneOf(id, {CCommand::CMD_SET, CCommand::CMD_STOP, CCommand::CMD_START}))
                    runAutoStageSet(m_metadataInterface, m_risAdapter, m_risInterface, m_offlineEnvironment,
                                    false);
            }
            printOsAndZemDetails();
            const int updateMode = m_metadataInterface.checkZemQueuedUpdates();
            KIV_INFO(QStringLiteral("Mode of update is detected as %1.").arg(updateMode));

            const bool legacyDeploy =
                isOneOf(id, {CCommand::CMD_STAGE, CCommand::CMD_DEPLOY, CCommand::CMD_DEPLOY_REBOOT});
            switch (updateMode) {
                case CRISInterface::QueuedUpdatePending:
                case CRISInterface::QueuedUpdateRebootRequired:
                case CRISInterface::QueuedUpdateInProgress: {
                    m_metadataInterface.syncYRToQVTools(true);
                    const QString requestor =
                        m_metadataInterface.getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR);
                    if (updateMode == CRISInterface::QueuedUpdatePending &&
                        sameText(requestor, REQUESTOR_OS_ADMINISTRATOR))
                        m_metadataInterface.resetRequestState();
                    zemQueuedUpdate = true;
                    break;
                }
                case CRISInterface::QueuedUpdateCompleted:
                    m_metadataInterface.syncYRToQVTools(true);
                    zemQueuedUpdate = true;
                    break;
                case CRISInterface::QueuedUpdatesOff:
                    if (legacyDeploy) {
                        KIV_INFO(QStringLiteral(
                            "A legacy update is initiated on a VMWare system. Skipping the request"));
                        CGlobal::printToConsole(QStringLiteral("Firmware update request is not supported"),
                                                true);
                        if (m_offlineEnvironment)
                            m_metadataInterface.readServerTaskSettings();
                        result = RESULT_NO_ACTION;
                        return markOfflineAndFinish();
                    }
                    m_metadataInterface.syncYRToQVTools(false);
                    break;
                case CRISInterface::QueueEmpty:
                    if (legacyDeploy) {
                        KIV_INFO(QUEUE_EMPTY_MESSAGE);
                        CGlobal::printToConsole(QUEUE_EMPTY_MESSAGE, true);
                        if (m_offlineEnvironment)
                            m_metadataInterface.readServerTaskSettings();
                        result = RESULT_NO_ACTION;
                        return markOfflineAndFinish();
                    }
                    m_metadataInterface.syncYRToQVTools(true);
                    zemQueuedUpdate = true;
                    break;
                default:
                    break;
            }
            if (m_offlineEnvironment)
                m_metadataInterface.readServerTaskSettings();
            presetResult = RESULT_NO_ACTION;
        }
    }

    CCommandExecutorFactory factory(&m_metadataInterface, &m_risAdapter, &m_risInterface, false,
                                    m_offlineEnvironment, false, zemQueuedUpdate);
    HIntentList executorParameters = parameters;
    CCommandExecutorSharedPtr executor;
    if (factory.createExecutor(id, executorParameters, executor, installerRun)) {
        KIV_INFO(QStringLiteral("Object creation successfull, executing the command %1").arg(id));
        result = executor->execute();
        if (id == CCommand::CMD_CONFIGURE && result == 0)
            CGlobal::gatherLogsAtExit = false;
    } else {
        KIV_INFO(QStringLiteral("Object creation failed for command command %1").arg(id));
        result = presetResult;
    }
    return markOfflineAndFinish();
}

// -- credential options ----------------------------------------------------------------

void CQVTOOLSApplication::handleZEMCredentials(int commandId, const HSharedPtr& /*commandIntent*/,
                                               HIntentList& parameters)
{
    KIV_INFO(QStringLiteral("In handleZEMCredentials()"));
    QString userName;
    QString password;
    for (int i = 0; i < parameters.size();) {
        const HSharedPtr parameter = parameters.at(i);
        bool ok = false;
        const QString name = parameter ? parameter->getString(KEY_PARAMETER_NAME, ok) : QString();
        if (sameText(name, QStringLiteral("ZEMUSERNAME")) || sameText(name, QStringLiteral("ZEMPASSWORD"))) {
            QString value = parameter->getString(KEY_PARAMETER_VALUE, ok);
            if (ok) {
                QString& target = sameText(name, QStringLiteral("ZEMUSERNAME")) ? userName : password;
                CGlobal::wipe(target);
                target = value;
            }
            CGlobal::wipe(value);
            parameters.removeAt(i);
            continue;
        }
        if (sameText(name, QStringLiteral("ZEMCERTIFICATE"))) {
            const QString certificatePath = parameter->getString(KEY_PARAMETER_VALUE, ok);
            if (!ok) {
                ++i;
                continue;
            }
            parameters.removeAt(i);
            QString privateKeyPath;
            QString passPhrase;
            if (QFile::exists(certificatePath)) {
                privateKeyPath =
                    CGlobal::readLineNoEcho(QStringLiteral("Enter private key path :"), true).trimmed();
                if (QFile::exists(privateKeyPath)) {
                    const QString answer =
                        CGlobal::readLineNoEcho(
                            QStringLiteral("Does private key has an associated password(yes/no) :"), true)
                            .trimmed();
                    if (answer.contains(QStringLiteral("yes"), Qt::CaseInsensitive)) {
                        QString typed =
                            CGlobal::readLineNoEcho(QStringLiteral("Enter private key password :"), false);
                        passPhrase = typed.trimmed();
                        CGlobal::wipe(typed);
                    }
                }
            }
            m_risAdapter.setZemCertificate(certificatePath, privateKeyPath, passPhrase);
            CGlobal::wipe(passPhrase);
            continue;
        }
        ++i;
    }

    if (userName.isEmpty()) {
        CGlobal::wipe(password);
        m_metadataInterface.loadZemCredentials();
        return;
    }
    if (password.isEmpty())
        password = CGlobal::readPassword(QStringLiteral("Provide Zem password for Zem username: "));
    m_metadataInterface.setZemCredentials(userName, password);

    if (commandId == CCommand::CMD_SET) {
        QString message;
        QString etag;
        if (!m_risAdapter.isZemReachable(etag))
            message = QStringLiteral("Zem cannot be accessed with the username and password supplied.");
        else if (m_metadataInterface.updateZemCredentials(userName, password) == 0)
            message = QStringLiteral(
                "Successfully saved Zem credentials. Use the command kiv -clearzemcreds to clear stored Zem "
                "credentials.");
        else
            message = QStringLiteral("Error while saving credentials to database.");
        CGlobal::printToConsole(message, true);
        KIV_INFO(message);
    }
    CGlobal::wipe(password);
}

// -- provider initialisation and local records -------------------------------------------

void CQVTOOLSApplication::initProvider(bool backgroundRun)
{
    QString processorEtag;
    const QString providerType = m_metadataInterface.getProviderType(TOOL_NAMESPACE, processorEtag);
    const QString localEtag = m_metadataInterface.getString(TOOL_RECORD, KEY_ETAG);
    initLocalDatabases();
    const bool operationModeOffline = sameText(m_metadataInterface.getOperationMode(), OFFLINE);

    // Online with the processor's settings saying offline, the mirror is
    // not refreshed here.
    const bool skipEtagCheck = !m_offlineEnvironment && operationModeOffline;
    if (!skipEtagCheck && (!processorEtag.isEmpty() || !localEtag.isEmpty()) &&
        processorEtag.compare(localEtag, Qt::CaseInsensitive) != 0)
        m_metadataInterface.syncFromRIS(true, true, true, true);

    if (providerType.isEmpty()) {
        KIV_INFO(QStringLiteral("Could not read provider type from ZEM"));
        return;
    }
    KIV_INFO(QStringLiteral("The provider type from RIS is %1 and the qvkivversion is %2")
                 .arg(providerType, kProviderVersionUnderscored));
    if (providerType.contains(kProviderVersion) || providerType.contains(kProviderVersionUnderscored)) {
        if (!m_offlineEnvironment && operationModeOffline)
            m_metadataInterface.initialize(true);
        return;
    }

    // Another version's provider: replaced by this one, the settings carried
    // over through a backup.
    const bool selfUpdate = m_metadataInterface.getBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE);
    KIV_INFO(QStringLiteral("Self Update flag on RIS is %1").arg(selfUpdate ? 1 : 0));
    bool selfUpdateBackupWritten = false;
    if (selfUpdate) {
        const CCommandExecutorSharedPtr exporter = CCommandExecutorFactory::createBackupExportExecutor(
            backgroundRun, true, SELF_UPDATE_BACKUP, &m_metadataInterface, true);
        if (exporter)
            selfUpdateBackupWritten = exporter->execute() == 0;
    }
    KIV_INFO(QStringLiteral("Provider Migration: Removing KIV external provider"));
    const QString serviceVersion = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_SERVICE_VERSION);
    QString etag;
    if (m_risAdapter.deregisterProvider(etag) != 0) {
        KIV_ERROR(QStringLiteral("Failed to remove the KIV external Provider"));
        return;
    }
    KIV_INFO(QStringLiteral("Successfully removed KIV external Provider"));
    m_metadataInterface.clearNamespace(TOOL_NAMESPACE);
    m_metadataInterface.clearNamespace(SETTINGS_NAMESPACE);
    m_metadataInterface.clearNamespace(INVENTORY_NAMESPACE);
    KIV_INFO(QStringLiteral("Importing settings from backup"));
    m_metadataInterface.initialize(true);

    const QString selfUpdateBackup = inLogDirectory(SELF_UPDATE_BACKUP);
    const bool selfUpdateBackupPresent = QFile::exists(selfUpdateBackup);
    if (selfUpdateBackupPresent && selfUpdateBackupWritten) {
        KIV_INFO(QStringLiteral("Settings backup: %1").arg(selfUpdateBackup));
        importSettingsFromBackup(backgroundRun, &m_metadataInterface, &m_risAdapter, &m_risInterface,
                                 m_offlineEnvironment, selfUpdateBackup, false);
        m_metadataInterface.setBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE, false);
        return;
    }
    // A self-update backup this call did not write holds the settings of
    // an earlier run.
    if (selfUpdateBackupPresent)
        KIV_INFO(QStringLiteral("Settings backup %1 was not written by this migration; not imported")
                     .arg(selfUpdateBackup));
    QString backup = VITAL_BACKUP;
    if (isVersionLowerThan250(serviceVersion)) {
        KIV_INFO(QStringLiteral("Provider version is lower than 250"));
        const QString older = inLogDirectory(LOG_DIRECTORY_BACKUP);
        if (QFile::exists(older))
            backup = older;
    }
    KIV_INFO(QStringLiteral("Settings backup: %1").arg(backup));
    importSettingsFromBackup(backgroundRun, &m_metadataInterface, &m_risAdapter, &m_risInterface,
                             m_offlineEnvironment, backup, false);
}

void CQVTOOLSApplication::initLocalDatabases()
{
    bool ok = false;
    if (!CHIntent::loadMetadata(TOOL_RECORD, ok)) {
        CQVToolsNS tools;
        if (!readSchemaFile(besideApplication(TOOL_SCHEMA_FILE), tools)) {
            tools.setString(KEY_STAGING_DIRECTORY,
                            CGlobal::logDirectory.filePath(DEFAULT_STAGING_DIRECTORY_NAME));
            if (m_jsonInterface.setQVTools(tools, QStringLiteral(""), false) == 0)
                KIV_INFO(QStringLiteral("The KIV DB has been initialized with default Schema values"));
            else
                KIV_ERROR(QStringLiteral("Failed to initialize DB with default Schema values"));
        }
    }
    if (!CHIntent::loadMetadata(SETTINGS_RECORD, ok)) {
        CQVToolsSettingsNS settings;
        if (readSchemaFile(besideApplication(SETTINGS_SCHEMA_FILE), settings)) {
            KIV_INFO(QStringLiteral("Could not get the HIntent content from schema file"));
        } else if (m_jsonInterface.setQVToolsSettings(settings, QStringLiteral(""), false) == 0) {
            KIV_INFO(QStringLiteral("The KIV Settings DB has been initialized with default Schema values"));
        } else {
            KIV_ERROR(QStringLiteral("Failed to initialize DB with default Schema values"));
        }
    }
    if (!CHIntent::loadMetadata(INVENTORY_RECORD, ok)) {
        KIV_INFO(QStringLiteral("initializing System Inventory Db"));
        m_jsonInterface.initSystemInventory();
    }
}

bool CQVTOOLSApplication::readSchemaFile(const QString& path, CHIntent& record)
{
    QString text;
    if (!CGlobal::readTextFile(text, path))
        return true;
    const HSharedPtr parsed = CHIntent::fromJsonText(text);
    if (!parsed)
        return true;
    record.assign(*parsed);
    return false;
}

bool CQVTOOLSApplication::isVersionLowerThan250(const QString& version)
{
    const QStringList fields = version.split(QLatin1Char('.'));
    const int major = fields.value(0).toInt();
    const int minor = fields.value(1).toInt();
    const int third = fields.value(2).section(QLatin1Char('-'), 0, 0).toInt();
    KIV_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(third));
    return major <= 1 || (major == 2 && minor <= 4);
}

// -- recovery of an interrupted initialisation ---------------------------------------------

int CQVTOOLSApplication::recoverInitialisation()
{
    KIV_INFO(QStringLiteral("In CQVTOOLSApplication::recoverInitialisation()"));
    CCommandExecutorFactory factory(&m_metadataInterface, &m_risAdapter, &m_risInterface, true,
                                    m_offlineEnvironment, false, false);
    HIntentList parameters;
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(CCommand::CMD_DEPLOY_FINISH, parameters, executor, false))
        return 1;
    KIV_INFO(QStringLiteral("Performing recovery of initialisation"));
    return executor->execute();
}

// -- command-running operations -------------------------------------------------------------

void CQVTOOLSApplication::runAutoStageSet(CKIVMetadataInterface metadata, CRISAdapter adapter,
                                          CRISInterface risInterface, bool offlineEnvironment,
                                          bool zemQueuedUpdate)
{
    CCommand command(CCommand::CMD_SET, QStringLiteral("SET"), QStringLiteral("mode=autostage"));
    command.validateParameters();
    const HSharedPtr intent = command.commandIntent();
    if (!intent || !intent->hasMember(QStringLiteral("command_name")))
        return;
    KIV_INFO(QStringLiteral("command object is created successfully \n"));
    bool ok = false;
    HIntentList parameters;
    if (const HSharedPtr holder = intent->getHIntent(QStringLiteral("parameters"), ok))
        parameters = holder->getHIntentList(QStringLiteral("parameter"), ok);
    CCommandExecutorFactory factory(&metadata, &adapter, &risInterface, false, offlineEnvironment, false,
                                    zemQueuedUpdate);
    CCommandExecutorSharedPtr executor;
    if (factory.createExecutor(CCommand::CMD_SET, parameters, executor, false))
        executor->execute();
}

int CQVTOOLSApplication::importSettingsFromBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                                  CRISAdapter* adapter, CRISInterface* risInterface,
                                                  bool offlineEnvironment, const QString& filePath,
                                                  bool importEverything)
{
    CCommandExecutorFactory factory(metadata, adapter, risInterface, backgroundRun, offlineEnvironment, true,
                                    false);
    HIntentList parameters;
    parameters.append(parameterRecord(QStringLiteral("FILENAME"), &filePath));
    if (importEverything)
        parameters.append(parameterRecord(QStringLiteral("importeverything"), nullptr));
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(CCommand::CMD_IMPORT_CONFIG, parameters, executor, false)) {
        KIV_INFO(QStringLiteral("Unable to create import command executor object"));
        KIV_INFO(QStringLiteral("Unable to import settings from backup"));
        return 1;
    }
    const int result = executor->execute();
    if (result == 0) {
        KIV_INFO(QStringLiteral("Imported settings from backup successfully"));
        return 0;
    }
    KIV_INFO(QStringLiteral("Unable to import settings from backup"));
    return result;
}

int CQVTOOLSApplication::runZemQueuedUpdate(bool zemQueuedUpdate, CKIVMetadataInterface* metadata,
                                            CRISAdapter* adapter, CRISInterface* risInterface,
                                            bool offlineEnvironment, const QString& returnCode)
{
    HIntentList parameters;
    parameters.append(parameterRecord(QStringLiteral("kivreturncode"), &returnCode));
    CCommandExecutorFactory factory(metadata, adapter, risInterface, false, offlineEnvironment, false,
                                    zemQueuedUpdate);
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(CCommand::CMD_ZEM_QUEUED_UPDATE, parameters, executor, false)) {
        KIV_INFO(QStringLiteral("zemqueuedupdate command executor object creation failed"));
        return 1;
    }
    KIV_INFO(QStringLiteral("zemqueuedupdate object creation successful"));
    return executor->execute();
}

QString CQVTOOLSApplication::installingBackupPath()
{
    return besideApplication(INSTALLING_BACKUP);
}

int CQVTOOLSApplication::restoreInstallingBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                                 CRISAdapter* adapter, CRISInterface* risInterface,
                                                 bool offlineEnvironment)
{
    const QString backup = installingBackupPath();
    if (!QFile::exists(backup))
        return 1;
    int result = 1;
    QString etag;
    if (!adapter->isProviderRegistered(etag)) {
        result = importSettingsFromBackup(backgroundRun, metadata, adapter, risInterface, offlineEnvironment,
                                          backup, true);
        // A failed import keeps the backup for the next command.
        if (result != 0) {
            KIV_INFO(QStringLiteral("Settings backup %1 kept for another import").arg(backup));
            return result;
        }
    }
    CGlobal::removeFile(backup);
    return result;
}
