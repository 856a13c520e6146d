/*
 * Finds where a virtual media image became readable on the host by comparing listings taken around
 * its insertion. mount lists mount points and CD-ROM devices, has the adapter insert the image,
 * waits and lists the mount points again; for a DVD without a usable new mount, mountNewDevice
 * then mounts the new device itself. Two flags carry the outcome to later calls: m_inserted for
 * the image, m_isoMounted for a mount made here. The static functions use no member state and also
 * serve callers without a mounter, such as the status command.
 */
#include "rest/isomounter.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "logging/logger.h"
#include "platform/global.h"
#include "platform/mounttable.h"
#include "platform/processwait.h"
#include "rest/risadapter.h"

namespace {

const QString kMountPoint = QStringLiteral("/media/qvkivvmediaiso");
const int kDetectWaitMs = 15000;
const int kMountWaitMs = 5000;
// The image is inserted, but no mount point of it appeared.
const int kNoMountPoint = 2;

// A bundle's root: "packages", or "swpackages" inside "qv".
bool holdsBundle(const QString& mountPoint)
{
    const QDir dir(mountPoint);
    return QFileInfo(dir.filePath(QStringLiteral("packages"))).isDir() ||
           QFileInfo(dir.filePath(QStringLiteral("qv/swpackages"))).isDir();
}

// A device name of the CD-ROM list: one plain word.
bool isPlainDeviceName(const QString& name)
{
    // "sr0" passes; "../sda" does not, as neither a dot nor a slash is in the set, so a name
    // cannot lead to another directory.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return plain.match(name).hasMatch();
}

}  // namespace

CIsoMounter::CIsoMounter(CRISAdapter* adapter)
    : m_adapter(adapter),
      m_driveCountBeforeMount(0),
      m_driveCountAfterMount(0),
      m_isoMounted(false),
      m_inserted(false)
{
}

bool CIsoMounter::holdsMount() const
{
    // The flag records only that mountNewDevice once succeeded, and unmount does not clear it; the
    // mount table decides whether the mount is still there.
    return m_isoMounted && CMountTable::isMountPoint(kMountPoint);
}

int CIsoMounter::eject(const QString& device)
{
    const int result = m_adapter->ejectVirtualMedia(device);
    // After a failed eject the flag stays set, so holdsMedia goes on reporting the image.
    if (result == 0)
        m_inserted = false;
    return result;
}

int CIsoMounter::mount(const QString& imageUrl, QStringList& newMountPoints, const QString& device)
{
    // Reset because listMountPoints appends: otherwise a second call on the same object would mix
    // in the paths of the first.
    m_driveCountBeforeMount = 0;
    m_driveCountAfterMount = 0;
    m_drivesBeforeMount.clear();
    m_drivesAfterMount.clear();
    newMountPoints.clear();

    // Both listings have to precede the insertion, or what the image brings would already count as
    // old.
    listMountPoints(m_driveCountBeforeMount, m_drivesBeforeMount);
    KIV_INFO(QStringLiteral("driveCountBeforeMount=%1").arg(m_driveCountBeforeMount));
    QStringList devicesBefore;
    CGlobal::findCdromDevices(devicesBefore);

    QString etag;
    const int inserted = m_adapter->insertVirtualMedia(imageUrl, device, etag);
    if (inserted == CRISAdapter::VirtualMediaBusy) {
        KIV_ERROR(QStringLiteral("Zem Virtual Media is busy\n"));
        return CRISAdapter::VirtualMediaBusy;
    }
    if (inserted != 0) {
        KIV_INFO(QStringLiteral("Failed to mount iso\n"));
        return 1;
    }
    m_inserted = true;

    KIV_INFO(QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    CProcessWait::delay(kDetectWaitMs);
    KIV_INFO(QStringLiteral("ISO Mounted successfully\n"));

    listMountPoints(m_driveCountAfterMount, m_drivesAfterMount);
    KIV_INFO(QStringLiteral("driveCountAfterMount=%1").arg(m_driveCountAfterMount));

    // Paths are compared only if the count rose, say from 5 to 6. With 5 before and after, a
    // floppy ends with kNoMountPoint and a DVD goes on to the device search.
    if (m_driveCountAfterMount > m_driveCountBeforeMount) {
        for (int i = 0; i < m_driveCountAfterMount && i < m_drivesAfterMount.size(); ++i) {
            const QString& path = m_drivesAfterMount.at(i);
            KIV_INFO(QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(path));
            if (m_drivesBeforeMount.contains(path)) {
                KIV_INFO(QStringLiteral("It was present before mount"));
            } else {
                KIV_INFO(QStringLiteral("Found a new path"));
                // Only the medium's own mount counts, whatever it holds.
                if (isMediumMount(path, device))
                    newMountPoints << path;
            }
        }
        if (newMountPoints.isEmpty()) {
            KIV_INFO(QStringLiteral("Error in getting drive letter\n"));
        } else {
            // One path with a bundle is enough. DVD mounts without one stay in the list while the
            // search goes on, so the list can be non-empty beside a non-zero result.
            for (const QString& path : newMountPoints) {
                if (holdsBundle(path))
                    return 0;
            }
        }
    }
    // Only a bundle on the DVD device is looked for further; the floppy is
    // wherever the host mounted it, if anywhere.
    if (device.compare(QLatin1String("DVD"), Qt::CaseInsensitive) != 0)
        return newMountPoints.isEmpty() ? kNoMountPoint : 0;
    return mountNewDevice(devicesBefore, newMountPoints, device);
}

int CIsoMounter::mountNewDevice(const QStringList& devicesBefore, QStringList& newMountPoints,
                                const QString& device)
{
    KIV_INFO(QStringLiteral(
        "No new mount points found, checking whether any new Virtual DVD-ROM device is created\n"));
    QStringList devices;
    CGlobal::findCdromDevices(devices);
    // With sr0 before and sr0 and sr1 now, only sr1 is left as a candidate.
    for (const QString& old : devicesBefore)
        devices.removeAll(old);
    if (devices.isEmpty()) {
        KIV_INFO(QStringLiteral("No new Virtual DVD-ROM devices are created"));
        eject(device);
        return 1;
    }

    int result = 1;
    for (const QString& name : devices) {
        // The lookup gets a copy, so the log can still show the listed name. When it rejects every
        // new device, its last code is what the function returns.
        QString path = name;
        result = CGlobal::findVirtualMediaDevice(path);
        if (result != 0) {
            KIV_INFO(QStringLiteral("Device %1 is not an Zem virtual device\n").arg(name));
            continue;
        }
        result = CGlobal::mountVirtualMedia(path);
        if (result != 0) {
            eject(device);
            return result;
        }
        CProcessWait::delay(kMountWaitMs);
        listMountPoints(m_driveCountAfterMount, m_drivesAfterMount);
        // m_drivesAfterMount still holds the listing made in mount, whereas isMediumMount reads
        // the table afresh and confirms that the device behind the directory is the virtual
        // DVD-ROM.
        if (!m_drivesAfterMount.contains(kMountPoint) || !isMediumMount(kMountPoint, device)) {
            KIV_INFO(QStringLiteral("Error while mounting the Zem virtual device %1 at %2\n")
                         .arg(path, kMountPoint));
            eject(device);
            return 1;
        }
        KIV_INFO(QStringLiteral("Mounted %1 at %2 successfully").arg(path, kMountPoint));
        newMountPoints << kMountPoint;
        m_isoMounted = true;
        return 0;
    }
    // The image stays inserted: none of the new devices is the processor's.
    return result;
}

int CIsoMounter::unmount(const QString& device)
{
    // Unmounting comes first so that the file system is released while its medium is still
    // present. Mounts made by the operating system are not undone here, and the result of the
    // unmount is not reported.
    if (m_isoMounted)
        CGlobal::unmountVirtualMedia(kMountPoint);
    return eject(device);
}

void CIsoMounter::listMountPoints(int& count, QStringList& list)
{
    // The count restarts at 0 but the list is not emptied: a list of 3 with 2 points found ends at
    // 5 with a count of 2. If the table cannot be read, the list stays as it was.
    count = 0;
    QList<CMountTable::Mount> mounts;
    if (!CMountTable::read(mounts)) {
        KIV_INFO(QStringLiteral("Failed to read the host's mount points"));
        return;
    }
    for (const QString& point : CMountTable::mountPoints(mounts)) {
        KIV_INFO(QStringLiteral("Inserting mountPath=%1").arg(point));
        list << point;
        ++count;
    }
}

QStringList CIsoMounter::floppyDevicePath()
{
    KIV_INFO(QStringLiteral("Determining the mounted floppy device location"));
    return CMountTable::usbMediaPoints();
}

bool CIsoMounter::isMediumMount(const QString& mountPoint, const QString& device)
{
    QList<CMountTable::Mount> mounts;
    CMountTable::Mount mount;
    if (!CMountTable::read(mounts) || !CMountTable::find(mounts, mountPoint, mount))
        return false;
    dev_t rdev = 0;
    QString why;
    // blockDevice gives the reason for its own refusal; the branches below replace it with theirs,
    // which is logged only if their test fails.
    bool medium = CMountTable::blockDevice(mount, rdev, why);
    if (medium && device.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
        medium = virtualDvdDevices().contains(rdev);
        why = QStringLiteral("its device %1 is not the Zem virtual DVD-ROM").arg(mount.source);
    } else if (medium) {
        medium = CMountTable::isUsbDevice(rdev);
        why = QStringLiteral("its device %1 is not on a USB bus").arg(mount.source);
    }
    if (!medium)
        KIV_INFO(QStringLiteral("Mount point %1 is not the %2 medium: %3").arg(mountPoint, device, why));
    return medium;
}

QList<dev_t> CIsoMounter::virtualDvdDevices()
{
    // Devices are compared by number, not by path: stat follows links, so a link and the node it
    // points to give the same st_rdev.
    QList<dev_t> numbers;
    QStringList names;
    CGlobal::findCdromDevices(names);
    for (QString name : names) {
        struct stat status;
        // The order matters: the plain word test comes before the lookup, and stat uses the name
        // as the lookup leaves it.
        if (!isPlainDeviceName(name) || CGlobal::findVirtualMediaDevice(name) != 0 ||
            ::stat(QFile::encodeName(name).constData(), &status) != 0 || !S_ISBLK(status.st_mode))
            continue;
        numbers << status.st_rdev;
    }
    return numbers;
}

bool CIsoMounter::usbMountPoints(QString& mountPoint, const QStringList& nameFilters)
{
    mountPoint.clear();
    const QStringList candidates = floppyDevicePath();
    if (candidates.isEmpty()) {
        KIV_INFO(QStringLiteral("No mount points available for usb"));
        return false;
    }
    KIV_INFO(QStringLiteral("Available mount points for usb are %1").arg(candidates.join(QLatin1Char(' '))));
    mountPoint = findMountPointWithFiles(candidates, nameFilters);
    return true;
}

QString CIsoMounter::findMountPointWithFiles(const QStringList& mountPoints, const QStringList& nameFilters)
{
    for (const QString& candidate : mountPoints) {
        // An empty name would be the working directory.
        if (candidate.isEmpty())
            continue;
        const QDir dir(candidate);
        // A directory that does not exist or cannot be read gives an empty list and is passed over
        // like one without a match.
        if (!dir.entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot).isEmpty())
            return candidate;
    }
    return QString();
}
