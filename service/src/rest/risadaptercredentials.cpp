// CRISAdapter: the management-processor credentials kept on disk for the
// service. The record "CKIVZemDetails" holds the user name and the
// certificate's paths in the clear and the password and the key's pass phrase
// enciphered under the session key; the key file holds the session key
// wrapped under the pass-phrase key, which the record holds. Both files are
// replaced whole (private temporary file, 0600, rename); the record's
// read-modify-writes hold the mirror lock. No key, pass phrase or secret, in
// the clear or enciphered, is ever logged.
#include <QFileInfo>

#include "logging/logger.h"
#include "platform/global.h"
#include "records/kivzemdetails.h"
#include "records/mirrorlock.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "verification/cryptointerfacelinux.h"

namespace {

// The values lie in the stored record under these names, so changing one puts what is already on
// disk out of reach.
const QString kRecordName = QStringLiteral("CKIVZemDetails");
const QString kPassPhraseKey = QStringLiteral("passphrase");
const QString kUserName = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kCertificatePath = QStringLiteral("certificatepath");
const QString kPrivateKeyPath = QStringLiteral("privatekeypath");
const QString kPrivateKeyPassword = QStringLiteral("privatekeypassword");
const QString kProviderType = QStringLiteral("providertype");
const QString kIsRead = QStringLiteral("isread");

// The flag from loadMetadata is dropped. Callers judge by the handle alone and take a null one to
// mean there is no record.
HSharedPtr loadRecord()
{
    bool ok = false;
    return CHIntent::loadMetadata(kRecordName, ok);
}

// A null record, a member that cannot be read and an empty text all come back as an empty string,
// so a single isEmpty test tells callers that nothing usable is stored.
QString textMember(const HSharedPtr& record, const QString& name)
{
    bool ok = false;
    const QString text = record ? record->getString(name, ok) : QString();
    return ok ? text : QString();
}

// Sets each non-empty text under its key, the provider type when given, and
// the hand-over mark to "not read yet", then writes the record. 0 when written.
int storeRecord(const QStringList& keys, const QStringList& values, qlonglong providerType,
                const QString& missingMessage, const QString& presentMessage)
{
    // Held from the load to the end of the function. Without it, a change another process writes
    // between the load and the write would be overwritten with the older copy read here.
    CMirrorLock lock;
    HSharedPtr record = loadRecord();
    if (!record) {
        KIV_INFO(missingMessage);
        record = HSharedPtr(new CKIVZemDetails());
    } else {
        KIV_INFO(presentMessage);
    }
    // Keys and values pair up by position, and an empty value means "leave what is stored". When
    // updateZemCredentials passes an empty pass-phrase key, index 0 is skipped and the user name
    // and password at 1 and 2 are set. A member can therefore not be blanked through here;
    // removeStored does that itself.
    for (int i = 0; i < keys.size(); ++i) {
        if (!values.at(i).isEmpty())
            record->setString(keys.at(i), values.at(i));
    }
    // Zero leaves a stored provider type as it is; the calls in this file pass zero.
    if (providerType != 0)
        record->setLongLong(kProviderType, providerType);
    record->setBool(kIsRead, false);
    bool ok = false;
    CHIntent::writeMetadata(record, kRecordName, ok);
    return ok ? 0 : 1;
}

}  // namespace

// Makes both keys anew and stores them, the session key in the key file and the pass-phrase key in
// the record. The pass-phrase key has to exist first because the session key is exported wrapped
// under it. The first step that fails ends the run with a non-zero code.
int CRISAdapter::initializeKeys()
{
    KIV_INFO(QStringLiteral("Initializing keys"));
    CCryptoInterfaceLinux* crypto = renewCryptoInterface();
    KIV_DEBUG(QStringLiteral("Generate pass phrase using generateKey"));
    int result = crypto->generateKey(CCryptoInterface::PassphraseKey);
    if (result != 0)
        return result;
    KIV_DEBUG(QStringLiteral("Generate AES key"));
    if ((result = crypto->generateKey(CCryptoInterface::SessionKey)) != 0)
        return result;
    KIV_DEBUG(QStringLiteral("Export the AES key using passphrase"));
    QString wrappedKey;
    if ((result = crypto->exportKey(CCryptoInterface::SessionKey, wrappedKey, true)) != 0)
        return result;
    KIV_DEBUG(QStringLiteral("Store AES key in file"));
    QString error;
    QByteArray keyBytes = wrappedKey.toUtf8();
    const bool written = CGlobal::replaceFile(m_keyFilePath, keyBytes, error);
    // Both copies of the wrapped key are wiped before the result is looked at, so the failure path
    // leaves none behind either.
    CGlobal::wipe(keyBytes);
    CGlobal::wipe(wrappedKey);
    if (!written) {
        KIV_ERROR(QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    KIV_DEBUG(QStringLiteral("Export the passphrase"));
    QString passPhraseKey;
    if ((result = crypto->exportKey(CCryptoInterface::PassphraseKey, passPhraseKey, false)) != 0)
        return result;
    KIV_DEBUG(QStringLiteral("Store passphrase in DB"));
    KIV_DEBUG(QStringLiteral("Store provider type %1 in DB").arg(0));
    // With the user name and password empty, storeRecord sets just the pass-phrase key and clears
    // the hand-over mark.
    result = storeCredentials(passPhraseKey, QString(), QString(), 0);
    CGlobal::wipe(passPhraseKey);
    if (result != 0)
        KIV_ERROR(QStringLiteral("Failed to update Zem credentials to DB"));
    return result;
}

// Gets the crypto interface ready for enciphering, preferably with the stored keys. New ones are
// made when the key file cannot be read, when it is blank, or when loadKeys answers 1.
int CRISAdapter::chooseKeys()
{
    QString wrappedKey;
    if (!CGlobal::readTextFile(wrappedKey, m_keyFilePath))
        return initializeKeys();
    // Trimming makes a file that holds nothing but a line break count as empty too.
    const bool empty = wrappedKey.trimmed().isEmpty();
    CGlobal::wipe(wrappedKey);
    if (empty) {
        KIV_INFO(QStringLiteral("File content is empty"));
        return initializeKeys();
    }
    // The stored keys, whenever there are any: new keys would leave the other
    // secret of the record enciphered under a key nobody holds any more.
    const int result = loadKeys(false);
    // loadKeys answers 1 when there is no record or the key file cannot be read. Other failure
    // codes go back to the caller unchanged, and the stored keys are not replaced.
    return result == 1 ? initializeKeys() : result;
}

// Imports the pass-phrase key from the record, then the session key from the key file; the second
// cannot be unwrapped without the first. With loadCredentials set it goes on to decipher the
// stored secrets and hand them to the adapter.
int CRISAdapter::loadKeys(bool loadCredentials)
{
    CCryptoInterfaceLinux* crypto = renewCryptoInterface();
    const HSharedPtr record = loadRecord();
    if (!record)
        return 1;
    QString passPhraseKey = textMember(record, kPassPhraseKey);
    int result = crypto->importKey(CCryptoInterface::PassphraseKey, passPhraseKey, false);
    CGlobal::wipe(passPhraseKey);
    if (result != 0) {
        KIV_ERROR(QStringLiteral("Failed to import passphrase key"));
        return result;
    }
    QString wrappedKey;
    if (!CGlobal::readTextFile(wrappedKey, m_keyFilePath)) {
        KIV_ERROR(QStringLiteral("Failed to read from AES file"));
        return 1;
    }
    // Trimmed so that white space around the stored text does not reach the import.
    result = crypto->importKey(CCryptoInterface::SessionKey, wrappedKey.trimmed(), true);
    CGlobal::wipe(wrappedKey);
    if (result != 0) {
        KIV_ERROR(QStringLiteral("Failed to import session key"));
        return result;
    }
    // chooseKeys stops here: it needs the keys for enciphering, and the credentials the adapter
    // holds stay as they are.
    if (!loadCredentials)
        return 0;

    KIV_INFO(QStringLiteral("Loading zem credentials"));
    const QString userName = textMember(record, kUserName);
    QString password;
    const QString cipherPassword = textMember(record, kPassword);
    // A password that cannot be deciphered does not end the load. It is wiped and left empty, the
    // certificate is still tried, and the method still returns 0.
    if (!cipherPassword.isEmpty() && crypto->decrypt(cipherPassword, password) != 0) {
        KIV_ERROR(QStringLiteral("Unable to decrypt zem credentials"));
        CGlobal::wipe(password);
        password.clear();
    }
    KIV_INFO(QStringLiteral("Loading zem certificate"));
    const QString certificatePath = textMember(record, kCertificatePath);
    const QString privateKeyPath = textMember(record, kPrivateKeyPath);
    QString passPhrase;
    const QString cipherPassPhrase = textMember(record, kPrivateKeyPassword);
    if (!cipherPassPhrase.isEmpty() && crypto->decrypt(cipherPassPhrase, passPhrase) != 0) {
        KIV_ERROR(QStringLiteral("Unable to decrypt zem certificate"));
        CGlobal::wipe(passPhrase);
        passPhrase.clear();
    }
    // Each secret is handed over only if its own clear-text member is filled, so a record with
    // just a certificate leaves the user name and password alone, and the other way round.
    if (!certificatePath.isEmpty())
        setZemCertificate(certificatePath, privateKeyPath, passPhrase);
    if (!userName.isEmpty())
        setZemCredentials(userName, password);
    CGlobal::wipe(password);
    CGlobal::wipe(passPhrase);
    return 0;
}

// The password must arrive already enciphered, since it goes into the record as given. Empty
// arguments keep the stored values.
int CRISAdapter::storeCredentials(const QString& passPhraseKey, const QString& userName,
                                  const QString& cipherPassword, qlonglong providerType)
{
    return storeRecord({kPassPhraseKey, kUserName, kPassword}, {passPhraseKey, userName, cipherPassword},
                       providerType,
                       QStringLiteral("DB does not contain Zem credentials, creating a new entry"),
                       QStringLiteral("DB contain Zem credentials, updating the entry"));
}

int CRISAdapter::storeCertificate(const QString& passPhraseKey, const QString& certificatePath,
                                  const QString& privateKeyPath, const QString& cipherPassPhrase,
                                  qlonglong providerType)
{
    // The two lists must stay in the same order, as storeRecord matches them by index.
    return storeRecord({kPassPhraseKey, kCertificatePath, kPrivateKeyPath, kPrivateKeyPassword},
                       {passPhraseKey, certificatePath, privateKeyPath, cipherPassPhrase}, providerType,
                       QStringLiteral("DB does not contain Zem certificate, creating a new entry"),
                       QStringLiteral("DB contain Zem certificate, updating the entry"));
}

// Keys first, then the enciphering, then the record, and the adapter's own copy last. A failure on
// the way returns before setZemCredentials, so memory does not get ahead of the disk.
int CRISAdapter::updateZemCredentials(const QString& userName, const QString& password)
{
    int result = chooseKeys();
    if (result != 0)
        return result;
    QString cipherPassword;
    // Relies on chooseKeys having succeeded, which leaves the session key ready in m_crypto.
    if ((result = m_crypto->encrypt(password, cipherPassword)) != 0)
        return result;
    result = storeCredentials(QString(), userName, cipherPassword, 0);
    if (result != 0) {
        KIV_ERROR(QStringLiteral("Failed to update Zem credentials to DB"));
        return result;
    }
    setZemCredentials(userName, password);
    return 0;
}

// Same order as updateZemCredentials. The two paths are stored in the clear; only the pass phrase
// is enciphered.
int CRISAdapter::updateZemCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                      const QString& passPhrase)
{
    int result = chooseKeys();
    if (result != 0)
        return result;
    QString cipherPassPhrase;
    if ((result = m_crypto->encrypt(passPhrase, cipherPassPhrase)) != 0)
        return result;
    result = storeCertificate(QString(), certificatePath, privateKeyPath, cipherPassPhrase, 0);
    if (result != 0) {
        KIV_ERROR(QStringLiteral("Failed to update Zem certificate to DB"));
        return result;
    }
    setZemCertificate(certificatePath, privateKeyPath, passPhrase);
    return 0;
}

void CRISAdapter::forgetCredentials()
{
    // Wiped before being cleared, because clear() lets go of the buffer without overwriting it.
    // The certificate members are not touched here; reloadZemCredentials empties those itself.
    CGlobal::wipe(m_userName);
    CGlobal::wipe(m_password);
    m_userName.clear();
    m_password.clear();
    m_crypto.reset();
    releaseClient();
}

// Takes up the stored credentials when the adapter holds none. It answers 1 when the record has
// nothing usable or something is already held, and 0 without loading when the key file is gone;
// otherwise the answer is that of loadKeys.
int CRISAdapter::loadZemCredentials()
{
    const HSharedPtr record = loadRecord();
    const QString userName = textMember(record, kUserName);
    const QString cipherPassword = textMember(record, kPassword);
    // Without the key file the enciphered members cannot be read, so a user name or password still
    // held from an earlier load is dropped as well.
    if (!QFileInfo::exists(m_keyFilePath)) {
        if (!m_userName.isEmpty() || !m_password.isEmpty())
            forgetCredentials();
        return 0;
    }
    // A user name with its password, or a certificate (stored by the
    // add-certificate command), or both.
    const bool pair = !userName.isEmpty() && !cipherPassword.isEmpty();
    if (!pair && textMember(record, kCertificatePath).isEmpty())
        return 1;
    // An interface with a full pair or a certificate counts as loaded. With half a pair, such as a
    // user name and no password, the remains are dropped and the record is loaded afresh.
    if (m_crypto) {
        if ((!m_userName.isEmpty() && !m_password.isEmpty()) || !m_certificatePath.isEmpty())
            return 1;
        forgetCredentials();
    } else if (!m_certificatePath.isEmpty()) {
        // A certificate handed over for this run is not replaced by the
        // stored one.
        return 1;
    }
    return loadKeys(true);
}

// Tries the given pair on the client without storing it in the record or the adapter. A lock that
// cannot be taken gives 1 before any client is used.
int CRISAdapter::checkZemCredentials(const QString& userName, const QString& password)
{
    if (lock() != 0) {
        KIV_ERROR(QStringLiteral("Unable to lock zemrest.lock"));
        return 1;
    }
    const int result = ensureClient()->checkCredentials(userName, password);
    unlock();
    return result;
}

int CRISAdapter::reloadZemCredentials()
{
    // What this process holds gives way to the record, which another
    // process may have changed since it was loaded.
    forgetCredentials();
    // The certificate path has to go as well, or loadZemCredentials would take it for one handed
    // over for this run and return 1 without loading.
    m_certificatePath.clear();
    m_privateKeyPath.clear();
    CGlobal::wipe(m_passPhrase);
    m_passPhrase.clear();
    const HSharedPtr record = loadRecord();
    const bool pair = !textMember(record, kUserName).isEmpty() && !textMember(record, kPassword).isEmpty();
    // Nothing stored: nothing to take up, and nothing is held any more.
    if (!pair && textMember(record, kCertificatePath).isEmpty())
        return 0;
    return loadZemCredentials();
}

int CRISAdapter::removeStored(bool certificate)
{
    // Covers the removal of the key file too, so no other holder of the lock can store a new
    // secret between the check of the record and the deletion.
    CMirrorLock lock;
    const HSharedPtr record = loadRecord();
    const QString what = certificate ? QStringLiteral("certificate") : QStringLiteral("credentials");
    if (!record) {
        KIV_INFO(QStringLiteral("DB does not contain Zem %1, doing nothing").arg(what));
        return 1;
    }
    KIV_INFO(QStringLiteral("DB contain Zem %1, removing it").arg(what));
    const QStringList keys = certificate ? QStringList{kCertificatePath, kPrivateKeyPath, kPrivateKeyPassword}
                                         : QStringList{kUserName, kPassword};
    // The members are set to empty text, which textMember reads as not stored. A failure here
    // returns before the write, so the record on disk stays whole.
    for (const QString& key : keys) {
        if (!record->setString(key, QString()))
            return 1;
    }
    bool ok = false;
    CHIntent::writeMetadata(record, kRecordName, ok);
    if (!ok)
        return 1;
    KIV_INFO(QStringLiteral("In success"));
    // The key file goes once neither secret needs it.
    if (textMember(record, certificate ? kUserName : kCertificatePath).isEmpty())
        CGlobal::removeFile(m_keyFilePath);
    return 0;
}

int CRISAdapter::removeZemCredentials()
{
    return removeStored(false);
}

int CRISAdapter::removeZemCertificate()
{
    return removeStored(true);
}
