/*
 * Keeps one JSON record file stamped with the running version and, when that file has nothing to
 * offer, fills it from a database, a previous version's directory or defaults.
 * checkDatabaseVersion works on the tool's fixed directory; migrateFromPreviousInstall searches
 * the version directories beside the running one, picks one, takes its record over and only then
 * deletes the old directories. Both set m_version and m_directory afresh, so neither needs the
 * other to have run first. Both return 0 on every path: the outcome shows only in the log, the
 * record file and the directories left.
 */
#include "migration/migrationsequence.h"

#include <algorithm>

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <QVector>

#include "database/dbconnectionpool.h"
#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivzemdetails.h"
#include "records/mirrorlock.h"

namespace {

const QString RECORD_CLASS = QStringLiteral("CKIVZemDetails");
// Built from RECORD_CLASS, so it has to stay below it: constants in one file are initialised in
// the order they are written.
const QString RECORD_FILE = RECORD_CLASS + QStringLiteral(".json");
const QString VERSION_MEMBER = QStringLiteral("kivversionDB");
const QString TOOL_DIRECTORY = INSTALL_ROOT + QStringLiteral("vital/");
const QString DATABASE_FILE = QStringLiteral("kiv.pdb");
const QString VERSION_FILE = QStringLiteral("kivversion.txt");

// The first count parts of a version text; a missing part or one that is not
// a base-10 number counts as 0.
QVector<int> versionParts(const QString& text, QChar separator, int count)
{
    // The result has exactly count elements whatever the text holds, so callers may index it
    // without a check. With '_' and a count of 4, "2_7_x" gives 2, 7, 0, 0; a number too large for
    // an int fails the conversion and becomes 0 as well.
    const QStringList pieces = text.split(separator);
    QVector<int> parts(count, 0);
    for (int i = 0; i < count && i < pieces.size(); ++i) {
        bool ok = false;
        const int value = pieces.at(i).toInt(&ok, 10);
        parts[i] = ok ? value : 0;
    }
    return parts;
}

QString directoryForm(QString version)
{
    return version.replace(QLatin1Char('.'), QLatin1Char('_'));
}

void useUtf8ForLocaleText()
{
    // The setting is process-wide, so both entry points make it before they touch a file or the
    // database.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

// The record file in /opt/kiv/vital; null when it is missing or empty.
HSharedPtr loadRecordFile()
{
    // The flag is dropped: callers decide by the null pointer alone. Neither this nor
    // writeRecordFile takes the lock itself; the caller must hold a CMirrorLock from the load to
    // the write that depends on it.
    bool ok = false;
    return CHIntent::loadMetadata(RECORD_CLASS, ok);
}

bool writeRecordFile(const HSharedPtr& record)
{
    bool ok = false;
    CHIntent::writeMetadata(record, RECORD_CLASS, ok);
    return ok;
}

HSharedPtr defaultRecord()
{
    // Callers write this record as it is built, without setting VERSION_MEMBER on it.
    return HSharedPtr(new CKIVZemDetails());
}

// The record of the local management processor in the database the pool
// points at; null when there is none or the database cannot be read.
HSharedPtr findDatabaseRecord()
{
    bool ok = false;
    return CHIntent::findFirst(RECORD_CLASS, &ok, QStringLiteral("zemname"), QStringLiteral("localzem"));
}

// A record file at any path; null when it is missing or does not parse.
HSharedPtr readRecordAt(const QString& path)
{
    QString text;
    CGlobal::readTextFile(text, path);
    return CHIntent::fromJsonText(text);
}

}  // namespace

CMigrationSequence::CMigrationSequence()
{
    CHIntent::registerMetaTypes();
}

CMigrationSequence::~CMigrationSequence() = default;

int CMigrationSequence::checkDatabaseVersion()
{
    useUtf8ForLocaleText();
    m_version = KIV_PRODUCT_VERSION;
    m_directory.setPath(TOOL_DIRECTORY);
    const QString databasePath = m_directory.absolutePath() + QStringLiteral("/") + DATABASE_FILE;
    const bool databaseExists = QFileInfo::exists(databasePath);

    // The service and the one-shot commands all stamp the record when they
    // start: each read-modify-write holds the lock of the record files.
    {
        // The lock ends with this block, so it is not held while the database is opened and
        // searched. What was learned here is therefore stale later on, and each later branch loads
        // the record file again under a new lock.
        CMirrorLock lock;
        if (const HSharedPtr record = loadRecordFile()) {
            record->setString(VERSION_MEMBER, m_version);
            writeRecordFile(record);
            return 0;
        }
    }
    KIV_INFO(QStringLiteral("The JSON file is empty"));

    CDBConnectionPool* pool = CDBConnectionPool::instance();
    if (databaseExists) {
        pool->setDatabase(databasePath);
        const HSharedPtr found = findDatabaseRecord();
        {
            CMirrorLock lock;
            // Second look at the record file, now in the same lock as the write. Without it, a
            // record that another process stored during the database search would be overwritten
            // by the older database record or by defaults.
            const HSharedPtr current = loadRecordFile();
            if (found && current) {
                // Another process wrote the record file meanwhile: it is newer.
                current->setString(VERSION_MEMBER, m_version);
                writeRecordFile(current);
            } else if (found) {
                found->setString(VERSION_MEMBER, m_version);
                writeRecordFile(found);
            } else {
                KIV_INFO(QStringLiteral("No entry in the DB..adding default values"));
                if (!current) {
                    writeRecordFile(defaultRecord());
                    KIV_INFO(QStringLiteral("updated the JSON file"));
                } else {
                    KIV_INFO(QStringLiteral("KIV DB already initialised"));
                }
            }
        }
        pool->clear();
        return 0;
    }

    KIV_INFO(QStringLiteral("No previous version of KIV DB detected to migrate"));
    CGlobal::initDatabase();
    // A new database holds no record.
    KIV_INFO(QStringLiteral("No entry in the DB..adding default values"));
    // Held to the end of the function, so that the check and the write are one step. A file that
    // appeared while the database was being set up is stamped, not replaced by defaults.
    CMirrorLock lock;
    if (const HSharedPtr record = loadRecordFile()) {
        KIV_INFO(QStringLiteral("JSON file is already present, updating the version"));
        record->setString(VERSION_MEMBER, m_version);
        writeRecordFile(record);
    } else {
        writeRecordFile(defaultRecord());
        KIV_INFO(QStringLiteral("written to JSON file"));
    }
    return 0;
}

int CMigrationSequence::migrateFromPreviousInstall()
{
    useUtf8ForLocaleText();
    m_version = KIV_PRODUCT_VERSION;
    // The parent of the application directory, where the versions lie side by side as directories
    // such as 2_7_0_1.
    m_directory.setPath(CGlobal::applicationDirectory.absolutePath() + QStringLiteral("/") +
                        QStringLiteral("../"));
    const QString runningDirectory = directoryForm(m_version);

    // The record file is searched for only when no directory holds a database. The two results are
    // never merged, so a directory with just a record file is neither a candidate nor deleted once
    // one with a database is found.
    QStringList directories = findVersionDirectories(m_directory, DATABASE_FILE);
    if (directories.isEmpty())
        directories = findVersionDirectories(m_directory, RECORD_FILE);
    if (directories.isEmpty()) {
        KIV_INFO(QStringLiteral("No previous version of KIV detected to migrate, migration is not needed."));
        CMirrorLock lock;
        if (!loadRecordFile()) {
            writeRecordFile(defaultRecord());
            KIV_INFO(QStringLiteral("Created JSON file with default values."));
        }
        return 0;
    }

    const QString previous = findPreviousVersionDirectory(directories);
    const QString previousPath = m_directory.filePath(previous);
    const QString previousDatabase = previousPath + QStringLiteral("/") + DATABASE_FILE;
    QString previousVersion = previous;
    previousVersion.replace(QLatin1Char('_'), QLatin1Char('.'));

    if (!isMigrationAllowed(m_version, previousVersion)) {
        KIV_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(previousVersion, m_version));
        return 0;
    }

    // The previous versions' directories go only once their record is the
    // running version's record file.
    bool takenOver = false;
    // Decides where the old record is read from: the JSON file from 2.7 on, the database below
    // that.
    if (!isVersionBelow270(previousVersion)) {
        KIV_INFO(QStringLiteral("Version is greater than or equal to 270"));
        const QString source = previousPath + QStringLiteral("/") + RECORD_FILE;
        const QString target = QDir::cleanPath(m_directory.absoluteFilePath(runningDirectory)) +
                               QStringLiteral("/") + RECORD_FILE;
        KIV_INFO(QStringLiteral("Paths are %1 %2").arg(source, target));
        const bool copied = CGlobal::copyFile(source, target, false);
        if (copied)
            KIV_INFO(QStringLiteral("File copied successfully"));
        // Where the record file lies in the running version's directory, the
        // copy is the record file itself.
        const bool copiedIntoRecordFile =
            copied && QFileInfo(target).canonicalFilePath() ==
                          QFileInfo(CHIntent::metadataPath(RECORD_CLASS)).canonicalFilePath();

        CMirrorLock lock;
        if (const HSharedPtr record = loadRecordFile()) {
            // Else the record file is the running version's own record.
            record->setString(VERSION_MEMBER, m_version);
            // The write stands first in the condition on purpose: with the operands swapped, a
            // copy that landed elsewhere would skip the stamping of the running version's record.
            takenOver = writeRecordFile(record) && copiedIntoRecordFile;
        } else if (const HSharedPtr record = readRecordAt(source)) {
            // The copy did not reach the record file: take the previous
            // version's record over directly.
            record->setString(VERSION_MEMBER, m_version);
            takenOver = writeRecordFile(record);
            if (takenOver)
                KIV_INFO(QStringLiteral("Took the record over from %1").arg(source));
        } else {
            KIV_INFO(QStringLiteral("No record to take over in %1").arg(source));
        }
    } else {
        KIV_INFO(QStringLiteral("Migration will be done from %1 to %2").arg(previousVersion, m_version));
        CDBConnectionPool* pool = CDBConnectionPool::instance();
        // Pointing the pool at a missing file would create an empty database.
        const bool databaseExists = QFileInfo::exists(previousDatabase);
        if (databaseExists)
            pool->setDatabase(previousDatabase);
        CGlobal::createVersionDirectory();
        const HSharedPtr found = databaseExists ? findDatabaseRecord() : HSharedPtr();
        {
            CMirrorLock lock;
            if (found) {
                if (found->setString(VERSION_MEMBER, m_version))
                    KIV_INFO(QStringLiteral("Updated the version in the JSON file"));
                // takenOver follows the write's result, so a failed write keeps the old
                // directories and their database for another attempt. The branch with defaults
                // leaves it false for the same reason.
                takenOver = writeRecordFile(found);
            } else {
                KIV_INFO(QStringLiteral("No entry in the DB..adding default values"));
                if (!loadRecordFile()) {
                    writeRecordFile(defaultRecord());
                    KIV_INFO(QStringLiteral("updated the JSON file"));
                } else {
                    KIV_INFO(QStringLiteral("KIV DB already initialised"));
                }
            }
        }
        // Has to come before the loop below, which may delete the directory holding the database
        // the pool was pointed at.
        pool->clear();
    }

    if (!takenOver) {
        KIV_INFO(
            QStringLiteral("The record of %1 was not taken over: its directories are kept").arg(previous));
        return 0;
    }
    // Goes through every directory the search found, not just the one the record came from.
    for (const QString& name : directories) {
        // The running version's own directory is never deleted.
        if (name == runningDirectory)
            continue;
        const QString path = m_directory.filePath(name);
        if (QFileInfo(path).isDir())
            CGlobal::removeDirectory(path);
    }
    return 0;
}

QStringList CMigrationSequence::findVersionDirectories(const QDir& directory, const QString& fileName)
{
    // Exactly four numeric parts: 2_7_0_1 matches, 2_7_0 and 2_7_0_1_old do not. The anchors
    // matter because the names accepted here may later be deleted as directories.
    static const QRegularExpression versionName(QStringLiteral("\\A\\d+_\\d+_\\d+_\\d+\\z"));
    QStringList found;
    const QStringList entries = directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (!versionName.match(entry).hasMatch())
            continue;
        if (!QFileInfo::exists(directory.filePath(entry) + QStringLiteral("/") + fileName))
            continue;
        KIV_INFO(QStringLiteral("Found a DB file in %1 directory.").arg(entry));
        found.append(entry);
    }
    return found;
}

QString CMigrationSequence::findPreviousVersionDirectory(const QStringList& directories)
{
    QString text;
    CGlobal::readTextFile(text, CGlobal::logDirectory.filePath(VERSION_FILE));
    if (!text.isEmpty()) {
        // Taken as it stands: a line end after the version names no directory.
        const QString name = directoryForm(text);
        // A version named in the file wins even over a higher one in the list, but only if the
        // search found its directory; otherwise the highest is taken.
        if (directories.contains(name))
            return name;
    }
    return findHighestVersionDirectory(directories);
}

QString CMigrationSequence::findHighestVersionDirectory(const QStringList& directories)
{
    QString highest;
    QVector<int> maximum(4, 0);
    int count = 0;
    for (const QString& entry : directories) {
        const QString name = entry.section(QLatin1Char('/'), -1);
        KIV_INFO(QStringLiteral("%1. Version %2 exists.").arg(++count).arg(name));
        const QVector<int> parts = versionParts(name, QLatin1Char('_'), 4);
        // Parts are compared as numbers from the left, so 2_10_0_0 beats 2_9_5_1, which sorting by
        // name would reverse. The comparison is strict and starts from four zeros: of equal
        // entries the first stays, and an empty list or one with only 0_0_0_0 gives an empty
        // string.
        if (std::lexicographical_compare(maximum.cbegin(), maximum.cend(), parts.cbegin(), parts.cend())) {
            highest = entry;
            maximum = parts;
        }
    }
    return highest;
}

bool CMigrationSequence::isMigrationAllowed(const QString& newVersion, const QString& oldVersion)
{
    // The fourth part does not count.
    const QVector<int> newer = versionParts(newVersion, QLatin1Char('.'), 3);
    const QVector<int> older = versionParts(oldVersion, QLatin1Char('.'), 3);
    return std::lexicographical_compare(older.cbegin(), older.cend(), newer.cbegin(), newer.cend());
}

bool CMigrationSequence::isVersionBelow270(const QString& version)
{
    const QVector<int> parts = versionParts(version, QLatin1Char('.'), 2);
    KIV_INFO(QStringLiteral("major = %1 minor=%2").arg(parts.at(0)).arg(parts.at(1)));
    // The minor part counts only under major 2: 2.6 is below, 2.10 is not because 10 is compared
    // as a number, and 3.0 is not although its minor part is under 7. Text without numbers reads
    // as 0.0 and counts as below.
    return parts.at(0) < 2 || (parts.at(0) == 2 && parts.at(1) < 7);
}
