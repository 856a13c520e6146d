/*
 * Runs one offline gathering and passes its result on; the adapter is declared before the
 * interface given its address, so it is destroyed after it.
 */
#include "rest/offlineloggatherer.h"

#include "rest/risadapter.h"

int COfflineLogGatherer::gather(const QString& applicationDirPath, bool isRedfish, bool miniIso,
                                const QString& directory, const QString& label,
                                const CRISInterface::LogArchiveStep& archiveStep)
{
    CRISAdapter adapter(applicationDirPath, true, isRedfish);
    CRISInterface logs(&adapter, true, miniIso);
    return logs.gatherOfflineLogs(directory, label, archiveStep);
}
