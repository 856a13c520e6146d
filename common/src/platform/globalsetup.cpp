// CGlobal: the version directory made at start-up and the offline log
// gathering at exit.
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"

namespace {

// Registered by the service layer, which owns the REST gateway; the common
// library itself cannot reach the management processor's store.
CGlobal::OfflineLogGatherer& offlineLogGatherer()
{
    static CGlobal::OfflineLogGatherer gatherer;
    return gatherer;
}

}  // namespace

void CGlobal::setOfflineLogGatherer(const OfflineLogGatherer& gatherer)
{
    offlineLogGatherer() = gatherer;
}

int CGlobal::createVersionDirectory()
{
    QString name = KIV_PRODUCT_VERSION;
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path =
        applicationDirectory.absolutePath() + QStringLiteral("/") + QStringLiteral("../") + name;
    if (QDir().mkpath(path)) {
        KIV_INFO(QStringLiteral("Dir created"));
        return 0;
    }
    KIV_INFO(QStringLiteral("Dir not created"));
    return 1;
}

void CGlobal::collectOfflineLogs(const QString& applicationDirPath, bool offline, bool isRedfish,
                                 bool miniIso)
{
    if (!offline)
        return;
    const OfflineLogGatherer& gatherer = offlineLogGatherer();
    if (!gatherer)
        return;
    // The outcome is logged by the gathering itself.
    gatherer(applicationDirPath, isRedfish, miniIso, logDirectory.filePath(DEFAULT_STAGING_DIRECTORY_NAME),
             QStringLiteral("Error"));
}
