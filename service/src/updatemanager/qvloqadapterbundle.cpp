// CQVLOQAdapter: the bundle's identity (its bundle XML file and version), the
// update manager's stale database journal files, and whether the update
// manager's files and the stored components are all staged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "logging/logger.h"
#include "platform/global.h"
#include "updatemanager/qvloqadapter.h"
#include "updatemanager/reportxml.h"

namespace {

const int kServiceAudit = 7;
const QString kComponentInventoryMissing =
    QStringLiteral("Failed to read ComponentInventory from systeminventory");

bool isJournalName(const QString& name)
{
    return name.endsWith(QStringLiteral(".pdb-wal"), Qt::CaseInsensitive) ||
           name.endsWith(QStringLiteral(".pdb-shm"), Qt::CaseInsensitive);
}

// The journal files below the open directory go, visible entries only: each
// entry is looked at and removed through the directory's descriptor and a
// subdirectory entered only as a directory, never through a link. The
// directory's descriptor is closed. The last removal's result (a file, then
// a subdirectory's walk), false when there was none.
bool removeJournalFilesAt(int fd)
{
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    QStringList files;
    QStringList directories;
    while (const struct dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat status;
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (S_ISDIR(status.st_mode))
            directories << name;
        else if (S_ISREG(status.st_mode) && isJournalName(name))
            files << name;
    }
    std::sort(files.begin(), files.end());
    std::sort(directories.begin(), directories.end());
    bool result = false;
    for (const QString& name : files)
        result = ::unlinkat(fd, QFile::encodeName(name).constData(), 0) == 0 || errno == ENOENT;
    for (const QString& name : directories) {
        const int below = ::openat(fd, QFile::encodeName(name).constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        result = below >= 0 && removeJournalFilesAt(below);
    }
    ::closedir(listing);
    return result;
}

}  // namespace

bool CQVLOQAdapter::findBundleXml(const QString& directory, QString& path)
{
    const QDir dir(directory);
    const QStringList found =
        dir.entryList(QStringList(QStringLiteral("bp*.xml")), QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (found.isEmpty())
        return false;
    path = dir.absoluteFilePath(found.first());
    return true;
}

int CQVLOQAdapter::checkBundleXml(const QString& directory)
{
    QString path;
    if (findBundleXml(directory, path))
        return 0;
    KIV_ERROR(QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid TAV"));
    return 1;
}

int CQVLOQAdapter::getBundleVersion(QString& version)
{
    QString path;
    if (!findBundleXml(sourcePath, path)) {
        KIV_ERROR(QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid TAV"));
        return 1;
    }
    const HSharedPtr bundle = CHIntent::fromXmlFile(path);
    if (!bundle) {
        KIV_ERROR(QStringLiteral("Failed to read the contents of file %1").arg(path));
        return 1;
    }
    // Only an element with attributes is an object; a text alone reads as missing.
    const HSharedPtr element = reportxml::child(bundle, QStringLiteral("version"));
    if (!element) {
        KIV_INFO(QStringLiteral("version field is empty in xml file %1").arg(path));
        return 1;
    }
    const QString revision = reportxml::text(element, QStringLiteral("revision__attr"));
    version = reportxml::text(element, QStringLiteral("value__attr"));
    if (!revision.isEmpty())
        version += QLatin1Char(' ') + revision;
    KIV_LOG_KIND(CLogger::Info,
                 QStringLiteral("Bundle XML file is : %1 and TAV version is : %2").arg(path, version),
                 kServiceAudit);
    return 0;
}

bool CQVLOQAdapter::removeDatabaseJournalFiles(const QString& directory)
{
    // The update manager's temporary folder lies below /tmp, where anyone can
    // lay it first, or a link in its place: nothing in it goes unless it is
    // root's all along its path and nobody else can write it, checked right
    // before the walk.
    const QString path = QDir::cleanPath(directory);
    QString refusal;
    if (!CGlobal::checkedDirectory(path, refusal, false)) {
        KIV_WARN(QStringLiteral("The database journal files in %1 are not removed: %2").arg(path, refusal));
        return false;
    }
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        KIV_WARN(QStringLiteral("The database journal files in %1 are not removed: %2")
                     .arg(path, QStringLiteral("the directory changed since it was checked")));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    return removeJournalFilesAt(fd);
}

bool CQVLOQAdapter::compareQVLOQFiles()
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::compareQVLOQFiles():%1\n").arg(traceText()));
    const QDir base(basePath);
    const QStringList names = base.entryList() + QDir(base.filePath(QStringLiteral("x64"))).entryList() +
                              QDir(base.filePath(QStringLiteral("x64/rest"))).entryList();
    for (const QString& name : fileSet) {
        KIV_INFO(QStringLiteral("LOQ Files : %1\n").arg(name));
        if (!names.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

int CQVLOQAdapter::compareComponents(const CHIntent& inventory, const QStringList& exclusions)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::compareComponents():%1\n").arg(traceText()));
    bool ok = false;
    const HIntentList entries = inventory.getHIntentList(QStringLiteral("ComponentInventory"), ok);
    if (entries.isEmpty()) {
        KIV_INFO(kComponentInventoryMissing);
        return 1;
    }
    KIV_INFO(QStringLiteral("Getting component names from the system inventory"));
    const QStringList listing = QDir(basePath).entryList();
    for (const HSharedPtr& entry : entries) {
        const QString name = reportxml::text(entry, QStringLiteral("ComponentFileName"));
        KIV_INFO(QStringLiteral("component names :%1\n").arg(name));
        if (exclusions.contains(name, Qt::CaseInsensitive)) {
            KIV_INFO(QStringLiteral("Skipping component since it is present in exclusion list\n"));
            continue;
        }
        if (!listing.contains(name, Qt::CaseInsensitive)) {
            KIV_INFO(QStringLiteral("one or more components are missing in staging directory\n"));
            return 1;
        }
    }
    KIV_INFO(QStringLiteral("all the components are present in staging directory\n"));
    return 0;
}
