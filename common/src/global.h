// CGlobal: the common static helpers and the process-wide data.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstddef>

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
};
