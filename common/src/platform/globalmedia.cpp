// CGlobal: the host's CD-ROM devices, the management processor's virtual
// DVD-ROM and mounting it.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTextStream>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

// mountVirtualMedia creates this directory where it is missing, and unmountVirtualMedia removes it
// again.
const QString kMountPoint = QStringLiteral("/media/qvkivvmediaiso");
const QString kCdromInfo = QStringLiteral("/proc/sys/dev/cdrom/info");
// Shell syntax, so it is put at the end of a command unquoted; passed through shellQuote it would
// become an ordinary argument.
const QString kQuiet = QStringLiteral("> /dev/null 2>&1");
// Whatever an image holds, its programs, set-user-id files and device nodes
// take no effect, and nothing is written to it.
const QString kMountOptions = QStringLiteral("ro,nosuid,nodev,noexec");

// The mount point and the missing folders above it (0700), never through a
// link; made gets the levels this call created, deepest last.
bool makeMountPoint(const QString& path, QStringList& made)
{
    made.clear();
    // An absolute path starts from "/", a relative one from nothing. "/media/x" is thus handled as
    // "/media" and then "/media/x".
    QString level = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& word : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        level +=
            (level.isEmpty() || level.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + word;
        const QByteArray name = QFile::encodeName(level);
        struct stat status;
        // lstat sees a link as a link, so even one that leads to a directory is refused; stat
        // would have followed it.
        if (::lstat(name.constData(), &status) == 0) {
            if (S_ISDIR(status.st_mode))
                continue;
            KIV_INFO(QStringLiteral("Creating path [%1] failed: %2 is %3")
                         .arg(path, level,
                              S_ISLNK(status.st_mode) ? QStringLiteral("a link")
                                                      : QStringLiteral("no directory")));
            return false;
        }
        if (::mkdir(name.constData(), 0700) != 0) {
            KIV_INFO(QStringLiteral("Creating path [%1] failed").arg(path));
            return false;
        }
        // Levels that already existed are not listed, which keeps removeMade from removing
        // directories this call did not make.
        made << level;
    }
    return true;
}

// Removes the one directory, never a parent of it.
bool removeMountPoint(const QString& path)
{
    // rmdir fails on a directory that is not empty or is still a mount point, so contents are
    // never deleted here.
    if (::rmdir(QFile::encodeName(path).constData()) == 0)
        return true;
    KIV_INFO(QStringLiteral("Removing path [%1] failed").arg(path));
    return false;
}

// The levels a failed mount made, deepest first.
void removeMade(const QStringList& made)
{
    // A parent can be removed only once its child is gone, so the list is walked backwards.
    for (int i = made.size() - 1; i >= 0; --i)
        removeMountPoint(made.at(i));
}

}  // namespace

// The result is inverted: true means the file could not be opened or gave no lines. Lines are
// appended and the emptiness test looks at the whole list, so callers pass an empty one. After
// false, the list has at least one entry.
bool CGlobal::readNonEmptyLines(const QString& path, QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        KIV_INFO(QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
        return true;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        // Trims the ends and turns runs of blanks and tabs into one space, which the exact
        // comparisons and the split on a space in the callers depend on.
        line = line.simplified();
        if (!line.isEmpty())
            lines << line;
    }
    file.close();
    if (lines.isEmpty()) {
        KIV_INFO(QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
        return true;
    }
    return false;
}

// devices is replaced only when the line with the drive names is found; otherwise it keeps what
// the caller passed.
void CGlobal::findCdromDevices(QStringList& devices)
{
    QStringList lines;
    if (readNonEmptyLines(kCdromInfo, lines))
        return;
    KIV_INFO(QStringLiteral("Searching file [%1] contents").arg(kCdromInfo));
    for (const QString& line : lines) {
        KIV_INFO(QStringLiteral("Line %1").arg(line));
        if (line.startsWith(QStringLiteral("drive name:"), Qt::CaseInsensitive)) {
            // A line simplified to "drive name: sr1 sr0" gives "sr1 sr0" behind the colon and then
            // the two entries sr1 and sr0.
            devices = line.section(QLatin1Char(':'), 1, 1).simplified().split(QLatin1Char(' '));
            break;
        }
    }
    KIV_INFO(QStringLiteral("Found [%1] number of CDROm devices").arg(devices.size()));
}

// device is both input and output: it comes in as a bare name such as sr0 and becomes /dev/sr0
// only on a match, with result 0. With result 1 it is unchanged.
int CGlobal::findVirtualMediaDevice(QString& device)
{
    QStringList vendor;
    QStringList model;
    if (readNonEmptyLines(QStringLiteral("/sys/block/%1/device/vendor").arg(device), vendor))
        return 1;
    if (readNonEmptyLines(QStringLiteral("/sys/block/%1/device/model").arg(device), model))
        return 1;
    const QString identity = QStringLiteral("CDROM device %1 vendor %2 model %3")
                                 .arg(device, vendor.join(QLatin1Char(' ')), model.join(QLatin1Char(' ')));
    KIV_INFO(identity);
    static const QStringList vendors{QStringLiteral("QV"), QStringLiteral("ZORVEX"), QStringLiteral("Zem"),
                                     QStringLiteral("BMC")};
    // first() needs a list that is not empty, which the two early returns above ensure. Both
    // comparisons are exact and case-sensitive.
    if (vendors.contains(vendor.first()) && model.first() == QLatin1String("Virtual DVD-ROM")) {
        device = QStringLiteral("/dev") + QLatin1Char('/') + device;
        KIV_INFO(QStringLiteral("Found Zem virtual media created device at %1").arg(device));
        return 0;
    }
    KIV_ERROR(QStringLiteral("Mounted devices does not match Zem virtual media"));
    KIV_ERROR(identity);
    return 1;
}

int CGlobal::mountVirtualMedia(const QString& device)
{
    QStringList made;
    if (!makeMountPoint(kMountPoint, made))
        return 1;
    // The command goes to a shell, so the device and the mount point are quoted while the options
    // and the redirection stay as they are.
    const QString command =
        QStringLiteral("%1 -o %2 %3 %4 %5")
            .arg(QStringLiteral("mount"), kMountOptions, shellQuote(device), shellQuote(kMountPoint), kQuiet);
    KIV_INFO(QStringLiteral("Mounting virtual media using command [%1]").arg(command));
    const unsigned int result = runSystemCommand(command, true);
    if (result != 0) {
        KIV_INFO(QStringLiteral("Mount command failed with status [%1]").arg(result));
        // Takes away only the levels made above; a mount point that was already there stays.
        removeMade(made);
    }
    return 0;
}

bool CGlobal::unmountVirtualMedia(const QString& mountDirectory)
{
    const QString command =
        QStringLiteral("%1 %2 %3").arg(QStringLiteral("umount"), shellQuote(mountDirectory), kQuiet);
    KIV_INFO(QStringLiteral("Unmounting virtual media using command [%1]").arg(command));
    const unsigned int result = runSystemCommand(command, true);
    KIV_INFO(QStringLiteral("Unmount command returned %1").arg(result));
    // The && keeps the order: removal is tried only after umount returned 0, and the result is
    // true only if both worked.
    return result == 0 && removeMountPoint(kMountPoint);
}

// Returns 0 once the image is mounted and 1 otherwise. The loop option joins the shared ones as
// "loop,ro,nosuid,nodev,noexec" and lets mount attach a plain file as a block device.
int CGlobal::mountIsoLoop(const QString& isoFile, const QString& mountDirectory)
{
    QStringList made;
    if (!makeMountPoint(mountDirectory, made))
        return 1;
    const QString command = QStringLiteral("%1 -o loop,%2 %3 %4 %5")
                                .arg(QStringLiteral("mount"), kMountOptions, shellQuote(isoFile),
                                     shellQuote(mountDirectory), kQuiet);
    KIV_INFO(QStringLiteral("Mounting ISO using command [%1]").arg(command));
    const unsigned int result = runSystemCommand(command, true);
    if (result == 0)
        return 0;
    KIV_INFO(QStringLiteral("Mount command failed with status [%1]").arg(result));
    // Runs only after mount has failed, when the new levels are still empty and rmdir can take
    // them.
    removeMade(made);
    return 1;
}
