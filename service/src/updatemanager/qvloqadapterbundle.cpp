// CQVLOQAdapter: the bundle's identity (its bundle XML file and version), the
// update manager's stale database journal files, and whether the update
// manager's files and the stored components are all staged.
#include <QDir>

#include "logging/logger.h"
#include "platform/global.h"
#include "updatemanager/qvloqadapter.h"
#include "updatemanager/reportxml.h"

namespace {

const int kServiceAudit = 7;
const QString kComponentInventoryMissing =
    QStringLiteral("Failed to read ComponentInventory from systeminventory");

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
    const QDir dir(directory);
    bool result = false;
    // Visible entries only; subdirectories are not entered through links.
    for (const QString& name :
         dir.entryList({QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")}, QDir::Files, QDir::Name))
        result = CGlobal::removeFile(dir.absoluteFilePath(name));
    for (const QString& name :
         dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        result = removeDatabaseJournalFiles(dir.absoluteFilePath(name));
    return result;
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
