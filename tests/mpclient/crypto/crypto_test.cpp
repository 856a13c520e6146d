// The client library's crypto layer: known answers from public vectors, the
// channel's key derivation, and the classes' rules and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/debuglog.h"
#include "base/errortext.h"
#include "crypto/crypto.h"
#include "crypto/ecdh.h"
#include "crypto/msgdigest.h"
#include "crypto/symmetriccipher.h"
#include "crypto/symmetrickey.h"
#include "support/testsupport.h"
#include "vectors.h"

namespace {

using namespace qvsrv;
using namespace qvsrv::crypto;
using Bytes = std::vector<uint8_t>;
using vectors::hex;
using vectors::toHex;

// Checks the crypto classes against published vectors, the openssl command and each other,
// comparing results as bytes or hex text. The vector tests loop over records, skip those outside
// the case at hand and count the rest, so a file that yields nothing fails instead of passing
// unnoticed. The other tests walk ECDH and cipher objects through their states, where a call the
// current state does not allow returns an error code and later steps still succeed. SetUp
// initializes the module first, and if that fails the test body does not run.
class Crypto : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Initialize(), 0); }
};

// Copies GetSize() bytes out of the key, so two keys compare by length as well as content; a key
// of size 0 gives an empty vector.
Bytes keyOf(const SymmetricKey& key)
{
    return Bytes(key.GetData(), key.GetData() + key.GetSize());
}

TEST_F(Crypto, AesGcmKnownAnswers)
{
    int checked = 0;
    for (const vectors::Record& v : vectors::load("ciphers/AES/GCM/gcmEncryptExtIV256.rsp")) {
        // The calls below pass a fixed IV length of 12 bytes and no additional data, so records
        // with another IV length or with AAD can't be run.
        if (v.at("IVlen") != "96" || v.at("AADlen") != "0")
            continue;
        SCOPED_TRACE(v.at("Key") + " " + v.at("IV") + " tag " + v.at("Taglen"));
        Bytes plain = hex(v.at("PT"));
        Bytes iv = hex(v.at("IV"));
        // Taglen is in bits and the cipher takes bytes: 128 becomes 16, 104 becomes 13.
        uint32_t tagLength = static_cast<uint32_t>(std::stoul(v.at("Taglen")) / 8);
        SymmetricKey key(kAlgAes256Gcm);
        ASSERT_EQ(key.Import(hex(v.at("Key")).data()), 0);
        SymmetricCipher cipher;
        ASSERT_EQ(cipher.SetKey(key), 0);
        // The spare byte keeps the buffer non-empty when PT is empty, so data() still points to
        // storage. The comparisons use n, not the buffer's size.
        Bytes out(plain.size() + 1);
        Bytes tag(tagLength);
        uint32_t n = 0;
        ASSERT_EQ(cipher.EncryptAead(plain.data(), static_cast<uint32_t>(plain.size()), out.data(), &n,
                                     iv.data(), 12, tag.data(), tagLength),
                  0);
        EXPECT_EQ(toHex(out.data(), n), v.at("CT"));
        EXPECT_EQ(toHex(tag), v.at("Tag"));

        Bytes cipherText = hex(v.at("CT"));
        Bytes back(cipherText.size() + 1);
        ASSERT_EQ(cipher.DecryptAead(cipherText.data(), static_cast<uint32_t>(cipherText.size()), back.data(),
                                     &n, iv.data(), 12, tag.data(), tagLength),
                  0);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + n), plain);
        // One altered byte of the text or of the tag: the tag does not verify.
        Bytes badTag = tag;
        // XOR with 1 changes a single bit, in a copy, because the intact tag is needed again for
        // the altered text below.
        badTag[0] ^= 1;
        EXPECT_EQ(cipher.DecryptAead(cipherText.data(), static_cast<uint32_t>(cipherText.size()), back.data(),
                                     &n, iv.data(), 12, badTag.data(), tagLength),
                  QVSRV_E_GCM_TAG);
        if (!cipherText.empty()) {
            cipherText.back() ^= 0x80;
            EXPECT_EQ(cipher.DecryptAead(cipherText.data(), static_cast<uint32_t>(cipherText.size()),
                                         back.data(), &n, iv.data(), 12, tag.data(), tagLength),
                      QVSRV_E_GCM_TAG);
        }
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(Crypto, HmacAndShaKnownAnswers)
{
    struct File {
        const char* path;
        uint32_t algorithm;
        bool keyed;
    } files[] = {
        {"HMAC/rfc-4231-sha384.txt", kAlgSha384 | kAlgHmacVariant, true},
        {"HMAC/rfc-4231-sha512.txt", kAlgSha512 | kAlgHmacVariant, true},
        {"hashes/SHA2/SHA384ShortMsg.rsp", kAlgSha384, false},
        {"hashes/SHA2/SHA384LongMsg.rsp", kAlgSha384, false},
        {"hashes/SHA2/SHA512ShortMsg.rsp", kAlgSha512, false},
        {"hashes/SHA2/SHA512LongMsg.rsp", kAlgSha512, false},
    };
    for (const File& f : files) {
        int checked = 0;
        for (const vectors::Record& v : vectors::load(f.path)) {
            Bytes message = v.at("Len") == "0" && !f.keyed ? Bytes() : hex(v.at("Msg"));
            Bytes key = f.keyed ? hex(v.at("Key")) : Bytes();
            // 64 bytes hold the longest digest here, SHA-512. The comparison takes its length from
            // the expected text, so 96 hex digits check 48 bytes for SHA-384.
            Bytes digest(64);
            ASSERT_EQ(ComputeDigest(f.algorithm, message.data(), message.size(), digest.data(), digest.size(),
                                    key.empty() ? nullptr : key.data(), key.size()),
                      0);
            std::string expected = v.at("MD");
            EXPECT_EQ(toHex(digest.data(), expected.size() / 2), expected)
                << f.path << " Len " << v.at("Len");
            ++checked;
        }
        EXPECT_GE(checked, 5) << f.path;
    }

    // A digest fed in pieces, and the size rules.
    MsgDigest pieces(kAlgSha512 | kAlgHmacVariant, "Jefe", 4);
    EXPECT_EQ(pieces.GetSize(), 64u);
    pieces.Update("what do ya want ", 16);
    pieces.Update("for nothing?", 12);
    Bytes out(64);
    // A Finish refused for a buffer one byte short must not use up the digest: the next call on
    // the same object has to give the right value.
    EXPECT_EQ(pieces.Finish(out.data(), 63), QVSRV_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(pieces.Finish(out.data(), 64), 0);
    EXPECT_EQ(toHex(out).substr(0, 16), "164b7a7bfcf819e2");
    MsgDigest unknown(0x00800001);
    EXPECT_EQ(unknown.GetSize(), 0u);
    EXPECT_EQ(unknown.Finish(out.data(), 64), QVSRV_E_FAIL);
}

// An ECDH whose own key is the vector's private key d.
int importOwnKey(ECDH& ecdh, const std::string& d, const kivtest::TempDir& dir)
{
    // The DER lengths in this prefix are fixed, so d must be 96 hex digits: 3 bytes of version, 2
    // + 48 of key and 9 of curve id make 62, the 0x3e near the front.
    Bytes sec1 = hex("303e0201010430" + d + "a00706052b81040022");
    kivtest::writeFile(dir.file("d.der"), std::string(sec1.begin(), sec1.end()));
    kivtest::CommandResult r =
        kivtest::run("openssl pkcs8 -topk8 -inform DER -in " + dir.file("d.der") +
                     " -outform DER -passout pass:kat -out " + dir.file("p8.der") + " 2>&1");
    if (r.exitCode != 0)
        return -100;
    std::string p8 = kivtest::readFile(dir.file("p8.der"));
    return ImportEcdhPrivateKeyForTest(ecdh, p8.data(), static_cast<uint32_t>(p8.size()), "kat");
}

// The P-384 shared secrets of NIST's ECC CDH validity vectors; "CHAN_KDF" of
// the first one against its value computed independently with Python:
//   K = hashlib.sha384(Z).digest() + bytes(16)
//   hmac.new(K, b"\1\0\0\0CHAN_KDF\0Zem and Server\0\2\0\0", hashlib.sha512).digest()[:32]
TEST_F(Crypto, EcdhP384KnownAnswersAndChanKdf)
{
    const std::string kChanKdfGolden = "8d653e341a12cc3fa46557b4434679762295b511ce7d3bc7e310bee39c41c351";
    kivtest::TempDir dir;
    int passed = 0;
    int failed = 0;
    bool goldenChecked = false;
    for (const vectors::Record& v :
         vectors::load("asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax")) {
        if (v.at("section") != "ED - SHA384")
            continue;
        std::string result = v.at("Result");
        SCOPED_TRACE("COUNT " + v.at("COUNT") + ": " + result);
        bool correct = result[0] == 'P';
        // A failing result such as "F (5 ..." has its number at index 3, and stoi stops at the
        // first character that is no digit, giving 5. A passing one gets 0.
        int reason = correct ? 0 : std::stoi(result.substr(3));
        if (reason == 5 || reason == 6)
            continue;  // the own public key, which is derived from d here
        Bytes peer = hex("04" + v.at("QsCAVSx") + v.at("QsCAVSy"));
        ECDH ecdh;
        ASSERT_EQ(ecdh.SetCurve(kAlgEcdhP384), 0);
        int imported = importOwnKey(ecdh, v.at("dsIUT"), dir);
        // For reason 7 a refused import is a valid outcome. If the key is accepted after all, the
        // record goes on and its secret must differ from Z.
        if (reason == 7 && imported != 0) {
            ++failed;
            continue;
        }
        ASSERT_EQ(imported, 0);
        int peerResult = ecdh.SetPeerPublicKey(peer.data(), static_cast<uint32_t>(peer.size()));
        if (reason == 1 || reason == 2) {
            EXPECT_EQ(peerResult, QVSRV_E_FAIL) << "a point off the curve is refused";
            ++failed;
            continue;
        }
        ASSERT_EQ(peerResult, 0);
        ASSERT_EQ(ecdh.ComputeSharedSecret(), 0);
        SymmetricKey copy(kAlgAes256Gcm);
        ASSERT_EQ(ecdh.DeriveKey(kKdfCopySecret, copy), 0);
        std::string z = v.at("Z");
        if (correct) {
            EXPECT_EQ(toHex(keyOf(copy)), z.substr(0, 64));
            ++passed;
            // The golden value belongs to the secret of the first passing record, so it is checked
            // once; reordering the vectors would break it.
            if (!goldenChecked) {
                SymmetricKey chan(kAlgAes256Gcm);
                ASSERT_EQ(ecdh.DeriveKey(kKdfChan, chan), 0);
                EXPECT_EQ(toHex(keyOf(chan)), kChanKdfGolden);
                goldenChecked = true;
            }
        } else {
            EXPECT_NE(toHex(keyOf(copy)), z.substr(0, 64));
            ++failed;
        }
    }
    // Exact counts, so a record lost to a changed filter shows up. Records with reasons 5 and 6
    // are in neither.
    EXPECT_EQ(passed, 18);
    EXPECT_EQ(failed, 8);
    EXPECT_TRUE(goldenChecked);
}

TEST_F(Crypto, EcdhStepsAndDerivations)
{
    // Both sides go through curve, own key, peer key, secret and derivation in that order. A step
    // tried too early or repeated is refused without spoiling the object.
    ECDH a;
    ECDH b;
    EXPECT_EQ(a.GenerateKey(), QVSRV_E_INVALID_OPERATION) << "no curve yet";
    EXPECT_EQ(a.SetCurve(kAlgEcP384), QVSRV_E_FAIL) << "the EC-key id is no ECDH id";
    ASSERT_EQ(a.SetCurve(kAlgEcdhP384), 0);
    ASSERT_EQ(b.SetCurve(kAlgEcdhP384), 0);
    ASSERT_EQ(a.GenerateKey(), 0);
    EXPECT_EQ(a.GenerateKey(), QVSRV_E_INVALID_OPERATION);
    ASSERT_EQ(b.GenerateKey(), 0);
    EXPECT_EQ(a.GetPublicKeySize(), 129);

    Bytes pa(128);
    Bytes pb(128);
    // The length is the buffer's capacity going in and the bytes written coming out. The point
    // needs 1 + 48 + 48 = 97, so 96 fails, although GetPublicKeySize reports 129.
    uint32_t na = 96;
    EXPECT_EQ(a.GetPublicKey(pa.data(), &na), QVSRV_E_BUFFER_TOO_SMALL);
    na = 97;
    ASSERT_EQ(a.GetPublicKey(pa.data(), &na), 0);
    EXPECT_EQ(na, 97u);
    EXPECT_EQ(pa[0], 0x04) << "uncompressed";
    uint32_t nb = 128;
    ASSERT_EQ(b.GetPublicKey(pb.data(), &nb), 0);

    SymmetricKey key(kAlgAes256Gcm);
    EXPECT_EQ(a.DeriveKey(kKdfChan, key), QVSRV_E_INVALID_OPERATION) << "no secret yet";
    Bytes offCurve = pb;
    // Byte 50 lies in y, which starts at index 49. The two y values valid for one x differ by an
    // odd number, while this flip changes y by an even one, so the point is always off the curve.
    offCurve[50] ^= 1;
    ECDH c;
    ASSERT_EQ(c.SetCurve(kAlgEcdhP384), 0);
    EXPECT_EQ(c.SetPeerPublicKey(offCurve.data(), nb), QVSRV_E_FAIL);
    ASSERT_EQ(a.SetPeerPublicKey(pb.data(), nb), 0);
    EXPECT_EQ(a.SetPeerPublicKey(pb.data(), nb), QVSRV_E_INVALID_OPERATION);
    ASSERT_EQ(b.SetPeerPublicKey(pa.data(), na), 0);
    ASSERT_EQ(a.ComputeSharedSecret(), 0);
    ASSERT_EQ(b.ComputeSharedSecret(), 0);

    // Both sides derive the same keys.
    SymmetricKey ka(kAlgAes256Gcm);
    SymmetricKey kb(kAlgAes256Gcm);
    ASSERT_EQ(a.DeriveKey(kKdfChan, ka), 0);
    ASSERT_EQ(b.DeriveKey(kKdfChan, kb), 0);
    EXPECT_EQ(keyOf(ka), keyOf(kb));
    SymmetricKey ca(kAlgAes256Gcm);
    ASSERT_EQ(a.DeriveKey(kKdfCopySecret, ca), 0);
    EXPECT_NE(keyOf(ca), keyOf(ka));
    SymmetricKey short24(0x00C00203);  // 192 bits
    EXPECT_EQ(short24.GetSize(), 24u);
    // The channel derivation refuses a 24-byte key, while the plain copy fills it with the first
    // 24 bytes of the secret.
    EXPECT_EQ(a.DeriveKey(kKdfChan, short24), QVSRV_E_INVALID_SIZE);
    EXPECT_EQ(a.DeriveKey(kKdfCopySecret, short24), 0);
    EXPECT_EQ(keyOf(short24), Bytes(ca.GetData(), ca.GetData() + 24));
    EXPECT_EQ(a.DeriveKey(0x308, ka), QVSRV_E_INVALID_ALGORITHM);
}

TEST_F(Crypto, CipherModesKeysAndRandomBytes)
{
    SymmetricCipher cipher;
    uint8_t iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t in[32] = {};
    uint8_t out[64];
    uint8_t tag[16];
    uint32_t n = 0;
    EXPECT_EQ(cipher.Encrypt(in, 32, out, &n, iv, 16), QVSRV_E_INVALID_OPERATION) << "no key";

    SymmetricKey gcm(kAlgAes256Gcm);
    ASSERT_EQ(gcm.Generate(), 0);
    ASSERT_EQ(cipher.SetKey(gcm), 0);
    // The key's algorithm decides which calls work: a GCM key takes EncryptAead, a CBC key takes
    // Encrypt. A refused call leaves the key in place, as the next line shows.
    EXPECT_EQ(cipher.Encrypt(in, 32, out, &n, iv, 16), QVSRV_E_NOT_SUPPORTED);
    EXPECT_EQ(cipher.EncryptAead(in, 32, out, &n, iv, 12, tag, 16), 0);

    SymmetricKey cbc(kAlgAes256Cbc);
    ASSERT_EQ(cbc.Generate(), 0);
    EXPECT_NE(keyOf(cbc), keyOf(gcm)) << "random keys";
    ASSERT_EQ(cipher.SetKey(cbc), 0);
    EXPECT_EQ(cipher.EncryptAead(in, 32, out, &n, iv, 12, tag, 16), QVSRV_E_NOT_SUPPORTED);
    for (int i = 0; i < 32; ++i)
        in[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(cipher.Encrypt(in, 32, out, &n, iv, 16), 0);
    EXPECT_EQ(n, 48u) << "padded to the next block";
    // The openssl command agrees.
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("plain"), std::string(reinterpret_cast<char*>(in), 32));
    // -K and -iv give the raw key and IV, so openssl derives nothing from a password and writes no
    // salt header. od's -v keeps it from folding repeated lines into an asterisk.
    kivtest::CommandResult r =
        kivtest::run("openssl enc -aes-256-cbc -K " + toHex(keyOf(cbc)) + " -iv " + toHex(iv, 16) + " -in " +
                     dir.file("plain") + " | od -An -tx1 -v");
    std::string expected;
    for (char ch : r.output) {
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            expected += ch;
    }
    EXPECT_EQ(toHex(out, n), expected);
    uint8_t back[64];
    uint32_t m = 0;
    ASSERT_EQ(cipher.Decrypt(out, n, back, &m, iv, 16), 0);
    EXPECT_EQ(m, 32u);
    EXPECT_EQ(std::memcmp(back, in, 32), 0);

    SymmetricKey tooLong(0x02000203);  // 512 bits do not fit the key store
    // A refused id leaves the key at size 0 but usable: a later SetAlgorithm with a valid id still
    // works.
    EXPECT_EQ(tooLong.GetSize(), 0u);
    EXPECT_EQ(tooLong.SetAlgorithm(0x02000203), QVSRV_E_INVALID_ALGORITHM);
    EXPECT_EQ(tooLong.SetAlgorithm(kAlgAes256Gcm), 0);
    EXPECT_EQ(tooLong.GetSize(), 32u);

    // Both buffers start as zeros, so a call that returned 0 without writing would leave them
    // equal and fail the comparison.
    uint8_t r1[32] = {};
    uint8_t r2[32] = {};
    ASSERT_EQ(GetRandomBytes(r1, sizeof r1), 0);
    ASSERT_EQ(GetRandomBytes(r2, sizeof r2), 0);
    EXPECT_NE(std::memcmp(r1, r2, 32), 0);
    EXPECT_STREQ(GetProviderName(), "openssl");
}

}  // namespace
