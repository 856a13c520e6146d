/*
 * Applies the settings file that an update bundle carries, while that bundle is mounted as a
 * virtual DVD. execute() passes the gate, mounts the bundle, lets findSettingsFile() work out the
 * path, refuses links, and hands the file to the apply steps shared with the plain import. The
 * path is good only until the unmount, so reading and applying must finish before it. Once the
 * mount has succeeded no branch returns early: each one sets the result and falls through to the
 * unmount.
 */
#include "configuration/importconfigfromtavcommandexecutor.h"

#include <QDir>
#include <QFileInfo>

#include "configuration/importconfigcommandexecutor.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "rest/isomounter.h"
#include "rest/risadapter.h"

namespace {

// Passed to both mount() and unmount(), so that the device released is the one that was taken.
const QString DVD = QStringLiteral("DVD");

}  // namespace

// Only the asterisk is a wildcard: "qvkiv-1.0.1-5.linux.x86_64_conf" matches, while a directory
// for 1.0.2 does not.
const QString CImportConfigFromTAVCommandExecutor::configurationDirectoryPattern =
    QStringLiteral("qvkiv-1.0.1-*.linux.x86_64_conf");
const QString CImportConfigFromTAVCommandExecutor::settingsFileName = QStringLiteral("kiv_cfg.dat");

// The metadata pointer is dereferenced here to fill the member, so it must not be null.
CImportConfigFromTAVCommandExecutor::CImportConfigFromTAVCommandExecutor(
    bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata, CRISAdapter* risAdapter,
    CRISInterface* risInterface, const HIntentList& parameters, CCommandExecutorSharedPtr setExecutor)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_metadataCopy(*metadata),
      m_risInterface(risInterface),
      m_risAdapter(risAdapter),
      m_parameterList(parameters),
      m_setExecutor(setExecutor)
{
}

CImportConfigFromTAVCommandExecutor::~CImportConfigFromTAVCommandExecutor() = default;

bool CImportConfigFromTAVCommandExecutor::isCommandAllowed()
{
    const QString state = m_metadataCopy.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    // Both conditions must hold, which is narrower than the plain import: a self-update that is
    // still "Staged" passes there and is refused here.
    if (m_metadataCopy.getBool(TOOL_NAMESPACE, QStringLiteral("IsSelfUpdate")) &&
        state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0)
        return true;
    displayMessage(
        QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(state), true,
        true, Information, 0);
    return false;
}

// Returns a path built from the directory found, without testing that the settings file exists in
// it; execute() does that.
QString CImportConfigFromTAVCommandExecutor::findSettingsFile(const QStringList& mountPoints)
{
    QString packages;
    for (const QString& point : mountPoints) {
        const QDir dir(point);
        for (const char* candidate : {"packages", "qv/swpackages"}) {
            const QString path = dir.filePath(QLatin1String(candidate));
            if (QFileInfo(path).isDir()) {
                packages = path;
                break;
            }
        }
        // The first packages directory ends the search, even if it holds no matching configuration
        // directory. If the first mount point has "qv/swpackages" and the second has "packages",
        // the first one is used and the second is not looked at.
        if (!packages.isEmpty())
            break;
    }
    // Without a packages directory the bundle brings no settings: nothing
    // outside it is looked at.
    if (packages.isEmpty())
        return QString();
    // The filter also lets through a link that points to a directory, which is why execute() tests
    // the directory for a link as well as the file.
    const QStringList found = QDir(packages).entryList(QStringList{configurationDirectoryPattern},
                                                       QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (found.isEmpty())
        return QString();
    return packages + QLatin1Char('/') + found.first() + QLatin1Char('/') + settingsFileName;
}

int CImportConfigFromTAVCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    displayMessage(QStringLiteral("Importing configuration settings"), true, true, Information, 0);

    const QString uri = m_metadataCopy.getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"));
    CIsoMounter mounter(m_risAdapter);
    QStringList mountPoints;
    const int mounted = mounter.mount(uri, mountPoints, DVD);
    if (mounted != 0) {
        if (mounted == CRISAdapter::VirtualMediaBusy)
            KIV_ERROR(QStringLiteral("Unable to mount TAV because Zem virtual media is busy"));
        else
            KIV_ERROR(QStringLiteral("Unable to mount TAV"));
        // Leaves without an unmount because the mount did not succeed. The code is passed on
        // unchanged, so the caller can tell a busy device from other failures.
        return mounted;
    }

    int result = 0;
    const QString path = findSettingsFile(mountPoints);
    // Has to come before the exists() test, which follows links and would accept the target. Both
    // the file and the configuration directory that holds it are tested.
    if (!path.isEmpty() && (QFileInfo(path).isSymLink() || QFileInfo(QFileInfo(path).path()).isSymLink())) {
        // A link in the bundle may name any file of the host.
        displayMessage(
            QStringLiteral("Config file %1 in TAV is a link or lies below one; not read").arg(path), true,
            true, Error, 0);
        result = 1;
    } else if (path.isEmpty() || !QFileInfo::exists(path)) {
        // The result stays 0 here: a bundle that brings no settings does not count as a failure.
        // The path in the message is empty when no configuration directory was found.
        displayMessage(QStringLiteral("Config file %1 does not exist in TAV").arg(path), true, true, Error,
                       0);
    } else if (!m_setExecutor) {
        displayMessage(QStringLiteral("Failed to import configuration settings"), true, true, Error, 0);
        result = 1;
    } else {
        // The value rules speak on the console even here.
        bool readFailed = false;
        result = CImportConfigCommandExecutor::applySettingsFile(*this, m_settingsFile, false, *m_setExecutor,
                                                                 path, readFailed);
        // The shared steps return 1 for a file the reader refused. It is turned back into 0 here,
        // so that a nonzero result from this branch comes from the SET executor.
        if (readFailed)
            result = 0;
    }

    KIV_INFO(QStringLiteral("Dismounting ISO\n"));
    // A failed unmount is logged only and does not change the result of the import.
    if (mounter.unmount(DVD) != 0)
        KIV_INFO(QStringLiteral("Dismounting ISO failed\n"));
    return result;
}
