/*
 * Holds a passphrase key and a session key as texts, makes them from the system's random bytes and
 * enciphers data with the session key through CGlobal. The session key can be exported and
 * imported enciphered under the passphrase key, so the passphrase key must be in place before
 * either wrapped operation, and the session key before data is enciphered or deciphered. The key
 * size set at construction decides how many random bytes are drawn and which cipher call encrypts.
 * Results are 0 for success and 1 for failure.
 */
#include "verification/cryptointerfacelinux.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <new>

#include "logging/logger.h"
#include "platform/global.h"

CCryptoInterfaceLinux::CCryptoInterfaceLinux() : keySize(32) {}

// No size is refused here: 0 or less fails in generateKey(), and 24, for example, yields a key but
// fails in encrypt().
CCryptoInterfaceLinux::CCryptoInterfaceLinux(int keySize) : keySize(keySize) {}

CCryptoInterfaceLinux::~CCryptoInterfaceLinux()
{
    CGlobal::wipe(passphraseKey);
    CGlobal::wipe(sessionKey);
}

// The new key is built in a local text and stored only once every step has worked, so a failed
// call leaves the old key in place.
int CCryptoInterfaceLinux::generateKey(int keyType)
{
    bool ok = false;
    QString key;
    if (keyType != SessionKey && keyType != PassphraseKey) {
        KIV_ERROR(QStringLiteral("Key generation of an unknown type [%1] is requested").arg(keyType));
    } else if (keySize <= 0) {
        KIV_ERROR(QStringLiteral("Key Size [%1] is not supported").arg(keySize));
    } else {
        const int device = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (device < 0) {
            KIV_ERROR(QStringLiteral("Unable to open /dev/urandom to generate the key"));
        } else {
            // A failed allocation gives null instead of an exception; count then stays -1 and the
            // device is still closed below.
            unsigned char* bytes = new (std::nothrow) unsigned char[keySize];
            ssize_t count = -1;
            if (bytes) {
                // Only a read interrupted by a signal is repeated. A short read, say 20 of 32
                // bytes, counts as a failure, since the rest of the buffer would be unset.
                do {
                    count = ::read(device, bytes, keySize);
                } while (count < 0 && errno == EINTR);
            }
            if (count != keySize) {
                KIV_ERROR(QStringLiteral("Unable to read /dev/urandom"));
            } else {
                int length = keySize;
                char* hex = CGlobal::hexEncode(bytes, length);
                if (hex) {
                    key = QString::fromLatin1(hex, length);
                    CGlobal::wipe(hex, length);
                    delete[] hex;
                    ok = true;
                }
            }
            if (bytes) {
                CGlobal::wipe(bytes, keySize);
                delete[] bytes;
            }
            ::close(device);
        }
    }
    if (!ok) {
        KIV_ERROR(QStringLiteral("Failed to generate key"));
        return 1;
    }
    QString& target = keyType == SessionKey ? sessionKey : passphraseKey;
    CGlobal::wipe(target);
    target = key;
    CGlobal::wipe(key);
    return 0;
}

int CCryptoInterfaceLinux::noOperation()
{
    return 0;
}

// The wrap flag matters for the session key alone; the passphrase key is returned as it is held.
int CCryptoInterfaceLinux::exportKey(int keyType, QString& key, bool wrap)
{
    if (keyType == PassphraseKey) {
        key = passphraseKey;
        return 0;
    }
    if (keyType != SessionKey) {
        KIV_ERROR(QStringLiteral("Export operation of an unknown type [%1] is requested").arg(keyType));
        return 1;
    }
    if (!wrap) {
        key = sessionKey;
        return 0;
    }
    if (!CGlobal::encryptToHex(sessionKey, passphraseKey, key, true)) {
        KIV_ERROR(QStringLiteral("Failed to encrypt the session key"));
        return 1;
    }
    return 0;
}

// A session key that cannot be unwrapped leaves the held one untouched, because the result goes to
// a local text first.
int CCryptoInterfaceLinux::importKey(int keyType, const QString& key, bool wrapped)
{
    if (keyType == PassphraseKey) {
        CGlobal::wipe(passphraseKey);
        passphraseKey = key;
        return 0;
    }
    if (keyType != SessionKey) {
        KIV_ERROR(QStringLiteral("Import operation of an unknown type [%1] is requested").arg(keyType));
        return 1;
    }
    if (!wrapped) {
        CGlobal::wipe(sessionKey);
        sessionKey = key;
        return 0;
    }
    // The wrapped key is exactly keySize bytes: a key whose last byte looks
    // like padding must come back whole.
    QString unwrapped;
    if (!CGlobal::decryptFromHex(key, passphraseKey, unwrapped, true, keySize)) {
        KIV_ERROR(QStringLiteral("Failed to decrypt the session key"));
        return 1;
    }
    CGlobal::wipe(sessionKey);
    sessionKey = unwrapped;
    CGlobal::wipe(unwrapped);
    return 0;
}

// The two helpers report success differently, encryptData() with 0 and encryptToHex() with true;
// both become 0 or 1 here.
int CCryptoInterfaceLinux::encrypt(const QString& plainText, QString& cipherHex)
{
    if (keySize == 16)
        return CGlobal::encryptData(plainText, cipherHex, sessionKey) == 0 ? 0 : 1;
    if (keySize == 32)
        return CGlobal::encryptToHex(plainText, sessionKey, cipherHex, false) ? 0 : 1;
    KIV_ERROR(QStringLiteral("Key Size [%1] is not supported").arg(keySize));
    return 1;
}

// The flag is false for data, as in encrypt(), and true for a wrapped session key; change both
// directions together.
int CCryptoInterfaceLinux::decrypt(const QString& cipherHex, QString& plainText)
{
    return CGlobal::decryptFromHex(cipherHex, sessionKey, plainText, false) ? 0 : 1;
}
