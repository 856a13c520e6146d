// CJsonInterface: the local mirror of the tool's namespaces, one JSON file per
// data class in /opt/kiv/vital ("CKIVData.json" for "QVKIV",
// "CKIVSettingsData.json" for "Settings", "CSystemInventory.json",
// "CYRData.json" for the console's "QvServerSettings"). Nothing is cached:
// every operation loads the file again and every write replaces it whole.
//
// Besides its class's members a file carries "etag", the processor's entity
// tag as last recorded, and "isWriteSynced", whether the last write of the
// namespace reached the processor (a file without it reads as false). A file
// marked not synced lists in "unsyncedMembers" the members the tool wrote
// that the processor has not taken, each by its path: a member's name, or
// "Child.Member" for one member of a settings child ("RebootOptions.Action").
// A file marked not synced without the list (as earlier versions left it)
// holds its whole namespace for the next synchronisation.
//
// The service and the one-shot commands share the files: every
// read-modify-write holds the mirror lock for that one operation. One object
// per process; the update manager's progress follower may call
// setAdditionalMessage from its thread. Nothing here throws.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "model/hintent.h"

class CRISAdapter;
class CQVToolsNS;
class CQVToolsSettingsNS;
class COperatingSystemSettingsNS;

class CJsonInterface {
public:
    // The whole-object writes' refusal: the file holds writes that did not
    // reach the processor, and the write carries an etag.
    enum { WriteNotSynced = 127 };

    // Keeps none of its arguments.
    CJsonInterface(bool offlineEnvironment, bool isRedfish, CRISAdapter* adapter);
    ~CJsonInterface();
    CJsonInterface(const CJsonInterface&) = delete;
    CJsonInterface& operator=(const CJsonInterface&) = delete;

    // -- files ----------------------------------------------------------------------

    // The first call for a class in this process creates its file from the
    // class's defaults when it is missing ("CKIVSettingsData" also counts as
    // handling "CKIVData"; "CYRData" is looked at every time). Always 0.
    int ensureInitialized(const QString& className);
    // Create one file from the class's defaults unless it is loaded.
    void initQVTools();
    void initQVToolsSettings();
    void initSystemInventory();
    void initYRData();
    // The file exists and is not empty.
    bool hasData(const QString& className) const;
    // Forgets the class for ensureInitialized and deletes its file.
    void invalidate(const QString& className);
    // Always true.
    bool clearSystemInventory();

    // -- one key ----------------------------------------------------------------------

    // Without a file: false, 0, empty, a null object, an empty list; a
    // missing member: the typed getter's failure value. None creates a file.
    bool hasKey(const QString& className, const QString& key) const;
    int getInteger(const QString& className, const QString& key) const;  // the low 32 bits
    QString getString(const QString& className, const QString& key) const;
    bool getBool(const QString& className, const QString& key) const;
    HIntentList getHIntentList(const QString& className, const QString& key) const;
    // For "CKIVSettingsData" a new object named after the key holding the
    // members of the four children ("InstallationOptions",
    // "OptionalComponents", "RebootOptions", "Schedule") when the stored child
    // has its first one, else empty; otherwise the stored child.
    HSharedPtr getHIntent(const QString& className, const QString& key) const;

    // 0 written, 1 no file or the file not replaced. A member of another
    // type keeps its value, but an object list replaces a text list (an
    // empty JSON array reads back as one). A true isWriteSynced marks the
    // file synced (false never unmarks it); a non-empty etag is recorded.
    int setString(const QString& className, const QString& key, const QString& value,
                  const QString& etag = QString(), bool isWriteSynced = false);
    int setInteger(const QString& className, const QString& key, int value, const QString& etag = QString(),
                   bool isWriteSynced = false);
    int setBool(const QString& className, const QString& key, bool value, const QString& etag = QString(),
                bool isWriteSynced = false);
    int setHIntentList(const QString& className, const QString& key, const HIntentList& value,
                       const QString& etag = QString(), bool isWriteSynced = false);
    // For "CKIVSettingsData" only the members of the four children, and only
    // when the given child has the first of them; otherwise a copy.
    int setHIntent(const QString& className, const QString& key, const HSharedPtr& value,
                   const QString& etag = QString(), bool isWriteSynced = false);

    // The settings' request back to idle: "RequestStatus" "Idle", "MessageID"
    // and "UriBaselineVersion" empty, "AdditionalMessageIDs" an empty object
    // list, "UriBaseline" "None"; the etag and synced mark stay. The last
    // write's result.
    int resetRequestState();
    // "AdditionalMessageIDs" of the settings becomes one entry, as the
    // processor gets it: "MessageID" and, when there are arguments,
    // "MessageArgs" (split at commas when asked). Nothing without a file.
    void setAdditionalMessage(const QString& messageId, const QString& messageArgs, bool splitArgs);

    // -- whole objects ----------------------------------------------------------------

    // The object takes the file's members (its class name stays); without a
    // file it is left as it was (logged).
    void getQVTools(CQVToolsNS& object) const;
    void getQVToolsSettings(CQVToolsSettingsNS& object) const;
    void getYRData(COperatingSystemSettingsNS& object) const;

    // The namespace's keys copied into the file. An etag that is not null
    // (an empty one included) marks a refresh from the processor: a file
    // that holds its whole namespace for the next synchronisation refuses
    // it with 127; one that lists its unsynced members takes every other
    // member, keeps its marks and etag and answers 127 too. Otherwise 1 for
    // an object that fails its check, when there is no file or when it
    // could not be replaced, else 0: a refresh marks the file synced and
    // records a non-empty etag; the tool's own write (a null etag) leaves
    // the marks as they were and adds to changed the paths whose value it
    // changed. isWriteSynced has no effect.
    int setQVTools(const CHIntent& object, const QString& etag = QString(), bool isWriteSynced = false,
                   QStringList* changed = nullptr);
    int setQVToolsSettings(const CHIntent& object, const QString& etag = QString(),
                           bool isWriteSynced = false, QStringList* changed = nullptr);
    // The console's request as the processor gave it; it must carry
    // "BaselineUri".
    int setYRData(const CHIntent& object, const QString& etag = QString(), bool isWriteSynced = false);

    // 0 when the file's inventory keys were set on the object; 1 without a
    // file or a file without "ComponentInventory" (the object unchanged).
    int getSystemInventory(CHIntent& object);
    // The file replaced by exactly the object's members. Always 0.
    int setSystemInventory(const CHIntent& object);

    // -- members kept for the next synchronisation ---------------------------------------

    // The members a file lists as not taken by the processor; whole is set
    // for a file that holds its whole namespace. Empty for a synced file or
    // without a file.
    QStringList unsyncedMembers(const QString& className, bool& whole) const;
    // The members added to the file's list and the file marked not synced
    // (one that holds its whole namespace stays so). 0 when written or when
    // there is nothing to add, 1 otherwise.
    // former: the value each member had before the tool's write (as
    // valueAt gives it), kept beside the list for a member not listed yet.
    int markUnsynced(const QString& className, const QStringList& members,
                     const QMap<QString, QString>& former = QMap<QString, QString>());
    // The value at a path of a file ("Child.Member" for a settings child's)
    // in a form that compares equal for equal values; empty when absent.
    QString valueAt(const QString& className, const QString& path) const;
    // The value a listed member had before the tool's write; empty when it
    // is not known.
    QString formerValue(const QString& className, const QString& path) const;
    // The members taken off the list (a whole child takes its members with
    // it); the file is marked synced when none is left. A file that holds
    // its whole namespace is left as it is. 0 when written or unchanged.
    int markTaken(const QString& className, const QStringList& members);
    // The file marked synced, its list dropped. 0 when written or unchanged.
    int markSynced(const QString& className);
    // The file's unsynced members copied onto the target, by their paths
    // (every member a whole-object write copies, for a file that holds its
    // whole namespace); false when there are none.
    bool layOverUnsynced(const QString& className, CHIntent& target) const;
    // Why the last write of a file that failed was not made (for example
    // "No space left on device").
    QString lastWriteError() const;
    // A file of this process could not be replaced (a missing one aside).
    bool hasWriteFailed() const { return m_writeFailed; }

    // -- schedule -----------------------------------------------------------------------

    // The schedule status code of this process (1 at start, never saved).
    int getScheduleStatus() const;
    // 2, 4, 5, 6 and 7.
    bool isScheduleActive() const;
    // "Idle", "Waiting", "Missed", "In Progress" or "Completed".
    QString getScheduleStatusText() const;
    static QString scheduleStatusText(int code);
    // Keeps the code and writes its word into the settings' "Schedule".
    void setScheduleStatus(int code);
    // "DateTime" of the settings' schedule; null without a file.
    QString getScheduledDateTime() const;
    // "ScheduleOptions" of the settings' schedule, or
    // "StageImmediatelyAndRetryAtDeployTime" without a file or a schedule.
    QString getScheduleOption() const;

private:
    static HSharedPtr load(const QString& className);
    // False when the file could not be replaced (logged, and kept as the
    // last write error).
    bool write(const HSharedPtr& object, const QString& className);
    // No file to write into: kept as the last write error.
    void noFile(const QString& className);
    // The whole tool or settings object into its file.
    int setNamespace(const QString& className, const CHIntent& object, const QString& etag,
                     QStringList* changed);
    // The per-key write: the file loaded, the value set, the marks, the file written.
    template <typename Set>
    int writeKey(const QString& className, const QString& etag, bool isWriteSynced, Set set);
    // The refusal of a refresh while the file is not synced.
    int refuseUnsynced(const QString& className, const QString& etag);
    void initFile(const QString& className, const QString& loadedText);

    bool m_toolStateHandled;
    bool m_settingsHandled;
    bool m_inventoryHandled;
    int m_scheduleStatus;
    QString m_writeError;
    bool m_writeFailed = false;
};
