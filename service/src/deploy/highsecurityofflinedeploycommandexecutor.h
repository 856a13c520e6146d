// CHighSecurityOfflineDeployCommandExecutor: DEPLOY with "offlinehighsecurity"
// in the offline environment. The install set "installset.json" on a USB
// medium names the components meant for this agent; each is copied from the
// package folder under "/mnt/boot" into the fixed staging directory and
// installed there, in the set's order, each followed by its wait.
//
// It reads and writes no namespace value, prints nothing and returns 1 on
// every path; its outputs are the installations and the log.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "commands/commandexecutor.h"

class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor {
public:
    // One usable element of the install set's "Sequence".
    struct InstallSetEntry {
        QString fileName;
        QString executionParameters;
        int waitTimeSeconds = 0;
    };

    CHighSecurityOfflineDeployCommandExecutor(bool backgroundRun, bool silentRun,
                                              CKIVMetadataInterface* metadata, bool offlineEnvironment);
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    int execute() override;
    // Only in the offline environment.
    bool isCommandAllowed() override;

    // Appends the set's usable entries, in file order; nothing for a file that
    // cannot be read or parsed.
    static void readInstallSet(const QString& path, QList<InstallSetEntry>& entries);
    // Installs one staged component with the component installer, which also
    // removes the file.
    static void deployComponent(const QString& stagingDirectory, const QString& fileName,
                                const QStringList& parameters);

    bool offlineEnvironment() const { return m_offlineEnvironment; }

    static const char* const kInstallSetName;
    static const char* const kStagingDirectory;

private:
    // The folder the components come from: "packages" of /mnt/boot when it
    // exists, else "qv/swpackages".
    static QString packageFolder();
    // Copies each listed file the package folder holds into the staging
    // directory, replacing a copy of an earlier run; false when one fails.
    static bool copyComponents(const QString& source, const QList<InstallSetEntry>& entries);

    bool m_offlineEnvironment;
};
