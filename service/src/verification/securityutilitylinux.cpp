// CSecurityUtilityLinux: the built-in files, the child processes, the
// update manager's files and the checklist of unsigned components.
#include "verification/securityutilitylinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include "logging/logger.h"
#include "platform/global.h"

// The built-in files are a resource that the program links beside this
// library (made by the build from its trust anchors).
static void registerBuiltInFiles()
{
    // The macro declares the resource's initialiser function, and inside a namespace that
    // declaration would name a different function and fail to link. This is why the helper stands
    // before the anonymous namespace and not in it.
    Q_INIT_RESOURCE(verificationfiles);
}

namespace {

// Milliseconds: 30 seconds for a child process to start and, below, five minutes for it to end.
// The second limit bounds the sha512sum run over a built-in list as well as the rpm calls.
const int START_WAIT_MS = 30000;
const int RPM_FINISH_WAIT_MS = 300000;
// The part of a hash list that its signature covers.
const qint64 SIGNED_HASH_LIST_LIMIT = 33554432;

const QString AGGREGATE_HASHES = QStringLiteral("loq_aggr_linux64.hash");
const QString AGGREGATE_SIGNATURE = QStringLiteral("loq_aggr_linux64.compsig");
const QString COMBINED_HASH = QStringLiteral("loq_linux64.hash");
const QString COMBINED_SIGNATURE = QStringLiteral("loq_linux64.compsig");
const QString COMBINED_OUTPUT = QStringLiteral("kiv-loq.hash");
// verifyCombinedHash chooses between the two keys by the update manager's version; the aggregate
// hash list is checked with the newer one alone.
const QString NEWER_KEY = QStringLiteral("NEWZEM5.pem");
const QString OLDER_KEY = QStringLiteral("ZEM5.rsa");
const QString CHECKLIST = QStringLiteral("tavUnsignedComponents.sha512");
const QString CHECK_OUTPUT = QStringLiteral("outfile.txt");
const int NEWER_UPDATE_MANAGER = 77;

// Names relative to the staging directory, parted by single spaces. verifyAggregateHashes splits
// the string and checks file by file, while verifyCombinedHash pastes it whole into a shell
// command, so a name must hold neither a space nor a shell character. The order counts too: the
// combined hash is taken over the sha512sum lines in this order, and moving a name changes the
// digest.
const QString NEWER_FILES = QStringLiteral(
    "gatherlogs.sh x64/qvoncfg x64/loq_bin_x64 x64/loq_service_x64 x64/loq_drop_table_x64 "
    "x64/libqvoncfg64.so x64/loq_migration_x64");
const QString OLDER_FILES = QStringLiteral(
    "gatherlogs.sh x64/qvoncfg x64/qvloq_bin_x64 x64/qvloq_service_x64 x64/qvloq_drop_table_x64 "
    "x64/libqvoncfg64.so x64/qvloq_migration_x64");

QString inDirectory(const QString& directory, const QString& name)
{
    return directory + QLatin1Char('/') + name;
}

// Text mode turns CRLF line ends into plain newlines, and the codec is set so that the result does
// not hang on the locale. When the file cannot be opened, the text stays as the caller left it.
bool readWhole(const QString& path, QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    text = stream.readAll();
    return true;
}

// A hash list longer than its signature covers would be trusted in full.
bool withinSignedLength(const QString& path)
{
    const QFileInfo info(path);
    // A list of exactly 33554432 bytes passes and one of 33554433 is refused. QFileInfo gives size
    // 0 for a file that does not exist, so a missing list gets through here and is left to the
    // signature check that follows.
    if (info.size() <= SIGNED_HASH_LIST_LIMIT)
        return true;
    KIV_ERROR(QStringLiteral("The file %1 is longer than the %2 bytes that its signature covers")
                  .arg(path)
                  .arg(SIGNED_HASH_LIST_LIMIT));
    return false;
}

}  // namespace

const QString CSecurityUtilityLinux::verifiedKeyListPath = QStringLiteral("/opt/kiv/.GPGimportkeys");

const QString CSecurityUtilityLinux::developmentAnchorsWarning =
    QStringLiteral("Built with development trust anchors: not for production");

// The directory ":" makes builtInPath return paths such as ":/NEWZEM5.pem", which Qt opens from
// the program's resources. The known keys are copied from a static table defined in another source
// file, so no object of this class may be built during static initialisation, when that table may
// still be empty.
CSecurityUtilityLinux::CSecurityUtilityLinux()
    : CSecurityUtilityLinux(BuiltIns{QStringLiteral(":"), knownKeys})
{
}

CSecurityUtilityLinux::CSecurityUtilityLinux(const BuiltIns& builtIns) : builtIns(builtIns)
{
    // The initialiser of a local static runs once per process, however many objects are built, and
    // the comma expression gives it a value to store. Both constructors come through here, so the
    // resource is registered before a member function can open a built-in file.
    static const bool registered = (registerBuiltInFiles(), true);
    (void)registered;
}

CSecurityUtilityLinux::~CSecurityUtilityLinux() = default;

QString CSecurityUtilityLinux::builtInPath(const QString& name) const
{
    return inDirectory(builtIns.directory, name);
}

bool CSecurityUtilityLinux::checkBuiltInList(const QString& name, const QString& directory, QString& output,
                                             bool& passed) const
{
    // Both results are reset first, so that a caller who reads them after an early return finds a
    // failed check and not the values of an earlier one.
    output.clear();
    passed = false;
    QFile list(builtInPath(name));
    if (!list.open(QIODevice::ReadOnly)) {
        KIV_ERROR(QStringLiteral("The SHA512 file=[%1] is not among the built-in files").arg(name));
        return false;
    }
    const QByteArray lines = list.readAll();
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("sha512sum"), QStringList{QStringLiteral("-c"), QStringLiteral("-")});
    if (!process.waitForStarted(START_WAIT_MS)) {
        KIV_ERROR(QStringLiteral("sha512sum could not be started"));
        return false;
    }
    process.write(lines);
    // sha512sum reads its list from standard input until the end of the stream. Without closing
    // the channel it would go on waiting for more lines, and each check would run into the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(RPM_FINISH_WAIT_MS)) {
        process.kill();
        // The wait after the kill lets the child be reaped before the QProcess object goes out of
        // scope.
        process.waitForFinished(-1);
        KIV_ERROR(QStringLiteral("sha512sum of the files of %1 timed out").arg(name));
        return false;
    }
    output = QString::fromUtf8(process.readAll());
    // The exit code means something only after a normal exit, so a sha512sum that crashed counts
    // as not passed. The function still returns true in that case, because its return value tells
    // only whether the check ran; callers have to look at passed or at the output.
    passed = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return true;
}

bool CSecurityUtilityLinux::copyBuiltIn(const QString& name, const QString& destination) const
{
    const QString source = builtInPath(name);
    if (!QFileInfo::exists(source)) {
        CGlobal::removeFile(destination);
        return false;
    }
    return CGlobal::copyFile(source, destination, true);
}

QString CSecurityUtilityLinux::argumentPath(const QString& path)
{
    // A package called "-e.rpm" becomes "./-e.rpm", while "/tmp/a.rpm" stays as it is.
    // checkSignatures relies on this exact form, since rpm repeats the argument at the head of its
    // report.
    return path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("./") + path;
}

QString CSecurityUtilityLinux::shellWord(const QString& path)
{
    return CGlobal::shellQuote(argumentPath(path));
}

bool CSecurityUtilityLinux::runRpm(QProcess& process, const QStringList& arguments)
{
    const QString program = QStringLiteral("rpm");
    // The joined command is for the log only. rpm gets its arguments as a list with no shell
    // between, so spaces or quotes in a file name need no escaping.
    const QString command = (QStringList(program) + arguments).join(QLatin1Char(' '));
    KIV_DEBUG(QStringLiteral("command : [%1]").arg(command));
    // Opened for reading only: the child gets no input from this process and cannot sit waiting
    // for any.
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(START_WAIT_MS)) {
        KIV_ERROR(QStringLiteral("Process start failed with command : %1").arg(command));
        return false;
    }
    if (!process.waitForFinished(RPM_FINISH_WAIT_MS)) {
        process.kill();
        process.waitForFinished(-1);
        KIV_ERROR(QStringLiteral("RPM query [%1] timed out").arg(command));
        return false;
    }
    // True says that rpm ran to its end, not that it succeeded. The exit status and the output
    // stay in the process object for the caller to judge.
    return true;
}

bool CSecurityUtilityLinux::runRpm(const QStringList& arguments, QString& output, int& exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!runRpm(process, arguments))
        return false;
    // simplified() folds line breaks into single spaces, so this overload suits output that is
    // searched or logged as one line. checkSignatures needs the separate lines and therefore uses
    // the other overload.
    output = QString::fromUtf8(process.readAll()).simplified();
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
    return true;
}

int CSecurityUtilityLinux::verifyUpdateManagerFiles(const QString& directory)
{
    const QDir dir(directory);
    // The first file found settles the method: the aggregate hash list, then the combined hash,
    // then the built-in checklists. A failure is final, so a bundle whose aggregate list does not
    // verify is not tried by another method.
    if (QFileInfo::exists(dir.filePath(AGGREGATE_HASHES)))
        return verifyAggregateHashes(directory);
    if (QFileInfo::exists(dir.filePath(COMBINED_HASH)))
        return verifyCombinedHash(directory);

    const QStringList buildFiles = dir.entryList(QStringList(QStringLiteral("*loq*_b*.txt")), QDir::Files,
                                                 QDir::Name | QDir::IgnoreCase);
    // Set before the two calls below, because parseBuildVersions names the directory in its log
    // and verifyVersionChecksum runs sha512sum in it. The two signed methods above get the
    // directory as an argument instead.
    stagingDirectory = directory;
    const QStringList versions = parseBuildVersions(buildFiles);
    if (versions.isEmpty()) {
        KIV_ERROR(QStringLiteral(
                      "The QVLOQ version cannot be determined at stagingDirectory=[%1]. Staging will fail.")
                      .arg(directory));
        return 1;
    }
    return verifyVersionChecksums(versions);
}

int CSecurityUtilityLinux::verifyAggregateHashes(const QString& directory)
{
    // The built-in key where it lies: a copy in the staging directory would
    // be what is read back.
    const QString key = builtInPath(NEWER_KEY);
    const QString hashes = inDirectory(directory, AGGREGATE_HASHES);
    // The order matters: the size limit first, then the signature over the list, and only then are
    // the hashes in it read and used. Swapping the steps would compare files with hashes that
    // nothing has vouched for yet.
    if (!withinSignedLength(hashes) ||
        !CGlobal::verifyHasSignature(hashes, inDirectory(directory, AGGREGATE_SIGNATURE), key, true))
        return 1;

    // From here to the return the relative names of the hash list and of the files resolve in the
    // staging directory. The destructor restores the former directory on every way out, the
    // failures included.
    const WorkingDirectory inside(directory);
    QString hashList;
    if (!CGlobal::readTextFile(hashList, AGGREGATE_HASHES)) {
        KIV_ERROR(QStringLiteral("Unable to read the file %1").arg(AGGREGATE_HASHES));
        return 1;
    }
    // Every file in the list has to match; the first one that cannot be hashed or that differs
    // ends the check with 1.
    for (const QString& file : NEWER_FILES.split(QLatin1Char(' '))) {
        QByteArray output;
        if (!CGlobal::execCommand(QStringLiteral("sha512sum %1").arg(CGlobal::shellQuote(file)), output)) {
            KIV_ERROR(QStringLiteral("Unable to generate sha512sum hash for %1").arg(file));
            return 1;
        }
        const QString line = QString::fromUtf8(output);
        // sha512sum prints the digest, two spaces and the name, so the part before the first space
        // is the digest: "ab12  x64/qvoncfg" gives "ab12".
        const QString computed = line.section(QLatin1Char(' '), 0, 0);
        const QString expected = findHashForFile(hashList, file);
        // Empty values are refused before the comparison, since two empty strings would compare
        // equal and let a file pass that has neither a digest nor an entry.
        if (computed.isEmpty() || expected.isEmpty() ||
            computed.compare(expected, Qt::CaseInsensitive) != 0) {
            KIV_ERROR(QStringLiteral("Verification failed for %1").arg(file));
            KIV_INFO(QStringLiteral("Command output=%1").arg(computed));
            KIV_INFO(QStringLiteral("Checksum available in agg hash=%1").arg(expected));
            return 1;
        }
        KIV_INFO(QStringLiteral("Verification of %1 has succeeded").arg(file));
    }
    return 0;
}

// Returns the first field of the first line that contains the name, ignoring case, so the order of
// the lines decides when several contain it. No such line gives an empty string, which the caller
// treats as a failure.
QString CSecurityUtilityLinux::findHashForFile(const QString& hashListText, const QString& fileName)
{
    for (const QString& line : hashListText.split(QLatin1Char('\n'))) {
        if (line.contains(fileName, Qt::CaseInsensitive))
            return line.section(QLatin1Char(' '), 0, 0);
    }
    return QString();
}

int CSecurityUtilityLinux::verifyCombinedHash(const QString& directory)
{
    QStringList versions;
    // This one flag picks the key, the mode of the signature check and the file list together.
    // They have to stay in step, because an older bundle carries other file names and is signed
    // with the other key.
    const bool newer = CGlobal::readLOQVersion(directory, versions) == NEWER_UPDATE_MANAGER;
    const QString keyName = newer ? NEWER_KEY : OLDER_KEY;
    const QString key = builtInPath(keyName);
    const QString hash = inDirectory(directory, COMBINED_HASH);
    if (!withinSignedLength(hash) ||
        !CGlobal::verifyHasSignature(hash, inDirectory(directory, COMBINED_SIGNATURE), key, newer))
        return 1;

    const WorkingDirectory inside(directory);
    // An output left by an earlier run goes first, so that what is read back below can only come
    // from this command.
    CGlobal::removeFile(COMBINED_OUTPUT);
    // A digest of digests: the first sha512sum prints one line per file, and the second hashes
    // those lines into a single digest. A changed, renamed or missing file alters the first
    // listing and with it the final value.
    const QString command = QStringLiteral("sha512sum %1 | sha512sum > %2")
                                .arg(newer ? NEWER_FILES : OLDER_FILES, COMBINED_OUTPUT);
    if (CGlobal::runSystemCommand(command, false) != 0) {
        KIV_ERROR(QStringLiteral("Unable to generate kiv-loq.hash"));
        return 1;
    }
    QString computed, expected;
    if (!readWhole(COMBINED_OUTPUT, computed)) {
        KIV_ERROR(QStringLiteral("Unable to read hash from %1").arg(COMBINED_OUTPUT));
        return 1;
    }
    if (!readWhole(COMBINED_HASH, expected)) {
        KIV_ERROR(QStringLiteral("Unable to read hash from %1").arg(COMBINED_HASH));
        return 1;
    }
    // The whole trimmed text is compared, not just the digest. sha512sum ends its line with "  -"
    // when it reads standard input, so the signed hash file must hold that ending too, and the
    // digest in the same letter case.
    if (computed.trimmed() != expected.trimmed()) {
        KIV_ERROR(QStringLiteral(
            "Hash strings of LOQ files in TAV did not match with the hash strings carried by KIV"));
        return 1;
    }
    KIV_INFO(QStringLiteral("Verification of loq hash has succeeded"));
    return 0;
}

// Takes what lies between "loq" and the first underscore: "qvloq77_b12.txt" is cut to "qvloq77",
// splits into "qv" and "77", and yields "77". A name such as "loq_b1.txt" yields an empty version,
// which verifyVersionChecksum rejects; one without a lower-case "loq" before the underscore adds
// nothing.
QStringList CSecurityUtilityLinux::parseBuildVersions(const QStringList& fileNames)
{
    QStringList versions;
    for (const QString& name : fileNames) {
        if (!name.contains(QLatin1Char('_'))) {
            KIV_ERROR(QStringLiteral("The QVLOQ build filename is not correctly formatted at "
                                     "stagingDirectory=[%1]. Staging will fail.")
                          .arg(stagingDirectory));
            continue;
        }
        const QStringList pieces = name.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("loq"));
        if (pieces.size() >= 2)
            versions << pieces[1];
    }
    return versions;
}

int CSecurityUtilityLinux::verifyVersionChecksums(const QStringList& versions)
{
    // Several build files can give several candidate versions. The first whose checklist matches
    // is enough, and the result is 1 only when none of them does.
    for (const QString& version : versions) {
        if (verifyVersionChecksum(version) == 0) {
            KIV_INFO(
                QStringLiteral("The verification of LOQ Files for version=[%1] has succeeded.").arg(version));
            return 0;
        }
    }
    return 1;
}

int CSecurityUtilityLinux::verifyVersionChecksum(const QString& version)
{
    if (version.isEmpty()) {
        KIV_ERROR(QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    // Version "77" asks for the built-in list "loq77.sha512". A version for which no such list was
    // built in fails in checkBuiltInList.
    const QString checklist = QStringLiteral("loq") + version + QStringLiteral(".sha512");
    QString output;
    bool passed = false;
    if (!checkBuiltInList(checklist, stagingDirectory, output, passed)) {
        KIV_ERROR(QStringLiteral("The SHA512 file=[%1] could not be checked in stagingDirectory=[%2]. "
                                 "verification will fail.")
                      .arg(checklist, stagingDirectory));
        return 1;
    }
    if (passed) {
        KIV_INFO(
            QStringLiteral("The SHA512 verification of version=[%1] has succeeded. Running verified LOQ.")
                .arg(version));
        return 0;
    }
    KIV_ERROR(
        QStringLiteral("The SHA512 verification of version=[%1] has failed. LOQ not verified.").arg(version));
    KIV_ERROR(QStringLiteral("The Output of the LOQ verification command is [%1].").arg(output));
    return 1;
}

// Runs the whole checklist once and then looks up each name in the output. The overall verdict in
// passed is not used: the list can name components that are not staged, and their failed lines
// must not count against the ones asked for.
int CSecurityUtilityLinux::verifyChecksums(const QStringList& fileNames)
{
    QString output;
    bool passed = false;
    if (!checkBuiltInList(CHECKLIST, stagingDirectory, output, passed)) {
        KIV_ERROR(QStringLiteral("RPM verification failed to run. Staging will not proceed."));
        return 1;
    }

    QStringList remaining = fileNames;
    // The index moves on only when a name stays; after a removal the next name has already slid
    // into the same position.
    for (int i = 0; i < remaining.size();) {
        // A reference into the list, valid only until removeAt, so the name is logged before it is
        // removed.
        const QString& name = remaining[i];
        // The name and ":" at the start of a line or right after a "/".
        const QRegularExpression line(
            QStringLiteral("(?:^|/)") + QRegularExpression::escape(name) + QStringLiteral(":(.*)$"),
            QRegularExpression::MultilineOption);
        // Kept apart for the log: a name the output does not mention is reported as not found,
        // while one whose hash differs is merely left in the list. Both lead to the same failure.
        bool mentioned = false, verified = false;
        for (auto match = line.globalMatch(output); match.hasNext();) {
            mentioned = true;
            if (match.next().captured(1).trimmed().startsWith(QStringLiteral("OK"), Qt::CaseInsensitive))
                verified = true;
        }
        if (!mentioned)
            KIV_ERROR(QStringLiteral("The component [%1] was not found in the RPM checksig command output.")
                          .arg(name));
        if (verified) {
            KIV_INFO(
                QStringLiteral("The verification of the component=[%1] succeeded. It has been removed from "
                               "componentList.")
                    .arg(name));
            remaining.removeAt(i);
        } else {
            ++i;
        }
    }

    int result = 0;
    // Success means that each name asked for was seen with "OK" and taken out; a single one left
    // over fails them all.
    if (remaining.isEmpty()) {
        KIV_INFO(QStringLiteral("The verification of the entire component list has succeeded."));
    } else {
        KIV_ERROR(QStringLiteral("The verification failed. The components not verified are=[%1].")
                      .arg(remaining.join(QStringLiteral("##"))));
        result = 1;
    }
    // The listing the key import leaves under the same name goes, as before.
    CGlobal::removeFile(inDirectory(stagingDirectory, CHECK_OUTPUT));
    return result;
}
