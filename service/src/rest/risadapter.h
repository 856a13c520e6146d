// CRISAdapter: the gateway of every REST exchange with the management
// processor. It holds the URI set and the data-file names, takes the
// inter-process lock "zemrest.lock" around each exchange, creates the REST
// client at the first exchange, retries failed calls, reads a resource back
// after a write and keeps the processor's last error message identifier.
//
// Copies share the lock file descriptor, the REST client and the crypto
// interface object that exist when the copy is made; each is released once,
// by the last adapter holding it. What an adapter creates after the copy is
// its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class CCryptoInterfaceLinux;
class CHIntent;
class CRedfishLib;

// The MessageId of the management processor's last error reply, for the
// whole process; never cleared.
extern QString lastZemErrorMessageId;

class CRISAdapter {
public:
    // REST results the gateway adds to the client's.
    enum Result { FirmwareTooOld = 25, VirtualMediaBusy = 29 };

    // The application directory is always "/opt/kiv/bin". Opens the lock
    // file; no client yet.
    CRISAdapter(const QString& applicationDirectory, bool offline, bool redfish);
    CRISAdapter(const CRISAdapter& other) = default;
    CRISAdapter& operator=(const CRISAdapter& other) = default;
    ~CRISAdapter();

    // 0 when the exclusive lock is held (waiting without a time-out); 1 when
    // there is no lock file or the lock fails.
    int lock();
    int unlock();

    bool isRedfish() const { return m_redfish; }
    bool isOffline() const { return m_offline; }

    // Outside the lock; the first hand-over creates the client, which logs
    // in. Later ones take effect at the client's next login.
    void setZemCredentials(const QString& userName, const QString& password);
    void setZemCertificate(const QString& certificatePath, const QString& privateKeyPath,
                           const QString& passPhrase);
    void getZemCredentials(QString& userName, QString& password) const;

    // The request body is sent as JSON; a failed call's error MessageId
    // becomes lastZemErrorMessageId.
    int executeRESTCall(const QString& operation, const QString& uri, QByteArray& body, QString& etag,
                        const CHIntent& request);
    // Up to three tries 2000 ms apart; a write that succeeded is read back.
    int executeRESTCallWithRetry(const QString& operation, const QString& uri, QByteArray& body,
                                 const QString& payload, QString& etag);
    // One gzip-compressed PUT, no retry.
    int putCompressedResource(const QString& operation, const QString& uri, const char* data, int length);
    int registerMessageRegistries();
    int registerSchemas();
    int downloadComponent(const QString& component, const QString& destination);

    // 0 when the generation and version were read, 1 otherwise.
    int getZemVersion(int& generation, float& version, bool withoutSession);
    // 0 supported, 25 too old, 1 not readable.
    int checkZemVersion();
    // 0 when a state word was read ("Production", "High Security", "FIPS",
    // "CNSA"), 1 otherwise.
    int getZemSecurityMode(QString& state);
    // 0 when the SMBIOS OEM security flag is set (the TPM counts as enabled),
    // 1 when it is clear or the lock fails.
    int isTpmEnabled();
    // A new login when the processor is in "Production"; no lock.
    void refreshSession();

    // The command-line REST tool: a second road to the REST service, taken by
    // no caller (risadapterzemrest.cpp).
    int runToolCommand(const QString& verb, const QString& target, QByteArray& output, bool binaryFile);
    int createToolSession();
    int validateToolOutput(const QString& verb, const QByteArray& output) const;
    QString payloadFileName(const QString& directory) const;

    // For the adapter's other operations (stored credentials, resources,
    // namespaces).
    bool isClientReady() const { return m_clientReady; }
    CRedfishLib* client() const { return m_redfishlib.get(); }
    // Drops this adapter's client; the next exchange builds a fresh one.
    void releaseClient();
    CCryptoInterfaceLinux* cryptoInterface() const { return m_crypto.get(); }
    // A new crypto interface (32-byte keys) in place of this adapter's.
    CCryptoInterfaceLinux* renewCryptoInterface();
    int lockDescriptor() const { return m_lockFile ? *m_lockFile : -1; }
    // The data file of a name relative to the application directory.
    QString dataFilePath(const QString& name) const;

private:
    void createLockFile();
    void closeLockFile();
    // Under the lock: the client, created with the stored credentials when
    // none is ready.
    CRedfishLib* ensureClient();
    void createClient(const QString& userName, const QString& password);
    int putDataFile(const QString& fileName, const QString& uri, bool* readFailed);

    QString m_applicationDirectory;
    QString m_userName;  // scrambled
    QString m_password;  // scrambled
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_passPhrase;
    QString m_restToolPath;
    QString m_restToolDirectory;
    QString m_toolNamespaceRoot;
    QString m_consoleNamespaceRoot;
    QString m_virtualMediaUri;
    bool m_virtualMediaUriFound;
    bool m_registrationDone;
    bool m_redfish;
    QString m_sessionLocation;
    QString m_zemsessionid;  // the command-line tool's session token

    QString m_uriSessions;
    QString m_uriProviders;
    QString m_uriManagers;
    QString m_uriRegistryEn;
    QString m_uriRegistryJp;
    QString m_uriToolSchemaEn;
    QString m_uriSettingsSchemaEn;
    QString m_uriTaskSettingsSchemaEn;
    QString m_uriInventorySchemaEn;
    QString m_uriToolSchemaJp;
    QString m_uriSettingsSchemaJp;
    QString m_uriTaskSettingsSchemaJp;
    QString m_uriInventorySchemaJp;
    QString m_uriDateTime;

    QString m_providerFile;
    QString m_registryEnFile;
    QString m_registryJpFile;
    QString m_toolSchemaFile;
    QString m_settingsSchemaFile;
    QString m_taskSettingsSchemaFile;
    QString m_inventorySchemaFile;

    QString m_oemKey;
    bool m_offline;
    std::shared_ptr<CCryptoInterfaceLinux> m_crypto;
    std::shared_ptr<CRedfishLib> m_redfishlib;
    bool m_clientReady;
    QString m_keyFilePath;
    bool m_messageShown;
    // The lock file's descriptor, closed when the last adapter holding it goes.
    std::shared_ptr<const int> m_lockFile;
};
