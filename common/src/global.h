// CGlobal: the common static helpers and the process-wide data.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QString>

class CLogger;

// The product version and the build string shown in log banners.
static const QString KIV_PRODUCT_VERSION = QStringLiteral("2.9.1.0");
static const QString KIV_MESSAGE_VERSION = QStringLiteral("2.9.1");
static const QString KIV_BUILD_STRING = QStringLiteral("2.9.1.0.QVTOOLS_SVN_BRANCH.QVTOOLS_SVN_VERSION.x64");
static const QString KIV_SHORT_NAME = QStringLiteral("kiv");

// Set by the management-processor probe; true in every running process.
extern bool isSupportedGeneration;

class CGlobal {
public:
    CGlobal();
    virtual ~CGlobal();
    virtual void abstractClass() = 0;  // never instantiated

    // Process-wide directories and flags
    static QDir logDirectory;
    static QDir workDirectory;
    static QDir legacyToolDirectory;
    static QDir applicationDirectory;
    static bool serviceProcess;
    static bool osVersion700;
    static bool gatherLogsAtExit;
    static QElapsedTimer stageTimer;

    static bool initDirectories(const QString& unused);
    static bool initWorkDirectory(const QString& unused);
    static bool tempPath(QString& path);
    static bool defaultTempPath(QString& path);
    static bool initLegacyToolDirectory();
    static bool isServiceProcess();

    // The process-wide logger and the path of the process log file
    static CLogger* globalLogger;
    static QString globalLogFile;
    static QString nextLogFileName(const QString& directory, const QString& baseName);
    static void initGlobalLogger(const QString& baseName);
    static void initLogging(const QString& baseName);
    static void destroyLogger();
    static void cleanUp();

    // Versions, message identifiers and text helpers
    static bool isNewerVersion(const QString& version);
    static bool isProductVersion(const QString& version);
    static int messageId(int messageCode, QString& messageId);
    static void maskUri(QString& uri);
    static bool stripEnclosing(QString& text, const QString& start, const QString& end);
    // A non-const text is stripped in place; any other gives back the stripped copy.
    static QString stripEnclosing(const QString& text, const QString& start, const QString& end);
    static void printToConsole(const QString& text, bool newline);
    static int sleepMs(int milliseconds);
    static QString readLineNoEcho(const QString& prompt, bool echo);
    static QString readPassword(const QString& prompt);
    static int readCharNoEcho();
    static void printWithTime(const QString& text);
    static void postApplicationEvent();

    // Files
    static bool readTextFile(QString& content, const QString& path);
    static bool writeTextFile(const QString& text, const QString& path);
    static bool removeFile(const QString& path);
};
