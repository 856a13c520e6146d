// CQVLOQAdapter: the version query with its security-state gate, and the run
// of the update manager with the progress follower beside it.
#include <QDir>
#include <QStringList>
#include <memory>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/risadapter.h"
#include "updatemanager/loqgranularupdate.h"
#include "updatemanager/qvloqadapter.h"

namespace {

const int kVersionTimeoutMs = 300000;
// Added to every run that gets as far as starting the follower, failed ones included.
const int kFollowerGraceMs = 30000;
const QString kProductWords = QStringLiteral("Braxel Manager");
const double kHighSecurityVersion = 8.1;

// The text up to its first zero byte.
QString untilZero(const QByteArray& bytes)
{
    // Without a zero byte indexOf gives -1 and the whole array is converted.
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

}  // namespace

// Stands before both starts of the update manager, the version query and the run itself. A refused
// folder means the program is not started at all.
bool CQVLOQAdapter::temporaryFolderReady()
{
    QString folder;
    QString reason;
    if (CGlobal::updateManagerTempDirectory(folder, reason))
        return true;
    KIV_ERROR(QStringLiteral("The update manager is not run: its temporary folder %1 is refused: %2")
                  .arg(folder, reason));
    return false;
}

// Runs the program with -v and takes the version from its output. "Braxel Manager 8.1.2" loses the
// 14 characters of the product words, leaves "8.1.2", and loqVersion becomes "8.1". The result is
// an execution error, one of two version mismatches or VersionAccepted.
int CQVLOQAdapter::getLOQVersion()
{
    if (!temporaryFolderReady())
        return newBinaryNames ? LOQExecutionError : QVLOQExecutionError;
    QByteArray output;
    if (!CGlobal::runProcess(workingDirectory(), executablePath(), QStringList(QStringLiteral("-v")), output,
                             kVersionTimeoutMs))
        return newBinaryNames ? LOQExecutionError : QVLOQExecutionError;

    QString text = QString::fromUtf8(output).trimmed();
    const int at = text.indexOf(kProductWords, 0, Qt::CaseInsensitive);
    // Drops whatever was printed before the product words, so that cutting their length below
    // lands on the version.
    if (at > 0)
        text = text.mid(at);
    text = text.trimmed().mid(kProductWords.size()).trimmed();
    KIV_INFO(QStringLiteral("LOQ version : %1").arg(text));

    // Keeping empty parts means the list has at least one element even for an empty text, so
    // taking the first is always valid.
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QString major = parts.first();
    QString minor;
    if (parts.size() >= 2) {
        minor = parts[1];
        // Only the first two parts are kept, as addTpmOptions compares with texts like "7.4". It
        // is set before the version is judged, so it also holds a refused one.
        loqVersion = major + QLatin1Char('.') + minor;
    }
    const int majorNumber = major.toInt(nullptr, 10);
    // The lowest accepted version is 7.4. The parts are compared as whole numbers, so 7.10 passes
    // and 7.3 does not; a major part that is no number reads as 0 and is refused.
    const bool accepted =
        !major.isEmpty() &&
        (majorNumber > 7 || (!minor.isEmpty() && majorNumber == 7 && minor.toInt(nullptr, 10) > 3));
    if (!accepted)
        return QVLOQVersionMismatch;
    return checkHighSecurityVersion() ? VersionAccepted : LOQVersionMismatchInHighSecurityMode;
}

// The higher floor applies only when the security state could be read and is not Production. In
// such a state 7.5 is refused although getLOQVersion had accepted it, and 8.1 passes.
bool CQVLOQAdapter::checkHighSecurityVersion()
{
    CRISAdapter* adapter = gateway();
    QString state;
    if (!adapter || adapter->getZemSecurityMode(state) != 0)
        return true;
    if (state.compare(QLatin1String("Production"), Qt::CaseInsensitive) == 0)
        return true;
    // An empty or unreadable version reads as 0.
    return loqVersion.toDouble() >= kHighSecurityVersion;
}

// Runs the program while a follower thread watches, and returns RunFailed if it could not be run,
// otherwise what validateCommandResponse makes of the exit status. The standard input is treated
// as a secret: its byte copy is wiped and its text masked in the logged output.
int CQVLOQAdapter::runQVLOQ(const QStringList& arguments, int timeoutMs, const QString& standardInput,
                            const QString& rootPath, const QString& run)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::runQVLOQ():%1\n").arg(traceText()));
    const QString program = executablePath();
    KIV_INFO(QStringLiteral("In runQVLOQ(); programName=%1 argList=%2")
                 .arg(program, CGlobal::maskUrls(arguments.join(QLatin1Char(' ')))));

    // Listed before the program starts, so the files this run creates are not among them.
    const QStringList preRunFiles =
        QDir(LOQ_LOG_DIRECTORY)
            .entryList(QStringList(LOQ_EXECUTION_DETAILS_PATTERN), QDir::Files | QDir::NoDotAndDotDot);
    // Checked before the follower exists, so that this early return leaves no thread behind.
    if (!temporaryFolderReady())
        return RunFailed;
    std::unique_ptr<CLoqGranularUpdate> follower(new CLoqGranularUpdate(preRunFiles, metadata));
    follower->start(QThread::InheritPriority);

    QByteArray input = standardInput.toLatin1();
    QByteArray output;
    QByteArray errorOutput;
    int exitStatus = 0;
    const bool ran =
        CGlobal::runUpdateManager(workingDirectory(), program, arguments, input, output, errorOutput,
                                  exitStatus, timeoutMs, rootPath, newBinaryNames, run);
    CGlobal::wipe(input);
    const int result = ran ? validateCommandResponse(exitStatus) : static_cast<int>(RunFailed);

    // Whatever the result: the follower's last check, then its end.
    follower->stop();
    CGlobal::sleepMs(kFollowerGraceMs);
    // The thread must have ended before reset destroys it; Qt aborts the process when a running
    // QThread is destroyed.
    follower->wait();
    follower.reset();

    // The update manager's output, line by line in one record.
    KIV_LOG_LINES(CLogger::Info,
                  QStringLiteral("output = [%1] error = [%2]")
                      .arg(maskedOutput(output, standardInput), maskedOutput(errorOutput, standardInput))
                      .split(QLatin1Char('\n')),
                  0);
    return result;
}

// Makes program output fit for the log: cut at the first zero byte, then the key and the password
// masked, then the URLs.
QString CQVLOQAdapter::maskedOutput(const QByteArray& bytes, const QString& key) const
{
    QString text = untilZero(bytes);
    QString userName;
    QString password;
    if (CRISAdapter* adapter = gateway())
        adapter->getZemCredentials(userName, password);
    // The test for empty is needed here and for the password: replacing an empty text would insert
    // the mask between all the characters.
    if (!key.isEmpty())
        text.replace(key, URI_CREDENTIALS_MASK);
    if (!password.isEmpty())
        text.replace(password, URI_CREDENTIALS_MASK);
    CGlobal::wipe(userName);
    CGlobal::wipe(password);
    return CGlobal::maskUrls(text);
}
