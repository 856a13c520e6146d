// CInterruptedRunExecutor: settles a request state that a stage or deploy
// wrote ("Staging", "Installing") and that no live process owns any more (the
// run was killed or the host went down before it wrote its outcome). Such a
// state would keep every later stage, deploy and setting change out for good:
// it becomes "StageFailed" (RecoveryStageFailed) or "InstallFailed"
// (RecoveryDeployFailed), and the bundle that the run had inserted as
// virtual media is unmounted and ejected; the run's progress entries go
// with it, and a deployment's update manager number and self-update mark. A
// stage's own mark (written as it starts and again before its insert) found
// without a live owner is settled whatever the request's state: a "Staged"
// whose files are not all in place fails, and a bundle past its insert is
// unmounted and ejected. A state whose update manager is still running (the
// process of its recorded number runs the update manager) is left to it.
// Likewise a Verify "verifying" that no live verification holds is completed
// from the combined report its update manager wrote when that update manager
// ended after it started (recorded as the verify run's); without such results
// it goes back to the value the run replaced, so that the next verification
// may start, or to "noVerify" when the request is already "Activated".
//
// Before it settles anything, an "Installing" whose deploy finish was
// interrupted (the update manager's number recorded, no live process owning
// the request, the update manager no longer running) is completed from the
// results the update manager left, through the deploy finish the caller
// hands in; a one-shot command says so in one line. The one-shot path and the
// service pass run this executor before their work; these are the rules for
// interrupted runs, all in one place.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"

class CRISAdapter;
class CRISInterface;

class CInterruptedRunExecutor : public CCommandExecutor {
public:
    // finish: the deploy finish that completes an interrupted one (built
    // without console output); without it nothing is completed. verification:
    // likewise the completion of a verification killed after its update
    // manager ended (its result -1 when that update manager left no results).
    CInterruptedRunExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                            CRISAdapter* adapter, CRISInterface* risInterface, bool offlineEnvironment,
                            CCommandExecutorSharedPtr finish,
                            CCommandExecutorSharedPtr verification = CCommandExecutorSharedPtr());
    ~CInterruptedRunExecutor() override;

    // 0 when there was nothing to settle, else the state write's result.
    int execute() override;

    // The one line a command prints once a recovery before it ran (the
    // request state before it and whether a self-update was in progress
    // given): what it completed.
    static void reportRecovery(CKIVMetadataInterface* metadata, const QString& stateBefore,
                               bool selfUpdateBefore);

private:
    // The one line a one-shot command prints once it completed an
    // interrupted verification.
    static void reportVerification(CKIVMetadataInterface* metadata);
    // 0 when there was nothing to complete, else the finish's result.
    int completeInterruptedFinish();
    void settleVerification();
    // The run's progress entries (the additional message IDs) removed.
    void clearProgress();
    // QVLOQPID and IsSelfUpdate cleared.
    void endUpdateManagerRun();
    // A finish killed after it recorded its outcome (the state given) and
    // before it cleared QVLOQPID and IsSelfUpdate: both cleared once no run
    // holds them.
    void endFinishedUpdateManagerRun(const QString& state);
    // The mark of a stage that ended early, while no stage or deploy holds
    // the request and no update manager of a run is running: a "Staged" it
    // left is checked; past its insert the tool's own mount point is
    // unmounted and the DVD ejected, whatever the request's state. The mark
    // goes once that is done. True when it unmounted and ejected (or tried).
    bool settleBundleMedia();
    // The update manager runs, or the one the last run started (its pid
    // in the tool's namespace) is still alive: what it reads or writes is
    // left to it.
    bool updateManagerOfRunAlive() const;
    // A "Staged" that a stage recorded before it was interrupted: kept when
    // what the deploy checks is in place, else "StageFailed"
    // (RecoveryStageFailed), said on the console.
    void settleInterruptedStaged();

    CRISAdapter* m_adapter;
    CRISInterface* m_risInterface;
    bool m_offlineEnvironment;
    CCommandExecutorSharedPtr m_finish;
    CCommandExecutorSharedPtr m_verification;
};
