// CStageCommandExecutor: the tool's own package among the staged ones, kept
// only when it is newer than the running tool.
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "staging/stagecommandexecutor.h"

// Cuts the version out of the name: the text after the first marker, up to a second marker or to
// ".linux". A name made of the marker and "9.1.0-4.linux.x86_64.rpm" gives "9.1.0-4"; a name
// without the marker leaves the version empty. fileName comes back in lower case, and ownPackage
// is only ever set to true, so the caller must start it at false.
bool CStageCommandExecutor::isNewerOwnComponent(const QString& directory, QString& fileName, bool& ownPackage)
{
    // The build check below opens a path on a case-sensitive file system, so it needs the spelling
    // from before the lowering.
    const QString asPassed = fileName;
    fileName = fileName.toLower();
    QString version;
    if (fileName.contains(KIV_SHORT_NAME, Qt::CaseInsensitive)) {
        ownPackage = true;
        const QString marker = KIV_SHORT_NAME + QLatin1Char('-');
        const int start = fileName.indexOf(marker);
        if (start >= 0) {
            version = fileName.mid(start + marker.size());
            const int next = version.indexOf(marker);
            if (next >= 0)
                version = version.left(next);
            version = version.section(QStringLiteral(".linux"), 0, 0);
        }
    }
    KIV_INFO(QStringLiteral("product version is %1").arg(version));
    // The package file itself is consulted only when the version alone does not settle it.
    const bool newer = CGlobal::isNewerVersion(version) ||
                       (CGlobal::isProductVersion(version) &&
                        CGlobal::isNewerComponentBuild(directory + QLatin1Char('/') + asPassed));
    if (newer)
        KIV_INFO(QStringLiteral("Available KIV component is %1").arg(fileName));
    return newer;
}

// The first own package in the set decides, and later ones are not looked at. ownName is filled
// even when that package is not newer, which is how confirmSelfUpdate learns what to remove.
bool CStageCommandExecutor::findOwnComponent(const HIntentList& installSet, const QString& directory,
                                             QString& ownName)
{
    for (const HSharedPtr& item : installSet) {
        bool ok = false;
        const QString name = item ? item->getString(QStringLiteral("filename"), ok) : QString();
        if (name.isEmpty())
            continue;
        QString copy = name;
        bool own = false;
        const bool newer = isNewerOwnComponent(directory, copy, own);
        if (own) {
            ownName = name;
            return newer;
        }
    }
    return false;
}

int CStageCommandExecutor::confirmSelfUpdate(bool& selfUpdate, QString& ownName, HIntentList& installSet,
                                             const QString& stagingDirectory, bool& ownFound)
{
    if (ownName.isEmpty()) {
        if (findOwnComponent(installSet, stagingDirectory, ownName))
            return 1;
        // Also reached when an own package was found but is not newer; ownName is then set and the
        // removal below applies to it.
        ownFound = false;
        KIV_INFO(
            QStringLiteral("Unable to find the higher version of kiv component in the staging directory\n"));
    } else {
        QString name = ownName;
        bool own = false;
        if (isNewerOwnComponent(stagingDirectory, name, own))
            return 1;
    }

    selfUpdate = false;
    m_metadataInterface->setBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);
    if (!ownName.isEmpty()) {
        // The name is joined to a path that gets deleted, so it must be a single entry of the
        // staging directory. A failed removal is only logged, and the entry still leaves the
        // install set.
        if (!isPlainName(ownName) || !CGlobal::removeFile(stagingDirectory + QLatin1Char('/') + ownName))
            KIV_INFO(QStringLiteral("Unable to delete KIV component %1").arg(ownName));
        for (int i = 0; i < installSet.size(); ++i) {
            bool ok = false;
            const HSharedPtr& item = installSet.at(i);
            if (item &&
                item->getString(QStringLiteral("filename"), ok).compare(ownName, Qt::CaseInsensitive) == 0) {
                // item refers into the list, so it must not be used after this removal; the loop
                // ends at once.
                installSet.removeAt(i);
                break;
            }
        }
    }
    return 0;
}
