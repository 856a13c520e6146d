// CKIVMetadataInterface: the one handle through which the service and every
// command read and write the tool's namespaces. Each value lives twice: in the
// management processor's namespace, through CRISInterface, and in the local
// mirror, through CJsonInterface.
//
// Reads: "updatetaskqueue", "yrtasksettings" and "tasksettings" (compared
// exactly) come from the processor; every other name from the mirror, under
// the class the name maps to ("QVKIV" -> "CKIVData", "Settings" ->
// "CKIVSettingsData", "SystemInventory" -> "CSystemInventory",
// "QvServerSettings" -> "CYRData", any other name unchanged). A value the
// console wrote is seen only after a synchronisation has copied it in.
//
// Writes: a typed value goes to the processor first, then always to the
// mirror with the processor's etag and whether its write succeeded; a whole
// object, the inventory, the schedule status and an additional message go to
// the mirror first. Where the processor answers 72 (the namespace is
// missing) the tool registers again and the write is tried once more.
//
// The facade keeps no state: its copies share the one CRISInterface and the
// one CJsonInterface, which it never owns. No lock of its own; the mirror's
// read-modify-writes take theirs. The processor's typed reads of the three
// names above throw std::runtime_error (a missing key, another type) and
// that reaches the caller; nothing else throws.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "model/hintent.h"
#include "namespaces/operatingsystemsettingsns.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "rest/risinterface.h"

class CJsonInterface;

class CKIVMetadataInterface {
public:
    // A write the processor took that the local mirror could not keep.
    enum { LocalCopyNotWritten = 131 };

    // Stores the pointers; uses neither object here. The offline flag is
    // not used.
    CKIVMetadataInterface(CRISInterface* risInterface, CJsonInterface* jsonInterface,
                          bool offlineEnvironment);
    CKIVMetadataInterface(const CKIVMetadataInterface&) = default;
    CKIVMetadataInterface& operator=(const CKIVMetadataInterface&) = default;
    ~CKIVMetadataInterface();

    CRISInterface* risInterface() const { return m_risInterface; }
    CJsonInterface* jsonInterface() const { return m_jsonInterface; }

    // The mirror class of a namespace name.
    static QString namespaceClassName(const QString& name);

    // -- reads --------------------------------------------------------------------------

    int getInteger(const QString& name, const QString& key);
    bool getBool(const QString& name, const QString& key);
    QString getString(const QString& name, const QString& key);
    HSharedPtr getHIntent(const QString& name, const QString& key);
    HIntentList getHIntentList(const QString& name, const QString& key);
    // Always the mirror's answer.
    bool hasKey(const QString& name, const QString& key);

    // The mirror's files in namespace objects (default objects without a
    // file), the base of a whole-object write: where this run read the
    // processor's page, its synchronised members are the processor's, save
    // those the mirror keeps for the next synchronisation.
    CQVToolsNS getQVTools();
    CQVToolsSettingsNS getQVToolsSettings();
    COperatingSystemSettingsNS getYRData();
    // 0 when the mirror's inventory was set on the target, 1 otherwise.
    int getSystemInventory(CHIntent& target);

    // The non-empty "MessageID" of each entry, in order (for the settings'
    // "AdditionalMessageIDs").
    static QStringList getMessageId(const HIntentList& messages);

    // -- writes -------------------------------------------------------------------------

    // 0 when the processor took the value and the mirror holds it (its etag
    // recorded, the key taken off the file's unsynced members);
    // LocalCopyNotWritten when the processor took it and the mirror could
    // not keep it; the mirror's 1 for a name it has no file for. A refused
    // processor write is logged. After an etag conflict (17, the processor's
    // copy is newer) the mirror is left as it was and 17 returned. After any
    // other refusal the mirror keeps the value with the key listed among the
    // file's unsynced members, so that the next synchronisation sends it,
    // and the result is 0; when the mirror cannot keep it either, the
    // processor's result.
    int setString(const QString& name, const QString& key, const QString& value);
    int setInteger(const QString& name, const QString& key, int value);
    int setBool(const QString& name, const QString& key, bool value);
    int setHIntent(const QString& name, const QString& key, const HSharedPtr& value);
    int setHIntentList(const QString& name, const QString& key, const HIntentList& value);

    // The whole settings or tool object: the mirror, then the processor. The
    // caller's object loses its "etag" and "isWriteSynced". Only the members
    // whose value differs from the processor's page as this run read it (the
    // mirror's before the write where this run has not read the page), with
    // those the file keeps for the next synchronisation, go to the
    // processor, in one PATCH (nothing when there are none); the whole
    // object is put only where there is no mirror file. The mirror then
    // takes what the processor holds. 0 when both took it;
    // LocalCopyNotWritten when only the processor did. Refused by the
    // processor, the members it was sent are listed among the file's
    // unsynced members and the result is 0; when the mirror cannot keep
    // them, the processor's result.
    int setQVToolsSettings(CHIntent& object);
    int setQVTools(CHIntent& object);
    // The mirror, then the processor; the processor's result. Refused, the
    // mirror's inventory is kept for the next synchronisation to send.
    int setSystemInventory(const CHIntent& object);
    // The code kept by the mirror and both copies' "Schedule" status word;
    // a refused processor write keeps the word for the next synchronisation.
    void setScheduleStatus(int code);
    // The mirror, then the processor; the processor's result. Refused, the
    // message is kept for the next synchronisation.
    int setAdditionalMessage(const QString& messageId, const QString& arguments, bool split);
    // The request back to idle in both copies; the mirror's result. A refused
    // processor reset keeps the request's members for the next
    // synchronisation.
    int resetRequestState();
    // Both copies' inventory emptied (the mirror's file removed); refused by
    // the processor, the mirror keeps an empty inventory for the next
    // synchronisation to send.
    void clearSystemInventory();
    // Both copies marked for reloading (the mirror's file removed); nothing
    // is written to the processor.
    void clearNamespace(const QString& name);
    // A new, non-empty etag recorded in a mirror file, which is marked synced.
    void updateEtag(const QString& className, const QString& etag);
    // The namespace's mirror file holds writes that have not reached the
    // processor yet (a refused write kept for the next synchronisation).
    bool isWritePending(const QString& name) const;
    // "the local copy in /opt/kiv/vital could not be written: REASON", after
    // a write that gave LocalCopyNotWritten.
    QString localCopyFailure() const;

    // -- registration and synchronisation ---------------------------------------------

    // Registers the tool as a provider. With the mirror's tool file, each
    // page as the processor holds it now with the members the tool wrote
    // that the processor has not taken laid over; a page the processor does
    // not hold (not found, or failing its check) is seeded from the
    // mirror's page. A read that failed otherwise registers nothing and
    // gives its result. The files count as synced once the registration
    // succeeded. Without the mirror's file, from the initial-values files,
    // after which the mirror takes what the processor holds (a page that
    // cannot be read leaves its file alone). The registration's result, or
    // 1 when an initial-values file cannot be read.
    int initialize(bool force);
    // Lets the cache's loads seed a page the processor answers empty (it
    // holds none yet) from the local copy, as the registration seeds a
    // page the processor does not hold, instead of writing the cached page
    // (an older one, or none) whole.
    void installEmptyPageSeed();
    // 0 when the target took the JSON object of the file, 1 otherwise.
    int readInitialValues(const QString& path, CHIntent& target);
    // The provider type of the tool's namespace ("QVKIV"); empty when it
    // cannot be read. The second form also gives the namespace's etag at the
    // processor.
    QString getProviderType(const QString& name);
    QString getProviderType(const QString& name, QString& etag);
    // Refreshes the task queue and the requestor as asked, then copies the
    // tool's and the console's namespaces into the mirror as asked.
    int syncFromRIS(bool tools, bool appliance, bool taskQueue, bool requestor);
    // The namespaces copied into the mirror. The members the tool wrote that
    // the processor has not taken are sent over what it holds now (one
    // PATCH, or the registration where the namespace is missing) and every
    // other member comes from the processor; while they cannot be sent the
    // mirror keeps them. A namespace that cannot be read leaves its file and
    // the file's marks as they were. The inventory read's result.
    int syncFromRISToDB(bool tools, bool appliance);
    // The console's new request into the tool's namespaces, then the mirror.
    int syncYRToQVTools(bool force);
    // The tool's install state into the console's namespace, then the
    // console's and the settings namespaces into the mirror. 17 when the
    // console changed its request meanwhile, else the settings read's result.
    int syncQVToolsToYR(bool shortForm, bool wholeResource);

    // -- the mirror's schedule ---------------------------------------------------------

    int getScheduleStatus();
    bool isScheduleActive();
    // "Idle", "Waiting", "Missed", "In Progress" or "Completed".
    QString getScheduleStatusText();
    QString getScheduleOption();
    // Empty (logged) when the settings hold no scheduled time.
    QString getScheduledDateTime();
    // "Idle", "Pending", "CouldNotHonor", "WaitingForStageAndDeploy",
    // "WaitingForRetryStageAndDeploy", "WaitingForDeploy",
    // "ScheduleDeployInProgress", "Completed"; "Idle" for any other code.
    static QString scheduleStatusName(int code);

    // -- the processor's state -----------------------------------------------------------

    // "OperationMode" of the processor's "Settings" as the cache holds it.
    QString getOperationMode();
    // Three tries 10 s apart; empty when all fail.
    QString getZemDateTime();
    // The update mode: 84 to 89, or 1 when the queue is not readable.
    int checkZemQueuedUpdates();
    // The update mode last computed (85 before the first check).
    int getQueuedUpdateStatus();
    bool hasQueuedTasks();
    // The update mode is 86 to 89.
    bool isQueuedUpdateInProgress();
    bool isManagedByHFM();
    int getZemVersion(int& generation, float& firmwareVersion, bool ownChannel);
    bool validateServerSettings();
    int readServerTaskSettings();
    int gatherOfflineLogs(const QString& baseDirectory, const QString& name,
                          const CRISInterface::LogArchiveStep& archiveStep);

    // -- credentials and version, through the gateway ------------------------------------

    // 0 supported, 25 too old, 1 not readable.
    int checkZemVersion();
    void setZemCredentials(const QString& userName, const QString& password);
    int updateZemCredentials(const QString& userName, const QString& password);
    int loadZemCredentials();
    // The credentials held dropped for the stored ones (CRISAdapter).
    int reloadZemCredentials();
    int removeZemCredentials();

private:
    // The typed write: the processor (once more after a re-registration on
    // 72), then the mirror.
    template <typename RisSet, typename JsonSet>
    int writeTyped(const QString& name, const QString& key, const QString& failureText, RisSet risSet,
                   JsonSet jsonSet);
    // A processor call repeated once after a re-registration when it answers
    // 72; the cached namespace named is read again for the repeat.
    int withRegistration(const std::function<int()>& call, const QString& reload = QString());
    // The marks of a one-key write of a mirror file after the processor's
    // result: its etag and the key taken on success, the key kept for the
    // next synchronisation after a refusal.
    void afterOneKeyWrite(const QString& className, const QString& key, const QString& etag, int result,
                          const QString& former = QString());
    // One page to register: as the processor holds it (the mirror's
    // unsynced members laid over); where it answers that it holds none, or
    // holds one that fails its check, the mirror's page (local), else the
    // initial values with the unsynced members laid over. Any other failed
    // read seeds nothing and gives its result; 1 when no source can be read.
    int seedPage(CHIntent& page, const QString& className, const QString& schemaFile,
                 const std::function<int(CHIntent&, QString&)>& read,
                 const std::function<bool(const CHIntent&)>& validate,
                 const std::function<void(CHIntent&)>& local);
    // seedPage for the tool's page or its settings page.
    int seedNamespacePage(const QString& name, CHIntent& page,
                          const std::function<int(CHIntent&, QString&)>& read);
    // A page the processor answers empty: the tool's and the settings page
    // seeded as one it does not hold, the inventory the local copy's.
    int seedEmptyPage(const QString& name, CHIntent& page);
    // The namespace a whole-object write goes to: its mirror class, its
    // name and page for the gateway, and its forced read, check and refresh
    // of the mirror.
    struct WholeObject {
        QString className;
        QString name;
        QString page;
        QString failureText;
        std::function<int(CHIntent&, QString&)> read;
        std::function<bool(const CHIntent&)> validate;
        std::function<int(const CHIntent&, const QString&)> refresh;
    };
    // A refused inventory write: the mirror's inventory marked for the next
    // synchronisation to send.
    void keepInventory();
    // The mirror's inventory waits to be sent (it holds a false
    // "isWriteSynced").
    bool isInventoryKept() const;
    // The processor's page as this run last read it; false when it has not
    // read it (or a write since made it stale).
    bool heldPage(const QString& name, CHIntent& page) const;
    // The synchronised members of the held page copied onto the object,
    // save those the mirror keeps for the next synchronisation; nothing
    // without a held page.
    void layOverHeldPage(const QString& className, const QString& name, CHIntent& object) const;
    // The whole tool or settings object road.
    template <typename JsonSet, typename RisSet>
    int writeWhole(CHIntent& object, const WholeObject& target, JsonSet jsonSet, RisSet risSet);

    CRISInterface* m_risInterface;
    CJsonInterface* m_jsonInterface;
};
