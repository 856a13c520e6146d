// CInstall: finding the package inside a component archive.
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "queued/install.h"

namespace {

// Level 1 is the component file itself. An archive found at level 3 may still be a bundle, but it
// is not unpacked further.
const int kHighestLevel = 3;

// Adds the owner's execute permission to every regular file of the directory;
// links and directories stay as they are.
void makeOwnerExecutable(const QString& directory)
{
    const QStringList entries =
        QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + entry);
        struct stat status;
        // lstat describes a link itself and not its target, so a link is skipped here and chmod
        // cannot reach a file outside the directory through it.
        if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // The mask keeps the permission bits and drops the file type: 0644 becomes 0744.
        if (::chmod(path.constData(), (status.st_mode & 07777) | S_IXUSR) != 0)
            KIV_ERROR(QStringLiteral("Unable to make %1 executable").arg(QFile::decodeName(path)));
    }
}

}  // namespace

// Name and location are written only right before a true return. If "a.zip" in /t holds "b.zip",
// which is no bundle but contains "c.vmexe", the result is name "c.vmexe" and location "/t/a/b".
bool CInstall::getBundleZip(QString& name, QString& location)
{
    QString directory = location;
    QString archive = name;
    for (int level = 1;; ++level) {
        // Every ".zip" goes, so "a.zip.zip" gives "a". installComponent derives the folder it
        // removes in the same way, and the two must stay alike.
        QString stem = archive;
        stem.remove(QStringLiteral(".zip"));
        // A stem of ".." ("...zip") would extract into the parent directory.
        if (!isPlainName(archive) || !isPlainName(stem)) {
            KIV_ERROR(QStringLiteral("Component name %1 is not a plain file name").arg(archive));
            return false;
        }
        QDir base(directory);
        QString subdirectory = stem;
        if (!CGlobal::mkpath(base, subdirectory)) {
            KIV_ERROR(QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                          .arg(stem, directory));
            return false;
        }
        const QString extraction = joinPath(directory, stem);
        const QString archivePath = joinPath(directory, archive);
        if (CGlobal::unzipFile(archivePath, extraction) != 0) {
            KIV_ERROR(QStringLiteral("Failed to unzip the component %1 to directory %2")
                          .arg(archivePath, extraction));
            return false;
        }
        QString found;
        if (CGlobal::findComponentPackages(extraction, found, level) != 0) {
            KIV_ERROR(QStringLiteral("Unable find bundle zip file at location[%1]").arg(extraction));
            return false;
        }
        // Anything not ending in "zip" is taken as an executable package without asking esxcli. It
        // is later started directly as a program, hence the execute permission.
        if (!found.endsWith(QStringLiteral("zip"))) {
            name = found;
            location = extraction;
            makeOwnerExecutable(extraction);
            return true;
        }
        const QString foundPath = joinPath(extraction, found);
        QString validationLog = found;
        validationLog.remove(QStringLiteral(".zip"));
        validationLog = outsideNamedFile(CGlobal::logDirectory.absolutePath(), validationLog,
                                         QStringLiteral("_validate.log"));
        const QStringList words = ESXCLI_COMPONENT_LIST.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // esxcli's exit status decides whether the archive is a bundle. A run that did not start
        // returns -1 and so also counts as "not a bundle".
        if (runLogged(QString(), words.first(), words.mid(1) << foundPath, validationLog, false,
                      QStringLiteral("Validating the bundle file %1").arg(foundPath)) == 0) {
            name = found;
            location = extraction;
            return true;
        }
        KIV_INFO(QStringLiteral("Zip file [%1] is not a bundle zip file").arg(foundPath));
        if (level == kHighestLevel) {
            KIV_ERROR(
                QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, expected zip "
                               "nesting level is %4")
                    .arg(name, location)
                    .arg(kHighestLevel + 1)
                    .arg(kHighestLevel));
            return false;
        }
        // The next archive lies in the folder just extracted, so the levels nest and removing the
        // first folder clears them all.
        directory = extraction;
        archive = found;
    }
}
