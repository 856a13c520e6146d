// CStagingDirectoryPlace: the staging directory a road copies into and runs
// programs from. The configured one serves when it is root's own along its
// path (no link, nobody else can write) and the tool made it (a default
// one, or one it recorded when it made it or was set to it). A default one
// (in /tmp) that another user made first, or that a link or another's write
// access makes unusable, and any existing one the tool did not make (empty
// or not) are left as they are and staging moves into the tool's own
// directory below the work directory, which the tool namespace then names,
// so the move is made (and said) once. Any other directory is refused.
#pragma once

#include <QString>

class CKIVMetadataInterface;

class CStagingDirectoryPlace {
public:
    // "stagingdirectory" of the work directory (/opt/kiv/tmp).
    static QString ownDirectory();

    // directory passes CGlobal::checkedDirectory (missing levels made 0700
    // when create is set, the directory then recorded as the tool's) and is
    // the tool's; otherwise, for a default directory or one the tool did
    // not make, the tool's own
    // directory is made and stored as the staging directory, directory
    // becomes it and note says why. False with the reason when neither can
    // be used.
    static bool take(CKIVMetadataInterface& metadata, QString& directory, bool create, QString& note,
                     QString& error);
};
