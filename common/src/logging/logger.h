// CLogger: the front object of the logger.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

class CLoggerPrivate;

class CLogger {
public:
    enum Level { Info = 0, Warning = 1, Error = 2, Debug = 3 };
    enum Style { TableStyle = 1, BlockStyle = 2, LineStyle = 3 };

    CLogger();
    CLogger(const QString& name, bool includeSourceLocation, int style);
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger&) = delete;
    ~CLogger();

    bool init();
    bool addLogFile(const QString& path, const QString& category);
    void removeLogFile(const QString& path);
    // One record. Line breaks and other control characters of the message
    // are written as escapes (see escaped), so that no text from outside
    // starts a line of its own; one line feed at the message's end stays
    // the blank line it has always given.
    void log(const QString& path, int level, const QByteArray& sourceFile, int line, const QString& message,
             int auditKind = 0);
    // One record of several lines, each line escaped as a message is: the
    // form of the tool's own blocks (an empty line holds one blank, so that
    // no line inside a record ever looks like a record's end).
    void logLines(const QString& path, int level, const QByteArray& sourceFile, int line,
                  const QStringList& lines, int auditKind = 0);
    // Hands the gathered audit text to the audit log; the audit log is made
    // here only when there is text to hand on.
    bool flush();
    void audit(const QString& message, int result, const QString& text, bool withSuffix, int destinations);

    static QString levelText(int level);
    // The text with its control characters written as C writes them (\n,
    // \r, \t; \xNN for the other C0 codes, DEL and the C1 codes; \uNNNN for
    // the line and paragraph separators). With maxCharacters of 0 or more
    // only that many characters of the text are taken, and "..." marks the
    // cut. A text without such characters comes back as it is, uncopied.
    static QString escaped(const QString& text, int maxCharacters = -1);
    // A text as the terminal or a file for people shows it: escaped as
    // above, only its line feeds kept, so that the tool's own texts of
    // several lines stay so and nothing else in them moves the cursor or
    // talks to the terminal (CGlobal::printToConsole shows every text so).
    // A value from outside that must not start a line of its own is put
    // into its text escaped() whole.
    static QString consoleText(const QString& text);
    // A name from outside (a file, a member, a package) as a log line or an
    // audit record shows it: cut to kLoggedNameCharacters, escaped.
    static const int kLoggedNameCharacters = 256;
    static QString loggedName(const QString& name);
    static QString loggedName(const QByteArray& utf8Name);
    // A warning written as a record after the banner of every log file
    // opened from now on (empty: none); set at start, before any logger.
    static void setBannerWarning(const QString& text);
    static QString bannerWarning();

    QString name() const { return m_name; }
    void setDebugEnabled(bool enabled) { m_debugEnabled = enabled; }
    bool isDebugEnabled() const { return m_debugEnabled; }
    void setStyle(int style) { m_style = style; }
    int style() const { return m_style; }
    void setColumnWidth(int index, int width);
    int columnWidth(int index) const;
    bool includesSourceLocation() const { return m_includeSourceLocation; }

    // The private part, for the audit trail and for tests; null before init().
    CLoggerPrivate* privatePart() const { return m_private; }

private:
    // One record of the message or of the lines.
    void write(const QString& path, int level, const QByteArray& sourceFile, int line, const QString* message,
               const QStringList* lines, int auditKind);

    QString m_name;
    bool m_includeSourceLocation;
    int m_style;
    int m_columnWidth[2];
    bool m_debugEnabled = false;
    CLoggerPrivate* m_private = nullptr;
    std::recursive_mutex m_mutex;
};

// Writes one record to the process log file of the process-wide logger;
// dropped when there is no logger.
void kivLog(int level, const char* sourceFile, int line, const QString& message, int auditKind = 0);
// The same for a record of several lines (CLogger::logLines).
void kivLogLines(int level, const char* sourceFile, int line, const QStringList& lines, int auditKind = 0);

#define KIV_LOG(level, message) kivLog((level), __FILE__, __LINE__, (message))
#define KIV_LOG_KIND(level, message, kind) kivLog((level), __FILE__, __LINE__, (message), (kind))
#define KIV_LOG_LINES(level, lines, kind) kivLogLines((level), __FILE__, __LINE__, (lines), (kind))
#define KIV_INFO(message) KIV_LOG(CLogger::Info, (message))
#define KIV_WARN(message) KIV_LOG(CLogger::Warning, (message))
#define KIV_ERROR(message) KIV_LOG(CLogger::Error, (message))
#define KIV_DEBUG(message) KIV_LOG(CLogger::Debug, (message))
