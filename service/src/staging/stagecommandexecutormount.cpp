// CStageCommandExecutor: the bundle's mount, its root and database, and the
// update manager copied and checked in the staging directory.
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "commands/stagingdirectoryrecord.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/processwait.h"
#include "records/kivmetadatainterface.h"
#include "rest/isomounter.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "staging/stagecommandexecutor.h"
#include "staging/stagerunmark.h"
#include "updatemanager/qvloqadapter.h"
#include "verification/securityutility.h"

namespace {

// Taken as the only mount point in offline mode, where no mount is attempted. The image must
// already be there, with its packages folder at one of the two places mountAndCheck searches.
const QString OFFLINE_MOUNT_POINT = QStringLiteral("/mnt/boot");
const QString DATABASE_NAME = QStringLiteral("BaselineDB.pdb");
const QString REGISTRY_NAME = QStringLiteral("LOQRegistryEN.json");
// Optional in a bundle: mountAndCheck runs its two hash list checks only if this file reached the
// staging directory with the first copy.
const QString AGGREGATE_HASHES = QStringLiteral("loq_aggr_linux64.hash");

// Names for the first copy, which runs before any check of the files. The naming changes only the
// prefix of the four x64 programs; the last entry is a pattern, not a file name.
QStringList updateManagerFiles(bool newNaming)
{
    const QString prefix = newNaming ? QStringLiteral("loq_") : QStringLiteral("qvloq_");
    return {QStringLiteral("gatherlogs.sh"),           QStringLiteral("qvoncfg"),
            prefix + QStringLiteral("bin_x64"),        QStringLiteral("libqvoncfg64.so"),
            prefix + QStringLiteral("drop_table_x64"), prefix + QStringLiteral("migration_x64"),
            prefix + QStringLiteral("service_x64"),    QStringLiteral("*loq*_b*.txt")};
}

// Bundles with the old names get an empty list, so copyLOQFiles is then asked for no REST tool
// files.
QStringList restToolFiles(bool newNaming)
{
    if (!newNaming)
        return QStringList();
    return {QStringLiteral("zemrest_chan.so"), QStringLiteral("zemrest"), QStringLiteral("zemrest.conf"),
            QStringLiteral("redfish.conf")};
}

// These go in with the second copy, after the version check, but mountAndCheck already counts them
// in its space check before the first copy. A name added here is also exempt from the first hash
// list check through laterFiles().
QStringList otherFiles()
{
    return {QStringLiteral("qvapi_cn.qm"), QStringLiteral("qvapi_en.qm"), QStringLiteral("qvapi_ja.qm"),
            QStringLiteral("masterdependency.xml"), QStringLiteral("platformdependency.xml")};
}

// What the aggregate list may name that the stage copies only after the
// update manager's version check.
QStringList laterFiles()
{
    return otherFiles() << QStringLiteral("x64/chandriver/");
}

bool isBundleLocation(const QString& uri)
{
    return (uri.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
            uri.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) &&
           uri.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive);
}

}  // namespace

// Returns true when the whole pause has passed and the next attempt is due. False ends the tries,
// and silent then tells why: true for a processor that no longer answers, false for a stop
// request. A pause of zero or less returns true at once without asking the processor.
bool CStageCommandExecutor::pauseBeforeRetry(qint64 pauseMs, bool& silent)
{
    silent = false;
    // The asks count as part of the pause: the next attempt is made when
    // it is due.
    QElapsedTimer waited;
    waited.start();
    // The rest is taken from the clock, not by subtracting rounds. With a pause of 60000, a
    // SilenceProbeMs of 20000 and asks taking 5000 each, the waits would be 20000, 20000 and
    // 10000, and the pause still ends at 60000.
    for (qint64 left = pauseMs; left > 0; left = pauseMs - waited.elapsed()) {
        const qint64 round = left < SilenceProbeMs ? left : SilenceProbeMs;
        if (!CProcessWait::pauseOrStop(round))
            return false;
        QString etag;
        // The time is tested first so that no ask delays an attempt that is already due. The
        // silence flag is read after the ask: a request that failed in some other way does not
        // count as silence, and the wait goes on.
        if (pauseMs - waited.elapsed() <= 0 || m_risAdapter->isZemReachable(etag) ||
            !CRedfishLib::isProcessorSilent())
            continue;
        // The ask that found the processor silent waited out its whole
        // time, and the silence may have ended meanwhile: it is asked once
        // more at once, and only a second ask left unanswered ends the tries.
        KIV_INFO(QStringLiteral("Zem did not answer during the wait for the virtual media; asking again"));
        // Without the reset, the flag read after the second ask could still stem from the first
        // one.
        CRedfishLib::resetProcessorSilence();
        // Tested before the second ask, because that one may again wait out its whole time while a
        // stop is pending.
        if (CProcessWait::isStopRequested())
            return false;
        if (!m_risAdapter->isZemReachable(etag) && CRedfishLib::isProcessorSilent()) {
            silent = true;
            return false;
        }
    }
    return true;
}

// Returns 0 once an attempt succeeded, with the mounter's result in m_mountPoints. It returns 1 if
// a silent processor ended the tries, otherwise the mounter's code from the last attempt. The
// caller tells only 29, busy media, apart from the other failures.
int CStageCommandExecutor::mountBundle()
{
    m_mounter.reset(new CIsoMounter(m_risAdapter));
    // Before anything is inserted: a run that ends before its eject leaves
    // the mark to the next command, which ejects.
    CStageRunMark::write(CStageRunMark::MediaInserted);
    const int retryCount =
        m_metadataInterface->getInteger(SETTINGS_NAMESPACE, QStringLiteral("StageRetryCount"));
    const int retryDelay =
        m_metadataInterface->getInteger(SETTINGS_NAMESPACE, QStringLiteral("StageRetryDelay"));
    // Widened before the multiplication: as a 32-bit int, a delay above 2147483 seconds would
    // overflow when turned into milliseconds.
    const qint64 pauseMs = static_cast<qint64>(retryDelay) * 1000;
    // A negative setting means no retries, not endless ones. The first attempt is always made, so
    // a count of 3 gives 4 attempts and a count of -1 gives 1.
    int retriesLeft = retryCount < 0 ? 0 : retryCount;
    const int attempts = 1 + retriesLeft;
    const QString lastPart = CGlobal::lastPathComponent(m_maskedUri);
    // Busy media is the processor's answer: it is tried as often and as far
    // apart as the settings say. A stop request (caught from the first
    // attempt on) ends the tries early, and so does a processor that no
    // longer answers (nothing can be mounted through it): an attempt that
    // found it silent, or a probe during a pause, ends them.
    const CProcessWait::StopSignals stopSignals;
    // The loop has no end condition of its own; retriesLeft bounds it. With a retry count of 2,
    // attempts 1, 2 and 3 start with 2, 1 and 0 retries left, and the third returns whatever its
    // result is.
    for (int attempt = 1;; ++attempt) {
        displayMessage(QStringLiteral("Mounting Baseline URI %1...").arg(CLogger::escaped(m_maskedUri)),
                       false, true, Information, 0);
        KIV_INFO(QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                     .arg(lastPart)
                     .arg(attempt)
                     .arg(retriesLeft));
        // Emptied for each attempt, so that entries from a failed one cannot mix with those of the
        // attempt that succeeds.
        m_mountPoints.clear();
        const int result = m_mounter->mount(m_uri, m_mountPoints, QStringLiteral("DVD"));
        if (result == 0)
            return 0;
        // Both texts name the next attempt, the one that will be dropped: after the first of 4
        // attempts they say "2 of 4".
        const QString stopped = QStringLiteral("Stop requested: mount attempt %1 of %2 is not made")
                                    .arg(attempt + 1)
                                    .arg(attempts);
        const QString silent = QStringLiteral("Zem does not answer: mount attempt %1 of %2 is not made")
                                   .arg(attempt + 1)
                                   .arg(attempts);
        // Silence matters only if another attempt would follow and no stop was asked for; a stop
        // takes precedence and is handled below. Returning 1 instead of the mounter's code keeps
        // the caller from reporting a silent processor as busy media.
        if (retriesLeft > 0 && !CProcessWait::isStopRequested() && CRedfishLib::isProcessorSilent()) {
            displayMessage(silent, false, true, Error, 0);
            return 1;
        }
        // Reached with retries left only because of a stop request, since the silent case has
        // returned above. That is why retriesLeft alone decides whether the stop text is shown.
        if (retriesLeft <= 0 || CProcessWait::isStopRequested()) {
            if (result == 29)
                displayMessage(QStringLiteral("Zem Virtual Media is busy"), false, true, Information, 0);
            if (retriesLeft > 0)
                displayMessage(stopped, false, true, Error, 0);
            return result;
        }
        if (result == 29)
            displayMessage(QStringLiteral("Zem Virtual Media is busy; attempt %1 of %2 in %3 seconds")
                               .arg(attempt + 1)
                               .arg(attempts)
                               .arg(retryDelay),
                           false, true, Information, 0);
        setGranularStatus(116, QString(), false);
        // This text counts retries where the busy text counts attempts. With a retry count of 3, a
        // first failure on busy media shows "attempt 2 of 4" there and "retry 1 out of total 3"
        // here.
        displayMessage(
            QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                           "retries.")
                .arg(retryDelay)
                .arg(attempt)
                .arg(retryCount),
            false, true, Information, 0);
        bool silentNow = false;
        // A stop keeps the mounter's own code, so busy media is still reported as busy; silence
        // again becomes 1.
        if (!pauseBeforeRetry(pauseMs, silentNow)) {
            displayMessage(silentNow ? silent : stopped, false, true, Error, 0);
            return silentNow ? 1 : result;
        }
        --retriesLeft;
    }
}

// Chooses the reported state by the time used: 45 up to and including StageBudgetMs, 55 beyond it.
// The logged minutes are cut, not rounded, so 7259999 ms appears as 120. The 120 in the text is
// fixed and must be changed by hand along with StageBudgetMs.
int CStageCommandExecutor::reportLOQCopyFailure()
{
    QString state = QStringLiteral("StageFailed");
    const qint64 elapsed = stageElapsed();
    if (elapsed <= StageBudgetMs)
        return reportStageState(
            state, QStringLiteral("LOQ could not be copied to staging directory; Staging Failed"), 45, false,
            NoAdditionalMessage, QStringList());
    KIV_ERROR(
        QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
            .arg(elapsed / 60000));
    return reportStageState(
        state,
        QStringLiteral(
            "LOQ could not be copied to staging directory in the alloted time for Staging; Staging Failed"),
        55, false, NoAdditionalMessage, QStringList());
}

// The update manager's files failed their check: the staging directory is
// emptied once the failure is reported.
int CStageCommandExecutor::reportLOQSignatureFailure(QString& state)
{
    m_loqFilesStaged = false;
    const int result =
        reportStageState(state, QStringLiteral("Signature verification of LOQ files failed; Staging Failed"),
                         73, false, NoAdditionalMessage, QStringList());
    // Clears only if the report came back with 73 itself; with any other code the staged files are
    // left in place.
    if (result == 73)
        logCleared(
            clearStaging(),
            QStringLiteral("Successfully cleared staging directory after LOQ signature verify failure\n"));
    return result;
}

// Returns true when the update manager is staged, checked and of an accepted version. On false,
// the failure has been reported and result holds the code to return. The order of steps matters:
// the location is checked before the mount, the directory before the first copy, and the files are
// verified before getLOQVersion uses them. The remaining files follow only after that.
bool CStageCommandExecutor::mountAndCheck(int& result)
{
    QString state = QStringLiteral("StageFailed");
    m_uri = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"));
    // maskUri changes its argument in place, so it works on a copy: m_uri goes to the mounter
    // unmasked, while messages and reports show m_maskedUri.
    m_maskedUri = m_uri;
    CGlobal::maskUri(m_maskedUri);
    if (!isBundleLocation(m_uri)) {
        result = reportStageState(state, QStringLiteral("Invalid baselineuri provided. Staging failed"), 36,
                                  false, 37, QStringList{m_maskedUri});
        return false;
    }

    int mounted = 0;
    // Offline mode skips only the mount, leaving mounted at 0. The baseline location must have
    // passed the form check above even then.
    if (m_offlineEnvironment) {
        KIV_INFO(QStringLiteral(
            "Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
        m_mountPoints = QStringList{OFFLINE_MOUNT_POINT};
    } else {
        mounted = mountBundle();
    }
    // A stop asked for during an attempt that mounted the bundle ends the
    // stage too (the signals are caught only while the attempts run; in a
    // one-shot command a later one ends the process).
    if (mounted == 0 && !m_offlineEnvironment && CProcessWait::isStopRequested()) {
        displayMessage(QStringLiteral("Stop requested: the mounted bundle is not staged"), false, true, Error,
                       0);
        result = reportStageState(state, QStringLiteral("Staging stopped; Staging Failed"), 40, false,
                                  NoAdditionalMessage, QStringList());
        return false;
    }
    if (mounted != 0) {
        result = reportStageState(state, QStringLiteral("ISO Mounting failed; Staging Failed"),
                                  mounted == 29 ? 41 : 40, false, NoAdditionalMessage, QStringList());
        return false;
    }
    setGranularStatus(115, QString(), false);
    m_pastMount = true;
    if (m_offlineEnvironment)
        KIV_INFO(QStringLiteral("ISO already mounted in Offline Mode."));
    else
        KIV_INFO(QStringLiteral("Mounting ISO successful; mounted at %1\n").arg(m_mountPoints.value(0)));

    // The first folder found wins: mount points in their order, and in each /packages before
    // /qv/swpackages. If the first point has only /qv/swpackages and the second has /packages, the
    // first point's folder is taken. Without a match m_bundleRoot stays empty, which is reported
    // further down as state 43.
    for (const QString& point : m_mountPoints) {
        for (const QString& candidate :
             {point + QStringLiteral("/packages"), point + QStringLiteral("/qv/swpackages")}) {
            if (m_bundleRoot.isEmpty() && QFileInfo(candidate).isDir())
                m_bundleRoot = candidate;
        }
    }

    m_stagingDirectory = m_metadataInterface->getString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"));
    const QString updateManagerFolder = m_bundleRoot + QStringLiteral("/x64");
    // The adapter is asked about the naming only when a bundle root was found; an empty root
    // counts as old naming until it is refused below.
    m_newNaming = !m_bundleRoot.isEmpty() && CQVLOQAdapter::isNewNamingBuild(m_bundleRoot);
    // Taken (or made) before the first copy into it, the bundle database's.
    if (!stagingDirectoryUsable(false, result))
        return false;

    // The bundle database: online, old names, the bundle has its "db" folder.
    m_selectionUsable = false;
    // No failure in this block ends the stage. It only leaves m_selectionUsable false, which
    // changes the source directory chosen below.
    if (!m_offlineEnvironment && !m_newNaming && !m_bundleRoot.isEmpty() &&
        QFileInfo(m_bundleRoot + QStringLiteral("/db")).isDir()) {
        const QString stagedDatabaseFolder = m_stagingDirectory + QStringLiteral("/db");
        if (!CGlobal::copyDirectory(m_bundleRoot + QStringLiteral("/db"), stagedDatabaseFolder,
                                    QStringList{DATABASE_NAME}, false, true, false, QStringList(),
                                    StageBudgetMs)) {
            KIV_ERROR(QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
        } else {
            const QString stagedDatabase = stagedDatabaseFolder + QLatin1Char('/') + DATABASE_NAME;
            // The selection is read from the staged copy of the database, not from the medium. If
            // the file is not there, the selection stays unusable without a message.
            if (QFileInfo(stagedDatabase).isFile()) {
                if (selectBundleComponents(m_selection, stagedDatabase, m_bundleRoot) == 0)
                    m_selectionUsable = true;
                else
                    KIV_INFO(
                        QStringLiteral("Unable to read self discovery components from BaselineDB.pdb, all "
                                       "components will be downloaded."));
            }
        }
    }

    // The staging directory becomes the source in one case only: an online bundle with old names
    // whose component selection could not be read. In the other cases the source is the mounted
    // bundle itself.
    m_sourceDirectory =
        (m_selectionUsable || m_newNaming || m_offlineEnvironment) ? m_bundleRoot : m_stagingDirectory;
    // Built only here because it takes the staging directory, the source and the naming, which are
    // all settled by now.
    m_adapter.reset(new CQVLOQAdapter(m_stagingDirectory, m_sourceDirectory, m_metadataInterface,
                                      m_offlineEnvironment, m_newNaming));
    KIV_INFO(QStringLiteral("qvloqPath=%1").arg(m_bundleRoot));

    // The empty root is tested first, so checkBundleXml is called only with a folder that was
    // found.
    if (m_bundleRoot.isEmpty() || CQVLOQAdapter::checkBundleXml(m_bundleRoot) != 0) {
        result = reportStageState(state, QStringLiteral("Mounted ISO is not an TAV image\nStaging Failed"),
                                  43, false, 44, QStringList{m_maskedUri});
        return false;
    }
    // Must match the prefix and name that updateManagerFiles() gives the main program, or the test
    // below would look for a different file than the one copied.
    const QString mainExecutable =
        m_newNaming ? QStringLiteral("loq_bin_x64") : QStringLiteral("qvloq_bin_x64");
    // Tested before anything is copied, so a bundle without the program gets its own state, 46,
    // rather than a general copy failure.
    if (!QFileInfo(updateManagerFolder + QLatin1Char('/') + mainExecutable).isFile()) {
        result = reportStageState(state, QStringLiteral("Mounted TAV does not contain LOQ; Staging Failed"),
                                  46, false, NoAdditionalMessage, QStringList());
        return false;
    }

    const QStringList managerFiles = updateManagerFiles(m_newNaming);
    const QStringList restFiles = restToolFiles(m_newNaming);
    const QStringList remainingFiles = otherFiles();
    // The registry file is not required: if it is missing nothing is said, and a link or a failed
    // copy is only logged. The link test has to come first, since isFile() follows links and would
    // accept one.
    const QString registry = m_bundleRoot + QStringLiteral("/assets/") + REGISTRY_NAME;
    // A link on the medium may name any file of the host: not copied.
    if (QFileInfo(registry).isSymLink())
        KIV_WARN(QStringLiteral("File %1 is a link; not copied").arg(registry));
    else if (QFileInfo(registry).isFile() &&
             !CGlobal::copyFile(registry, m_stagingDirectory + QLatin1Char('/') + REGISTRY_NAME, false))
        KIV_INFO(QStringLiteral("Failed to copy LOQRegistryEN.json to staging directory"));

    quint64 needed = 0;
    // Covers the files of both copies at once, so that a lack of space shows before the first copy
    // rather than halfway through staging. The size found is handed back in needed for the report.
    if (!checkLOQSpace(m_bundleRoot, managerFiles + remainingFiles, m_stagingDirectory, needed)) {
        result = reportStageState(
            state, QStringLiteral("Insufficient available disk space to copy LOQ files; Staging Failed"), 38,
            false, 39, QStringList{m_stagingDirectory, QString::number(needed)});
        return false;
    }
    // Set before the copy starts; each failure from here on sets it back to false before
    // returning.
    m_loqFilesStaged = true;

    bool reported = false;
    const int copied =
        copyLOQFiles(m_bundleRoot, m_stagingDirectory, m_newNaming, managerFiles, restFiles, reported);
    if (copied != 0) {
        m_loqFilesStaged = false;
        // When reported is set, the copy has already reported its failure and its code is passed
        // on. Otherwise reportLOQCopyFailure() picks between 45 and 55, so one failure is not
        // reported twice.
        result = reported ? copied : reportLOQCopyFailure();
        return false;
    }
    // The fixed files by the verifier, then whatever else of the update
    // manager is staged by the signed aggregate list. Whether the bundle
    // brought that list is taken once, before anything of it runs.
    m_aggregateListStaged = QFileInfo(m_stagingDirectory + QLatin1Char('/') + AGGREGATE_HASHES).isFile();
    // Having no verifier counts as a failed check. The hash list is compared with laterFiles()
    // exempted, because those entries are not copied yet at this point.
    if (m_securityUtility.isNull() || m_securityUtility->verifyUpdateManagerFiles(m_stagingDirectory) != 0 ||
        (m_aggregateListStaged && verifyStagedAgainstHashList(m_stagingDirectory, laterFiles()) != 0)) {
        result = reportLOQSignatureFailure(state);
        return false;
    }

    if (!stagingDirectoryUsable(true, result))
        return false;
    // Not a version number but a result: 0 means accepted, and any other value is also the state
    // that is reported.
    const int version = m_adapter->getLOQVersion();
    if (version != 0) {
        m_loqFilesStaged = false;
        QString text;
        if (version == CQVLOQAdapter::QVLOQVersionMismatch)
            text = QStringLiteral("Version of LOQ in the baseline ISO is lower than 7.4; Staging Failed");
        else if (version == CQVLOQAdapter::LOQVersionMismatchInHighSecurityMode)
            text = QStringLiteral(
                "Version of LOQ in the baseline ISO is lower than 8.1.0; in higher security modes, "
                "the minimum required version of LOQ is 8.1.0; Staging Failed");
        else
            text = QStringLiteral("Unable to execute LOQ to verify LOQ version; Staging Failed");
        result = reportStageState(state, text, version, false, NoAdditionalMessage, QStringList());
        return false;
    }

    const int copiedRest =
        copyRemainingLOQFiles(m_bundleRoot, m_stagingDirectory, m_newNaming, remainingFiles, reported);
    if (copiedRest != 0) {
        m_loqFilesStaged = false;
        result = reported ? copiedRest : reportLOQCopyFailure();
        return false;
    }
    // The same list once more, now without exemptions: the remaining files are in place, so the
    // entries left out of the first check are covered here.
    if (m_aggregateListStaged && verifyStagedAgainstHashList(m_stagingDirectory) != 0) {
        result = reportLOQSignatureFailure(state);
        return false;
    }
    return true;
}

// Called twice by mountAndCheck. With beforeRun false, ahead of the first copy, the directory may
// be made. With true, just before the version check, it is checked again together with its x64
// folder and the temporary folder. On false the refusal is already reported and result is set.
bool CStageCommandExecutor::stagingDirectoryUsable(bool beforeRun, int& result)
{
    QString reason;
    bool usable = false;
    if (m_stagingDirectory.isEmpty()) {
        reason = QStringLiteral("no staging directory is set");
    } else if (beforeRun) {
        usable = CGlobal::checkedDirectory(m_stagingDirectory, reason, false) &&
                 CGlobal::checkedDirectory(m_stagingDirectory + QStringLiteral("/x64"), reason, false);
    } else {
        // Made (and recorded as the tool's, to be reused) when missing; the
        // clearing before moved staging away from an existing one the tool
        // did not make.
        struct stat status;
        // Must be asked before checkedDirectory, which may make the directory. lstat does not
        // follow links, so even a link leading nowhere counts as existing and is not recorded as
        // made by the tool.
        const bool existed = ::lstat(QFile::encodeName(m_stagingDirectory).constData(), &status) == 0;
        usable = CGlobal::checkedDirectory(m_stagingDirectory, reason, true);
        // A directory that was just made but could not be recorded is refused too, with the reason
        // taken from the record.
        if (usable && !existed)
            usable = CStagingDirectoryRecord::remember(m_stagingDirectory, reason);
    }
    if (!usable) {
        m_loqFilesStaged = false;
        displayMessage(
            CLogger::escaped(
                QStringLiteral("Staging directory %1 refused: %2").arg(m_stagingDirectory, reason)),
            false, true, Error, 0);
        QString state = QStringLiteral("StageFailed");
        result = reportStageState(state, QStringLiteral("Staging directory creation failed; stage failed"),
                                  53, false, 54, QStringList{m_stagingDirectory});
        return false;
    }
    // The update manager works in its temporary folder as root: never in
    // one another user laid or reached through a link.
    QString folder;
    if (!beforeRun || CGlobal::updateManagerTempDirectory(folder, reason))
        return true;
    m_loqFilesStaged = false;
    displayMessage(
        CLogger::escaped(
            QStringLiteral("The update manager's temporary folder %1 refused: %2").arg(folder, reason)),
        false, true, Error, 0);
    // Reported as an execution error of the update manager, in the variant for the bundle's
    // naming, and not as state 53, which stands for the staging directory.
    QString state = QStringLiteral("StageFailed");
    result = reportStageState(
        state, QStringLiteral("The update manager's temporary folder could not be made; Staging Failed"),
        m_newNaming ? CQVLOQAdapter::LOQExecutionError : CQVLOQAdapter::QVLOQExecutionError, false,
        NoAdditionalMessage, QStringList());
    return false;
}
