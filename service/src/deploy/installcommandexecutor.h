// CInstallCommandExecutor: the bundle-based DEPLOY and DEPLOYREBOOT. It gates
// the request, stages a pending one first, moves it to "Installing", checks
// the staging directory and the staged update manager, cleans up after
// earlier runs, backs the settings up and runs the update manager in Deploy
// mode; the completion then turns the outcome into the end state, the
// inventory results, the deploy results file and the reboot. A staged
// self-update instead starts the tool's own installation and ends at once.
//
// The completion and its helpers are static, so that the deploy finish can
// report an interrupted deployment through itself.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "commands/commandexecutor.h"

class CCommandOperations;
class CQVLOQAdapter;
class CRISAdapter;
class CRISInterface;
class CSecurityUtility;

class CInstallCommandExecutor : public CCommandExecutor {
public:
    // The sub-executors: stage, reboot, register, verify; all shared. The
    // operations give the settings backup before the run and the restore of
    // the installing backup in the completion (without them neither runs).
    CInstallCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                            CRISAdapter* risAdapter, CRISInterface* risInterface,
                            CCommandExecutorSharedPtr stage, CCommandExecutorSharedPtr reboot,
                            CCommandExecutorSharedPtr registerService, CCommandExecutorSharedPtr verify,
                            QSharedPointer<CSecurityUtility> securityUtility, bool rebootRequested,
                            bool offlineEnvironment, CCommandOperations* operations);
    ~CInstallCommandExecutor() override;

    // 34 on success; a refusal gives 15, 50 or 1.
    int execute() override;
    bool isCommandAllowed() override;

    bool rebootRequested() const { return m_rebootRequested; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    CCommandOperations* operations() const { return m_operations; }

    // -- the completion, for any reporting executor ------------------------------------

    // The update manager's outcome into the end state (see the category
    // table in the implementation), after the installing backup's restore
    // through the operations; the command's result.
    static int finishDeployment(CCommandExecutor* reporter, CKIVMetadataInterface* metadata,
                                CRISAdapter* risAdapter, CRISInterface* risInterface, bool offlineEnvironment,
                                bool backgroundRun, bool rebootRequested,
                                CCommandExecutorSharedPtr registerService, CCommandExecutorSharedPtr reboot,
                                CCommandExecutorSharedPtr verify, CCommandOperations* operations);
    // An update-manager run still going after the deploy finish's wait.
    static int reportLOQTimeout(CCommandExecutor* reporter, bool newBinaryNames);
    // "InstallFailed" with 103 (new names) or 48; the failed components as
    // additional message 7 for category 7.
    static int reportDeployFailure(CCommandExecutor* reporter, bool newBinaryNames, int category,
                                   const QStringList& failedComponents);
    // The result category of the update manager's install details.
    static int collectDeployResults(const QString& stagingDirectory, bool offlineEnvironment,
                                    CKIVMetadataInterface* metadata, QString& message,
                                    QStringList& failedComponents);
    static int collectActivationResults(const QString& stagingDirectory, CKIVMetadataInterface* metadata,
                                        QString& message);
    static void writeDeployResultsFile(CKIVMetadataInterface* metadata, QString& message);
    static void registerForAutoVerify(CKIVMetadataInterface* metadata, QString& message,
                                      CCommandExecutorSharedPtr registerService, CRISInterface* risInterface);
    // "LastBootUptime": the current boot moment, or the moment the update
    // manager wrote its results file when that lies before the current boot
    // (a deployment completed after a reboot), so that the reboot counts.
    static void saveLastBootUptime(CKIVMetadataInterface* metadata, const QString& resultsFile = QString());
    static void waitForClient(CRISInterface* risInterface);

    // "logs/kiv_deploy_results.txt" of the log directory.
    static QString deployResultsPath();

private:
    int refusedResult();
    int stageIfPending(const QString& requestStatus, const QStringList& messageIds);
    int handleSelfUpdate(const QString& stagingDirectory);
    int startSelfUpdate(const QString& stagingDirectory);
    bool checkStagedFiles(CQVLOQAdapter& adapter);
    int reportLOQVersionFailure(int code);
    void removeStaleDatabaseFiles(const QString& stagingDirectory, CQVLOQAdapter& adapter);
    int runDeployment(CQVLOQAdapter& adapter);
    void saveDeployLogs(CKIVMetadataInterface* metadata, bool offlineEnvironment, bool newBinaryNames);
    // The state write, and the error message only when it succeeded: the code,
    // or the write's own result.
    int failWith(const QString& state, int code, const QString& message);
    // 0 when the staging directory is there and root's own along its path
    // (no link, nobody else can write); else "InstallFailed" with 51 and the
    // reason, the result as failWith's.
    int refuseStagingDirectory(const QString& staging);

    CKIVMetadataInterface* m_metadataInterface;
    CRISAdapter* m_risAdapter;
    CRISInterface* m_risInterface;
    CCommandExecutorSharedPtr m_stage;
    CCommandExecutorSharedPtr m_reboot;
    CCommandExecutorSharedPtr m_register;
    CCommandExecutorSharedPtr m_verify;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    bool m_rebootRequested;
    bool m_offlineEnvironment;
    CCommandOperations* m_operations;
    // The staging directory passed its check and the update manager's files
    // their verification in this run: only then does the log gathering run
    // the update manager's script.
    bool m_updateManagerVerified = false;
};
