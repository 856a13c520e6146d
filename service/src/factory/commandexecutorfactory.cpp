#include "factory/commandexecutorfactory.h"

#include <stdexcept>

#include "commandline/command.h"
#include "commands/qvtoolslinuxservicemanager.h"
#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "deploy/verifycommandexecutor.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "reports/quenlostatuscommandexecutor.h"
#include "reports/statuscommandexecutor.h"
#include "rest/risinterface.h"

namespace {

const QString KEY_VERIFY = QStringLiteral("Verify");
const QString VERIFY_AUTO = QStringLiteral("autoVerify");
const QString VERIFY_NONE = QStringLiteral("noAutoVerify");
const QString OPTION_NO_AUTO_VERIFY = QStringLiteral("noautoverify");
const QString OPTION_OFFLINE_HIGH_SECURITY = QStringLiteral("offlinehighsecurity");
const QString OPTION_RETURN_CODE = QStringLiteral("kivreturncode");
const QString BACKUP_NAME = QStringLiteral("backup_cfg.dat");
const QString BACKUP_PATH = QStringLiteral("/opt/kiv/vital/backup_cfg.dat");

QString parameterName(const HSharedPtr& parameter)
{
    if (!parameter)
        return QString();
    bool ok = false;
    const QString name = parameter->getString(QStringLiteral("parameter_name"), ok);
    return ok ? name : QString();
}

bool isNamed(const HSharedPtr& parameter, const QString& name)
{
    return parameterName(parameter).compare(name, Qt::CaseInsensitive) == 0;
}

}  // namespace

CCommandExecutorFactory::CCommandExecutorFactory(CKIVMetadataInterface* metadata, CRISAdapter* risAdapter,
                                                 CRISInterface* risInterface, bool backgroundRun,
                                                 bool offlineEnvironment, bool silentRun,
                                                 bool zemQueuedUpdate)
    : m_risAdapter(risAdapter),
      m_risInterface(risInterface),
      m_metadata(metadata),
      m_backgroundRun(backgroundRun),
      m_offlineEnvironment(offlineEnvironment),
      m_silentRun(silentRun),
      m_zemQueuedUpdate(zemQueuedUpdate)
{
}

CCommandExecutorFactory::~CCommandExecutorFactory() = default;

bool CCommandExecutorFactory::createExecutor(int id, HIntentList& parameters,
                                             CCommandExecutorSharedPtr& executor, bool installerRun)
{
    Q_UNUSED(installerRun);
    CCommandExecutorSharedPtr made;
    switch (id) {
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
            writeDeployVerifyField(noAutoVerify);
            made = m_zemQueuedUpdate ? createZemQueuedUpdateChain() : createInstallChain();
            break;
        }
        case CCommand::CMD_DEPLOY_REBOOT:
            writeDeployRebootVerifyField(parameters);
            if (m_zemQueuedUpdate)
                made = newZemQueuedUpdateExecutor(true, false, QString());
            // Otherwise the install chain with STG(false, false), RBT(false,
            // false) and INS(true, false).
            break;
        case CCommand::CMD_ZEM_QUEUED_UPDATE:
            if (!m_zemQueuedUpdate)
                return false;
            made = newZemQueuedUpdateExecutor(false, false,
                                              firstParameterValue(parameters, OPTION_RETURN_CODE, QString()));
            break;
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
        case CCommand::CMD_VERIFY:
            made = newVerifyExecutor(newServiceManager(), false,
                                     someParameterIs(parameters, QStringLiteral("force")));
            break;
        case CCommand::CMD_HELP:
        case CCommand::CMD_STAGE:
        case CCommand::CMD_SET:
        case CCommand::CMD_IMPORT_CONFIG:
        case CCommand::CMD_EXPORT_CONFIG:
        case CCommand::CMD_REGISTER:
        case CCommand::CMD_DEREGISTER:
        case CCommand::CMD_CLEAR_STAGING:
        case CCommand::CMD_ACTIVATE:
        case CCommand::CMD_STOP:
        case CCommand::CMD_START:
        case CCommand::CMD_VERSION:
        case CCommand::CMD_DEPLOY_FINISH:
        case CCommand::CMD_IS_SELF_UPDATE:
        case CCommand::CMD_CONFIGURE:
        case CCommand::CMD_IMPORT_KEYS:
        case CCommand::CMD_IMPORT_CONFIG_FROM_TAV:
        case CCommand::CMD_CLEAR_ZEM_CREDS:
        case CCommand::CMD_ADD_CERTIFICATE:
        case CCommand::CMD_CLEAR_CERTIFICATE:
            break;
        default:
            throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    }
    if (!made) {
        KIV_INFO(QStringLiteral("No executor for command %1 in this build; not created").arg(id));
        return false;
    }
    executor = made;
    return true;
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createInstallChain()
{
    return CCommandExecutorSharedPtr();
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createZemQueuedUpdateChain()
{
    return newZemQueuedUpdateExecutor(false, m_offlineEnvironment, QString());
}

CCommandExecutorSharedPtr CCommandExecutorFactory::newZemQueuedUpdateExecutor(bool rebootRequested,
                                                                              bool offline,
                                                                              const QString& returnCodeText)
{
    Q_UNUSED(rebootRequested);
    Q_UNUSED(offline);
    Q_UNUSED(returnCodeText);
    return CCommandExecutorSharedPtr();
}

CCommandExecutorSharedPtr CCommandExecutorFactory::newVerifyExecutor(
    CQVToolsServiceManagerSharedPtr serviceManager, bool skipRebootCheck, bool force)
{
    // DEREG(false, false): the deregister executor's slot stays empty until
    // that executor is built; the verification itself does not depend on it.
    const CCommandExecutorSharedPtr deregister;
    return CCommandExecutorSharedPtr(new CVerifyCommandExecutor(
        m_backgroundRun, m_silentRun, m_metadata, deregister, serviceManager, skipRebootCheck, force));
}

CQVToolsServiceManagerSharedPtr CCommandExecutorFactory::newServiceManager() const
{
    return CQVToolsServiceManagerSharedPtr(new CQVToolsLinuxServiceManager(m_risInterface));
}

void CCommandExecutorFactory::readDeployOptions(const HIntentList& parameters, bool& noAutoVerify,
                                                bool& offlineHighSecurity)
{
    if (someParameterIs(parameters, OPTION_NO_AUTO_VERIFY))
        noAutoVerify = true;
    if (someParameterIs(parameters, OPTION_OFFLINE_HIGH_SECURITY))
        offlineHighSecurity = true;
}

void CCommandExecutorFactory::writeDeployVerifyField(bool noAutoVerify)
{
    const QString value = noAutoVerify ? VERIFY_NONE : VERIFY_AUTO;
    QString etag;
    if (m_risInterface->setString(TOOL_NAMESPACE, KEY_VERIFY, value, etag) == 0)
        KIV_INFO(QStringLiteral("successfully set verify field to %1\n").arg(value));
}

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
    QString text = QStringLiteral("successfully set verify field to %1").arg(value.toLower());
    if (m_zemQueuedUpdate)
        text += QLatin1Char('\n');
    KIV_INFO(text);
}

CCommandExecutorSharedPtr CCommandExecutorFactory::createBackupExportExecutor(bool backgroundRun,
                                                                              bool backupExport,
                                                                              const QString& name,
                                                                              CKIVMetadataInterface* metadata,
                                                                              bool includeSelfUpdateState)
{
    Q_UNUSED(backgroundRun);
    Q_UNUSED(backupExport);
    Q_UNUSED(metadata);
    Q_UNUSED(includeSelfUpdateState);
    const HIntentList parameters = backupExportParameters(name);
    Q_UNUSED(parameters);
    KIV_INFO(QStringLiteral("No settings export in this build; backup to %1 not created")
                 .arg(backupExportPath(name)));
    return CCommandExecutorSharedPtr();
}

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

HIntentList CCommandExecutorFactory::backupExportParameters(const QString& name)
{
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    parameter->setString(QStringLiteral("parameter_value"), backupExportPath(name));
    parameter->setInt(QStringLiteral("parameter_index"), -1);
    return HIntentList{parameter};
}

bool CCommandExecutorFactory::firstParameterIs(const HIntentList& parameters, const QString& name)
{
    return !parameters.isEmpty() && isNamed(parameters.first(), name);
}

bool CCommandExecutorFactory::someParameterIs(const HIntentList& parameters, const QString& name)
{
    for (const HSharedPtr& parameter : parameters) {
        if (isNamed(parameter, name))
            return true;
    }
    return false;
}

QString CCommandExecutorFactory::firstParameterValue(const HIntentList& parameters, const QString& name,
                                                     const QString& fallback)
{
    if (!firstParameterIs(parameters, name))
        return fallback;
    bool ok = false;
    const QString value = parameters.first()->getString(QStringLiteral("parameter_value"), ok);
    return ok ? value.trimmed() : fallback;
}
