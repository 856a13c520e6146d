// CStageCommandExecutor: the components into the staging directory, the
// update manager's stage pass within what is left of the budget, and the
// stage's outcome with its results.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "logging/logger.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "staging/stagecommandexecutor.h"
#include "updatemanager/qvloqadapter.h"
#include "verification/securityutility.h"

namespace {

// Upper-case MM is the month and lower-case mm the minutes; hh without an AM/PM marker counts from
// 00 to 23. With fixed-width fields from year down to second, the stored texts sort in time order.
const QString TIME_FORMAT = QStringLiteral("yyyyMMddhhmmss");

// The part of a name before its first "." (leading dots skipped).
QString stemOf(const QString& name)
{
    // Searching only after the leading dots keeps a name that starts with a dot from giving an
    // empty stem: "cp01.rpm" gives "cp01" and "..x.rpm" gives "..x". A name with no further dot
    // comes back whole.
    int start = 0;
    while (start < name.size() && name.at(start) == QLatin1Char('.'))
        ++start;
    const int dot = name.indexOf(QLatin1Char('.'), start);
    return dot < 0 ? name : name.left(dot);
}

}  // namespace

int CStageCommandExecutor::failComponentSignatures()
{
    // The state is written first, and directly rather than through reportStageState, so the
    // rewriting that one does for a waiting schedule is not applied here. If the write fails, its
    // result goes back at once: no message is shown and the staging directory is not emptied.
    const int written = setStateAndMessage(QStringLiteral("StageFailed"), 80);
    if (written != 0)
        return written;
    displayMessage(QStringLiteral("Signature verification of components failed; Staging Failed"), false, true,
                   Information, 0);
    logCleared(
        clearStaging(),
        QStringLiteral("Successfully cleared staging directory after component signature verify failure\n"));
    return 80;
}

int CStageCommandExecutor::stageComponents()
{
    HIntentList installSet;
    bool directDeploy = m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy"));
    // A direct deploy always copies here. Where the copy is skipped, the packages come only after
    // the stage pass, when copyInstallSetComponents fetches the chosen ones from
    // m_sourceDirectory. A usable but empty selection is skipped too, because copyComponents would
    // take an empty list as "no usable selection" and fall back to copying by pattern.
    const bool skipCopy = !directDeploy && (m_offlineEnvironment || m_newNaming ||
                                            (m_selectionUsable && m_selection.isEmpty()));
    if (!skipCopy) {
        bool nothingToCopy = false;
        const int copied = copyComponents(m_bundleRoot, m_stagingDirectory, installSet, m_selection,
                                          directDeploy, m_newNaming, nothingToCopy);
        // Stays true when no check is made, so the failure branch below is reached only by a check
        // that ran and failed or by a null security utility, which counts as a failed check.
        bool signaturesGood = true;
        if (copied == 34 && !nothingToCopy && !m_offlineEnvironment && !m_newNaming)
            signaturesGood =
                !m_securityUtility.isNull() && m_securityUtility->verifyComponents(m_stagingDirectory) == 0;

        // With a selection, the early copy serves the signature check: the packages, their
        // configuration folders, the bundle description and the db folder are taken out again, and
        // the install set is copied afresh after the stage pass. This runs before the copy's
        // result is looked at, so a partial copy is cleaned up as well. Failed deletions are only
        // logged.
        if (!m_selection.isEmpty()) {
            QString bundleXml;
            if (CQVLOQAdapter::findBundleXml(m_stagingDirectory, bundleXml) &&
                !CGlobal::removeFile(bundleXml))
                KIV_ERROR(QStringLiteral("Failed to delete %1.").arg(QStringLiteral("bp*.xml")));
            const QString databaseFolder = m_stagingDirectory + QStringLiteral("/db");
            if (QDir(databaseFolder).exists() && !CGlobal::removeDirectory(databaseFolder))
                KIV_ERROR(QStringLiteral("Failed to delete %1.").arg(databaseFolder));
            for (const QString& name : m_selection) {
                // The name is joined to a path that gets deleted, so one such as "../x" must not
                // reach removeFile or removeDirectory.
                if (!isPlainName(name))
                    continue;
                if (!CGlobal::removeFile(m_stagingDirectory + QLatin1Char('/') + name))
                    KIV_ERROR(QStringLiteral("Failed to delete %1.").arg(name));
                const QString conf =
                    m_stagingDirectory + QLatin1Char('/') + stemOf(name) + QStringLiteral("_conf");
                if (QFileInfo(conf).isDir() && !CGlobal::removeDirectory(conf))
                    KIV_ERROR(QStringLiteral("Failed to delete %1.").arg(conf));
            }
        }
        if (copied == 34 && !nothingToCopy && !signaturesGood) {
            m_loqFilesStaged = false;
            return failComponentSignatures();
        }
        // The outcome is already recorded by copyComponents in both cases. nothingToCopy is needed
        // because 34 alone is ambiguous: it stands for components copied and also for "Activated"
        // written on a bundle without any.
        if (copied != 34 || nothingToCopy)
            return copied;
    }

    displayMessage(QStringLiteral("Analyzing applicable components..."), false, true, Information, 0);
    QString bundleVersion;
    const bool versionRead = m_adapter->getBundleVersion(bundleVersion) == 0;
    m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaselineVersion"),
                                   versionRead ? bundleVersion : QStringLiteral("Unknown"));
    // Settings gets the word "Unknown", but the stage results written later get an empty version,
    // whatever a failed read may have left in the variable.
    if (!versionRead)
        bundleVersion.clear();

    // Journal files in the temporary directory are removed before the update manager runs, and
    // only when the bundle's database is staged. Failing to remove them does not stop the stage.
    if (QFileInfo(m_stagingDirectory + QStringLiteral("/db/BaselineDB.pdb")).exists()) {
        QString temporary;
        if (!m_adapter->getTempDirectory(m_backgroundRun, temporary) ||
            !CQVLOQAdapter::removeDatabaseJournalFiles(temporary))
            KIV_INFO(QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
    }

    bool selfUpdate = false;
    bool ownFound = true;
    QString ownName;
    // The same figure decides whether the pass may start and is then handed to it as its limit. It
    // is at most 7 200 000, so the later cast to int loses nothing.
    const qint64 remaining = StageBudgetMs - stageElapsed();
    KIV_INFO(QStringLiteral("Remaining time = %1").arg(remaining));
    int passResult = 0;
    if (remaining <= StagePassMinimumMs) {
        // Too little time left is treated as a time-out although the budget is not yet used up.
        // After 6 950 000 ms, 250 000 remain, which is below the 300 000 minimum, so no pass is
        // started and the log reports 115 minutes elapsed.
        passResult = 55;
    } else if (directDeploy) {
        // A direct deploy runs no stage pass: the install set came from Settings in
        // copyComponents, and the self-update flag and package name are read from the tool's
        // namespace. The 2 set below is one of the results accepted as success.
        selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"));
        ownName = m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("KIVCompName"));
        KIV_INFO(QStringLiteral("ISSELFUPDATE=%1 KIVCOMPNAME=%2").arg(selfUpdate ? 1 : 0).arg(ownName));
        passResult = 2;
    } else {
        // The update manager, verified before its version probe, runs again
        // only from a directory nobody else could have changed since.
        int refused = 0;
        if (!stagingDirectoryUsable(true, refused))
            return refused;
        setGranularStatus(118, QString(), false);
        passResult = m_adapter->stage(installSet, selfUpdate, ownName, static_cast<int>(remaining));
        KIV_INFO(
            QStringLiteral("selfupdateflag=%1 kivcomponentname=%2").arg(selfUpdate ? 1 : 0).arg(ownName));
        // Taken over before any report is made, because reportStageState uses these fields when it
        // records a failed stage.
        m_failedDependency = m_adapter->hasFailedDependencies();
        if (m_failedDependency)
            m_failedDependencyComponents = m_adapter->getFailedDependencyComponents();
    }
    KIV_INFO(QStringLiteral("stage() returned retCode=%1").arg(passResult));

    QString state;
    int result = 0;
    // 2, 3 and 4 are handled alike from here on; whether there is anything to stage is read from
    // the install set, not from which of them came back.
    if (passResult != 2 && passResult != 3 && passResult != 4) {
        const qint64 elapsed = stageElapsed();
        state = QStringLiteral("StageFailed");
        // The timer is read again because the pass itself took time. A pass that fails with
        // another code after 7 300 000 ms is therefore reported as 55 (121 minutes in the log),
        // not as 47 or 102. Only the failure within the budget carries the update manager's
        // execution details.
        if (elapsed <= StageBudgetMs && passResult != 55)
            return reportStageState(
                state, QStringLiteral("LOQ Inventory could not be completed successfully; Staging Failed"),
                m_newNaming ? 102 : 47, false, NoAdditionalMessage, QStringList(),
                CQVLOQAdapter::readExecutionDetails());
        KIV_ERROR(QStringLiteral(
                      "TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
                      .arg(elapsed / 60000));
        return reportStageState(
            state,
            QStringLiteral("LOQ Inventory could not be completed successfully because of time out "
                           "occured; Staging Failed"),
            55, false, NoAdditionalMessage, QStringList());
    }

    const auto reportUpToDate = [&]() {
        KIV_INFO(QStringLiteral(
            "Components are not applicable/up to date; moving the deploy status to activated\n"));
        displayMessage(QStringLiteral("No applicable components found"), false, true, Information, 0);
        state = QStringLiteral("Activated");
        return reportStageState(
            state,
            QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"), 34,
            true, NoAdditionalMessage, QStringList());
    };

    // The components into place first, then the stage's results (the deploy
    // checks the staged files against them), and only then the state: a
    // "Staged" is never recorded before everything the deploy needs is there.
    int copyResult = 0;
    if (!installSet.isEmpty()) {
        // Three ways lead to the final set. The fallback copy brought in every matching package,
        // so it is pruned; the other non-direct stages have no packages in place yet and copy the
        // chosen ones; a direct deploy already has its packages and only needs a self-update
        // confirmed.
        if (!directDeploy && !m_selectionUsable && !m_newNaming && !m_offlineEnvironment) {
            if (deleteInapplicableComponents(m_stagingDirectory, installSet) != 0)
                KIV_INFO(QStringLiteral("Failed to delete inapplicable components"));
            if (selfUpdate)
                confirmSelfUpdate(selfUpdate, ownName, installSet, m_stagingDirectory, ownFound);
        } else if (!directDeploy) {
            copyResult = copyInstallSetComponents(installSet, m_stagingDirectory, m_sourceDirectory, ownName,
                                                  selfUpdate, ownFound);
        } else if (selfUpdate) {
            confirmSelfUpdate(selfUpdate, ownName, installSet, m_stagingDirectory, ownFound);
        }
    }
    // Only 80 ends the stage, and it takes precedence over a failed copy. Any other read failure
    // has been logged by then and the stage goes on to its normal outcome.
    if (writeStageResults(bundleVersion) == 80)
        return failComponentSignatures();

    if (installSet.isEmpty()) {
        result = reportUpToDate();
    } else if (copyResult != 0) {
        // copyInstallSetComponents reports no state itself, so it is done here; its 1 (no room)
        // and its 45 both end as 45.
        state = QStringLiteral("StageFailed");
        result = reportStageState(
            state,
            QStringLiteral("Components could not be copied to staging directory/swpackages; Staging Failed"),
            45, false, NoAdditionalMessage, QStringList());
    } else if (!m_newNaming && m_selectionUsable &&
               (m_securityUtility.isNull() || m_securityUtility->verifyComponents(m_stagingDirectory) != 0)) {
        // The early check covered copies that were deleted again, so the packages now in place are
        // verified once more before "Staged" may be recorded.
        result = failComponentSignatures();
    } else {
        const QString staged =
            QStringLiteral("Staged %1 components to [%2]").arg(installSet.size()).arg(m_stagingDirectory);
        KIV_INFO(staged);
        // In a direct deploy the flag was read from this same entry, so it is not written back.
        if (!m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy")))
            m_metadataInterface->setBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"), selfUpdate);
        if (selfUpdate && ownFound) {
            m_metadataInterface->setString(TOOL_NAMESPACE, QStringLiteral("KIVCompName"), ownName);
            m_metadataInterface->setString(TOOL_NAMESPACE, QStringLiteral("SelfUpdateStatus"),
                                           QStringLiteral("Pending"));
        }
        const QString subOperation =
            m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"));
        const QString mode = m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("Mode"));
        state = QStringLiteral("Staged");
        // In autostage mode with deploying among the allowed sub-operations the state is still
        // "Staged"; only the code changes from 34 to 83.
        if (mode.compare(QStringLiteral("autostage"), Qt::CaseInsensitive) == 0 &&
            subOperation.contains(QStringLiteral("Deploy"), Qt::CaseInsensitive)) {
            KIV_INFO(QStringLiteral("Higher KIV mode is needed to proceed to deployment"));
            result = reportStageState(state, staged, 83, false, NoAdditionalMessage, QStringList());
        } else {
            result = reportStageState(state, staged, 34, false, NoAdditionalMessage, QStringList());
        }
    }
    return result;
}

bool CStageCommandExecutor::stagedFilesInPlace(CKIVMetadataInterface* metadata, CQVLOQAdapter& adapter)
{
    // The two comparisons report in opposite ways: true here means files are missing, while 0 from
    // compareComponents means all components are there.
    const bool filesMissing = adapter.compareQVLOQFiles();
    int components = 0;
    if (!metadata->getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy"))) {
        CQVToolsSystemInventoryNS inventory;
        if (metadata->getSystemInventory(inventory) != 0) {
            // Results that cannot be read count as one missing component, so the stage is not
            // taken as in place.
            components = 1;
        } else {
            QStringList exclusions;
            // Once the self-update is completed, the tool's own package is no longer expected
            // among the staged files.
            if (metadata->getString(TOOL_NAMESPACE, QStringLiteral("SelfUpdateStatus"))
                    .compare(QLatin1String("Completed"), Qt::CaseInsensitive) == 0)
                exclusions << metadata->getString(TOOL_NAMESPACE, QStringLiteral("KIVCompName"));
            components = adapter.compareComponents(inventory, exclusions);
        }
    }
    return !filesMissing && components == 0;
}

int CStageCommandExecutor::writeStageResults(const QString& bundleVersion)
{
    CQVToolsSystemInventoryNS inventory;
    const int read = m_adapter->getInventoryResults(inventory);
    const QDateTime end = QDateTime::currentDateTime();

    int generation = 0;
    float firmware = 0;
    QString zemVersion;
    // A failed read leaves the text empty. Generation 5 with firmware 2.1 gives "Zem5 2.10".
    if (m_metadataInterface->getZemVersion(generation, firmware, false) == 0)
        zemVersion = QStringLiteral("Zem%1 %2").arg(generation).arg(static_cast<double>(firmware), 0, 'f', 2);
    QString osName;
    QString osVersion;
    CGlobal::getOsVersion(osName, osVersion);
    const qint64 seconds = m_startTime.msecsTo(end) / 1000;
    inventory.setLongLong(QStringLiteral("TotalStageTimeInSecs"), seconds);
    inventory.setString(QStringLiteral("StageStartTime"), m_startTime.toString(TIME_FORMAT));
    inventory.setString(QStringLiteral("StageEndTime"), end.toString(TIME_FORMAT));
    inventory.setString(QStringLiteral("BundleVersion"), bundleVersion);
    inventory.setString(QStringLiteral("ZemVersion"), zemVersion);
    inventory.setString(QStringLiteral("OSVersion"), osName + QLatin1Char(' ') + osVersion);
    KIV_INFO(QStringLiteral("Total stage time - %1").arg(seconds));

    // The fields set above reach SystemInventory only when the update manager's results were read;
    // otherwise the filled object is dropped and the previous entry stays as it was.
    if (read == 0) {
        KIV_INFO(QStringLiteral("Updating inventory results to systeminventory"));
        if (m_metadataInterface->setSystemInventory(inventory) != 0)
            KIV_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
        return 0;
    }
    if (read == 80) {
        KIV_ERROR(
            QStringLiteral("Inventory Results reported signature verification failures, Staging will fail"));
        return 80;
    }
    KIV_INFO(QStringLiteral("Reading inventory results from LOQ failed"));
    return read;
}
