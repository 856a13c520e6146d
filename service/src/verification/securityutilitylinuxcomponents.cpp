// CSecurityUtilityLinux: the component packages of the staging directory,
// one package's signature and its signer.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include "logging/logger.h"
#include "platform/global.h"
#include "verification/securityutilitylinux.h"

namespace {

const QString CHECKLIST = QStringLiteral("tavUnsignedComponents.sha512");
const QString CHECKSIG_OUTPUT = QStringLiteral("outfile_rpm_checksig.txt");
const QString SIGNER_OUTPUT = QStringLiteral("outfile_rpm_check_signer.txt");
const QString GREP_OUTPUT = QStringLiteral("outfile_rpm_check_grep_signature.txt");

// A package whose signature check line ends in "OK" with no "NOT OK" after
// the colon; group 1 is its path.
const QRegularExpression& signaturePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(.*\\.rpm):((?!NOT OK)[\\s\\S])*OK$"));
    return pattern;
}

QStringList packagesOf(const QString& directory, const QStringList& patterns)
{
    return QDir(directory).entryList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

}  // namespace

int CSecurityUtilityLinux::verifyComponents(const QString& directory)
{
    stagingDirectory = directory;
    const QStringList components =
        packagesOf(directory, QStringList{QStringLiteral("*.fcexe"), QStringLiteral("*.FCEXE")});

    // The built-in checklist always replaces a same-named file of the bundle.
    if (!copyBuiltIn(CHECKLIST, directory + QLatin1Char('/') + CHECKLIST)) {
        KIV_ERROR(QStringLiteral(
                      "The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. Verification "
                      "will fail.")
                      .arg(CHECKLIST, directory));
    } else {
        QDir::setCurrent(directory);
    }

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

int CSecurityUtilityLinux::verifyRpmPackages()
{
    QStringList packages =
        packagesOf(stagingDirectory, QStringList{QStringLiteral("*.rpm"), QStringLiteral("*.RPM")});
    QDir base;
    const QString keys = stagingDirectory + QStringLiteral("/keys");
    QString created = keys;
    if (CGlobal::mkpath(base, created))
        KIV_INFO(QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]").arg(keys));
    if (importKnownKeys() == 1)
        KIV_ERROR(QStringLiteral("The import of the public keys has failed."));
    else
        KIV_INFO(QStringLiteral("The import of the public keys is successful."));
    if (packages.isEmpty())
        return 0;

    QStringList paths;
    for (const QString& name : packages)
        paths << shellWord(stagingDirectory + QLatin1Char('/') + name);
    CGlobal::removeFile(CHECKSIG_OUTPUT);
    CGlobal::runSystemCommand(
        QStringLiteral("rpm --checksig %1 > %2").arg(paths.join(QLatin1Char(' ')), CHECKSIG_OUTPUT), false);

    QFile output(CHECKSIG_OUTPUT);
    if (!output.open(QIODevice::ReadOnly | QIODevice::Text)) {
        KIV_ERROR(QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
    } else {
        QTextStream lines(&output);
        lines.setCodec("UTF-8");
        while (!lines.atEnd()) {
            const QRegularExpressionMatch match = signaturePattern().match(lines.readLine());
            if (!match.hasMatch())
                continue;
            const QString path = match.captured(1);
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            KIV_INFO(
                QStringLiteral("Checksig verification of %1 has been completed successfully. Proceeding to "
                               "Signer verification.")
                    .arg(name));
            if (verifySigner(name) == 0)
                packages.removeOne(name);
            else
                KIV_WARN(QStringLiteral("Signer could not be verified for %1").arg(name));
        }
        output.close();
    }
    CGlobal::removeFile(CHECKSIG_OUTPUT);

    if (packages.isEmpty())
        return 0;
    KIV_INFO(
        QStringLiteral("%1 components could not be verified through signature; verifying them using checksum")
            .arg(packages.size()));
    return verifyChecksums(packages);
}

int CSecurityUtilityLinux::verifySigner(const QString& name)
{
    CGlobal::removeFile(SIGNER_OUTPUT);
    const QString describe =
        QStringLiteral("rpm -qpi --noglob %1 | grep -i signature > %2").arg(shellWord(name), SIGNER_OUTPUT);
    if (CGlobal::runSystemCommand(describe, false) != 0) {
        KIV_ERROR(QStringLiteral(
                      "The command=[%1] did not run properly. The signer verification for component [%2] "
                      "might fail.")
                      .arg(describe, name));
        return 1;
    }

    // From here on the description file goes before returning.
    struct Removal {
        QString path;
        bool active = false;
        ~Removal()
        {
            if (active)
                CGlobal::removeFile(path);
        }
    } description{SIGNER_OUTPUT, true}, installed{GREP_OUTPUT, false};

    QFile file(SIGNER_OUTPUT);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        KIV_ERROR(QStringLiteral("RPM verification failed to run. Staging will not proceed."));
        return 1;
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (!text.contains(QStringLiteral("key ID"), Qt::CaseInsensitive))
        return 1;
    const QString keyId = text.split(QLatin1Char(' ')).last().trimmed().right(8);
    if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{8}$")).match(keyId).hasMatch()) {
        KIV_ERROR(QStringLiteral(
                      "Unable to determine Signer Information for component [%1]. Could not parse KEY ID.")
                      .arg(name));
        return 1;
    }

    QString command, package;
    installed.active = true;
    const int found = findInstalledKeyPackage(keyId, command, package);
    if (found == 1) {
        KIV_ERROR(QStringLiteral(
                      "The command [%1] did not run correctly. The signer verification for component [%2] "
                      "might fail.")
                      .arg(command, name));
        return 1;
    }
    if (found == 2) {
        KIV_ERROR(QStringLiteral("RPM Signer verification failed to run. Staging will not proceed."));
        return 1;
    }
    if (package.isEmpty()) {
        KIV_ERROR(QStringLiteral("Unable to determine Signer Information for component [%1].").arg(name));
        return 1;
    }
    const QStringList verified = readImportedKeys();
    if (verified.isEmpty()) {
        KIV_ERROR(QStringLiteral("GPG key imported list was empty. Verification failed for [%1]").arg(name));
        return 1;
    }
    if (!verified.contains(package)) {
        KIV_ERROR(
            QStringLiteral("Signer information for the component=[%1] not available in the list of verified "
                           "ZORVEX public keys. Verification failed.")
                .arg(name));
        return 1;
    }
    KIV_INFO(QStringLiteral("Signer information for the component=[%1] verified.").arg(name));
    return 0;
}

QString CSecurityUtilityLinux::signerKeyId(const QString& description)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Key ID ([0-9A-Fa-f]{8,})")).match(description);
    return match.hasMatch() ? match.captured(1).right(8).toLower() : QString();
}

bool CSecurityUtilityLinux::isKnownKeyText(const QString& description) const
{
    for (const KnownKey& key : builtIns.keys) {
        const QRegularExpression known(QStringLiteral("Key ID [A-Za-z0-9]{8}") +
                                       QRegularExpression::escape(key.id));
        if (known.match(description).hasMatch())
            return true;
    }
    return false;
}

// A signer of the known keys, or one whose installed key package the
// verified-key list names.
bool CSecurityUtilityLinux::isSignerVerified(const QString& description)
{
    if (isKnownKeyText(description))
        return true;
    const QString keyId = signerKeyId(description);
    if (keyId.isEmpty())
        return false;
    const QRegularExpression listed(QStringLiteral("^gpg-pubkey-") + keyId + QStringLiteral("-[0-9a-f]{8}$"));
    for (const QString& entry : readImportedKeys()) {
        if (listed.match(entry).hasMatch())
            return true;
    }
    return false;
}

int CSecurityUtilityLinux::verifyPackageSignature(const QString& path)
{
    QString output;
    if (!queryPackage(QStringLiteral("--checksig"), path, output))
        return 1;
    // An unsigned package passes the pattern on its digests alone: the
    // signatures must be good too, and made by a trusted key.
    bool trusted =
        signaturePattern().match(output).hasMatch() && output.contains(QStringLiteral("signatures OK"));
    if (trusted) {
        QString description;
        trusted = queryPackage(QStringLiteral("-qpi"), path, description) && isSignerVerified(description);
    }
    if (!trusted) {
        KIV_ERROR(QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]")
                      .arg(path, output));
        return 1;
    }
    return 0;
}

int CSecurityUtilityLinux::checkKnownKey(const QString& path)
{
    KIV_DEBUG(QStringLiteral("Checking the component for known key"));
    QString output;
    if (!queryPackage(QStringLiteral("-qpi"), path, output))
        return 1;
    if (!isKnownKeyText(output)) {
        KIV_ERROR(QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]").arg(path, output));
        return 1;
    }
    return 0;
}
