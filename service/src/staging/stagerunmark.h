// CStageRunMark: the stage's note that it is under way. Written when the
// stage starts changing the request (before it clears the last stage's
// results) and again, as MediaInserted, before the bundle is inserted as the
// processor's virtual DVD; removed at the stage's end once nothing of it is
// left inserted or mounted. A mark found while no stage or deploy holds the
// request was left by a run that ended early (killed, or the host went down):
// whoever settles it checks a "Staged" the run may have recorded and, past
// the insert, unmounts the tool's own mount point and ejects the medium.
#pragma once

#include <QString>

class CStageRunMark {
public:
    enum Phase { Started, MediaInserted };

    // "stagerun.mark" in the log directory.
    static QString path();
    static bool exists();
    // The phase the mark names; MediaInserted when it cannot be read.
    static Phase phase();
    // False when it could not be written (logged).
    static bool write(Phase phase);
    static void remove();
};
