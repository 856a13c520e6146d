// COfflineLogGatherer: the offline log gathering at the end of the process,
// in the form CGlobal::setOfflineLogGatherer takes once the archive step is
// bound. It builds a temporary offline gateway and namespace interface of its
// own for the one gathering.
#pragma once

#include <QString>

#include "rest/risinterface.h"

class COfflineLogGatherer {
public:
    // The gathering's result (see CRISInterface::gatherOfflineLogs); the
    // caller at exit does not look at it.
    static int gather(const QString& applicationDirPath, bool isRedfish, bool miniIso,
                      const QString& directory, const QString& label,
                      const CRISInterface::LogArchiveStep& archiveStep);
};
