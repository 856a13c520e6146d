// CInstallFinishCommandExecutor: DEPLOYFINISH, completing what an earlier
// process left unfinished: the initialisation after an installation of the
// tool (provider registration, the settings files of /usr/local/kiv, the
// recovery marker), a queued update in progress (handed on), a deployment
// still "Installing" (waits for its update manager by pid while the process
// of that number runs the update manager, then completes it) and a
// self-update (its outcome into the inventory, then in on-demand mode the
// rest of the deployment).
#pragma once

#include <QSharedPointer>
#include <QString>
#include <memory>

#include "commands/commandexecutor.h"

class CCommandOperations;
class CHIntent;
class CRISAdapter;
class CRISInterface;
class CRequestOwnerLock;
class CSecurityUtility;

class CInstallFinishCommandExecutor : public CCommandExecutor {
public:
    // Sub-executors in this order: reboot, register, verify, register
    // provider, install. The operations import the settings files, return
    // to "autostage", hand a queued update on and restore the installing
    // backup (without them: no import or hand-over, each counted failed).
    // The security utility verifies the staged update manager before its
    // log script runs (without one the program's own script gathers them).
    CInstallFinishCommandExecutor(
        bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata, CRISAdapter* risAdapter,
        CRISInterface* risInterface, CCommandExecutorSharedPtr reboot,
        CCommandExecutorSharedPtr registerService, CCommandExecutorSharedPtr verify,
        CCommandExecutorSharedPtr registerProvider, CCommandExecutorSharedPtr install,
        const QString& returnCode, bool initializeFirst, CCommandOperations* operations,
        QSharedPointer<CSecurityUtility> securityUtility = QSharedPointer<CSecurityUtility>());
    ~CInstallFinishCommandExecutor() override;

    int execute() override;
    // Always true.
    bool isCommandAllowed() override;

    const QString& returnCode() const { return m_returnCode; }
    bool initializeFirst() const { return m_initializeFirst; }
    CCommandOperations* operations() const { return m_operations; }

    // The fixed files.
    static const char* const kBackupSettings;
    static const char* const kUserSettings;
    static const char* const kRecoveryMarker;
    static const char* const kOldStagingDirectory;
    // How often and how long the update manager is waited for.
    enum { PollMs = 10000, WaitLimitMs = 21600000 };

private:
    bool initializeAfterInstall();
    // The owner lock is taken again while the update manager is waited for
    // when another process held it at the start.
    int finishInstallation(std::unique_ptr<CRequestOwnerLock>& owner);
    void removeOldStagingLock();
    void finishSelfUpdate();
    // The tool's own package components of the inventory marked by the
    // outcome of its installation.
    void updateKIVStatus(CHIntent& inventory, bool success);
    int importSettings(const char* path, const char* what);
    // True once the staging directory passed its check and the update
    // manager's files their verification in this run.
    bool updateManagerTrusted(const QString& staging);

    CKIVMetadataInterface* m_metadataInterface;
    CRISAdapter* m_risAdapter;
    CRISInterface* m_risInterface;
    CCommandExecutorSharedPtr m_reboot;
    CCommandExecutorSharedPtr m_registerProvider;
    CCommandExecutorSharedPtr m_verify;
    CCommandExecutorSharedPtr m_register;
    CCommandExecutorSharedPtr m_install;
    QString m_returnCode;
    bool m_initializeFirst;
    CCommandOperations* m_operations;
    QSharedPointer<CSecurityUtility> m_securityUtility;
};
