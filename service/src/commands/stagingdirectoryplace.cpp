#include "commands/stagingdirectoryplace.h"

#include <sys/stat.h>

#include <QFile>

#include "commands/stagingdirectoryrecord.h"
#include "commands/stagingdirectoryrule.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"

QString CStagingDirectoryPlace::ownDirectory()
{
    return CGlobal::workDirectory.absoluteFilePath(DEFAULT_STAGING_DIRECTORY_NAME);
}

bool CStagingDirectoryPlace::take(CKIVMetadataInterface& metadata, QString& directory, bool create,
                                  QString& note, QString& error)
{
    note.clear();
    QString refusal;
    struct stat status;
    const bool existed = ::lstat(QFile::encodeName(directory).constData(), &status) == 0;
    const QString own = ownDirectory();
    const QString clean = CStagingDirectoryRule::normalised(directory);
    bool foreign = false;
    if (CGlobal::checkedDirectory(directory, refusal, create)) {
        // One the tool made now is recorded as its own, to be emptied and
        // reused later ...
        if (!existed)
            return CStagingDirectoryRecord::remember(directory, error);
        if (CStagingDirectoryRecord::isKnown(directory))
            return true;
        // ... one it did not make, empty or not, is neither emptied, re-moded
        // nor filled: staging moves into the tool's own directory.
        foreign = true;
    } else if (clean == CStagingDirectoryRule::normalised(own) ||
               !CStagingDirectoryRecord::defaultDirectories().contains(clean)) {
        // A directory set on purpose stays the administrator's to mend.
        error = refusal;
        return false;
    }
    if (!CGlobal::checkedDirectory(own, error))
        return false;
    if (metadata.setString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"), own) != 0) {
        error = QStringLiteral("the staging directory could not be changed to %1").arg(own);
        return false;
    }
    note = foreign
               ? QStringLiteral(
                     "Staging directory %1 was not made by this tool and is not used; the "
                     "staging directory is now %2")
                     .arg(directory, own)
               : QStringLiteral("Staging directory %1 cannot be used (%2); the staging directory is now %3")
                     .arg(directory, refusal, own);
    directory = own;
    return true;
}
