/*
 * Reads the kernel's table of the mounts this process sees and tells from it what is mounted where
 * and which mounts lie on USB media. The text is parsed into a list in table order, which the
 * lookups by path and the list of mount points then work on. For the USB question a mount's source
 * is turned into a block device number, and that number into its sysfs path, whose directory names
 * show the bus. No table is kept between calls: each read fetches it anew, so several lookups that
 * must agree should share one list.
 */
#include "platform/mounttable.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>

#include "logging/logger.h"

namespace {

const QString kMountInfo = QStringLiteral("/proc/self/mountinfo");
// A mount table of many thousand mounts stays below this.
const qint64 kMountInfoBytes = 16 * 1024 * 1024;

// FUSE types may carry a subtype, as in "fuse.sshfs"; "fuseblk" is the form backed by a block
// device.
bool isFuse(const QString& fileSystem)
{
    return fileSystem == QLatin1String("fuse") || fileSystem == QLatin1String("fuseblk") ||
           fileSystem.startsWith(QLatin1String("fuse."));
}

// A decimal "MAJ:MIN".
bool parseDevice(const QByteArray& field, dev_t& device)
{
    const int colon = field.indexOf(':');
    // Rejects a field without a colon as well as one with nothing ahead of it.
    if (colon <= 0)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    const uint major = field.left(colon).toUInt(&majorOk, 10);
    const uint minor = field.mid(colon + 1).toUInt(&minorOk, 10);
    if (!majorOk || !minorOk)
        return false;
    device = makedev(major, minor);
    return true;
}

}  // namespace

// The kernel writes a blank, tab, line feed or backslash in a field as a backslash and three octal
// digits, so "my\040disk" stands for "my disk". A line must therefore be split at its blanks
// before its fields come here. A backslash without three octal digits after it is copied as it is.
// Decoding waits for the complete bytes, since one character may span several.
QString CMountTable::unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool octal = digits.size() == 3;
            for (char d : digits)
                octal = octal && d >= '0' && d <= '7';
            if (octal) {
                out.append(static_cast<char>(digits.toInt(nullptr, 8) & 0xff));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

QList<CMountTable::Mount> CMountTable::parse(const QByteArray& text)
{
    // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
    QList<Mount> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The optional fields start at index 6, so the search does too. In "36 35 8:1 / /mnt rw -
        // ext4 /dev/sdb1 rw" there are none: the dash is at 6, and type, source and super options
        // follow at 7, 8 and 9, which makes ten fields the least. The empty piece after the last
        // line feed fails this test as well.
        const int separator = fields.indexOf(QByteArray("-"), 6);
        if (fields.size() < 10 || separator < 6 || fields.size() < separator + 4)
            continue;
        Mount mount;
        if (!parseDevice(fields.at(2), mount.device))
            continue;
        mount.mountPoint = unescape(fields.at(4));
        mount.fileSystem = unescape(fields.at(separator + 1));
        mount.source = unescape(fields.at(separator + 2));
        mount.superOptions = unescape(fields.at(separator + 3));
        if (!mount.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        mounts << mount;
    }
    return mounts;
}

// The list is emptied first, so after a failure it holds no mounts from an earlier call.
bool CMountTable::read(QList<Mount>& mounts)
{
    mounts.clear();
    QFile file(kMountInfo);
    if (!file.open(QIODevice::ReadOnly)) {
        KIV_INFO(QStringLiteral("Failed to read the mount table %1").arg(kMountInfo));
        return false;
    }
    // A file of the proc file system tells no size: read to its end.
    QByteArray text;
    while (text.size() < kMountInfoBytes) {
        const QByteArray part = file.read(65536);
        if (part.isEmpty())
            break;
        text += part;
    }
    mounts = parse(text);
    return true;
}

bool CMountTable::find(const QList<Mount>& mounts, const QString& path, Mount& mount)
{
    // Goes from the end because a later mount on the same point covers the earlier one. The path
    // must match exactly: "/mnt/" does not find "/mnt". Without a match, mount is left untouched.
    for (int i = mounts.size() - 1; i >= 0; --i) {
        if (mounts.at(i).mountPoint == path) {
            mount = mounts.at(i);
            return true;
        }
    }
    return false;
}

// False also when the table cannot be read.
bool CMountTable::isMountPoint(const QString& path)
{
    QList<Mount> mounts;
    Mount mount;
    return read(mounts) && find(mounts, path, mount);
}

// A point with several mounts stacked on it is listed once, at its first place in the table.
QStringList CMountTable::mountPoints(const QList<Mount>& mounts)
{
    QStringList points;
    for (const Mount& mount : mounts) {
        if (!points.contains(mount.mountPoint))
            points << mount.mountPoint;
    }
    return points;
}

// On failure rdev is 0 and why holds the reason; on success why is left untouched, which
// usbMediaPoints relies on.
bool CMountTable::blockDevice(const Mount& mount, dev_t& rdev, QString& why)
{
    rdev = 0;
    if (!mount.source.startsWith(QLatin1Char('/'))) {
        why = QStringLiteral("its source is no device");
        return false;
    }
    struct stat status;
    // stat follows symbolic links, so a source that is a link to a device node passes.
    if (::stat(QFile::encodeName(mount.source).constData(), &status) != 0 || !S_ISBLK(status.st_mode)) {
        why = QStringLiteral("its source is no block device");
        return false;
    }
    // Whoever mounts a FUSE file system names its source: only root's counts.
    if (isFuse(mount.fileSystem) &&
        !mount.superOptions.split(QLatin1Char(',')).contains(QStringLiteral("user_id=0"))) {
        why = QStringLiteral("it is a FUSE mount of another user than root");
        return false;
    }
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    rdev = status.st_rdev;
    return true;
}

// The link's text is returned unresolved, as a path relative to its directory; its names are all
// that isUsbDevice needs. It is empty when sysfs has no entry for the device.
QString CMountTable::devicePath(dev_t rdev)
{
    const QByteArray link =
        QStringLiteral("/sys/dev/block/%1:%2").arg(major(rdev)).arg(minor(rdev)).toLatin1();
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0)
        return QString();
    // readlink adds no terminating NUL, so the length is passed on.
    return QFile::decodeName(QByteArray(target, static_cast<int>(length)));
}

// Looks for the root hub's directory, such as "usb1", among the names above the device. The
// pattern covers the whole name, so "usbhid" does not count. An empty path gives false.
bool CMountTable::isUsbDevice(dev_t rdev)
{
    static const QRegularExpression controller(QStringLiteral("^usb[0-9]+$"));
    for (const QString& node : devicePath(rdev).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (controller.match(node).hasMatch())
            return true;
    }
    return false;
}

// An unreadable table gives an empty list, just as a system without USB media does.
QStringList CMountTable::usbMediaPoints()
{
    QList<Mount> mounts;
    if (!read(mounts))
        return QStringList();
    QStringList points;
    for (const QString& point : mountPoints(mounts)) {
        Mount mount;
        // Cannot fail, as the point comes from the same list; it yields the topmost mount there.
        find(mounts, point, mount);
        dev_t rdev = 0;
        // Must start empty for each point: still empty below, it means that the block device was
        // found but is not on USB.
        QString why;
        if (blockDevice(mount, rdev, why) && isUsbDevice(rdev)) {
            points << point;
            continue;
        }
        // Only the names that look like a USB medium's are worth a line.
        if (why.isEmpty())
            why = QStringLiteral("its device is not on a USB bus");
        if (point.contains(QLatin1String("usb"), Qt::CaseInsensitive) ||
            mount.source.contains(QLatin1String("usb"), Qt::CaseInsensitive))
            KIV_INFO(QStringLiteral("Mount point %1 is not a USB medium: %2").arg(point, why));
    }
    return points;
}
