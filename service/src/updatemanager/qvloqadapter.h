// CQVLOQAdapter: drives the update manager that comes with a bundle. The
// static operations serve steps that run no update manager themselves.
#pragma once

#include <QString>

class CQVLOQAdapter {
public:
    // True when the staging directory's build file names a build that uses
    // the new file names.
    static bool isNewNamingBuild(const QString& stagingDirectory);

    // Runs the update manager's log script ("gatherlogs.sh" of the update
    // manager's directory when preferred and present, else of the
    // application's directory), names the archive it printed "<prefix>_<name>"
    // in that directory and hands its path back. With moveToLogArea the
    // prefix's tar.gz archives go into "logs" of the log directory, which
    // keeps the newest six. False when no script ran, no archive of the
    // directory was named or it could not be renamed.
    static bool gatherlogs(const QString& prefix, bool preferUpdateManagerScript, bool moveToLogArea,
                           const QString& updateManagerDirectory, QString& archivePath, bool includeToolLogs,
                           bool debugLogDirectory);
};
