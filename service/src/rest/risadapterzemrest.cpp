// CRISAdapter's command-line road: the management processor's REST tool run
// as a child process, its printed output read back onto the REST result scale.
#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstring>

#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/processwait.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"

namespace {

// Counts the first run too: 2 means one retry.
const int kToolAttempts = 2;
const int kToolRetryWaitMs = 9000;
// Ten minutes for each run of the tool, the login in createToolSession() included.
const int kToolTimeoutMs = 600000;
const int kAuditKindService = 7;
const QString kProviderArgument = QStringLiteral("--providerid=KIV-PROVIDER");
// Kept as text because it is compared with the digits captured from the output, without a
// conversion.
const QString kToolCodeBusy = QStringLiteral("75");
const int kResultToolBusy = 110;
// Retried like a server error, though no status maps onto it.
const int kResultRetried = 24;

bool isVerb(const QString& verb, const QString& word)
{
    return verb.compare(word, Qt::CaseInsensitive) == 0;
}

// Verbs whose target is a list of arguments rather than a URI.
bool takesArgumentList(const QString& verb)
{
    return isVerb(verb, REST_OP_BLOB) || isVerb(verb, REST_OP_DOWNLOAD_COMPONENT);
}

// OtherStatus is listed, so an argument-list verb whose return code is missing or not 0 is tried
// again. kResultToolBusy is not listed: a busy tool is reported to the caller.
bool isRetried(int result)
{
    return result == CRedfishLib::ServerError || result == CRedfishLib::Unauthorized ||
           result == CRedfishLib::NoJsonObject || result == kResultRetried ||
           result == CRedfishLib::OtherStatus;
}

// The tool's output as the log may show it: nothing of a line after
// "X-Auth-Token:", and the session tokens nowhere.
QString forLog(const QByteArray& bytes, const QStringList& tokens)
{
    static const QRegularExpression tokenField(QStringLiteral("(X-Auth-Token:)[^\\r\\n]*"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromUtf8(bytes);
    // The field name stays and the rest of its line goes: "X-Auth-Token: abc" becomes
    // "X-Auth-Token:". The loop below then masks tokens printed anywhere else.
    text.replace(tokenField, QStringLiteral("\\1"));
    for (const QString& token : tokens) {
        // Replacing an empty string would put the mask between all characters of the text.
        if (!token.isEmpty())
            text.replace(token, URI_CREDENTIALS_MASK);
    }
    return text;
}

// Writes a new file only its owner can read; an existing name is refused.
bool writePrivateFile(const QString& path, const QByteArray& content)
{
    // O_EXCL makes an existing name an error and O_NOFOLLOW refuses a symbolic link. O_CLOEXEC
    // keeps the descriptor out of the child processes.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        KIV_ERROR(QStringLiteral("Unable to create the payload file %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    qint64 written = 0;
    while (written < content.size()) {
        // write() may take only a part, so each pass continues at the first byte not yet written.
        // An interrupted call is repeated; any other failure ends the loop with written short of
        // the size.
        const ssize_t n =
            ::write(fd, content.constData() + written, static_cast<size_t>(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // A write error can show up as late as close(), so a failed close counts as a failed file even
    // when all bytes were taken.
    const bool closed = ::close(fd) == 0;
    if (written != content.size() || !closed) {
        KIV_ERROR(QStringLiteral("Unable to write the payload file %1").arg(path));
        return false;
    }
    return true;
}

// Removes the payload file when the login ends, whichever way.
class PayloadFile {
public:
    explicit PayloadFile(const QString& path) : m_path(path) {}
    ~PayloadFile() { ::unlink(QFile::encodeName(m_path).constData()); }
    // A copy would remove the file when it is destroyed, while the tool may still have to read it.
    PayloadFile(const PayloadFile&) = delete;
    PayloadFile& operator=(const PayloadFile&) = delete;

private:
    QString m_path;
};

}  // namespace

// The name carries the time down to the millisecond and the kind of process, so that the service
// and a command run by hand do not meet on one name: 14:07:09 and 42 ms in the service gives
// "..._14-07-09-42_service.txt". writePrivateFile() refuses a name that is taken.
QString CRISAdapter::payloadFileName(const QString& directory) const
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString name =
        QStringLiteral("JsonPayload_%1_%2_%3.txt")
            .arg(now.toString(QStringLiteral("dd-MM-yyyy")), now.toString(QStringLiteral("hh-mm-ss-z")),
                 CGlobal::isServiceProcess() ? QStringLiteral("service") : QStringLiteral("ondemand"));
    return QDir(directory).filePath(name);
}

// Turns the printed output into a REST result. The busy code is looked for first, whatever the
// verb. Argument-list verbs are then judged by the return code line, the others by the first three
// digits in square brackets: "[404]" passes 404 on to CRedfishLib::validateOutput().
int CRISAdapter::validateToolOutput(const QString& verb, const QByteArray& output) const
{
    static const QRegularExpression codeLine(QStringLiteral("ZEMREST return code: (\\d+)"));
    static const QRegularExpression statusField(QStringLiteral("\\[([0-9]{3})\\]"));
    const QString text = QString::fromUtf8(output);
    const QString code = codeLine.match(text).captured(1);
    if (code == kToolCodeBusy)
        return kResultToolBusy;
    if (takesArgumentList(verb))
        return code == QLatin1String("0") ? CRedfishLib::Success : CRedfishLib::OtherStatus;
    const QString status = statusField.match(text).captured(1);
    // Without a bracketed status the captured text is empty and toInt() gives 0, so
    // validateOutput() is called with status 0.
    return CRedfishLib::validateOutput(verb, status.toInt(), output);
}

// Logs in through the tool: the login request goes into a private file, the tool posts it, and the
// token and the session location are read from the printed headers. Returns 0 once the location is
// known, otherwise 1.
int CRISAdapter::createToolSession()
{
    const QString path = payloadFileName(m_applicationDirectory);
    // Declared before the file is written, so every return below removes it, also after a partial
    // write. It must live until the tool has ended, because the tool reads the file.
    PayloadFile removal(path);

    QString userName;
    QString password;
    getZemCredentials(userName, password);
    CHIntent body;
    // When either credential is missing, both are sent as a single space, so the request keeps its
    // two members.
    if (userName.isEmpty() || password.isEmpty()) {
        body.setString(QStringLiteral("UserName"), QStringLiteral(" "));
        body.setString(QStringLiteral("Password"), QStringLiteral(" "));
    } else {
        body.setString(QStringLiteral("UserName"), userName);
        body.setString(QStringLiteral("Password"), password);
    }
    CGlobal::wipe(userName);
    CGlobal::wipe(password);
    CHIntent payload;
    payload.setString(QStringLiteral("path"), m_uriSessions);
    payload.setHIntent(QStringLiteral("body"), &body, true);
    QString json = payload.toJson();
    QByteArray content = json.toUtf8();
    CGlobal::wipe(json);
    // The outcome is kept rather than tested at once, so that content is wiped on the failure path
    // too.
    const bool written = writePrivateFile(path, content);
    CGlobal::wipe(content);
    if (!written)
        return 1;

    QStringList arguments = {QStringLiteral("--nologo"), REST_OP_POST, path, QStringLiteral("--getheaders"),
                             QStringLiteral("--service")};
    // Logged before the user name and password are appended; moving it below them would put both
    // into the log.
    KIV_INFO(QStringLiteral("Running qvrest command with: %1").arg(arguments.join(QLatin1Char(' '))));
    if (!m_userName.isEmpty() && !m_password.isEmpty())
        arguments << QStringLiteral("-u") << m_userName << QStringLiteral("-p") << m_password
                  << QStringLiteral("--enc");

    QByteArray output;
    QByteArray errorOutput;
    if (m_restToolPath.isEmpty() ||
        !CGlobal::runProcessWithOutput(m_restToolDirectory, m_restToolPath, arguments, output, errorOutput,
                                       kToolTimeoutMs)) {
        KIV_WARN(QStringLiteral("Failed to execute qvrest command"));
        return 1;
    }
    // The tool may print other text ahead of the headers, so parsing starts at the first brace.
    const int brace = output.indexOf('{');
    if (brace < 0)
        return 1;
    const HSharedPtr headers = CHIntent::fromJsonText(QString::fromUtf8(output.mid(brace)));
    if (!headers)
        return 1;

    bool ok = false;
    m_zemsessionid = headers->getString(QStringLiteral("x-auth-token"), ok);
    KIV_INFO(ok ? QStringLiteral("Setting the m_zemsessionid success")
                : QStringLiteral("Setting the m_zemsessionid failed"));
    const QString location = headers->getString(QStringLiteral("location"), ok);
    if (!ok) {
        KIV_INFO(QStringLiteral("Session location setting failed"));
        return 1;
    }
    m_sessionLocation = location;
    KIV_INFO(QStringLiteral("Session location is : %1").arg(m_sessionLocation));
    return 0;
}

// Runs one REST command through the tool, at most twice, under the lock. Returns 1 when the lock
// cannot be had, otherwise the result of the last run that could be judged. output holds what the
// last attempt printed.
int CRISAdapter::runToolCommand(const QString& verb, const QString& target, QByteArray& output,
                                bool binaryFile)
{
    if (lock() != 0) {
        KIV_ERROR(QStringLiteral("Unable to lock zemrest.lock"));
        return 1;
    }
    // Stands until a run has been judged, so a tool that could not be started gives Failure.
    int result = CRedfishLib::Failure;
    int wait = kToolRetryWaitMs;
    for (int attempt = 1; attempt <= kToolAttempts; ++attempt) {
        output.clear();
        QByteArray errorOutput;
        // The outcome is not tested: when the login fails and no token is held, the command still
        // goes out, only without --sessionid.
        if (m_zemsessionid.isEmpty())
            createToolSession();

        QStringList arguments = {QStringLiteral("-v"), QStringLiteral("--nologo")};
        if (attempt > 1)
            arguments << QStringLiteral("-d");
        arguments << verb;
        if (takesArgumentList(verb)) {
            if (target.contains(QLatin1Char(' ')))
                arguments << target.split(QLatin1Char(' '));
            if (isVerb(verb, REST_OP_BLOB) && binaryFile)
                arguments << QStringLiteral("--binfile");
        } else {
            arguments << target << QStringLiteral("--getheaders") << QStringLiteral("--response")
                      << QStringLiteral("--service");
        }
        // Only commands that change something name the provider; a GET and the argument-list verbs
        // go without it.
        if (!isVerb(verb, REST_OP_GET) && !takesArgumentList(verb))
            arguments << kProviderArgument;

        // Logged before the credentials and the token join the arguments.
        KIV_INFO(QStringLiteral("Running qvrest command with: %1").arg(arguments.join(QLatin1Char(' '))));
        if (!m_userName.isEmpty() && !m_password.isEmpty())
            arguments << QStringLiteral("-u") << m_userName << QStringLiteral("-p") << m_password
                      << QStringLiteral("--enc");
        // Copied because a new login further down can replace the member. The log then has to mask
        // both the token this run used and the new one.
        const QString token = m_zemsessionid;
        if (!takesArgumentList(verb) && !token.isEmpty())
            arguments << QStringLiteral("--sessionid=") + token;

        if (m_restToolPath.isEmpty() ||
            !CGlobal::runProcessWithOutput(m_restToolDirectory, m_restToolPath, arguments, output,
                                           errorOutput, kToolTimeoutMs)) {
            KIV_WARN(QStringLiteral("Failed to execute qvrest command"));
        } else {
            result = validateToolOutput(verb, output);
            const QString text = QString::fromUtf8(output);
            // Checked before the result, so a successful command also renews an expired session
            // for the next one. After a failure the new token serves the second attempt, if there
            // is one.
            if (text.contains(QLatin1String("AutoLogin"), Qt::CaseInsensitive) ||
                text.contains(QLatin1String("Current session has expired or is invalid"),
                              Qt::CaseInsensitive)) {
                KIV_INFO(QStringLiteral("AutoLogin is detected. KIV will now explicitly login to Zem"));
                if (createToolSession() == 0)
                    KIV_INFO(QStringLiteral("Zem login successful"));
                else
                    KIV_ERROR(QStringLiteral("Failed to create session to Zem"));
            }
            if (result == CRedfishLib::Success)
                break;
            if (!output.isEmpty()) {
                const QStringList tokens = {token, m_zemsessionid};
                KIV_INFO(QStringLiteral("Debug output from qvrest: %1").arg(forLog(output, tokens)));
                KIV_INFO(QStringLiteral("Error from qvrest: %1").arg(forLog(errorOutput, tokens)));
            }
        }
        // The last attempt leaves here without waiting, and so does a result that a repeat would
        // not change.
        if (!isRetried(result) || attempt == kToolAttempts)
            break;
        KIV_LOG_KIND(CLogger::Info, QStringLiteral("Retrying qvrest operation"), kAuditKindService);
        CProcessWait::delay(wait);
        // Has an effect only with more than two attempts: with three, the waits would be 9 and 18
        // seconds. As it stands, one wait of 9 seconds occurs, with the lock held.
        wait *= 2;
    }
    // All ways out of the loop are breaks, so the lock is released here once. A return added
    // inside the loop would keep it.
    unlock();
    return result;
}
