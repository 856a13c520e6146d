// CMigrationSequence: keeps the credentials record (CKIVZemDetails) available
// to the running version and stamps it with that version. One object serves
// one of two entry points, each returning 0 on every path (what goes wrong is
// logged):
// - checkDatabaseVersion: at every start, makes sure the record file exists
//   (taken from the tool database when only that holds the record; a default
//   record and the tool database on a first start);
// - migrateFromPreviousInstall: for "-migratedb", takes the record of the
//   version directory a previous installation left beside the application
//   directory, then deletes the previous versions' directories.
#pragma once

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

class CMigrationSequence : public QObject {
    Q_OBJECT

public:
    // Also registers the data model's meta-types (again: their ids stay).
    CMigrationSequence();
    ~CMigrationSequence() override;

    int checkDatabaseVersion();
    int migrateFromPreviousInstall();

    // The names of the version directories ("N_N_N_N") under the directory
    // that hold the file, in name order.
    QStringList findVersionDirectories(const QDir& directory, const QString& fileName);
    // The one "kivversion.txt" in the log directory names when listed, else
    // the highest.
    QString findPreviousVersionDirectory(const QStringList& directories);
    // The first of the highest versions; empty when none is above 0_0_0_0.
    QString findHighestVersionDirectory(const QStringList& directories);
    // Whether newVersion is newer in its first three parts.
    bool isMigrationAllowed(const QString& newVersion, const QString& oldVersion);
    bool isVersionBelow270(const QString& version);

private:
    QString m_version;
    QDir m_directory;
};
