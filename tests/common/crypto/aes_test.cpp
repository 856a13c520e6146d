// The AES helpers over both library roads, checked against NIST CAVP vectors
// and `openssl enc`; hex encoding.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>

#include "crypto/cryptolibrary.h"
#include "platform/global.h"
#include "support/cryptotestutil.h"

namespace {

using cryptotest::FIXED_IV_HEX;
using cryptotest::fromHex;
using cryptotest::opensslEncrypt;
using cryptotest::toHex;

const std::string KEY128 = "000102030405060708090a0b0c0d0e0f";
const std::string KEY256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// The pointer goes into the string's own buffer, so the string has to outlive the call it is used
// in.
const unsigned char* bytesOf(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The two roads: the machine's library (library-made contexts) and a 1.0
// stand-in (contexts held by the caller, released with EVP_CIPHER_CTX_cleanup).
class Aes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            ASSERT_EQ(symlink(KIV_FAKE_CRYPTO10, dir.file("libcrypto.so.1.0.2").c_str()), 0);
            dirs.reset(new cryptotest::SearchDirectories({dir.path()}));
        }
        ASSERT_TRUE(cryptotest::loadSystemCrypto()) << log.text();
        // Proves that the intended road was taken: EVP_CIPHER_CTX_new is unresolved exactly when
        // the old interface is in use. Otherwise both runs might test the same library unnoticed.
        ASSERT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new == nullptr, GetParam());
    }
    void TearDown() override
    {
        if (GetParam()) {
            auto live = reinterpret_cast<int (*)()>(dlsym(g_OpenSSL_libraryHandle, "kivfake_live_contexts"));
            ASSERT_NE(live, nullptr);
            EXPECT_EQ(live(), 0) << "cipher contexts left behind";
        }
        CGlobal::unloadCryptoLibrary();
    }

    // One pass through the byte-level steps with a given IV.
    std::string pass(bool encrypt, const std::string& keyHex, const std::string& ivHex,
                     const std::string& input)
    {
        const std::string key = fromHex(keyHex), iv = fromHex(ivHex);
        EVP_CIPHER_CTX* context = CGlobal::newCipherContext();
        bool ok;
        // Deciphering takes the AES-256 call whatever the key length, so callers must pass a
        // 32-byte key for it. Enciphering goes by the key: 16 bytes choose AES-128, others
        // AES-256.
        if (!encrypt)
            ok = CGlobal::aes256DecryptInit(bytesOf(key), context, bytesOf(iv));
        else if (key.size() == 16)
            ok = CGlobal::aes128EncryptInit(bytesOf(key), context, bytesOf(iv));
        else
            ok = CGlobal::aes256EncryptInit(bytesOf(key), context, bytesOf(iv));
        std::string out = "init failed";
        if (ok) {
            // length goes in as the input size and comes back as the size of the result, which is
            // why the string is built from it and not from a terminator.
            int length = static_cast<int>(input.size());
            unsigned char* result = encrypt ? CGlobal::evpEncrypt(context, bytesOf(input), length)
                                            : CGlobal::evpDecrypt(context, bytesOf(input), length);
            // A failure returns a marker text instead of ending the test, so the caller's
            // comparison fails and shows which step it was. The context is freed on either way
            // out.
            out = result ? std::string(reinterpret_cast<char*>(result), length) : "pass failed";
            delete[] result;
        }
        CGlobal::freeCipherContext(context);
        return out;
    }

    // Members are destroyed in reverse order, so the search setting is undone before the temporary
    // directory it names is removed.
    cryptotest::LogCapture log;
    kivtest::TempDir dir;
    std::unique_ptr<cryptotest::SearchDirectories> dirs;
};

// Reads the CBC response files line by line, collecting "NAME = value" pairs until the answer line
// completes a vector. The exact comparison also shows that the byte-level steps add no padding
// block.
TEST_P(Aes, NistCbcKnownAnswers)
{
    const std::string base = "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES/CBC/";
    int checked = 0;
    for (const char* set : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
        for (const char* bits : {"128", "256"}) {
            const std::string name = std::string("CBC") + set + bits + ".rsp";
            std::ifstream file(base + name);
            ASSERT_TRUE(file) << name;
            std::map<std::string, std::string> v;
            bool encrypt = true;
            std::string line;
            while (std::getline(file, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                // The section decides which line is the answer: CIPHERTEXT ends a vector under
                // [ENCRYPT], PLAINTEXT under [DECRYPT]. In each section the other of the two comes
                // earlier and is the input.
                if (line == "[ENCRYPT]" || line == "[DECRYPT]") {
                    encrypt = line == "[ENCRYPT]";
                    continue;
                }
                const size_t eq = line.find(" = ");
                if (eq != std::string::npos)
                    v[line.substr(0, eq)] = line.substr(eq + 3);
                // A vector ends with its answer.
                if (line.rfind(encrypt ? "CIPHERTEXT" : "PLAINTEXT", 0) != 0 || !v.count("KEY"))
                    continue;
                // The system deciphers with AES-256 only.
                if (encrypt || std::string(bits) == "256") {
                    const std::string in = fromHex(v[encrypt ? "PLAINTEXT" : "CIPHERTEXT"]);
                    const std::string expected = v[encrypt ? "CIPHERTEXT" : "PLAINTEXT"];
                    EXPECT_EQ(toHex(pass(encrypt, v["KEY"], v["IV"], in)), expected)
                        << name << " COUNT " << v["COUNT"] << (encrypt ? " encrypt" : " decrypt");
                    ++checked;
                }
                // Done for skipped vectors too, so no key or IV is carried over into the next one.
                v.clear();
            }
        }
    }
    // Guards against a silent pass: if the parsing stopped recognising vectors, no comparison
    // would run and none would fail.
    EXPECT_GT(checked, 1000);
}

// Rebuilds the expected plaintext by hand and compares the result with the openssl command's. The
// text goes in as Latin-1, so the accented letter in the last case is one byte, not two.
TEST_P(Aes, LeadingBlockFormMatchesOpenssl)
{
    struct Case {
        std::string text;  // Latin-1 bytes
        size_t hexDigits;
    };
    const Case cases[] = {
        {"", 32}, {"hello", 64}, {"0123456789abcdef", 64}, {"0123456789abcdefg", 96}, {"caf\xe9", 64},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.text.size());
        // "hello" has 5 bytes, so p is 11: 16 leading bytes of value 11, the text, and 11 more
        // make 32 bytes or 64 hex digits. With 17 characters p is 15 and the sum is 48 bytes, 96
        // digits. The empty text leaves just the leading block, 32 digits.
        const int p = n % 16 ? 16 - n % 16 : 0;
        const std::string framed = std::string(16, char(p)) + c.text + std::string(p, char(p));
        QString out;
        // Only the first 32 digits of the key are used.
        ASSERT_EQ(CGlobal::encryptData(QString::fromLatin1(c.text.data(), n), out,
                                       QString::fromStdString(KEY128 + "ffzz")),
                  0);
        EXPECT_EQ(out.size(), int(c.hexDigits)) << c.text;
        EXPECT_EQ(out.toStdString(), opensslEncrypt("aes-128-cbc", KEY128, FIXED_IV_HEX, framed)) << c.text;
        EXPECT_TRUE(
            log.contains("Data encryption success return buffer size is " + std::to_string(c.hexDigits / 2)));
    }
    // A whole block of text: the leading block is 16 zero bytes.
    QString out;
    ASSERT_EQ(CGlobal::encryptData("0123456789abcdef", out, QString::fromStdString(KEY128)), 0);
    // In CBC the first cipher block depends only on the key, the IV and the first plaintext block,
    // so it can be compared without the rest.
    EXPECT_EQ(out.left(32).toStdString(),
              opensslEncrypt("aes-128-cbc", KEY128, FIXED_IV_HEX, std::string(16, '\0')));
}

// encryptToHex takes UTF-8 bytes and an AES-256 key. The extra digit appended to the key must make
// no difference, as only the first 64 are used.
TEST_P(Aes, PaddedToThirtyTwoFormMatchesOpenssl)
{
    struct Case {
        std::string text;
        size_t hexDigits;
    };
    // Lengths on both sides of the 32-byte boundary: 16, 17 and 32 bytes each give 32 bytes or 64
    // digits, while 33 needs 31 bytes of padding and gives 128. The last text is 14 bytes in
    // UTF-8, padded with 18. Its literal is split because the letter e would otherwise be read as
    // part of the hex escape before it.
    const Case cases[] = {
        {"", 0},
        {std::string(16, 'a'), 64},
        {std::string(17, 'b'), 64},
        {std::string(32, 'c'), 64},
        {std::string(33, 'd'), 128},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe4\xb8\x96\xe7\x95\x8c",
         64},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.text.size());
        // A length that is a multiple of 32 gets no padding at all, so empty text gives empty
        // output. That output still replaces "unchanged".
        const int p = n % 32 ? 32 - n % 32 : 0;
        QString out = "unchanged";
        ASSERT_TRUE(CGlobal::encryptToHex(QString::fromUtf8(c.text.data(), n),
                                          QString::fromStdString(KEY256 + "0"), out, false));
        EXPECT_EQ(out.size(), int(c.hexDigits));
        if (n > 0) {
            EXPECT_EQ(out.toStdString(),
                      opensslEncrypt("aes-256-cbc", KEY256, FIXED_IV_HEX, c.text + std::string(p, char(p))));
        }
    }
    // Hex in: its bytes are enciphered.
    QString out;
    ASSERT_TRUE(CGlobal::encryptToHex("00ff10", QString::fromStdString(KEY256), out, true));
    // Three bytes are padded with 29 bytes of value 29, which is 0x1d.
    EXPECT_EQ(out.toStdString(), opensslEncrypt("aes-256-cbc", KEY256, FIXED_IV_HEX,
                                                fromHex("00ff10") + std::string(29, '\x1d')));
}

// Each text is enciphered once and deciphered in both forms: the last flag chooses text when false
// and hex digits of the bytes when true.
TEST_P(Aes, TextsComeBackWhole)
{
    const QString key = QString::fromStdString(KEY256);
    // The fourth text is exactly 32 bytes, so nothing is padded. It ends in "!", value 33, which
    // is above the largest padding value of 31 and so must not be stripped as padding.
    const QString texts[] = {
        "",
        QString(16, 'x'),
        QString(17, 'y'),
        QString(31, 'z') + "!",
        QString(32, 'w') + "v",
        QString::fromUtf8("p\xc3\xa4ss \xe2\x82\xac \xf0\x9f\x94\x91 w\xc3\xb6rd"),
    };
    for (const QString& text : texts) {
        QString cipher, plain = "unchanged";
        ASSERT_TRUE(CGlobal::encryptToHex(text, key, cipher, false));
        ASSERT_TRUE(CGlobal::decryptFromHex(cipher, key, plain, false));
        EXPECT_EQ(plain, text);
        ASSERT_TRUE(CGlobal::decryptFromHex(cipher, key, plain, true));
        EXPECT_EQ(plain.toStdString(), toHex(text.toUtf8().toStdString()));
    }
    // The text form ends at the first zero byte.
    QString cipher, plain;
    // The bytes are 41 42 00 43 44. All of them are enciphered, but the text form returns just the
    // two before the zero.
    ASSERT_TRUE(CGlobal::encryptToHex("4142004344", key, cipher, true));
    ASSERT_TRUE(CGlobal::decryptFromHex(cipher, key, plain, false));
    EXPECT_EQ(plain, "AB");

    // Thirty-two bytes ending in a padding-like byte: whole only when the
    // caller gives the plain length.
    const std::string bytes = std::string(31, '\x42') + '\x05';
    // Being a full 32 bytes, the data is enciphered without padding, so the last byte is the
    // data's own. Deciphering cannot tell the difference, hence the optional length.
    ASSERT_TRUE(CGlobal::encryptToHex(QString::fromStdString(toHex(bytes)), key, cipher, true));
    ASSERT_TRUE(CGlobal::decryptFromHex(cipher, key, plain, true, 32));
    EXPECT_EQ(plain.toStdString(), toHex(bytes));
    // Without the length, the final 5 is taken as padding and 32 - 5 = 27 bytes remain. The four
    // bytes before it are 0x42, which shows that only the last byte is consulted.
    ASSERT_TRUE(CGlobal::decryptFromHex(cipher, key, plain, true));
    EXPECT_EQ(plain.toStdString(), toHex(bytes.substr(0, 27)));
}

// One variable serves as output for all the calls, so the check at the end covers each of them at
// once.
TEST_P(Aes, FailuresLeaveTheOutputAndSayWhy)
{
    const QString key = QString::fromStdString(KEY256);
    QString out = "unchanged";
    // 96 digits are 48 bytes: whole AES blocks, but not a multiple of the 32 bytes that
    // encryptToHex pads to.
    EXPECT_FALSE(CGlobal::decryptFromHex(QString(96, 'a'), key, out, false));
    EXPECT_TRUE(log.has("INFO", "Decryption failed."));
    // One digit short of an AES-256 key; the 31 digits further down do the same for AES-128.
    EXPECT_FALSE(CGlobal::decryptFromHex(QString(64, 'a'), key.left(63), out, false));
    EXPECT_FALSE(CGlobal::encryptToHex("text", key.left(63), out, false));
    EXPECT_TRUE(log.has("INFO", "Encryption failed"));
    EXPECT_EQ(CGlobal::encryptData("text", out, QString::fromStdString(KEY128).left(31)), 1);
    EXPECT_TRUE(log.has("INFO", "Data encryption failed"));
    // Counts the records by the separator in each, so a message of whatever level or wording would
    // show.
    const int records = log.count(" :: ");
    EXPECT_EQ(CGlobal::encryptData("text", out, ""), 1);
    EXPECT_EQ(log.count(" :: "), records);  // an empty key says nothing

    // Text beyond Latin-1 is refused, not turned into "?", and never quoted.
    EXPECT_EQ(CGlobal::encryptData(QString::fromUtf8("PASSWORD=hunter2\xe2\x82\xac"), out,
                                   QString::fromStdString(KEY128)),
              1);
    EXPECT_TRUE(log.has("ERROR", "Data encryption refused: the text holds characters outside Latin-1"));
    EXPECT_FALSE(log.contains("hunter2"));
    EXPECT_EQ(out, "unchanged");
}

INSTANTIATE_TEST_SUITE_P(Roads, Aes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable names in the test output in place of 0
                             // and 1.
                             return info.param ? "OldInterface" : "SystemLibrary";
                         });

// Stands outside the fixture, which would load a library. Both helpers have to report failure
// through their return value, 1 or false, rather than call through an unset pointer.
TEST(AesWithoutLibrary, HelpersFailCleanly)
{
    cryptotest::LogCapture log;
    CGlobal::unloadCryptoLibrary();
    QString out = "unchanged";
    EXPECT_EQ(CGlobal::encryptData("text", out, QString::fromStdString(KEY128)), 1);
    EXPECT_FALSE(CGlobal::encryptToHex("text", QString::fromStdString(KEY256), out, false));
    EXPECT_EQ(out, "unchanged");
    // One record for each of the two calls.
    EXPECT_EQ(log.records("ERROR", "OpenSSL EVP_CIPHER_CTX_init call failed"), 2);
}

TEST(Hex, EncodeAndDecode)
{
    const unsigned char bytes[] = {0x00, 0xff, 0x1a, 0xb0};
    int length = 4;
    // length is the byte count on the way in and the digit count on the way out, 4 to 8. The
    // result is also zero-terminated, as the string comparison needs, and is released by the
    // caller with delete[].
    char* hex = CGlobal::hexEncode(bytes, length);
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(length, 8);
    EXPECT_STREQ(hex, "00ff1ab0");
    delete[] hex;

    struct Case {
        const char* text;
        std::string bytes;
    };
    // An odd last digit is dropped, so "abc" gives one byte and "7" none. A character that is no
    // hex digit counts as zero: "0g1G" gives 00 and 10. Expected values holding a zero byte are
    // built with an explicit length, or they would end there.
    const Case cases[] = {
        {"abc", "\xab"}, {"zz", std::string(1, '\0')},         {"AbCd", "\xab\xcd"},
        {"", ""},        {"0g1G", std::string("\x00\x10", 2)}, {"7", ""},
    };
    for (const Case& c : cases) {
        int n = static_cast<int>(strlen(c.text));
        unsigned char* out = CGlobal::hexDecode(c.text, n);
        // Even an empty result is a real buffer to be released, not null.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << c.text;
        delete[] out;
    }
}

}  // namespace
