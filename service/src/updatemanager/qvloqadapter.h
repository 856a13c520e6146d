// CQVLOQAdapter: drives the update manager that comes with a bundle. A
// command builds one adapter for its run: the version query, one run with the
// progress follower beside it, the readings of what the run left. The static
// operations serve steps that run no update manager themselves.
//
// Not copied; the facade is not owned and outlives the adapter. While a run
// is under way the follower's thread alone uses the facade.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>

#include "model/hintent.h"

class CKIVMetadataInterface;
class CRISAdapter;

class CQVLOQAdapter {
public:
    // Run results of runQVLOQ and validateCommandResponse.
    enum RunResult {
        RunFailed = 1,           // not started, timed out, or an exit status not below
        RunSuccess = 2,          // 0
        RunRebootRequired = 3,   // 1
        RunNothingToDo = 4,      // 3
        RunGeneralFailure = 5,   // 255 or -1
        RunBadParameter = 6,     // 254 or -2
        RunComponentFailed = 7,  // 253 or -3
    };
    // Results of getLOQVersion (message codes).
    enum VersionResult {
        VersionAccepted = 0,
        QVLOQExecutionError = 46,
        QVLOQVersionMismatch = 49,
        LOQExecutionError = 101,
        LOQVersionMismatchInHighSecurityMode = 108,
    };

    // Sets the members and the file set; starts and reads nothing.
    CQVLOQAdapter(QString basePath, QString sourcePath, CKIVMetadataInterface* metadata, bool offlineMode,
                  bool newBinaryNames);
    CQVLOQAdapter(const CQVLOQAdapter&) = delete;
    CQVLOQAdapter& operator=(const CQVLOQAdapter&) = delete;
    ~CQVLOQAdapter();

    // True when the staging directory's build file names a build that uses
    // the new file names.
    static bool isNewNamingBuild(const QString& stagingDirectory);

    // -- the program and its runs ----------------------------------------------------------

    // "-v" with a 300 000 ms time-out; sets loqVersion (major.minor). 0, 46 or
    // 101 (did not run), 49 (below 7.4 or unreadable), 108 (the gate refused).
    int getLOQVersion();
    // True when the security state cannot be read, is "Production", or
    // loqVersion is 8.1 or more.
    bool checkHighSecurityVersion();
    // Runs the update manager with the follower beside it; the standard
    // input text (the session key) is never logged. A run result.
    int runQVLOQ(const QStringList& arguments, int timeoutMs, const QString& standardInput,
                 const QString& rootPath);
    int validateCommandResponse(int exitStatus);
    QString convertToRISNodeStatus(int exitStatus);

    // "/tmp/QVLOQ/"; always true.
    bool getTempDirectory(bool flag, QString& directory);
    static QString getLogDirectory(bool newNames);
    static QString getInstallDetailsFile(bool newNames);
    // True when the install-details file could NOT be removed (absent counts
    // as removed).
    static bool removeInstallDetails(bool newNames);
    bool hasFailedDependencies() const { return reportHasFailedDependencies; }

    // -- the execution-details files of /var/log/loq ------------------------------------

    // The error code of the newest file, or an empty text.
    static QString readExecutionDetails();
    // 0 when every file could be removed (also when there are none), else 1.
    static int removeExecutionDetails();

    // -- log gathering ---------------------------------------------------------------------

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

    // -- what the adapter holds ------------------------------------------------------------

    // loqVersion, and the update manager's file names in their order.
    const QString& version() const { return loqVersion; }
    const QStringList& files() const { return fileSet; }

private:
    // The absolute path of the "x64" directory and of the executable in it.
    QString workingDirectory() const;
    QString executablePath() const;
    // "H:m:s" of traceTime: empty, since it is never set.
    QString traceText() const;
    // The gateway behind the facade, or null.
    CRISAdapter* gateway() const;
    // The output with the session key and the stored password masked, and
    // every line through maskUri.
    QString maskedOutput(const QByteArray& bytes, const QString& key) const;

    QString sourcePath;
    QString basePath;
    QString loqVersion;
    QStringList pendingComponentNames;
    CKIVMetadataInterface* metadata;
    QTime traceTime;
    HIntentList needsInstallComponents;
    HIntentList failedDependencyComponents;
    HIntentList signatureFailedComponents;
    bool reportHasFailedDependencies;
    bool reportHasOmittedComponents;
    bool offlineMode;
    bool newBinaryNames;
    QStringList fileSet;
};
