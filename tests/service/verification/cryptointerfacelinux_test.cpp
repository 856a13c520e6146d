// The key holder: key making, export and import (wrapped), text encryption.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "platform/global.h"
#include "support/cryptotestutil.h"
#include "verification/cryptointerfacelinux.h"

namespace {

using cryptotest::FIXED_IV_HEX;
using cryptotest::fromHex;
using cryptotest::toHex;

// The tests drive the key holder's two slots, type 0 for the session key and type 1 for the
// pass-phrase key that wraps it on export. Keys and ciphertext pass between holders as hex text,
// and some ciphertext is compared with a helper's encryption under the same fixed IV. The fixture
// loads the crypto library before each test, unloads it afterwards and captures the log. This
// constant's 64 digits are the 32 bytes AES-256 needs.
const QString PASSPHRASE = QStringLiteral("603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f");

// Both ends are anchored, so the length must match too: with 32, a 33rd digit fails just as an
// upper-case one does.
bool isLowerHex(const QString& text, int digits)
{
    return QRegularExpression(QStringLiteral("^[0-9a-f]{%1}$").arg(digits)).match(text).hasMatch();
}

class KeyHolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cryptotest::loadSystemCrypto()) << log.text(); }
    void TearDown() override { CGlobal::unloadCryptoLibrary(); }
    // Constructed before SetUp runs, so a failed load can print what was logged.
    cryptotest::LogCapture log;
};

TEST_F(KeyHolder, GeneratedKeysAreRandomLowerCaseHexOfTheKeySize)
{
    // Sizes are in bytes and a byte is two digits: 16 gives 32 digits, 32 gives 64.
    for (int size : {16, 32}) {
        CCryptoInterfaceLinux holder(size);
        QString first, second, passphrase;
        ASSERT_EQ(holder.generateKey(0), 0);
        ASSERT_EQ(holder.exportKey(0, first, false), 0);
        ASSERT_EQ(holder.generateKey(0), 0);
        ASSERT_EQ(holder.exportKey(0, second, false), 0);
        ASSERT_EQ(holder.generateKey(1), 0);
        ASSERT_EQ(holder.exportKey(1, passphrase, true), 0);  // type 1 is always handed out in the clear
        EXPECT_TRUE(isLowerHex(first, 2 * size)) << first.toStdString();
        EXPECT_TRUE(isLowerHex(passphrase, 2 * size));
        EXPECT_NE(first, second);
        EXPECT_NE(second, passphrase);
        // The key text must stay out of the log, even when it is exported in the clear.
        EXPECT_FALSE(log.contains(second.toStdString()));
        EXPECT_FALSE(log.contains(passphrase.toStdString()));
    }
    EXPECT_EQ(CCryptoInterfaceLinux().noOperation(), 0);
}

TEST_F(KeyHolder, UnknownTypesAndFailuresLeaveTheKeys)
{
    CCryptoInterfaceLinux holder;
    holder.importKey(1, PASSPHRASE, false);
    // A clear import does not hold the text to the key size: these four bytes come back as they
    // are below.
    holder.importKey(0, "00112233", false);
    // A marker value: a failing call must leave its output argument alone.
    QString out = "unchanged";
    for (int type : {2, -1}) {
        EXPECT_EQ(holder.generateKey(type), 1);
        EXPECT_TRUE(
            log.contains("Key generation of an unknown type [" + std::to_string(type) + "] is requested"));
    }
    // One record for each type tried in the loop, 2 and -1.
    EXPECT_EQ(log.records("ERROR", "Failed to generate key"), 2);
    EXPECT_EQ(holder.exportKey(7, out, false), 1);
    EXPECT_TRUE(log.has("ERROR", "Export operation of an unknown type [7] is requested"));
    EXPECT_EQ(holder.importKey(7, "ab", false), 1);
    EXPECT_TRUE(log.has("ERROR", "Import operation of an unknown type [7] is requested"));
    // Not a wrapped key: 48 bytes.
    EXPECT_EQ(holder.importKey(0, QString(96, 'a'), true), 1);
    EXPECT_TRUE(log.has("INFO", "Decryption failed."));
    EXPECT_TRUE(log.has("ERROR", "Failed to decrypt the session key"));
    EXPECT_EQ(out, "unchanged");

    QString session, passphrase;
    holder.exportKey(0, session, false);
    holder.exportKey(1, passphrase, false);
    EXPECT_EQ(session, "00112233");
    EXPECT_EQ(passphrase, PASSPHRASE);

    CCryptoInterfaceLinux empty;
    empty.generateKey(0);
    EXPECT_EQ(empty.exportKey(0, out, true), 1);  // no pass-phrase key
    EXPECT_TRUE(log.has("ERROR", "Failed to encrypt the session key"));
    EXPECT_EQ(out, "unchanged");

    // A size of 24 is refused by encrypt, not by the constructor.
    CCryptoInterfaceLinux odd(24);
    odd.generateKey(0);
    EXPECT_EQ(odd.encrypt("text", out), 1);
    EXPECT_TRUE(log.has("ERROR", "Key Size [24] is not supported"));
    EXPECT_EQ(out, "unchanged");
}

TEST_F(KeyHolder, WrappedKeysComeBackWholeWhateverTheirLastByte)
{
    std::vector<int> lastBytes;
    // Last bytes that could pass for a padding length. A 32-byte key is wrapped without padding,
    // so an unwrap that trimmed by the last byte would cut such a key short.
    for (int b = 0x01; b <= 0x1f; ++b)
        lastBytes.push_back(b);
    // Zero, the whole key length of 32, and values that are negative where char is signed.
    for (int b : {0x00, 0x20, 0x80, 0xe1, 0xff})
        lastBytes.push_back(b);
    for (int size : {32, 16}) {
        for (int last : lastBytes) {
            const std::string key = toHex(std::string(size - 1, '\x5a') + char(last));
            CCryptoInterfaceLinux maker(size), loader(size);
            maker.importKey(1, PASSPHRASE, false);
            maker.importKey(0, QString::fromStdString(key), false);
            QString wrapped, unwrapped;
            ASSERT_EQ(maker.exportKey(0, wrapped, true), 0);
            // Both sizes wrap to 32 bytes, two AES blocks: a 32-byte key as it is, a 16-byte key
            // followed by sixteen bytes of 0x10.
            EXPECT_EQ(wrapped.size(), 64);
            // The stored form: the key's bytes under AES-256 with the pass-phrase key.
            const int pad = size == 32 ? 0 : 16;
            EXPECT_EQ(wrapped.toStdString(),
                      cryptotest::opensslEncrypt("aes-256-cbc", PASSPHRASE.toStdString(), FIXED_IV_HEX,
                                                 fromHex(key) + std::string(pad, char(pad))));
            // The loader starts with the pass-phrase key alone, so the session key it exports can
            // only come from the wrapped text.
            loader.importKey(1, PASSPHRASE, false);
            ASSERT_EQ(loader.importKey(0, wrapped, true), 0);
            loader.exportKey(0, unwrapped, false);
            EXPECT_EQ(unwrapped.toStdString(), key) << "size " << size << " last byte " << last;
        }
    }
}

TEST_F(KeyHolder, StoredCredentialsRoundTrip)
{
    QString wrapped, passphrase, user, password;
    // Two- and three-byte UTF-8 characters check that text is not narrowed on the way. The literal
    // is split because the c after \xa9 is a hex digit and would join the escape.
    const QString secret = QString::fromUtf8(
        "S\xc3\xa9"
        "cr\xe2\x82\xac t");
    {
        // This holder ends with the block, so the next one has only the exported strings to work
        // from.
        CCryptoInterfaceLinux setup;
        ASSERT_EQ(setup.generateKey(1), 0);
        ASSERT_EQ(setup.generateKey(0), 0);
        ASSERT_EQ(setup.exportKey(0, wrapped, true), 0);
        ASSERT_EQ(setup.exportKey(1, passphrase, false), 0);
        ASSERT_EQ(setup.encrypt("Administrator", user), 0);
        ASSERT_EQ(setup.encrypt(secret, password), 0);
    }
    CCryptoInterfaceLinux load;
    // The pass-phrase key goes in first, since importing the wrapped session key deciphers with
    // it.
    ASSERT_EQ(load.importKey(1, passphrase, false), 0);
    ASSERT_EQ(load.importKey(0, wrapped, true), 0);
    QString plain;
    ASSERT_EQ(load.decrypt(user, plain), 0);
    EXPECT_EQ(plain, "Administrator");
    ASSERT_EQ(load.decrypt(password, plain), 0);
    EXPECT_EQ(plain, secret);
    EXPECT_FALSE(log.contains("Administrator"));
}

TEST_F(KeyHolder, InputFileKeySizeUsesTheLeadingBlockForm)
{
    CCryptoInterfaceLinux holder(16);
    ASSERT_EQ(holder.generateKey(0), 0);
    QString cipher, key, plain = "unchanged";
    ASSERT_EQ(holder.encrypt("hello", cipher), 0);
    ASSERT_EQ(holder.exportKey(0, key, false), 0);
    EXPECT_EQ(cipher.size(), 64);
    // "hello" leaves 11 bytes of its block to fill, so the padding byte is 0x0b, and a whole block
    // of that byte goes in front. 16 + 5 + 11 makes 32 bytes, the 64 digits checked above.
    const std::string framed = std::string(16, '\x0b') + "hello" + std::string(11, '\x0b');
    EXPECT_EQ(cipher.toStdString(),
              cryptotest::opensslEncrypt("aes-128-cbc", key.toStdString(), FIXED_IV_HEX, framed));
    // Deciphering is AES-256 only: a 16-byte key is too short.
    EXPECT_EQ(holder.decrypt(cipher, plain), 1);
    EXPECT_EQ(plain, "unchanged");
}

}  // namespace
