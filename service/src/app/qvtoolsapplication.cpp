// CQVTOOLSApplication: the application object, the one-shot command path, the
// credential options, the provider initialisation with the local records, the
// recovery of an interrupted initialisation, the command-running operations,
// and the service's wait, tick and auto-mode pass. One source, so that every
// record names this file.
#include "app/qvtoolsapplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <climits>

#include "app/applicationoperations.h"
#include "commandline/command.h"
#include "commandline/commandlineparser.h"
#include "commands/addcertificatecommandexecutor.h"
#include "factory/commandexecutorfactory.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/processwait.h"
#include "records/mirrorlock.h"
#include "rest/redfishlib.h"
#include "staging/interruptedrunexecutor.h"

namespace {

// Carries out one command for a one-shot process, or repeated polling passes for the resident
// service, on the same member gateways to the processor and its local mirror. A one-shot run
// parses the arguments, takes the credentials, finishes an interrupted initialisation, brings
// provider and mirror up to date, works out the update mode and then executes the command. The
// service's tick decides when a pass is due, and the pass does similar preparation before it may
// deploy. The order matters: credentials come before processor reads, and the provider is settled
// before the mirror is refreshed and judged.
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

// Names of the local records, as loadMetadata takes them. They are read from the mirror without
// asking the processor, and initLocalDatabases creates those that do not exist yet.
const QString TOOL_RECORD = QStringLiteral("CKIVData");
const QString SETTINGS_RECORD = QStringLiteral("CKIVSettingsData");
const QString INVENTORY_RECORD = QStringLiteral("CSystemInventory");
const QString SETTINGS_SCHEMA_FILE = QStringLiteral("../data/KIVSettings.json");
const QString INSTALLING_BACKUP = QStringLiteral("../config/backup_cfg_installing.dat");
// A bare name: the export gets it as it is, and initProvider looks for the result under the log
// directory through inLogDirectory.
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
const QString DEPLOY_NOT_STARTED_MESSAGE =
    QStringLiteral("Zem could not be read: the deploy was not started.");
const QString STAGE_NOT_STARTED_MESSAGE =
    QStringLiteral("Zem could not be read: the staging was not started.");
const QString EXPORT_LAST_KNOWN_MESSAGE =
    QStringLiteral("Zem could not be read: the file holds the last known values, not the current ones.");

// The log records of the service audit kind.
const int kServiceAudit = 7;

// The result of a legacy deploy command refused by the update mode.
const int RESULT_NO_ACTION = 28;
// The success code of the commands that return message codes.
const int RESULT_DONE = 34;

bool isOneOf(int id, std::initializer_list<int> ids)
{
    for (int candidate : ids) {
        if (id == candidate)
            return true;
    }
    return false;
}

// Compares the whole text, ignoring case. autoDeploy relies on this: "AutoDeploy" equals
// "autodeploy", but "autodeployreboot" does not. An empty text equals only another empty one, so a
// setting read as empty matches none of the words tested here.
bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A null value leaves the value member out altogether, which is how a bare switch such as
// importeverything is passed. A pointer to an empty string would instead store an empty value.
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
    // The 99 characters and the closing bar make 100, the width of the dashed rule above and
    // below. A longer text keeps all its characters and pushes the bar to the right.
    return text.leftJustified(99, QLatin1Char(' ')) + QLatin1Char('|');
}

// A path of the tool's data or configuration, relative to the executable's
// directory.
QString besideApplication(const QString& relative)
{
    // Works only after the constructor has set the application directory. A relative part such as
    // "../data/KIVSettings.json" is therefore resolved from the executable's place, not from the
    // caller's working directory.
    return CGlobal::applicationDirectory.path() + QLatin1Char('/') + relative;
}

QString inLogDirectory(const QString& name)
{
    // canonicalPath resolves links and gives an empty string for a directory that does not exist,
    // so initProvider tests the resulting file for existence before it uses the path.
    return CGlobal::logDirectory.canonicalPath() + QLatin1Char('/') + name;
}

}  // namespace

// This form and the underscored one below must be changed together. initProvider accepts a
// provider type that contains either, while onDemandModeTest looks for the underscored form only;
// if they differ, a registered provider can be taken for another version's and replaced.
const QString CQVTOOLSApplication::kProviderVersion = QStringLiteral("2.9.1");
const QString CQVTOOLSApplication::kProviderVersionUnderscored = QStringLiteral("2_9_1");
// Only the existence of this file is tested here: while it is there, an initialisation is taken as
// unfinished. The one-shot path and the service's pass both look for it before they touch the
// provider.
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
    // The base class has been constructed by now, so the executable's directory is known. It is
    // stored before other work because the schema files and the installing backup are located from
    // it.
    CGlobal::applicationDirectory.setPath(QCoreApplication::applicationDirPath());
    m_metadataInterface.installEmptyPageSeed();
}

CQVTOOLSApplication::~CQVTOOLSApplication() = default;

void CQVTOOLSApplication::delay(int milliseconds)
{
    CProcessWait::delay(milliseconds);
}

// Decides whether a start without arguments becomes a one-shot run instead of the service. It
// needs a local tool record whose Mode is "ondemand"; a missing record or another mode answers
// false, which keeps the service role. During a self-update, the provider type must also contain
// this version, "2_9_1".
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
    // An unreadable provider type cannot show that this version is registered, so the answer is
    // false and the process stays a service.
    if (providerType.isEmpty())
        return false;
    KIV_INFO(QStringLiteral("The provider type from RIS is %1 and the qvkivversion is %2")
                 .arg(providerType, kProviderVersionUnderscored));
    return providerType.contains(kProviderVersionUnderscored);
}

// -- the one-shot command path -----------------------------------------------------------

void CQVTOOLSApplication::getArguments(QStringList& out) const
{
    // Rebuilds the list from the argument vector kept since construction. A null entry becomes an
    // empty string, so positions hold and index 0 is still the program name, which
    // runOnDemandCommand removes before parsing.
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
    // One record of framed lines, each logged as a line of its own.
    const QString rule(100, QLatin1Char('-'));
    QStringList lines{QStringLiteral("OS and Zem details:"), rule};
    const QString format = QStringLiteral("|          %1: %2");

    int generation = 0;
    float firmwareVersion = 0;
    // Zero means the version was read. The processor lines and the operating system lines are
    // gathered independently, so one source can fail and the other is still logged.
    const bool zemRead = m_risAdapter.getZemVersion(generation, firmwareVersion, false) == 0;
    if (zemRead) {
        lines << framedLine(
            QStringLiteral("|          %1: Zem%2").arg(QStringLiteral("ZEM Type")).arg(generation));
        // Two fixed decimals: a firmware version of 3.1 is shown as "3.10".
        lines << framedLine(format.arg(QStringLiteral("Firmware Version"),
                                       QString::number(static_cast<double>(firmwareVersion), 'f', 2)));
    }
    QString osName;
    QString osVersion;
    if (CGlobal::getOsVersion(osName, osVersion)) {
        lines << framedLine(format.arg(QStringLiteral("OS Name"), osName));
        lines << framedLine(format.arg(QStringLiteral("OS Version"), osVersion));
    } else if (!zemRead) {
        // Neither source answered, so nothing is logged rather than an empty frame.
        return;
    }
    lines << rule;
    KIV_LOG_LINES(CLogger::Info, lines, kServiceAudit);
}

int CQVTOOLSApplication::runOnDemandCommand()
{
    // Runs the one command of this process and returns its result; qvtoolsMain turns 0 and 34 into
    // exit status 0 and other values into 1. Exits before the command is known go through finish,
    // later ones through markOfflineAndFinish, so the log flush and the session clean-up are not
    // skipped. A new early return has to use one of the two.
    KIV_INFO(QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser;
    QStringList arguments;
    getArguments(arguments);

    // Starts as a failure, so the exits for an unreadable command line or a missing command index
    // return 1 without setting it. Both lambdas below capture result and id by reference and so
    // see the values current when they are called.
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

    // Index 0 is the program name; left in, it would be parsed as part of the command.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    if (arguments.contains(QStringLiteral("--silent"), Qt::CaseInsensitive))
        arguments.removeOne(QStringLiteral("--silent"));
    bool installerRun = false;
    // The switch is taken out before parsing and survives only as installerRun, which is passed to
    // the factory when the executor is created.
    if (arguments.contains(QStringLiteral("-installer"), Qt::CaseInsensitive)) {
        installerRun = true;
        arguments.removeAll(QStringLiteral("-installer"));
        KIV_INFO(QStringLiteral("Detected Installer parameter, truncating it to %1")
                     .arg(CCommand::maskedForLog(arguments.join(QLatin1Char(' ')))));
    }

    if (!parser.parse(arguments.join(QLatin1Char(' ')))) {
        bool lifecycleSwitch = false;
        // These switches change only the wording: on the system version flagged by osVersion700 a
        // rejected one is reported as not allowed, while other rejected input is reported as
        // invalid. The result is 1 either way.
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

    // A command without a parameter holder leaves this list empty and still runs; only a missing
    // intent or command index stops it.
    HIntentList parameters;
    if (const HSharedPtr parameterHolder = intent->getHIntent(QStringLiteral("parameters"), ok))
        parameters = parameterHolder->getHIntentList(QStringLiteral("parameter"), ok);

    // Set before the work begins, so that an early exit of these commands also has its logs
    // gathered by the end step in qvtoolsMain. Below, only a configure that ends with 0 takes the
    // flag back; a successful deploy keeps it.
    if (id == CCommand::CMD_DEPLOY || id == CCommand::CMD_CONFIGURE)
        CGlobal::gatherLogsAtExit = true;

    // Comes before the recovery and the provider work, which talk to the processor and need the
    // login. It also takes the credential options out of the list, so the executor created later
    // does not receive them.
    if (handleZEMCredentials(id, intent, parameters) != 0) {
        result = 1;
        return markOfflineAndFinish();
    }

    bool zemQueuedUpdate = false;
    // The result used when the factory makes no executor. It stays 1 for commands that skip the
    // preparation and becomes 28 once the preparation below has been gone through.
    int presetResult = 1;
    // These commands go straight to their executor, without recovery, provider initialisation or a
    // mirror refresh. The deploy finish has to be among them, since recoverInitialisation runs
    // that very command: recovering first would do the same work twice.
    const bool straight = isOneOf(
        id, {CCommand::CMD_HELP, CCommand::CMD_DEPLOY_FINISH, CCommand::CMD_VERSION,
             CCommand::CMD_CLEAR_ZEM_CREDS, CCommand::CMD_ADD_CERTIFICATE, CCommand::CMD_CLEAR_CERTIFICATE});
    if (!straight) {
        // With one of these arguments both the recovery and the preparation are skipped, even when
        // the recovery file exists.
        const bool ownRoad = arguments.contains(QStringLiteral("offlinehighsecurity"), Qt::CaseInsensitive) ||
                             arguments.contains(QStringLiteral("serversettings"), Qt::CaseInsensitive);
        if (!ownRoad && QFile::exists(kRecoveryFile)) {
            // A running service does this recovery in its own pass. Starting it here as well would
            // have two processes finishing the same initialisation, so the user is asked to retry.
            if (CGlobal::isServiceRunning()) {
                CGlobal::printToConsole(
                    QStringLiteral("KIV initialization is in progress, please retry the command later."),
                    true);
                result = 1;
                return markOfflineAndFinish();
            }
            // Both states are read before the recovery because it can change them; the report
            // afterwards needs the values from before.
            const QString stateBefore =
                m_metadataInterface.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
            const bool selfUpdateBefore =
                sameText(m_metadataInterface.getString(TOOL_NAMESPACE, QStringLiteral("SelfUpdateStatus")),
                         QStringLiteral("InProgress"));
            const int recovered = recoverInitialisation();
            // The initialisation is done once the marker is gone: the command
            // goes on, whatever the finish made of a deployment (said in one
            // line), and its result is its own.
            if (QFile::exists(kRecoveryFile)) {
                result = 1;
                return markOfflineAndFinish();
            }
            KIV_INFO(QStringLiteral("The recovery of the interrupted initialisation ended with %1")
                         .arg(recovered));
            CInterruptedRunExecutor::reportRecovery(&m_metadataInterface, stateBefore, selfUpdateBefore);
        }

        if (!ownRoad && id != CCommand::CMD_REGISTER && id != CCommand::CMD_DEREGISTER) {
            // The order counts. A backup left by an installation is imported first, while the
            // provider is not registered yet; initProvider then registers or replaces the
            // provider; only after that does the refresh read what the processor now holds. The
            // restore's result is ignored because it is 1 in the ordinary case of no backup.
            restoreInstallingBackup(false, &m_metadataInterface, &m_risAdapter, &m_risInterface,
                                    m_offlineEnvironment);
            initProvider(false);
            m_metadataInterface.syncFromRIS(true, true, true, true);
            settleInterruptedRuns(false);
            if (m_isRedfish && !m_offlineEnvironment && !m_miniIso) {
                const QString mode = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_MODE);
                const QString serviceState = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_SERVICE_STATE);
                KIV_INFO(QStringLiteral("current Mode is %1 current ServiceState  is %2 \n")
                             .arg(mode, serviceState));
                // An auto mode with a disabled service has nothing polling for it, so the mode is
                // set to autostage before the command runs. SET, STOP and START are left out of
                // this adjustment.
                if (mode.contains(QStringLiteral("auto"), Qt::CaseInsensitive) &&
                    sameText(serviceState, QStringLiteral("Disabled")) &&
                    !isOneOf(id, {CCommand::CMD_SET, CCommand::CMD_STOP, CCommand::CMD_START}))
                    runAutoStageSet(m_metadataInterface, m_risAdapter, m_risInterface, m_offlineEnvironment,
                                    false);
            }
            printOsAndZemDetails();
            const bool legacyDeploy =
                isOneOf(id, {CCommand::CMD_STAGE, CCommand::CMD_DEPLOY, CCommand::CMD_DEPLOY_REBOOT});
            // The mirror holds only the last values known: a request judged on
            // them would be refused, or run, for a state Zem may not hold.
            if (legacyDeploy &&
                !(m_risInterface.isLoaded(TOOL_NAMESPACE) && m_risInterface.isLoaded(SETTINGS_NAMESPACE))) {
                m_risAdapter.reportCommunicationFailure();
                const QString message =
                    id == CCommand::CMD_STAGE ? STAGE_NOT_STARTED_MESSAGE : DEPLOY_NOT_STARTED_MESSAGE;
                CGlobal::printToConsole(message, true);
                KIV_ERROR(message);
                result = 1;
                return markOfflineAndFinish();
            }
            // Asked after the refresh above. The answer decides whether the command may go on,
            // which way the task queue is brought into the tool's records, and whether the
            // executor is told that the update is a queued one.
            const int updateMode = m_metadataInterface.checkZemQueuedUpdates();
            KIV_INFO(QStringLiteral("Mode of update is detected as %1.").arg(updateMode));

            // An empty queue shows how the cases differ. A deploy ends here with 28, and the exit
            // status becomes 1; a command that is not one of the legacy deploys has the queue
            // state copied and goes on with zemQueuedUpdate true. With queued updates off the flag
            // stays false. A mode without a case, such as an unreadable queue, also leaves it
            // false and copies nothing.
            switch (updateMode) {
                case CRISInterface::QueuedUpdatePending:
                case CRISInterface::QueuedUpdateRebootRequired:
                case CRISInterface::QueuedUpdateInProgress: {
                    m_metadataInterface.syncYRToQVTools(true);
                    const QString requestor =
                        m_metadataInterface.getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR);
                    // Read after the queue was copied, so the requestor is the one the copy left.
                    // Only a pending update asked for by the OS administrator has its request
                    // state reset; one in progress or waiting for a reboot keeps its state.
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
                        // This exit bypasses the same call after the switch, so the offline
                        // settings are read here too. The empty-queue exit does likewise.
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

    // Built only now because it takes zemQueuedUpdate, which the switch above settles.
    CCommandExecutorFactory factory(&m_metadataInterface, &m_risAdapter, &m_risInterface, false,
                                    m_offlineEnvironment, false, zemQueuedUpdate,
                                    CApplicationOperations::instance());
    HIntentList executorParameters = parameters;
    CCommandExecutorSharedPtr executor;
    if (factory.createExecutor(id, executorParameters, executor, installerRun)) {
        KIV_INFO(QStringLiteral("Object creation successfull, executing the command %1").arg(id));
        result = executor->execute();
        // A processor that went silent during the command (no answer, late
        // replies, calls failing all along), whose later exchanges were cut,
        // is said whatever the command made of it; the commands whose job is
        // the processor's then do not end as a success.
        if (isOneOf(id, {CCommand::CMD_DEPLOY_FINISH, CCommand::CMD_VERIFY, CCommand::CMD_ACTIVATE}) &&
            CRedfishLib::silenceUnended()) {
            m_risAdapter.reportCommunicationFailure();
            // Both success codes are turned into a failure, so 0 and 34 become 1 while a result
            // such as 28 is kept.
            if (result == 0 || result == RESULT_DONE)
                result = 1;
        }
        if (id == CCommand::CMD_CONFIGURE && result == 0)
            CGlobal::gatherLogsAtExit = false;
        // The file is written from the mirror: unread, those are only the
        // last values known, and it is said; the file is written all the
        // same, and the export keeps its result.
        if (id == CCommand::CMD_EXPORT_CONFIG && result == 0 &&
            !(m_risInterface.isLoaded(TOOL_NAMESPACE) && m_risInterface.isLoaded(SETTINGS_NAMESPACE))) {
            CGlobal::printToConsole(EXPORT_LAST_KNOWN_MESSAGE, true);
            KIV_WARN(EXPORT_LAST_KNOWN_MESSAGE);
        }
    } else {
        KIV_INFO(QStringLiteral("Object creation failed for command command %1").arg(id));
        result = presetResult;
    }
    return markOfflineAndFinish();
}

// -- credential options ----------------------------------------------------------------

int CQVTOOLSApplication::handleZEMCredentials(int commandId, const HSharedPtr& /*commandIntent*/,
                                              HIntentList& parameters)
{
    // Takes the login options out of the parameter list and sets up the processor login with them.
    // Zero lets the command go on. Any other value stops it before recovery and provider work: a
    // missing certificate file, a certificate that SET could not store, or credentials that SET
    // could not check or save.
    KIV_INFO(QStringLiteral("In handleZEMCredentials()"));
    QString userName;
    QString password;
    // There is no step in the loop header: removing an entry moves the next one to the same index,
    // so the index advances only past entries that stay.
    for (int i = 0; i < parameters.size();) {
        const HSharedPtr parameter = parameters.at(i);
        bool ok = false;
        const QString name = parameter ? parameter->getString(KEY_PARAMETER_NAME, ok) : QString();
        if (sameText(name, QStringLiteral("ZEMUSERNAME")) || sameText(name, QStringLiteral("ZEMPASSWORD"))) {
            QString value = parameter->getString(KEY_PARAMETER_VALUE, ok);
            if (ok) {
                QString& target = sameText(name, QStringLiteral("ZEMUSERNAME")) ? userName : password;
                // A repeated option overwrites the earlier one, so the last value counts; the text
                // being replaced is wiped first.
                CGlobal::wipe(target);
                target = value;
            }
            CGlobal::wipe(value);
            // Removed even when the value could not be read, so a credential option does not reach
            // the command's executor.
            parameters.removeAt(i);
            continue;
        }
        if (sameText(name, QStringLiteral("ZEMCERTIFICATE"))) {
            const QString certificatePath = parameter->getString(KEY_PARAMETER_VALUE, ok);
            if (!ok) {
                // A certificate option without a value stays in the list for the executor; only
                // one with a path is handled here.
                ++i;
                continue;
            }
            parameters.removeAt(i);
            // A certificate or key that is no file would only fail the
            // login later, or, with SET, store nothing: refused before the
            // command runs.
            const auto refuseMissing = [&](const QString& path) {
                const QString message =
                    QStringLiteral("The file %1 is not present in the provided location").arg(path);
                CGlobal::printToConsole(message, true);
                KIV_ERROR(message);
                CGlobal::wipe(password);
                return 1;
            };
            // Checked before the key is asked for, so a wrong certificate path costs the user no
            // further prompts. The exit through refuseMissing wipes a password already collected
            // from earlier options.
            if (!QFileInfo(certificatePath).isFile())
                return refuseMissing(certificatePath);
            const QString privateKeyPath =
                CGlobal::readLineNoEcho(QStringLiteral("Enter private key path :"), true).trimmed();
            if (!QFileInfo(privateKeyPath).isFile())
                return refuseMissing(privateKeyPath);
            QString passPhrase;
            const QString answer =
                CGlobal::readLineNoEcho(
                    QStringLiteral("Does private key has an associated password(yes/no) :"), true)
                    .trimmed();
            // An answer containing "yes" in any case leads to the pass phrase prompt; with another
            // answer the pass phrase stays empty.
            if (answer.contains(QStringLiteral("yes"), Qt::CaseInsensitive)) {
                QString typed =
                    CGlobal::readLineNoEcho(QStringLiteral("Enter private key password :"), false);
                passPhrase = typed.trimmed();
                CGlobal::wipe(typed);
            }
            // For commands other than SET the certificate serves this run only and is not stored.
            // It is set before connectAndStore uses the same adapter for the SET command.
            m_risAdapter.setZemCertificate(certificatePath, privateKeyPath, passPhrase);
            // SET stores what it is given, once the processor takes it.
            const int stored = commandId == CCommand::CMD_SET
                                   ? CAddCertificateCommandExecutor::connectAndStore(
                                         m_risAdapter, certificatePath, privateKeyPath, passPhrase)
                                   : 0;
            CGlobal::wipe(passPhrase);
            if (stored != 0) {
                CGlobal::wipe(password);
                return stored;
            }
            continue;
        }
        ++i;
    }

    // A password given without a user name is wiped and not used. The stored credentials are
    // loaded instead, and the command goes on with them.
    if (userName.isEmpty()) {
        CGlobal::wipe(password);
        m_metadataInterface.loadZemCredentials();
        return 0;
    }
    if (password.isEmpty())
        password = CGlobal::readPassword(QStringLiteral("Provide Zem password for Zem username: "));
    m_metadataInterface.setZemCredentials(userName, password);

    int result = 0;
    // Other commands use the given credentials without checking or saving them; a wrong login then
    // shows only when the command first needs the processor.
    if (commandId == CCommand::CMD_SET) {
        QString message;
        QString etag;
        // Reaching the processor is not enough: in its "Production" state the
        // client logs in without these credentials, so the processor is asked
        // to accept them before they are stored.
        // Only the processor's refusal of the login or of the session made
        // with them blames the credentials; a reply that did not come, came
        // late, broken or tampered checked nothing.
        int reached = CRedfishLib::Failure;
        int checked = CRedfishLib::Failure;
        // The second check runs only when the first succeeded; otherwise checked keeps its initial
        // Failure value. Together the two codes separate three outcomes: accepted credentials are
        // stored, a refusal blames the user name and password, and a missing or broken answer is
        // reported as a communication failure. Only accepted credentials that were also stored
        // leave the result at 0.
        const bool accepted = m_risAdapter.isZemReachable(etag, &reached) &&
                              (checked = m_risAdapter.checkZemCredentials(userName, password)) == 0;
        const bool refused = CRedfishLib::isRefusal(reached) || CRedfishLib::isRefusal(checked);
        if (!accepted)
            KIV_INFO(
                QStringLiteral("The credentials check: Zem read %1, session %2").arg(reached).arg(checked));
        if (!accepted && !refused) {
            m_risAdapter.reportCommunicationFailure();
            message =
                QStringLiteral("Zem could not be reached: the Zem credentials were not checked or saved.");
            result = 1;
        } else if (!accepted) {
            message = QStringLiteral("Zem cannot be accessed with the username and password supplied.");
            result = 1;
        } else if (m_metadataInterface.updateZemCredentials(userName, password) == 0) {
            message = QStringLiteral(
                "Successfully saved Zem credentials. Use the command kiv -clearzemcreds to clear stored Zem "
                "credentials.");
        } else {
            message = QStringLiteral("Error while saving credentials to database.");
            result = 1;
        }
        CGlobal::printToConsole(message, true);
        KIV_INFO(message);
    }
    CGlobal::wipe(password);
    return result;
}

// -- provider initialisation and local records -------------------------------------------

void CQVTOOLSApplication::initProvider(bool backgroundRun)
{
    // Makes sure the processor has this version's provider. It creates missing local records,
    // refreshes the mirror when the etags differ, and replaces a provider of another version,
    // carrying the settings over through a backup file. It returns nothing: after a failure the
    // provider type is unchanged or unreadable, and a later call goes through the same tests
    // again.
    QString processorEtag;
    const QString providerType = m_metadataInterface.getProviderType(TOOL_NAMESPACE, processorEtag);
    // Read before initLocalDatabases, which can create the record from the schema file; the
    // comparison below is about the mirror as it was found.
    const QString localEtag = m_metadataInterface.getString(TOOL_RECORD, KEY_ETAG);
    initLocalDatabases();
    const bool operationModeOffline = sameText(m_metadataInterface.getOperationMode(), OFFLINE);

    // Online with the processor's settings saying offline, the mirror is
    // not refreshed here.
    const bool skipEtagCheck = !m_offlineEnvironment && operationModeOffline;
    // Two empty etags say nothing, so no refresh is made. If just one is empty, or they differ,
    // the mirror is refreshed; "A1" against "a1" counts as equal.
    if (!skipEtagCheck && (!processorEtag.isEmpty() || !localEtag.isEmpty()) &&
        processorEtag.compare(localEtag, Qt::CaseInsensitive) != 0)
        m_metadataInterface.syncFromRIS(true, true, true, true);

    if (providerType.isEmpty()) {
        KIV_INFO(QStringLiteral("Could not read provider type from ZEM"));
        // An unreadable type is not taken for another version's provider: removing one on that
        // ground could drop a good registration.
        return;
    }
    KIV_INFO(QStringLiteral("The provider type from RIS is %1 and the qvkivversion is %2")
                 .arg(providerType, kProviderVersionUnderscored));
    // The type is searched for this version in either spelling, so a type containing "2.9.1" or
    // "2_9_1" means that no migration is needed.
    if (providerType.contains(kProviderVersion) || providerType.contains(kProviderVersionUnderscored)) {
        // The mirror refresh was skipped above in this case, so the gateway is initialised here
        // instead.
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
        // The backup has to be written before the provider is removed. The last argument includes
        // the self-update state, so that it is carried across the change of provider.
        const CCommandExecutorSharedPtr exporter = CCommandExecutorFactory::createBackupExportExecutor(
            backgroundRun, true, SELF_UPDATE_BACKUP, &m_metadataInterface, true);
        if (exporter)
            selfUpdateBackupWritten = exporter->execute() == 0;
        // Removing the provider drops the settings with its namespaces:
        // without their backup the old provider stays, and the next call
        // tries again.
        if (!selfUpdateBackupWritten) {
            KIV_ERROR(
                QStringLiteral("Provider Migration stopped: no settings backup, the old provider is kept"));
            return;
        }
    }
    KIV_INFO(QStringLiteral("Provider Migration: Removing KIV external provider"));
    // Fetched before the namespaces are cleared below; the choice of the backup file at the end
    // depends on it.
    const QString serviceVersion = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_SERVICE_VERSION);
    QString etag;
    // A failed removal ends the migration with the namespaces untouched, so the settings in the
    // mirror are still those of the old provider.
    if (m_risAdapter.deregisterProvider(etag) != 0) {
        KIV_ERROR(QStringLiteral("Failed to remove the KIV external Provider"));
        return;
    }
    KIV_INFO(QStringLiteral("Successfully removed KIV external Provider"));
    // The old provider's values are cleared first, then the gateway is initialised anew, and only
    // then are the settings imported. An import made earlier would be lost with the cleared
    // namespaces.
    m_metadataInterface.clearNamespace(TOOL_NAMESPACE);
    m_metadataInterface.clearNamespace(SETTINGS_NAMESPACE);
    m_metadataInterface.clearNamespace(INVENTORY_NAMESPACE);
    KIV_INFO(QStringLiteral("Importing settings from backup"));
    m_metadataInterface.initialize(true);

    const QString selfUpdateBackup = inLogDirectory(SELF_UPDATE_BACKUP);
    const bool selfUpdateBackupPresent = QFile::exists(selfUpdateBackup);
    // Both conditions are needed: the export must have succeeded in this call, and its file must
    // be found in the log directory.
    if (selfUpdateBackupPresent && selfUpdateBackupWritten) {
        KIV_INFO(QStringLiteral("Settings backup: %1").arg(selfUpdateBackup));
        importSettingsFromBackup(backgroundRun, &m_metadataInterface, &m_risAdapter, &m_risInterface,
                                 m_offlineEnvironment, selfUpdateBackup, false);
        // Cleared after the import, because the backup was written with the self-update state and
        // could bring the flag back.
        m_metadataInterface.setBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE, false);
        return;
    }
    // A self-update backup this call did not write holds the settings of
    // an earlier run.
    if (selfUpdateBackupPresent)
        KIV_INFO(QStringLiteral("Settings backup %1 was not written by this migration; not imported")
                     .arg(selfUpdateBackup));
    QString backup = VITAL_BACKUP;
    // Versions up to 2.4 may have left their backup in the log directory. It is preferred when it
    // exists; otherwise the path under /opt stays the source.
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

// Creates each local record only when it cannot be loaded, so existing settings are not
// overwritten with defaults. serviceTick calls it on each tick, which means a record that could
// not be created is tried again on the next one.
void CQVTOOLSApplication::initLocalDatabases()
{
    bool ok = false;
    if (!CHIntent::loadMetadata(TOOL_RECORD, ok)) {
        CQVToolsNS tools;
        // readSchemaFile returns true on failure, hence the negation: the defaults are written
        // only when the schema was read.
        if (!readSchemaFile(besideApplication(TOOL_SCHEMA_FILE), tools)) {
            // The schema file cannot know where this installation keeps its logs, so the staging
            // directory is worked out here and set over the schema's value before the record is
            // stored.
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
        // True means the schema could not be read; the settings record is then left missing
        // instead of being stored empty.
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

// Returns true on failure, the reverse of what the name suggests. A missing file and text that is
// not valid JSON end the same way, and in both cases the caller's record keeps its contents, since
// it is assigned only after a successful parse.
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

// Compares the first two fields only; the third is parsed for the log line. "2.4.1-3" gives 2, 4
// and 1 and is lower, while "2.5.0" gives 2 and 5 and is not. Missing or non-numeric fields count
// as 0, so an empty version is treated as an old one.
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
    // Finishes an interrupted initialisation by running the deploy-finish command on this object's
    // gateways. The callers judge it differently: the one-shot path looks at whether the recovery
    // file is gone, while runAutoMode goes by the returned value. 1 is returned when no executor
    // could be made, otherwise the executor's own result.
    KIV_INFO(QStringLiteral("In CQVTOOLSApplication::recoverInitialisation()"));
    CCommandExecutorFactory factory(&m_metadataInterface, &m_risAdapter, &m_risInterface, true,
                                    m_offlineEnvironment, false, false, CApplicationOperations::instance());
    HIntentList parameters;
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(CCommand::CMD_DEPLOY_FINISH, parameters, executor, false))
        return 1;
    KIV_INFO(QStringLiteral("Performing recovery of initialisation"));
    return executor->execute();
}

// Called after the mirror was refreshed, by the one-shot path with false and by the service's pass
// with true. The flag reaches only the settling itself; the factory is built for a background run
// in both cases.
void CQVTOOLSApplication::settleInterruptedRuns(bool backgroundRun)
{
    // The finish that completes an interrupted one prints nothing: the
    // settling says in one line what it completed, and a one-shot command
    // says what it settled.
    CCommandExecutorFactory factory(&m_metadataInterface, &m_risAdapter, &m_risInterface, true,
                                    m_offlineEnvironment, false, false, CApplicationOperations::instance());
    // The finish and the verification are made by the factory beforehand and handed in, so this
    // executor needs no factory of its own.
    CInterruptedRunExecutor runs(backgroundRun, false, &m_metadataInterface, &m_risAdapter, &m_risInterface,
                                 m_offlineEnvironment, factory.createInterruptedFinish(),
                                 factory.createInterruptedVerification());
    runs.execute();
}

// -- command-running operations -------------------------------------------------------------

void CQVTOOLSApplication::runAutoStageSet(CKIVMetadataInterface metadata, CRISAdapter adapter,
                                          CRISInterface risInterface, bool offlineEnvironment,
                                          bool zemQueuedUpdate)
{
    // Builds the same command that a user gives as SET mode=autostage and takes its parameters
    // from the parsed intent. The parameters are validated before the intent is fetched, and an
    // intent without a command name ends the call with nothing changed.
    CCommand command(CCommand::CMD_SET, QStringLiteral("SET"), QStringLiteral("mode=autostage"));
    command.validateParameters();
    const HSharedPtr intent = command.commandIntent();
    if (!intent || !intent->hasMember(QStringLiteral("command_name")))
        return;
    KIV_INFO(QStringLiteral("command object is created successfully \n"));
    bool ok = false;
    HIntentList parameters;
    if (const HSharedPtr parameterHolder = intent->getHIntent(QStringLiteral("parameters"), ok))
        parameters = parameterHolder->getHIntentList(QStringLiteral("parameter"), ok);
    // The factory gets pointers to this function's own copies, so neither it nor the executor may
    // outlive the call. Both are locals and go before the parameters do.
    CCommandExecutorFactory factory(&metadata, &adapter, &risInterface, false, offlineEnvironment, false,
                                    zemQueuedUpdate, CApplicationOperations::instance());
    CCommandExecutorSharedPtr executor;
    if (factory.createExecutor(CCommand::CMD_SET, parameters, executor, false))
        executor->execute();
}

int CQVTOOLSApplication::importSettingsFromBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                                  CRISAdapter* adapter, CRISInterface* risInterface,
                                                  bool offlineEnvironment, const QString& filePath,
                                                  bool importEverything)
{
    // Runs the import-configuration command on the gateways passed in, with the backup path as its
    // FILENAME parameter. Only 0 means that the settings were imported: 1 is returned when no
    // executor could be made, and the executor's own code when the import failed.
    // restoreInstallingBackup depends on that to decide whether to keep the file.
    CCommandExecutorFactory factory(metadata, adapter, risInterface, backgroundRun, offlineEnvironment, true,
                                    false, CApplicationOperations::instance());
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
    // The caller's return code travels as a parameter of the queued-update command. As no executor
    // gives 1, a caller cannot tell that case from an executor that itself returned 1.
    HIntentList parameters;
    parameters.append(parameterRecord(QStringLiteral("kivreturncode"), &returnCode));
    CCommandExecutorFactory factory(metadata, adapter, risInterface, false, offlineEnvironment, false,
                                    zemQueuedUpdate, CApplicationOperations::instance());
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

// Has four outcomes. Without a backup file it returns 1. With the provider already registered, the
// file is removed unread and 1 is returned. With no provider, everything is imported: success
// removes the file and returns 0, and a failure keeps it and returns the import's code.
int CQVTOOLSApplication::restoreInstallingBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                                 CRISAdapter* adapter, CRISInterface* risInterface,
                                                 bool offlineEnvironment)
{
    const QString backup = installingBackupPath();
    if (!QFile::exists(backup))
        return 1;
    int result = 1;
    QString etag;
    // A registered provider has settings of its own, and importing the installation's backup over
    // them would replace newer values.
    if (!adapter->isProviderRegistered(etag)) {
        result = importSettingsFromBackup(backgroundRun, metadata, adapter, risInterface, offlineEnvironment,
                                          backup, true);
        // A failed import keeps the backup for the next command.
        if (result != 0) {
            KIV_INFO(QStringLiteral("Settings backup %1 kept for another import").arg(backup));
            return result;
        }
    }
    // Reached after a good import or when the backup is not needed. If the file stayed, a later
    // command that finds no provider would import it again.
    CGlobal::removeFile(backup);
    return result;
}

// -- the service -----------------------------------------------------------------------------

namespace {

const QString KEY_POLLING_INTERVAL = QStringLiteral("PollingIntervalInMinutes");
const QString KEY_SELF_UPDATE_STATUS = QStringLiteral("SelfUpdateStatus");
const QString KEY_UPDATE_MANAGER_PID = QStringLiteral("QVLOQPID");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_TASK_COUNT = QStringLiteral("Members@odata.count");
const QString KEY_LAST_BOOT_UPTIME = QStringLiteral("LastBootUptime");
const QString KEY_REBOOT_OPTIONS = QStringLiteral("RebootOptions");
const QString KEY_IS_READ = QStringLiteral("isread");
const QString CREDENTIALS_RECORD = QStringLiteral("CKIVZemDetails");

// How long a self-update holds the passes back at most, and how often the
// hold is looked at again.
const qint64 SELF_UPDATE_HOLD_LIMIT_MS = 21599999;
const qint64 SELF_UPDATE_RECHECK_MS = 30000;
// Ten minutes in milliseconds. It replaces the configured interval when that is 15 minutes or more
// and a schedule is active, so a scheduled deployment does not wait for a long polling interval.
const qint64 SCHEDULE_DUE_MS = 600000;
const int SCHEDULE_INTERVAL_MINUTES = 15;

// Marks the stored credentials as read or not. The mirror lock is held from
// the load to the write, so credentials another process stores meanwhile are
// not overwritten with the old ones. True when the record was written.
// With loadInto, a record not read yet replaces the credentials that gateway
// holds, and it counts as read only once they were loaded.
bool markCredentialsRead(bool read, CKIVMetadataInterface* loadInto)
{
    CMirrorLock lock;
    bool ok = false;
    const HSharedPtr record = CHIntent::loadMetadata(CREDENTIALS_RECORD, ok);
    if (!record)
        return false;
    if (loadInto) {
        bool readOk = false;
        // Credentials already read are left alone. The false result also keeps the tick from
        // logging the flag change over and over.
        if (record->getBool(KEY_IS_READ, readOk) && readOk)
            return false;
        // Loaded before the flag is set: if the load fails, the record stays marked as unread and
        // the next tick tries again.
        const int loaded = loadInto->reloadZemCredentials();
        if (loaded != 0) {
            KIV_ERROR(QStringLiteral("Unable to load the stored Zem credentials (%1), trying again at the "
                                     "next poll")
                          .arg(loaded));
            return false;
        }
    }
    record->setBool(KEY_IS_READ, read);
    CHIntent::writeMetadata(record, CREDENTIALS_RECORD, ok);
    return ok;
}

// Keeps an exception inside one block of the tick, so the blocks after it still run and the
// service loop goes on. Captured variables keep whatever the block had assigned before it threw.
template <typename Block>
void guarded(Block block)
{
    try {
        block();
    } catch (const std::exception& error) {
        KIV_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        KIV_INFO(QStringLiteral("Unknown application error\n"));
    }
}

}  // namespace

bool CQVTOOLSApplication::setupSignalHandlers()
{
    return CProcessWait::setupSignalHandlers();
}

bool CQVTOOLSApplication::isStopRequested()
{
    return CProcessWait::isStopRequested();
}

void CQVTOOLSApplication::waitInterval()
{
    // Sets the pause between two ticks, not between two passes; serviceTick judges from its own
    // timer whether a pass is due. An interval of 30 gives a bound of 1800 ms. After a standard
    // exception 5 is used, giving 300 ms, and after another kind 0.
    qint64 minutes = 0;
    try {
        minutes = m_metadataInterface.getInteger(TOOL_NAMESPACE, KEY_POLLING_INTERVAL);
    } catch (const std::exception& error) {
        KIV_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(error.what())));
        minutes = 5;
    } catch (...) {
        KIV_INFO(QStringLiteral("Unknown application error\n"));
        minutes = 0;
    }
    // Minutes x 60, taken as milliseconds.
    waitOrStop(static_cast<int>(qBound<qint64>(INT_MIN, minutes * 60, INT_MAX)));
}

void CQVTOOLSApplication::waitOrStop(int boundMs)
{
    CProcessWait::waitOrStop(boundMs);
}

// Gives the time in milliseconds after which a pass is due. An interval of 30 gives 1800000, but
// 600000 with an active schedule; 5 gives 300000 with or without one. An interval of 0 is due at
// once, which serviceTick uses when a hold ends. The cast comes before the multiplication so that
// a large interval does not overflow an int.
qint64 CQVTOOLSApplication::passDueTime(int intervalMinutes, bool scheduleActive)
{
    if (intervalMinutes >= SCHEDULE_INTERVAL_MINUTES && scheduleActive)
        return SCHEDULE_DUE_MS;
    return static_cast<qint64>(intervalMinutes) * 60000;
}

// A status other than "None" decides alone: "InProgress" is true, and anything else, an empty text
// included, is false. With "None" the answer is put together from other values: the self-update
// flag must be set, there must be a queued task of the OS administrator or a request being
// installed, and the recorded process must still be the update manager.
bool CQVTOOLSApplication::isSelfUpdateInProgress()
{
    const QString status = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_SELF_UPDATE_STATUS);
    if (!sameText(status, QStringLiteral("None")))
        return sameText(status, QStringLiteral("InProgress"));
    if (!m_metadataInterface.getBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE))
        return false;
    const QString requestor = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR);
    const bool queued = m_metadataInterface.getInteger(TASK_QUEUE_NAMESPACE, KEY_TASK_COUNT) > 0 &&
                        sameText(requestor, REQUESTOR_OS_ADMINISTRATOR);
    if (!queued && !sameText(m_metadataInterface.getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS),
                             QStringLiteral("Installing")))
        return false;
    // The same check as the deploy finish's wait: only the update manager
    // holds the passes back, never a process that has its number since.
    const int pid = m_metadataInterface.getInteger(TOOL_NAMESPACE, KEY_UPDATE_MANAGER_PID);
    // A process number below 1 means none is recorded, and then no process is looked up.
    return pid >= 1 && CGlobal::isUpdateManagerProcess(pid);
}

// One round of the service loop: it picks up new credentials, updates the self-update hold, runs
// the pass on service start, and runs a later pass when its time has come. The interval and hold
// found by the first block steer the blocks after it. While the hold lasts no pass runs, but its
// timer keeps counting.
void CQVTOOLSApplication::serviceTick()
{
    // Comes first so that the reads and passes of this tick already use credentials stored by
    // another process since the last one.
    if (markCredentialsRead(true, &m_metadataInterface))
        KIV_INFO(QStringLiteral("Successfully set the isread flag to true"));
    initLocalDatabases();

    // Block A: the interval and the self-update hold.
    int interval = 2;
    guarded([&]() {
        try {
            interval = m_metadataInterface.getInteger(TOOL_NAMESPACE, KEY_POLLING_INTERVAL);
        } catch (...) {
            // Sets the fallback of 2 minutes before throwing on. The guard then logs the error and
            // leaves the block, so the hold stays as it was when the interval cannot be read.
            interval = 2;
            throw;
        }
        const bool inProgress = isSelfUpdateInProgress();
        if (!m_holdForSelfUpdate && inProgress) {
            // A QElapsedTimer has to be started before it can be restarted, so the first hold uses
            // start and later ones restart.
            if (m_selfUpdateTimerFresh) {
                m_selfUpdateTimer.start();
                m_selfUpdateTimerFresh = false;
            } else {
                m_selfUpdateTimer.restart();
            }
            m_holdForSelfUpdate = true;
            m_recheckTimer.start();
        } else if (m_holdForSelfUpdate &&
                   (!inProgress || m_selfUpdateTimer.elapsed() > SELF_UPDATE_HOLD_LIMIT_MS)) {
            m_holdForSelfUpdate = false;
        } else if (m_holdForSelfUpdate && m_recheckTimer.elapsed() >= SELF_UPDATE_RECHECK_MS) {
            // The values tested so far come from the mirror, which may be behind. While holding,
            // it is refreshed at most about once every 30 seconds, and the self-update is then
            // judged on the new values.
            m_metadataInterface.syncFromRIS(true, false, false, false);
            if (!isSelfUpdateInProgress()) {
                KIV_INFO(
                    QStringLiteral("Self update process is completed and KIV Service is going to resume the "
                                   "normal mode of operation"));
                m_holdForSelfUpdate = false;
                // An interval of 0 gives a due time of 0, so the pass runs in this same tick
                // instead of waiting out the rest of the interval.
                interval = 0;
            } else {
                KIV_INFO(QStringLiteral(
                    "Self update is in progress; waiting for completion before resuming normal "
                    "auto mode execution.\n"));
                // The pass timer stays: once the hold ends, a pass that has
                // come due meanwhile runs at once.
                m_recheckTimer.restart();
            }
        }
    });

    // Zero occurs only before the first tick has ended, because the value stored at the end of a
    // tick is the elapsed time plus one. That marks the service start without a flag of its own.
    if (m_elapsedSincePass == 0) {
        // Block B: the pass on service start.
        guarded([&]() {
            if (m_holdForSelfUpdate) {
                KIV_INFO(QStringLiteral("Self update is in progress; skipping automode execution\n"));
                return;
            }
            KIV_INFO(QStringLiteral("Running automode on service start\n"));
            printOsAndZemDetails();
            runAutoMode();
        });
        KIV_INFO(QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
        // Started even when the pass was skipped for a hold or ended with an exception, so the
        // timer is valid when it is read further down.
        m_passTimer.start();
    }

    const bool scheduleActive = m_metadataInterface.isScheduleActive();
    if (interval >= SCHEDULE_INTERVAL_MINUTES && scheduleActive)
        KIV_INFO(QStringLiteral(
                     "Polling interval is %1 and there is a schedule deploy pending, sync will happen in "
                     "every 10 minutes.")
                     .arg(interval));
    // Read now, not at the end of the last tick: a hold that ended in this
    // tick lets a pass that has come due run in it.
    const qint64 sincePass = m_elapsedSincePass == 0 ? 0 : m_passTimer.elapsed() + 1;
    // With an interval of 2 the due time is 120000 ms; 119999 ms on the timer plus one reaches it.
    // In the first tick the count is 0, so a positive interval does not trigger a second pass
    // right after the starting one.
    if (sincePass >= passDueTime(interval, scheduleActive)) {
        // Block C: the pass whose time has come. One held back stays due
        // (and is logged once) until the hold ends.
        bool ran = false;
        guarded([&]() {
            if (!m_holdForSelfUpdate || !m_heldPassLogged)
                KIV_INFO(QStringLiteral("Polling interval reached\n"));
            if (m_holdForSelfUpdate) {
                m_heldPassLogged = true;
                return;
            }
            // Set before the pass runs: a pass that throws still counts as run and restarts the
            // timer, so a lasting error is retried at the polling interval and not on each tick.
            ran = true;
            KIV_INFO(QStringLiteral("Running automode\n"));
            runAutoMode();
        });
        if (ran) {
            // Skipped for a held pass, whose time therefore stays exceeded; it runs in the first
            // tick after the hold ends.
            m_passTimer.restart();
            m_heldPassLogged = false;
        }
    }
    // The added one keeps the value above 0 even if no full millisecond has passed, as 0 stands
    // for the service start.
    m_elapsedSincePass = m_passTimer.elapsed() + 1;
}

// -- the auto-mode pass ----------------------------------------------------------------------

void CQVTOOLSApplication::runAutoMode()
{
    // Every pass writes a new log (the audit records gathered so far are
    // handed on first).
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->flush();
    // The old logger has to go before the new one is made, so that the lines from here on land in
    // the new log.
    CGlobal::destroyLogger();
    CGlobal::initGlobalLogger(QStringLiteral("kivservice"));

    // The session is refreshed before the first exchange with the processor in this pass.
    m_risAdapter.refreshSession();
    // When the recovery fails the pass ends here: no provider work and no deployment is done on a
    // half-finished initialisation. The file is tested again in the next pass.
    if (QFile::exists(kRecoveryFile) && recoverInitialisation() != 0) {
        if (CGlobal::globalLogger)
            CGlobal::globalLogger->flush();
        return;
    }
    // Comes before the mode is read, because it can create missing records, refresh the mirror or
    // import settings, all of which may change the mode.
    initProvider(true);
    const QString mode = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_MODE);
    setServiceState(sameText(mode, MODE_ON_DEMAND) ? QStringLiteral("Disabled") : QStringLiteral("Running"));
    m_metadataInterface.syncFromRIS(true, true, true, true);
    settleInterruptedRuns(true);
    // Asked only after the refresh and the settling of interrupted runs. Only the pending,
    // reboot-required and in-progress answers lead to autoDeploy; the others bring records up to
    // date or just log.
    const int updateMode = m_metadataInterface.checkZemQueuedUpdates();
    KIV_INFO(QStringLiteral("Mode of update is detected as %1.").arg(updateMode));
    if (m_offlineEnvironment)
        m_metadataInterface.readServerTaskSettings();

    switch (updateMode) {
        case CRISInterface::QueueEmpty:
            m_metadataInterface.syncYRToQVTools(true);
            KIV_INFO(QStringLiteral(
                "No action needed, firmware deployment request is empty and Zem queue is empty."));
            break;
        case CRISInterface::QueuedUpdatesOff:
            KIV_INFO(QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
            break;
        case CRISInterface::QueuedUpdatePending:
        case CRISInterface::QueuedUpdateRebootRequired:
        case CRISInterface::QueuedUpdateInProgress: {
            m_metadataInterface.syncYRToQVTools(true);
            const QString requestor = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR);
            // The reset comes before autoDeploy, which reads the request state and the requestor
            // to decide whether it may start.
            if (updateMode == CRISInterface::QueuedUpdatePending &&
                sameText(requestor, REQUESTOR_OS_ADMINISTRATOR))
                m_metadataInterface.resetRequestState();
            autoDeploy();
            break;
        }
        case CRISInterface::QueuedUpdateCompleted: {
            m_metadataInterface.syncYRToQVTools(true);
            KIV_INFO(QStringLiteral("No action needed, Zem queued firmware/software update is completed."));
            m_metadataInterface.setString(TOOL_NAMESPACE, KEY_LAST_BOOT_UPTIME, QStringLiteral("None"));
            const HSharedPtr options = m_metadataInterface.getHIntent(SETTINGS_NAMESPACE, KEY_REBOOT_OPTIONS);
            if (options) {
                bool ok = false;
                const QString action = options->getString(QStringLiteral("Action"), ok);
                // After a completed update, an action such as "Yes" is put back to "IfNeeded" with
                // a delay of 60 seconds and the standard message. "IfNeeded" and "No" are left as
                // they are, including their delay and message. The comparison is case-sensitive.
                if (action != QLatin1String("IfNeeded") && action != QLatin1String("No")) {
                    options->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
                    options->setLongLong(QStringLiteral("DelaySeconds"), 60);
                    options->setString(QStringLiteral("RebootMessage"),
                                       QStringLiteral("Rebooting this server"));
                    m_metadataInterface.setHIntent(SETTINGS_NAMESPACE, KEY_REBOOT_OPTIONS, options);
                }
            }
            break;
        }
        case CRISInterface::QueueUnreadable:
            // Without a known queue state nothing is copied or deployed; the next pass asks again.
            KIV_ERROR(QStringLiteral("Not able to determine the update mode"));
            break;
        default:
            break;
    }
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->flush();
}

void CQVTOOLSApplication::autoDeploy()
{
    // Starts a deployment for the service when both the mode and the request state permit it.
    // "autodeploy" runs the deploy command and "autodeployreboot" the deploy-and-reboot one;
    // "autostage" only logs a hint, and other modes are logged as errors. runAutoMode ignores the
    // outcome, so a failed deployment shows only in the logs.
    const QString mode = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_MODE);
    if (!mode.contains(QStringLiteral("auto"), Qt::CaseInsensitive)) {
        KIV_ERROR(QStringLiteral("Mode is not auto mode, exiting"));
        return;
    }
    if (sameText(mode, QStringLiteral("autostage"))) {
        KIV_INFO(QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        KIV_INFO(QStringLiteral(
            "Execute deploy or deployreboot command to deploy the components in the task queue or "
            "change the auto mode to autodeploy or autodeployreboot."));
        return;
    }
    const bool deployReboot = sameText(mode, QStringLiteral("autodeployreboot"));
    if (!deployReboot && !sameText(mode, QStringLiteral("autodeploy"))) {
        KIV_ERROR(QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return;
    }
    // The queued-update argument is true because runAutoMode comes here only for the three queue
    // states that hold an unfinished update.
    CCommandExecutorFactory factory(&m_metadataInterface, &m_risAdapter, &m_risInterface, true,
                                    m_offlineEnvironment, false, true, CApplicationOperations::instance());
    const QString state = m_metadataInterface.getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    const QString requestor = m_metadataInterface.getString(TOOL_NAMESPACE, KEY_OPERATION_REQUESTOR);
    // A request of the OS administrator may start in any state. For another requestor the state
    // must be Staged, Installing or Scheduled. InstalledPendingReboot is enough only in the
    // "autodeployreboot" mode; in "autodeploy" mode it is logged and left alone.
    const bool allowed =
        sameText(requestor, REQUESTOR_OS_ADMINISTRATOR) || sameText(state, QStringLiteral("Staged")) ||
        sameText(state, QStringLiteral("Installing")) || sameText(state, QStringLiteral("Scheduled")) ||
        (deployReboot && sameText(state, QStringLiteral("InstalledPendingReboot")));
    if (!allowed) {
        KIV_INFO(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment")
                     .arg(requestor, state));
        return;
    }
    HIntentList parameters;
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(deployReboot ? CCommand::CMD_DEPLOY_REBOOT : CCommand::CMD_DEPLOY, parameters,
                                executor, false))
        return;
    KIV_INFO(QStringLiteral("Performing deployment\n"));
    executor->execute();
}

// Records the service's state, writing it only when it differs from the stored one, so repeated
// passes do not rewrite the same value. The stored credentials are loaded first, ahead of a write
// that may go to the processor.
void CQVTOOLSApplication::setServiceState(const QString& state)
{
    m_metadataInterface.loadZemCredentials();
    if (!sameText(m_metadataInterface.getString(TOOL_NAMESPACE, KEY_SERVICE_STATE), state))
        m_metadataInterface.setString(TOOL_NAMESPACE, KEY_SERVICE_STATE, state);
    // When the service stops, the credentials are marked as unread, so the first tick of the next
    // service process loads them again. No gateway is passed here, so the flag is simply written.
    if (state == QLatin1String("Stopped") && markCredentialsRead(false, nullptr))
        KIV_INFO(QStringLiteral("Successfully set the isread flag to false"));
}
