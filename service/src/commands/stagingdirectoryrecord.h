// CStagingDirectoryRecord: the staging directories this tool made, or took
// over while they were empty. Clear-staging empties, and a change of the
// staging directory removes, only such a directory. The record is a
// root-only file beside the tool's state, where no component listing of a
// staging directory can mistake it for a staged file.
#pragma once

#include <QString>
#include <QStringList>

class CStagingDirectoryRecord {
public:
    // "/opt/kiv/vital/stagingdirectories": one path a line.
    static QString recordPath();
    // The staging directories the tool sets up itself: "stagingdirectory"
    // in the temporary directory and in the work directory.
    static QStringList defaultDirectories();

    // True for a default directory and for every recorded one (compared as
    // the staging-directory rule normalises them).
    static bool isKnown(const QString& directory);
    // Adds the directory to the record, or takes it out; the record is
    // replaced whole. False with the reason when it could not be written.
    static bool remember(const QString& directory, QString& error);
    static bool forget(const QString& directory, QString& error);

    // The directory holds no entry at all, hidden ones included.
    static bool isEmptyDirectory(const QString& directory);

private:
    static QStringList recorded();
    static bool write(const QStringList& directories, QString& error);
};
