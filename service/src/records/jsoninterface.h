// CJsonInterface: the local mirror of the tool's namespaces, one JSON file per
// data class in /opt/kiv/vital ("CKIVData.json" for "QVKIV",
// "CKIVSettingsData.json" for "Settings", "CSystemInventory.json",
// "CYRData.json" for the console's "QvServerSettings"). Nothing is cached:
// every operation loads the file again and every write replaces it whole.
//
// Besides its class's members a file carries "etag", the processor's entity
// tag as last recorded, and "isWriteSynced", whether the last write of the
// namespace reached the processor (a file without it reads as false).
//
// The service and the one-shot commands share the files: every
// read-modify-write holds the mirror lock for that one operation. One object
// per process; the update manager's progress follower may call
// setAdditionalMessage from its thread. Nothing here throws.
#pragma once

#include <QString>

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
    // (an empty one included) marks a refresh from the processor: it is
    // refused with 127 while the file is not synced. Otherwise 1 for an
    // object that fails its check, when there is no file or when it could
    // not be replaced, else 0 with the file marked synced and a non-empty
    // etag recorded. isWriteSynced has no effect.
    int setQVTools(const CHIntent& object, const QString& etag = QString(), bool isWriteSynced = false);
    int setQVToolsSettings(const CHIntent& object, const QString& etag = QString(),
                           bool isWriteSynced = false);
    // The console's request as the processor gave it; it must carry
    // "BaselineUri".
    int setYRData(const CHIntent& object, const QString& etag = QString(), bool isWriteSynced = false);

    // 0 when the file's inventory keys were set on the object; 1 without a
    // file or a file without "ComponentInventory" (the object unchanged).
    int getSystemInventory(CHIntent& object);
    // The file replaced by exactly the object's members. Always 0.
    int setSystemInventory(const CHIntent& object);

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
    // False when the file could not be replaced (logged).
    static bool write(const HSharedPtr& object, const QString& className);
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
};
