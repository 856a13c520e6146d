/*
 * Turns a command id and its parsed options into the executor that carries the command out,
 * together with the executors it hands work on to. createExecutor is the switchboard: it reads the
 * options, for two deploy commands also records the verify choice, and calls the helpers that wire
 * the objects up. Executors that must act on the same service share one service manager, passed
 * from helper to helper as a shared pointer. Nothing is executed here, but the verify field is
 * written during creation, so asking for a deploy executor already changes stored state. Two
 * further entry points build the executors that complete an interrupted deploy finish or
 * verification.
 */
#include "factory/commandexecutorfactory.h"

#include <QCoreApplication>
#include <stdexcept>

#include "commandline/command.h"
#include "commands/addcertificatecommandexecutor.h"
#include "commands/clearstagingdirectorycommandexecutor.h"
#include "commands/clearzemcredscommandexecutor.h"
#include "commands/deletecertificatecommandexecutor.h"
#include "commands/deregistercommandexecutor.h"
#include "commands/helpcommandexecutor.h"
#include "commands/isselfupdatecommandexecutor.h"
#include "commands/qvtoolslinuxservicemanager.h"
#include "commands/rebootcommandexecutor.h"
#include "commands/registercommandexecutor.h"
#include "commands/registerprovidercommandexecutor.h"
#include "commands/startcommandexecutor.h"
#include "commands/stopcommandexecutor.h"
#include "commands/versioncommandexecutor.h"
#include "configuration/configurecommandexecutor.h"
#include "configuration/exportconfigcommandexecutor.h"
#include "configuration/importconfigcommandexecutor.h"
#include "configuration/importconfigfromtavcommandexecutor.h"
#include "configuration/importkeyscommandexecutor.h"
#include "configuration/setcommandexecutor.h"
#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "deploy/installcommandexecutor.h"
#include "deploy/installfinishcommandexecutor.h"
#include "deploy/verifycommandexecutor.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "queued/zemqueuedupdateexecutor.h"
#include "records/kivmetadatainterface.h"
#include "reports/quenlostatuscommandexecutor.h"
#include "reports/statuscommandexecutor.h"
#include "rest/risinterface.h"
#include "staging/stagecommandexecutor.h"
#include "verification/securityutilitylinux.h"

namespace {

// The key under TOOL_NAMESPACE that both deploy variants write before their chain is built. The
// two values after it are stored with exactly this spelling, while the option names below them are
// matched without regard to case.
const QString KEY_VERIFY = QStringLiteral("Verify");
const QString VERIFY_AUTO = QStringLiteral("autoVerify");
const QString VERIFY_NONE = QStringLiteral("noAutoVerify");
const QString OPTION_NO_AUTO_VERIFY = QStringLiteral("noautoverify");
const QString OPTION_OFFLINE_HIGH_SECURITY = QStringLiteral("offlinehighsecurity");
const QString OPTION_RETURN_CODE = QStringLiteral("kivreturncode");
const QString OPTION_FORCE = QStringLiteral("force");
const QString OPTION_SHORT = QStringLiteral("short");
const QString BACKUP_NAME = QStringLiteral("backup_cfg.dat");
const QString BACKUP_PATH = QStringLiteral("/opt/kiv/vital/backup_cfg.dat");

// Gives a null string for a null parameter or one whose name cannot be read, so callers can
// compare the result without checking the pointer first.
QString parameterName(const HSharedPtr& parameter)
{
    if (!parameter)
        return QString();
    bool ok = false;
    const QString name = parameter->getString(QStringLiteral("parameter_name"), ok);
    return ok ? name : QString();
}

// Case is ignored, so "Force" and "FORCE" both match "force". A parameter without a readable name
// matches none of the options, since they all have non-empty names.
bool isNamed(const HSharedPtr& parameter, const QString& name)
{
    return parameterName(parameter).compare(name, Qt::CaseInsensitive) == 0;
}

}  // namespace

// The pointers are stored without a null check. createExecutor calls through the RIS interface for
// DEPLOY and STATUS and through the metadata for DEPLOYREBOOT, so both must be valid by then. The
// run flags are fixed here and shape every executor this factory makes.
CCommandExecutorFactory::CCommandExecutorFactory(CKIVMetadataInterface* metadata, CRISAdapter* risAdapter,
                                                 CRISInterface* risInterface, bool backgroundRun,
                                                 bool offlineEnvironment, bool silentRun,
                                                 bool zemQueuedUpdate, CCommandOperations* operations)
    : m_risAdapter(risAdapter),
      m_risInterface(risInterface),
      m_metadata(metadata),
      m_backgroundRun(backgroundRun),
      m_offlineEnvironment(offlineEnvironment),
      m_silentRun(silentRun),
      m_zemQueuedUpdate(zemQueuedUpdate),
      m_operations(operations)
{
}

CCommandExecutorFactory::~CCommandExecutorFactory() = default;

// Returns true with executor set, or false with executor left as it was. An id without a case
// throws std::runtime_error instead, so callers have to handle both ways of failing. The result is
// gathered in a local pointer and handed over only at the end.
bool CCommandExecutorFactory::createExecutor(int id, HIntentList& parameters,
                                             CCommandExecutorSharedPtr& executor, bool installerRun)
{
    CCommandExecutorSharedPtr made;
    switch (id) {
        // Both options are found wherever they stand in the list. With "noautoverify" the field
        // becomes "noAutoVerify", without it "autoVerify"; with "offlinehighsecurity" the verify
        // choice is read but has no effect.
        case CCommand::CMD_DEPLOY: {
            bool noAutoVerify = false;
            bool offlineHighSecurity = false;
            readDeployOptions(parameters, noAutoVerify, offlineHighSecurity);
            if (offlineHighSecurity) {
                // The high-security offline deploy alone, no verify field.
                made = CCommandExecutorSharedPtr(new CHighSecurityOfflineDeployCommandExecutor(
                    m_backgroundRun, m_silentRun, m_metadata, m_offlineEnvironment));
                break;
            }
            // Comes before the chain is built, so the stored choice is already in place when the
            // executor runs.
            writeDeployVerifyField(noAutoVerify);
            made = m_zemQueuedUpdate ? createZemQueuedUpdateChain() : createInstallChain();
            break;
        }
        // A deploy with the reboot already requested: the chain gets rebootRequested true, so its
        // reboot executor does not ask for confirmation. Offline is passed as false whatever
        // m_offlineEnvironment says, unlike plain DEPLOY.
        case CCommand::CMD_DEPLOY_REBOOT:
            writeDeployRebootVerifyField(parameters);
            if (m_zemQueuedUpdate)
                made = newZemQueuedUpdateExecutor(true, false, QString());
            else
                made = newInstallChain(true, false).install;
            break;
        // The return code is taken only when "kivreturncode" is the first parameter. In all other
        // cases the text "1" is passed on, so a finish started without a code does not look like
        // one that reported a result of its own.
        case CCommand::CMD_DEPLOY_FINISH: {
            const QString returnCode =
                firstParameterValue(parameters, OPTION_RETURN_CODE, QStringLiteral("1"));
            if (m_zemQueuedUpdate)
                made = newZemQueuedUpdateExecutor(false, false, returnCode);
            else
                made = newInstallFinishExecutor(returnCode);
            break;
        }
        // Refused before anything is built when the factory was not set up for queued updates. The
        // fallback is a null string here, not the "1" of the deploy finish, so the executor can
        // tell that no code was given.
        case CCommand::CMD_ZEM_QUEUED_UPDATE:
            if (!m_zemQueuedUpdate)
                return false;
            made = newZemQueuedUpdateExecutor(false, false,
                                              firstParameterValue(parameters, OPTION_RETURN_CODE, QString()));
            break;
        // The kind of status executor is settled now, by whether a queued update is in progress at
        // this moment. If that changes between creation and execution, the executor already chosen
        // stays in use.
        case CCommand::CMD_STATUS: {
            const bool serverSettings = someParameterIs(parameters, QStringLiteral("serversettings"));
            if (m_risInterface->isQueuedUpdateInProgress())
                made = CCommandExecutorSharedPtr(new CQuenloStatusCommandExecutor(
                    m_backgroundRun, m_silentRun, m_metadata, m_offlineEnvironment, serverSettings));
            else
                made = CCommandExecutorSharedPtr(new CStatusCommandExecutor(
                    m_backgroundRun, m_silentRun, m_metadata, m_offlineEnvironment, serverSettings));
            break;
        }
        // The clear-staging executor is made as a chained run and follows the queued-update flag,
        // unlike the one for the CLEARSTAGING command, which gets false for both.
        case CCommand::CMD_STAGE:
            made = CCommandExecutorSharedPtr(
                new CStageCommandExecutor(m_backgroundRun, m_silentRun, m_risAdapter, m_metadata,
                                          newClearStagingExecutor(true, m_zemQueuedUpdate, m_silentRun),
                                          QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()),
                                          m_offlineEnvironment, m_zemQueuedUpdate));
            break;
        // The stand-alone verification keeps the reboot test (skipRebootCheck false), whereas the
        // one chained into a deployment skips it. "force" counts at any position here, while
        // ACTIVATE accepts it only as the first option.
        case CCommand::CMD_VERIFY:
            made = newVerifyExecutor(newServiceManager(), false,
                                     someParameterIs(parameters, QStringLiteral("force")));
            break;
        case CCommand::CMD_CONFIGURE:
            made = CCommandExecutorSharedPtr(new CConfigureCommandExecutor(
                m_backgroundRun, m_silentRun, parameters, m_metadata, m_risInterface, m_risAdapter,
                m_offlineEnvironment, someParameterIs(parameters, QStringLiteral("serversettings"))));
            break;
        case CCommand::CMD_IMPORT_KEYS:
            made = CCommandExecutorSharedPtr(new CImportKeysCommandExecutor(
                m_backgroundRun, m_silentRun, m_metadata, m_risInterface,
                QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()), parameters));
            break;
        case CCommand::CMD_HELP:
            made.reset(new CHelpCommandExecutor(m_backgroundRun, m_silentRun, m_metadata));
            break;
        // The service manager is made first because the register executor and the start executor
        // inside it must work on the same one. Registration is not forced and the service start is
        // not skipped, the reverse of the register executor in a deploy chain.
        case CCommand::CMD_REGISTER: {
            const CQVToolsServiceManagerSharedPtr serviceManager = newServiceManager();
            made = newRegisterExecutor(serviceManager, newStartExecutor(serviceManager, m_silentRun), false,
                                       false, m_silentRun);
            break;
        }
        // removeProvider is true only for this command; the deregister executors chained into SET
        // and the verification leave the provider alone. Lock files go only when the installer
        // made the call.
        case CCommand::CMD_DEREGISTER:
            made = newDeregisterExecutor(newServiceManager(), true, installerRun, m_silentRun);
            break;
        case CCommand::CMD_CLEAR_STAGING:
            made = newClearStagingExecutor(false, false, m_silentRun);
            break;
        case CCommand::CMD_ACTIVATE:
            // Confirmed unless "force" is the first option.
            made = newRebootExecutor(!firstParameterIs(parameters, OPTION_FORCE), m_zemQueuedUpdate,
                                     m_silentRun);
            break;
        case CCommand::CMD_STOP:
            made = newStopExecutor(newServiceManager(), m_silentRun);
            break;
        case CCommand::CMD_START:
            made = newStartExecutor(newServiceManager(), m_silentRun);
            break;
        case CCommand::CMD_VERSION:
            made.reset(new CVersionCommandExecutor(m_backgroundRun, m_silentRun, m_metadata,
                                                   firstParameterIs(parameters, OPTION_SHORT)));
            break;
        case CCommand::CMD_IS_SELF_UPDATE:
            made.reset(new CIsSelfUpdateCommandExecutor(m_backgroundRun, m_silentRun, m_metadata));
            break;
        case CCommand::CMD_CLEAR_ZEM_CREDS:
            made.reset(new CClearZEMCredsCommandExecutor(m_backgroundRun, m_silentRun, m_metadata));
            break;
        case CCommand::CMD_ADD_CERTIFICATE:
            made.reset(new CAddCertificateCommandExecutor(m_backgroundRun, m_silentRun, m_metadata,
                                                          m_risAdapter, parameters));
            break;
        case CCommand::CMD_CLEAR_CERTIFICATE:
            made.reset(new CDeleteCertificateCommandExecutor(m_backgroundRun, m_silentRun, m_metadata,
                                                             m_risAdapter));
            break;
        case CCommand::CMD_SET:
            made = newSetExecutor(parameters, m_silentRun, false);
            break;
        case CCommand::CMD_EXPORT_CONFIG:
            made = CCommandExecutorSharedPtr(new CExportConfigCommandExecutor(
                m_backgroundRun, m_silentRun, false, m_metadata, parameters, false));
            break;
        case CCommand::CMD_IMPORT_CONFIG: {
            // Applied by SET as an import; the settings come from the file.
            // A user's file goes in whole or not at all; the program's own
            // restores of its backups run silent and keep what they can.
            const CCommandExecutorSharedPtr set = newSetExecutor(HIntentList(), m_silentRun, true);
            // The import flags have to be set on the SET executor before it is handed to the
            // import executor, which afterwards holds it only as a general command executor.
            if (set) {
                // The cast relies on newSetExecutor building a CSetCommandExecutor. If that helper
                // ever returns another type, this cast and the one in the TAV import must change
                // with it, because static_cast does not check.
                auto* setExecutor = static_cast<CSetCommandExecutor*>(set.data());
                if (m_silentRun)
                    setExecutor->setImportSource(CSetCommandExecutor::OwnBackup);
                else
                    setExecutor->setAllOrNothing(true);
            }
            made = CCommandExecutorSharedPtr(new CImportConfigCommandExecutor(
                m_backgroundRun, m_silentRun, m_metadata, parameters, set,
                someParameterIs(parameters, QStringLiteral("importeverything")), m_offlineEnvironment));
            break;
        }
        // The literal true takes the place of m_silentRun for both executors, so an import started
        // without the silent flag still runs silently. The source is marked as BundleFile, where
        // the plain import marks OwnBackup or asks for all or nothing.
        case CCommand::CMD_IMPORT_CONFIG_FROM_TAV: {
            // Always silent, its SET executor as well; the bundle's flags are
            // added to the administrator's.
            const CCommandExecutorSharedPtr set = newSetExecutor(HIntentList(), true, true);
            if (set)
                static_cast<CSetCommandExecutor*>(set.data())
                    ->setImportSource(CSetCommandExecutor::BundleFile);
            made = CCommandExecutorSharedPtr(new CImportConfigFromTAVCommandExecutor(
                m_backgroundRun, true, m_metadata, m_risAdapter, m_risInterface, parameters, set));
            break;
        }
        // Throws rather than returning false, which keeps an id this switch does not know apart
        // from a command that is merely unavailable in the current setup.
        default:
            throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    }
    // The helper that can return null is newZemQueuedUpdateExecutor, when queued updates are off.
    // A new case whose helper may decline ends here as well, with a log entry and no change to the
    // caller's pointer.
    if (!made) {
        KIV_INFO(QStringLiteral("No executor for command %1 in this build; not created").arg(id));
        return false;
    }
    executor = made;
    return true;
}

// Only the install executor leaves this method. The other members of the chain live on through the
// shared pointers that were passed to its constructor.
CCommandExecutorSharedPtr CCommandExecutorFactory::createInstallChain()
{
    return newInstallChain(false, m_offlineEnvironment).install;
}

// Builds the executors of a deployment from the inside out, because the install executor takes the
// finished ones in its constructor. With rebootRequested false the reboot is confirmed first; with
// true it is not. The stage executor is reachable only through install, while the other parts are
// also returned so that the deploy finish can use the same objects.
CCommandExecutorFactory::InstallChain CCommandExecutorFactory::newInstallChain(bool rebootRequested,
                                                                               bool offline)
{
    // DEPLOY: STG(offline, false), RBT(true, false), INS(false, offline);
    // DEPLOYREBOOT and the deploy finish: STG(false, false), RBT(false,
    // false), INS(true, false).
    InstallChain chain;
    // One security utility serves both staging and installing, and the deploy finish receives it
    // too through the chain. The verification does not share it: newVerifyExecutor makes its own.
    const QSharedPointer<CSecurityUtility> securityUtility(new CSecurityUtilityLinux());
    chain.securityUtility = securityUtility;
    const CCommandExecutorSharedPtr stage(new CStageCommandExecutor(
        m_backgroundRun, m_silentRun, m_risAdapter, m_metadata,
        newClearStagingExecutor(true, false, m_silentRun), securityUtility, offline, false));
    chain.reboot = newRebootExecutor(!rebootRequested, false, m_silentRun);
    // Has to exist before the register and verify executors, since both act on this one service
    // manager; the verification passes it on to its deregister executor as well.
    chain.serviceManager = newServiceManager();
    // The two true values force the registration and skip the service start. A start executor is
    // still supplied because the constructor takes one.
    chain.registerService = newRegisterExecutor(
        chain.serviceManager, newStartExecutor(chain.serviceManager, m_silentRun), true, true, m_silentRun);
    // No reboot lies between the deployment and this verification, so the reboot test is skipped;
    // testing for one here would find none and leave the request unactivated.
    chain.verify = newVerifyExecutor(chain.serviceManager, true, false);
    chain.install = CCommandExecutorSharedPtr(new CInstallCommandExecutor(
        m_backgroundRun, m_silentRun, m_metadata, m_risAdapter, m_risInterface, stage, chain.reboot,
        chain.registerService, chain.verify, securityUtility, rebootRequested, offline, m_operations));
    return chain;
}

// Uses the chain with the reboot already requested and not offline, so the follow-up reboot is not
// confirmed. The chain's install executor is passed along with its reboot, register and verify
// executors, so all of them refer to the same objects.
CCommandExecutorSharedPtr CCommandExecutorFactory::newInstallFinishExecutor(const QString& returnCode,
                                                                            bool initializeFirst)
{
    const InstallChain chain = newInstallChain(true, false);
    return CCommandExecutorSharedPtr(new CInstallFinishCommandExecutor(
        m_backgroundRun, m_silentRun, m_metadata, m_risAdapter, m_risInterface, chain.reboot,
        chain.registerService, chain.verify, newRegisterProviderExecutor(m_silentRun), chain.install,
        returnCode, initializeFirst, m_operations, chain.securityUtility));
}

// Same executor as DEPLOYFINISH without a return code, hence the "1", but with initializeFirst
// false. It does not go through createExecutor, so no options are read.
CCommandExecutorSharedPtr CCommandExecutorFactory::createInterruptedFinish()
{
    return newInstallFinishExecutor(QStringLiteral("1"), false);
}

// A verification with the reboot test kept and no force, switched to completing mode before anyone
// can run it. In that mode its execute may return NoResults, which callers must expect.
CCommandExecutorSharedPtr CCommandExecutorFactory::createInterruptedVerification()
{
    const CCommandExecutorSharedPtr made = newVerifyExecutor(newServiceManager(), false, false);
    // The static cast holds because newVerifyExecutor builds a CVerifyCommandExecutor. It yields a
    // second shared pointer to the same object, so the setting applies to the executor returned
    // below.
    made.staticCast<CVerifyCommandExecutor>()->setCompletingInterruptedRun(true);
    return made;
}

// The counterpart of createInstallChain for queued updates: it passes on the offline setting and
// no return code. The result is null when the factory was not set up for queued updates.
CCommandExecutorSharedPtr CCommandExecutorFactory::createZemQueuedUpdateChain()
{
    return newZemQueuedUpdateExecutor(false, m_offlineEnvironment, QString());
}

// Serves DEPLOY, DEPLOYREBOOT, the deploy finish and the queued-update command, which differ only
// in these three arguments. The reboot executor never asks for confirmation, whatever
// rebootRequested is, and the staging directory is cleared as a chained run.
CCommandExecutorSharedPtr CCommandExecutorFactory::newZemQueuedUpdateExecutor(bool rebootRequested,
                                                                              bool offline,
                                                                              const QString& returnCodeText)
{
    if (!m_zemQueuedUpdate)
        return CCommandExecutorSharedPtr();
    const QSharedPointer<CSecurityUtility> securityUtility(new CSecurityUtilityLinux());
    const CCommandExecutorSharedPtr clearStaging = newClearStagingExecutor(true, true, m_silentRun);
    const CCommandExecutorSharedPtr reboot = newRebootExecutor(false, true, m_silentRun);
    return CCommandExecutorSharedPtr(
        new CZEMQueuedUpdateExecutor(m_backgroundRun, m_silentRun, m_metadata, m_risAdapter, clearStaging,
                                     reboot, securityUtility, rebootRequested, offline, returnCodeText));
}

// The deregister executor gets the same service manager as the verification, so removing the
// service after an on-demand run concerns the one the verification used. It keeps the provider and
// the lock files.
CCommandExecutorSharedPtr CCommandExecutorFactory::newVerifyExecutor(
    CQVToolsServiceManagerSharedPtr serviceManager, bool skipRebootCheck, bool force)
{
    return CCommandExecutorSharedPtr(new CVerifyCommandExecutor(
        m_backgroundRun, m_silentRun, m_metadata,
        newDeregisterExecutor(serviceManager, false, false, m_silentRun), serviceManager, skipRebootCheck,
        force, QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux())));
}

// silentRun is a parameter because the TAV import needs silence even when the factory's own flag
// is off; it reaches the register, start and deregister executors too. fromImport tells SET that
// its settings come from an import, in which case the callers pass an empty parameter list.
CCommandExecutorSharedPtr CCommandExecutorFactory::newSetExecutor(const HIntentList& parameters,
                                                                  bool silentRun, bool fromImport)
{
    const QString applicationPath = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                                 : QStringLiteral("/opt/kiv/bin/kiv");
    // A mode change registers the service and starts it, or stops it and
    // deregisters it; one service manager for both.
    const CQVToolsServiceManagerSharedPtr serviceManager = newServiceManager();
    const CCommandExecutorSharedPtr registerExecutor = newRegisterExecutor(
        serviceManager, newStartExecutor(serviceManager, silentRun), false, false, silentRun);
    const CCommandExecutorSharedPtr deregisterExecutor =
        newDeregisterExecutor(serviceManager, false, false, silentRun);
    // The backup export is made here so that SET has it at hand; it writes to the fixed path that
    // belongs to BACKUP_NAME and is silent even when SET itself is not.
    return CCommandExecutorSharedPtr(new CSetCommandExecutor(
        m_backgroundRun, silentRun, m_metadata, parameters, registerExecutor, deregisterExecutor,
        createBackupExportExecutor(m_backgroundRun, true, BACKUP_NAME, m_metadata, false), applicationPath,
        fromImport));
}

// Each call makes a new manager. Executors that are to share one must be given the same pointer,
// not call this separately.
CQVToolsServiceManagerSharedPtr CCommandExecutorFactory::newServiceManager() const
{
    return CQVToolsServiceManagerSharedPtr(new CQVToolsLinuxServiceManager(m_risInterface));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::newStartExecutor(
    const CQVToolsServiceManagerSharedPtr& serviceManager, bool silent) const
{
    return CCommandExecutorSharedPtr(new CStartCommandExecutor(m_backgroundRun, silent, serviceManager,
                                                               m_metadata, m_risAdapter, m_zemQueuedUpdate));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::newStopExecutor(
    const CQVToolsServiceManagerSharedPtr& serviceManager, bool silent) const
{
    return CCommandExecutorSharedPtr(
        new CStopCommandExecutor(m_backgroundRun, silent, serviceManager, m_risAdapter, m_metadata));
}

// forceRegistration and skipServiceStart are independent: REGISTER and SET pass false for both,
// the deploy chain true for both.
CCommandExecutorSharedPtr CCommandExecutorFactory::newRegisterExecutor(
    const CQVToolsServiceManagerSharedPtr& serviceManager, const CCommandExecutorSharedPtr& startExecutor,
    bool forceRegistration, bool skipServiceStart, bool silent) const
{
    // No application object, no path of its own (a test program, say).
    const QString servicePath =
        QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    return CCommandExecutorSharedPtr(new CRegisterCommandExecutor(m_backgroundRun, silent, serviceManager,
                                                                  startExecutor, servicePath, m_metadata,
                                                                  forceRegistration, skipServiceStart));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::newDeregisterExecutor(
    const CQVToolsServiceManagerSharedPtr& serviceManager, bool removeProvider, bool deleteLockFiles,
    bool silent) const
{
    return CCommandExecutorSharedPtr(new CDeregisterCommandExecutor(
        m_backgroundRun, silent, serviceManager, m_risAdapter, m_metadata, removeProvider, deleteLockFiles));
}

// chainedRun is true when the clearing is a step of staging or of a queued update, and false when
// it was asked for as a command of its own.
CCommandExecutorSharedPtr CCommandExecutorFactory::newClearStagingExecutor(bool chainedRun,
                                                                           bool zemQueuedUpdate,
                                                                           bool silent) const
{
    return CCommandExecutorSharedPtr(new CClearStagingDirectoryCommandExecutor(
        m_backgroundRun, silent, m_metadata, chainedRun, zemQueuedUpdate));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::newRebootExecutor(bool confirmReboot, bool zemQueuedUpdate,
                                                                     bool silent) const
{
    return CCommandExecutorSharedPtr(
        new CRebootCommandExecutor(m_backgroundRun, silent, m_metadata, confirmReboot, zemQueuedUpdate));
}

CCommandExecutorSharedPtr CCommandExecutorFactory::newRegisterProviderExecutor(bool silent) const
{
    return CCommandExecutorSharedPtr(
        new CRegisterProviderCommandExecutor(m_backgroundRun, silent, m_metadata));
}

// Only ever sets the flags to true, so the caller must start them as false. Unknown options are
// passed over without an error.
void CCommandExecutorFactory::readDeployOptions(const HIntentList& parameters, bool& noAutoVerify,
                                                bool& offlineHighSecurity)
{
    if (someParameterIs(parameters, OPTION_NO_AUTO_VERIFY))
        noAutoVerify = true;
    if (someParameterIs(parameters, OPTION_OFFLINE_HIGH_SECURITY))
        offlineHighSecurity = true;
}

// Writes through the RIS interface, while the DEPLOYREBOOT variant goes through the metadata. Zero
// means success; any other result is not passed back, and the deploy executor is built all the
// same.
void CCommandExecutorFactory::writeDeployVerifyField(bool noAutoVerify)
{
    const QString value = noAutoVerify ? VERIFY_NONE : VERIFY_AUTO;
    // Needed only as an argument of the call; its content is not used afterwards.
    QString etag;
    if (m_risInterface->setString(TOOL_NAMESPACE, KEY_VERIFY, value, etag) == 0)
        KIV_INFO(QStringLiteral("successfully set verify field to %1\n").arg(value));
}

// Looks at the first parameter only. An empty list stores "autoVerify" and a leading
// "noautoverify" stores "noAutoVerify"; with anything else in front, the field keeps its earlier
// value.
void CCommandExecutorFactory::writeDeployRebootVerifyField(const HIntentList& parameters)
{
    QString value;
    if (parameters.isEmpty())
        value = VERIFY_AUTO;
    else if (firstParameterIs(parameters, OPTION_NO_AUTO_VERIFY))
        value = VERIFY_NONE;
    else
        return;
    if (m_metadata->setString(TOOL_NAMESPACE, KEY_VERIFY, value) != 0)
        return;
    // Only the log text is lowered: the field holds "noAutoVerify" while the message says
    // "noautoverify".
    QString text = QStringLiteral("successfully set verify field to %1").arg(value.toLower());
    if (m_zemQueuedUpdate)
        text += QLatin1Char('\n');
    KIV_INFO(text);
}

// Works from its arguments alone and uses none of the factory's own flags or pointers, so the
// caller decides on the background flag and the metadata. The run is silent in every case.
CCommandExecutorSharedPtr CCommandExecutorFactory::createBackupExportExecutor(bool backgroundRun,
                                                                              bool backupExport,
                                                                              const QString& name,
                                                                              CKIVMetadataInterface* metadata,
                                                                              bool includeSelfUpdateState)
{
    return CCommandExecutorSharedPtr(new CExportConfigCommandExecutor(
        backgroundRun, true, backupExport, metadata, backupExportParameters(name), includeSelfUpdateState));
}

// The name of the configuration backup is compared exactly and leads to its fixed path; other
// names are placed in the log directory.
QString CCommandExecutorFactory::backupExportPath(const QString& name)
{
    if (name == BACKUP_NAME)
        return BACKUP_PATH;
    // A log directory that does not exist has no canonical path; its plain
    // one keeps the file from landing in the root directory.
    QString directory = CGlobal::logDirectory.canonicalPath();
    if (directory.isEmpty())
        directory = CGlobal::logDirectory.absolutePath();
    return directory + QLatin1Char('/') + name;
}

// Imitates a command line that names the target file, so the export executor reads its path the
// same way for a backup as for a user's export. The list holds this single parameter.
HIntentList CCommandExecutorFactory::backupExportParameters(const QString& name)
{
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    parameter->setString(QStringLiteral("parameter_value"), backupExportPath(name));
    parameter->setInt(QStringLiteral("parameter_index"), -1);
    return HIntentList{parameter};
}

// For options that count only in the leading position. An empty list gives false, which also keeps
// first() from being called on it.
bool CCommandExecutorFactory::firstParameterIs(const HIntentList& parameters, const QString& name)
{
    return !parameters.isEmpty() && isNamed(parameters.first(), name);
}

// For options that may stand anywhere. Repeating an option changes nothing, since the first match
// ends the search.
bool CCommandExecutorFactory::someParameterIs(const HIntentList& parameters, const QString& name)
{
    for (const HSharedPtr& parameter : parameters) {
        if (isNamed(parameter, name))
            return true;
    }
    return false;
}

// The fallback is returned when the list is empty, when another option comes first, or when the
// value cannot be read. A value that was read is trimmed, so " 7 " becomes "7"; one made only of
// blanks becomes empty and does not turn into the fallback.
QString CCommandExecutorFactory::firstParameterValue(const HIntentList& parameters, const QString& name,
                                                     const QString& fallback)
{
    if (!firstParameterIs(parameters, name))
        return fallback;
    bool ok = false;
    const QString value = parameters.first()->getString(QStringLiteral("parameter_value"), ok);
    return ok ? value.trimmed() : fallback;
}
