// CMountTable: the mounts this process sees, read field by field from
// "/proc/self/mountinfo" (the kernel's octal escapes of blanks, tabs, line
// breaks and backslashes undone), and what makes a mount a medium of the
// host: a block device's, the device known by its own identity in sysfs
// rather than by any text a mount line may carry.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class CMountTable {
public:
    struct Mount {
        QString mountPoint;
        QString source;
        QString fileSystem;
        QString superOptions;
        // The file system's device (the major:minor field).
        dev_t device = 0;
    };

    // The table in the kernel's order (a mount over another one comes after
    // it); false, with an empty list, when it cannot be read.
    static bool read(QList<Mount>& mounts);
    // A mountinfo text; a line of another shape is passed over.
    static QList<Mount> parse(const QByteArray& text);
    // A field as the kernel writes it, "\ooo" turned back into its byte.
    static QString unescape(const QByteArray& field);

    // The mount that the path shows (the last one at it); false when the
    // path is no mount point.
    static bool find(const QList<Mount>& mounts, const QString& path, Mount& mount);
    static bool isMountPoint(const QString& path);
    // Every mount point once, in the table's order.
    static QStringList mountPoints(const QList<Mount>& mounts);

    // The block device the mount is of: its source is the absolute path of
    // a block-device node, and a FUSE mount (whose source its maker names)
    // was made by root. The device's number in rdev; why not, otherwise.
    static bool blockDevice(const Mount& mount, dev_t& rdev, QString& why);
    // The device's place in the system: what "/sys/dev/block/MAJ:MIN"
    // links to; empty when the system does not know it.
    static QString devicePath(dev_t rdev);
    // The device hangs below a USB controller (its sysfs path passes a
    // "usb<number>" node).
    static bool isUsbDevice(dev_t rdev);
    // The mount points of USB media (block devices on a USB bus), each once,
    // in the table's order; one whose name holds "usb" but that is none is
    // logged with the reason.
    static QStringList usbMediaPoints();
};
