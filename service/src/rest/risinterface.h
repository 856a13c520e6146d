// CRISInterface: the cache of the management processor's namespaces. One
// object per namespace, loaded through the gateway the first time it is
// needed and written through at once (a one-field PATCH for most namespaces,
// the whole object for the others); typed reads and writes of one key; the
// update mode computed from the task queue and the request in force; the
// console's request copied into the tool's settings and the tool's install
// state reported back to the console.
//
// Namespace names are compared exactly: "QVKIV", "Settings",
// "SystemInventory", "QvServerSettings" (the console's request),
// "yrtasksettings" (the console's task settings), "tasksettings" and
// "updatetaskqueue" (read every time).
//
// Not safe for concurrent use; the typed getters of a scalar throw
// std::runtime_error for an empty key, a key that is absent or of another
// type, and nothing here catches it. Copies share the gateway.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "model/hintent.h"
#include "namespaces/operatingsystemsettingsns.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "namespaces/tasksettingsns.h"
#include "namespaces/yrtasksettingsns.h"
#include "namespaces/zemtaskqueuens.h"

class CRISAdapter;

class CRISInterface {
public:
    // Update modes (86 to 89 count as a queued update in progress).
    enum UpdateMode {
        QueueUnreadable = 1,
        QueueEmpty = 84,
        QueuedUpdatesOff = 85,
        QueuedUpdatePending = 86,
        QueuedUpdateRebootRequired = 87,
        QueuedUpdateInProgress = 88,
        QueuedUpdateCompleted = 89,
    };
    // Schedule status codes.
    enum ScheduleStatus {
        ScheduleIdle = 1,
        SchedulePending = 2,
        ScheduleCouldNotHonor = 3,
        ScheduleWaitingForStageAndDeploy = 4,
        ScheduleWaitingForRetryStageAndDeploy = 5,
        ScheduleWaitingForDeploy = 6,
        ScheduleDeployInProgress = 7,
        ScheduleCompleted = 8,
    };
    // The console changed its state while the tool worked on its request.
    enum { StateChangedInServerSettings = 17 };

    // Contacts nothing; the gateway is not owned and outlives this object.
    CRISInterface(CRISAdapter* adapter, bool offline, bool miniIso);
    ~CRISInterface();
    CRISInterface(const CRISInterface&) = default;
    CRISInterface& operator=(const CRISInterface&) = default;

    CRISAdapter* adapter() const { return m_adapter; }

    // -- the cache ------------------------------------------------------------------

    // A namespace already loaded (and any name the cache does not know)
    // answers 0 at once unless forced; the queue is read every time.
    int loadNamespace(const QString& name, QString& etag, bool force = false);
    // "QVKIV", "Settings", "SystemInventory", "QvServerSettings" only.
    void invalidateNamespace(const QString& name);
    // A deep copy of the cached object; an empty object for another name.
    CHIntent getNamespaceObject(const QString& name) const;
    bool isLoaded(const QString& name) const;

    // Typed reads: the default after a failed load; they may throw.
    bool hasKey(const QString& name, const QString& key, QString& etag);
    int getInteger(const QString& name, const QString& key, QString& etag);  // the low 32 bits
    QString getString(const QString& name, const QString& key, QString& etag);
    double getNumber(const QString& name, const QString& key, QString& etag);
    bool getBool(const QString& name, const QString& key, QString& etag);
    // These never throw: an absent key gives a null pointer or an empty list.
    HSharedPtr getHIntent(const QString& name, const QString& key, QString& etag);
    HIntentList getHIntentList(const QString& name, const QString& key, QString& etag);
    QStringList getStringList(const QString& name, const QString& key, QString& etag);

    // Typed writes: the cached value first, then the processor's. A scalar
    // equal to the cached one (the missing-member value for an absent key)
    // sends nothing; objects and lists are always sent. The cache keeps a
    // value whose write failed. Other names: 0, nothing set or sent.
    int setString(const QString& name, const QString& key, const QString& value, QString& etag);
    int setInteger(const QString& name, const QString& key, int value, QString& etag);
    int setNumber(const QString& name, const QString& key, double value, QString& etag);
    int setBool(const QString& name, const QString& key, bool value, QString& etag);
    int setHIntent(const QString& name, const QString& key, const HSharedPtr& value, QString& etag);
    int setHIntentList(const QString& name, const QString& key, const HIntentList& list, QString& etag);

    // Whole objects: the load's result, the cached object copied out.
    int getQVTools(CHIntent& out, QString& etag, bool force);
    int getQVToolsSettings(CHIntent& out, QString& etag, bool force);
    int getYRData(CHIntent& out, QString& etag, bool force);
    // 1 and out untouched while the inventory is not loaded.
    int getSystemInventory(CHIntent& out, QString& etag, bool force);
    int getYRTaskSettings(CHIntent& out, QString& etag);
    int getTaskSettings(CHIntent& out, QString& etag);
    // The cache takes the object, then it is written whole (checked where its
    // class has a check).
    int setQVTools(const CHIntent& object, QString& etag);
    int setQVToolsSettings(const CHIntent& object, QString& etag);
    int setSystemInventory(const CHIntent& object, QString& etag);
    int setYRTaskSettings(const CHIntent& object, QString& etag);
    int setTaskSettings(const CHIntent& object, QString& etag);
    // Copies the console's task list into the tool's task settings.
    int readServerTaskSettings();

    // Three tries 10 s apart; empty when all three fail.
    QString getZemDateTime(QString& etag);
    int setLastOperationTime(QString& etag);
    int getOperationMode(QString& mode);
    int getProviderType(QString& type, QString& etag);
    int getZemVersion(int& generation, float& version, bool ownChannel);
    bool isManagedByHFM();

    // -- update mode and the console's request ----------------------------------------

    // The update mode, also kept as the queued-update status.
    int checkZemQueuedUpdates();
    // After checkZemQueuedUpdates: the message a queued run should have
    // ended with when it ended before its end (killed, or stopped by Zem's
    // failure) and every entry is settled now, as the entries give it;
    // empty otherwise. The caller records it as MessageID.
    QString settledQueueMessage() const { return m_settledQueueMessage; }
    // An update result name that names one of the success outcomes.
    static bool isSuccessResultName(const QString& name);
    // 0 (no entries), 1 (the queue cannot be read), 86, 88 or 89.
    int scanTaskQueue();
    int getQueuedUpdateStatus() const { return m_queuedUpdateStatus; }
    int taskCount() const { return m_taskCount; }
    bool hasQueuedTasks() const { return m_taskCount > 0; }
    bool isQueuedUpdateInProgress() const;
    int getScheduleStatus() const { return m_scheduleStatus; }
    QString getScheduleStatusText() const;
    static QString scheduleStatusName(int code);
    bool isScheduleActive() const;
    QString getScheduleOption() const;
    QString getScheduledDateTime() const;
    // 0 when every member of the cached console request is understood.
    int validateServerSettings();
    int clearAdditionalMessageIds(bool includeConsole);
    bool getDowngradeRewrite();
    int buildInstallationOptions(const CHIntent& console, const HSharedPtr& options);
    bool isInstallStateUpdatable(const CHIntent& candidate, const CHIntent& reference) const;
    int compareInstallStates(const CHIntent& first, const CHIntent& second) const;
    static QStringList collectMessageIds(const HIntentList& list);

    // -- the console's request into the tool ------------------------------------------

    int refreshNamespaces(bool tools, bool console, bool taskQueue, bool requestor, QString& etag);
    bool isConsoleSettingsReadable();
    int updateOperationRequestor(QString& etag);
    int syncYRToQVTools(QString& etag, bool force);
    void buildScheduleFromYR(const QString& state, const CHIntent& console, const HSharedPtr& schedule,
                             QString& etag);
    // 1 when "Settings" holds no "Schedule"; the code is held all the same.
    int setScheduleStatus(int code, QString& etag);
    // The request's five members back to idle; the first refused write's
    // result, else 0.
    int resetRequestState(QString& etag);

    // -- the tool's install state to the console --------------------------------------

    // 0, 1, 17 (the console changed its state) or a failed write's result.
    int syncQVToolsToYR(QString& etag, bool shortForm, bool wholeResource);
    int updateYRInstallState(const CHIntent& fresh, bool wholeResource);
    int updateYRInstallStateMessage(const CHIntent& fresh);
    int setAdditionalMessage(const QString& messageId, const QString& args, bool split);
    int syncTaskSettings(int index);
    int clearSystemInventory();

    // The body of a page the processor answers empty (it holds none yet),
    // written whole at the page's load: the layer above seeds it from the
    // local copy (0, or the seed's failure: nothing is written). Without a
    // seed the cached page is written.
    using EmptyPageSeed = std::function<int(const QString& name, CHIntent& page)>;
    void setEmptyPageSeed(const EmptyPageSeed& seed) { m_emptyPageSeed = seed; }

    // -- offline log gathering (risinterfacelogs.cpp) ----------------------------------

    // The archive step: the update manager's log script packs the logs of
    // its directory into one archive named with the prefix and hands its
    // path back; false when none was made.
    using LogArchiveStep = std::function<bool(const QString& prefix, const QString& updateManagerDirectory,
                                              QString& archivePath)>;
    // The archive step packs the logs into one archive, which goes into the
    // BLOB namespace "tmp" in chunks of 15 280 bytes with their count. 0; 1
    // collection (or no step) or count write failed; 61 empty archive; 62 no
    // count file; 63 chunk writing failed (or an archive beyond 2 GiB).
    int gatherOfflineLogs(const QString& baseDirectory, const QString& name,
                          const LogArchiveStep& archiveStep);
    // 0 when every chunk was written; a single chunk returns its write's result.
    int writeLogChunksToBlob(int chunkCount, const QString& baseDirectory, const QString& archive,
                             const QStringList& presentKeys);
    // A zero count: no chunk in the store is valid.
    void revertBlobChunks();

private:
    CHIntent* cached(const QString& name);
    const CHIntent* cached(const QString& name) const;
    int loadToolNamespace(const QString& name, QString& etag);
    int seedEmptyPage(const QString& name, CHIntent& page);
    int loadConsoleSettings(QString& etag);
    int loadConsoleTaskSettings(QString& etag);
    // The loaded cached object of a namespace that takes writes; null with
    // the load's result, or 0 for a namespace that takes none.
    CHIntent* writableObject(const QString& name, QString& etag, int& result);
    // The one-field write of a namespace's key as its routing says.
    int writeField(const QString& name, const QString& key, int fieldType, QString& etag);
    // Reads a scalar of the type from a copy of a cached object (may throw).
    static void validateField(const CHIntent& object, const QString& key, int type);
    static qlonglong readInteger(const CHIntent& object, const QString& name, const QString& key);
    bool consoleRequestInForce() const;
    QString consoleState() const;
    int scheduleCodeFor(const QString& state, const QString& via, const QString& options,
                        const QString& dateTime, const QStringList& messageIds, QString& etag);
    bool scheduleTimeIsAMinutePast(const QString& dateTime, QString& etag);

    bool m_offline;
    bool m_miniIso;
    COperatingSystemSettingsNS m_consoleSettings;
    CQVToolsSettingsNS m_toolSettings;
    CQVToolsSystemInventoryNS m_systemInventory;
    CQVToolsNS m_toolState;
    CYRTaskSettingsNS m_consoleTaskSettings;
    CTaskSettingsNS m_toolTaskSettings;
    CZEMTaskQueueNS m_taskQueue;
    CRISAdapter* m_adapter;
    EmptyPageSeed m_emptyPageSeed;
    int m_taskCount;
    bool m_toolStateLoaded;
    bool m_toolSettingsLoaded;
    bool m_systemInventoryLoaded;
    bool m_consoleSettingsLoaded;
    bool m_consoleRead;
    bool m_consoleTaskSettingsLoaded;
    bool m_toolTaskSettingsLoaded;
    int m_scheduleStatus;
    int m_queuedUpdateStatus;
    // What the last scan of a settled queue found: a result that needs a
    // reset of the host and none that failed.
    bool m_settledNeedsReset = false;
    QString m_settledQueueMessage;
};
