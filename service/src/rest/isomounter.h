// CIsoMounter: makes an image that the management processor serves as virtual
// media readable in the host's file system. The image is inserted through the
// gateway; where its contents appeared is found by comparing the host's mount
// points before and after (a new one counts only when it is a mount of the
// device itself: the processor's virtual DVD-ROM, or a USB device for the
// floppy), and when the operating system mounted nothing the new virtual
// DVD-ROM device is mounted at "/media/qvkivvmediaiso". Also the eject, and
// the search for the USB mount point (the virtual floppy, the offline USB
// medium) that holds given files.
#pragma once

#include <sys/types.h>

#include <QList>
#include <QString>
#include <QStringList>

class CRISAdapter;

class CIsoMounter {
public:
    // The gateway is the caller's and must outlive the mounter.
    explicit CIsoMounter(CRISAdapter* adapter);

    // One attempt, no retry. 0: newMountPoints holds at least one directory
    // with the image's contents (for "Floppy": the new mount points, 2 when
    // none appeared); 29: the virtual media is busy; anything else is a
    // failure. The device is "DVD" or "Floppy".
    int mount(const QString& imageUrl, QStringList& newMountPoints, const QString& device);
    // Unmounts what this mounter mounted itself, then ejects; the eject's
    // result (0 success).
    int unmount(const QString& device);
    bool isIsoMounted() const { return m_isoMounted; }
    // An image this mounter inserted is not ejected yet (as far as it knows).
    bool holdsMedia() const { return m_inserted; }
    // This mounter mounted the device itself and the mount is still there.
    bool holdsMount() const;

    // False with an empty mount point when no USB device is mounted; true
    // with the first USB mount point holding a file that matches one of the
    // filters, or true with an empty mount point when none does.
    static bool usbMountPoints(QString& mountPoint, const QStringList& nameFilters);

    // The host's mount points (read from its mount table, each once),
    // appended to the list; count is the number appended.
    static void listMountPoints(int& count, QStringList& list);
    // The mount points of USB media: block devices on a USB bus.
    static QStringList floppyDevicePath();
    // The mount at the point is the device's medium: a block device that is
    // the processor's virtual DVD-ROM ("DVD"), or one on a USB bus (the
    // floppy). Logged with the reason when not.
    static bool isMediumMount(const QString& mountPoint, const QString& device);
    // The first directory whose files (not hidden) match one of the filters
    // without regard to case; empty when none does.
    static QString findMountPointWithFiles(const QStringList& mountPoints, const QStringList& nameFilters);

private:
    // The device numbers of the CD-ROM devices that are the processor's
    // virtual DVD-ROM.
    static QList<dev_t> virtualDvdDevices();
    // The device search when the operating system mounted nothing usable:
    // the first new CD-ROM device that is the processor's virtual DVD-ROM is
    // mounted. The result of the mount.
    int mountNewDevice(const QStringList& devicesBefore, QStringList& newMountPoints, const QString& device);
    // The gateway's eject; a success clears holdsMedia.
    int eject(const QString& device);

    CRISAdapter* m_adapter;
    int m_driveCountBeforeMount;
    int m_driveCountAfterMount;
    QStringList m_drivesBeforeMount;
    QStringList m_drivesAfterMount;
    bool m_isoMounted;
    bool m_inserted;
};
