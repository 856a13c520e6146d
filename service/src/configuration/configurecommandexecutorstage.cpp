// CConfigureCommandExecutor: the stage run. The console's floppy image, found
// already mounted or inserted through the processor's virtual media, is
// copied into the signature directory.
#include <QDir>
#include <QElapsedTimer>

#include "configuration/configurecommandexecutor.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/isomounter.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

const QString FLOPPY = QStringLiteral("Floppy");
// The mount's retries keep the run within a command's bound of 3 minutes: no
// pause is begun that would end later than this after the first attempt
// began. Busy media, which fails at once, keeps its three attempts; an image
// the host does not show costs a detection wait per attempt and gets two.
const qint64 kMountRetryLimitMs = 135000;

// maskUri() changes its argument in place, so it is given a copy; the caller still needs the
// unmasked address for the mount.
QString masked(const QString& uri)
{
    QString copy = uri;
    CGlobal::maskUri(copy);
    return copy;
}

}  // namespace

// Takes the first entry in list order with a non-empty "SourceUri"; the "Order" member plays no
// part. The list is read here because execute() branches to the stage run before it fills
// m_taskSettings.
QString CConfigureCommandExecutor::findFloppyUri()
{
    QString etag;
    const HIntentList tasks =
        m_risInterface->getHIntentList(taskNamespace(), QStringLiteral("TaskSettings"), etag);
    for (const HSharedPtr& entry : tasks) {
        const HSharedPtr baseline = baselineSettingsOf(entry);
        if (!baseline)
            continue;
        bool ok = false;
        const QString uri = baseline->getString(QStringLiteral("SourceUri"), ok);
        if (ok && !uri.isEmpty()) {
            KIV_INFO(QStringLiteral("Floppy URI found = [%1]").arg(masked(uri)));
            return uri;
        }
    }
    KIV_ERROR(QStringLiteral("Floppy URI not found in TaskSettings."));
    return QString();
}

int CConfigureCommandExecutor::mountFloppyImage()
{
    const QString uri = findFloppyUri();
    if (uri.isEmpty())
        return 1;
    // The ending is tested on the whole address, so one ending in "a.img?x=1" is turned down. The
    // comparison ignores case, and ".IMG" passes.
    if (!(uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
          uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) ||
        !uri.endsWith(QLatin1String(".img"), Qt::CaseInsensitive))
        return 1;
    const QString shown = masked(uri);
    CIsoMounter mounter(m_risAdapter);
    QElapsedTimer timer;
    timer.start();
    for (int attempt = 1; attempt <= mountAttempts; ++attempt) {
        KIV_INFO(QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                     .arg(shown)
                     .arg(attempt)
                     .arg(mountAttempts));
        QStringList mountPoints;
        const int result = mounter.mount(uri, mountPoints, FLOPPY);
        if (result == CRISAdapter::VirtualMediaBusy)
            KIV_INFO(QStringLiteral("Zem Virtual Media is busy."));
        // The last attempt counts as done whatever it gave: the search for
        // the floppy's mount point decides.
        if (result == 0 || attempt == mountAttempts)
            break;
        // Tests when the pause would end, not the time now. Attempts that fail at once start at 0,
        // 60 and 120 s, since 60 and 120 stay within 135. If each attempt takes 40 s, the first
        // fails at 40 (40 + 60 = 100, retry) and the second at 140 (200 is over 135), so there is
        // no third.
        if (timer.elapsed() + mountRetryWaitMs > kMountRetryLimitMs) {
            KIV_ERROR(QStringLiteral("Mount attempt failed; a retry after %1 seconds would end past the "
                                     "mount's time limit of %2 seconds, no more retries.")
                          .arg(mountRetryWaitMs / 1000)
                          .arg(kMountRetryLimitMs / 1000));
            break;
        }
        KIV_INFO(
            QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                           "retries.")
                .arg(mountRetryWaitMs / 1000)
                .arg(attempt + 1)
                .arg(mountAttempts));
        CGlobal::sleepMs(mountRetryWaitMs);
    }
    KIV_INFO(QStringLiteral("Successfully mounted the floppy drive."));
    // Also reached when the time limit ended the loop. Result 0 says that the address was usable
    // and a mount was tried; whether the floppy is there shows in the search that
    // mountAndLocateFloppy() makes next.
    return 0;
}

// An empty string is the sign of failure, both for an unusable address and for a mount point that
// was not found; stageSignatureImage() tests for just that.
QString CConfigureCommandExecutor::mountAndLocateFloppy()
{
    if (mountFloppyImage() != 0)
        return QString();
    QString mountPoint;
    CIsoMounter::usbMountPoints(mountPoint, requiredFiles);
    return mountPoint;
}

int CConfigureCommandExecutor::dismountFloppy()
{
    CIsoMounter mounter(m_risAdapter);
    return mounter.unmount(FLOPPY);
}

bool CConfigureCommandExecutor::copySignatureFiles(const QString& mountPoint)
{
    KIV_INFO(QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(mountPoint));
    CGlobal::recreateDirectory(signatureDirectory);
    // True means copied, unlike the int results of the neighbouring methods, where 0 is success.
    return CGlobal::copyDirectory(mountPoint, signatureDirectory, QStringList(), false, true, false,
                                  QStringList(), 0);
}

// Looks for a mounted floppy that already holds the required signature files and goes through the
// virtual media when there is none. Whichever way the path was found, the copy into the signature
// directory is the same, and a failed copy gives 1.
int CConfigureCommandExecutor::stageSignatureImage()
{
    QString path;
    bool mountedHere = false;
    // Two answers come back: the path of a mount holding the required files, and whether any USB
    // mount was seen. True with an empty path therefore means that something is mounted but lacks
    // the files.
    const bool anyUsb = CIsoMounter::usbMountPoints(path, requiredFiles);
    if (path.isEmpty()) {
        bool mount = true;
        if (anyUsb) {
            KIV_INFO(QStringLiteral("Required files are not available at mounted location."));
            QString etag;
            // If the virtual media holds nothing, the mount that was seen did not come from there;
            // it is left alone and the new image can be inserted directly.
            if (!m_risAdapter->isVirtualMediaInserted(FLOPPY, etag)) {
                KIV_INFO(
                    QStringLiteral("Zem Virtual Media USB/Floppy is not mounted, dismount not required."));
            } else {
                KIV_INFO(QStringLiteral("KIV will dismount the existing image."));
                if (dismountFloppy() == 0) {
                    CGlobal::sleepMs(dismountWaitMs);
                    KIV_INFO(QStringLiteral("Floppy dismounted successfully"));
                } else {
                    KIV_ERROR(QStringLiteral(
                        "Dismounting the existing path failed. Cannot continue with configure."));
                    // Leaves path empty, so the check after this block ends the run with 1 instead
                    // of mounting over an image that could not be removed.
                    mount = false;
                }
            }
        }
        if (mount) {
            KIV_INFO(QStringLiteral("KIV will mount the correct image available in TaskSettings."));
            path = mountAndLocateFloppy();
            // Remembers whose mount it is: an image that was already there with the right files
            // stays mounted after the copy.
            mountedHere = true;
        }
    }
    if (path.isEmpty()) {
        KIV_ERROR(QStringLiteral(
            "Staging for configuration operation failed. The discovered floppy path is incorrect"));
        return 1;
    }
    KIV_INFO(QStringLiteral("Floppy location = %1").arg(path));

    // mkpath() also succeeds when the directory already exists, so a repeated stage run gets past
    // this point.
    if (!QDir().mkpath(signatureDirectory)) {
        KIV_ERROR(
            QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
        return 1;
    }
    int result = 0;
    if (copySignatureFiles(path)) {
        KIV_INFO(QStringLiteral("The contents of the floppy image have been copied from %1 to "
                                "/opt/kiv/signature_files")
                     .arg(path));
    } else {
        KIV_ERROR(
            QStringLiteral("The copy of signature files from [%1] failed. Signature verification will fail "
                           "during configure.")
                .arg(path));
        result = 1;
    }
    // Runs after a failed copy too, so the image inserted by this run is taken out again. A failed
    // dismount makes the result 1 even when the files were copied.
    if (mountedHere) {
        if (dismountFloppy() == 0) {
            KIV_INFO(QStringLiteral("Floppy dismounted successfully"));
        } else {
            KIV_INFO(QStringLiteral("Dismounting the Floppy failed."));
            result = 1;
        }
    }
    return result;
}
