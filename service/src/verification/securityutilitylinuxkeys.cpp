// CSecurityUtilityLinux: the package-signing keys: the verified-key list, the
// import of the known keys and of the keys of a directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include "logging/logger.h"
#include "platform/global.h"
#include "verification/keyarchive.h"
#include "verification/securityutilitylinux.h"

namespace {

// Brings package-signing keys into rpm's key database and keeps a list of the key packages that
// count as verified. importKnownKeys installs the built-in keys rpm lacks. importKeysFromTar and
// importKeysFromDirectory take the keys of one directory: the directory is checked, loose and
// archived keys are collected and sorted, keys already verified are dropped, and the rest are
// imported one by one. After an import, rpm is asked for the resulting package name, which goes on
// the list. File names, key ids and package names are derived from each other, so their letter
// case and form must stay in step.
const QString KEY_ARCHIVE = QStringLiteral("ZORVEX-GPG-Public-Keys.tar.gz");
// The tool's own directory (below its work directory) for an archive's keys.
const QString KEY_EXTRACTION = QStringLiteral("importedkeys");

// rpm shows an imported key as a package, here with the key's id and stamp in its name: id
// 1a2b3c4d and stamp 5e6f7a8b give gpg-pubkey-1a2b3c4d-5e6f7a8b. findInstalledKeyPackage returns
// the same form, so entries can be compared as plain strings.
QString keyPackageName(const CSecurityUtilityLinux::KnownKey& key)
{
    return QStringLiteral("gpg-pubkey-") + key.id + QLatin1Char('-') + key.stamp;
}

// Id 1a2b3c4d gives 1A2B3C4D.pub. The name serves both for the built-in file and for its copy in
// the work directory, and the upper case matters where file names are case-sensitive.
QString keyFileName(const CSecurityUtilityLinux::KnownKey& key)
{
    return key.id.toUpper() + QStringLiteral(".pub");
}

// A fresh private directory of the tool's for the keys of archives, made on
// the first store and removed whole when it goes.
class ExtractedKeys {
public:
    explicit ExtractedKeys(const QString& path) : m_path(path) {}
    // Runs after the imports, when rpm no longer needs the files. rmdir removes only an empty
    // directory, so the directory is made fresh, and thereby emptied, first. When nothing was ever
    // stored, the path is left alone.
    ~ExtractedKeys()
    {
        QString error;
        if (m_made &&
            (!CGlobal::freshDirectory(m_path, error) || ::rmdir(QFile::encodeName(m_path).constData()) != 0))
            KIV_WARN(QStringLiteral("The key directory %1 is not removed: %2").arg(m_path, error));
    }
    // Copying is barred because two owners would each remove the same directory.
    ExtractedKeys(const ExtractedKeys&) = delete;
    ExtractedKeys& operator=(const ExtractedKeys&) = delete;

    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    // The key as a new file of mode 0600, never through a link; a key of
    // the same name from an earlier archive is replaced.
    bool store(const CKeyArchive::Key& key, QString& error) const
    {
        // Made once per object: making it fresh again for a second archive would drop the keys
        // stored from the first. A run without archived keys never creates it.
        if (!m_made) {
            if (!CGlobal::freshDirectory(m_path, error))
                return false;
            // Set only after success, so a failed attempt is tried again by the next store and the
            // destructor does not touch a directory that was not made.
            m_made = true;
        }
        if (!CGlobal::replaceFile(filePath(key.name), key.bytes, error, S_IRUSR | S_IWUSR)) {
            error = QStringLiteral("it cannot be written: %1").arg(error);
            return false;
        }
        return true;
    }

private:
    const QString m_path;
    // Mutable because the owner is held as a const object and store is const, yet the first store
    // has to record that the directory exists.
    mutable bool m_made = false;
};

}  // namespace

// Returns the verified package names, with every built-in key added both to the result and to the
// file. A list that cannot be read gives an empty result without the built-ins, which
// importKeysFromDirectory takes as having nothing to filter by.
QStringList CSecurityUtilityLinux::readImportedKeys()
{
    QString text;
    if (!CGlobal::readTextFile(text, verifiedKeyListPath)) {
        KIV_INFO(QStringLiteral("Reading Contents from GPG file:%1 failed")
                     .arg(QFileInfo(verifiedKeyListPath).fileName()));
        return QStringList();
    }
    // Each entry ends in a semicolon, so "a;b;" splits into "a", "b" and an empty last item.
    // Callers look up non-empty names only, so that item matches nothing.
    QStringList keys = text.split(QLatin1Char(';'));
    for (const KnownKey& key : builtIns.keys) {
        const QString name = keyPackageName(key);
        if (!keys.contains(name)) {
            keys << name;
            // The result is not looked at: the name counts as verified for this run even if the
            // write fails, and the next read finds it missing and tries again.
            appendImportedKey(name);
        }
    }
    return keys;
}

// Adds one entry by reading the present bytes, appending to them and replacing the file.
// Duplicates are not looked for here, so a caller that may hold a listed name has to check first.
// On failure it logs and returns false.
bool CSecurityUtilityLinux::appendImportedKey(const QString& name)
{
    // The list decides which keys are trusted: it is replaced whole, never
    // written in place or through a link.
    QByteArray bytes;
    QString error;
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    // Otherwise such a link would pass for a list that is not there yet. With no list at all,
    // bytes stays empty and the new file starts with this entry.
    if (QFileInfo::exists(verifiedKeyListPath) || QFileInfo(verifiedKeyListPath).isSymLink()) {
        // A failed read ends the call before anything is written; going on would replace the list
        // with this single entry and lose the others.
        if (!CGlobal::readBoundedFile(verifiedKeyListPath, CGlobal::kSettingsFileLimit, bytes, error)) {
            KIV_WARN(QStringLiteral("The verified key list cannot be read: %1").arg(error));
            return false;
        }
    }
    bytes += (name + QLatin1Char(';')).toUtf8();
    // Mode 0644: the owner may change the list, everyone may read it.
    if (!CGlobal::replaceFile(verifiedKeyListPath, bytes, error, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)) {
        KIV_WARN(QStringLiteral("The verified key list cannot be written: %1").arg(error));
        return false;
    }
    return true;
}

// Returns 0 when every built-in key is installed already or the import succeeds, otherwise 1. It
// does not write the verified list; readImportedKeys adds the built-in names there.
int CSecurityUtilityLinux::importKnownKeys()
{
    KIV_DEBUG(QStringLiteral("Import the known keys"));
    const QStringList query{QStringLiteral("-q"), QStringLiteral("gpg-pubkey")};
    QString output;
    int exitCode = 0;
    // Only a failure to run rpm ends the call. The exit code is not tested, because rpm -q also
    // exits non-zero when no gpg-pubkey package is installed, and then all keys are simply
    // missing.
    if (!runRpm(query, output, exitCode))
        return 1;
    KIV_DEBUG(QStringLiteral("command : [%1] output : [%2]")
                  .arg((QStringList(QStringLiteral("rpm")) + query).join(QLatin1Char(' ')), output));

    QStringList missing;
    for (const KnownKey& key : builtIns.keys) {
        // Any eight-character stamp will do, so a key installed under another stamp than the
        // built-in one still counts as present. The id is escaped so that it is matched literally.
        const QRegularExpression installed(QStringLiteral("gpg-pubkey-") +
                                           QRegularExpression::escape(key.id) +
                                           QStringLiteral("-[A-Za-z0-9]{8}"));
        if (!installed.match(output).hasMatch())
            missing << keyFileName(key);
    }
    if (missing.isEmpty()) {
        KIV_INFO(QStringLiteral("All needed Keys are installed on the system, import not required."));
        return 0;
    }
    KIV_INFO(QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                 .arg(missing.join(QStringLiteral(", "))));

    QStringList copied;
    // The missing keys are first copied to the work directory under their own names, and rpm is
    // given the copies. The first copy that fails ends the loop.
    for (const QString& name : missing) {
        const QString destination = CGlobal::workDirectory.filePath(name);
        if (!copyBuiltIn(name, destination)) {
            KIV_ERROR(QStringLiteral("Unable to copy source file [%1] to destnation [%2]")
                          .arg(builtInPath(name), destination));
            break;
        }
        KIV_DEBUG(
            QStringLiteral("Copied source file [%1] to destnation [%2]").arg(builtInPath(name), destination));
        copied << destination;
    }

    int result = 1;
    // All or nothing: with three keys missing and the second copy failing, copied holds one path
    // against three, no import is run and the result stays 1.
    if (!copied.isEmpty() && copied.size() == missing.size()) {
        QStringList import{QStringLiteral("--import")};
        for (const QString& path : copied)
            import << argumentPath(path);
        if (runRpm(import, output, exitCode)) {
            if (exitCode != 0) {
                KIV_ERROR(
                    QStringLiteral("command : [%1] failed with output : [%2]")
                        .arg((QStringList(QStringLiteral("rpm")) + import).join(QLatin1Char(' ')), output));
            } else {
                result = 0;
            }
        }
    }
    // Whatever was copied is removed on each outcome, including a copy loop that ended early.
    for (const QString& path : copied)
        CGlobal::removeFile(path);
    return result;
}

// Imports from the given directory. Unless keysInDirectory says that the keys are there already,
// the built-in archive is copied in first, so that importKeysFromDirectory finds it among the
// archives. Returns 1 on a refusal or a failed copy, otherwise that method's result.
int CSecurityUtilityLinux::importKeysFromTar(const QString& given, bool keysInDirectory)
{
    // A relative name is taken from where the command started.
    const QString directory = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const WorkingDirectory inside(directory);
    m_keyDirectoryRefusal.clear();
    // Checked before the copy, so nothing is written into a directory that is refused.
    // importKeysFromDirectory checks again, since it does not rely on its caller having done so.
    if (!keySourceAllowed(directory, m_keyDirectoryRefusal))
        return 1;
    if (!keysInDirectory && !copyBuiltIn(KEY_ARCHIVE, directory + QLatin1Char('/') + KEY_ARCHIVE)) {
        KIV_ERROR(
            QStringLiteral("The TAR file=[%1] could not be copied to the stagingDirectory=[%2]. Verification "
                           "will fail.")
                .arg(builtInPath(KEY_ARCHIVE), directory));
        return 1;
    }
    return importKeysFromDirectory(directory);
}

bool CSecurityUtilityLinux::keySourceAllowed(const QString& directory, QString& refusal)
{
    // Root's own directory only: anything others could put or swap there
    // would be imported as a trusted key.
    QString error;
    // The path is made absolute and cleaned before the check, the same form
    // importKeysFromDirectory later reads from. The refusal text is written only on failure, so
    // callers clear it beforehand.
    if (!CGlobal::checkedDirectory(QDir::cleanPath(QFileInfo(directory).absoluteFilePath()), error, false)) {
        refusal = QStringLiteral("The key directory %1 is refused: %2").arg(directory, error);
        KIV_ERROR(refusal);
        return false;
    }
    return true;
}

// Looks up the package of an imported key by its id, which must be in lower case as in rpm's
// names. Returns 0 with the name in package, or 1 with package empty, both when rpm fails and when
// no package matches. command is filled in either case, for the caller's messages.
int CSecurityUtilityLinux::findInstalledKeyPackage(const QString& keyName, QString& command, QString& package)
{
    // rpm's listing is read from its output, no scratch file: nothing is
    // made or removed in the working directory, which may be anyone's.
    package.clear();
    const QStringList arguments{QStringLiteral("-qa")};
    command = (QStringList(QStringLiteral("rpm")) + arguments).join(QLatin1Char(' '));
    QString output;
    int exitCode = 1;
    if (!runRpm(arguments, output, exitCode) || exitCode != 0)
        return 1;
    // One installed package per word; the key's own is the whole word
    // "gpg-pubkey-ID-STAMP". Another package's name or version may hold the
    // same digits.
    const QRegularExpression own(QStringLiteral("^gpg-pubkey-") + QRegularExpression::escape(keyName) +
                                 QStringLiteral("-[0-9a-f]{8}$"));
    // For id 1a2b3c4d the word gpg-pubkey-1a2b3c4d-5e6f7a8b matches, while libfoo-1a2b3c4d-1 does
    // not. Should the same id be installed with two stamps, both names are returned in one string,
    // separated by a space.
    QStringList found;
    for (const QString& name : output.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (own.match(name).hasMatch())
            found << name;
    }
    if (found.isEmpty())
        return 1;
    package = found.join(QLatin1Char(' '));
    return 0;
}

// Returns 0 when at least one key was imported or when all keys found are verified already;
// returns 1 when the directory is refused, holds no usable key, or no import succeeds. A single
// bad key or archive is logged and passed over.
int CSecurityUtilityLinux::importKeysFromDirectory(const QString& directory)
{
    m_keyDirectoryRefusal.clear();
    if (!keySourceAllowed(directory, m_keyDirectoryRefusal))
        return 1;
    const QString source = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    QDir::setCurrent(source);
    const QDir dir(source);
    // Both patterns are needed because matching is case-sensitive; a mixed form such as .Gz is not
    // picked up. The name order decides which archive wins when two hold a key of the same name.
    const QStringList archives =
        dir.entryList(QStringList{QStringLiteral("*.gz"), QStringLiteral("*.GZ")},
                      QDir::Files | QDir::CaseSensitive, QDir::Name | QDir::IgnoreCase);
    if (archives.isEmpty())
        KIV_INFO(QStringLiteral(
            "No collection of public keys found. Trying to update all individual keys available "
            "in the location."));

    // Regular files only: a link could bring in a key from anywhere. What
    // is plainly no key is not handed to rpm.
    QMap<QString, QString> keyPaths;
    // keyPaths maps a key's file name to the path rpm will be given. The loose keys go in first,
    // so an archived key of the same name, inserted later, takes the place of the loose one.
    for (const QString& file : dir.entryList(QStringList{QStringLiteral("*.pub"), QStringLiteral("*.PUB")},
                                             QDir::Files | QDir::NoSymLinks | QDir::CaseSensitive)) {
        QByteArray bytes;
        QString error;
        if (!CGlobal::readBoundedFile(dir.filePath(file), CKeyArchive::kKeyLimit, bytes, error))
            KIV_INFO(QStringLiteral("Key file %1 not taken: %2").arg(CLogger::loggedName(file), error));
        else if (!CKeyArchive::looksLikeKey(bytes))
            KIV_INFO(
                QStringLiteral("Key file %1 not taken: it is no public key").arg(CLogger::loggedName(file)));
        else
            keyPaths.insert(file, dir.filePath(file));
    }

    // The archives' keys are read in the process and written, as plain
    // private files, into a fresh directory of the tool's that goes again
    // at the end: nothing of an archive lands in the source directory.
    const ExtractedKeys extracted(CGlobal::workDirectory.filePath(KEY_EXTRACTION));
    // The extraction directory is declared outside this loop and lives until the method returns,
    // because rpm reads the extracted files only in the import loop further down.
    for (const QString& archive : archives) {
        const QString shown = CLogger::loggedName(archive);
        QVector<CKeyArchive::Key> keys;
        QStringList passed;
        QString error;
        // There are three outcomes: false when the archive could not be read, true with an error
        // text when reading stopped part way, and true with an empty error when it was read to the
        // end. In the second case the keys gathered so far are used.
        const bool read = CKeyArchive::read(dir.filePath(archive), keys, passed, error);
        if (!read)
            KIV_ERROR(QStringLiteral("%1: %2").arg(shown, error));
        // One line for each member not taken (the archive names a bounded
        // number), and the keys read are taken even when damage ended the
        // reading early, as tar extracts them.
        for (const QString& member : qAsConst(passed))
            KIV_INFO(QStringLiteral("Archive %1: member %2, not taken").arg(shown, member));
        // Reset for each archive, so one that failed to store a key does not spoil the success
        // message of the next.
        bool stored = true;
        for (const CKeyArchive::Key& key : qAsConst(keys)) {
            QString why;
            if (extracted.store(key, why)) {
                // Entered only after the file was written, so the map never points at an archived
                // key that is not on disk.
                keyPaths.insert(key.name, extracted.filePath(key.name));
            } else {
                KIV_ERROR(QStringLiteral("Archive %1: member %2, not taken: %3")
                              .arg(shown, CLogger::loggedName(key.name), why));
                stored = false;
            }
        }
        if (read && !error.isEmpty())
            KIV_ERROR(QStringLiteral("Archive %1: %2; the key files before it are taken (%3)")
                          .arg(shown, error)
                          .arg(keys.size()));
        if (read && error.isEmpty() && stored) {
            KIV_INFO(QStringLiteral("Successfully unzipped the %1 file").arg(shown));
        } else {
            KIV_ERROR(
                QStringLiteral("Failed to open the TAR file to access the public keys. Verification of "
                               "components might fail."));
        }
    }

    // In name order, letter case ignored.
    QStringList keyFiles = keyPaths.keys();
    // QMap hands its keys out in case-sensitive order, and the stable sort keeps that order among
    // names equal but for case: A.pub stays before a.pub, and b.pub follows both.
    std::stable_sort(keyFiles.begin(), keyFiles.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    if (keyFiles.isEmpty()) {
        KIV_WARN(QStringLiteral("No Keys to import. Verification of components might have a problem."));
        return 1;
    }

    // Keys that are both installed and on the verified list are dropped from the import. Being
    // installed alone is not enough: such a key is imported again so that its name gets onto the
    // list.
    const QStringList verified = readImportedKeys();
    if (!verified.isEmpty()) {
        QStringList kept;
        for (const QString& file : keyFiles) {
            // The file name carries the id, so 1A2B3C4D.pub gives 1a2b3c4d. The lower case is
            // needed because rpm's listing is matched case-sensitively.
            const QString keyName = QString(file).remove(QStringLiteral(".pub")).toLower();
            QString command, package;
            const int found = findInstalledKeyPackage(keyName, command, package);
            if (found == 1) {
                KIV_ERROR(QStringLiteral("The command [%1] did not run correctly.").arg(command));
            } else if (found == 2) {
                KIV_ERROR(QStringLiteral("RPM QA command didnt produce any output."));
            } else if (!package.isEmpty() && verified.contains(package)) {
                KIV_INFO(QStringLiteral("Removed the key=[%1] from the list").arg(file));
                continue;
            }
            kept << file;
        }
        keyFiles = kept;
    }
    // An empty list here means that each key found was verified already, which is a success,
    // unlike the empty list before the filter.
    if (keyFiles.isEmpty()) {
        KIV_WARN(QStringLiteral("Found no new keys to import from the input set of public keys"));
        return 0;
    }

    int result = 1;
    // Each key gets its own rpm run, so one that rpm rejects does not keep the others out.
    for (const QString& file : keyFiles) {
        const QStringList import{QStringLiteral("--import"), argumentPath(keyPaths.value(file))};
        QString output;
        int exitCode = 1;
        if (!runRpm(import, output, exitCode) || exitCode != 0) {
            KIV_WARN(QStringLiteral(
                         "Failed to import the public key=[%1]. Verification of components might have a "
                         "problem.")
                         .arg(file));
            continue;
        }
        KIV_INFO(
            QStringLiteral("Import of public key=[%1] has succeeded. Can proceed onto RPM verification using "
                           "updated public keys.")
                .arg(file));
        // One success is enough for the whole call to return 0; later failures do not set it back.
        // The steps after this only keep the verified list up to date and do not change the
        // result.
        result = 0;
        const QString keyName = QString(file).remove(QStringLiteral(".pub")).toLower();
        QString command, package;
        // The file name holds only the id; the stamp in the package name becomes known from rpm's
        // listing, and only after the import.
        const int found = findInstalledKeyPackage(keyName, command, package);
        if (found == 1) {
            KIV_ERROR(QStringLiteral("The command [%1] did not run correctly.").arg(command));
        } else if (found == 2) {
            KIV_ERROR(QStringLiteral("RPM Signer verification failed to run. Staging will not proceed."));
        } else if (!package.isEmpty()) {
            if (appendImportedKey(package))
                KIV_INFO(QStringLiteral("Successfully written key=[%1] into GPG key file").arg(package));
            else
                KIV_WARN(QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(package));
        }
    }
    return result;
}
