// CStageCommandExecutor: which components of the bundle are staged (its
// database, the fallback list) and the pruning to what the update manager
// kept; the rules for names that come from outside.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "database/dbconnectionpool.h"
#include "database/dbquery.h"
#include "logging/logger.h"
#include "platform/global.h"
#include "staging/stagecommandexecutor.h"

namespace {

const QString AGGREGATE_HASHES = QStringLiteral("loq_aggr_linux64.hash");
// The part of a hash list that its signature covers.
const qint64 kHashListLimit = 33554432;

const char* const kDeviceClasses[] = {":QLOGIC",     ":EMULEX", ":BROCADE", ":NIC",   ":INTEL_NIC",
                                      ":NETXEN_NIC", ":TAPE",   ":SEP",     ":BPM",   ":broadcom",
                                      ":sashba",     ":lom",    ":legacy",  ":sactrl"};

// Selects the .rpm and .fcexe names whose software key path holds ":sd:", or holds "firmware"
// together with at least one of the device classes. The multi-argument arg() fills all places in
// one pass, so the percent signs inside the inserted pieces are not taken for place markers.
QString selectionStatement()
{
    const QString column = QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING like");
    QStringList classes;
    // In "%%2%" only %2 is a place marker; the outer percent signs stay as LIKE wildcards, so
    // ":NIC" becomes like "%:NIC%".
    for (const char* word : kDeviceClasses)
        classes << QStringLiteral("%1 \"%%2%\"").arg(column, QLatin1String(word));
    const QString firmware =
        QStringLiteral("(%1 \"%firmware%\"\tAND\t(%2))").arg(column, classes.join(QStringLiteral("\tOR\t")));
    return QStringLiteral("select %1 where %2 AND %3 AND (%4 OR %5)")
        .arg(QStringLiteral("DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey"),
             QStringLiteral("[CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG"),
             QStringLiteral("([CComponent].component_file_name_h_STRING like \"%.rpm\" OR "
                            "[CComponent].component_file_name_h_STRING like \"%.fcexe\")"),
             QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING like \"%:sd:%\""), firmware);
}

// Has no join with the software keys, so it also lists components that selectionStatement() passes
// over. The difference tells a package the database knows but did not select from one it does not
// know.
const QString ALL_COMPONENTS_STATEMENT = QStringLiteral(
    "select DISTINCT component_file_name_h_STRING FROM CComponent where component_file_name_h_STRING like "
    "\"%.rpm\" OR component_file_name_h_STRING like \"%.fcexe\"");

// Column 0 of every row appended to names; false when the statement could
// not be prepared or run.
bool readNames(CDBConnection& connection, const QString& sql, QStringList& names)
{
    CDBQuery* query = connection.prepare(sql);
    if (!query) {
        KIV_ERROR(QStringLiteral("Unable to create query statement."));
        return false;
    }
    if (!query->exec()) {
        // Once prepare() has given a query, each way out of this function has to finalize it.
        connection.finalize(query);
        KIV_ERROR(QStringLiteral("Unable to execute the statement: %1").arg(sql));
        return false;
    }
    // The first row is read before next() is called, so this relies on exec() having moved to it.
    // A result without columns ends the loop and still counts as success, with nothing added.
    do {
        if (query->columnCount() <= 0)
            break;
        bool ok = false;
        const QString name = query->valueString(0, &ok);
        if (ok && !name.isEmpty())
            names << name;
    } while (query->next());
    connection.finalize(query);
    return true;
}

}  // namespace

// Accepts only what can name one entry directly inside a directory, so joining it to a directory
// path cannot lead elsewhere. An empty name would mean the directory itself, and a NUL character
// would cut the name short in system calls.
bool CStageCommandExecutor::isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Puts each wildcard character into a bracket set of its own, so that a file name used as a filter
// matches only itself: "a[1]" becomes "a[[]1]". A closing bracket needs no treatment, as it means
// nothing without an open set.
QString CStageCommandExecutor::literalPattern(const QString& name)
{
    QString pattern;
    for (const QChar c : name) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
            pattern += QLatin1Char('[') + c + QLatin1Char(']');
        else
            pattern += c;
    }
    return pattern;
}

QStringList CStageCommandExecutor::fallbackPackages()
{
    QStringList names;
    // The number is padded to four digits, which gives CP040001.fcexe up to CP040040.fcexe.
    for (int i = 1; i <= 40; ++i)
        names << QStringLiteral("CP04%1.fcexe").arg(i, 4, 10, QLatin1Char('0'));
    return names;
}

// Works in two steps: the bundle's database proposes names, then the directory listing corrects
// them. With a.rpm, b.rpm and c.rpm on disk, a and b known to the database, and a and d selected
// by it, d is dropped as absent, b stays out as known but unselected, and c is added as unknown,
// leaving a and c.
int CStageCommandExecutor::selectBundleComponents(QStringList& selection, const QString& databaseFile,
                                                  const QString& bundleRoot)
{
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    // Must be read before setDatabase() replaces it, as it is what the pool is put back to below.
    const QString previous = pool->database();
    pool->setDatabase(databaseFile);
    int result = 1;
    QStringList selected;
    QStringList allNames;
    {
        // The inner block lets go of this connection before the pool is pointed at another
        // database.
        QSharedPointer<CDBConnection> connection = pool->acquire();
        if (!connection || !connection->handle()) {
            KIV_ERROR(QStringLiteral("Unable to connect to Database."));
        } else {
            if (readNames(*connection, selectionStatement(), selected))
                result = 0;
            // One statement that ran is enough for success; 1 is returned only when there was no
            // connection or both failed.
            if (readNames(*connection, ALL_COMPONENTS_STATEMENT, allNames))
                result = 0;
            pool->release(connection, false);
        }
    }
    // Every later user of the pool in this process works on the tool's own
    // database again, not on the bundle's copy.
    if (previous.isEmpty())
        pool->clear();
    else
        pool->setDatabase(previous);
    if (result != 0)
        return result;

    // Appends, so names the caller already had in the list go through the same check against the
    // disk.
    selection << selected;
    const QStringList packages =
        QDir(bundleRoot)
            .entryList(QStringList{QStringLiteral("*.rpm"), QStringLiteral("*.fcexe")}, QDir::Files,
                       QDir::Name | QDir::IgnoreCase);
    // Runs from the end because removeAt() shifts the later entries down, which would make a
    // forward loop skip one.
    for (int i = selection.size() - 1; i >= 0; --i) {
        if (!packages.contains(selection.at(i), Qt::CaseSensitive))
            selection.removeAt(i);
    }
    for (const QString& package : packages) {
        if (!allNames.contains(package, Qt::CaseSensitive))
            selection << package;
    }
    return 0;
}

// Keeps whatever starts with the stem of an install set name, so a package's companions stay with
// it: "cp040001.fcexe" keeps "cp040001*", which covers its .compsig file and its _conf folder.
// Returns 0 once at least one entry was removed, and 1 when nothing was, even if there was nothing
// to remove.
int CStageCommandExecutor::deleteInapplicableComponents(const QString& stagingDirectory,
                                                        const HIntentList& installSet)
{
    QStringList keep;
    for (const HSharedPtr& item : installSet) {
        bool ok = false;
        const QString name = item ? item->getString(QStringLiteral("filename"), ok) : QString();
        if (!isPlainName(name))
            continue;
        // Six characters for ".fcexe"; any other name loses four, the length of ".rpm".
        const int extension = name.endsWith(QStringLiteral(".fcexe"), Qt::CaseInsensitive) ? 6 : 4;
        // A name no longer than its extension keeps nothing: "*" alone
        // would keep every entry.
        const QString stem = name.left(qMax(0, name.size() - extension));
        if (!stem.isEmpty())
            keep << literalPattern(stem) + QLatin1Char('*');
    }
    const QDir directory(stagingDirectory);
    // System makes the listing include links whose target is gone, which would otherwise stay
    // behind unseen.
    const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System;
    // entryList() takes an empty filter list as no filter and would return every entry, so nothing
    // would be deleted; an empty keep list has to mean that nothing is kept.
    const QStringList kept = keep.isEmpty() ? QStringList() : directory.entryList(keep, entries);
    const QStringList candidates =
        directory.entryList(QStringList{QStringLiteral("*.rpm"), QStringLiteral("*.fcexe"),
                                        QStringLiteral("*.compsig"), QStringLiteral("*_conf")},
                            entries, QDir::Name | QDir::IgnoreCase);
    int result = 1;
    for (const QString& name : candidates) {
        if (kept.contains(name, Qt::CaseInsensitive))
            continue;
        const QString path = stagingDirectory + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // Only a real folder is removed as a tree. A link to a folder goes to removeFile(), so the
        // folder it points to is not emptied.
        if (name.contains(QStringLiteral("_conf"), Qt::CaseInsensitive) && info.isDir() &&
            !info.isSymLink()) {
            if (CGlobal::removeDirectory(path))
                result = 0;
            else
                KIV_INFO(QStringLiteral("Unable to delete folder %1").arg(path));
        } else if (CGlobal::removeFile(path)) {
            result = 0;
        } else {
            KIV_INFO(QStringLiteral("Unable to delete component %1").arg(path));
        }
    }
    return result;
}

// Each line gives a SHA-512 in hex, a blank and a path relative to the staging directory. The
// first file that is absent or differs ends the check with 1. Lines without a blank are passed
// over, and so are the paths covered by laterFiles.
int CStageCommandExecutor::verifyStagedAgainstHashList(const QString& stagingDirectory,
                                                       const QStringList& laterFiles)
{
    const QString listPath = stagingDirectory + QLatin1Char('/') + AGGREGATE_HASHES;
    QByteArray bytes;
    QString error;
    if (!CGlobal::readBoundedFile(listPath, kHashListLimit, bytes, error)) {
        KIV_ERROR(QStringLiteral("The signed hash list cannot be read: %1").arg(error));
        return 1;
    }
    // An entry ending in a slash covers all below that folder, so "x64/" covers "x64/rest/a"; any
    // other entry must equal the whole path.
    const auto later = [&laterFiles](const QString& file) {
        for (const QString& entry : laterFiles) {
            if (entry.endsWith(QLatin1Char('/')) ? file.startsWith(entry) : file == entry)
                return true;
        }
        return false;
    };
    for (const QString& rawLine : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        const int blank = line.indexOf(QLatin1Char(' '));
        if (blank <= 0)
            continue;
        const QString expected = line.left(blank);
        QString file = line.mid(blank + 1).trimmed();
        // Checksum tools put a star before the name of a file read in binary mode; it is not part
        // of the name.
        if (file.startsWith(QLatin1Char('*')))
            file.remove(0, 1);
        // Only files below the staging directory, named by a relative path.
        if (file.isEmpty() || file.startsWith(QLatin1Char('/')) ||
            file.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            continue;
        if (later(file))
            continue;
        QFile staged(stagingDirectory + QLatin1Char('/') + file);
        const QFileInfo info(staged.fileName());
        // exists() follows links and is false for a dangling one, so the link test sends that case
        // to the check below instead of reporting the file as not staged.
        if (!info.exists() && !info.isSymLink()) {
            KIV_ERROR(QStringLiteral("Verification failed for %1: the file is not staged").arg(file));
            return 1;
        }
        QCryptographicHash hash(QCryptographicHash::Sha512);
        // The order matters: the file must be open before it is hashed, and result() means
        // something only after addData() has read it to the end. A link fails even when its target
        // has the right content.
        if (info.isSymLink() || !info.isFile() || !staged.open(QIODevice::ReadOnly) ||
            !hash.addData(&staged) ||
            QString::fromLatin1(hash.result().toHex()).compare(expected, Qt::CaseInsensitive) != 0) {
            KIV_ERROR(QStringLiteral("Verification failed for %1").arg(file));
            return 1;
        }
    }
    return 0;
}
