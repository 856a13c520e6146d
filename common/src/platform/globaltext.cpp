// CGlobal: versions, message identifiers and text and console helpers.
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEvent>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTime>

#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>

#include "base/urlmask.h"

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "platform/messageidtext.h"

namespace {

struct VersionParts {
    int major = 0;
    int minor = 0;
    int submajor = 0;
};

// A field that is not a decimal number as a whole counts as 0: "9b", an empty field and a value
// beyond int all give 0.
int numberOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Fields that are absent stay 0 and those after the third are ignored. Only the third is cut at
// its first dash: "2.9.1-5" gives 2, 9, 1, while "2.9-5" gives 2, 0, 0 because "9-5" is no number.
VersionParts parseVersion(const QString& version)
{
    VersionParts parts;
    const QStringList fields = version.split(QLatin1Char('.'));
    if (fields.size() > 0)
        parts.major = numberOrZero(fields[0]);
    if (fields.size() > 1)
        parts.minor = numberOrZero(fields[1]);
    if (fields.size() > 2)
        parts.submajor = numberOrZero(fields[2].section(QLatin1Char('-'), 0, 0));
    return parts;
}

}  // namespace

// Compares field by field with 2.9.1, and the first field that differs decides. "2.10.0" is newer
// because 10 > 9 as numbers; "2.9.1-7" is not, as the suffix is dropped. isProductVersion holds
// the same three literals, so the two must change together.
bool CGlobal::isNewerVersion(const QString& version)
{
    const VersionParts v = parseVersion(version);
    KIV_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(v.major).arg(v.minor).arg(v.submajor));
    if (v.major != 2)
        return v.major > 2;
    if (v.minor != 9)
        return v.minor > 9;
    return v.submajor > 1;
}

bool CGlobal::isProductVersion(const QString& version)
{
    const VersionParts v = parseVersion(version);
    return v.major == 2 && v.minor == 9 && v.submajor == 1;
}

// The result is 0 for any code. A code the table does not hold shows only in the text, which then
// ends with the second dot.
int CGlobal::messageId(int messageCode, QString& messageId)
{
    messageId = KIV_SHORT_NAME.toUpper() + QLatin1Char('.') + KIV_MESSAGE_VERSION + QLatin1Char('.') +
                messageIdText(messageCode);
    return 0;
}

// The reported offset becomes the new start of uri, so whatever stood ahead of it is dropped. With
// npos, uri stays as it was and nothing is logged.
void CGlobal::maskUri(QString& uri)
{
    size_t first = 0;
    const std::string masked = qvsrv::MaskUrlCredentials(uri.toStdString(), &first);
    if (first == std::string::npos)
        return;
    uri = QString::fromStdString(masked.substr(first));
    KIV_INFO(QStringLiteral("the masked uri is : %1").arg(uri));
}

// Unlike maskUri, this keeps the whole text, including what stands ahead of a URL.
QString CGlobal::maskUrls(const QString& text)
{
    return QString::fromStdString(qvsrv::MaskUrlCredentials(text.toStdString()));
}

// The marks need not stand at the ends: the last end mark and the first start mark go wherever
// they are, so "x[a]y" becomes "xay". The end mark goes first; where both marks are the same, a
// lone one is therefore removed just once. False means that nothing but white space was left.
bool CGlobal::stripEnclosing(QString& text, const QString& start, const QString& end)
{
    const int endAt = text.lastIndexOf(end);
    if (endAt >= 0)
        text.remove(endAt, end.size());
    const int startAt = text.indexOf(start);
    if (startAt >= 0)
        text.remove(startAt, start.size());
    text = text.trimmed();
    return !text.isEmpty();
}

QString CGlobal::stripEnclosing(const QString& text, const QString& start, const QString& end)
{
    QString copy = text;
    stripEnclosing(copy, start, end);
    return copy;
}

void CGlobal::printToConsole(const QString& text, bool newline)
{
    // Texts from outside reach the terminal inside the tool's texts: no
    // control character but the tool's own line feeds is written raw.
    const QByteArray bytes = CLogger::consoleText(text).toUtf8();
    // The text is an argument and not the format, so a percent sign in it is printed as it stands.
    std::printf(newline ? "%s\n" : "%s", bytes.constData());
    // This acts on the whole process: later fromLocal8Bit and toLocal8Bit calls convert as UTF-8.
    // The bytes printed above do not depend on it.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

// nanosleep wants the nanoseconds below one second, hence the split: 1500 gives 1 s and 500000000
// ns. The result is -1 when a signal cuts the sleep short, and the rest is not slept; a negative
// time also gives -1.
int CGlobal::sleepMs(int milliseconds)
{
    struct timespec duration;
    duration.tv_sec = milliseconds / 1000;
    duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return nanosleep(&duration, nullptr);
}

namespace {

// Keeps the terminal on standard input out of line mode and echo from before a
// prompt is shown until its line is read, so that nothing typed after the
// prompt appeared is echoed; a signal that ends the program meanwhile restores
// the terminal first.
struct termios g_lineSaved;
// The position in this list is also the index into m_caught and m_previous, which take their size
// from it.
const int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs as a signal handler, so it keeps to async-signal-safe calls and finds the saved settings in
// a global. The default action is put back before the signal is raised again, so that the process
// ends by that signal and its parent sees this.
void restoreTerminalAndRaise(int signalNumber)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_lineSaved);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Only one object may exist at a time, because g_lineSaved is shared: a second one would save the
// changed mode as the one to restore.
class NoEchoLine {
public:
    NoEchoLine()
    {
        // Fails when standard input is a pipe or a file; the object then changes nothing and its
        // destructor does nothing.
        if (tcgetattr(STDIN_FILENO, &g_lineSaved) != 0)
            return;
        m_terminal = true;
        struct sigaction restore = {};
        restore.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&restore.sa_mask);
        // Only a signal that would end the program by default is caught; an
        // ignored or handled one is left as it is.
        for (size_t i = 0; i < std::size(kRestoredSignals); ++i)
            m_caught[i] = sigaction(kRestoredSignals[i], nullptr, &m_previous[i]) == 0 &&
                          (m_previous[i].sa_flags & SA_SIGINFO) == 0 && m_previous[i].sa_handler == SIG_DFL &&
                          sigaction(kRestoredSignals[i], &restore, nullptr) == 0;
        // The mode changes only after the handlers are in place, so a signal in between finds
        // settings it can restore. ISIG stays set, so Ctrl-C still raises SIGINT.
        struct termios raw = g_lineSaved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~NoEchoLine()
    {
        if (!m_terminal)
            return;
        // The terminal comes first and the handlers after it: a signal between the two steps
        // merely restores the same settings again.
        tcsetattr(STDIN_FILENO, TCSANOW, &g_lineSaved);
        for (size_t i = 0; i < std::size(kRestoredSignals); ++i)
            if (m_caught[i])
                sigaction(kRestoredSignals[i], &m_previous[i], nullptr);
    }
    NoEchoLine(const NoEchoLine&) = delete;
    NoEchoLine& operator=(const NoEchoLine&) = delete;

private:
    bool m_terminal = false;
    bool m_caught[std::size(kRestoredSignals)] = {};
    struct sigaction m_previous[std::size(kRestoredSignals)] = {};
};

}  // namespace

int CGlobal::readCharNoEcho()
{
    struct termios saved;
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    const int c = std::getchar();
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return c;
}

// With line mode off the terminal no longer edits the line, so erasing and the optional echo are
// done here byte by byte. End of input ends the line as Enter does, and the caller cannot tell the
// two apart.
QString CGlobal::readLineNoEcho(const QString& prompt, bool echo)
{
    const NoEchoLine noEcho;
    printToConsole(prompt, true);
    std::fflush(stdout);
    QByteArray collected;
    for (;;) {
        const int c = std::getchar();
        if (c == '\n' || c == EOF)
            break;
        // 127 is DEL, which terminals commonly send for the backspace key. On an empty line it is
        // swallowed, so the prompt is not erased.
        if (c == 127) {
            if (collected.isEmpty())
                continue;
            // Remove one whole UTF-8 character: its continuation bytes, then its lead byte.
            while (!collected.isEmpty() && (static_cast<unsigned char>(collected.back()) & 0xC0) == 0x80)
                collected.chop(1);
            // For "é", the bytes C3 A9, the loop took A9 and this takes C3.
            collected.chop(1);
            if (echo) {
                std::fputs("\b \b", stdout);
                std::fflush(stdout);
            }
            continue;
        }
        collected.append(static_cast<char>(c));
        if (echo) {
            std::putchar(c);
            std::fflush(stdout);
        }
    }
    // The Enter that ended the line was not echoed, so the cursor is moved on here.
    std::putchar('\n');
    std::fflush(stdout);
    // A NUL byte ends the text: what was typed after it is dropped.
    const int nul = collected.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? collected : collected.left(nul));
}

// White space around the typed text is not part of the result.
QString CGlobal::readPassword(const QString& prompt)
{
    return readLineNoEcho(prompt.isEmpty() ? QStringLiteral("Password: ") : prompt, false).trimmed();
}

void CGlobal::printWithTime(const QString& text)
{
    printToConsole(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + text, true);
}

// The event queue owns the posted event and deletes it after delivery. Without an application
// object nothing is posted.
void CGlobal::postApplicationEvent()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(static_cast<QEvent::Type>(192)), Qt::NormalEventPriority);
}
