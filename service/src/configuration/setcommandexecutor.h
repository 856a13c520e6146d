// CSetCommandExecutor: SET, and the applying half of every settings import.
// One run reads the tool's state ("QVKIV") and its settings ("Settings")
// from the local mirror into working copies, lets each option's gate and
// handler change them, prints the collected texts (the settings texts, then
// the tool texts), writes each changed copy back whole, runs the follow-ups
// (the previous staging directory removed, the service registered or
// deregistered, a new baseline marked pending) and, after a run ending in
// 0, refreshes the settings backup.
//
// Results: 0; 15 when a gate refused an option and no write followed; 16
// when a value failed the baseline check and no write followed; 17 when a
// handler could not make its change; otherwise the failed write's or
// sub-executor's result. From the command line, and for an import a user
// runs, the options are applied together or not at all: one that is
// refused, invalid or fails leaves every setting as it was. The program's
// own imports (backups, the bundle's settings) apply what they can. A write the processor refused
// counts as done while the mirror keeps it for the next synchronisation;
// one that reached neither fails the run, and so does one the processor
// took that the mirror could not keep (LocalCopyNotWritten: the run goes
// on at the processor and says so).
//
// Main thread only; no lock of its own.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"
#include "model/hintent.h"

class CSetCommandExecutor : public CCommandExecutor {
public:
    // A gate refused an option; a value failed its check; a handler could
    // not make its change.
    enum { Refused = 15, InvalidValue = 16, NotApplied = 17 };

    // The register and deregister executors run on a mode change, the backup
    // export after every run ending in 0. A register or deregister executor
    // that is needed but null fails the run with 1; a null backup export is
    // only logged.
    CSetCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                        const HIntentList& parameters, CCommandExecutorSharedPtr registerExecutor,
                        CCommandExecutorSharedPtr deregisterExecutor,
                        CCommandExecutorSharedPtr backupExportExecutor, const QString& applicationPath,
                        bool fromImport);
    ~CSetCommandExecutor() override;

    int execute() override;
    void setParameterList(QList<HSharedPtr> parameters) override;

    bool fromImport() const { return m_fromImport; }
    // Where an import's settings come from. A user's file and the tool's own
    // backups hold whole settings (the lists in them name every flag that is
    // on); the bundle's settings file adds to what the administrator set. A
    // file that opens the internal options (a self-update's) counts as the
    // tool's own backup.
    enum ImportSource { UserFile, OwnBackup, BundleFile };
    void setImportSource(ImportSource source) { m_importSource = source; }
    ImportSource importSource() const { return m_importSource; }
    // The run restores one of the tool's own backups.
    bool restoresOwnBackup() const;
    // All options or none; set from the start unless the run is an import.
    void setAllOrNothing(bool all) { m_allOrNothing = all; }
    bool allOrNothing() const { return m_allOrNothing; }
    bool selfUpdate() const { return m_selfUpdate; }
    HIntentList parameterList() const { return m_parameterList; }
    CCommandExecutorSharedPtr registerExecutor() const { return m_registerExecutor; }
    CCommandExecutorSharedPtr deregisterExecutor() const { return m_deregisterExecutor; }
    CCommandExecutorSharedPtr backupExportExecutor() const { return m_backupExportExecutor; }
    QString applicationPath() const { return m_applicationPath; }

    // -- gates: each displays its own refusal text -------------------------------------
    bool checkSettingState(int id, const QString& value);
    bool checkModeChange(const QString& value);

    // -- handlers: true when the working copy changed ----------------------------------
    bool setPollingInterval(int minutes, CHIntent& tool, QString& texts);
    bool setMode(const QString& value, CHIntent& tool, QString& texts, bool& registerRequested,
                 bool& deregisterRequested);
    bool setStagingDirectory(const QString& previous, const QString& directory, CHIntent& tool,
                             QString& texts, bool& removePrevious);
    bool setForceOptions(const QString& value, CHIntent& settings, QString& texts);
    bool setIgnoreWarnings(const QString& value, CHIntent& settings, QString& texts);
    bool setOptionalComponents(const QString& value, CHIntent& settings, QString& texts);
    // Applies a non-empty action, a non-empty message and a delay of 0 or more.
    bool setRebootOptions(const QString& action, const QString& message, int delay, CHIntent& settings,
                          QString& texts);
    bool setBaselineUri(const QString& value, CHIntent& settings, QString& texts, bool& baselinePending,
                        bool internal);
    bool setSaveLogs(const QString& value, CHIntent& settings, QString& texts);
    bool setStageRetryCount(int count, CHIntent& settings, QString& texts);
    bool setTpmBypassFlag(const QString& value, CHIntent& settings, QString& texts);
    bool setOperationRequestor(const QString& value, CHIntent& tool);
    bool setSelfUpdate(const QString& value, CHIntent& tool);
    bool setSelfUpdateStatus(const QString& value, CHIntent& tool);
    bool setToolPackageName(const QString& value, CHIntent& tool);
    bool setUpdateManagerPid(int pid, CHIntent& tool);
    bool setRequestStatus(const QString& value, CHIntent& settings);
    bool setBaselineVersion(const QString& value, CHIntent& settings);
    bool setInstallStageOccurredMode(const QString& value, CHIntent& settings);
    bool setVerify(const QString& value, CHIntent& tool);
    bool setRebootAllowed(const QString& value, CHIntent& settings, QString& texts);
    bool setQueuedUpdates(const QString& value, CHIntent& settings, QString& texts);
    bool setDirectDeploy(const QString& value, CHIntent& settings);
    bool setUpdateSubOperationAllowed(const QString& value, CHIntent& settings);

    // The path check of a new staging directory against the previous one:
    // the shared rule, neither inside the other, and an existing directory a
    // real one owned by root.
    static bool stagingDirectoryAllowed(const QString& previous, const QString& directory);

private:
    // The state of one run.
    struct Run;

    void applyOption(Run& run, int id, QString value);
    // The handler of the id on the working copies.
    void applyHandler(Run& run, int id, QString value);
    // The previous staging directory removed, without following a link and
    // only where the shared rule allows it.
    void removePreviousStagingDirectory(const QString& previous);
    // OperationRequestor back to "OS Administrator", then DirectDeploy off.
    void requestorStep(Run& run);
    // A follow-up write's result: a failure (the value reached neither the
    // processor nor the mirror's pending copy) is kept for the run's result.
    void keepFailure(Run& run, const QString& name, int result);
    // What the user is told when the processor took a change the local
    // mirror could not keep, and when neither took one.
    void zemOnly();
    void neitherCopy();
    int runSubExecutor(const CCommandExecutorSharedPtr& executor, const char* what);

    QString stringValue(const QString& name, const QString& key);

    HIntentList m_parameterList;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_deregisterExecutor;
    CCommandExecutorSharedPtr m_backupExportExecutor;
    QString m_applicationPath;
    bool m_fromImport;
    bool m_allOrNothing;
    bool m_selfUpdate = false;
    ImportSource m_importSource = UserFile;
};
