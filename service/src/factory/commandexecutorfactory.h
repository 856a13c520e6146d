// CCommandExecutorFactory: turns a command id and its parameter list into a
// ready-to-run executor with every sub-executor, service manager and
// security utility it needs. The single place that decides which class runs
// which command, with which flags, and how the deploy commands are chained.
//
// A factory is built for one occasion with four flags, asked for an executor
// and dropped; it holds nothing but its members. Each call builds fresh
// sub-executors, one service manager and one security utility per chain;
// nothing is shared between executors of two calls. The executors share, and
// never own, the application's facade, gateway and namespace cache, and the
// deploy executors the command-running operations the factory was built with
// (a factory built without them hands none on).
//
// Parameter names are compared without regard to letter case. Where a row
// looks at the first parameter only the list's first entry counts; where it
// looks for some parameter every entry does.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"
#include "commands/commandoperations.h"
#include "commands/qvtoolsservicemanager.h"
#include "model/hintent.h"

class CKIVMetadataInterface;
class CRISAdapter;
class CRISInterface;
class CSecurityUtility;

class CCommandExecutorFactory {
public:
    // Only stores its arguments.
    CCommandExecutorFactory(CKIVMetadataInterface* metadata, CRISAdapter* risAdapter,
                            CRISInterface* risInterface, bool backgroundRun, bool offlineEnvironment,
                            bool silentRun, bool zemQueuedUpdate, CCommandOperations* operations = nullptr);
    ~CCommandExecutorFactory();
    CCommandExecutorFactory(const CCommandExecutorFactory&) = delete;
    CCommandExecutorFactory& operator=(const CCommandExecutorFactory&) = delete;

    // True with the new executor in the out argument (what it held released).
    // False, the out argument unchanged, for id 25 without the queued-update
    // flag and for a row whose executor is not built yet. An id outside the
    // table throws std::runtime_error.
    bool createExecutor(int id, HIntentList& parameters, CCommandExecutorSharedPtr& executor,
                        bool installerRun);
    // The top executors of DEPLOY's two chains (null while not built).
    CCommandExecutorSharedPtr createInstallChain();
    CCommandExecutorSharedPtr createZemQueuedUpdateChain();
    // The deploy finish without the initialisation after an installation
    // and with the return code "1": the completion of a deployment whose
    // own finish was interrupted.
    CCommandExecutorSharedPtr createInterruptedFinish();
    // The completion of a verification killed after its update manager
    // ended, from that update manager's results.
    CCommandExecutorSharedPtr createInterruptedVerification();

    // The settings-backup export: always silent, into the file of
    // backupExportPath. backupExport: a self-update in progress alone does
    // not bring the tool state in.
    static CCommandExecutorSharedPtr createBackupExportExecutor(bool backgroundRun, bool backupExport,
                                                                const QString& name,
                                                                CKIVMetadataInterface* metadata,
                                                                bool includeSelfUpdateState);
    // "backup_cfg.dat" exactly (letter case counts) lies in /opt/kiv/vital;
    // any other name is joined to the canonical log directory ("../config/x"
    // names a file beside it).
    static QString backupExportPath(const QString& name);
    // The export's parameter list: one "FILENAME" record holding that path.
    static HIntentList backupExportParameters(const QString& name);

    // The parameter lookups of the rows.
    static bool firstParameterIs(const HIntentList& parameters, const QString& name);
    static bool someParameterIs(const HIntentList& parameters, const QString& name);
    // The trimmed value of a first parameter of that name, else the fallback.
    static QString firstParameterValue(const HIntentList& parameters, const QString& name,
                                       const QString& fallback);

    bool backgroundRun() const { return m_backgroundRun; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool silentRun() const { return m_silentRun; }
    bool zemQueuedUpdate() const { return m_zemQueuedUpdate; }
    CCommandOperations* operations() const { return m_operations; }

private:
    // Sets a flag when a parameter of its name is there; clears neither.
    void readDeployOptions(const HIntentList& parameters, bool& noAutoVerify, bool& offlineHighSecurity);
    // "Verify" of "QVKIV": DEPLOY's on the processor's copy only, DEPLOYREBOOT's
    // through the facade. A failed write is not reported.
    void writeDeployVerifyField(bool noAutoVerify);
    void writeDeployRebootVerifyField(const HIntentList& parameters);

    // The building blocks shared by the rows: the chain's service manager.
    CQVToolsServiceManagerSharedPtr newServiceManager() const;
    // The install chain's executors: INS(r, o) with its stage, reboot,
    // register and verify executors (the deploy finish shares the last
    // three).
    struct InstallChain {
        CQVToolsServiceManagerSharedPtr serviceManager;
        CCommandExecutorSharedPtr reboot;
        CCommandExecutorSharedPtr registerService;
        CCommandExecutorSharedPtr verify;
        CCommandExecutorSharedPtr install;
        QSharedPointer<CSecurityUtility> securityUtility;
    };
    InstallChain newInstallChain(bool rebootRequested, bool offline);
    // DEPLOYFINISH without the queued-update flag.
    CCommandExecutorSharedPtr newInstallFinishExecutor(const QString& returnCode,
                                                       bool initializeFirst = true);
    // VER(c, f) with the chain's service manager.
    CCommandExecutorSharedPtr newVerifyExecutor(CQVToolsServiceManagerSharedPtr serviceManager,
                                                bool skipRebootCheck, bool force);
    // The lifecycle blocks, each from the factory's members with the given
    // console flag (the factory's own but where a row makes its chain
    // silent) and one chain's service manager.
    CCommandExecutorSharedPtr newStartExecutor(const CQVToolsServiceManagerSharedPtr& serviceManager,
                                               bool silent) const;
    CCommandExecutorSharedPtr newStopExecutor(const CQVToolsServiceManagerSharedPtr& serviceManager,
                                              bool silent) const;
    // With the program's own file path as the service path.
    CCommandExecutorSharedPtr newRegisterExecutor(const CQVToolsServiceManagerSharedPtr& serviceManager,
                                                  const CCommandExecutorSharedPtr& startExecutor,
                                                  bool forceRegistration, bool skipServiceStart,
                                                  bool silent) const;
    CCommandExecutorSharedPtr newDeregisterExecutor(const CQVToolsServiceManagerSharedPtr& serviceManager,
                                                    bool removeProvider, bool deleteLockFiles,
                                                    bool silent) const;
    CCommandExecutorSharedPtr newClearStagingExecutor(bool chainedRun, bool zemQueuedUpdate,
                                                      bool silent) const;
    CCommandExecutorSharedPtr newRebootExecutor(bool confirmReboot, bool zemQueuedUpdate, bool silent) const;
    CCommandExecutorSharedPtr newRegisterProviderExecutor(bool silent) const;
    // The SET executor of SET and of the settings imports, with its
    // sub-executors and the backup export to "backup_cfg.dat".
    CCommandExecutorSharedPtr newSetExecutor(const HIntentList& parameters, bool silentRun, bool fromImport);
    // The queued-update executor; null without the queued-update flag.
    CCommandExecutorSharedPtr newZemQueuedUpdateExecutor(bool rebootRequested, bool offline,
                                                         const QString& returnCodeText);

    CRISAdapter* m_risAdapter;
    CRISInterface* m_risInterface;
    CKIVMetadataInterface* m_metadata;
    bool m_backgroundRun;
    bool m_offlineEnvironment;
    bool m_silentRun;
    bool m_zemQueuedUpdate;
    CCommandOperations* m_operations;
};
