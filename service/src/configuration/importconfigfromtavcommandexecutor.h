// CImportConfigFromTAVCommandExecutor: the IMPORTCONFIGFROMTAV command,
// reached during a self-update only. The bundle named by the baseline URI is
// mounted through the processor's virtual DVD, the settings file of the
// tool's own configuration directory in it is applied as IMPORTCONFIG applies
// a file, and the bundle is ejected again after every good mount. Built
// silent: it speaks to the log only (the value rules of the reader excepted).
//
// Results: 1 for a refused gate; the mount's result when it fails (29 busy);
// 0 when no settings file was found or the reader refused it; otherwise the
// SET executor's result.
#pragma once

#include "commands/commandexecutor.h"
#include "configuration/settingsfile.h"
#include "records/kivmetadatainterface.h"

class CRISAdapter;
class CRISInterface;

class CImportConfigFromTAVCommandExecutor : public CCommandExecutor {
public:
    static const QString configurationDirectoryPattern;  // "qvkiv-1.0.1-*.linux.x86_64_conf"
    static const QString settingsFileName;               // "kiv_cfg.dat"

    CImportConfigFromTAVCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                                        CRISAdapter* risAdapter, CRISInterface* risInterface,
                                        const HIntentList& parameters, CCommandExecutorSharedPtr setExecutor);
    ~CImportConfigFromTAVCommandExecutor() override;

    int execute() override;
    // During a self-update that is installing only.
    bool isCommandAllowed() override;

    // The settings file of the bundle under its mount points, empty when
    // there is none: "packages" first, then "qv/swpackages", on each mount
    // point in turn; the first matching directory as the listing yields it.
    static QString findSettingsFile(const QStringList& mountPoints);

    CCommandExecutorSharedPtr setExecutor() const { return m_setExecutor; }

private:
    CKIVMetadataInterface m_metadataCopy;
    CRISInterface* m_risInterface;  // not used by this command
    CRISAdapter* m_risAdapter;
    HIntentList m_parameterList;
    CCommandExecutorSharedPtr m_setExecutor;
    CSettingsFile m_settingsFile;
};
