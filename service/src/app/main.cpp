#include "app/qvtools.h"
#include "platform/global.h"
#include "rest/offlineloggatherer.h"
#include "updatemanager/qvloqadapter.h"

int main(int argc, char** argv)
{
    // Without it the end step gathers nothing. The archive is the update
    // manager's.
    CGlobal::setOfflineLogGatherer([](const QString& applicationDirPath, bool isRedfish, bool miniIso,
                                      const QString& directory, const QString& label) {
        return COfflineLogGatherer::gather(applicationDirPath, isRedfish, miniIso, directory, label,
                                           &CQVLOQAdapter::gatherOfflineArchive);
    });
    return qvtoolsMain(argc, argv);
}
