/*
 * Answers each of the four operations with one information line in the log and a fixed result: 1
 * where a value is returned, nothing for the mode change. Of all the parameters only the import's
 * file path is read, so the others stand without names.
 */
#include "deploy/applicationoperations.h"

#include "logging/logger.h"
#include "records/kivmetadatainterface.h"

namespace {

// An empty detail adds nothing; "/tmp/a.txt" ends the line with " (/tmp/a.txt)".
void notAvailable(const char* operation, const QString& detail = QString())
{
    KIV_INFO(QStringLiteral("%1 is not available in this build%2")
                 .arg(QLatin1String(operation),
                      detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
}

}  // namespace

int CApplicationOperations::restoreInstallingBackup(bool, CKIVMetadataInterface*, CRISAdapter*,
                                                    CRISInterface*, bool)
{
    notAvailable("Restoring the installing settings backup");
    return 1;
}

int CApplicationOperations::importSettingsFromBackup(bool, CKIVMetadataInterface*, CRISAdapter*,
                                                     CRISInterface*, bool, const QString& filePath, bool)
{
    notAvailable("Importing settings from a backup", filePath);
    return 1;
}

int CApplicationOperations::runZemQueuedUpdate(bool, CKIVMetadataInterface*, CRISAdapter*, CRISInterface*,
                                               bool, const QString&)
{
    notAvailable("The queued-update run");
    return 1;
}

// The metadata object comes by value, so its full class definition must be included here.
void CApplicationOperations::runAutoStageSet(CKIVMetadataInterface, CRISAdapter*, CRISInterface*, bool, bool)
{
    notAvailable("Setting the mode autostage");
}
