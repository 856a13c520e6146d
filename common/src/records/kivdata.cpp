/*
 * Sets the starting values of the tool's own state, some fixed and some taken from the
 * surroundings at the moment of construction. The mode follows the generation flag and the staging
 * folder follows the temporary path, so two objects built at different times can differ.
 */
#include "records/kivdata.h"

#include <QDir>

#include "platform/constants.h"
#include "platform/global.h"

CKIVData::CKIVData()
{
    setClassName(QStringLiteral("CKIVData"));
    setString(QStringLiteral("ServiceState"), QStringLiteral("Disabled"));
    setString(QStringLiteral("ServiceVersion"), KIV_PRODUCT_VERSION);
    // The generation flag as it stands now: set until the start-up probe
    // runs, so the prototype made before main gets "autostage".
    setString(QStringLiteral("Mode"),
              isSupportedGeneration ? QStringLiteral("autostage") : QStringLiteral("ondemand"));
    setLongLong(QStringLiteral("PollingIntervalInMinutes"), 5);
    setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    QString temporary;
    CGlobal::tempPath(temporary);
    // Only the path is put together here; QDir::filePath() does not create the folder.
    setString(QStringLiteral("StagingDirectory"), QDir(temporary).filePath(DEFAULT_STAGING_DIRECTORY_NAME));
    setBool(QStringLiteral("IsSelfUpdate"), false);
    // 0 names no process: CUpdateManagerProcess::isUpdateManager() refuses every number up to 1.
    setLongLong(QStringLiteral("QVLOQPID"), 0);
    setString(QStringLiteral("LastBootUptime"), QStringLiteral("None"));
    setString(QStringLiteral("LastOperationTime"), QStringLiteral("None"));
    setString(QStringLiteral("Verify"), QStringLiteral("autoVerify"));
    setString(QStringLiteral("SelfUpdateStatus"), QStringLiteral("None"));
    setString(QStringLiteral("KIVCompName"), QStringLiteral(""));
    setString(QStringLiteral("ID"), QStringLiteral("QVKIV"));
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    init();
}

CKIVData::~CKIVData() = default;

CHIntent* CKIVData::clone() const
{
    return new CKIVData(*this);
}

CHIntent* CKIVData::create() const
{
    // The constructor runs again, so Mode follows the generation flag as it is now, whereas
    // clone() takes over the Mode already held.
    return new CKIVData();
}

KIV_REGISTER_HINTENT_CLASS(CKIVData)
