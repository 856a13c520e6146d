// CSecurityUtilityLinux: the component packages of the staging directory,
// one package's signature and its signer.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "logging/logger.h"
#include "platform/global.h"
#include "verification/securityutilitylinux.h"

namespace {

// verifyChecksums has its own constant with the same text in the other source file. The two must
// stay equal, or the test for the list in verifyComponents would look at another file than the one
// that is then used.
const QString CHECKLIST = QStringLiteral("tavUnsignedComponents.sha512");

// Only names ending in ".rpm" are checked by their signatures; any other
// package takes the checklist road.
bool takesSignatureRoad(const QString& name)
{
    return name.endsWith(QLatin1String(".rpm"));
}

QStringList packagesOf(const QString& directory, const QStringList& patterns)
{
    // Gives bare names without the directory, sorted without regard to case. A name that fits both
    // patterns appears once, so removing it once in verifyRpmPackages is enough.
    return QDir(directory).entryList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

}  // namespace

int CSecurityUtilityLinux::verifyComponents(const QString& directory)
{
    // Has to come first: verifyChecksums and verifyRpmPackages take no directory and read this
    // member.
    stagingDirectory = directory;
    const QStringList components =
        packagesOf(directory, QStringList{QStringLiteral("*.fcexe"), QStringLiteral("*.FCEXE")});

    // The built-in checklist is read where it lies; a same-named file of the
    // bundle is never consulted.
    if (!QFile::exists(builtInPath(CHECKLIST))) {
        // A missing checklist is logged but does not end the check here. Components that need the
        // list then fail in verifyChecksums, while packages accepted by signature and signer do
        // not depend on it.
        KIV_ERROR(QStringLiteral("The SHA512 file=[%1] is not among the built-in files for the "
                                 "stagingDirectory=[%2]. Verification will fail.")
                      .arg(CHECKLIST, directory));
    } else {
        QDir::setCurrent(directory);
    }

    // Without such components the checklist is not run at all and the check goes straight on to
    // the rpm packages.
    if (!components.isEmpty() && verifyChecksums(components) == 1) {
        KIV_ERROR(QStringLiteral("SHA512SUM verification of FCEXEs has failed."));
        return 1;
    }
    KIV_INFO(
        QStringLiteral("SHA512SUM verification of FCEXEs has succeeded. Proceeding to RPM verification."));
    if (verifyRpmPackages() == 1) {
        KIV_ERROR(QStringLiteral("Checksig verification of RPMs has failed."));
        return 1;
    }
    KIV_INFO(QStringLiteral("Checksig verification of RPMs has succeeded."));
    return 0;
}

// Packages are first tried by signature and signer. Whatever that does not settle is looked up in
// the checklist, and the result is 0 only when no package is left unproven. The staging directory
// must have been set before, as verifyComponents does.
int CSecurityUtilityLinux::verifyRpmPackages()
{
    // The second pattern matters for names like "a.RPM": they are collected here, passed over by
    // takesSignatureRoad and left for the checklist.
    QStringList packages =
        packagesOf(stagingDirectory, QStringList{QStringLiteral("*.rpm"), QStringLiteral("*.RPM")});
    QDir base;
    const QString keys = stagingDirectory + QStringLiteral("/keys");
    QString created = keys;
    if (CGlobal::mkpath(base, created))
        KIV_INFO(QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]").arg(keys));
    // The import runs before any signature is looked at, because rpm reports OK only for
    // signatures whose key is in its store. A failed import is just logged: keys installed earlier
    // may still serve, and the checklist needs none.
    if (importKnownKeys() == 1)
        KIV_ERROR(QStringLiteral("The import of the public keys has failed."));
    else
        KIV_INFO(QStringLiteral("The import of the public keys is successful."));
    if (packages.isEmpty())
        return 0;

    // The loop walks a copy, since removeOne changes the list inside it.
    for (const QString& name : QStringList(packages)) {
        if (!takesSignatureRoad(name))
            continue;
        SignatureCheck check;
        QString output;
        if (!checkSignatures(stagingDirectory + QLatin1Char('/') + name, check, output) || !check.good())
            continue;
        KIV_INFO(QStringLiteral("Checksig verification of %1 has been completed successfully. Proceeding to "
                                "Signer verification.")
                     .arg(name));
        if (verifySignerKeys(name, check.goodKeys) == 0)
            packages.removeOne(name);
        else
            KIV_WARN(QStringLiteral("Signer could not be verified for %1").arg(name));
    }

    if (packages.isEmpty())
        return 0;
    KIV_INFO(
        QStringLiteral("%1 components could not be verified through signature; verifying them using checksum")
            .arg(packages.size()));
    // With three packages of which one passed its signer check, the other two come here, and both
    // must be OK in the checklist. An altered signature or an unlisted signer therefore does not
    // fail a package at once, but leaves it to its hash.
    return verifyChecksums(packages);
}

bool CSecurityUtilityLinux::checkSignatures(const QString& path, SignatureCheck& check, QString& output)
{
    // One line per signature or digest: a label, ": " and rpm's verdict, a
    // failed digest followed by what it expected.
    static const QRegularExpression line(QStringLiteral("^    (\\S.*): ([A-Z]+)(?: \\(.*\\))?$"));
    // Matches the label of a signature line, such as "Header V3 RSA/SHA256 Signature, key ID
    // 89abcdef", and captures the key id. Labels of digests do not match, so a good digest alone
    // never adds a key.
    static const QRegularExpression signature(
        QStringLiteral("^(?:Header )?(?:OpenPGP )?V[0-9]+ [A-Za-z0-9-]+/[A-Za-z0-9-]+ Signature, key ID "
                       "([0-9A-Fa-f]{8,16})$"));

    // Starts from an empty result, so that keys from an earlier use of the same object cannot
    // carry over. With read still false, good() stays false on each early return below.
    check = SignatureCheck();
    QProcess process;
    // rpm's own words, whatever the caller's locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    const QString argument = argumentPath(path);
    // rpm's exit code is not consulted; the verdict comes from the lines of the report. False
    // means only that rpm did not run to its end, so a caller must test good() after a true result
    // as well.
    if (!runRpm(process, QStringList{QStringLiteral("-Kv"), argument}))
        return false;
    // Standard output alone is parsed. Warnings that rpm writes to standard error would otherwise
    // land among the lines and make the report unreadable.
    const QByteArray report = process.readAllStandardOutput();
    output = QString::fromUtf8(report).simplified();
    KIV_DEBUG(QStringLiteral("rpm query output : [%1]").arg(output));

    // The report starts with the path as given, which may hold any text: the
    // lines are those after it.
    const QByteArray heading = QFile::encodeName(argument) + ":\n";
    if (!report.startsWith(heading))
        return true;
    const QList<QByteArray> lines = report.mid(heading.size()).split('\n');
    int count = 0;
    for (int i = 0; i < lines.size(); ++i) {
        // The report's closing newline leaves one empty piece at the end of the split, which is
        // skipped. An empty line anywhere else fits no pattern and makes the report count as not
        // read.
        if (lines[i].isEmpty() && i == lines.size() - 1)
            break;
        const QRegularExpressionMatch fields = line.match(QString::fromUtf8(lines[i]));
        // One line of unknown form voids the whole report, even when good signatures were found
        // before it, because read is set only after the loop.
        if (!fields.hasMatch())
            return true;
        ++count;
        const QString verdict = fields.captured(2);
        // Verdicts other than OK and BAD, for instance NOKEY, neither condemn the package nor add
        // a key.
        if (verdict == QLatin1String("BAD"))
            check.bad = true;
        const QRegularExpressionMatch signer = signature.match(fields.captured(1));
        // A long id is cut to its last eight digits in lower case, so "0123456789ABCDEF" becomes
        // "89abcdef". This is the form in which the known keys and the names of key packages hold
        // it.
        if (signer.hasMatch() && verdict == QLatin1String("OK"))
            check.goodKeys << signer.captured(1).right(8).toLower();
    }
    // A heading with no lines after it is no report, so at least one line must have been
    // understood.
    check.read = count > 0;
    return true;
}

int CSecurityUtilityLinux::verifySigner(const QString& name)
{
    SignatureCheck check;
    QString output;
    // An rpm that did not run, an altered package and an unsigned one all end here alike, with no
    // key to look up.
    if (!checkSignatures(name, check, output) || !check.good()) {
        KIV_ERROR(QStringLiteral(
                      "Unable to determine Signer Information for component [%1]. Could not parse KEY ID.")
                      .arg(name));
        return 1;
    }
    return verifySignerKeys(name, check.goodKeys);
}

int CSecurityUtilityLinux::verifySignerKeys(const QString& name, const QStringList& keyIds)
{
    // Starts as a failure and turns to 0 at the first key that passes every step. A key that fails
    // a step only moves the loop on, so one accepted signer among several is enough.
    int result = 1;
    for (const QString& keyId : keyIds) {
        QString command, package;
        const int found = findInstalledKeyPackage(keyId, command, package);
        if (found == 1) {
            KIV_ERROR(QStringLiteral(
                          "The command [%1] did not run correctly. The signer verification for component "
                          "[%2] might fail.")
                          .arg(command, name));
            continue;
        }
        if (found == 2) {
            KIV_ERROR(QStringLiteral("RPM Signer verification failed to run. Staging will not proceed."));
            continue;
        }
        if (package.isEmpty()) {
            KIV_ERROR(QStringLiteral("Unable to determine Signer Information for component [%1].").arg(name));
            continue;
        }
        const QStringList verified = readImportedKeys();
        if (verified.isEmpty()) {
            KIV_ERROR(
                QStringLiteral("GPG key imported list was empty. Verification failed for [%1]").arg(name));
            continue;
        }
        // The full package name must be on the list. An entry "gpg-pubkey-89abcdef-5f000000" does
        // not cover the same id with another stamp.
        if (!verified.contains(package)) {
            KIV_ERROR(QStringLiteral(
                          "Signer information for the component=[%1] not available in the list of verified "
                          "ZORVEX public keys. Verification failed.")
                          .arg(name));
            continue;
        }
        result = 0;
        break;
    }
    if (result == 0)
        KIV_INFO(QStringLiteral("Signer information for the component=[%1] verified.").arg(name));
    return result;
}

bool CSecurityUtilityLinux::isKnownKey(const QString& keyId) const
{
    // The whole id is compared, so a shortened or a sixteen-digit one finds nothing;
    // checkSignatures delivers the eight digits this needs.
    for (const KnownKey& key : builtIns.keys) {
        if (key.id.compare(keyId, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool CSecurityUtilityLinux::isTrustedKey(const QString& keyId)
{
    // The program's own table is asked first, and the list file is read only for a key that is not
    // in it.
    if (isKnownKey(keyId))
        return true;
    // Anchored at both ends: for "89abcdef" an entry must be "gpg-pubkey-89abcdef-" followed by
    // eight lower-case hexadecimal digits. Any stamp will do here, whereas verifySignerKeys wants
    // the name of the installed package.
    const QRegularExpression listed(QStringLiteral("^gpg-pubkey-") + QRegularExpression::escape(keyId) +
                                    QStringLiteral("-[0-9a-f]{8}$"));
    for (const QString& entry : readImportedKeys()) {
        if (listed.match(entry).hasMatch())
            return true;
    }
    return false;
}

// There is no checklist to fall back on here, unlike in verifyRpmPackages: a package whose name
// does not end in ".rpm", or without a good signature by a trusted key, is refused.
int CSecurityUtilityLinux::verifyPackageSignature(const QString& path)
{
    SignatureCheck check;
    QString output;
    if (!checkSignatures(path, check, output))
        return 1;
    // Good signatures, nothing altered, and one of them by a trusted key.
    bool trusted = takesSignatureRoad(path) && check.good();
    if (trusted) {
        // A good check only opens the way to this loop. The flag is cleared so that it has to be
        // earned again by one of the signing keys.
        trusted = false;
        for (const QString& keyId : check.goodKeys)
            trusted = trusted || isTrustedKey(keyId);
    }
    if (!trusted) {
        KIV_ERROR(QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]")
                      .arg(path, output));
        return 1;
    }
    return 0;
}

// Stricter than verifyPackageSignature about the signer: only the program's own table counts, and
// a key that is merely on the verified-key list is reported as unknown. The file name's ending
// plays no part.
int CSecurityUtilityLinux::checkKnownKey(const QString& path)
{
    KIV_DEBUG(QStringLiteral("Checking the component for known key"));
    SignatureCheck check;
    QString output;
    if (!checkSignatures(path, check, output))
        return 1;
    bool known = false;
    if (check.good()) {
        for (const QString& keyId : check.goodKeys)
            known = known || isKnownKey(keyId);
    }
    if (!known) {
        KIV_ERROR(QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]").arg(path, output));
        return 1;
    }
    return 0;
}
