// CGlobal: the common static helpers and the process-wide data.
#pragma once

#include <sys/stat.h>
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>

class CLogger;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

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
    // A URL with a user and password becomes its scheme, the mask and what
    // follows its last "@" (text before the scheme dropped; the result
    // logged). maskUrls masks every such URL of a text in place, the rest of
    // the text kept, nothing logged.
    static void maskUri(QString& uri);
    static QString maskUrls(const QString& text);
    static bool stripEnclosing(QString& text, const QString& start, const QString& end);
    // A non-const text is stripped in place; any other gives back the stripped copy.
    static QString stripEnclosing(const QString& text, const QString& start, const QString& end);
    // Prints a text on standard output as CLogger::consoleText shows it.
    static void printToConsole(const QString& text, bool newline);
    static int sleepMs(int milliseconds);
    static QString readLineNoEcho(const QString& prompt, bool echo);
    static QString readPassword(const QString& prompt);
    static int readCharNoEcho();
    static void printWithTime(const QString& text);
    static void postApplicationEvent();

    // Database set-up: the pool on the tool's database, the tables of every
    // registered class, the database log file.
    static int initDatabase();

    // Files
    static bool readTextFile(QString& content, const QString& path);
    static bool writeTextFile(const QString& text, const QString& path);
    static bool removeFile(const QString& path);
    // Writes a file whole or not at all: a temporary file beside it (mode
    // 0600 unless another is given), flushed to disk and renamed over it, so
    // the file ends up with that mode whatever it was. Gives the error text on
    // failure; the temporary file is then gone.
    static bool replaceFile(const QString& path, const QByteArray& bytes, QString& error,
                            mode_t mode = S_IRUSR | S_IWUSR);
    // Opens a file the tool writes for itself (a log, a results file) for
    // writing, appended to or emptied: a regular file of this user with one
    // name only, mode 0600 (narrowed when found wider). A link or another
    // user's file at its place is never written through: it is removed and a
    // fresh file made (replaced says so). The descriptor, or -1 with the
    // reason.
    static int openPrivateFile(const QString& path, bool append, QString& error, bool* replaced = nullptr);
    // Every byte to the descriptor, writes interrupted by a signal repeated.
    static bool writeAll(int fd, const QByteArray& bytes);
    // Removes the temporary files that killed writers of replaceFile left in
    // the directory (regular files of this user, of their name pattern only,
    // whose writer has ended); the number removed.
    static int removeReplaceLeftovers(const QString& directory);

    // The crypto library, loaded at run time, and the AES and hex helpers.
    // Buffers returned here are new[] and owned by the caller.
    static QStringList cryptoLibraryDirectories;  // searched in this order
    static int findCryptoLibraries(QStringList& names);
    static int loadCryptoLibrary();
    static void unloadCryptoLibrary();
    static int encryptData(const QString& text, QString& cipherHex, const QString& keyHex);
    static bool encryptToHex(const QString& text, const QString& keyHex, QString& cipherHex, bool textIsHex);
    // With plainLength >= 0, a result of exactly that many bytes is taken whole
    // (no padding removed).
    static bool decryptFromHex(const QString& cipherHex, const QString& keyHex, QString& result,
                               bool resultAsHex, int plainLength = -1);
    static char* hexEncode(const unsigned char* bytes, int& length);
    static unsigned char* hexDecode(const char* text, int& length);
    static EVP_CIPHER_CTX* newCipherContext();
    static void freeCipherContext(EVP_CIPHER_CTX* context);
    // iv: the system's fixed IV unless one is given (tests only).
    static bool aes128EncryptInit(const unsigned char* key, EVP_CIPHER_CTX* context,
                                  const unsigned char* iv = nullptr);
    static bool aes256EncryptInit(const unsigned char* key, EVP_CIPHER_CTX* context,
                                  const unsigned char* iv = nullptr);
    static bool aes256DecryptInit(const unsigned char* key, EVP_CIPHER_CTX* context,
                                  const unsigned char* iv = nullptr);
    static unsigned char* evpEncrypt(EVP_CIPHER_CTX* context, const unsigned char* bytes, int& length);
    static unsigned char* evpDecrypt(EVP_CIPHER_CTX* context, const unsigned char* bytes, int& length);
    static bool encryptAes128(const unsigned char* plain, const QByteArray& keyHex, unsigned char*& out,
                              int& length);
    static bool encryptAes256(const unsigned char* plain, const QByteArray& keyHex, unsigned char*& out,
                              int& length);
    static bool decryptAes256(const unsigned char* cipher, const QByteArray& keyHex, unsigned char*& out,
                              int& length, int plainLength = -1);
    // True when the signature file holds a valid RSA/SHA-512 signature, by the
    // key in the PEM file, over its own binary part and the first 32 MiB of
    // the data file. publicKeyFormat: a SubjectPublicKeyInfo key, else PKCS #1.
    static bool verifyHasSignature(const QString& dataFile, const QString& signatureFile,
                                   const QString& publicKeyFile, bool publicKeyFormat);
    // Overwrites secret bytes before they are released.
    static void wipe(void* bytes, size_t size);
    static void wipe(QByteArray& bytes);
    static void wipe(QString& text);

    // In-memory secret scrambling and base64. Results are new[], owned by the caller.
    static char* encodeSecret(const char* secret);
    static char* decodeSecret(const char* text);
    static void releaseSecret(char* secret);  // wipes and releases a decoded secret
    static unsigned char randomNonZeroByte();
    static char* base64Encode(const unsigned char* bytes, size_t length);
    static int base64EncodeTo(char* out, size_t size, size_t* written, const unsigned char* bytes,
                              size_t length);
    static unsigned char* base64Decode(const char* text, size_t length, size_t* count);
    static int base64DecodeTo(unsigned char* out, size_t size, size_t* length, const char* text,
                              size_t textLength);

    // Processes and shell commands
    static unsigned int runSystemCommand(const QString& command, bool log);
    static bool execCommand(const QString& command, QByteArray& output);
    // The same rules as execCommand, for a program and its arguments without a shell.
    static bool execCommand(const QString& program, const QStringList& arguments, QByteArray& output);
    static bool runToFile(QString& command, QByteArray& output, const QString& outputFile, bool removeFile);
    // Runs a program with its arguments, no shell, its standard output and
    // error both into the file (opened with openPrivateFile: emptied, or
    // appended to; never written through a link), its input /dev/null and,
    // unless empty, in the working directory. The program's exit status (a
    // signal's end is 128 + the signal), or -1 with the reason when it did not
    // run (the file could not be opened, the directory is not one); a program
    // that cannot be started ends with 127, as a shell says it.
    static int runIntoFile(const QString& workingDirectory, const QString& program,
                           const QStringList& arguments, const QString& outputFile, bool append,
                           QString& error);
    static bool runProcess(const QString& workingDirectory, const QString& program,
                           const QStringList& arguments, QByteArray& output, int timeoutMs);
    static bool runProcessWithOutput(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, QByteArray& output,
                                     QByteArray& errorOutput, int timeoutMs);
    // A child ended by a signal gives 128 + the signal as its exit code, and
    // signalled (when given) says so: such a code is none of the program's.
    static bool runProcessWithTimeout(const QString& workingDirectory, const QString& program,
                                      const QStringList& arguments, QByteArray& output,
                                      QByteArray& errorOutput, int& exitCode, int timeoutMs,
                                      bool* signalled = nullptr);
    // As runProcessWithTimeout, with the update manager's input and root.
    // A run named ("Stage", "Deploy", "Verify") records its update manager
    // while it runs (CUpdateManagerProcess); a deploy's record stays until
    // the deploy clears it with its outcome.
    static bool runUpdateManager(const QString& workingDirectory, const QString& program,
                                 const QStringList& arguments, const QByteArray& input, QByteArray& output,
                                 QByteArray& errorOutput, int& exitCode, int timeoutMs,
                                 const QString& rootDirectory, bool newNaming,
                                 const QString& run = QString());
    static bool runProcessWithTerminal(const QString& workingDirectory, const QString& program,
                                       const QStringList& arguments, int timeoutMs);
    static bool startDetached(const QString& workingDirectory, const QString& program,
                              const QStringList& arguments, qint64* pid);
    static bool isProcessAlive(int pid);
    static void logHexBytes(const unsigned char* data, int length);
    // One word for /bin/sh: safe words stay as they are, anything else is single-quoted.
    static QString shellQuote(const QString& word);

    // Platform probes and service files
    static void detectManagementProcessor();
    static bool isZemVibInstalled();
    static bool getOsVersion(QString& osName, QString& version);
    static bool systemUptime(QDateTime& bootTime);
    static bool isProcessRunning(const QString& name);
    static bool isUpdateManagerServiceRunning();
    // True when the process with that id is the update manager: by the
    // tool's record of it when there is one (its start time and boot), else
    // root's process running the update manager (CUpdateManagerProcess). A
    // number recorded for the update manager may since have been given to
    // an unrelated process.
    static bool isUpdateManagerProcess(int pid);
    static bool findServiceProcesses(int& serviceCount, int& commandCount);
    static bool isServiceRunning();
    static bool freeDiskSpace(const QString& path, quint64& bytes);
    static bool isNewerComponentBuild(const QString& componentFile);
    static void resetComponentBuildCheck();
    static int readLOQVersion(const QString& stagingDirectory, QStringList& versions);
    static bool isRpmVersionSupported();
    static bool writeLinuxServicePidToFile();
    static bool readLinuxServicePidFromFile(int& pid);
    static void deleteLinuxServicePidFile();
    static bool closeStandardFds();
    static bool isOnDemandCommandRunning();
    // kind 0 (the service): takes the service's exclusive instance lock
    // ("kivservice.lock" in the log directory, held until the process ends
    // or releaseInstanceLock); true when another process holds it or it
    // cannot be taken safely. Any other kind: false.
    static bool isAnotherInstanceRunning(int kind);
    static int releaseInstanceLock();
    static int lockFileForConcurrency(int kind);
    static bool getServerGeneration(QString& generation);

    // Virtual-media devices and component packages
    static bool componentBundleAllowed;
    static bool readNonEmptyLines(const QString& path, QStringList& lines);
    static void findCdromDevices(QStringList& devices);
    static int findVirtualMediaDevice(QString& device);
    static int mountVirtualMedia(const QString& device);
    static bool unmountVirtualMedia(const QString& mountDirectory);
    static int mountIsoLoop(const QString& isoFile, const QString& mountDirectory);
    static int findComponentPackages(const QString& directory, QString& packageFile, int level);
    static int unzipFile(const QString& archive, const QString& destination);

    // Files and directories
    static bool copyFile(const QString& source, const QString& target, bool overwrite);
    static bool removeDirectory(const QString& path);
    static bool copyDirectory(const QString& source, const QString& target, const QStringList& nameFilters,
                              bool recursive, bool makeExecutable, bool removeSource,
                              const QStringList& exclusions, int timeoutMs);
    static bool recreateDirectory(const QString& path);
    static void directorySize(const QString& path, const QStringList& nameFilters, quint64* total);
    static bool mkpath(QDir& base, QString& path);
    static int readFileToBuffer(const QString& path, char** buffer, int* size);
    static QString lastPathComponent(const QString& path);
    static bool removeUpdateManagerTempDirectory(bool useFixedTempPath);
    static int findVmexeFile(const QString& directory, QString& fileName);

    // Directories the tool writes into, extracts into or runs programs from.
    // Every level of the path is a directory, never a link, owned by the
    // process's user (root) and not writable by group or others; a level
    // above the last that is writable by others only counts when it has the
    // sticky bit (as /tmp has). Missing levels are created with mode 0700
    // (unless create is false: then a missing level is refused). False with
    // the reason when a level is refused or cannot be made.
    static bool checkedDirectory(const QString& path, QString& error, bool create = true);
    // As checkedDirectory, and then everything in the directory is removed,
    // links never followed: a fixed work directory below a parent others
    // can write is never used as found.
    static bool freshDirectory(const QString& path, QString& error);
    // The update manager's temporary folder (QVLOQ in the temporary
    // directory), made ready for a run: one that is not a directory of the
    // process's user (root) that only it can write, or that holds a link, is
    // moved aside (QVLOQ.refused.PID.N, left as it is, nothing in it
    // followed), and the folder is made afresh (0700). path gets the folder; false with the reason when it
    // cannot be made so (the update manager must not run then).
    static bool updateManagerTempDirectory(QString& path, QString& error);
    // A regular file read whole, never through a link at its last level
    // (O_NOFOLLOW), and only when it holds at most maxBytes. False with the
    // reason.
    static bool readBoundedFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error);
    // What a log may show of an outside file that did not parse: its first
    // 200 characters, control characters escaped.
    static QString logExcerpt(const QByteArray& bytes);
    // The bounds of outside files by kind.
    static const qint64 kSettingsFileLimit = 1024 * 1024;  // a JSON install set or settings file
    static const qint64 kSignatureFileLimit = 64 * 1024;
    // An XML file of a bundle or of the update manager (a report names every
    // component of a bundle: a few MiB at most).
    static const qint64 kXmlFileLimit = 64 * 1024 * 1024;
    static const qint64 kRegistryFileLimit = 4 * 1024 * 1024;  // a message registry

    // Start-up and exit: the version directory and the offline log gathering
    // The gatherer that the service layer registers: (application directory,
    // Redfish flag, mini-ISO flag, staging directory, label) -> result code.
    using OfflineLogGatherer =
        std::function<int(const QString& applicationDirPath, bool isRedfish, bool miniIso,
                          const QString& directory, const QString& label)>;
    static void setOfflineLogGatherer(const OfflineLogGatherer& gatherer);
    static int createVersionDirectory();
    static void collectOfflineLogs(const QString& applicationDirPath, bool offline, bool isRedfish,
                                   bool miniIso);

    // The audit trail: the GUID that marks the tool's event-log records
    static QString auditTypeGuid();
};
