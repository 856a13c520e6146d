/*
 * Decides whether a path may serve as a staging directory, going from the text of the path to the
 * state of the disk. allows() first demands an absolute, normalised path, then compares it with
 * the installation's directories, then looks for links along it and finally for a mount. The first
 * failed check ends the run and gives its reason. A path that does not exist yet can pass.
 * normalised() is also what the staging directory record compares paths with.
 */
#include "commands/stagingdirectoryrule.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "platform/mounttable.h"

const QString CStagingDirectoryRule::kInstallDirectory = QStringLiteral("/opt/kiv");
const QStringList CStagingDirectoryRule::kInstallSubdirectories = {
    QStringLiteral("bin"),  QStringLiteral("tmp"),    QStringLiteral("vital"),
    QStringLiteral("data"), QStringLiteral("config"), QStringLiteral("rest")};

namespace {

// Returns false so that a check can refuse and set its reason in one statement; a null reason is
// allowed.
bool refuse(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

// The first part of the path, itself included, that is a link; empty
// when none is.
QString firstLink(const QString& path)
{
    QString prefix;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        struct stat status;
        // For "/a/b/c" this looks at "/a", "/a/b" and "/a/b/c" in turn. lstat() reports the link
        // itself, not its target. Once a level is missing, nothing below it can be a link, so the
        // walk ends.
        if (::lstat(QFile::encodeName(prefix).constData(), &status) != 0)
            return QString();
        if (S_ISLNK(status.st_mode))
            return prefix;
    }
    return QString();
}

// The installation's directory and its directories, as written and as
// resolved: what exists there now and the fixed names.
QSet<QString> protectedDirectories()
{
    QSet<QString> out;
    QStringList roots{CStagingDirectoryRule::kInstallDirectory};
    // Empty when the directory does not exist; the fixed path is still protected then.
    const QString canonicalRoot = QFileInfo(CStagingDirectoryRule::kInstallDirectory).canonicalFilePath();
    if (!canonicalRoot.isEmpty() && canonicalRoot != CStagingDirectoryRule::kInstallDirectory)
        roots << canonicalRoot;
    for (const QString& root : roots) {
        out.insert(root);
        QStringList names = CStagingDirectoryRule::kInstallSubdirectories;
        // The fixed names are protected even before they exist, and the listing adds whatever
        // other directories are there now.
        names << QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const QString directory = root + QLatin1Char('/') + name;
            out.insert(directory);
            // If a subdirectory is a link to another place, its target is protected as well.
            const QString canonical = QFileInfo(directory).canonicalFilePath();
            if (!canonical.isEmpty())
                out.insert(canonical);
        }
    }
    return out;
}

// The mount points the process sees.
QSet<QString> mountPoints()
{
    QList<CMountTable::Mount> mounts;
    CMountTable::read(mounts);
    QSet<QString> out;
    for (const CMountTable::Mount& mount : mounts)
        out.insert(mount.mountPoint);
    return out;
}

// Another file system than its parent's, or the root of one.
bool isOnItsOwnDevice(const QString& path)
{
    struct stat self;
    struct stat parent;
    const QByteArray name = QFile::encodeName(path);
    const QByteArray up = QFile::encodeName(path + QStringLiteral("/.."));
    if (::lstat(name.constData(), &self) != 0 || ::stat(up.constData(), &parent) != 0)
        return false;
    // Only at the root of the file tree does ".." lead back to the same inode on the same device.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// The checks on the words of a path.
bool allowsName(const QString& path, const QSet<QString>& protectedSet, QString* reason)
{
    // Tested first because "/" also contains exactly one slash and would otherwise be called a
    // top-level directory.
    if (path == QLatin1String("/"))
        return refuse(reason, QStringLiteral("it is the root directory"));
    if (path.count(QLatin1Char('/')) == 1)
        return refuse(reason, QStringLiteral("it is a top-level directory"));
    for (const QString& directory : protectedSet) {
        if (directory == path)
            return refuse(reason, QStringLiteral("it is a directory of the installation"));
        // The added slash limits the match to whole names: "/opt/ki" does not hold "/opt/kiv".
        // Directories below a protected one pass, so "/opt/kiv/tmp/stagingdirectory" is allowed
        // unless it is itself in the set.
        if (directory.startsWith(path + QLatin1Char('/')))
            return refuse(reason, QStringLiteral("it holds a directory of the installation"));
    }
    return true;
}

}  // namespace

QString CStagingDirectoryRule::normalised(const QString& path)
{
    return QDir::cleanPath(path);
}

bool CStagingDirectoryRule::allows(const QString& path, QString* reason)
{
    if (path.isEmpty())
        return refuse(reason, QStringLiteral("the path is empty"));
    if (!path.startsWith(QLatin1Char('/')))
        return refuse(reason, QStringLiteral("the path is not absolute"));
    QString written = path;
    // One trailing slash is tolerated: "/data/x/" becomes "/data/x". With two, one remains and the
    // comparison below refuses the path. The size test keeps "/" whole.
    if (written.size() > 1 && written.endsWith(QLatin1Char('/')))
        written.chop(1);
    const QString clean = normalised(written);
    // Refuses rather than corrects: "/data/../etc" cleans to "/etc", which is not what was
    // written.
    if (clean != written)
        return refuse(reason, QStringLiteral("the path is not normalised"));

    const QSet<QString> protectedSet = protectedDirectories();
    if (!allowsName(clean, protectedSet, reason))
        return false;

    if (!firstLink(clean).isEmpty())
        return refuse(reason, QStringLiteral("it goes through a link"));
    const QFileInfo info(clean);
    if (info.exists()) {
        const QSet<QString> mounts = mountPoints();
        // Both tests are needed: a bind mount within one file system keeps the device number of
        // its parent and shows only in the mount table.
        if (mounts.contains(clean) || isOnItsOwnDevice(clean))
            return refuse(reason, QStringLiteral("it is a mount point"));
    }
    return true;
}
