// CStageCommandExecutor: STAGE. Takes the request standing in "Settings",
// mounts the bundle its "UriBaseline" names through the processor's virtual
// media (offline: the medium at /mnt/boot), copies the update manager and the
// components that apply into the staging directory, lets the update manager's
// stage pass choose, and leaves the request "Staged", "Activated" (nothing to
// update) or "StageFailed". The deploy command runs one as its first step.
//
// The bundle location may carry credentials: only its masked copy is shown,
// logged or stored; the mount alone gets it as stored. Names that come from
// the bundle, the console or the update manager are used only as plain file
// names (no "/", not "." or ".."), matched literally.
//
// Main thread only; one execute() per object. The stage timer (CGlobal) is
// restarted when the request enters "Staging" and measures the 7 200 000 ms
// budget of the copies and the stage pass.
#pragma once

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "commands/commandexecutor.h"
#include "model/hintent.h"

class CIsoMounter;
class CKIVMetadataInterface;
class CQVLOQAdapter;
class CRISAdapter;
class CSecurityUtility;

class CStageCommandExecutor : public CCommandExecutor {
public:
    // The stage budget and the least of it the stage pass is started with.
    static const int StageBudgetMs = 7200000;
    static const int StagePassMinimumMs = 300000;
    // The additional message code meaning none.
    static const int NoAdditionalMessage = 112;
    // How often a pause between mount attempts asks the processor whether
    // it still answers.
    static const int SilenceProbeMs = 30000;

    // clearStaging empties the staging directory (0 on success); a null one
    // counts as failing.
    CStageCommandExecutor(bool backgroundRun, bool silentRun, CRISAdapter* risAdapter,
                          CKIVMetadataInterface* metadata, CCommandExecutorSharedPtr clearStaging,
                          QSharedPointer<CSecurityUtility> securityUtility, bool offlineEnvironment,
                          bool zemQueuedUpdate);
    ~CStageCommandExecutor() override;

    // 34 staged or nothing to update, 83 staged below the mode deploy needs,
    // 1 queued-update mode, 15 or 50 the gate refused, else the failure's
    // message code or a failed state write's result.
    int execute() override;
    // Shows its own refusals; in an auto mode that the console does not let
    // stage it writes the state again with 82.
    bool isCommandAllowed() override;

    // -- the building blocks (each a stage step; public for their tests) ------------------

    // The stage outcome report: a waiting schedule turns every state but
    // "Activated" into "Scheduled" (71 added for a failed stage retried at
    // deploy time), failed dependencies add 111 to a failed one. The code on
    // a good write (the text shown), else the write's result.
    int reportLOQSignatureFailure(QString& state);
    int reportStageState(QString& state, const QString& consoleText, int messageCode, bool upToDate,
                         int additionalCode, const QStringList& additionalArgs,
                         const QString& detail = QString());

    // Free space of the target's file system (unreadable: room enough).
    bool checkLOQSpace(const QString& source, const QStringList& patterns, const QString& target,
                       quint64& needed);
    bool checkComponentSpace(const QString& source, const QStringList& names, const QString& target,
                             quint64& needed);
    bool checkInstallSetSpace(const QString& source, const HIntentList& installSet, const QString& target);

    // The bundle database's selection appended to selection; 0 read, 1 not.
    // The connection pool points at its previous database again on return.
    int selectBundleComponents(QStringList& selection, const QString& databaseFile,
                               const QString& bundleRoot);
    // Prunes the staging directory to the install set's packages; 0 when
    // something was removed.
    int deleteInapplicableComponents(const QString& stagingDirectory, const HIntentList& installSet);

    // The update manager's two copies: 0, 1 (not reported) or a report's
    // result; reported tells the last two apart (a failed write gives 1 too).
    int copyLOQFiles(const QString& bundleRoot, const QString& stagingDirectory, bool newNaming,
                     const QStringList& updateManagerFiles, const QStringList& restToolFiles, bool& reported);
    int copyRemainingLOQFiles(const QString& bundleRoot, const QString& stagingDirectory, bool newNaming,
                              const QStringList& otherFiles, bool& reported);

    // The components: 34 copied, else the report's result (34 "Activated"
    // with nothingToCopy for a bundle without components; 45 for a direct
    // deploy whose install set cannot be read).
    int copyComponents(const QString& bundleRoot, const QString& stagingDirectory, HIntentList& installSet,
                       const QStringList& selection, bool directDeploy, bool newNaming, bool& nothingToCopy);
    // 0, 1 no room, 45 the bundle description or a package not copied.
    int copyInstallSetComponents(HIntentList& installSet, const QString& stagingDirectory,
                                 const QString& bundleRoot, QString& ownName, bool& selfUpdate,
                                 bool& ownFound);
    bool copySignatureFiles(const QString& source, const QString& target, QStringList& names);

    // The tool's own package.
    bool isNewerOwnComponent(const QString& directory, QString& fileName, bool& ownPackage);
    bool findOwnComponent(const HIntentList& installSet, const QString& directory, QString& ownName);
    int confirmSelfUpdate(bool& selfUpdate, QString& ownName, HIntentList& installSet,
                          const QString& stagingDirectory, bool& ownFound);

    // Every file the signed aggregate hash list names is staged and matches
    // it; 0 when so, 1 on a mismatch, a listed file missing, or the list
    // missing or unreadable. Listed paths that laterFiles names (a path, or a
    // folder ending in "/") are copied later and not checked yet.
    static int verifyStagedAgainstHashList(const QString& stagingDirectory,
                                           const QStringList& laterFiles = QStringList());

    // What the deploy checks of a stage is in place: the update manager's
    // files in the adapter's directory and, unless the request is a direct
    // deploy, every component of the stage's results.
    static bool stagedFilesInPlace(CKIVMetadataInterface* metadata, CQVLOQAdapter& adapter);

    // -- names from outside --------------------------------------------------------------

    // A name usable as one directory entry: not empty, no "/" or NUL, not
    // "." or "..".
    static bool isPlainName(const QString& name);
    // The name as a directory-listing pattern that matches only itself.
    static QString literalPattern(const QString& name);
    // The fallback package list used without a usable bundle database.
    static QStringList fallbackPackages();

    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool zemQueuedUpdate() const { return m_zemQueuedUpdate; }
    bool failedDependency() const { return m_failedDependency; }
    void setFailedDependencies(bool flag, const HIntentList& components)
    {
        m_failedDependency = flag;
        m_failedDependencyComponents = components;
    }

protected:
    // The stage timer's reading in milliseconds.
    virtual qint64 stageElapsed() const;

private:
    // The phases of execute(): the request made ready and moved to
    // "Staging", the mount and the update manager's copy and checks, then
    // the components and the stage pass, and the end step. False from the
    // first two ends the stage with the result set.
    bool prepare(int& result);
    bool mountAndCheck(int& result);
    int stageComponents();
    void finish(int result);

    // The mount loop; 0 mounted, else the last result (1 once the
    // processor no longer answers).
    int mountBundle();
    // The pause before the next mount attempt, in rounds of at most
    // SilenceProbeMs; after each round but the last the processor is asked
    // whether it still answers, and once more at once when that ask found
    // it silent. False when a stop request ended it, or the processor's
    // silence (both asks unanswered: silent set).
    bool pauseBeforeRetry(qint64 pauseMs, bool& silent);
    // A failed copy of the update manager as 45 or, past the budget, 55.
    int reportLOQCopyFailure();
    // The signature failure of the components: "StageFailed" with 80 and the
    // staging directory emptied; 80 or the write's result.
    int failComponentSignatures();
    // The stage results into SystemInventory, before the stage's state is
    // recorded: 0 written, 80 they report a signature failure, else the
    // update manager's results could not be read (nothing written).
    int writeStageResults(const QString& bundleVersion);
    // The staging directory emptied, logged as the callers need.
    bool clearStaging();
    // The staging directory, immediately before the stage copies into it
    // (missing levels made 0700) or runs the update manager from it (its x64
    // folder too, nothing made): root's along its path, no link, nobody else
    // can write. False, with the stage failed and the result set, when it is
    // refused.
    bool stagingDirectoryUsable(bool beforeRun, int& result);
    void logCleared(bool cleared, const QString& success);

    CRISAdapter* m_risAdapter;
    CKIVMetadataInterface* m_metadataInterface;
    bool m_offlineEnvironment;
    bool m_zemQueuedUpdate;
    bool m_failedDependency;
    HIntentList m_failedDependencyComponents;
    CCommandExecutorSharedPtr m_clearStaging;
    QSharedPointer<CSecurityUtility> m_securityUtility;

    // One stage's data, from the mount on.
    QString m_uri;
    QString m_maskedUri;
    std::unique_ptr<CIsoMounter> m_mounter;
    QStringList m_mountPoints;
    bool m_pastMount;
    QString m_bundleRoot;
    QString m_stagingDirectory;
    bool m_newNaming;
    bool m_selectionUsable;
    QStringList m_selection;
    QString m_sourceDirectory;
    std::unique_ptr<CQVLOQAdapter> m_adapter;
    bool m_loqFilesStaged;
    // The update manager came with the signed aggregate list: every later
    // check of the staged files wants it.
    bool m_aggregateListStaged;
    QDateTime m_startTime;
};
