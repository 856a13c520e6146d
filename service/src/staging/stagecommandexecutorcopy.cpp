// CStageCommandExecutor: the copies into the staging directory (the update
// manager, the components with their signature files and configuration
// directories, the bundle description) and the free-space checks before them.
#include <QDir>
#include <QFileInfo>

#include "logging/logger.h"
#include "platform/global.h"
#include "rest/risadapter.h"
#include "staging/stagecommandexecutor.h"
#include "updatemanager/qvloqadapter.h"

namespace {

// These are exact names without wildcards. copyLOQFiles takes them from the bundle's
// assets/signature folder and puts them at the top level of the staging directory.
const QStringList SIGNATURE_FILES = {
    QStringLiteral("loq_linux64.hash"), QStringLiteral("loq_linux64.compsig"),
    QStringLiteral("loq_aggr_linux64.hash"), QStringLiteral("loq_aggr_linux64.compsig")};

// A null item, a missing member and an unreadable one all give an empty text. Callers rely on
// that: an empty name fails isPlainName, so such an entry is refused as a file name.
QString memberText(const HSharedPtr& item, const QString& name)
{
    bool ok = false;
    const QString text = item ? item->getString(name, ok) : QString();
    return ok ? text : QString();
}

bool makePath(const QString& path)
{
    QDir base;
    QString relative = path;
    return CGlobal::mkpath(base, relative);
}

}  // namespace

// -- free space ------------------------------------------------------------------------------

bool CStageCommandExecutor::checkLOQSpace(const QString& source, const QStringList& patterns,
                                          const QString& target, quint64& needed)
{
    quint64 available = 0;
    if (!CGlobal::freeDiskSpace(target, available))
        return true;
    quint64 total = 0;
    CGlobal::directorySize(source, patterns, &total);
    // Room is asked for twice the files plus a reserve of 1 000 000 000 bytes: 150 000 000 bytes
    // of files need 1 300 000 000. Exactly that much is enough. needed is set only on a refusal,
    // so callers must not read it after true.
    const quint64 required = 2 * total + 1000000000ULL;
    if (required <= available)
        return true;
    needed = required;
    KIV_INFO(QStringLiteral("Available disk space is less than required space to copy LOQ\n"));
    return false;
}

bool CStageCommandExecutor::checkComponentSpace(const QString& source, const QStringList& names,
                                                const QString& target, quint64& needed)
{
    quint64 available = 0;
    if (!CGlobal::freeDiskSpace(target, available))
        return true;
    // Only the listed files count, not the configuration folders or signature files copied along
    // with them. Files of 40 000 000 and 60 000 000 bytes ask for 200 000 000, with no fixed
    // reserve as for the update manager.
    quint64 total = 0;
    for (const QString& name : names) {
        const QFileInfo file(source + QLatin1Char('/') + name);
        if (isPlainName(name) && file.exists())
            total += static_cast<quint64>(file.size());
    }
    if (2 * total <= available)
        return true;
    needed = 2 * total;
    KIV_INFO(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
    return false;
}

bool CStageCommandExecutor::checkInstallSetSpace(const QString& source, const HIntentList& installSet,
                                                 const QString& target)
{
    quint64 available = 0;
    if (!CGlobal::freeDiskSpace(target, available))
        return true;
    quint64 total = 0;
    for (const HSharedPtr& item : installSet) {
        bool ok = false;
        const QString name = item ? item->getString(QStringLiteral("filename"), ok) : QString();
        if (!ok) {
            total += static_cast<quint64>(QFileInfo(source).size());
        } else if (isPlainName(name)) {
            // A file that is not there adds nothing to the sum; it is left to
            // copyInstallSetComponents, which meets the same name again when copying.
            const QFileInfo file(source + QLatin1Char('/') + name);
            if (file.exists())
                total += static_cast<quint64>(file.size());
        }
    }
    if (2 * total <= available)
        return true;
    KIV_INFO(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
    return false;
}

// -- the update manager ----------------------------------------------------------------------

int CStageCommandExecutor::copyLOQFiles(const QString& bundleRoot, const QString& stagingDirectory,
                                        bool newNaming, const QStringList& updateManagerFiles,
                                        const QStringList& restToolFiles, bool& reported)
{
    // Cleared first so that each early return of 1 leaves the reporting to the caller. It becomes
    // true only where this method has recorded the failure itself, and the caller must then not
    // report a second time.
    reported = false;
    displayMessage(QStringLiteral("Copying LOQ files to %1...").arg(CLogger::escaped(stagingDirectory)),
                   false, true, Information, 0);
    setGranularStatus(117, QString(), false);
    if (!CGlobal::copyDirectory(bundleRoot, stagingDirectory, updateManagerFiles, false, true, false,
                                QStringList(), StageBudgetMs))
        return 1;
    if (!CGlobal::copyDirectory(bundleRoot + QStringLiteral("/x64"),
                                stagingDirectory + QStringLiteral("/x64"), updateManagerFiles, false, true,
                                false, QStringList(), StageBudgetMs))
        return 1;
    KIV_INFO(QStringLiteral("Elapsed time = %1").arg(stageElapsed()));
    // The result is not looked at, so a failed copy of these files does not end the stage at this
    // point. Whether the hash list is there and matches is the business of
    // verifyStagedAgainstHashList.
    CGlobal::copyDirectory(bundleRoot + QStringLiteral("/assets/signature"), stagingDirectory,
                           SIGNATURE_FILES, false, false, false, QStringList(), 0);
    if (newNaming && !CGlobal::copyDirectory(bundleRoot + QStringLiteral("/x64/rest"),
                                             stagingDirectory + QStringLiteral("/x64/rest"), restToolFiles,
                                             true, true, false, QStringList(), StageBudgetMs)) {
        KIV_ERROR(QStringLiteral("Copying zemrest files to staging directory failed"));
        reported = true;
        QString state = QStringLiteral("StageFailed");
        return reportStageState(
            state, QStringLiteral("zemrest files could not be copied to staging directory; Staging Failed"),
            45, false, NoAdditionalMessage, QStringList());
    }
    return 0;
}

int CStageCommandExecutor::copyRemainingLOQFiles(const QString& bundleRoot, const QString& stagingDirectory,
                                                 bool newNaming, const QStringList& otherFiles,
                                                 bool& reported)
{
    // Same contract as copyLOQFiles: a failed first copy returns 1 unreported, while a failed
    // driver copy below is reported here, and its result is the report's.
    reported = false;
    KIV_INFO(QStringLiteral("Copying remaining LOQ files to %1\n").arg(stagingDirectory));
    if (!CGlobal::copyDirectory(bundleRoot, stagingDirectory, otherFiles, false, true, false, QStringList(),
                                StageBudgetMs))
        return 1;
    if (newNaming &&
        !CGlobal::copyDirectory(bundleRoot + QStringLiteral("/x64/chandriver"),
                                stagingDirectory + QStringLiteral("/x64/chandriver"), QStringList(), true,
                                true, false, QStringList(), StageBudgetMs)) {
        KIV_ERROR(QStringLiteral("Copying chan driver files to staging directory failed"));
        reported = true;
        QString state = QStringLiteral("StageFailed");
        return reportStageState(
            state, QStringLiteral("chan drivers could not be copied to staging directory; Staging Failed"),
            45, false, NoAdditionalMessage, QStringList());
    }
    return 0;
}

// -- the components --------------------------------------------------------------------------

int CStageCommandExecutor::copyComponents(const QString& bundleRoot, const QString& stagingDirectory,
                                          HIntentList& installSet, const QStringList& selection,
                                          bool directDeploy, bool newNaming, bool& nothingToCopy)
{
    // The filter is a list of directory patterns, used first to list what the bundle holds and
    // then to copy it. Names from outside go through literalPattern so that a "*" or "[" in one
    // cannot match other files.
    QStringList filter;
    if (!directDeploy) {
        for (const QString& name : selection) {
            if (isPlainName(name))
                filter << literalPattern(name);
        }
        // stageComponents does not call this with a usable but empty selection unless it is a
        // direct deploy, so an empty one here means there was no usable bundle database, and
        // packages are taken by pattern instead.
        if (selection.isEmpty()) {
            filter << QStringLiteral("*.rpm");
            if (!newNaming)
                filter << fallbackPackages();
        }
    } else {
        CHIntent settings;
        QString etag;
        bool ok = false;
        if (m_risAdapter && m_risAdapter->getSettingsNamespace(settings, etag) == 0) {
            // ok starts false and stays so when there is no adapter or the namespace cannot be
            // read, which leads to the failure below rather than to an empty install set.
            const QString key = QStringLiteral("InstallSet");
            installSet = settings.getHIntentList(key, ok);
            // None named is an empty set; a member that is no list is not.
            ok = ok || !settings.hasMember(key);
        }
        // Without the console's install set there is nothing to say what
        // to stage: a failure, never "up to date".
        if (!ok) {
            KIV_ERROR(QStringLiteral("The install set could not be read from the Settings namespace"));
            installSet.clear();
            QString state = QStringLiteral("StageFailed");
            return reportStageState(state,
                                    QStringLiteral("The install set could not be read; Staging Failed"), 45,
                                    false, NoAdditionalMessage, QStringList());
        }
        if (!installSet.isEmpty())
            KIV_INFO(QStringLiteral("There are %1 components in the install set.").arg(installSet.size()));
        for (const HSharedPtr& item : installSet) {
            // Entries without this member are passed over silently; they name nothing to copy. One
            // that has the member but no usable file name is skipped with a warning, and the rest
            // are still staged.
            if (!item || !item->hasMember(QStringLiteral("InstallComponent")))
                continue;
            const QString name = memberText(item, QStringLiteral("InstallComponent"));
            if (!isPlainName(name)) {
                KIV_WARN(QStringLiteral("Install set component %1 is not a file name; not staged")
                             .arg(CLogger::loggedName(name)));
                continue;
            }
            const QString pattern = literalPattern(name);
            // Names that differ only in case count as one, in line with the directory listing,
            // which also matches its patterns without regard to case.
            if (!filter.contains(pattern, Qt::CaseInsensitive))
                filter << pattern;
        }
    }

    KIV_INFO(QStringLiteral("dir = :%1").arg(bundleRoot));
    const QStringList listed = QDir(bundleRoot).entryList(filter, QDir::Files, QDir::Name | QDir::IgnoreCase);
    // Added only after the listing. Had it been in the filter before, a bundle holding nothing but
    // its description would count as having components and would not be moved to "Activated".
    filter << QStringLiteral("bp*.xml");

    int result = 34;
    if (listed.isEmpty()) {
        KIV_INFO(QStringLiteral(
            "There are no components in the provided TAV. Thus moving the state to activated"));
        QString state = QStringLiteral("Activated");
        result = reportStageState(
            state,
            QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"), 34,
            true, NoAdditionalMessage, QStringList());
        // Tells the caller that the 34 means a finished stage and not copied components; without
        // it the stage pass would still run.
        nothingToCopy = true;
        return result;
    }
    // Made before the free-space check, which asks about the file system of this very path.
    if (!QDir(stagingDirectory).exists()) {
        KIV_INFO(QStringLiteral("swpackages directory not present in staging directory...creating it"));
        if (makePath(stagingDirectory))
            KIV_INFO(QStringLiteral("swpackages directory successfully created"));
    }

    quint64 needed = 0;
    QString state = QStringLiteral("StageFailed");
    // The report carries the additional code 39 with the directory and the bytes needed, that is,
    // twice the size of the listed files.
    if (!checkComponentSpace(bundleRoot, listed, stagingDirectory, needed)) {
        result = reportStageState(
            state, QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"),
            38, false, 39, QStringList{stagingDirectory, QString::number(needed)});
    } else if (!CGlobal::copyDirectory(bundleRoot, stagingDirectory, filter, false, false, false,
                                       QStringList(), StageBudgetMs)) {
        KIV_ERROR(QStringLiteral("Copying failed"));
        // The copy only says that it failed, so the stage timer decides what is reported: up to
        // and including 7 200 000 ms it is 45, from 7 200 001 ms on it is 55.
        if (stageElapsed() <= StageBudgetMs)
            result = reportStageState(
                state,
                QStringLiteral(
                    "Components could not be copied to staging directory/swpackages; Staging Failed"),
                45, false, NoAdditionalMessage, QStringList());
        else
            result = reportStageState(
                state, QStringLiteral("Components could not be copied in the alloted time for staging"), 55,
                false, NoAdditionalMessage, QStringList());
    } else {
        if (directDeploy && newNaming) {
            // A copy of the list is passed because copySignatureFiles overwrites the names with
            // its patterns. A failure is logged and leaves the result at 34.
            QStringList names = listed;
            if (copySignatureFiles(bundleRoot, stagingDirectory, names))
                KIV_INFO(QStringLiteral("copied the compsig files"));
            else
                KIV_ERROR(QStringLiteral("compsig files copying failed"));
        }
        // Every configuration folder of the bundle is taken, whether or not its package was
        // listed. One that cannot be copied gives a warning and does not fail the stage.
        const QStringList configurations =
            QDir(bundleRoot)
                .entryList(QStringList{QStringLiteral("*_conf")}, QDir::Dirs | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::IgnoreCase);
        for (const QString& name : configurations) {
            if (CGlobal::copyDirectory(bundleRoot + QLatin1Char('/') + name,
                                       stagingDirectory + QLatin1Char('/') + name, QStringList(), true, false,
                                       false, QStringList(), 0))
                KIV_INFO(QStringLiteral("Copied config directory %1").arg(name));
            else
                KIV_WARN(QStringLiteral("Unable to copy config directory %1").arg(name));
        }
    }
    KIV_INFO(QStringLiteral("Elapsed time = %1").arg(stageElapsed()));
    return result;
}

int CStageCommandExecutor::copyInstallSetComponents(HIntentList& installSet, const QString& stagingDirectory,
                                                    const QString& bundleRoot, QString& ownName,
                                                    bool& selfUpdate, bool& ownFound)
{
    // Nothing has been copied at this point, and nothing is reported either: the caller turns the
    // 1 into the failed state.
    if (!checkInstallSetSpace(bundleRoot, installSet, stagingDirectory))
        return 1;

    QStringList staged;
    bool packageFailed = false;
    // The loop goes over its own copy because confirmSelfUpdate gets installSet by reference and
    // may change it, which would upset an iteration over the list itself.
    const HIntentList walk = installSet;
    for (const HSharedPtr& item : walk) {
        const QString fileName = memberText(item, QStringLiteral("filename"));
        const QString displayName = memberText(item, QStringLiteral("name"));
        // The install set's names as the log and the console show them.
        const QString shownFile = CLogger::loggedName(fileName);
        const QString shownName = CLogger::loggedName(displayName);
        KIV_INFO(QStringLiteral("Copying %1 from %2 to %3 ").arg(shownFile, bundleRoot, stagingDirectory));
        // A link in the bundle may name any file of the host: not copied.
        if (!isPlainName(fileName) || QFileInfo(bundleRoot + QLatin1Char('/') + fileName).isSymLink() ||
            !CGlobal::copyFile(bundleRoot + QLatin1Char('/') + fileName,
                               stagingDirectory + QLatin1Char('/') + fileName, false)) {
            // The names are the update manager's report's: each stays on its line.
            if (displayName.isEmpty()) {
                const QString text = QStringLiteral("Staging failed %1\n").arg(shownFile);
                displayMessage(text, false, true, Error, 0);
            } else {
                displayMessage(QStringLiteral("Staging failed %1 : %2").arg(shownFile, shownName), false,
                               true, Error, 0);
            }
            // The first package that fails ends the loop. Clearing the list keeps the status below
            // from naming packages of an incomplete set, and the flag carries the failure past the
            // copying of the bundle description, which is still done.
            staged.clear();
            packageFailed = true;
            break;
        }
        // ownName is compared anew for each package, since confirmSelfUpdate may change it during
        // the walk. Case and surrounding blanks do not matter.
        const bool own = fileName.trimmed().compare(ownName.trimmed(), Qt::CaseInsensitive) == 0;
        bool retained = false;
        // The package is already in the staging directory here, and that directory is what
        // confirmSelfUpdate is given to work on. Its 1 means that the package stays part of the
        // stage.
        if (selfUpdate && own)
            retained = confirmSelfUpdate(selfUpdate, ownName, installSet, stagingDirectory, ownFound) == 1;
        // The tool's own package, when not retained, gets no signature files or configuration
        // folder and is not named in the status. Without a self-update that holds for it in every
        // case.
        if (own && !retained)
            continue;
        displayMessage(displayName.isEmpty() ? QStringLiteral("Staging %1").arg(shownFile)
                                             : QStringLiteral("Staging %1 : %2").arg(shownFile, shownName),
                       false, true, Information, 0);
        staged << fileName;
        // A list of one, made for this call, so that rewriting it into a pattern leaves fileName
        // intact for the configuration folder below.
        QStringList names{fileName};
        if (copySignatureFiles(bundleRoot, stagingDirectory, names))
            KIV_INFO(QStringLiteral("Compsig file is copied successfully"));
        else
            KIV_WARN(QStringLiteral("Copy of compsig file failed"));
        // The folder belonging to "cp01.rpm" is "cp01_conf". A bundle without such a folder is
        // normal and is not logged.
        QString stem = fileName;
        stem.remove(QStringLiteral(".rpm"), Qt::CaseInsensitive);
        const QString configuration = stem + QStringLiteral("_conf");
        if (QFileInfo(bundleRoot + QLatin1Char('/') + configuration).isDir()) {
            if (CGlobal::copyDirectory(bundleRoot + QLatin1Char('/') + configuration,
                                       stagingDirectory + QLatin1Char('/') + configuration, QStringList(),
                                       true, false, false, QStringList(), 0))
                KIV_INFO(QStringLiteral("Copied config directory %1\n").arg(configuration));
            else
                KIV_WARN(QStringLiteral("Unable to copy config directory %1\n").arg(configuration));
        }
    }
    if (!staged.isEmpty())
        setGranularStatus(121, staged.join(QLatin1Char(',')), false);

    CGlobal::sleepMs(10000);

    // The description goes in even after a failed package. On a stage with a selection it must be
    // copied here, since stageComponents removed the earlier one before the stage pass.
    QString bundleXml;
    if (!CQVLOQAdapter::findBundleXml(bundleRoot, bundleXml)) {
        KIV_ERROR(QStringLiteral("Could not copy the %1 file from swpackages to staging directory")
                      .arg(QStringLiteral("bp*.xml")));
        return 45;
    }
    const QString name = QFileInfo(bundleXml).fileName();
    // Links are refused for the description as they are for the packages.
    if (QFileInfo(bundleXml).isSymLink() ||
        !CGlobal::copyFile(bundleXml, stagingDirectory + QLatin1Char('/') + name, true)) {
        KIV_ERROR(
            QStringLiteral("Could not copy the %1 file from swpackages to staging directory").arg(name));
        return 45;
    }
    KIV_INFO(QStringLiteral("Successfully copied %1 file from swpackages to staging directory").arg(name));
    // A package left behind is a failed copy, whatever the description did.
    return packageFailed ? 45 : 0;
}

bool CStageCommandExecutor::copySignatureFiles(const QString& source, const QString& target,
                                               QStringList& names)
{
    for (QString& name : names) {
        // The name must be made literal before the "*" is added; done afterwards, the added "*"
        // would be made literal too and match nothing but itself.
        name = literalPattern(name);
        if (name.contains(QStringLiteral(".rpm")))
            name.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig"));
        else if (name.lastIndexOf(QLatin1Char('.')) > 0)
            name = name.left(name.lastIndexOf(QLatin1Char('.'))) + QStringLiteral("*.compsig");
        else
            name += QStringLiteral("*.compsig");
    }
    // Packages without signature files are no failure here, so true means "copied or none there".
    // Judging the signatures is left to the security utility's verifyComponents.
    if (QDir(source).entryList(names, QDir::Files).isEmpty()) {
        KIV_INFO(QStringLiteral("No components have compsig files"));
        return true;
    }
    return CGlobal::copyDirectory(source, target, names, false, false, false, QStringList(), 0);
}
