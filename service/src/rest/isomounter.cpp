#include "rest/isomounter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "logging/logger.h"
#include "platform/global.h"
#include "platform/processwait.h"
#include "rest/risadapter.h"

namespace {

const QString kMountPoint = QStringLiteral("/media/qvkivvmediaiso");
const int kDetectWaitMs = 15000;
const int kMountWaitMs = 5000;
const int kMountListTimeoutMs = 300000;
// The image is inserted, but no mount point of it appeared.
const int kNoMountPoint = 2;

// A bundle's root: "packages", or "swpackages" inside "qv".
bool holdsBundle(const QString& mountPoint)
{
    const QDir dir(mountPoint);
    return QFileInfo(dir.filePath(QStringLiteral("packages"))).isDir() ||
           QFileInfo(dir.filePath(QStringLiteral("qv/swpackages"))).isDir();
}

}  // namespace

CIsoMounter::CIsoMounter(CRISAdapter* adapter)
    : m_adapter(adapter), m_driveCountBeforeMount(0), m_driveCountAfterMount(0), m_isoMounted(false)
{
}

int CIsoMounter::mount(const QString& imageUrl, QStringList& newMountPoints, const QString& device)
{
    m_driveCountBeforeMount = 0;
    m_driveCountAfterMount = 0;
    m_drivesBeforeMount.clear();
    m_drivesAfterMount.clear();
    newMountPoints.clear();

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

    KIV_INFO(QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    CProcessWait::delay(kDetectWaitMs);
    KIV_INFO(QStringLiteral("ISO Mounted successfully\n"));

    listMountPoints(m_driveCountAfterMount, m_drivesAfterMount);
    KIV_INFO(QStringLiteral("driveCountAfterMount=%1").arg(m_driveCountAfterMount));

    if (m_driveCountAfterMount > m_driveCountBeforeMount) {
        for (int i = 0; i < m_driveCountAfterMount && i < m_drivesAfterMount.size(); ++i) {
            const QString& path = m_drivesAfterMount.at(i);
            KIV_INFO(QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(path));
            if (m_drivesBeforeMount.contains(path)) {
                KIV_INFO(QStringLiteral("It was present before mount"));
            } else {
                KIV_INFO(QStringLiteral("Found a new path"));
                newMountPoints << path;
            }
        }
        if (newMountPoints.isEmpty()) {
            KIV_INFO(QStringLiteral("Error in getting drive letter\n"));
        } else {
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
    for (const QString& old : devicesBefore)
        devices.removeAll(old);
    if (devices.isEmpty()) {
        KIV_INFO(QStringLiteral("No new Virtual DVD-ROM devices are created"));
        m_adapter->ejectVirtualMedia(device);
        return 1;
    }

    int result = 1;
    for (const QString& name : devices) {
        QString path = name;
        result = CGlobal::findVirtualMediaDevice(path);
        if (result != 0) {
            KIV_INFO(QStringLiteral("Device %1 is not an Zem virtual device\n").arg(name));
            continue;
        }
        result = CGlobal::mountVirtualMedia(path);
        if (result != 0) {
            m_adapter->ejectVirtualMedia(device);
            return result;
        }
        CProcessWait::delay(kMountWaitMs);
        listMountPoints(m_driveCountAfterMount, m_drivesAfterMount);
        if (!m_drivesAfterMount.contains(kMountPoint)) {
            KIV_INFO(QStringLiteral("Error while mounting the Zem virtual device %1 at %2\n")
                         .arg(path, kMountPoint));
            m_adapter->ejectVirtualMedia(device);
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
    if (m_isoMounted)
        CGlobal::unmountVirtualMedia(kMountPoint);
    return m_adapter->ejectVirtualMedia(device);
}

void CIsoMounter::listMountPoints(int& count, QStringList& list)
{
    count = 0;
    QByteArray output;
    QByteArray errorOutput;
    if (!CGlobal::runProcessWithOutput(QString(), QStringLiteral("mount"), QStringList(), output, errorOutput,
                                       kMountListTimeoutMs)) {
        KIV_INFO(QStringLiteral("Failed to execute mount command"));
        return;
    }
    const int nul = output.indexOf('\0');
    if (nul >= 0)
        output.truncate(nul);
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    const QStringList lines = QString::fromUtf8(output).split(lineBreak, Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() < 3 || fields.at(2).isEmpty())
            continue;
        KIV_INFO(QStringLiteral("Inserting mountPath=%1").arg(fields.at(2)));
        list << fields.at(2);
        ++count;
    }
}

QString CIsoMounter::floppyDevicePath()
{
    KIV_INFO(QStringLiteral("Determining the mounted floppy device location"));
    // Read straight from the pipeline: no listing file is left for another
    // process to share.
    const QString command = QStringLiteral("%1 %2").arg(QStringLiteral("mount"),
                                                        QStringLiteral(" | grep usb | cut -d \" \" -f3"));
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 0;
    if (!CGlobal::runProcessWithTimeout(QString(), QStringLiteral("sh"),
                                        QStringList{QStringLiteral("-c"), command}, output, errorOutput,
                                        exitCode, kMountListTimeoutMs)) {
        KIV_ERROR(QStringLiteral(
            "Mount Command error, the floppy device path could not be found. Configure Staging will fail."));
        return QString();
    }
    KIV_INFO(QStringLiteral("The operation return code is : (%1)").arg(exitCode));
    if (exitCode != 0)
        return QString();
    const int nul = output.indexOf('\0');
    if (nul >= 0)
        output.truncate(nul);
    return QString::fromUtf8(output).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

bool CIsoMounter::usbMountPoints(QString& mountPoint, const QStringList& nameFilters)
{
    mountPoint = floppyDevicePath().trimmed();
    if (mountPoint.isEmpty()) {
        KIV_INFO(QStringLiteral("No mount points available for usb"));
        return false;
    }
    KIV_INFO(QStringLiteral("Available mount points for usb are %1").arg(mountPoint));
    const QStringList candidates =
        mountPoint.contains(QLatin1Char(' ')) ? mountPoint.split(QLatin1Char(' ')) : QStringList{mountPoint};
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
        if (!dir.entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot).isEmpty())
            return candidate;
    }
    return QString();
}
