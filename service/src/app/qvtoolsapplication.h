// CQVTOOLSApplication: the one application object of a process. It owns the
// four objects through which every command and every service step reaches
// the management processor and the tool's state (the REST gateway, the
// namespace facade, the namespace cache and the local mirror), keeps the
// mode flags and the argument vector, and carries the operations of the
// one-shot command path, the provider initialisation, the credential options
// and the command-running operations. Main thread only.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "model/hintent.h"
#include "records/jsoninterface.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

class CQVTOOLSApplication : public QCoreApplication {
    Q_OBJECT

public:
    // The tool's version as the provider type carries it, and its form with
    // underscores.
    static const QString kProviderVersion;
    static const QString kProviderVersionUnderscored;
    // The marker of an interrupted initialisation.
    static const QString kRecoveryFile;

    // Contacts nothing. argc and argv stay the caller's and must outlive the
    // object.
    CQVTOOLSApplication(int& argc, char** argv, bool offlineEnvironment, bool isRedfish, bool miniIso);
    ~CQVTOOLSApplication() override;

    // CProcessWait::delay: waits at least the given time, letting the calling
    // thread's pending events run.
    static void delay(int milliseconds);

    // Whether a start without arguments runs as the one-shot tool (the stored
    // mode is on-demand and no self-update of another version is under way).
    bool onDemandModeTest();

    // -- the one-shot command path ------------------------------------------------------

    // The typed command, prepared and run: its result (0 and 34 are success).
    int runOnDemandCommand();
    // One entry per stored argument, program name first.
    void getArguments(QStringList& out) const;
    void deleteSession();
    // The operating-system and management-processor block, logged once.
    void printOsAndZemDetails();

    // -- credential options ------------------------------------------------------------

    // Takes the credential options out of the list, asks for a missing
    // password, hands the credentials to the gateway (SET also stores them);
    // without a user name the stored credentials are loaded. 1 when SET's
    // credentials were refused by the processor or could not be stored
    // (nothing is stored then), or when a certificate or its key named is no
    // file (any command), else 0.
    int handleZEMCredentials(int commandId, const HSharedPtr& commandIntent, HIntentList& parameters);

    // -- provider initialisation and local records ----------------------------------------

    // The mirror brought in line with the processor and the registered
    // provider made this version's (an older one is replaced and its
    // settings carried over through a backup).
    void initProvider(bool backgroundRun);
    // The tool, settings and inventory records created when missing.
    void initLocalDatabases();
    // False when the record took the file's JSON object; true when the file
    // cannot be read or parsed (the record unchanged).
    static bool readSchemaFile(const QString& path, CHIntent& record);
    static bool isVersionLowerThan250(const QString& version);

    // -- recovery of an interrupted initialisation --------------------------------------

    // The deploy-finish executor's result, or 1 when it cannot be built.
    int recoverInitialisation();
    // The interrupted runs settled or completed (CInterruptedRunExecutor); a
    // one-shot command says what it completed.
    void settleInterruptedRuns(bool backgroundRun);

    // -- the service ----------------------------------------------------------------------

    // The process's stop flag (CProcessWait): SIGTERM and SIGUSR1 only set
    // it. True.
    static bool setupSignalHandlers();
    static bool isStopRequested();
    // The wait between two ticks: PollingIntervalInMinutes x 60 ms, one
    // cycle of about 5 s for intervals up to 83 minutes (the tick enforces
    // the interval itself).
    void waitInterval();
    // CProcessWait::waitOrStop: 5 s cycles until the bound has passed or a
    // stop was asked for; one cycle always runs.
    static void waitOrStop(int boundMs);
    // One tick: the credentials hand-over, the local records, the self-update
    // hold, and a pass on the first tick and whenever one is due.
    void serviceTick();
    bool isSelfUpdateInProgress();
    // The time after the last pass at which the next is due: the interval
    // in ms, or 600 000 ms while a schedule is active and the interval is 15
    // or more. Never wraps.
    static qint64 passDueTime(int intervalMinutes, bool scheduleActive);

    // -- the auto-mode pass ---------------------------------------------------------------

    // One pass: a new log file, the login refreshed, an interrupted
    // initialisation finished, the provider, ServiceState, the namespaces,
    // and what the update mode asks for.
    void runAutoMode();
    // Starts the queued deployment the mode and the request allow.
    void autoDeploy();
    // Writes ServiceState when it differs; "Stopped" also marks the stored
    // credentials as not yet read.
    void setServiceState(const QString& state);

    // -- command-running operations -----------------------------------------------------
    // Each builds a factory for the occasion and runs one executor. The deploy
    // executors reach them through CApplicationOperations.

    // SET mode=autostage; its result is not used.
    static void runAutoStageSet(CKIVMetadataInterface metadata, CRISAdapter adapter,
                                CRISInterface risInterface, bool offlineEnvironment, bool zemQueuedUpdate);
    // IMPORTCONFIG of the file (with everything when asked): 0, the import's
    // result, or 1 without an executor.
    static int importSettingsFromBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                        CRISAdapter* adapter, CRISInterface* risInterface,
                                        bool offlineEnvironment, const QString& filePath,
                                        bool importEverything);
    // The queued-update run with the return code: its result, or 1 without
    // an executor.
    static int runZemQueuedUpdate(bool zemQueuedUpdate, CKIVMetadataInterface* metadata, CRISAdapter* adapter,
                                  CRISInterface* risInterface, bool offlineEnvironment,
                                  const QString& returnCode);
    // Imports the settings backup an interrupted install left while the tool
    // is not registered: the import's result, else 1. The backup is removed
    // once imported or when it is not needed; a failed import keeps it.
    static int restoreInstallingBackup(bool backgroundRun, CKIVMetadataInterface* metadata,
                                       CRISAdapter* adapter, CRISInterface* risInterface,
                                       bool offlineEnvironment);
    // The installing backup beside the application directory.
    static QString installingBackupPath();

protected:
    // The operations use the members directly.

    CRISAdapter m_risAdapter;
    CKIVMetadataInterface m_metadataInterface;
    CRISInterface m_risInterface;
    CJsonInterface m_jsonInterface;
    bool m_offlineEnvironment;
    bool m_isRedfish;
    bool m_miniIso;
    int m_argc;
    char** m_argv;

private:
    // The tick's state, kept for the life of the process.
    bool m_holdForSelfUpdate = false;
    bool m_selfUpdateTimerFresh = true;
    QElapsedTimer m_selfUpdateTimer;
    // Time since the last pass (or the first tick); a held-back pass does
    // not restart it.
    QElapsedTimer m_passTimer;
    // Time since the hold began or was last looked at again.
    QElapsedTimer m_recheckTimer;
    // A due pass held back has been logged.
    bool m_heldPassLogged = false;
    // 0 during the first tick; afterwards the pass timer's reading plus 1.
    qint64 m_elapsedSincePass = 0;
};
