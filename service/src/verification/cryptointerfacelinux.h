// CCryptoInterfaceLinux: the key holder over the AES helpers of CGlobal.
#pragma once

#include <QString>

#include "verification/cryptointerface.h"

class CCryptoInterfaceLinux final : public CCryptoInterface {
public:
    CCryptoInterfaceLinux();
    explicit CCryptoInterfaceLinux(int keySize);
    ~CCryptoInterfaceLinux();
    CCryptoInterfaceLinux(const CCryptoInterfaceLinux&) = delete;
    CCryptoInterfaceLinux& operator=(const CCryptoInterfaceLinux&) = delete;

    int generateKey(int keyType) override;
    int noOperation() override;
    int exportKey(int keyType, QString& key, bool wrap) override;
    int importKey(int keyType, const QString& key, bool wrapped) override;
    int encrypt(const QString& plainText, QString& cipherHex) override;
    int decrypt(const QString& cipherHex, QString& plainText) override;

private:
    QString passphraseKey;  // type 1, wraps the session key for storage
    QString sessionKey;     // type 0, enciphers the data
    int keySize;            // bytes: 16 (AES-128) or 32 (AES-256)
};
