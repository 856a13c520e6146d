// CGlobal: deleting, copying, measuring and creating directory trees.
#include <QFile>
#include <QFileInfo>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"

namespace {

bool isLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

// Deletes everything below path, hidden entries included, and then path.
// A link is removed itself, never followed; nothing is chmodded.
bool removeTree(const QString& path)
{
    if (isLink(path))
        return QFile::remove(path);
    bool ok = true;
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString entryPath = entry.filePath();
        if (entry.isDir() && !entry.isSymLink())
            ok = removeTree(entryPath) && ok;
        else
            ok = QFile::remove(entryPath) && ok;
    }
    return QDir().rmdir(path) && ok;
}

qint64 stageElapsedMs()
{
    return CGlobal::stageTimer.isValid() ? CGlobal::stageTimer.elapsed() : 0;
}

// The time-out test made after every tenth file or subdirectory: true when
// the copy has to stop.
bool stageTimeExceeded(int count, int timeoutMs)
{
    if (timeoutMs <= 0 || count % 10 != 0)
        return false;
    const qint64 elapsed = stageElapsedMs();
    KIV_INFO(
        QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3").arg(10).arg(elapsed).arg(timeoutMs));
    return elapsed > timeoutMs;
}

// Files as the directory operations list them: links to files too, and
// broken links, fifos and sockets, so that a tree can be emptied.
const QDir::Filters kFileEntries = QDir::Files | QDir::System;

// A path below the installation root made relative to it. Only the leading
// root is the root: "/opt/kiv/" further on is an ordinary part of the path.
QString belowInstallRoot(const QString& path)
{
    return path.mid(INSTALL_ROOT.size());
}

}  // namespace

bool CGlobal::removeDirectory(const QString& path)
{
    QDir directory(path);
    if (!directory.exists())
        return false;
    // A link to a directory is removed itself; the tree it points to stays.
    if (isLink(path))
        return QFile::remove(path);
    for (const QString& name : directory.entryList(kFileEntries)) {
        if (!removeFile(path + QLatin1Char('/') + name))
            return false;
    }
    for (const QString& name : directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!removeDirectory(path + QLatin1Char('/') + name))
            return false;
    }
    if (!directory.entryList(kFileEntries).isEmpty())
        return true;
    return QDir().rmdir(path);
}

namespace {

// A copy that no stage budget bounds stops after this long.
const qint64 kCopyLimitMs = 30 * 60 * 1000;

bool copyTree(const QString& source, const QString& target, const QStringList& nameFilters, bool recursive,
              bool makeExecutable, bool removeSource, const QStringList& exclusions, int timeoutMs,
              const QElapsedTimer& started);

bool copyLimitExceeded(const QElapsedTimer& started, const QString& source)
{
    if (started.elapsed() <= kCopyLimitMs)
        return false;
    KIV_ERROR(QStringLiteral("Copy of %1 stopped: it took longer than %2 minutes")
                  .arg(source)
                  .arg(kCopyLimitMs / 60000));
    return true;
}

}  // namespace

bool CGlobal::copyDirectory(const QString& source, const QString& target, const QStringList& nameFilters,
                            bool recursive, bool makeExecutable, bool removeSource,
                            const QStringList& exclusions, int timeoutMs)
{
    QElapsedTimer started;
    started.start();
    return copyTree(source, target, nameFilters, recursive, makeExecutable, removeSource, exclusions,
                    timeoutMs, started);
}

namespace {

bool copyTree(const QString& source, const QString& target, const QStringList& nameFilters, bool recursive,
              bool makeExecutable, bool removeSource, const QStringList& exclusions, int timeoutMs,
              const QElapsedTimer& started)
{
    // The source may come from a bundle: a link, the top level included, is
    // never followed (its tree may lie anywhere, "/" itself).
    if (isLink(source)) {
        KIV_WARN(QStringLiteral("Directory %1 is a link; not copied").arg(source));
        return false;
    }
    QDir directory(source);
    directory.setNameFilters(nameFilters);
    if (!directory.exists())
        return false;
    if (!QDir(target).exists() && !QDir().mkdir(target))
        return false;

    bool result = true;
    int count = 0;
    const QStringList files = directory.entryList(QDir::Files);
    for (const QString& name : files) {
        if (!result)
            break;
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            KIV_INFO(QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
        } else if (isLink(source + QLatin1Char('/') + name)) {
            KIV_WARN(QStringLiteral("File %1 is a link; not copied").arg(source + QLatin1Char('/') + name));
        } else {
            const QString from = source + QLatin1Char('/') + name;
            const QString to = target + QLatin1Char('/') + name;
            KIV_INFO(QStringLiteral("copying file: %1").arg(from));
            bool copied = false;
            for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
                copied = QFile::copy(from, to);
                if (!copied)
                    KIV_INFO(QStringLiteral("File : %1 copy failed. Retrying the operation").arg(from));
            }
            if (!copied) {
                result = false;
            } else {
                KIV_INFO(QStringLiteral("file succesfully copied"));
                if (removeSource)
                    QFile::remove(from);
                if (makeExecutable)
                    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
            }
        }
        if (stageTimeExceeded(++count, timeoutMs))
            return result;
        if (timeoutMs <= 0 && copyLimitExceeded(started, source))
            return false;
    }

    if (recursive && result) {
        int directoryCount = 0;
        const QStringList subdirectories = QDir(source).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& name : subdirectories) {
            if (!result)
                break;
            const QString from = source + QLatin1Char('/') + name;
            // A link to a directory is not followed: its tree may lie anywhere.
            if (isLink(from)) {
                KIV_WARN(QStringLiteral("Directory %1 is a link; not copied").arg(from));
                continue;
            }
            result = copyTree(from, target + QLatin1Char('/') + name, nameFilters, true, makeExecutable,
                              removeSource, QStringList(), 0, started);
            if (stageTimeExceeded(++directoryCount, timeoutMs))
                break;
        }
    }
    return result;
}

}  // namespace

bool CGlobal::recreateDirectory(const QString& path)
{
    if (!QDir(path).exists())
        return false;
    KIV_INFO(QStringLiteral("Directory: %1 exists. Deleting it.").arg(path));
    const bool result = removeTree(path);
    if (!QDir(path).exists()) {
        KIV_INFO(QStringLiteral("Directory: %1 does not exists. Recreating it.").arg(path));
        QDir base(path);
        QString relative = path;
        if (!mkpath(base, relative))
            KIV_INFO(QStringLiteral("Unable to create Directory path: %1 .").arg(path));
    }
    return result;
}

void CGlobal::directorySize(const QString& path, const QStringList& nameFilters, quint64* total)
{
    QDir directory(path);
    if (!directory.exists())
        return;
    directory.setNameFilters(nameFilters);
    for (const QFileInfo& entry : directory.entryInfoList())
        *total += static_cast<quint64>(entry.size());
    for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink())
            continue;  // not followed: the tree it points to is counted where it lies
        directorySize(path + QLatin1Char('/') + entry.fileName(), nameFilters, total);
    }
}

bool CGlobal::mkpath(QDir& base, QString& path)
{
    const QString baseAbsolute = base.absolutePath();
    // A path below the installation root is made relative to the root, and
    // is then created there, not below base a second time.
    bool rootRelative = false;
    if (path == baseAbsolute) {
        path = QStringLiteral(".");
    } else if (path.startsWith(INSTALL_ROOT, Qt::CaseInsensitive)) {
        path = belowInstallRoot(path);
        rootRelative = true;
    }

    if (!baseAbsolute.startsWith(INSTALL_ROOT, Qt::CaseInsensitive))
        return rootRelative ? QDir(INSTALL_ROOT).mkpath(path) : base.mkpath(path);

    // Below the installation root the path is created relative to it. A
    // missing root is created first: the relative path must never land
    // below the current directory instead.
    const QString saved = QDir::currentPath();
    if (!QDir().mkpath(INSTALL_ROOT) || !QDir::setCurrent(INSTALL_ROOT))
        return false;
    base.setPath(belowInstallRoot(baseAbsolute));
    const bool created = rootRelative ? QDir().mkpath(path) : base.mkpath(path);
    QDir::setCurrent(saved);
    return created;
}

bool CGlobal::removeUpdateManagerTempDirectory(bool useFixedTempPath)
{
    QString temporary;
    if (useFixedTempPath)
        tempPath(temporary);
    else
        defaultTempPath(temporary);
    const QStringList found =
        QDir(temporary).entryList(QStringList(QStringLiteral("QVLOQ")), QDir::Dirs | QDir::NoDotAndDotDot);
    if (found.isEmpty())
        return true;
    const QString directory = temporary + QStringLiteral("/QVLOQ");
    // Anyone may make this name below the temporary directory. A link goes
    // itself; a tree goes only when it is root's and nobody else can write
    // along its path, so that no level can be swapped for a link while it is
    // being deleted.
    if (isLink(directory))
        return QFile::remove(directory);
    QString error;
    if (!checkedDirectory(directory, error, false)) {
        KIV_WARN(QStringLiteral("Directory %1 is not removed: %2").arg(directory, error));
        return false;
    }
    return removeDirectory(directory);
}

int CGlobal::findVmexeFile(const QString& directory, QString& fileName)
{
    const QStringList found =
        QDir(directory).entryList(QStringList{QStringLiteral("*.vmexe"), QStringLiteral("*.VMEXE")},
                                  QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (found.size() == 1) {
        fileName = found.first();
        return 0;
    }
    KIV_ERROR(QStringLiteral("One vmexe file is expected in path %1, but %2 number vmexe files found")
                  .arg(directory)
                  .arg(found.size()));
    return 1;
}
