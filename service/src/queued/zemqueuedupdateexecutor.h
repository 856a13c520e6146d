// CZEMQueuedUpdateExecutor: carries out the management processor's update
// task queue. One run reads the queue once and walks its entries in order:
// entries meant for this agent are installed, waited out or handed to the
// reboot logic and patched back with their state and result; entries of other
// agents are waited for or stop the walk. At the end the run decides the
// reboot, orders it through the reboot executor when it may, and writes its
// message code as "MessageID".
//
// An object serves one run: the cumulative flags, the message code and the
// PATCH body (the payload) live in the object and carry the walk's findings
// from one entry to the next. One walk at a time: the run holds an exclusive
// lock on /opt/kiv/tmp/zemqueue.lock from the queue's preparation to its end,
// and a run that finds it taken ends with 15.
//
// Main thread only; a run blocks through installations and waits of up to an
// hour per entry.
#pragma once

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "commands/commandexecutor.h"
#include "model/hintent.h"
#include "queued/queueretrynote.h"

class CInstall;
class CRISAdapter;
class CSecurityUtility;
class ZemUpdateTask;

class CZEMQueuedUpdateExecutor : public CCommandExecutor {
public:
    // Schedule results of an entry.
    enum Schedule { ScheduleExpired = 93, ScheduleDue = 94, ScheduleNotYetDue = 95 };
    // Command kinds of an entry's "Command".
    enum CommandKind {
        ApplyUpdate = 0,
        ResetServer = 1,
        ResetBmc = 2,
        HardPowerCycle = 3,
        Wait = 4,
        OtherCommand = 5
    };
    // What the walk does after an entry.
    enum Outcome { Next, NextQuiet, StopAfter, Stop, StopForUefi };

    static const QString kLockFile;    // "/opt/kiv/tmp/zemqueue.lock"
    static const QString kOwnVersion;  // the running build's version, "2021.12.01"
    // The component log's section count when the tool's own package was
    // installed: "/opt/kiv/tmp/selfupdate.logsections".
    static const QString kSelfUpdateLogMark;

    CZEMQueuedUpdateExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                             CRISAdapter* adapter, CCommandExecutorSharedPtr clearStaging,
                             CCommandExecutorSharedPtr reboot,
                             QSharedPointer<CSecurityUtility> securityUtility, bool rebootAllowed,
                             bool offlineEnvironment, const QString& returnCode);
    ~CZEMQueuedUpdateExecutor() override;

    // One run: the gate, the lock, the preparation, the walk and its end. The
    // last entry action's result, 0 when none was taken, the gate's 15 or 50
    // (1), 15 for a taken lock, or the clear-staging executor's failure.
    int execute() override;
    // The operation mode must agree with the environment, no update manager
    // may run, and a console's request must be staged, installing or later.
    bool isCommandAllowed() override;

    // -- entry tests ------------------------------------------------------------------

    // Whole elements of "updatableby": "RuntimeAgent" or "LOQ/KIV".
    static bool isUpdatableByAgent(const HSharedPtr& record);
    // "updatableby" is the one element "Uefi".
    static bool isUpdatableByUefiOnly(const HSharedPtr& record);
    static int commandKind(const QString& command);
    // 93 expired, 95 not yet due, else 94, against the processor's clock.
    int checkSchedule(const HSharedPtr& record);
    // Whether the entry's component is the tool's own package.
    static bool isOwnPackage(const HSharedPtr& component);
    // A component file name that may become a path in the staging directory.
    static bool isPlainComponentName(const QString& name);
    // An address that can stand in a request line: visible ASCII only.
    static bool isRequestTarget(const QString& uri);
    bool resultIsFailure(const HSharedPtr& record);
    // An update result name that names none of the success outcomes (the
    // empty name included).
    static bool isFailureResultName(const QString& name);
    bool resultRequiresSystemReset(const HSharedPtr& record);
    bool isSelfUpdateFlagSet();

    // -- the reboot -------------------------------------------------------------------

    // 1 when no reboot was ordered, else the reboot executor's result.
    int handleResetServer(bool override);
    // The host booted more than 5 s after the moment "LastBootUptime" holds.
    bool isRebootPerformed();
    // The host booted more than 5 s after the moment the stamp names; never
    // for an empty stamp or "None".
    bool isRebootPerformedSince(const QString& stamp);

    // -- one component ----------------------------------------------------------------

    // Fills the payload; 96 when the component could not be used or
    // installed, else 0 or the installer's result. A download that failed
    // while Zem did not answer is 96 with the payload setting the entry back
    // to Pending and zemFailedInDownload() true.
    int deployComponent(const HSharedPtr& record);
    bool zemFailedInDownload() const { return m_zemFailedInDownload; }
    bool isNewerVersion(const QString& available, const QString& installed, const QString& location,
                        const QString& fileName);
    bool isNewerBuild(const QString& location, const QString& fileName);
    // "FileName" must be an absolute, normalised path outside /opt/kiv/
    // whose links on its way are root's, each in a folder only root can
    // write; the file is replaced. A path refused by that rule gives its
    // reason in refused.
    bool writeConfigurationFile(const HSharedPtr& configuration, QString* refused = nullptr);
    static QString tailOfLog(const QString& text);
    static QString finalStateText(int result);

    // For tests: the run's findings.
    bool cumulativeReboot() const { return m_cumulativeReboot; }
    bool cumulativeFailure() const { return m_cumulativeFailure; }
    int messageCode() const { return m_messageCode; }
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool offline() const { return offlineEnvironment; }
    QString returnCode() const { return m_returnCode; }
    HSharedPtr payload() const { return m_payload; }

private:
    // The walk's state between the steps of one run.
    struct Walk {
        bool uefi = false;
        bool ownEntryHandled = false;
        bool performedRebootSeen = false;
        // The reboot seen was judged by the stamp as it stood before the run.
        bool stampBeforeProvedReboot = false;
        // A due reset stopped the walk without being ordered here (another
        // agent's, or ours that could not be ordered): the reboot is
        // outstanding.
        bool resetOutstanding = false;
        // An entry of this agent ended "Exception" in this run.
        bool ownEntryFailed = false;
        // The walk ended early because Zem failed: an entry could not be
        // read or patched, or a component not downloaded while Zem did not
        // answer. What it did not finish is left for the next run.
        bool interrupted = false;
        int result = 0;
        // "LastBootUptime" as it stood before the run reset it to "None":
        // the stamp an interrupted reset of an earlier run wrote.
        QString stampBefore;
    };

    int run();
    int prepareStaging();
    Outcome dispatch(const QString& uri, const HSharedPtr& record, int readResult, bool own, int state,
                     Walk& walk);
    Outcome ownPendingEntry(const QString& uri, const HSharedPtr& record, Walk& walk);
    Outcome foreignPendingEntry(const QString& uri, const HSharedPtr& record, Walk& walk);
    Outcome interruptedOwnEntry(const QString& uri, const HSharedPtr& record, Walk& walk);
    Outcome waitedEntry(const QString& uri, const HSharedPtr& record, Walk& walk);
    Outcome completedEntry(const HSharedPtr& record, Walk& walk);
    // An entry whose members have the wrong JSON types: Exception, not applicable.
    Outcome malformedEntry(const QString& uri);
    void logCumulative();
    int endOfRun(const Walk& walk);

    // 0 once the entry is settled; 1 when it was not within the hour, or
    // stayed gone; kZemFailed when Zem stopped answering.
    int waitForTaskCompletion(const QString& uri);
    static const int kZemFailed = 2;
    // Zem is silent, or does not answer a read of its managers.
    bool zemFails();
    // An entry taken over that Zem may hold in progress although its run did
    // not finish it: the next run deploys it again.
    void noteForRetry(const QString& uri);
    int recoverInterruptedTask(const HSharedPtr& record);
    int completeSelfUpdateTask(const HSharedPtr& record);
    // The section count kSelfUpdateLogMark holds, -1 when none is recorded.
    static int recordedLogSections();
    // A Wait entry's seconds, bounded by its execution timeout or else an
    // hour.
    qint64 waitTimeSeconds(const HSharedPtr& record);
    // When the entry was taken over: its "modified", else "StartAfter",
    // else "date"; invalid when none is known.
    static QDateTime waitStart(const HSharedPtr& record);
    // False when a stop request ended the wait before its time.
    bool waitSeconds(qint64 seconds);
    // A Wait entry of this agent waited out: the payload Complete with
    // success and the walk's result 0; false (result 1, the entry left in
    // progress) when a stop request ended the wait.
    bool waitOutEntry(qint64 seconds, Walk& walk);

    // The payload's members.
    void setPayloadState(const QString& state);
    void setPayloadResultLog(const QString& text);
    void setPayloadResult(const QString& messageId);
    int patch(const QString& uri);
    bool payloadIsException() const;

    // The host's boot moment as "yyyyMMddhhmmss", empty when unreadable.
    static QString bootTimeText();
    void print(const QString& text, int auditKind = 0);
    void printError(const QString& text);
    QString componentTrimmedName(const HSharedPtr& record) const;

    // The facade is the base's m_metadata.
    CRISAdapter* m_risAdapter;
    CCommandExecutorSharedPtr m_clearStagingExecutor;
    CCommandExecutorSharedPtr m_rebootExecutor;
    ZemUpdateTask* m_updateTask;
    QString m_stagingDirectory;
    bool m_rebootAllowed;
    bool m_cumulativeReboot;
    bool m_cumulativeFailure;
    // The entry just handled was refused by a rule of its own (its
    // configuration path): it failed alone, the walk goes on.
    bool m_entryRefused = false;
    bool offlineEnvironment;
    QString m_returnCode;
    CInstall* m_installer;
    HSharedPtr m_payload;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    int m_messageCode;
    bool m_zemFailedInDownload;
    CQueueRetryNote m_retryNote;
};
