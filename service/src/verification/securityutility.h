// CSecurityUtility: the checks of what the commands are about to run or
// install. Every operation returns 0 when the verification succeeded, else 1.
#pragma once

#include <QString>

class CSecurityUtility {
public:
    virtual ~CSecurityUtility() = default;

    // The component packages copied into the staging directory.
    virtual int verifyComponents(const QString& stagingDirectory) = 0;
    // One package before it is installed (the tool's own, for a self-update).
    virtual int verifyPackageSignature(const QString& packagePath) = 0;
    // The update manager's files staged from the bundle.
    virtual int verifyUpdateManagerFiles(const QString& stagingDirectory) = 0;
    // Brings the known package-signing keys into the rpm key store.
    virtual int importKnownKeys() = 0;
    // One package's signer against the known keys.
    virtual int checkKnownKey(const QString& packagePath) = 0;
};
