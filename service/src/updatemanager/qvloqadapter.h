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
    // input text (the session key) is never logged. A run named ("Stage",
    // "Deploy", "Verify") records its update manager while it runs. A run
    // result.
    int runQVLOQ(const QStringList& arguments, int timeoutMs, const QString& standardInput,
                 const QString& rootPath, const QString& run = QString());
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

    // -- the input file and the command line ------------------------------------------------

    // The input file's text from "DEBUGLOGDIR=" on, for "Stage", "Deploy" or
    // "Verify"; the credentials' target block from version 8.1 on. Empty,
    // and the run's input file is not written, when a value holds a line
    // break or a NUL character.
    QString prepareInputFileContents(const QString& mode);
    // With a TPM enabled and present: "-tpmbypass" (7.4), "-ignore_tpm"
    // (7.5), else the line "TPMBYPASS=YES" before the text.
    void addTpmOptions(QStringList& arguments, QString& text);
    // The mode's options, then "-inputfileenc" and the path.
    void addModeOptions(QStringList& arguments, const QString& inputFilePath, const QString& mode);
    // Enciphers the text under a fresh 16-byte session key into a new file
    // of mode 0600 in the path's place (a link there is replaced, not
    // followed) and exports the key in the clear; 0 when both
    // succeeded. Neither the key nor the text is logged.
    int writeEncryptedInputFile(const QString& text, const QString& inputFilePath, QString& key);

    // -- the runs ---------------------------------------------------------------------------

    // The inventory and dry run: 1 to 7, 5 also when the report is not read.
    int stage(HIntentList& components, bool& toolFound, QString& toolFiles, int timeoutMs);
    // The deploy run: 1 to 7.
    int install();
    // The dry run after the reboot: 1, 5, 6 or 7 from the run; else 0 when
    // nothing is left to install, 74 when something is, 5 when the report is
    // not read. components is replaced in every case.
    int verify(HIntentList& components);
    // What the combined report of a verify run says, as verify gives it: 0
    // when nothing is left to install, 74 when something is (components
    // lists it), 5 when the report is not read.
    int verifyResults(HIntentList& components);

    // -- the combined report ---------------------------------------------------------------

    // Reads the one combined report of basePath (in offline mode also of
    // "/tmp/QVLOQ/localhost/"): components lists what is to install (cleared
    // first), toolFound and toolFile are only ever set (stage), the
    // nothing-to-install flag is written once the file was read. 0 read, 1
    // no single readable report.
    int readCombinedReport(HIntentList& components, bool& toolFound, QString& toolFile,
                           bool& nothingToInstall, bool verifyMode);
    // The inventory results of the last reading; 80 when components failed
    // their signature check, else 0.
    int getInventoryResults(CHIntent& inventory);
    HIntentList getFailedDependencyComponents() const { return failedDependencyComponents; }

    // -- deploy and activation results ----------------------------------------------------

    // The install-details file into the inventory: 1 when it is missing or
    // unreadable, else the run result of its node return code.
    int updateDeployResults(CHIntent& inventory);
    // The reboot-pending component results marked successful; 0 or 1.
    int updateActivationResults(CHIntent& inventory, bool allActivated);

    // -- the bundle and the staged files -----------------------------------------------------

    // The first "bp*.xml" of the directory by name (case ignored), as an
    // absolute path.
    static bool findBundleXml(const QString& directory, QString& path);
    // 0 when the directory holds a bundle XML file, else 1.
    static int checkBundleXml(const QString& directory);
    // 0 and "value revision" of the bundle XML file of sourcePath, else 1.
    int getBundleVersion(QString& version);
    // Removes the "*.pdb-wal" and "*.pdb-shm" files of a tree (hidden
    // entries skipped, links never followed) when the directory passes
    // CGlobal::checkedDirectory; one that does not is left alone, with a log
    // line naming the reason. The last removal's result, false when there
    // was none.
    static bool removeDatabaseJournalFiles(const QString& directory);
    // True when a file of the file set is missing from basePath, "x64" and
    // "x64/rest".
    bool compareQVLOQFiles();
    // 0 when every stored component not excluded is in basePath, else 1.
    int compareComponents(const CHIntent& inventory, const QStringList& exclusions);

    // -- log gathering ---------------------------------------------------------------------

    // Runs the update manager's log script ("gatherlogs.sh" of the update
    // manager's directory when the caller verified the update manager's files
    // in this run and the directory is root's own, nobody else able to write
    // it; else the application directory's), names the archive it printed "<prefix>_<name>"
    // in that directory and hands its path back. With moveToLogArea the
    // prefix's tar.gz archives go into "logs" of the log directory, which
    // keeps the newest six. False when no script ran, no archive of the
    // directory was named or it could not be renamed.
    static bool gatherlogs(const QString& prefix, bool managerScriptVerified, bool moveToLogArea,
                           const QString& updateManagerDirectory, QString& archivePath, bool includeToolLogs,
                           bool debugLogDirectory);
    // The offline log gathering's archive step (CRISInterface::LogArchiveStep):
    // gatherlogs with the application directory's script and the tool's logs,
    // the debug log directory for a build of the new names, the archive left
    // where the script put it.
    static bool gatherOfflineArchive(const QString& prefix, const QString& updateManagerDirectory,
                                     QString& archivePath);

    // -- what the adapter holds ------------------------------------------------------------

    // loqVersion, and the update manager's file names in their order.
    const QString& version() const { return loqVersion; }
    const QStringList& files() const { return fileSet; }
    // What the verify run's reading still found to install, by file name.
    const QStringList& getPendingComponentNames() const { return pendingComponentNames; }

private:
    // The absolute path of the "x64" directory and of the executable in it.
    QString workingDirectory() const;
    QString executablePath() const;
    // "H:m:s" of traceTime: empty, since it is never set.
    QString traceText() const;
    // The gateway behind the facade, or null.
    CRISAdapter* gateway() const;
    // The TPM options, the text, the enciphered file and the mode's options,
    // in that order; the key comes back (empty when none was exported).
    void prepareRun(const QString& mode, bool tpmOptions, const QString& inputFile, QStringList& arguments,
                    QString& key);
    // False (logged, naming the key) for a value that would break the input
    // file's lines.
    bool acceptedValue(const QString& key, const QString& value);
    // The tool's own package not offered above the running version (nor at
    // it with a newer build) leaves the components to install.
    void blockToolDowngrade();
    // Verify runs: a lone SATA-driver package is nothing to install.
    void checkSataDrivers(bool& nothingToInstall);
    static void buildComponentInventory(const HIntentList& components, HIntentList& entries,
                                        int& softwareCount, int& firmwareCount, bool& rebootRequired);
    void mergeDeployResults(const HIntentList& results, CHIntent& inventory);
    void buildDirectDeployResults(const HIntentList& results, CHIntent& inventory);
    // The output with the session key and the stored password masked, and
    // every URL in it (CGlobal::maskUrls).
    QString maskedOutput(const QByteArray& bytes, const QString& key) const;
    // CGlobal::updateManagerTempDirectory, the refusal logged: false when
    // the update manager must not run.
    static bool temporaryFolderReady();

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
    // A value of the text was refused: the input file is not written.
    bool inputRefused;
};
