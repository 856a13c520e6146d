/*
 * Filters log records, adds source location and time, and passes them to CLoggerPrivate, which
 * does the writing. The kivLog functions feed the process-wide logger, and log() and logLines()
 * meet in write(). The private part exists only after init(); before that, records and audits are
 * dropped and files are refused. One recursive mutex guards the private part, so code reached from
 * inside a call can log again on the same thread. The static text functions use no logger object
 * and make outside text fit for a log line or a terminal.
 */
#include "logging/logger.h"

#include <QDateTime>

#include "logging/loggerprivate.h"
#include "platform/global.h"

CLogger::CLogger() : CLogger(QStringLiteral("General"), true, LineStyle) {}

CLogger::CLogger(const QString& name, bool includeSourceLocation, int style)
    : m_name(name), m_includeSourceLocation(includeSourceLocation), m_style(style), m_columnWidth{33, 90}
{
}

// Only settings are copied. The private part and its log files stay with the source, so the copy
// writes nothing until its own init().
CLogger::CLogger(const CLogger& other)
    : m_name(other.m_name),
      m_includeSourceLocation(true),
      m_style(other.m_style),
      m_columnWidth{other.m_columnWidth[0], other.m_columnWidth[1]},
      m_debugEnabled(other.m_debugEnabled)
{
}

CLogger::~CLogger()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The private part closes the files before it destroys the audit log.
    CLoggerPrivate* part = m_private;
    // Cleared before the delete, so that a record logged during the teardown, such as the one from
    // CAuditLog::cleanup(), is dropped and does not reach a half-destroyed object.
    m_private = nullptr;
    delete part;
}

// May be called again: the private part is kept and only gets the current settings. setStyle() and
// setColumnWidth() change just this object, so their values take effect through this call.
bool CLogger::init()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_private)
        m_private = new CLoggerPrivate;
    m_private->setColumnWidths(m_columnWidth[0], m_columnWidth[1]);
    m_private->setStyle(m_style);
    return true;
}

bool CLogger::addLogFile(const QString& path, const QString& category)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A path that is already in use is refused, not opened a second time.
    if (path.isEmpty() || !m_private || m_private->hasFile(path))
        return false;
    return m_private->addFile(path, category);
}

void CLogger::removeLogFile(const QString& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_private)
        m_private->removeFile(path);
}

void CLogger::log(const QString& path, int level, const QByteArray& sourceFile, int line,
                  const QString& message, int auditKind)
{
    write(path, level, sourceFile, line, &message, nullptr, auditKind);
}

void CLogger::logLines(const QString& path, int level, const QByteArray& sourceFile, int line,
                       const QStringList& lines, int auditKind)
{
    write(path, level, sourceFile, line, nullptr, &lines, auditKind);
}

// Exactly one of message and lines is non-null, and it picks the form of the record.
void CLogger::write(const QString& path, int level, const QByteArray& sourceFile, int line,
                    const QString* message, const QStringList* lines, int auditKind)
{
    if (level == Debug && !m_debugEnabled)
        return;
    int kind = auditKind;
    // Warnings and errors without a kind of their own get kind 7, so they carry an audit kind too;
    // other levels keep 0.
    if (kind == 0 && (level == Warning || level == Error))
        kind = 7;

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_private)
        return;
    QString location;
    if (m_includeSourceLocation) {
        const int nul = sourceFile.indexOf('\0');
        const QString file = QString::fromUtf8(nul < 0 ? sourceFile : sourceFile.left(nul));
        location = QStringLiteral("%1:%2").arg(file.section(QLatin1Char('/'), -1)).arg(line);
    }
    // Taken under the lock, so that records are stamped in the order in which they are written.
    const QDateTime now = QDateTime::currentDateTime();
    if (message)
        m_private->writeRecord(path, level, location, now, *message, kind);
    else
        m_private->writeLines(path, level, location, now, *lines, kind);
}

// True means only that there was a private part to flush; it does not tell whether the audit text
// arrived.
bool CLogger::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_private)
        return false;
    m_private->flushAudit();
    return true;
}

void CLogger::audit(const QString& message, int result, const QString& text, bool withSuffix,
                    int destinations)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_private)
        return;
    // Has to come first, since the audit log is made on demand and may not exist yet.
    m_private->ensureAuditLog();
    m_private->audit(message, result, text, withSuffix, destinations);
}

namespace {
QString& bannerWarningText()
{
    // A local static is built at first use, so the text can be set during static initialisation
    // too. No lock guards it.
    static QString text;
    return text;
}
}  // namespace

void CLogger::setBannerWarning(const QString& text)
{
    bannerWarningText() = text;
}

QString CLogger::bannerWarning()
{
    return bannerWarningText();
}

namespace {

// The escaping of escaped() and consoleText(): with keepLineFeeds the line
// feeds stay as they are, every other control character is escaped.
QString escapedText(const QString& text, int maxCharacters, bool keepLineFeeds)
{
    // A negative limit takes the whole text. The limit counts UTF-16 units before escaping, so the
    // result can be longer: 256 escape characters (0x1b) become 1024.
    const int taken = maxCharacters < 0 ? text.size() : qMin(text.size(), maxCharacters);
    const QChar* const begin = text.constData();
    auto special = [keepLineFeeds](ushort c) {
        return (c < 0x20 && !(keepLineFeeds && c == '\n')) || c == 0x7f || (c >= 0x80 && c < 0xa0) ||
               c == 0x2028 || c == 0x2029;
    };
    int first = 0;
    while (first < taken && !special(begin[first].unicode()))
        ++first;
    // Compared with the full size, not with taken, so a text that was cut goes on to get its "..."
    // even if it needs no escapes.
    if (first == text.size())
        return text;
    QString out;
    out.reserve(taken + 16);
    out.append(begin, first);
    static const char digits[] = "0123456789abcdef";
    for (int i = first; i < taken; ++i) {
        const ushort c = begin[i].unicode();
        if (!special(c)) {
            out.append(begin[i]);
            continue;
        }
        out.append(QLatin1Char('\\'));
        if (c == '\n') {
            out.append(QLatin1Char('n'));
        } else if (c == '\r') {
            out.append(QLatin1Char('r'));
        } else if (c == '\t') {
            out.append(QLatin1Char('t'));
        } else if (c < 0x100) {
            out.append(QLatin1Char('x'));
            out.append(QLatin1Char(digits[c >> 4]));
            out.append(QLatin1Char(digits[c & 0xf]));
        } else {
            out.append(QLatin1Char('u'));
            for (int shift = 12; shift >= 0; shift -= 4)
                out.append(QLatin1Char(digits[(c >> shift) & 0xf]));
        }
    }
    if (taken < text.size())
        out.append(QLatin1String("..."));
    return out;
}

}  // namespace

QString CLogger::escaped(const QString& text, int maxCharacters)
{
    return escapedText(text, maxCharacters, false);
}

QString CLogger::consoleText(const QString& text)
{
    return escapedText(text, -1, true);
}

QString CLogger::loggedName(const QString& name)
{
    return escaped(name, kLoggedNameCharacters);
}

QString CLogger::loggedName(const QByteArray& utf8Name)
{
    // A character takes at most four bytes, so the first bytes give more
    // characters than are shown: the rest is never decoded.
    const int room = kLoggedNameCharacters * 4 + 4;
    // The room is 1028 bytes, four more than 256 characters can need, so a longer name still
    // decodes to over 256 and gets its "...". A character broken at the byte limit lies beyond the
    // part that is shown.
    return loggedName(QString::fromUtf8(utf8Name.constData(), qMin(utf8Name.size(), room)));
}

QString CLogger::levelText(int level)
{
    switch (level) {
        case Info:
            return QStringLiteral("[INFO]");
        case Warning:
            return QStringLiteral("[WARN]");
        case Error:
            return QStringLiteral("[ERROR]");
        case Debug:
            return QStringLiteral("[DEBUG]");
        default:
            return QStringLiteral("UNKNOWN");
    }
}

// An index other than 0 or 1 is ignored here, and columnWidth() answers 0 for it.
void CLogger::setColumnWidth(int index, int width)
{
    if (index == 0 || index == 1)
        m_columnWidth[index] = width;
}

int CLogger::columnWidth(int index) const
{
    return (index == 0 || index == 1) ? m_columnWidth[index] : 0;
}

void kivLog(int level, const char* sourceFile, int line, const QString& message, int auditKind)
{
    // The pointer is read once, so the test and the call use the same logger. Nothing here keeps
    // that logger alive during the call.
    if (CLogger* logger = CGlobal::globalLogger)
        logger->log(CGlobal::globalLogFile, level, QByteArray(sourceFile), line, message, auditKind);
}

void kivLogLines(int level, const char* sourceFile, int line, const QStringList& lines, int auditKind)
{
    if (CLogger* logger = CGlobal::globalLogger)
        logger->logLines(CGlobal::globalLogFile, level, QByteArray(sourceFile), line, lines, auditKind);
}
