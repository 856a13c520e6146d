// CSecurityUtilityLinux: the package verification over sha512sum, tar, grep
// and rpm, with the built-in trust anchors and checklists.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QVector>

#include "verification/securityutility.h"

class QProcess;

class CSecurityUtilityLinux : public CSecurityUtility {
public:
    // A package-signing key: its id and creation stamp, eight lower-case
    // hexadecimal digits each. Its built-in file is the id in upper case
    // with ".pub"; the key store lists it as "gpg-pubkey-<id>-<stamp>".
    struct KnownKey {
        QString id;
        QString stamp;
    };
    // Where the built-in files lie (":" for the program's own) and which
    // keys are known. Tests point them at stand-ins.
    struct BuiltIns {
        QString directory;
        QVector<KnownKey> keys;
    };

    CSecurityUtilityLinux();
    explicit CSecurityUtilityLinux(const BuiltIns& builtIns);
    ~CSecurityUtilityLinux() override;
    CSecurityUtilityLinux(const CSecurityUtilityLinux&) = delete;
    CSecurityUtilityLinux& operator=(const CSecurityUtilityLinux&) = delete;

    // Leaves the working directory at the staging directory.
    int verifyComponents(const QString& stagingDirectory) override;
    int verifyPackageSignature(const QString& packagePath) override;
    int verifyUpdateManagerFiles(const QString& stagingDirectory) override;
    int importKnownKeys() override;
    int checkKnownKey(const QString& packagePath) override;

    // The import-keys command: the keys of a directory (with keysInDirectory
    // false, of the built-in archive copied there first): its plain key
    // files and the key files of its archives, which are read in the process
    // and never extracted into it. A directory that is not root's or that
    // others can write is refused.
    int importKeysFromTar(const QString& directory, bool keysInDirectory);
    int importKeysFromDirectory(const QString& directory);
    // Why the last key import refused its directory, as logged; empty when
    // it did not.
    const QString& keyDirectoryRefusal() const { return m_keyDirectoryRefusal; }
    // The packages (names relative to stagingDirectory) against the checklist
    // of unsigned components.
    int verifyChecksums(const QStringList& fileNames);
    // The rpm road of verifyComponents and its signer check of one package,
    // named relative to the working directory.
    int verifyRpmPackages();
    int verifySigner(const QString& packageName);

    // The verified-key list: the installed key packages the program trusts.
    QStringList readImportedKeys();
    bool appendImportedKey(const QString& name);

    static const QString verifiedKeyListPath;
    // The program's own table of package-signing keys, made by the build
    // from the built-in "<ID>.pub" files.
    static const QVector<KnownKey> knownKeys;
    // The built-in files are a development set, whose private halves lie in
    // a build directory.
    static const bool developmentAnchors;
    static const QString developmentAnchorsWarning;

private:
    // Enters a directory and goes back to the one before when it goes.
    class WorkingDirectory {
    public:
        explicit WorkingDirectory(const QString& directory) : saved(QDir::currentPath())
        {
            QDir::setCurrent(directory);
        }
        ~WorkingDirectory() { QDir::setCurrent(saved); }
        WorkingDirectory(const WorkingDirectory&) = delete;
        WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    private:
        const QString saved;
    };

    // A directory of keys is taken only when it is root's along its path and
    // nobody else can write it; false (logged, and the line in refusal)
    // otherwise.
    static bool keySourceAllowed(const QString& directory, QString& refusal);
    int verifyAggregateHashes(const QString& directory);
    int verifyCombinedHash(const QString& directory);
    QStringList parseBuildVersions(const QStringList& fileNames);
    int verifyVersionChecksums(const QStringList& versions);
    int verifyVersionChecksum(const QString& version);
    static QString findHashForFile(const QString& hashListText, const QString& fileName);

    // The built-in file's name as shown and opened.
    QString builtInPath(const QString& name) const;
    // The built-in checklist fed to "sha512sum -c -" in the directory, read
    // where it lies (never through a copy beside the files it proves): its
    // merged output and whether every line checked out. False (logged) when
    // the program has no such file or sha512sum did not run to its end.
    bool checkBuiltInList(const QString& name, const QString& directory, QString& output, bool& passed) const;
    // Copies a built-in file over the destination. Without the built-in file
    // the destination is removed, so that no same-named file stands in for it.
    bool copyBuiltIn(const QString& name, const QString& destination) const;
    // rpm's verdict on one package's signatures and digests ("rpm -Kv"),
    // read from its own indented lines: never from the package's path or
    // header fields.
    struct SignatureCheck {
        QStringList goodKeys;  // key ids (lower case) of the signatures rpm found good
        bool bad = false;      // a signature or digest that does not match
        bool read = false;     // rpm's report on the package was read whole
        // Signed, and nothing in it altered.
        bool good() const { return read && !bad && !goodKeys.isEmpty(); }
    };

    // rpm as a child process, standard error merged; false (logged) when it
    // did not start or did not end in time.
    static bool runRpm(const QStringList& arguments, QString& output, int& exitCode);
    static bool runRpm(QProcess& process, const QStringList& arguments);
    // The check of one package; false (logged) when rpm did not run. The
    // output is rpm's report, simplified, for the log.
    static bool checkSignatures(const QString& packagePath, SignatureCheck& check, QString& output);
    bool isKnownKey(const QString& keyId) const;
    // A known key, or one whose key package the verified-key list names.
    bool isTrustedKey(const QString& keyId);
    // The signer check of a package whose signatures rpm found good: one of
    // the keys is installed and its key package on the verified-key list.
    int verifySignerKeys(const QString& packageName, const QStringList& keyIds);
    // The installed key package whose name holds the key name, through
    // The installed package of the key ("rpm -qa", read by its package
    // names): 0, 1 when rpm failed or lists no package of the key.
    static int findInstalledKeyPackage(const QString& keyName, QString& command, QString& package);
    // A file name as one shell word; a relative one starts with "./", so
    // that no name is taken for an option.
    static QString shellWord(const QString& path);
    // The same for an argument of a child process.
    static QString argumentPath(const QString& path);

    QString stagingDirectory;  // the directory of the check in progress
    BuiltIns builtIns;
    QString m_keyDirectoryRefusal;
};
