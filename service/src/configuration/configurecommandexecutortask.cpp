// CConfigureCommandExecutor: one configuration task. The program's pieces
// are read from the BLOB store into the work directory, joined in the order
// of their numbers, checked against the staged signature and run with
// "python"; the outcome goes into the task entry at once.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "configuration/configurecommandexecutor.h"
#include "configuration/programsignaturecheck.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/blobcommand.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

const QString KEY_TASK_SETTINGS = QStringLiteral("TaskSettings");
const QString TYPE_BIOS = QStringLiteral("BIOS");
const QString TYPE_STORAGE = QStringLiteral("STORAGE");
// Each base name serves twice: with optional digits behind it, it is the pattern that finds the
// pieces in the BLOB listing, and alone it is the name of the joined program. Changing one of
// these strings changes which pieces are found as well as the file that is written.
const QString BIOS_PROGRAM = QStringLiteral("biosActuatorZIP");
const QString STORAGE_PROGRAM = QStringLiteral("localStorageActuatorZIP");
const QString PIECE_NAMESPACE = QStringLiteral("tmp");
const QString INTERPRETER = QStringLiteral("python");
const QString SUCCESS = QStringLiteral("Success");
const QString INVALID_SCRIPT = QStringLiteral("InvalidConfigureScript");
const QString READ_FAILED = QStringLiteral("ScriptReadFromBlobFailed");
const QString SIGNATURE_FAILED = QStringLiteral("SignatureValidationFailed");
const QString UNABLE_TO_RUN = QStringLiteral("UnableToRunScript");
const QString INCORRECT_EXIT_CODE = QStringLiteral("IncorrectExitCodeForConfigure");

// Task states and types are compared through this function, so "bios" and "BIOS" select the same
// branch everywhere.
bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The digits a piece's name ends in, without leading zeros ("" for none).
QString pieceNumber(const QString& path)
{
    // Walks back from the end while the characters are digits. The bound 0x80 is needed because
    // isDigit also accepts digits of other scripts, which the comparison by character in
    // sortPieces would misplace. A path ending in "biosActuatorZIP007" gives "007" here and "7" at
    // the end.
    int start = path.size();
    while (start > 0 && path.at(start - 1).isDigit() && path.at(start - 1).unicode() < 0x80)
        --start;
    QString digits = path.mid(start);
    int zeros = 0;
    // Stops one short of the last digit, so "000" becomes "0" and not an empty string, which
    // sortPieces would take for the bare name without a number.
    while (zeros < digits.size() - 1 && digits.at(zeros) == QLatin1Char('0'))
        ++zeros;
    return digits.mid(zeros);
}

}  // namespace

// The result ends in "/", and the other methods rely on it: they append file names directly, as in
// directory + program.
QString CConfigureCommandExecutor::workDirectory()
{
    return CGlobal::workDirectory.absoluteFilePath(QStringLiteral("stagingdirectory")) +
           QStringLiteral("/configure/");
}

// An empty part fails, since the first character class needs one character. The dot is in neither
// class, so ".." is refused, and so is a name with an extension such as "run.py".
bool CConfigureCommandExecutor::isAcceptableNamePart(const QString& part)
{
    // No option, no path: letters, digits, "_" and "-", not leading "-".
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_-]*$"));
    return name.match(part).hasMatch();
}

// Orders the pieces as they must be concatenated. A plain text sort would put "ZIP10" before
// "ZIP2" and mix up the program; here "ZIP10", "ZIP2", "ZIP" become "ZIP", "ZIP2", "ZIP10". The
// numbers stay strings, so a long run of digits cannot overflow an integer.
QStringList CConfigureCommandExecutor::sortPieces(const QStringList& pieceFiles)
{
    QStringList sorted = pieceFiles;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const QString x = pieceNumber(a);
        const QString y = pieceNumber(b);
        // The bare name (no number) first; numbers by length, then digits.
        if (x.isEmpty() != y.isEmpty())
            return x.isEmpty();
        // Valid only because pieceNumber drops leading zeros: then the longer number is the larger
        // one, as "10" is against "9", and equal lengths can be compared as text.
        if (x.size() != y.size())
            return x.size() < y.size();
        if (x != y)
            return x < y;
        // Names such as "ZIP1" and "ZIP01" carry the same number; the whole path then decides, so
        // the result does not depend on the order of the listing.
        return a < b;
    });
    return sorted;
}

// Returns 0 when the program succeeded and also when nothing was requested, 1 for every failure.
// The failures found before the state is read are only logged: the task entry stays as it was,
// because the objects that would carry the outcome may be the ones that are absent.
int CConfigureCommandExecutor::processTask(int index)
{
    if (index < 0 || index >= m_taskSettings.size() || !m_taskSettings.at(index))
        return 1;
    bool ok = false;
    const HSharedPtr properties = m_taskSettings.at(index)->getHIntent(QStringLiteral("Properties"), ok);
    if (!ok || !properties) {
        KIV_INFO(QStringLiteral("Unable to read Properties from TaskSettings"));
        return 1;
    }
    bool resultsOk = false, baselineOk = false;
    const HSharedPtr results = properties->getHIntent(QStringLiteral("TaskResults"), resultsOk);
    const HSharedPtr baseline = properties->getHIntent(QStringLiteral("BaselineSettings"), baselineOk);
    if (!resultsOk || !results || !baselineOk || !baseline) {
        KIV_INFO(QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
        return 1;
    }
    const QString state = results->getString(QStringLiteral("TaskState"), ok);
    const QString type = baseline->getString(QStringLiteral("Type"), ok);
    // Only "Pending" leads to a run. A task already "Activated", "Failed" or still marked
    // "Running" is skipped with 0, so calling this again for the same index does not run the
    // program a second time.
    if (!sameWord(state, QStringLiteral("Pending"))) {
        displayMessage(
            QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type),
            true, true, Information, 0);
        return 0;
    }
    KIV_INFO(QStringLiteral("Updating Task State to Running for %1").arg(type));
    // Stored before the work starts, so the entry shows "Running" during the reads and the
    // program's run. The empty message ID clears what an earlier outcome may have left there.
    setTaskState(index, QString(), Running);
    return runConfigurationProgram(properties, index);
}

// Gives the caller its return value of 1 after recording the failure. displayFirst only swaps the
// order of message and stored state; both happen either way.
int CConfigureCommandExecutor::failTask(int index, const QString& messageId, bool displayFirst)
{
    if (displayFirst)
        displayMessage(messageId, true, true, Information, 0);
    setTaskState(index, messageId, Failed);
    if (!displayFirst)
        displayMessage(messageId, true, true, Information, 0);
    return 1;
}

// Takes a task from its program name to its final state. The order matters: names are checked
// before they reach a command or path, the directory before anything is removed or written in it,
// and the signature after joining, so that it covers the very file that is run.
int CConfigureCommandExecutor::runConfigurationProgram(const HSharedPtr& properties, int index)
{
    bool ok = false;
    const HSharedPtr baseline =
        properties ? properties->getHIntent(QStringLiteral("BaselineSettings"), ok) : HSharedPtr();
    if (!ok || !baseline)
        return 1;
    const QString programName = baseline->getString(QStringLiteral("ProgramName"), ok);
    if (!programName.contains(QLatin1Char('/')))
        return failTask(index, INVALID_SCRIPT, true);
    const QStringList parts = programName.split(QLatin1Char('/'));
    const QString program = parts.last();
    // Counted from the end: "a/b/c" gives program "c" and namespace "b". With only two parts, as
    // in "a/c", the namespace stays empty and no listing is requested.
    const QString nameSpace = parts.size() >= 3 ? parts.at(parts.size() - 2) : QString();
    // Both names enter the BLOB command and a path: plain names only.
    if (!isAcceptableNamePart(program) || (parts.size() >= 3 && !isAcceptableNamePart(nameSpace))) {
        KIV_ERROR(QStringLiteral("The program name %1 of the task is not acceptable").arg(programName));
        return failTask(index, INVALID_SCRIPT, true);
    }
    const QString type = baseline->getString(QStringLiteral("Type"), ok);

    // The program is written here and run from here: root's directory only,
    // that nobody else can write along its path.
    const QString directory = workDirectory();
    QString refusal;
    // On refusal nothing in the directory has been touched yet. The reason goes to the log, while
    // the task entry gets only the general message ID.
    if (!CGlobal::checkedDirectory(directory, refusal)) {
        KIV_ERROR(QStringLiteral("The work directory %1 cannot be used: %2").arg(directory, refusal));
        setTaskState(index, UNABLE_TO_RUN, Failed);
        return 1;
    }

    QString listing;
    if (parts.size() >= 3) {
        QString command;
        QByteArray output;
        QString etag;
        // The result of the call is not tested here. A listing without matching names yields no
        // pieces, which joinProgramPieces reports as a failure for BIOS and STORAGE tasks.
        if (CBlobCommand::list(nameSpace, command))
            m_risAdapter->executeRESTCall(REST_OP_BLOB, command, output, etag, CHIntent());
        listing = QString::fromUtf8(output);
    }

    // Turns the type into one of the two known spellings. For any other type it stays empty, the
    // reading and joining are skipped, and the program has to be in the work directory already or
    // the verification below fails.
    QString joinType;
    if (sameWord(type, TYPE_STORAGE))
        joinType = TYPE_STORAGE;
    else if (sameWord(type, TYPE_BIOS))
        joinType = TYPE_BIOS;
    if (!joinType.isEmpty()) {
        const QString base = joinType == TYPE_STORAGE ? STORAGE_PROGRAM : BIOS_PROGRAM;
        // Nothing of an earlier run may stand in for this one's program.
        CGlobal::removeFile(directory + program);
        // The names can differ: joining writes to the base name, while verification and the run
        // use the program name from the task. Both are therefore cleared before the first piece is
        // read.
        CGlobal::removeFile(directory + base);
        // The digits are matched greedily, so "biosActuatorZIP12" is captured whole and not as
        // "biosActuatorZIP1". A captured key consists of the base name and digits only, so it
        // cannot add a directory level to the path built from it.
        const QRegularExpression pattern(QStringLiteral("(%1[0-9]*)").arg(base));
        QStringList pieceFiles;
        bool readFailed = false;
        QRegularExpressionMatchIterator matches = pattern.globalMatch(listing);
        while (matches.hasNext()) {
            const QString path = readBlobPiece(matches.next().captured(1), directory);
            // One unreadable piece ends the loop, since a program joined without it would be
            // incomplete.
            if (path.isEmpty()) {
                readFailed = true;
                break;
            }
            pieceFiles << path;
        }
        // joinProgramPieces answers true for failure, as does verifyConfigurationProgram below.
        // After a failed read the join is not attempted.
        if (readFailed || joinProgramPieces(joinType, directory, pieceFiles))
            return failTask(index, READ_FAILED, true);
    }

    // Done for every type, joined or not. Nothing may change the file between this check and the
    // run.
    if (verifyConfigurationProgram(directory, program))
        return failTask(index, SIGNATURE_FAILED, false);

    const QStringList arguments{directory + program};
    KIV_INFO(QStringLiteral("Running command %1 %2").arg(INTERPRETER, arguments.join(QLatin1Char(' '))));
    QByteArray output, errorOutput;
    int exitCode = 0;
    bool signalled = false;
    if (!CGlobal::runProcessWithTimeout(directory, INTERPRETER, arguments, output, errorOutput, exitCode,
                                        programTimeoutMs, &signalled)) {
        KIV_INFO(QStringLiteral("Unable to run configure script"));
        setTaskState(index, UNABLE_TO_RUN, Failed);
        return 1;
    }
    // A program ended by a signal reported nothing: like one stopped at its
    // time-out, it did not run to its end; its code is in no table.
    if (signalled) {
        // For a signalled process the exit code is 128 plus the signal number, so 137 is logged as
        // signal 9.
        KIV_INFO(QStringLiteral("The configure process was ended by signal %1").arg(exitCode - 128));
        setTaskState(index, UNABLE_TO_RUN, Failed);
        return 1;
    }
    KIV_INFO(QStringLiteral("The exitCode for the configure process is %1").arg(exitCode));
    // Exit code 16 counts as success for STORAGE alone. The same 16 from a BIOS program goes on to
    // exitCodeToMessageId and ends as "IncorrectExitCodeForConfigure".
    if (exitCode == 0 || (exitCode == 16 && sameWord(type, TYPE_STORAGE))) {
        setTaskState(index, SUCCESS, Activated);
        return 0;
    }
    setTaskState(index, exitCodeToMessageId(exitCode, type), Failed);
    return 1;
}

// Returns the path of the piece in the work directory, or an empty string for every kind of
// failure, which the caller must test before using it.
QString CConfigureCommandExecutor::readBlobPiece(const QString& key, const QString& directory)
{
    const QString path = directory + key;
    QString command;
    if (key.isEmpty() || !CBlobCommand::read(PIECE_NAMESPACE, key, path, command)) {
        KIV_ERROR(QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    // A file left by an earlier run never passes for this run's piece.
    CGlobal::removeFile(path);
    QByteArray output;
    QString etag;
    const int result = m_risAdapter->executeRESTCall(REST_OP_BLOB, command, output, etag, CHIntent());
    // Both conditions are needed: a call that reports success without leaving a file is a failure
    // too. Since the path was cleared before the call, a file found here was not left by an
    // earlier run.
    if (result != 0 || !QFileInfo(path).isFile()) {
        KIV_ERROR(QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    return path;
}

// Returns true on failure. A single piece is left under its own name, numbered or not, so no file
// with the joined name is made in that case.
bool CConfigureCommandExecutor::joinProgramPieces(const QString& type, const QString& directory,
                                                  const QStringList& pieceFiles)
{
    QString joinedName;
    if (sameWord(type, TYPE_BIOS))
        joinedName = BIOS_PROGRAM;
    else if (sameWord(type, TYPE_STORAGE))
        joinedName = STORAGE_PROGRAM;
    if (pieceFiles.isEmpty()) {
        KIV_ERROR(QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return true;
    }
    if (pieceFiles.size() == 1) {
        KIV_INFO(QStringLiteral("Aggregation of files not needed. Only a single file present"));
        return false;
    }
    // Joined beside its target first: the bare-named piece may be the target.
    const QString joined = directory + joinedName;
    // The shell empties the target of ">" before "cat" starts to read. Writing straight to the
    // joined name would therefore destroy a bare-named piece, which sorts first.
    const QString partial = joined + QStringLiteral(".joining");
    CGlobal::removeFile(partial);
    QStringList words;
    for (const QString& piece : sortPieces(pieceFiles))
        words << CGlobal::shellQuote(piece);
    const QString command =
        QStringLiteral("%1  %2 > %3")
            .arg(QStringLiteral("cat"), words.join(QLatin1Char(' ')), CGlobal::shellQuote(partial));
    // The steps run strictly in this order. The old target is removed only once the concatenation
    // has succeeded, and it has to be gone before the rename because QFile::rename does not
    // overwrite an existing file.
    const bool joinedOk = CGlobal::runSystemCommand(command, true) == 0 &&
                          (!QFileInfo::exists(joined) || QFile::remove(joined)) &&
                          QFile::rename(partial, joined);
    if (!joinedOk) {
        CGlobal::removeFile(partial);
        KIV_ERROR(QStringLiteral(
                      "Aggregation of chunks failed for %1. Command used is %2. Configure operation will "
                      "fail")
                      .arg(joinedName, command));
        return true;
    }
    KIV_INFO(QStringLiteral("Aggregation of files done. File created in staging directory"));
    return false;
}

// Returns true on failure. A program that is not there is treated like one with a bad signature,
// so the caller reports both as "SignatureValidationFailed" and only the log tells them apart.
bool CConfigureCommandExecutor::verifyConfigurationProgram(const QString& directory,
                                                           const QString& programName)
{
    if (!QFileInfo::exists(directory + programName)) {
        KIV_ERROR(
            QStringLiteral("The location does not have any public key files or unable to read the location"));
        return true;
    }
    CProgramSignatureCheck check(signatureDirectory);
    // The signature is looked up by the program's name in signatureDirectory, for
    // "biosActuatorZIP" as "biosActuatorZIP.sig".
    if (!check.verify(signatureDirectory + programName + QStringLiteral(".sig"), directory + programName)) {
        KIV_ERROR(QStringLiteral("The GPG verification of the file %1 failed").arg(programName));
        return true;
    }
    KIV_INFO(QStringLiteral("Verification of the file %1 completed successfully. Proceeding to configure the "
                            "device.")
                 .arg(programName));
    return false;
}

// The same number means different things per type: 3 is "BiosSettingFailApplySettings" for BIOS
// and "LssFailEstablishReadControllerNode" otherwise. Codes that count as success are sorted out
// by the caller before this is asked.
QString CConfigureCommandExecutor::exitCodeToMessageId(int exitCode, const QString& type)
{
    if (sameWord(type, TYPE_BIOS)) {
        switch (exitCode) {
            case 1:
                return QStringLiteral("BiosSettingFailLoadSettingsBlob");
            case 2:
                return QStringLiteral("BiosSettingFailLoadCurrentSettings");
            case 3:
                return QStringLiteral("BiosSettingFailApplySettings");
            case 4:
                return QStringLiteral("BiosSettingFailValidateSettings");
            case 101:
                return QStringLiteral("BiosSettingInternalError");
            case 201:
                return QStringLiteral("BiosWriteResultToBlobFailed");
            default:
                return INCORRECT_EXIT_CODE;
        }
    }
    // Used for every type other than BIOS, not just STORAGE. The numbers have gaps: 12, for
    // example, has no entry and falls to the default.
    switch (exitCode) {
        case 1:
            return QStringLiteral("LssStorageSettingFailLoadSettingsBlob");
        case 2:
            return QStringLiteral("LssFailEstablishInitialState");
        case 3:
            return QStringLiteral("LssFailEstablishReadControllerNode");
        case 4:
            return QStringLiteral("LssMismatchConfigurationsNotSupportedEncryption");
        case 5:
            return QStringLiteral("LssReinitializeControllerFailed");
        case 6:
            return QStringLiteral("LssInternalError");
        case 7:
            return QStringLiteral("LssMultipleLogicalDrives");
        case 8:
            return QStringLiteral("LssMismatchGuid");
        case 9:
            return QStringLiteral("LssMismatchConfigurationsNotSupported");
        case 10:
            return QStringLiteral("LssLogicalDriveAddFailed");
        case 11:
            return QStringLiteral("LssSetPriorityNoneFailed");
        case 13:
            return QStringLiteral("LssInternalErrorDuringExecution");
        case 14:
            return QStringLiteral("LssWriteResultToBlobFailed");
        case 15:
            return QStringLiteral("LssMismatchConfigurationsNotSupportedMorviDrivetype");
        case 111:
            return QStringLiteral("LssSetPriorityPrimaryFailed");
        case 170:
            return QStringLiteral("LssNoLogicalDriveResent");
        case 171:
            return QStringLiteral("LssTesselMismatchGuid");
        case 173:
            return QStringLiteral("LssUnableDeleteLogicalDrive");
        default:
            return INCORRECT_EXIT_CODE;
    }
}

// Writes the outcome into the entry and then stores the task list. When the index or one of the
// nested objects is missing, the entry is left alone but the list is stored all the same.
void CConfigureCommandExecutor::setTaskState(int index, const QString& messageId, int state)
{
    if (index >= 0 && index < m_taskSettings.size() && m_taskSettings.at(index)) {
        bool ok = false;
        const HSharedPtr properties = m_taskSettings.at(index)->getHIntent(QStringLiteral("Properties"), ok);
        const HSharedPtr results =
            ok && properties ? properties->getHIntent(QStringLiteral("TaskResults"), ok) : HSharedPtr();
        if (ok && results) {
            results->setString(QStringLiteral("MessageID"), messageId);
            // Every state other than Activated and Running is written as "Failed", so a new state
            // value needs its own branch here.
            results->setString(QStringLiteral("TaskState"), state == Activated ? QStringLiteral("Activated")
                                                            : state == Running ? QStringLiteral("Running")
                                                                               : QStringLiteral("Failed"));
        }
    }
    QString etag;
    // The whole list is written under one key, not just the changed entry, so m_taskSettings must
    // hold all tasks whenever a state is set.
    m_risInterface->setHIntentList(taskNamespace(), KEY_TASK_SETTINGS, m_taskSettings, etag);
    if (!m_serverSettings)
        m_risInterface->syncTaskSettings(index);
}
