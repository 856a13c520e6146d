/*
 * Decides whether a detached signature over a data file was made by a signer on a local list.
 * verify() reads the list first, then imports the key files into a temporary keyring, runs gpg
 * there and compares the fingerprint gpg reports with the list. A good signature alone is not
 * enough, because the keys come from the given directory and only the list says whose signature
 * counts. The temporary keyring lives as long as verify() runs, and the gpg processes belonging to
 * it are ended before it is removed.
 */
#include "configuration/programsignaturecheck.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

// Five minutes for each call of gpg or gpgconf, not for the whole check, which makes up to three
// such calls.
const int kGpgTimeoutMs = 300000;
const QString kStatusPrefix = QStringLiteral("[GNUPG:] ");

// Runs gpg on the private keyring; false when it did not run to its end.
bool runGpg(const QString& home, const QStringList& arguments, QByteArray& output, int& exitCode)
{
    QByteArray errorOutput;
    // The private home directory keeps gpg away from the calling user's own keyring; batch mode
    // without a terminal keeps it from waiting for an answer nobody can give.
    const QStringList all = QStringList{QStringLiteral("--batch"), QStringLiteral("--no-tty"),
                                        QStringLiteral("--homedir"), home} +
                            arguments;
    if (!CGlobal::runProcessWithTimeout(QString(), QStringLiteral("gpg"), all, output, errorOutput, exitCode,
                                        kGpgTimeoutMs))
        return false;
    // A nonzero exit is logged but still returns true, since gpg did run to its end. Callers
    // therefore have to test both the return value and exitCode.
    if (exitCode != 0)
        KIV_INFO(QStringLiteral("gpg %1 ended with %2: %3")
                     .arg(arguments.value(0))
                     .arg(exitCode)
                     .arg(QString::fromUtf8(errorOutput).simplified()));
    return true;
}

// Ends whatever gpg left running for the keyring; the directory goes with
// its owner.
void stopAgents(const QString& home)
{
    QByteArray output, errorOutput;
    int exitCode = 0;
    // The outcome is ignored on purpose of order only: the verdict is already settled when this
    // runs.
    CGlobal::runProcessWithTimeout(
        QString(), QStringLiteral("gpgconf"),
        QStringList{QStringLiteral("--homedir"), home, QStringLiteral("--kill"), QStringLiteral("all")},
        output, errorOutput, exitCode, kGpgTimeoutMs);
}

}  // namespace

const QString CProgramSignatureCheck::signerListPath = QStringLiteral("/opt/kiv/vital/configure_signers.txt");

CProgramSignatureCheck::CProgramSignatureCheck(const QString& keyDirectory, const QString& signerList)
    : m_keyDirectory(keyDirectory), m_signerList(signerList)
{
}

bool CProgramSignatureCheck::readSigners(const QString& path, QStringList& fingerprints)
{
    fingerprints.clear();
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    // lstat() looks at the link itself, so a link to a proper list fails the regular-file test
    // below.
    if (::lstat(name.constData(), &info) != 0)
        return false;
    // Owner root with mode 0644 passes; 0664 is refused because the group could add a signer.
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        KIV_ERROR(
            QStringLiteral("Signer list %1 refused: not a regular file written by root only").arg(path));
        return false;
    }
    QString text;
    if (!CGlobal::readTextFile(text, path))
        return false;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression fingerprint(QStringLiteral("^([0-9A-F]{40}|[0-9A-F]{64})$"));
    // The comment is cut off first, then all blanks go, including a carriage return at the line's
    // end. A fingerprint written as ten groups of four digits thus becomes the 40 characters the
    // pattern wants.
    for (QString line : text.split(QLatin1Char('\n'))) {
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        line.remove(blanks);
        if (line.isEmpty())
            continue;
        line = line.toUpper();
        // Only full fingerprints of 40 or 64 hexadecimal digits are accepted. A short 16-digit key
        // ID is skipped with a warning, and the other lines still count.
        if (!fingerprint.match(line).hasMatch()) {
            KIV_WARN(QStringLiteral("Ignoring a line of %1 that is no fingerprint").arg(path));
            continue;
        }
        fingerprints << line;
    }
    // A list without a single usable line counts as a failure, so verify() stops before it creates
    // a keyring.
    return !fingerprints.isEmpty();
}

QString CProgramSignatureCheck::validSigner(const QByteArray& statusOutput)
{
    const QStringList lines = QString::fromUtf8(statusOutput).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.startsWith(kStatusPrefix))
            continue;
        // Field 0 is the keyword, field 1 the fingerprint of the key that signed, and field 10
        // that of its primary key, hence the test for at least 11 fields. For a signature made by
        // a subkey, field 10 is returned, so the list has to name the primary key. Upper case
        // matches the form readSigners() produces.
        const QStringList fields = line.mid(kStatusPrefix.size()).trimmed().split(QLatin1Char(' '));
        if (fields.value(0) != QLatin1String("VALIDSIG") || fields.size() < 2)
            continue;
        // The primary key's fingerprint comes last; a signature by the
        // primary key itself may leave it out.
        return (fields.size() >= 11 ? fields.at(10) : fields.at(1)).toUpper();
    }
    return QString();
}

bool CProgramSignatureCheck::importKeys(const QString& home)
{
    const QDir dir(m_keyDirectory);
    // Regular files only, named by the directory's own listing: a link could
    // bring in a key from anywhere.
    const QStringList names = dir.entryList(QStringList{QStringLiteral("*.pub")},
                                            QDir::Files | QDir::NoSymLinks | QDir::CaseSensitive, QDir::Name);
    // Without key files gpg would have nothing to import, so this already counts as a failed
    // import.
    if (names.isEmpty())
        return false;
    QStringList arguments{QStringLiteral("--import"), QStringLiteral("--")};
    for (const QString& name : names)
        arguments << dir.absoluteFilePath(name);
    QByteArray output;
    int exitCode = 0;
    return runGpg(home, arguments, output, exitCode) && exitCode == 0;
}

bool CProgramSignatureCheck::verify(const QString& signatureFile, const QString& dataFile)
{
    QStringList signers;
    if (!readSigners(m_signerList, signers)) {
        KIV_ERROR(QStringLiteral("No trusted signer for configuration programs in %1").arg(m_signerList));
        return false;
    }
    // Removes the directory with the keys in it when verify() returns, on every path. The
    // template's X characters are replaced to give each check its own directory.
    QTemporaryDir home(CGlobal::workDirectory.absoluteFilePath(QStringLiteral("gnupg-XXXXXX")));
    // gpg expects its home directory to be open to the owner only, so a failure to set that ends
    // the check.
    if (!home.isValid() ||
        !QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        KIV_ERROR(QStringLiteral("Unable to create a keyring for the signature check"));
        return false;
    }
    bool verified = false;
    if (!importKeys(home.path())) {
        KIV_ERROR(QStringLiteral("Unable to import any public key files or unable to read the location"));
    } else {
        QByteArray status;
        // Starts as failure, so the value does not read as success before gpg has set it.
        int exitCode = 1;
        // Status lines go to standard output, which runGpg() returns in status for validSigner()
        // to parse. Ignoring time conflicts keeps a wrong host clock from failing a signature that
        // seems to come from the future. The "--" stops gpg from taking a file name that begins
        // with a dash as an option.
        const bool ran =
            runGpg(home.path(),
                   QStringList{QStringLiteral("--status-fd"), QStringLiteral("1"), QStringLiteral("--verify"),
                               QStringLiteral("--ignore-time-conflict"), QStringLiteral("--"), signatureFile,
                               dataFile},
                   status, exitCode);
        const QString signer = validSigner(status);
        // All three must hold: gpg ran to its end, reported success, and named a signer. Only then
        // is the list consulted, and a signer missing from it leaves verified false.
        if (ran && exitCode == 0 && !signer.isEmpty()) {
            verified = signers.contains(signer);
            if (!verified)
                KIV_ERROR(QStringLiteral("The signer %1 is not a trusted signer").arg(signer));
        }
    }
    // Must come before the return, while the keyring directory still exists, because gpgconf finds
    // the processes to end through that directory.
    stopAgents(home.path());
    return verified;
}
