/*
 * Carries REST calls to the management processor, one process at a time, through a client built on
 * demand. An exchange takes the file lock, gets the client from ensureClient, makes the call and
 * unlocks; the calls with a retry loop stay locked through their waits. The lock is not counted,
 * so a method that holds it must release it before calling another that locks. Uploads of
 * registries and schemas run through putCompressedResource, other resource calls through
 * executeRESTCallWithRetry. Client, lock descriptor and crypto object are shared between copies of
 * an adapter, while the failure flag and the last error identifier belong to the process.
 */
#include "rest/risadapter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/redfishlib.h"
#include "verification/cryptointerfacelinux.h"

QString lastZemErrorMessageId;

namespace {

// With 3 tries there are at most two waits, so a call that keeps failing spends 2 x 2000 = 4000 ms
// waiting, on top of the time of the calls themselves.
const int kTries = 3;
const int kRetryWaitMs = 2000;
const int kCryptoKeySize = 32;
const QString kLockFileName = QStringLiteral("zemrest.lock");
const QString kErrorKey = QStringLiteral("error");

// Set once a call of this process failed after its tries.
std::atomic<bool> gCallFailed{false};

void lockFailed()
{
    KIV_ERROR(QStringLiteral("Unable to lock zemrest.lock"));
}

// The results the retrying call takes as they are.
bool isFinal(int result)
{
    // Two good results and three refusals end the loop at the first try. Any other result costs a
    // further try, so a result added here is no longer repeated.
    return result == CRedfishLib::Success || result == CRedfishLib::EmptyReply ||
           result == CRedfishLib::Unauthorized || result == CRedfishLib::DriverNotInstalled ||
           result == CRedfishLib::AccessDenied;
}

// Decides which operations are read back after they succeed. The comparison ignores case, and an
// operation outside these three keeps its own result and body.
bool isWrite(const QString& operation)
{
    return operation.compare(REST_OP_PUT, Qt::CaseInsensitive) == 0 ||
           operation.compare(REST_OP_PATCH, Qt::CaseInsensitive) == 0 ||
           operation.compare(REST_OP_POST, Qt::CaseInsensitive) == 0;
}

// Turns the text into UTF-8, encodes it and wipes the plain bytes before returning. The encoder
// hands over an array that is released here with delete[]; a null from it becomes an empty string,
// which unscramble later reads as no secret.
QString scramble(const QString& secret)
{
    QByteArray bytes = secret.toUtf8();
    char* text = CGlobal::encodeSecret(bytes.constData());
    CGlobal::wipe(bytes);
    QString scrambled = text ? QString::fromLatin1(text) : QString();
    delete[] text;
    return scrambled;
}

// Mirrors scramble: the stored Latin-1 text is decoded and the result read as UTF-8, so characters
// outside ASCII survive the round trip. The text is copied into the QString before the decoded
// buffer is released.
QString unscramble(const QString& scrambled)
{
    if (scrambled.isEmpty())
        return QString();
    char* secret = CGlobal::decodeSecret(scrambled.toLatin1().constData());
    QString text = secret ? QString::fromUtf8(secret) : QString();
    CGlobal::releaseSecret(secret);
    return text;
}

}  // namespace

// Sets fixed paths and URIs and opens the lock file, without any exchange. The directory argument
// is ignored. When the lock file cannot be opened the object still exists, but lock() then returns
// 1 and the calls that depend on it end with 1 before they reach the client.
CRISAdapter::CRISAdapter(const QString& /*applicationDirectory*/, bool offline, bool redfish)
    : m_registrationDone(false),
      m_registrationRefused(false),
      m_redfish(redfish),
      m_offline(offline),
      m_clientReady(false),
      m_messageShown(false)
{
    m_applicationDirectory = QStringLiteral("/opt/kiv/bin");
    m_restToolPath = QStringLiteral("/opt/kiv/rest/usr/sbin/zemrest");
    m_restToolDirectory = QStringLiteral("/opt/kiv/rest/usr/sbin/");
    m_keyFilePath = QStringLiteral("/opt/kiv/vital/kiv_aes");
    m_toolNamespaceRoot = QStringLiteral("/redfish/v1/systems/1/qvkiv/");
    m_consoleNamespaceRoot = QStringLiteral("/redfish/v1/systems/1/qvserversettings/");
    m_oemKey = KEY_OEM_VENDOR;

    m_uriSessions = QStringLiteral("/redfish/v1/Sessions/");
    m_uriProviders = QStringLiteral("/redfish/v1/Providers/");
    m_uriManagers = QStringLiteral("/redfish/v1/Managers/");
    m_uriRegistryEn = QStringLiteral("/redfish/v1/registrystore/registries/en/kivreg.v2_9_1.kivreg/");
    m_uriRegistryJp = QStringLiteral("/redfish/v1/registrystore/registries/jp/kivreg.v2_9_1.kivreg/");
    m_uriToolSchemaEn = QStringLiteral("/redfish/v1/schemastore/en/KIV.v2_9_1.json/");
    m_uriSettingsSchemaEn = QStringLiteral("/redfish/v1/schemastore/en/KIVSettings.v2_9_1.json/");
    m_uriTaskSettingsSchemaEn = QStringLiteral("/redfish/v1/schemastore/en/KIVTaskSettings.v2_9_1.json/");
    m_uriInventorySchemaEn = QStringLiteral("/redfish/v1/schemastore/en/KIVSystemInventory.v2_9_1.json/");
    m_uriToolSchemaJp = QStringLiteral("/redfish/v1/schemastore/jp/KIV.v2_9_1.json/");
    m_uriSettingsSchemaJp = QStringLiteral("/redfish/v1/schemastore/jp/KIVSettings.v2_9_1.json/");
    m_uriTaskSettingsSchemaJp = QStringLiteral("/redfish/v1/schemastore/jp/KIVTaskSettings.v2_9_1.json/");
    m_uriInventorySchemaJp = QStringLiteral("/redfish/v1/schemastore/jp/KIVSystemInventory.v2_9_1.json/");
    m_uriDateTime = QStringLiteral("/redfish/v1/Managers/1/DateTime/");

    m_providerFile = QStringLiteral("../data/KIVProvider_Sorn10.json");
    m_registryEnFile = QStringLiteral("../data/KIVRegistryEN_Redfish_zipped.json.gz");
    m_registryJpFile = QStringLiteral("../data/KIVRegistryJP_Redfish_zipped.json.gz");
    m_toolSchemaFile = QStringLiteral("../data/KIVSchema_Redfish_zipped.json.gz");
    m_settingsSchemaFile = QStringLiteral("../data/KIVSettingsSchema_Redfish_zipped.json.gz");
    m_taskSettingsSchemaFile = QStringLiteral("../data/KIVTasksettings_Redfish_zipped.json.gz");
    m_inventorySchemaFile = QStringLiteral("../data/KIVSystemInventorySchema_Redfish_zipped.json.gz");

    createLockFile();
}

CRISAdapter::~CRISAdapter()
{
    // These resets drop only this adapter's shares; a copy that still holds the client or the
    // crypto object keeps it alive. The pass phrase is held unscrambled, unlike the user name and
    // password, and is therefore wiped.
    m_crypto.reset();
    m_redfishlib.reset();
    closeLockFile();
    CGlobal::wipe(m_passPhrase);
}

// -- the lock ------------------------------------------------------------------

void CRISAdapter::createLockFile()
{
    // The path stays empty when the log directory does not exist, which leads to the same failure
    // branch as a refused open: m_lockFile stays null and lockDescriptor() gives -1. O_CLOEXEC
    // keeps the descriptor out of programs this process starts, which could otherwise hold the
    // lock open after it.
    QString path;
    if (CGlobal::logDirectory.exists())
        path = CGlobal::logDirectory.filePath(kLockFileName);
    else
        KIV_ERROR(QStringLiteral("Unable to get temp path"));
    // Never truncated: other processes lock the same file.
    const int fd =
        path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (fd < 0) {
        KIV_ERROR(QStringLiteral("Unable to create %1 file").arg(path));
        return;
    }
    // The descriptor number lives on the heap with its own deleter, so copies of the adapter share
    // one open file and it is closed once. Since flock belongs to the open file, copies sharing it
    // do not exclude each other; the lock separates them only from holders that opened the file
    // themselves.
    m_lockFile = std::shared_ptr<const int>(new int(fd), [](const int* descriptor) {
        ::close(*descriptor);
        delete descriptor;
    });
}

void CRISAdapter::closeLockFile()
{
    m_lockFile.reset();
}

int CRISAdapter::lock()
{
    const int fd = lockDescriptor();
    if (fd < 0)
        return 1;
    int r;
    do {
        // A signal can interrupt the wait with EINTR, which is no failure, so the call is
        // repeated. Any other error ends the loop and is reported as 1.
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : 1;
}

int CRISAdapter::unlock()
{
    const int fd = lockDescriptor();
    if (fd < 0)
        return 1;
    return ::flock(fd, LOCK_UN) == 0 ? 0 : 1;
}

// -- the client and its credentials ----------------------------------------------

void CRISAdapter::createClient(const QString& userName, const QString& password)
{
    // A new client object replaces only this adapter's pointer; copies made earlier go on with the
    // one they hold. The certificate settings come from the members, so they must be set before
    // this point or handed to the client afterwards.
    m_redfishlib = std::make_shared<CRedfishLib>(userName, password, m_redfish, m_certificatePath,
                                                 m_privateKeyPath, m_passPhrase);
    m_clientReady = true;
}

// Builds the client from the stored credentials when none is ready, and otherwise returns the
// present one. The plain password exists here only until the client has been constructed. The
// returned pointer is not owned by the caller and must not be kept across releaseClient.
CRedfishLib* CRISAdapter::ensureClient()
{
    if (!m_clientReady || !m_redfishlib) {
        QString userName, password;
        getZemCredentials(userName, password);
        createClient(userName, password);
        CGlobal::wipe(password);
    }
    return m_redfishlib.get();
}

void CRISAdapter::releaseClient()
{
    m_redfishlib.reset();
    m_clientReady = false;
}

// Keeps a scrambled copy for a client that may be built later and passes the plain values to one
// that exists. That client may be shared with copies of this adapter, whose own stored credentials
// stay as they were.
void CRISAdapter::setZemCredentials(const QString& userName, const QString& password)
{
    m_userName = scramble(userName);
    m_password = scramble(password);
    // No client yet: the first exchange makes it, and it logs in then.
    if (m_redfishlib)
        m_redfishlib->setCredentials(userName, password);
}

void CRISAdapter::setZemCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                    const QString& passPhrase)
{
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    // The old pass phrase is wiped before the new one takes its place, since a plain assignment
    // would leave its characters in memory.
    CGlobal::wipe(m_passPhrase);
    m_passPhrase = passPhrase;
    if (m_redfishlib)
        m_redfishlib->setZemCertificate(certificatePath, privateKeyPath, passPhrase);
}

void CRISAdapter::getZemCredentials(QString& userName, QString& password) const
{
    userName = unscramble(m_userName);
    password = unscramble(m_password);
}

// Replaces the object instead of resetting it, so copies keep their former one. A pointer taken
// earlier from cryptoInterface() becomes invalid if this adapter was its last holder.
CCryptoInterfaceLinux* CRISAdapter::renewCryptoInterface()
{
    m_crypto = std::make_shared<CCryptoInterfaceLinux>(kCryptoKeySize);
    return m_crypto.get();
}

// Names such as "../data/x.json" resolve against the application directory, giving
// "/opt/kiv/bin/../data/x.json". They do not depend on the process's working directory, and an
// absolute name is returned unchanged.
QString CRISAdapter::dataFilePath(const QString& name) const
{
    return QDir(m_applicationDirectory).filePath(name);
}

// -- exchanges -------------------------------------------------------------------

int CRISAdapter::executeRESTCallWithRetry(const QString& operation, const QString& uri, QByteArray& body,
                                          const QString& payload, QString& etag)
{
    // The lock is taken once for the whole loop, so no other process gets in between two tries.
    // Callers must not hold it already: the unlock below would end their hold early.
    if (lock() != 0) {
        lockFailed();
        return 1;
    }
    CRedfishLib* client = ensureClient();
    int result = CRedfishLib::Failure;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        // A steady clock is used so that a change of the system time cannot distort the duration
        // passed to noteCall.
        const auto started = std::chrono::steady_clock::now();
        result = client->executeRedfishCall(operation, uri, payload, body, etag, 0);
        CRedfishLib::noteCall(result, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count());
        if (isFinal(result))
            break;
        // A processor that has stopped answering, or whose calls have kept
        // failing, is not asked again.
        if (CRedfishLib::isProcessorSilent()) {
            KIV_ERROR(QStringLiteral("REST call failed, Zem does not answer\n"));
            break;
        }
        // Nothing follows the last try to wait for.
        if (attempt == kTries) {
            KIV_ERROR(QStringLiteral("REST call failed %1 times, giving up\n").arg(attempt));
            break;
        }
        KIV_ERROR(QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
        CGlobal::sleepMs(kRetryWaitMs);
        // The wait for the next try is part of the call's failing time.
        CRedfishLib::noteCall(result, kRetryWaitMs);
    }
    // Unlocking comes before the read-back, because the nested call locks and unlocks for itself.
    // Another process may therefore write between the write and its read-back. The nesting is one
    // level deep, as GET is no write, and the result returned is then that of the read, not of the
    // write.
    unlock();
    if (!CRedfishLib::isAnswer(result))
        gCallFailed.store(true);
    // The caller gets the resource as the processor holds it after the write.
    if ((result == CRedfishLib::Success || result == CRedfishLib::EmptyReply) && isWrite(operation))
        return executeRESTCallWithRetry(REST_OP_GET, uri, body, payload, etag);
    return result;
}

bool CRISAdapter::callFailed()
{
    return gCallFailed.load();
}

int CRISAdapter::executeRESTCall(const QString& operation, const QString& uri, QByteArray& body,
                                 QString& etag, const CHIntent& request)
{
    KIV_INFO(QStringLiteral("Performing %1 onto %2").arg(operation, uri));
    const int result = executeRESTCallWithRetry(operation, uri, body, request.toJson(), etag);
    if (result == 0)
        return result;
    // A failed read of the server settings returns without touching lastZemErrorMessageId, so an
    // identifier from an earlier error stays in place.
    if (operation == REST_OP_GET && uri.contains(SERVER_SETTINGS_NAMESPACE, Qt::CaseInsensitive))
        return result;
    // Text before the JSON is skipped: in a body "xx{...}" the brace is at 2 and parsing starts
    // there. A body without a brace, or one that does not parse, leaves the last identifier
    // unchanged.
    const int brace = body.indexOf('{');
    if (brace < 0)
        return result;
    HSharedPtr reply = CHIntent::fromJsonText(QString::fromUtf8(body.mid(brace)));
    if (!reply)
        return result;
    bool ok = false;
    HSharedPtr error = reply->getHIntent(kErrorKey, ok);
    if (!ok || !error)
        return result;
    const HIntentList details = error->getHIntentList(KEY_EXTENDED_INFO, ok);
    if (!ok || details.isEmpty() || !details.first()) {
        KIV_INFO(QStringLiteral("No error details in response"));
        return result;
    }
    // Only the first entry of the extended information is used. The global is overwritten only
    // when that entry holds a message identifier, and the call's own result is returned in either
    // case.
    const QString messageId = details.first()->getString(KEY_MESSAGE_ID, ok);
    if (ok)
        lastZemErrorMessageId = messageId;
    KIV_INFO(QStringLiteral("Zem Error Msg ID is %1").arg(ok ? messageId : QString()));
    return result;
}

int CRISAdapter::putCompressedResource(const QString& operation, const QString& uri, const char* data,
                                       int length)
{
    // The operation serves the log line only; the client call is putCompressed whatever it says. A
    // failure here is neither repeated nor recorded in gCallFailed.
    KIV_INFO(QStringLiteral("Performing %1 onto %2").arg(operation, uri));
    if (lock() != 0) {
        lockFailed();
        return 1;
    }
    const int result = ensureClient()->putCompressed(uri, data, length, m_redfish);
    unlock();
    return result;
}

// Both a failed read and a failed upload can give 1, so readFailed tells them apart; it must not
// be null. The buffer comes from the reader, belongs to this method and is released with free
// after the upload.
int CRISAdapter::putDataFile(const QString& fileName, const QString& uri, bool* readFailed)
{
    char* buffer = nullptr;
    int size = 0;
    if (CGlobal::readFileToBuffer(dataFilePath(fileName), &buffer, &size) != 0) {
        *readFailed = true;
        return 1;
    }
    *readFailed = false;
    const int result = putCompressedResource(REST_OP_PUT, uri, buffer, size);
    std::free(buffer);
    if (result != 0)
        KIV_INFO(QStringLiteral("Failed to register schema for %1").arg(uri));
    return result;
}

// The English registry goes first, and its failure ends the method before the Japanese one is
// tried. An English registry already accepted is not withdrawn when the Japanese one fails.
int CRISAdapter::registerMessageRegistries()
{
    bool readFailed = false;
    const int result = putDataFile(m_registryEnFile, m_uriRegistryEn, &readFailed);
    if (readFailed || result != 0)
        return result;
    return putDataFile(m_registryJpFile, m_uriRegistryJp, &readFailed);
}

// Each file is read once and sent to two URIs, Japanese then English, so four files make eight
// uploads. The first failure ends the run, and what was uploaded before it stays on the processor.
int CRISAdapter::registerSchemas()
{
    // The entries refer to the adapter's members instead of copying the strings, so the table must
    // not outlive this call.
    struct Schema {
        const QString& file;
        const QString& japanese;
        const QString& english;
    };
    const Schema schemas[] = {
        {m_toolSchemaFile, m_uriToolSchemaJp, m_uriToolSchemaEn},
        {m_settingsSchemaFile, m_uriSettingsSchemaJp, m_uriSettingsSchemaEn},
        {m_taskSettingsSchemaFile, m_uriTaskSettingsSchemaJp, m_uriTaskSettingsSchemaEn},
        {m_inventorySchemaFile, m_uriInventorySchemaJp, m_uriInventorySchemaEn},
    };
    for (const Schema& schema : schemas) {
        char* buffer = nullptr;
        int size = 0;
        if (CGlobal::readFileToBuffer(dataFilePath(schema.file), &buffer, &size) != 0)
            return 1;
        for (const QString* uri : {&schema.japanese, &schema.english}) {
            const int result = putCompressedResource(REST_OP_PUT, *uri, buffer, size);
            if (result != 0) {
                KIV_INFO(QStringLiteral("Failed to register schema for %1").arg(*uri));
                // This early return skips the release after the inner loop, so the buffer is freed
                // here as well.
                std::free(buffer);
                return result;
            }
        }
        std::free(buffer);
    }
    return 0;
}

int CRISAdapter::downloadComponent(const QString& component, const QString& destination, qint64 statedSize)
{
    KIV_INFO(QStringLiteral("Performing component download from %1 to path %2")
                 .arg(CLogger::loggedName(component), CLogger::loggedName(destination)));
    // A refused destination is refused at once: tries would not change it.
    if (!CRedfishLib::isAcceptableDestination(destination)) {
        KIV_ERROR(QStringLiteral("Refusing to download component %1: the destination %2 is not allowed")
                      .arg(CLogger::loggedName(component), CLogger::loggedName(destination)));
        return 1;
    }
    if (lock() != 0) {
        lockFailed();
        return 1;
    }
    // The limit is state of the client, so it is set before the transfer and put back to 0
    // afterwards; otherwise it would also cap later downloads. A stated size of 5000 gives a limit
    // of 5000, while 0 or -1 gives 0, meaning none. The lock is released in between because the
    // retrying call takes it itself.
    ensureClient()->setDownloadLimit(statedSize > 0 ? statedSize : 0);
    unlock();
    QByteArray body;
    QString etag;
    // For a download the payload argument carries the destination path instead of a JSON body.
    const int result =
        executeRESTCallWithRetry(REST_OP_DOWNLOAD_COMPONENT, component, body, destination, etag);
    if (lock() == 0) {
        ensureClient()->setDownloadLimit(0);
        unlock();
    }
    return result;
}

// -- queries ---------------------------------------------------------------------

int CRISAdapter::getZemVersion(int& generation, float& version, bool withoutSession)
{
    if (lock() != 0) {
        lockFailed();
        return 1;
    }
    // Both version calls return true for failure, which is turned into 1 below. The variant
    // without a session is static and does not go through ensureClient, so it needs no
    // credentials.
    const bool failed = withoutSession ? CRedfishLib::getFirmwareVersionWithoutSession(generation, version)
                                       : ensureClient()->getFirmwareVersion(generation, version);
    unlock();
    return failed ? 1 : 0;
}

// Any generation above 4 passes whatever its version, and any below 4 fails. Within generation 4
// the version decides: 4 with 2.2 gives FirmwareTooOld, 4 with 2.4 gives 0, and 5 with 1.0 gives
// 0. A failed read is returned first, so the zero starting values are never judged.
int CRISAdapter::checkZemVersion()
{
    int generation = 0;
    float version = 0.0f;
    const int result = getZemVersion(generation, version, false);
    if (result != 0)
        return result;
    if (generation < 4 || (generation == 4 && version < 2.3f))
        return FirmwareTooOld;
    return 0;
}

int CRISAdapter::getZemSecurityMode(QString& state)
{
    if (lock() != 0) {
        lockFailed();
        return 1;
    }
    // The client returns true when it found no state word, hence the reversed sense of the
    // variable and the 1 below.
    const bool none = ensureClient()->getSecurityState(state);
    unlock();
    return none ? 1 : 0;
}

int CRISAdapter::isTpmEnabled()
{
    if (lock() != 0) {
        lockFailed();
        return 1;
    }
    const bool enabled = CRedfishLib::isTpmEnabled();
    unlock();
    return enabled ? 1 : 0;
}

// Clears the failure flag for the whole process but the registration refusal for this adapter
// only. Without a client there is nothing to renew, as the next exchange builds one that logs in
// with the stored credentials.
void CRISAdapter::refreshSession()
{
    // Each service pass asks a processor that had stopped answering again,
    // and counts its own failed calls.
    CRedfishLib::resetProcessorSilence();
    gCallFailed.store(false);
    m_registrationRefused = false;
    if (m_clientReady && m_redfishlib)
        m_redfishlib->relogin();
}
