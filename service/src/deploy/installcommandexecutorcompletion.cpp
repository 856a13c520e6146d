// The completion of a deployment: the update manager's result category into
// the end state.
//
//   category  update manager's node result      end state
//   1         no readable report, unknown code   "InstallFailed" (inventory not written)
//   2, 4      0, 3                               "Activating", then the verification's
//                                                "Activated"/"ActivateFailed" (offline:
//                                                "Activated")
//   3         1: reboot required                 "InstalledPendingReboot" (offline: "Activated")
//   5, 6, 7   -1, -2, -3                         "InstallFailed" (7 names the failed components)
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <limits>
#include <stdexcept>

#include "commands/commandoperations.h"
#include "deploy/installcommandexecutor.h"
#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "reports/report.h"
#include "rest/risinterface.h"
#include "updatemanager/qvloqadapter.h"

namespace {

// Fourteen digits without separators: 5 March 2024, 14:07:09 is 20240305140709. DeployStartTime is
// parsed with it, and the end time and LastBootUptime are written with it, so a change here must
// fit values already stored.
const QString TIME_FORMAT = QStringLiteral("yyyyMMddhhmmss");
// Boot moments this far apart count as the same boot.
const int kSameBootSeconds = 5;
// Also the value that registerForAutoVerify looks for in RequestStatus, so both uses have to stay
// the same text.
const QString STATE_PENDING_REBOOT = QStringLiteral("InstalledPendingReboot");
const QString STATE_ACTIVATED = QStringLiteral("Activated");
const QString STATE_INSTALL_FAILED = QStringLiteral("InstallFailed");
const QString OFFLINE_ACTIVATED =
    QStringLiteral("Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline");

void show(CCommandExecutor* reporter, const QString& message)
{
    reporter->displayMessage(message, false, true, CCommandExecutor::Information, 0);
}

// A failed deployment and a timed-out one take their code from here, so for the same staged build
// both report the same number.
int failureCode(bool newBinaryNames)
{
    return newBinaryNames ? 103 : 48;
}

}  // namespace

// The category from collectDeployResults picks one of three branches: 3, then 2 or 4, then
// everything else as a failure. Where a branch returns early on a failed state write, the caller
// gets the write's own result instead of a deployment code.
int CInstallCommandExecutor::finishDeployment(CCommandExecutor* reporter, CKIVMetadataInterface* metadata,
                                              CRISAdapter* risAdapter, CRISInterface* risInterface,
                                              bool offlineEnvironment, bool backgroundRun,
                                              bool rebootRequested, CCommandExecutorSharedPtr registerService,
                                              CCommandExecutorSharedPtr reboot,
                                              CCommandExecutorSharedPtr verify,
                                              CCommandOperations* operations)
{
    // The restore runs before any setting is read here, so StagingDirectory, Mode and
    // UpdateSubOperationAllowed below are the values that stand after it.
    if (operations)
        operations->restoreInstallingBackup(backgroundRun, metadata, risAdapter, risInterface,
                                            offlineEnvironment);
    const QString staging = metadata->getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
    QString message;
    QStringList failed;
    // The failed list is filled only when the results name failed components; the message stays
    // empty unless the inventory could not be updated.
    const int category = collectDeployResults(staging, offlineEnvironment, metadata, message, failed);
    show(reporter, message);

    if (category == 3) {
        if (!offlineEnvironment) {
            // The results file goes along only in this branch, where a reboot is still to be
            // counted. The offline branch passes none and so stores the plain boot moment.
            saveLastBootUptime(
                metadata, CQVLOQAdapter::getInstallDetailsFile(CQVLOQAdapter::isNewNamingBuild(staging)));
            const QString subOperation =
                metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"));
            const QString mode = metadata->getString(TOOL_NAMESPACE, QStringLiteral("Mode"));
            int written = 0;
            // Mode has to equal "autodeploy", while the allowed sub-operation only has to contain
            // "reboot". The state is the same either way; only the message code differs, 83
            // instead of 34.
            if (mode.compare(QLatin1String("autodeploy"), Qt::CaseInsensitive) == 0 &&
                subOperation.contains(QLatin1String("reboot"), Qt::CaseInsensitive)) {
                KIV_INFO(QStringLiteral("Higher KIV mode is needed to perform reboot"));
                written = reporter->setStateAndMessage(STATE_PENDING_REBOOT, 83);
            } else {
                written = reporter->setStateAndMessage(STATE_PENDING_REBOOT, 34);
            }
            // A state that could not be written ends the run before the results file, the
            // registration and the reboot, so the host is not restarted from here on an unrecorded
            // result.
            if (written != 0) {
                if (rebootRequested && reporter->zemFailed())
                    reporter->sayPartialWork(
                        QStringLiteral("The components are installed; the reboot was not requested"));
                return written;
            }
        } else {
            KIV_INFO(OFFLINE_ACTIVATED);
            // The helpers set the message only in some cases; without clearing it, the text
            // already shown would be shown again.
            message.clear();
            collectActivationResults(staging, metadata, message);
            show(reporter, message);
            saveLastBootUptime(metadata);
            const int written = reporter->setStateAndMessage(STATE_ACTIVATED, 34);
            // The common wait further down is not reached from this return, so the client gets its
            // time to read the results here.
            if (written != 0) {
                waitForClient(risInterface);
                return written;
            }
        }
        show(reporter, QStringLiteral("Deployment successful"));
        show(reporter, QStringLiteral("Reboot required"));
        message.clear();
        writeDeployResultsFile(metadata, message);
        show(reporter, message);
        message.clear();
        // The registration reads RequestStatus back, so the state write above has to come first.
        registerForAutoVerify(metadata, message, registerService, risInterface);
        show(reporter, message);
        // The reboot comes after the results file and the registration, as both have to be in
        // place before the host goes down. A requested reboot without an executor gives 1; without
        // a request the result is 34.
        const int result = rebootRequested ? (reboot ? reboot->execute() : 1) : 34;
        if (offlineEnvironment)
            waitForClient(risInterface);
        return result;
    }

    if (category == 2 || category == 4) {
        if (!offlineEnvironment) {
            // The state says "Activating" while the verification runs, and the results file is
            // generated in that phase, before the verification's outcome is known.
            reporter->setStateAndMessage(QStringLiteral("Activating"), 34);
            KIV_INFO(QStringLiteral("reboot not required"));
            KIV_INFO(QStringLiteral("verifying before moving the state to activated"));
            show(reporter, QStringLiteral("Deployment successful"));
            message.clear();
            writeDeployResultsFile(metadata, message);
            show(reporter, message);
            // Only 34 counts as verified, and a missing executor counts as 1. If the verification
            // gives 1, the state becomes "ActivateFailed" with message code 1, while the command
            // itself returns 74.
            const int verified = verify ? verify->execute() : 1;
            if (verified == 34) {
                const int written = reporter->setStateAndMessage(STATE_ACTIVATED, 34);
                return written != 0 ? written : 34;
            }
            const int written = reporter->setStateAndMessage(QStringLiteral("ActivateFailed"), verified);
            return written != 0 ? written : 74;
        }
        KIV_INFO(OFFLINE_ACTIVATED);
        message.clear();
        collectActivationResults(staging, metadata, message);
        show(reporter, message);
        const int result = reporter->setStateAndMessage(STATE_ACTIVATED, 34);
        waitForClient(risInterface);
        return result;
    }

    // Categories 1, 5, 6 and 7 end here, as does any value the branches above do not know.
    const bool newBinaryNames = CQVLOQAdapter::isNewNamingBuild(staging);
    KIV_INFO(QStringLiteral("Failed Components are ") + failed.join(QLatin1Char(',')));
    const int result = reportDeployFailure(reporter, newBinaryNames, category, failed);
    if (offlineEnvironment)
        waitForClient(risInterface);
    return result;
}

// The update manager's report is evaluated even when the inventory could not be read; the category
// is then still returned, but nothing is written back. A failed write changes only the message,
// not the category.
int CInstallCommandExecutor::collectDeployResults(const QString& stagingDirectory, bool offlineEnvironment,
                                                  CKIVMetadataInterface* metadata, QString& message,
                                                  QStringList& failedComponents)
{
    const bool newBinaryNames = CQVLOQAdapter::isNewNamingBuild(stagingDirectory);
    CQVLOQAdapter adapter(stagingDirectory, stagingDirectory, metadata, offlineEnvironment, newBinaryNames);
    CQVToolsSystemInventoryNS inventory;
    const bool read = metadata->getSystemInventory(inventory) == 0;

    bool ok = false;
    const QDateTime start =
        QDateTime::fromString(inventory.getString(QStringLiteral("DeployStartTime"), ok), TIME_FORMAT);
    const QDateTime now = QDateTime::currentDateTime();
    // A missing or malformed start time gives 0 seconds. Otherwise the milliseconds are cut to
    // whole seconds: 125.9 seconds are stored as 125.
    const qint64 seconds = ok && start.isValid() ? start.msecsTo(now) / 1000 : 0;
    inventory.setLongLong(QStringLiteral("TotalDeployTimeInSecs"), seconds);
    inventory.setString(QStringLiteral("DeployEndTime"), now.toString(TIME_FORMAT));
    KIV_INFO(QStringLiteral("Deploy End time - %1").arg(now.toString(TIME_FORMAT)));
    KIV_INFO(QStringLiteral("Total Deploy time - %1").arg(seconds));

    const int category = adapter.updateDeployResults(inventory);
    KIV_INFO(QStringLiteral("Return code from LOQ %1\n").arg(category));
    // The list only travels inside the inventory from the adapter to here. It is taken out before
    // the write, so that it does not end up in the stored namespace.
    if (inventory.hasMember(QStringLiteral("FailedComponents"))) {
        failedComponents = inventory.getStringList(QStringLiteral("FailedComponents"), ok);
        inventory.removeMember(QStringLiteral("FailedComponents"));
    }
    // Without a successful read the object holds only what was added here, and writing it would
    // replace the stored inventory with a fragment. Category 1 is not written either, as there are
    // no usable results to store.
    if (read) {
        if (category == 1) {
            message = QStringLiteral("Failed to update deploy results");
            KIV_ERROR(QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
        } else if (metadata->setSystemInventory(inventory) != 0) {
            message = QStringLiteral("Failed to update deploy results");
            KIV_ERROR(
                QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
        }
    }
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->flush();
    return category;
}

// Gives the first non-zero result of read, update and write. Only a failed read sets the message;
// the other two failures show in the result, and a failed write also in the log.
int CInstallCommandExecutor::collectActivationResults(const QString& stagingDirectory,
                                                      CKIVMetadataInterface* metadata, QString& message)
{
    CQVLOQAdapter adapter(stagingDirectory, stagingDirectory, metadata, false, false);
    CQVToolsSystemInventoryNS inventory;
    const int read = metadata->getSystemInventory(inventory);
    if (read != 0) {
        message = QStringLiteral("Failed to update activation results");
        KIV_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
        return read;
    }
    // No verification runs here: every component waiting for its activation is activated.
    int result = adapter.updateActivationResults(inventory, true);
    if (result == 0) {
        result = metadata->setSystemInventory(inventory);
        if (result != 0)
            KIV_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    }
    return result;
}

QString CInstallCommandExecutor::deployResultsPath()
{
    return CGlobal::logDirectory.absolutePath() + QStringLiteral("/logs/kiv_deploy_results.txt");
}

// The message always points to the status command and adds the path only when a file is there, so
// a report that could not be created does not send the user to a missing file.
void CInstallCommandExecutor::writeDeployResultsFile(CKIVMetadataInterface* metadata, QString& message)
{
    const QString path = deployResultsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inner block ends the report's life before the existence check below, so whatever its
        // destructor still does to the file is done by then.
        CReport report(metadata, path, true);
        report.generate(false);
    }
    message = QFileInfo::exists(path)
                  ? QStringLiteral("For more details use kiv -status command or review %1").arg(path)
                  : QStringLiteral("For more details use kiv -status command");
}

// Registers only if three things hold together: Mode contains "ondemand", Verify equals
// "autoVerify", and the state is "InstalledPendingReboot" or "Activating". Otherwise the message
// is left as it came in.
void CInstallCommandExecutor::registerForAutoVerify(CKIVMetadataInterface* metadata, QString& message,
                                                    CCommandExecutorSharedPtr registerService,
                                                    CRISInterface* risInterface)
{
    QString etag;
    QString verify;
    // A key missing from the processor's page reads as empty here.
    try {
        // An exception leaves the value empty, which fails the comparison below: the registration
        // is skipped and the completion goes on.
        verify = risInterface->getString(TOOL_NAMESPACE, QStringLiteral("Verify"), etag);
    } catch (const std::exception& e) {
        KIV_ERROR(QString::fromUtf8(e.what()));
    }
    KIV_INFO(QStringLiteral("auto verify is :%1 \n").arg(verify));
    const QString mode = metadata->getString(TOOL_NAMESPACE, QStringLiteral("Mode"));
    const QString state = metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    KIV_INFO(QStringLiteral("status is :%1 \n").arg(state));
    if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive) ||
        verify.compare(QLatin1String("autoVerify"), Qt::CaseInsensitive) != 0 ||
        (state.compare(STATE_PENDING_REBOOT, Qt::CaseInsensitive) != 0 &&
         state.compare(QLatin1String("Activating"), Qt::CaseInsensitive) != 0))
        return;
    // Set before the attempt, so the user sees this text even if the registration then fails or no
    // executor was given.
    message = QStringLiteral("Registering KIV service for autoVerification");
    // This executor reports success as 0, unlike the verification, whose success is 34.
    if (registerService && registerService->execute() == 0)
        KIV_INFO(QStringLiteral("Successfully installed the service"));
}

// With a boot at 10:00:00, results written at 09:40:00 store 09:40:00, so the reboot in between is
// seen. Results from 09:59:57 plus the five seconds reach 10:00:02, which is not before the boot,
// and 10:00:00 is stored.
void CInstallCommandExecutor::saveLastBootUptime(CKIVMetadataInterface* metadata, const QString& resultsFile)
{
    QDateTime boot;
    // If the boot moment cannot be determined, the text stays empty, the results file is not
    // considered, and the empty value is what gets stored.
    QString text = CGlobal::systemUptime(boot) ? boot.toString(TIME_FORMAT) : QString();
    KIV_INFO(QStringLiteral("Last boot uptime detected as %1. Saving it in RIS\n").arg(text));
    // The results of an update manager that ran before this boot: the host
    // rebooted since the deployment, and the verification is to count it.
    const QFileInfo results(resultsFile);
    if (!text.isEmpty() && !resultsFile.isEmpty() && results.isFile() &&
        results.lastModified().addSecs(kSameBootSeconds) < boot) {
        text = results.lastModified().toString(TIME_FORMAT);
        KIV_INFO(QStringLiteral("The update manager's results (%1) were written before this boot; the "
                                "deployment's boot moment is saved as %2")
                     .arg(resultsFile, text));
    }
    metadata->setString(TOOL_NAMESPACE, QStringLiteral("LastBootUptime"), text);
}

// Blocks the calling thread for the configured time; zero or a negative number returns at once.
void CInstallCommandExecutor::waitForClient(CRISInterface* risInterface)
{
    QString etag;
    const int seconds =
        risInterface->getInteger(SETTINGS_NAMESPACE, QStringLiteral("WaitTimeInSeconds"), etag);
    KIV_INFO(QStringLiteral("Waiting for %1 seconds for the client to read system inventory results")
                 .arg(seconds));
    // The product is formed in 64 bits and then capped: 3000000 seconds would be 3000000000 ms,
    // more than an int holds, and becomes 2147483647 ms.
    if (seconds > 0)
        CGlobal::sleepMs(int(qMin<qint64>(qint64(seconds) * 1000, std::numeric_limits<int>::max())));
}

int CInstallCommandExecutor::reportDeployFailure(CCommandExecutor* reporter, bool newBinaryNames,
                                                 int category, const QStringList& failedComponents)
{
    const int code = failureCode(newBinaryNames);
    int written = 0;
    // Only category 7 names components. They are joined into one argument, so "a" and "b" arrive
    // as "a,b"; with no names the additional message gets no argument. Every other category passes
    // the update manager's execution details instead.
    if (category == 7) {
        const QStringList arguments =
            failedComponents.isEmpty() ? QStringList() : QStringList{failedComponents.join(QLatin1Char(','))};
        written = reporter->setStateAndMessage(STATE_INSTALL_FAILED, code, QList<int>{7}, false,
                                               QList<QStringList>{arguments});
    } else {
        written = reporter->setStateAndMessage(STATE_INSTALL_FAILED, code, QList<int>(), false,
                                               QList<QStringList>(), CQVLOQAdapter::readExecutionDetails());
    }
    // "Deployment Failed" is shown only once the state is recorded; otherwise the write's own
    // result goes back to the caller.
    if (written != 0)
        return written;
    reporter->displayMessage(QStringLiteral("Deployment Failed"), false, true, CCommandExecutor::Error, 0);
    return code;
}

// The running process is not stopped and no results are collected; only the state is moved on. The
// timeout text comes before the write, so it is shown even when the write fails.
int CInstallCommandExecutor::reportLOQTimeout(CCommandExecutor* reporter, bool newBinaryNames)
{
    reporter->displayMessage(QStringLiteral("LOQ process is still running after 6 hour; timeout happened"),
                             false, true, CCommandExecutor::Error, 0);
    const int code = failureCode(newBinaryNames);
    const int written = reporter->setStateAndMessage(STATE_INSTALL_FAILED, code);
    if (written != 0)
        return written;
    reporter->displayMessage(QStringLiteral("Deployment Failed"), false, true, CCommandExecutor::Error, 0);
    return code;
}
