// CCryptoInterface: making keys and enciphering texts.
#pragma once

#include <QString>

class CCryptoInterface {
public:
    // Key types
    enum { SessionKey = 0, PassphraseKey = 1 };

    virtual int generateKey(int keyType) = 0;
    virtual int noOperation() = 0;
    virtual int exportKey(int keyType, QString& key, bool wrap) = 0;
    virtual int importKey(int keyType, const QString& key, bool wrapped) = 0;
    virtual int encrypt(const QString& plainText, QString& cipherHex) = 0;
    virtual int decrypt(const QString& cipherHex, QString& plainText) = 0;

protected:
    // Not virtual: an object is destroyed through its own type.
    ~CCryptoInterface() = default;
};
