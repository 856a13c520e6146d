// CCommandExecutor: the base of every command. An executor is built by the
// executor factory, run once through execute() and released with its last
// shared pointer; sub-executors live as long as the executors holding them.
//
// The base gives every executor its two console flags and the namespace
// facade (not owned, never null), the one way to show and log a message, and
// the writers of the request state and the additional message IDs, which go
// through the facade to the processor's "Settings" and the local mirror and
// are then pushed on to the console's namespace.
//
// Main thread only; every writer blocks while the facade talks to the
// processor. Nothing here throws but the base isCommandAllowed().
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "model/hintent.h"

class CKIVMetadataInterface;

class CCommandExecutor {
public:
    // The type argument of displayMessage; any other value acts as
    // ConsoleOnly.
    enum MessageType { Information = 0, Error = 1, Warning = 2, ConsoleOnly = 3 };
    // The number of entries an additional message ID list is written with.
    enum { AdditionalMessageIdEntries = 10 };

    virtual ~CCommandExecutor();

    // The command's result: 0 or a message code (0 and 34 count as success),
    // or a small failure number such as 1.
    virtual int execute() = 0;
    // Both do nothing here.
    virtual void setOverrideFlag(bool flag);
    virtual void setParameterList(QList<HSharedPtr> parameters);
    // Nothing for an empty message. The text (white space simplified when
    // asked) is printed unless the run is in the background or silent, and
    // logged by type: Information at INFO with the audit kind, Error at ERROR
    // and Warning at WARN with none; ConsoleOnly is not logged.
    virtual void displayMessage(const QString& message, bool simplify, bool newline, int type, int auditKind);
    // The command's gate; the base throws std::runtime_error.
    virtual bool isCommandAllowed();

    // Records the request state and its outcome: the sub-operation flag
    // (ended states), "MessageID" with the code's bare text, "RequestStatus",
    // the additional message IDs, "InstallOrStageOccurredViaMode", then the
    // push to the console. A code without a text writes neither and returns
    // the code. 1 when the "MessageID" or "RequestStatus" write fails (a
    // value the mirror keeps for the next synchronisation counts as
    // written), said with the write's name;
    // otherwise the push's result (0, or 17 when the console changed its
    // request meanwhile). additionalArgs holds one argument list per code,
    // position by position, or nothing.
    int setStateAndMessage(QString state, int messageCode, QList<int> additionalCodes = QList<int>(),
                           bool upToDate = false, QList<QStringList> additionalArgs = QList<QStringList>(),
                           QString loqMessageId = QString());
    // One progress entry as the additional message IDs; a failure is logged
    // only.
    void setGranularStatus(int messageCode, const QString& messageArgs, bool splitArgs);
    // The codes' entries, then the push: 1 for no codes (nothing written) or a
    // failed write, else as setStateAndMessage's push.
    int setAdditionalMessageIds(const QList<int>& additionalCodes);
    // Always ten entries: the processor's last error identifier and the
    // update manager's identifier first where there are any, then one per
    // code (full identifiers) while places are left, then empty ones.
    static HIntentList buildAdditionalMessageIds(const QList<int>& additionalCodes,
                                                 const QList<QStringList>& additionalArgs,
                                                 const QString& loqMessageId);

    // Whether the processor failed this process: it stopped answering, a
    // call failed after its tries, or the communication failure was said.
    bool zemFailed() const;
    // The communication-failure text (said once a run, not in the
    // background), then what the command did and did not do.
    void sayPartialWork(const QString& note);
    // True, the refusal said ("...; Staging not allowed" with what as
    // "Staging"), while the update manager of an earlier run still runs (the
    // tool's record of it, or the process QVLOQPID names): what it reads and
    // writes is left to it.
    bool refuseWhileUpdateManagerRuns(const QString& what);

    bool backgroundRun() const { return m_backgroundRun; }
    bool silentRun() const { return m_silentRun; }
    CKIVMetadataInterface* metadata() const { return m_metadata; }

protected:
    // Every executor's constructor takes these three first.
    CCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata);
    CCommandExecutor(const CCommandExecutor&) = delete;
    CCommandExecutor& operator=(const CCommandExecutor&) = delete;

    bool m_backgroundRun;
    bool m_silentRun;
    CKIVMetadataInterface* m_metadata;

private:
    // The push of the tool's state to the console and what its result means.
    int pushToConsole();
};

typedef QSharedPointer<CCommandExecutor> CCommandExecutorSharedPtr;
