// CQuenloStatusCommandExecutor: the STATUS command while a queued update is in
// progress. It prints the usual report, then reads the processor's update
// task queue and component repository (both expanded), joins them by file
// name and prints the queued-update report: how many components the queue
// holds for installation, how many of them each updater may install, whether
// a reboot follows, and one block per queued component. It only reads and
// always ends with 0; its lines print whatever the silent flags say.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "commands/commandexecutor.h"

class CQuenloStatusCommandExecutor : public CCommandExecutor {
public:
    CQuenloStatusCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                                 bool offlineEnvironment, bool serverSettings);
    ~CQuenloStatusCommandExecutor() override;

    // Always 0.
    int execute() override;
    // Always true.
    bool isCommandAllowed() override;

    // The queue's ApplyUpdate tasks into the counters, the records and the
    // file-name list.
    void getExpandedUpdateTask();
    // The repository's versions, criticality and activation into the records
    // of the tasks that name them, and the reboot flag.
    void getExpandedComponentInfo();
    void printQueuedUpdateReport();

    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool serverSettings() const { return m_serverSettings; }

private:
    CKIVMetadataInterface* m_metadataInterface;
    bool m_offlineEnvironment;
    bool m_serverSettings;  // kept, not consulted by the command
    int m_componentCount;
    int m_kivUpdateableCount;
    int m_zemUpdateableCount;
    int m_uefiUpdateableCount;
    int m_rebootRequired;
    // One record per distinct file name (the later task's), and every
    // ApplyUpdate task's file name in queue order.
    QMap<QString, HSharedPtr> m_taskRecords;
    QStringList m_taskFileNames;
};
