// CImportKeysCommandExecutor: the IMPORTKEYS command. Package-signing keys
// from a directory the administrator names ("dir=" options, the last one
// wins) go into the package manager's key store through the package
// verification's key import; refused while an installation is in progress.
#pragma once

#include <QSharedPointer>

#include "commands/commandexecutor.h"

class CRISInterface;
class CSecurityUtilityLinux;

class CImportKeysCommandExecutor : public CCommandExecutor {
public:
    CImportKeysCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                               CRISInterface* risInterface,
                               QSharedPointer<CSecurityUtilityLinux> securityUtility,
                               const HIntentList& parameters);
    ~CImportKeysCommandExecutor() override;

    // 1 when the gate refuses, else the key import's result.
    int execute() override;
    // Sets the key directory from the parameters' values.
    bool isCommandAllowed() override;

    const QString& keyDirectory() const { return m_keyDirectory; }

private:
    void show(const QString& text);

    [[maybe_unused]] CRISInterface* m_risInterface;  // not used by this command
    CKIVMetadataInterface* m_metadataInterface;
    HIntentList m_parameterList;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    QString m_keyDirectory;
};
