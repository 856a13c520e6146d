#include "reports/statuscommandexecutor.h"

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/jsoninterface.h"
#include "records/kivmetadatainterface.h"
#include "reports/report.h"
#include "rest/isomounter.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

const QString kLastKnownValues =
    QStringLiteral("Zem could not be read: the values below are the last known ones, not the current ones.");

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

void printLine(const QString& label, const QString& value)
{
    CGlobal::printToConsole(CReport::labelledLine(label, value), true);
}

}  // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool backgroundRun, bool silentRun,
                                               CKIVMetadataInterface* metadata, bool offlineEnvironment,
                                               bool serverSettings)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_metadataInterface(metadata),
      m_offlineEnvironment(offlineEnvironment),
      m_serverSettings(serverSettings)
{
}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

bool CStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

int CStatusCommandExecutor::execute()
{
    if (!m_serverSettings) {
        // The report shows the local mirror: when the tool's namespaces could
        // not be read from the processor, those are only the last values known.
        CRISInterface* rest = m_metadataInterface->risInterface();
        bool current = rest && rest->isLoaded(TOOL_NAMESPACE) && rest->isLoaded(SETTINGS_NAMESPACE);
        if (!current)
            CGlobal::printToConsole(kLastKnownValues, true);
        CReport report(m_metadataInterface, QString(), false);
        // A processor that went silent after the tool's pages were read left
        // the rest of what the report shows unread (the inventory, the task
        // queue, the update mode): that is said before the first line too.
        report.generate(m_offlineEnvironment, [&] {
            if (current && CRedfishLib::isProcessorSilent()) {
                current = false;
                if (rest)
                    rest->adapter()->reportCommunicationFailure();
                CGlobal::printToConsole(kLastKnownValues, true);
            }
        });
        // The report shows the local copy: one that could not be written
        // may hold older values than the processor (the exit status stays).
        const CJsonInterface* mirror = m_metadataInterface->jsonInterface();
        if (mirror && mirror->hasWriteFailed()) {
            QString failure = m_metadataInterface->localCopyFailure();
            failure[0] = failure.at(0).toUpper();
            CGlobal::printToConsole(failure + QStringLiteral("; the values shown may be older than Zem's."),
                                    true);
        }
        return current ? 0 : 1;
    }
    // A state that cannot be read counts as "Production" (asked with an
    // empty text: a state the processor does not name leaves it as it is).
    QString securityMode;
    const bool stateRead =
        m_metadataInterface->risInterface()->adapter()->getZemSecurityMode(securityMode) == 0;
    if (!stateRead)
        securityMode = QStringLiteral("Production");
    if (same(securityMode, "Production"))
        return printProductionStatus();
    printHighSecurityStatus();
    return 0;
}

void CStatusCommandExecutor::printHighSecurityStatus()
{
    QString mountPoint;
    const bool installSet =
        CIsoMounter::usbMountPoints(mountPoint, {QStringLiteral("installset.json")}) && !mountPoint.isEmpty();
    printLine(QStringLiteral("Task Status"),
              QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") +
                  (installSet ? QStringLiteral("Pending") : QStringLiteral("Uninitialized")));
    printLine(QStringLiteral("Zem Security Mode"), QStringLiteral("High Security"));
}

int CStatusCommandExecutor::printProductionStatus()
{
    CRISInterface* rest = m_metadataInterface->risInterface();
    // The console's task list and its server settings are read from the
    // processor here: when either could not be read (not merely absent: a
    // reply that did not come, came late, broken or tampered), nothing below
    // is current, and no security state is asserted beside last known values.
    QString etag;
    const int tasksRead = rest->loadNamespace(CONSOLE_TASK_SETTINGS_NAMESPACE, etag);
    const int consoleRead = rest->loadNamespace(SERVER_SETTINGS_NAMESPACE, etag, true);
    const auto answered = [](int read) { return read == 0 || read == CRedfishLib::NotFound; };
    const bool current = answered(tasksRead) && answered(consoleRead);
    if (!current) {
        rest->adapter()->reportCommunicationFailure();
        CGlobal::printToConsole(kLastKnownValues, true);
    }

    // What the forced reload read, when the processor answered: the local
    // copy may not have taken it yet.
    COperatingSystemSettingsNS console = m_metadataInterface->getYRData();
    if (consoleRead == 0 && rest->isLoaded(SERVER_SETTINGS_NAMESPACE)) {
        const CHIntent read = rest->getNamespaceObject(SERVER_SETTINGS_NAMESPACE);
        if (read.hasMember(QStringLiteral("InstallState")))
            console.assign(read);
    }
    const bool consoleOptions = rest->getDowngradeRewrite();

    bool ok = false;
    const HSharedPtr installState = console.getHIntent(QStringLiteral("InstallState"), ok);
    if (!installState) {
        KIV_INFO(QStringLiteral("Unable to read InstallState from qvserversettings namespace"));
        return current ? 0 : 1;
    }
    // The states are the console's texts, also said in a sentence below.
    QString deployState = CLogger::escaped(installState->getString(QStringLiteral("State"), ok));
    QString baseline = console.getString(QStringLiteral("BaselineUri"), ok);
    bool force = console.getBool(QStringLiteral("ForceInstall"), ok);
    QString appliance = console.getString(QStringLiteral("ApplianceUri"), ok);
    const QString installType = console.getString(QStringLiteral("InstallType"), ok);

    // The tool's own options; the facade hands an object without members
    // back when the settings hold none.
    bool rewrite = false;
    bool downgrade = false;
    const HSharedPtr options = m_metadataInterface->getHIntent(QStringLiteral("CKIVSettingsData"),
                                                               QStringLiteral("InstallationOptions"));
    if (options && !options->memberNames().isEmpty()) {
        rewrite = options->getBool(QStringLiteral("Rewrite"), ok);
        downgrade = options->getBool(QStringLiteral("Downgrade"), ok);
        if (consoleOptions) {
            force = false;
        } else if (rewrite || downgrade) {
            force = true;
            rewrite = false;
            downgrade = false;
        }
    }

    CGlobal::maskUri(appliance);
    printLine(QStringLiteral("Update Manager URL"), appliance);
    printLine(QStringLiteral("Deploy Type"), installType);

    QString bios;
    QString storage;
    if (tasksRead == 0)
        CReport::taskStates(m_metadataInterface->getHIntentList(CONSOLE_TASK_SETTINGS_NAMESPACE,
                                                                QStringLiteral("TaskSettings")),
                            bios, storage);
    bios = CLogger::escaped(bios);
    storage = CLogger::escaped(storage);
    if ((same(deployState, "Staged") || same(deployState, "Installing")) && rest->adapter()->isRedfish())
        deployState = QStringLiteral("Pending");
    const QString taskStatus =
        (bios.isEmpty() ? QStringLiteral("Bios:N/A; ")
                        : QStringLiteral("Bios:") + bios + QStringLiteral("; ")) +
        (storage.isEmpty() ? QStringLiteral("LocalStorage:N/A; ")
                           : QStringLiteral("LocalStorage:") + storage + QStringLiteral("; ")) +
        QStringLiteral("Deploy:") + deployState;
    printLine(QStringLiteral("Task Status"), taskStatus);

    CGlobal::maskUri(baseline);
    printLine(QStringLiteral("Baseline URI"), baseline);
    printLine(QStringLiteral("Force Deploy"), yesNo(!consoleOptions && force));
    if (!force && consoleOptions) {
        printLine(QStringLiteral("Downgrade"), yesNo(downgrade));
        printLine(QStringLiteral("Rewrite"), yesNo(rewrite));
    }
    if (current)
        printLine(QStringLiteral("Zem Security Mode"), QStringLiteral("Production"));
    if (!current)
        return 1;

    // The block holds its labelled lines only: the reason of a result 1
    // follows it, and a missing task list that changes nothing is logged.
    const QString noTaskSettings = QStringLiteral(
        "Zem holds no task settings of the console (qvserversettings/tasksettings not found): Bios and "
        "LocalStorage read N/A.");
    if (same(deployState, "Pending") || same(storage, "Pending") || same(bios, "Pending")) {
        if (tasksRead == CRedfishLib::NotFound)
            KIV_INFO(noTaskSettings);
        return 0;
    }
    KIV_ERROR(QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                  .arg(deployState, storage, bios));
    if (tasksRead == CRedfishLib::NotFound)
        CGlobal::printToConsole(noTaskSettings, true);
    CGlobal::printToConsole(
        QStringLiteral("An offline update cannot proceed: nothing is pending (%1).").arg(taskStatus), true);
    return 1;
}
