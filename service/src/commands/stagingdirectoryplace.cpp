#include "commands/stagingdirectoryplace.h"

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
    if (CGlobal::checkedDirectory(directory, refusal, create))
        return true;
    // A directory set on purpose stays the administrator's to mend.
    const QString own = ownDirectory();
    const QString clean = CStagingDirectoryRule::normalised(directory);
    if (clean == CStagingDirectoryRule::normalised(own) ||
        !CStagingDirectoryRecord::defaultDirectories().contains(clean)) {
        error = refusal;
        return false;
    }
    if (!CGlobal::checkedDirectory(own, error))
        return false;
    if (metadata.setString(TOOL_NAMESPACE, QStringLiteral("StagingDirectory"), own) != 0) {
        error = QStringLiteral("the staging directory could not be changed to %1").arg(own);
        return false;
    }
    note = QStringLiteral("Staging directory %1 cannot be used (%2); the staging directory is now %3")
               .arg(directory, refusal, own);
    directory = own;
    return true;
}
