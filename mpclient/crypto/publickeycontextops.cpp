// PublicKeyContext: validation, RSA encryption and signatures.
#include <cstring>
#include <vector>

#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/filebuffer.h"
#include "base/pathutil.h"
#include "crypto/crypto.h"
#include "crypto/publickeyimpl.h"

namespace qvsrv {
namespace crypto {

namespace {

// A key context for one operation; for RSA with PKCS #1 v1.5 padding and,
// when given, the digest the signature names.
ossl::EVP_PKEY_CTX* operationContext(const OpenSsl& api, ossl::EVP_PKEY* key, bool rsa,
                                     int (*init)(ossl::EVP_PKEY_CTX*), const ossl::EVP_MD* md)
{
    ossl::EVP_PKEY_CTX* context = api.EVP_PKEY_CTX_new(key, nullptr);
    if (!context)
        return nullptr;
    // The control calls below need a context whose operation is already set, so init runs first.
    // EVP_PKEY_CTX_ctrl reports an unsupported command with a negative value, which is why success
    // is tested as above zero.
    bool ok = init(context) == 1;
    if (ok && rsa)
        ok = api.EVP_PKEY_CTX_ctrl(context, ossl::kEvpPkeyRsa, -1, ossl::kEvpPkeyCtrlRsaPadding,
                                   ossl::kRsaPkcs1Padding, nullptr) > 0;
    // This control applies only to signature operations. rsaTransform passes a null md and so
    // skips it, and for a non-RSA key md is ignored.
    if (ok && rsa && md)
        ok = api.EVP_PKEY_CTX_ctrl(context, -1, ossl::kEvpPkeyOpTypeSig, ossl::kEvpPkeyCtrlMd, 0,
                                   const_cast<ossl::EVP_MD*>(md)) > 0;
    if (!ok) {
        api.EVP_PKEY_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // namespace

// Builds a temporary trust store from the null-terminated file list, adds the library's default
// locations on request, and checks certificate_ against it. ValidateCertificate and
// ValidateCertificateWith both end here. The result is QVSRV_OK only when X509_verify_cert returns
// 1.
int PublicKeyImpl::verifyAgainst(const char* const* files, bool defaultPaths) const
{
    const OpenSsl& api = Ssl();
    if (!api.X509_STORE_new || !api.X509_STORE_load_locations || !api.X509_STORE_set_default_paths ||
        !api.X509_STORE_free || !api.X509_STORE_CTX_new || !api.X509_STORE_CTX_init ||
        !api.X509_STORE_CTX_free || !api.X509_verify_cert)
        return QVSRV_E_NOT_SUPPORTED;
    ossl::X509_STORE* store = api.X509_STORE_new();
    if (!store)
        return QVSRV_E_CA_CHAIN;
    // A file that is absent or fails to load adds no anchors but does not end the check;
    // verification then rests on whatever else was loaded.
    for (const char* const* file = files; *file; ++file) {
        if (PathExists(*file))
            api.X509_STORE_load_locations(store, *file, nullptr);
    }
    if (defaultPaths)
        api.X509_STORE_set_default_paths(store);
    ClearSslErrors();
    ossl::X509_STORE_CTX* context = api.X509_STORE_CTX_new();
    int result = QVSRV_E_CA_CHAIN;
    // The last argument is the list of untrusted intermediates. With null, a needed issuer has to
    // be in the store itself.
    if (context && api.X509_STORE_CTX_init(context, store, certificate_, nullptr) == 1) {
        if (api.X509_verify_cert(context) == 1) {
            result = QVSRV_OK;
        } else if (api.X509_STORE_CTX_get_error && api.X509_STORE_CTX_get_error_depth &&
                   api.X509_verify_cert_error_string) {
            QVSRV_DEBUG(DBG_ERROR, "%s: %s (depth %d)\n", "crypto::ValidateCertificate",
                        api.X509_verify_cert_error_string(api.X509_STORE_CTX_get_error(context)),
                        api.X509_STORE_CTX_get_error_depth(context));
        } else {
            QVSRV_DEBUG(DBG_ERROR, "%s: X509_verify_cert failed\n", "crypto::ValidateCertificate");
        }
    }
    ClearSslErrors();
    // The context refers to the store, so it is freed first.
    if (context)
        api.X509_STORE_CTX_free(context);
    api.X509_STORE_free(store);
    return result;
}

// The default-certificate test comes before the self-signed one, so a certificate with both flags
// reports QVSRV_E_DEFAULT_CERTIFICATE. Neither kind reaches the chain check.
int PublicKeyImpl::ValidateCertificate() const
{
    if (!certificate_)
        return QVSRV_E_FAIL;
    if (defaultCertificate_)
        return QVSRV_E_DEFAULT_CERTIFICATE;
    if (selfSigned_)
        return QVSRV_E_SELF_SIGNED;
    const char* const files[] = {kZemTrustAnchor, kBmcTrustAnchor, nullptr};
    return verifyAgainst(files, true);
}

// Unlike ValidateCertificate, this does not refuse self-signed or default certificates, and trust
// comes from anchorFile alone, without the library's default paths.
int PublicKeyImpl::ValidateCertificateWith(const char* anchorFile) const
{
    if (!certificate_ || !anchorFile)
        return QVSRV_E_FAIL;
    const char* const files[] = {anchorFile, nullptr};
    return verifyAgainst(files, false);
}

// Compares DER encodings, so a match means the same certificate byte for byte, not merely the same
// subject or key. A file that is empty or does not load counts as no match.
bool PublicKeyImpl::IsCertificateIn(const char* pemFile) const
{
    if (!certificate_ || !pemFile)
        return false;
    const OpenSsl& api = Ssl();
    int n = api.i2d_X509(certificate_, nullptr);
    if (n <= 0)
        return false;
    std::vector<unsigned char> own(static_cast<size_t>(n));
    // i2d_X509 moves the pointer it is given past the bytes written, hence a copy and not the
    // vector's own pointer.
    unsigned char* p = own.data();
    api.i2d_X509(certificate_, &p);

    FileBuffer file;
    if (!file.Load(pemFile) || file.Bytes().Length() == 0)
        return false;
    ossl::BIO* bio = api.BIO_new_mem_buf(file.Bytes().Data(), static_cast<int>(file.Bytes().Length()));
    if (!bio)
        return false;
    bool found = false;
    while (!found) {
        ossl::X509* other = api.PEM_read_bio_X509(bio, nullptr, SslPasswordCallback, nullptr);
        // Null means the end of the file or a block that cannot be parsed; either way the search
        // stops here.
        if (!other)
            break;
        int m = api.i2d_X509(other, nullptr);
        if (m == n) {
            std::vector<unsigned char> bytes(static_cast<size_t>(m));
            unsigned char* q = bytes.data();
            api.i2d_X509(other, &q);
            found = bytes == own;
        }
        api.X509_free(other);
    }
    ClearSslErrors();  // the end of the file
    api.BIO_free(bio);
    return found;
}

// Shared body of Encrypt and Decrypt: the direction picks the key, the init function and the
// transform. With a 2048-bit key the encrypted output is 256 bytes and the padding takes at least
// 11, so one call can encrypt at most 245 bytes.
int PublicKeyImpl::rsaTransform(bool encrypt, const void* input, uint32_t length, void* output,
                                uint32_t* outputLength)
{
    ossl::EVP_PKEY* key = encrypt ? publicKey_ : privateKey_;
    if (!key)
        return QVSRV_E_INVALID_OPERATION;
    if (AlgorithmKindOf(keyAlgorithm_) != kKindRsa)
        return QVSRV_E_NOT_SUPPORTED;
    if (!input || !output || !outputLength)
        return QVSRV_E_INVALID_PARAMETER;
    const OpenSsl& api = Ssl();
    ossl::EVP_PKEY_CTX* context = operationContext(
        api, key, true, encrypt ? api.EVP_PKEY_encrypt_init : api.EVP_PKEY_decrypt_init, nullptr);
    auto transform = encrypt ? api.EVP_PKEY_encrypt : api.EVP_PKEY_decrypt;
    // On entry *outputLength is the room in output; it is replaced by the real length only on
    // success.
    size_t n = *outputLength;
    int r = QVSRV_OK;
    if (!context || transform(context, static_cast<unsigned char*>(output), &n,
                              static_cast<const unsigned char*>(input), length) != 1) {
        LogSslErrors(encrypt ? "crypto::Encrypt" : "crypto::Decrypt");
        r = QVSRV_E_FAIL;
    } else {
        *outputLength = static_cast<uint32_t>(n);
    }
    if (context)
        api.EVP_PKEY_CTX_free(context);
    return r;
}

int PublicKeyImpl::Encrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength)
{
    return rsaTransform(true, input, length, output, outputLength);
}

int PublicKeyImpl::Decrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength)
{
    return rsaTransform(false, input, length, output, outputLength);
}

int PublicKeyImpl::SignMsgDigest(uint32_t digestAlgorithm, const void* digest, uint32_t length,
                                 void* signature, uint32_t* signatureLength)
{
    if (!privateKey_)
        return QVSRV_E_INVALID_OPERATION;
    if (!digest || !signature || !signatureLength)
        return QVSRV_E_INVALID_PARAMETER;
    const OpenSsl& api = Ssl();
    bool rsa = AlgorithmKindOf(keyAlgorithm_) == kKindRsa;
    const ossl::EVP_MD* md = DigestFor(api, digestAlgorithm);
    // A PKCS #1 v1.5 signature names its digest, so RSA cannot go on without one; other key kinds
    // continue with md null.
    if (rsa && !md)
        return QVSRV_E_INVALID_ALGORITHM;
    ossl::EVP_PKEY_CTX* context = operationContext(api, privateKey_, rsa, api.EVP_PKEY_sign_init, md);
    size_t n = 0;
    int r = QVSRV_OK;
    // With a null signature the call only reports the largest size. For a 2048-bit RSA key that is
    // 256, so a caller offering 128 gets QVSRV_E_BUFFER_TOO_SMALL and *signatureLength stays 128.
    if (!context ||
        api.EVP_PKEY_sign(context, nullptr, &n, static_cast<const unsigned char*>(digest), length) != 1) {
        r = QVSRV_E_FAIL;
    } else if (n > *signatureLength) {
        r = QVSRV_E_BUFFER_TOO_SMALL;
    } else {
        // The second call takes the room as input and returns the true length, which for an EC
        // signature can be below the size reported above.
        n = *signatureLength;
        if (api.EVP_PKEY_sign(context, static_cast<unsigned char*>(signature), &n,
                              static_cast<const unsigned char*>(digest), length) == 1)
            *signatureLength = static_cast<uint32_t>(n);
        else
            r = QVSRV_E_FAIL;
    }
    if (r == QVSRV_E_FAIL)
        LogSslErrors("crypto::SignMsgDigest");
    if (context)
        api.EVP_PKEY_CTX_free(context);
    return r;
}

int PublicKeyImpl::VerifyMsgDigest(uint32_t digestAlgorithm, const void* digest, uint32_t length,
                                   const void* signature, uint32_t signatureLength)
{
    if (!publicKey_)
        return QVSRV_E_INVALID_OPERATION;
    if (!digest || !signature)
        return QVSRV_E_INVALID_PARAMETER;
    const OpenSsl& api = Ssl();
    bool rsa = AlgorithmKindOf(keyAlgorithm_) == kKindRsa;
    const ossl::EVP_MD* md = DigestFor(api, digestAlgorithm);
    if (rsa && !md)
        return QVSRV_E_INVALID_ALGORITHM;
    ossl::EVP_PKEY_CTX* context = operationContext(api, publicKey_, rsa, api.EVP_PKEY_verify_init, md);
    int r = QVSRV_OK;
    // EVP_PKEY_verify gives 0 for a wrong signature and a negative value for other errors. Both,
    // like a failed context, become QVSRV_E_SIGNATURE; the log tells them apart.
    if (!context ||
        api.EVP_PKEY_verify(context, static_cast<const unsigned char*>(signature), signatureLength,
                            static_cast<const unsigned char*>(digest), length) != 1) {
        LogSslErrors("crypto::VerifyMsgDigest");
        r = QVSRV_E_SIGNATURE;
    }
    if (context)
        api.EVP_PKEY_CTX_free(context);
    return r;
}

}  // namespace crypto
}  // namespace qvsrv
