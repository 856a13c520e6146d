// CImportConfigCommandExecutor: the IMPORTCONFIG command, and the restore of
// a settings backup by the service and the deploy-finish step. The settings
// file named by the first parameter ("FILENAME") is read whole by the
// settings-file reader and applied by the SET executor given to it, nothing
// when any entry is bad. With "importeverything", or during a self-update,
// the system inventory that the export left in the staging directory is
// restored as well; its outcome is only logged.
//
// Results: 0; 1 for a refused gate, a missing or unreadable file; otherwise
// the SET executor's result. Main thread only.
#pragma once

#include "commands/commandexecutor.h"
#include "configuration/settingsfile.h"

class CHIntent;

class CImportConfigCommandExecutor : public CCommandExecutor {
public:
    static const QString inventoryFileName;  // "ExportedSystemInventoryData.json"

    CImportConfigCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                                 const HIntentList& parameters, CCommandExecutorSharedPtr setExecutor,
                                 bool importEverything, bool offlineEnvironment);
    ~CImportConfigCommandExecutor() override;

    int execute() override;
    // Prints its own refusal.
    bool isCommandAllowed() override;

    // The apply steps, shared with the import from the bundle: the file read
    // whole (the reader's console texts quieted when silent), then applied by
    // the SET executor. 1 when the reader refused the file, else SET's result.
    static int applySettingsFile(CCommandExecutor& caller, const CSettingsFile& reader, bool silent,
                                 CCommandExecutor& setExecutor, const QString& path, bool& readFailed);

    bool importEverything() const { return m_importEverything; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    CCommandExecutorSharedPtr setExecutor() const { return m_setExecutor; }

private:
    // 0 when the inventory object was filled from the file, 1 otherwise.
    int importSystemInventory(CHIntent& inventory);
    void restoreSystemInventory();

    CKIVMetadataInterface* m_metadataInterface;
    HIntentList m_parameterList;
    CCommandExecutorSharedPtr m_setExecutor;
    bool m_importEverything;
    bool m_offlineEnvironment;
    CSettingsFile m_settingsFile;
};
