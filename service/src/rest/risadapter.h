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
#include <QHash>
#include <QString>
#include <memory>

#include "model/hintent.h"

class CCryptoInterfaceLinux;
class CRedfishLib;

// The MessageId of the management processor's last error reply, for the
// whole process; never cleared.
extern QString lastZemErrorMessageId;

class CRISAdapter {
public:
    // REST results the gateway adds to the client's.
    enum Result { FirmwareTooOld = 25, VirtualMediaBusy = 29 };
    // How a one-field PATCH reads its field from the source and sets it on
    // the body.
    enum FieldType {
        BoolField = 0,
        IntegerField = 1,
        DoubleField = 2,
        StringField = 3,
        LongLongField = 4,
        ObjectField = 5,
        ObjectListField = 6,
    };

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

    // Outside the lock, without reaching the processor: the client is made,
    // and logs in, at the first exchange. Once it is made, a hand-over takes
    // effect at its next login.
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
    // statedSize: the size the repository states (0: none); the transfer
    // stops with an error past it.
    int downloadComponent(const QString& component, const QString& destination, qint64 statedSize = 0);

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

    // -- resources, virtual media, provider registration ------------------------

    // The processor's "DateTime"; empty on failure.
    QString getZemDateTime(QString& etag);
    // GET of any URI; 1 when the reply holds no JSON object.
    int getResource(const QString& uri, HSharedPtr& object, QString& etag);
    // The etag is the resource's after a successful write (read back).
    int patchResource(const CHIntent& body, const QString& uri, QString& etag);
    int putResource(const CHIntent& body, const QString& uri, QString& etag);
    // Device types: "DVD" for the bundle image, "Floppy" for the configure
    // command's image.
    bool isVirtualMediaInserted(const QString& deviceType, QString& etag);
    // 29 when the device is busy; 1 when no device of the type is found.
    int insertVirtualMedia(const QString& imageUrl, const QString& deviceType, QString& etag);
    int ejectVirtualMedia(const QString& deviceType);
    // The result of the read, when asked for: a refusal of the login
    // (CRedfishLib::isRefusal) or the failure of the exchange.
    bool isZemReachable(QString& etag, int* result = nullptr);
    // Whether the service root names "Halvern Fleet Manager" as an external manager.
    bool isServerManagedByHFM();
    int getCertificateLoginState(bool& certificateLoginEnabled, bool& strictCacModeEnabled);
    // On success the object takes the queue's members; otherwise it is left alone.
    int getTaskQueue(CHIntent& taskQueue, QString& etag);
    // Tells the user, once per adapter, why the processor cannot be reached;
    // the checks behind the message run on every call.
    void reportCommunicationFailure();
    // Whether this adapter told the user so.
    bool communicationFailureReported() const { return m_messageShown; }
    // True once a call of this process (of this service pass) failed after
    // its tries (no answer, an error reply or status, a broken reply).
    static bool callFailed();
    // Registers the tool as a provider with its pages, registries and
    // schemas, once per adapter unless forced; a page failure is undone. A
    // provider of the tool the processor already lists is kept, never posted
    // twice. Ends with the recovery of a registration an earlier call left
    // half done.
    int registerProvider(CHIntent& toolPage, CHIntent& settingsPage, CHIntent& inventoryPage, bool force);
    bool isRegistrationDone() const { return m_registrationDone; }
    // True once a registration found the processor's providers unreadable
    // or had its provider refused: later registrations of the same command
    // or service pass end at once, since asking again only waits out the
    // same failure. Each service pass asks afresh.
    bool isRegistrationRefused() const { return m_registrationRefused; }
    // Removes every provider of the tool; 0 when none is left or none is found.
    int deregisterProvider(QString& etag);
    void recoverRegistration();

    // -- stored credentials ------------------------------------------------------
    // The record "CKIVZemDetails" keeps the secrets enciphered under the
    // session key; the key file keeps the session key wrapped under the pass
    // phrase the record holds. No secret is ever logged.

    // 0 when stored and handed to the client, else the failing step's result.
    int updateZemCredentials(const QString& userName, const QString& password);
    int updateZemCertificate(const QString& certificatePath, const QString& privateKeyPath,
                             const QString& passPhrase);
    // 0 loaded (or nothing to load), 1 nothing loaded (no user name with its
    // password and no certificate stored, or this adapter holds some
    // already), else the key load's failure.
    int loadZemCredentials();
    // 0 when the processor accepts the user name and password (a session of
    // their own, deleted again), else the refusal's or failure's result.
    int checkZemCredentials(const QString& userName, const QString& password);
    // The credentials and certificate this adapter holds are dropped and the
    // stored ones loaded: 0 when they were (or nothing is stored), else the
    // key load's failure.
    int reloadZemCredentials();
    // 0 removed, 1 no record or it cannot be written.
    int removeZemCredentials();
    int removeZemCertificate();

    // -- namespaces ----------------------------------------------------------------
    // Names and sub-names in lower case: "" (QVKIV), "settings",
    // "systeminventory", "tasksettings", "deployresults", "qvserversettings"
    // with "firmwaredriverbaselinesettings" or "yrtasksettings", and
    // "updatetaskqueue".

    QString namespaceUri(const QString& name, const QString& subName = QString()) const;
    // Sends a copy of the body with the verb ("rawput" or "rawpatch").
    int writeNamespace(const CHIntent& body, const QString& name, const QString& verb, QString& etag,
                       const QString& subName = QString());
    // The checked writes refuse (1, nothing sent) what validate refuses.
    int putQVKIVNamespace(const CHIntent& object, QString& etag);
    // StagingDirectory (without a local tool record) and ServiceVersion
    // filled in, then as putQVKIVNamespace.
    int putInitialQVKIVNamespace(CHIntent& object, QString& etag);
    int putSettingsNamespace(const CHIntent& object, QString& etag);
    int putInitialSettingsNamespace(const CHIntent& object, QString& etag);
    int putTaskSettingsNamespace(const CHIntent& object, QString& etag);
    // Fills the object from the initial task-settings file and PUTs it.
    int putInitialTaskSettings(CHIntent& object);
    int putSystemInventoryNamespace(const CHIntent& object, QString& etag);
    int putInitialSystemInventoryNamespace(const CHIntent& object, QString& etag);
    int putDeployResultsNamespace(const CHIntent& object, QString& etag);
    // The whole object onto the console's task-settings page.
    int patchYRTaskSettingsNamespace(const CHIntent& object, QString& etag);
    // A body of that one field; 1 and nothing sent when the source does not
    // hold it with that type.
    int patchQVKIVField(const CHIntent& source, const QString& field, int fieldType, QString& etag);
    int patchSettingsField(const CHIntent& source, const QString& field, int fieldType, QString& etag);
    int patchTaskSettingsField(const CHIntent& source, const QString& field, int fieldType, QString& etag);
    int patchServerSettingsField(const CHIntent& source, const QString& field, int fieldType, QString& etag);
    // True when the source holds the field with that type; the field is set on
    // the target in any case (from the getter's failure value when missing).
    static bool copyField(const CHIntent& source, CHIntent& target, const QString& field, int fieldType);
    // A member as an object list: the JSON reader makes an empty array a text
    // list, which counts as an empty object list.
    static HIntentList objectList(const CHIntent& source, const QString& name, bool& ok);
    // GET of a URI; on 0 the pointer holds the object parsed from the reply's
    // first "{" to its first NUL, else it is left alone.
    int fetchResource(const QString& uri, HSharedPtr& object, QString& etag);
    // On 0 the target takes over the namespace's members.
    int getNamespace(const QString& name, CHIntent& target, QString& etag,
                     const QString& subName = QString());
    // The checked reads: only an accepted object reaches the target; 20, and
    // for QVKIV and its settings 72 (a page the processor lost, which the
    // write's registration restores), pass through, any other failure is 1.
    int getQVKIVNamespace(CHIntent& target, QString& etag);
    int getSettingsNamespace(CHIntent& target, QString& etag);
    int getTaskSettingsNamespace(CHIntent& target, QString& etag);
    int getSystemInventoryNamespace(CHIntent& target, QString& etag);
    int getServerSettingsNamespace(CHIntent& target, QString& etag);
    int getYRTaskSettingsNamespace(CHIntent& target, QString& etag);
    int getDeployResultsNamespace(CHIntent& target, QString& etag);
    // With answered given: whether the tool's page was read, or the processor
    // said it has none; otherwise "not registered" may mean "not read".
    bool isProviderRegistered(QString& etag, bool* answered = nullptr);
    // 0 when the file was read and parsed and the target took its members.
    int getHIntentFromJSONFile(const QString& path, CHIntent& target);
    // Makes "/opt/kiv/bin/" the working directory and POSTs the provider description.
    int postProviderDescription(QString& etag);
    // 1 without a session location (always over the channel).
    int deleteSession(QString& etag);
    // The virtual-media device whose media types include the type ("DVD",
    // "Floppy"); each type's device is looked up once per adapter.
    int getVirtualMediaUri(QString& uri, const QString& mediaType);
    // The registered provider that serves the tool's pages, and the console's resource.
    int getProviderResources(QString& providerUri, QString& toolHref, QString& providerType,
                             QString& consoleHref, QString& etag);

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

    // Stored credentials: the keys chosen before a store, and the steps.
    int chooseKeys();
    int initializeKeys();
    int loadKeys(bool loadCredentials);
    int storeCredentials(const QString& passPhraseKey, const QString& userName, const QString& cipherPassword,
                         qlonglong providerType);
    int storeCertificate(const QString& passPhraseKey, const QString& certificatePath,
                         const QString& privateKeyPath, const QString& cipherPassPhrase,
                         qlonglong providerType);
    int removeStored(bool certificate);
    void forgetCredentials();
    int checkedRead(const QString& name, CHIntent& fresh, CHIntent& target, QString& etag,
                    bool (*validate)(const CHIntent&), const QString& message, bool notFoundPasses);
    int checkedWrite(const CHIntent& object, const QString& name, QString& etag,
                     bool (*validate)(const CHIntent&), const QString& message);
    int patchField(const CHIntent& source, const QString& field, int fieldType, QString& etag,
                   const QString& name, const QString& subName);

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
    // The virtual-media device URI of each media type found, by the type in
    // lower case.
    QHash<QString, QString> m_virtualMediaUris;
    bool m_registrationDone;
    bool m_registrationRefused;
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
