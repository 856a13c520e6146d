// PublicKeyContext with certificates and keys made by the openssl command:
// RSA 1024/2048/3072/4096 and EC P-384, self-signed and CA-signed, PEM, DER,
// PKCS #8 and PKCS #12; signatures and RSA encryption checked by openssl.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/debuglog.h"
#include "base/errortext.h"
#include "crypto/crypto.h"
#include "crypto/publickeycontext.h"
#include "support/testsupport.h"
#include "vectors.h"

namespace {

using namespace qvsrv;
using namespace qvsrv::crypto;
using Bytes = std::vector<uint8_t>;

// This is in the slash form of openssl's -subj option, CN first. The factory test makes it the
// subject of the CA factoryca, so it becomes the issuer name of factory.pem. The order of the
// parts matters: the same parts reversed must not count as the factory issuer.
const char kFactoryIssuer[] =
    "/CN=Default Issuer (Do not trust)/O=Corvane Systems/OU=QRD/L=Dovrell/ST=Selvary/C=US";

// The ASSERT returns from this helper only. After a failed command the calling test is marked
// failed but runs on, so later failures about missing files may just follow from the first one.
void openssl(const std::string& arguments)
{
    // openssl reports errors on stderr; the redirection puts them into r.output, where the failure
    // message can show them.
    kivtest::CommandResult r = kivtest::run("openssl " + arguments + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << arguments << "\n" << r.output;
}

// Commands go through a shell, and a subject such as kFactoryIssuer holds blanks and parentheses
// that the shell would otherwise split or interpret.
std::string quoted(const std::string& s)
{
    return kivtest::shellQuote(s);
}

// GoogleTest builds a fresh fixture for each TEST_F, so dir is not shared between tests and names
// such as "rsa" or "ec" can be used again in another test.
class PublicKey : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with a library that
    // did not initialize.
    void SetUp() override { ASSERT_EQ(Initialize(), 0); }
    std::string file(const std::string& name) const { return dir.file(name); }
    // A self-signed certificate name.pem with its unencrypted key name.key.
    void selfSigned(const std::string& name, const std::string& key, const std::string& digest = "sha256",
                    const std::string& subject = "")
    {
        // The key text is pasted in unquoted because it may carry further options, as in "ec
        // -pkeyopt ec_paramgen_curve:P-384". The subject is quoted, and defaults to /CN= plus the
        // file name.
        openssl("req -x509 -newkey " + key + " -nodes -" + digest + " -days 2 -subj " +
                quoted(subject.empty() ? "/CN=" + name : subject) + " -keyout " + file(name + ".key") +
                " -out " + file(name + ".pem"));
    }
    // name.pem signed by the CA ca.pem/ca.key.
    void signedBy(const std::string& name, const std::string& ca, const std::string& key)
    {
        // The name goes into -subj unquoted, so it must hold no characters special to the shell.
        // The CA's .pem and .key must already exist from selfSigned().
        openssl("req -new -newkey " + key + " -nodes -subj /CN=" + name + " -keyout " + file(name + ".key") +
                " -out " + file(name + ".csr"));
        // The signature comes from the CA's key, not the new one: an RSA leaf under a P-384 CA
        // carries an ECDSA signature with SHA-384. -CAcreateserial makes the CA's serial number
        // file if there is none yet.
        openssl("x509 -req -in " + file(name + ".csr") + " -CA " + file(ca + ".pem") + " -CAkey " +
                file(ca + ".key") + " -CAcreateserial -days 2 -sha384 -out " + file(name + ".pem"));
    }
    std::string read(const std::string& name) const { return kivtest::readFile(file(name)); }
    int importCertificate(PublicKeyContext& c, const std::string& name, uint32_t format = kFormatDetect) const
    {
        // The size is passed along with the pointer because DER data can contain zero bytes.
        std::string data = read(name);
        return c.ImportCertificate(data.data(), static_cast<uint32_t>(data.size()), format);
    }
    // Works only on a context that already holds the matching certificate; PrivateKeysAndPkcs12
    // checks that the other order is refused. A null password means that none is given.
    int importKey(PublicKeyContext& c, const std::string& name, const char* password) const
    {
        std::string data = read(name);
        return c.ImportPrivateKey(data.data(), static_cast<uint32_t>(data.size()), password, kFormatDetect);
    }

    kivtest::TempDir dir;
};

TEST_F(PublicKey, CertificateKindsAndFormats)
{
    // The size is what GetSize() returns for RSA, the modulus in bytes: 4096 bits give 512. A size
    // of 0 leaves that check out, as for the EC key.
    struct Case {
        const char* name;
        const char* key;
        const char* digest;
        uint32_t algorithm;  // 0: refused
        uint32_t scheme;
        uint32_t signatureDigest;
        uint32_t size;
    } cases[] = {
        {"rsa1024", "rsa:1024", "sha1", kAlgRsa1024, kSchemeRsaPkcs1, kAlgSha1, 128},
        {"rsa2048", "rsa:2048", "sha256", kAlgRsa2048, kSchemeRsaPkcs1, kAlgSha256, 256},
        {"rsa4096", "rsa:4096", "sha512", kAlgRsa4096, kSchemeRsaPkcs1, kAlgSha512, 512},
        {"ec384", "ec -pkeyopt ec_paramgen_curve:P-384", "sha384", kAlgEcP384, kSchemeEcdsa, kAlgSha384, 0},
        {"rsa3072", "rsa:3072", "sha256", 0, 0, 0, 0},
        {"ec256", "ec -pkeyopt ec_paramgen_curve:P-256", "sha256", 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        selfSigned(k.name, k.key, k.digest);
        // The DER file is the same certificate re-encoded, not a new one, so both extensions must
        // give the same results and the export below can be compared with it.
        openssl("x509 -in " + file(std::string(k.name) + ".pem") + " -outform DER -out " +
                file(std::string(k.name) + ".der"));
        for (const char* extension : {".pem", ".der"}) {
            PublicKeyContext c;
            int r = importCertificate(c, std::string(k.name) + extension);
            if (!k.algorithm) {
                EXPECT_EQ(r, QVSRV_E_INVALID_ALGORITHM);
                EXPECT_FALSE(c.HasCertificate()) << "a refused certificate is not kept";
                continue;
            }
            ASSERT_EQ(r, 0) << extension;
            EXPECT_TRUE(c.HasCertificate());
            EXPECT_TRUE(c.HasPublicKey());
            EXPECT_FALSE(c.HasPrivateKey());
            EXPECT_EQ(c.GetKeyAlgorithm(), k.algorithm);
            uint32_t scheme = 0;
            uint32_t digest = 0;
            // A self-signed certificate is signed with its own key, so the scheme follows the key
            // type in the table and the digest follows the option given to selfSigned().
            EXPECT_EQ(c.GetSignatureAlgorithm(&scheme, &digest), 0);
            EXPECT_EQ(scheme, k.scheme);
            EXPECT_EQ(digest, k.signatureDigest);
            if (k.size) {
                EXPECT_EQ(c.GetSize(), k.size);
            }
            EXPECT_TRUE(c.IsSelfSigned());
            // Being self-signed has its own result, distinct from the QVSRV_E_CA_CHAIN that a leaf
            // with an unknown issuer gets.
            EXPECT_EQ(c.ValidateCertificate(), QVSRV_E_SELF_SIGNED);
            // A context takes one certificate; a second import is refused even when it is the same
            // one.
            EXPECT_EQ(importCertificate(c, std::string(k.name) + extension), QVSRV_E_INVALID_OPERATION);

            std::string der = read(std::string(k.name) + ".der");
            Bytes out(4096);
            // The length is the buffer's capacity on entry and the number of bytes written on
            // success. One byte less than the certificate needs must be refused.
            uint32_t length = static_cast<uint32_t>(der.size()) - 1;
            EXPECT_EQ(c.ExportCertificate(out.data(), &length, kFormatDer), QVSRV_E_INVALID_SIZE);
            length = static_cast<uint32_t>(out.size());
            EXPECT_EQ(c.ExportCertificate(out.data(), &length, kFormatPem), QVSRV_E_INVALID_FORMAT);
            // The length is not set again after the refused PEM export, so that call has to leave
            // it large enough. The result must equal openssl's DER byte for byte, also when the
            // import was PEM.
            ASSERT_EQ(c.ExportCertificate(out.data(), &length, kFormatDer), 0);
            EXPECT_EQ(std::string(out.begin(), out.begin() + length), der);
        }
    }
    PublicKeyContext empty;
    // The PEM markers are right but the content is not, so recognizing the format is not enough
    // for the import to succeed.
    std::string junk = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(empty.ImportCertificate(junk.data(), static_cast<uint32_t>(junk.size()), kFormatDetect),
              QVSRV_E_INVALID_FORMAT);
    // Both start at 1 so that the zero sum below shows that the failing call cleared them, rather
    // than leaving them as they were.
    uint32_t scheme = 1;
    uint32_t digest = 1;
    EXPECT_EQ(empty.GetSignatureAlgorithm(&scheme, &digest), QVSRV_E_FAIL);
    EXPECT_EQ(scheme + digest, 0u);
    EXPECT_EQ(empty.GetSize(), 0u);
}

TEST_F(PublicKey, ValidationPinningAndTheFactoryCertificate)
{
    // "ca" issues the leaf and "other" is an unrelated anchor. "factoryca" has the factory name as
    // its subject, which makes "factory" a certificate with that issuer.
    selfSigned("ca", "ec -pkeyopt ec_paramgen_curve:P-384");
    selfSigned("other", "ec -pkeyopt ec_paramgen_curve:P-384");
    signedBy("leaf", "ca", "rsa:2048");
    selfSigned("factoryca", "ec -pkeyopt ec_paramgen_curve:P-384", "sha256", kFactoryIssuer);
    signedBy("factory", "factoryca", "rsa:2048");
    // The same names in another order are not the factory issuer.
    selfSigned("reordered", "ec -pkeyopt ec_paramgen_curve:P-384", "sha256",
               "/C=US/ST=Selvary/L=Dovrell/OU=QRD/O=Corvane Systems/CN=Default Issuer (Do not trust)");
    // The leaf comes second in the bundle, so a search that stopped at the first certificate would
    // miss it.
    kivtest::writeFile(file("bundle.pem"), read("other.pem") + read("leaf.pem"));

    PublicKeyContext leaf;
    ASSERT_EQ(importCertificate(leaf, "leaf.pem"), 0);
    EXPECT_FALSE(leaf.IsSelfSigned());
    EXPECT_FALSE(leaf.IsDefaultCertificate());
    // Both output pointers may be null when only the result matters.
    EXPECT_EQ(leaf.GetSignatureAlgorithm(nullptr, nullptr), 0);
    EXPECT_EQ(leaf.ValidateCertificate(), QVSRV_E_CA_CHAIN) << "no anchor knows the test CA";
    EXPECT_EQ(leaf.ValidateCertificateWith(file("ca.pem").c_str()), 0);
    // A wrong anchor and an anchor file that does not exist give the same result, so a missing
    // file does not let the certificate pass.
    EXPECT_EQ(leaf.ValidateCertificateWith(file("other.pem").c_str()), QVSRV_E_CA_CHAIN);
    EXPECT_EQ(leaf.ValidateCertificateWith(file("missing.pem").c_str()), QVSRV_E_CA_CHAIN);
    EXPECT_TRUE(leaf.IsCertificateIn(file("bundle.pem").c_str()));
    // ca.pem holds the issuer of the leaf but not the leaf: IsCertificateIn() looks for the
    // certificate itself and does not follow the chain.
    EXPECT_FALSE(leaf.IsCertificateIn(file("ca.pem").c_str()));
    EXPECT_FALSE(leaf.IsCertificateIn(file("missing.pem").c_str()));

    PublicKeyContext factory;
    ASSERT_EQ(importCertificate(factory, "factory.pem"), 0);
    EXPECT_TRUE(factory.IsDefaultCertificate());
    // The factory issuer is reported by its own code instead of as an unknown CA. With the right
    // anchor file, the next check still accepts the same certificate.
    EXPECT_EQ(factory.ValidateCertificate(), QVSRV_E_DEFAULT_CERTIFICATE);
    EXPECT_EQ(factory.ValidateCertificateWith(file("factoryca.pem").c_str()), 0);
    PublicKeyContext reordered;
    ASSERT_EQ(importCertificate(reordered, "reordered.pem"), 0);
    EXPECT_FALSE(reordered.IsDefaultCertificate());
    EXPECT_TRUE(reordered.IsSelfSigned());
}

TEST_F(PublicKey, PrivateKeysAndPkcs12)
{
    selfSigned("rsa", "rsa:2048");
    selfSigned("ec", "ec -pkeyopt ec_paramgen_curve:P-384");
    // Same algorithm and size as "rsa", so only comparing the key values can show that this key
    // does not belong to rsa.pem.
    selfSigned("stranger", "rsa:2048");
    openssl("pkcs8 -topk8 -in " + file("rsa.key") + " -passout pass:secret -out " + file("rsa.enc.pem"));
    openssl("pkcs8 -topk8 -in " + file("rsa.key") + " -passout pass:secret -outform DER -out " +
            file("rsa.enc.der"));
    openssl("pkcs8 -topk8 -nocrypt -in " + file("ec.key") + " -outform DER -out " + file("ec.der"));
    // -traditional writes the older RSA-specific PEM form instead of PKCS #8.
    openssl("pkey -in " + file("rsa.key") + " -traditional -out " + file("rsa.trad.pem"));
    openssl("pkcs12 -export -in " + file("rsa.pem") + " -inkey " + file("rsa.key") +
            " -passout pass:pfx-pass -out " + file("rsa.p12"));

    // Each row starts with a new context. The failing rows cover a wrong password, a missing
    // password, another certificate's key, and a certificate given where a key is expected.
    struct Case {
        const char* certificate;
        const char* key;
        const char* password;
        int result;
    } cases[] = {
        {"rsa.pem", "rsa.key", nullptr, 0},       // PKCS #8 PEM
        {"rsa.pem", "rsa.trad.pem", nullptr, 0},  // traditional PEM
        {"rsa.pem", "rsa.enc.pem", "secret", 0},  // encrypted PKCS #8 PEM
        {"rsa.pem", "rsa.enc.der", "secret", 0},  // encrypted PKCS #8 DER
        {"ec.pem", "ec.der", nullptr, 0},         // unencrypted PKCS #8 DER
        {"rsa.pem", "rsa.enc.pem", "wrong", QVSRV_E_INVALID_FORMAT},
        {"rsa.pem", "rsa.enc.der", nullptr, QVSRV_E_INVALID_FORMAT},  // never a prompt
        {"rsa.pem", "stranger.key", nullptr, QVSRV_E_INVALID_FORMAT},
        {"rsa.pem", "rsa.pem", nullptr, QVSRV_E_INVALID_FORMAT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.certificate) + " + " + k.key);
        PublicKeyContext c;
        // This runs with the row's own key and password, so even a good pair is refused here. The
        // context must stay usable, as the imports below go into the same one.
        EXPECT_EQ(importKey(c, k.key, k.password), QVSRV_E_INVALID_OPERATION)
            << "the certificate comes first";
        ASSERT_EQ(importCertificate(c, k.certificate), 0);
        EXPECT_EQ(importKey(c, k.key, k.password), k.result);
        // A failed import must leave no key behind, not even one that was decoded and then found
        // not to match.
        EXPECT_EQ(c.HasPrivateKey(), k.result == 0);
        if (k.result == 0) {
            // Once a key is present, it cannot be replaced by importing again.
            EXPECT_EQ(importKey(c, k.key, k.password), QVSRV_E_INVALID_OPERATION);
        }
    }

    std::string p12 = read("rsa.p12");
    PublicKeyContext pfx;
    // A wrong password must leave the context empty, because the import with the right one uses
    // the same object and would otherwise be refused as a second import.
    EXPECT_EQ(pfx.ImportPFX(p12.data(), static_cast<uint32_t>(p12.size()), "wrong", kFormatDer),
              QVSRV_E_INVALID_FORMAT);
    EXPECT_FALSE(pfx.HasCertificate());
    ASSERT_EQ(pfx.ImportPFX(p12.data(), static_cast<uint32_t>(p12.size()), "pfx-pass", kFormatDer), 0);
    EXPECT_TRUE(pfx.HasCertificate());
    EXPECT_TRUE(pfx.HasPrivateKey());
    EXPECT_EQ(pfx.GetKeyAlgorithm(), kAlgRsa2048);
    EXPECT_EQ(pfx.ImportPFX(p12.data(), static_cast<uint32_t>(p12.size()), "pfx-pass", kFormatDer),
              QVSRV_E_INVALID_OPERATION);
    std::string pem = read("rsa.pem");
    PublicKeyContext fromPem;
    // A PEM certificate is not a PKCS #12 container, so format detection must not let ImportPFX()
    // take it.
    EXPECT_EQ(fromPem.ImportPFX(pem.data(), static_cast<uint32_t>(pem.size()), "pfx-pass", kFormatDetect),
              QVSRV_E_INVALID_FORMAT);
    EXPECT_EQ(fromPem.ImportNamedCertificate("My"), QVSRV_E_NOT_SUPPORTED);
    EXPECT_EQ(fromPem.ImportSmartCard(), QVSRV_E_NOT_SUPPORTED);
}

TEST_F(PublicKey, SignaturesAndEncryptionAgreeWithOpenssl)
{
    selfSigned("rsa", "rsa:2048");
    selfSigned("ec", "ec -pkeyopt ec_paramgen_curve:P-384");
    std::string message = "the key-agreement transcript";
    kivtest::writeFile(file("message"), message);

    for (const char* name : {"rsa", "ec"}) {
        SCOPED_TRACE(name);
        std::string base = file(name);
        PublicKeyContext c;
        ASSERT_EQ(importCertificate(c, std::string(name) + ".pem"), 0);
        // SHA-384 gives 48 bytes. The context signs this finished digest, while openssl hashes the
        // message file itself, so the two agree only if both digests and both signature encodings
        // match.
        Bytes digest(48);
        ASSERT_EQ(ComputeDigest(kAlgSha384, message.data(), message.size(), digest.data(), 48), 0);
        // Room for either key: an RSA 2048 signature takes 256 bytes, and a DER-encoded P-384 one
        // is much shorter.
        Bytes signature(512);
        uint32_t length = 512;
        EXPECT_EQ(c.SignMsgDigest(kAlgSha384, digest.data(), 48, signature.data(), &length),
                  QVSRV_E_INVALID_OPERATION)
            << "no private key";
        ASSERT_EQ(importKey(c, std::string(name) + ".key", nullptr), 0);
        // Too small for both key types. A separate variable keeps the capacity in length intact
        // for the real call.
        uint32_t small = 8;
        EXPECT_EQ(c.SignMsgDigest(kAlgSha384, digest.data(), 48, signature.data(), &small),
                  QVSRV_E_BUFFER_TOO_SMALL);
        ASSERT_EQ(c.SignMsgDigest(kAlgSha384, digest.data(), 48, signature.data(), &length), 0);
        kivtest::writeFile(base + ".sig", std::string(signature.begin(), signature.begin() + length));
        // openssl dgst -verify wants a bare public key file, so the key is taken out of the
        // certificate first.
        openssl("x509 -in " + base + ".pem -pubkey -noout -out " + base + ".pub");
        // Run directly rather than through openssl(), because the text of the output is what gets
        // checked.
        kivtest::CommandResult v = kivtest::run("openssl dgst -sha384 -verify " + base + ".pub -signature " +
                                                base + ".sig " + file("message") + " 2>&1");
        EXPECT_EQ(v.output, "Verified OK\n");

        // openssl's SHA-512 signature, checked here.
        openssl("dgst -sha512 -sign " + base + ".key -out " + base + ".sig512 " + file("message"));
        std::string theirs = kivtest::readFile(base + ".sig512");
        // SHA-512 gives 64 bytes, more than a P-384 signature uses: ECDSA takes only the leftmost
        // 384 bits, that is the first 48 bytes.
        Bytes digest512(64);
        ASSERT_EQ(ComputeDigest(kAlgSha512, message.data(), message.size(), digest512.data(), 64), 0);
        EXPECT_EQ(c.VerifyMsgDigest(kAlgSha512, digest512.data(), 64, theirs.data(),
                                    static_cast<uint32_t>(theirs.size())),
                  0);
        // The changed bit has to lie in the first 48 bytes; with the EC key, a change in bytes 48
        // to 63 would not affect the verification.
        digest512[0] ^= 1;
        EXPECT_EQ(c.VerifyMsgDigest(kAlgSha512, digest512.data(), 64, theirs.data(),
                                    static_cast<uint32_t>(theirs.size())),
                  QVSRV_E_SIGNATURE);
    }

    // RSA PKCS #1 v1.5 both ways.
    PublicKeyContext rsa;
    ASSERT_EQ(importCertificate(rsa, "rsa.pem"), 0);
    uint8_t secret[32];
    // Gives 32 different bytes, 0xA0 to 0xBF, so a shifted or cut result would not compare equal.
    for (int i = 0; i < 32; ++i)
        secret[i] = static_cast<uint8_t>(0xA0 + i);
    // RSA output is as long as the modulus, here 2048 / 8 = 256 bytes, whatever the length of the
    // input.
    Bytes encrypted(256);
    uint32_t length = 256;
    ASSERT_EQ(rsa.Encrypt(secret, 32, encrypted.data(), &length), 0);
    EXPECT_EQ(length, 256u);
    kivtest::writeFile(file("encrypted"), std::string(encrypted.begin(), encrypted.end()));
    openssl("pkeyutl -decrypt -inkey " + file("rsa.key") + " -in " + file("encrypted") + " -out " +
            file("decrypted"));
    EXPECT_EQ(read("decrypted"), std::string(reinterpret_cast<char*>(secret), 32));
    Bytes back(256);
    uint32_t n = 256;
    // Encrypting needed only the certificate's public key; decrypting is refused until the private
    // key is imported.
    EXPECT_EQ(rsa.Decrypt(encrypted.data(), length, back.data(), &n), QVSRV_E_INVALID_OPERATION);
    ASSERT_EQ(importKey(rsa, "rsa.key", nullptr), 0);
    // The other direction: openssl encrypts its own decrypted copy of the secret with the public
    // key in the certificate, and the context has to recover it.
    openssl("pkeyutl -encrypt -certin -inkey " + file("rsa.pem") + " -in " + file("decrypted") + " -out " +
            file("theirs"));
    std::string theirs = read("theirs");
    ASSERT_EQ(rsa.Decrypt(theirs.data(), static_cast<uint32_t>(theirs.size()), back.data(), &n), 0);
    // n started as the capacity of 256 and now holds the length of the plaintext, so the rest of
    // the buffer is left out.
    EXPECT_EQ(std::string(back.begin(), back.begin() + n), std::string(reinterpret_cast<char*>(secret), 32));

    PublicKeyContext ec;
    ASSERT_EQ(importCertificate(ec, "ec.pem"), 0);
    length = 256;
    // An EC certificate is present but cannot encrypt, which is a different result from having no
    // certificate, as checked next.
    EXPECT_EQ(ec.Encrypt(secret, 32, encrypted.data(), &length), QVSRV_E_NOT_SUPPORTED);
    PublicKeyContext none;
    EXPECT_EQ(none.Encrypt(secret, 32, encrypted.data(), &length), QVSRV_E_INVALID_OPERATION);
}

}  // namespace
