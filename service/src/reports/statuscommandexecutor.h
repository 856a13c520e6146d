// CStatusCommandExecutor: the STATUS command while no queued update is in
// progress. Without "serversettings" it prints the full report; with it, a
// short block for a management console driving an offline update: in the
// processor's "Production" state the console's request, task states and
// update options (result 1 when nothing is pending, or when the processor
// could not be read: the values are then the last known ones), in a
// high-security state only whether an install set lies on the virtual USB
// media. It only reads; its lines print whatever the silent flags say.
#pragma once

#include "commands/commandexecutor.h"

class CStatusCommandExecutor : public CCommandExecutor {
public:
    CStatusCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                           bool offlineEnvironment, bool serverSettings);
    ~CStatusCommandExecutor() override;

    // 0, or 1 from the "Production" block when nothing is pending.
    int execute() override;
    // Always true; execute does not ask.
    bool isCommandAllowed() override;

    void printHighSecurityStatus();
    // 1 when nothing is pending, or when the block could not be read from
    // the processor (it then holds the last known values).
    int printProductionStatus();

    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool serverSettings() const { return m_serverSettings; }

private:
    CKIVMetadataInterface* m_metadataInterface;
    bool m_offlineEnvironment;
    bool m_serverSettings;
};
