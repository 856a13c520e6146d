// PublicKeyContext: the imports and what is read from the certificate.
#include "crypto/publickeycontext.h"

#include <cstring>
#include <new>
#include <string>

#include "base/allocation.h"
#include "base/base64.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "crypto/crypto.h"
#include "crypto/publickeyimpl.h"

namespace qvsrv {
namespace crypto {

const char kZemTrustAnchor[] = "/etc/zem-ca.pem";
const char kBmcTrustAnchor[] = "/etc/bmc-ca.pem";

namespace {

const char kDefaultIssuer[] =
    "CN=Default Issuer (Do not trust), O=Corvane Systems, OU=QRD, L=Dovrell, ST=Selvary, C=US";

// A name printed on one line into a memory BIO; the text stays in the BIO.
bool printName(const OpenSsl& api, ossl::BIO* bio, ossl::X509_NAME* name, const char** text, long* length)
{
    if (!bio || !name || api.X509_NAME_print_ex(bio, name, 0, ossl::kNamePrintFlags) < 0)
        return false;
    char* data = nullptr;
    *length = api.BIO_ctrl(bio, ossl::kBioCtrlInfo, 0, &data);
    *text = data;
    return data != nullptr && *length >= 0;
}

// An unencrypted PKCS #8 DER key, which the PKCS #8 DER reader does not take
// (it reads encrypted keys only), through the PEM reader.
ossl::EVP_PKEY* readPlainPkcs8(const OpenSsl& api, const void* data, uint32_t length)
{
    char* encoded = Base64Encode(data, length, nullptr);
    if (!encoded)
        return nullptr;
    std::string pem = "-----BEGIN PRIVATE KEY-----\n";
    for (size_t at = 0, n = std::strlen(encoded); at < n; at += 64)
        pem.append(encoded + at, n - at < 64 ? n - at : 64).append("\n");
    pem += "-----END PRIVATE KEY-----\n";
    SecureZero(encoded, std::strlen(encoded));
    Free(encoded);
    ossl::EVP_PKEY* key = nullptr;
    ossl::BIO* bio = api.BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio) {
        key = api.PEM_read_bio_PrivateKey(bio, nullptr, SslPasswordCallback, nullptr);
        api.BIO_free(bio);
    }
    SecureZero(&pem[0], pem.size());
    return key;
}

}  // namespace

uint32_t DetectFormat(const void* data, uint32_t length, uint32_t format)
{
    if (format != kFormatDetect)
        return format;
    if (length >= 10 && std::memcmp(data, "-----BEGIN", 10) == 0)
        return kFormatPem;
    return kFormatDer;
}

PublicKeyImpl::~PublicKeyImpl()
{
    reset();
}

void PublicKeyImpl::reset()
{
    const OpenSsl& api = Ssl();
    if (privateKey_)
        api.EVP_PKEY_free(privateKey_);
    if (rsa_)
        api.RSA_free(rsa_);
    if (ec_)
        api.EC_KEY_free(ec_);
    if (publicKey_)
        api.EVP_PKEY_free(publicKey_);
    if (certificate_)
        api.X509_free(certificate_);
    certificate_ = nullptr;
    publicKey_ = nullptr;
    rsa_ = nullptr;
    ec_ = nullptr;
    privateKey_ = nullptr;
    keyAlgorithm_ = 0;
    selfSigned_ = false;
    defaultCertificate_ = false;
}

int PublicKeyImpl::ImportCertificate(const void* data, uint32_t length, uint32_t format)
{
    if (certificate_)
        return QVSRV_E_INVALID_OPERATION;
    if (!data)
        return QVSRV_E_INVALID_PARAMETER;
    if (!length)
        return QVSRV_E_INVALID_FORMAT;
    const OpenSsl& api = Ssl();
    if (!api.X509_free)
        return QVSRV_E_FAIL;
    format = DetectFormat(data, length, format);
    if (format == kFormatPem) {
        ossl::BIO* bio = api.BIO_new_mem_buf(data, static_cast<int>(length));
        if (bio) {
            certificate_ = api.PEM_read_bio_X509(bio, nullptr, SslPasswordCallback, nullptr);
            api.BIO_free(bio);
        }
    } else if (format == kFormatDer) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        certificate_ = api.d2i_X509(nullptr, &p, static_cast<long>(length));
    } else {
        return QVSRV_E_INVALID_PARAMETER;
    }
    if (!certificate_) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::ImportCertificate: X509 parse failed\n");
        LogSslErrors("crypto::ImportCertificate");
        return QVSRV_E_INVALID_FORMAT;
    }
    return processCertificate();
}

int PublicKeyImpl::ImportNamedCertificate(const char* /*name*/)
{
    return QVSRV_E_NOT_SUPPORTED;
}

int PublicKeyImpl::ImportSmartCard()
{
    return QVSRV_E_NOT_SUPPORTED;
}

int PublicKeyImpl::ImportPFX(const void* data, uint32_t length, const char* password, uint32_t format)
{
    if (certificate_ || publicKey_ || privateKey_)
        return QVSRV_E_INVALID_OPERATION;
    if (!data)
        return QVSRV_E_INVALID_PARAMETER;
    if (!length)
        return QVSRV_E_INVALID_FORMAT;
    if (DetectFormat(data, length, format) != kFormatDer)
        return QVSRV_E_INVALID_FORMAT;
    const OpenSsl& api = Ssl();
    if (!api.BIO_new_mem_buf)
        return QVSRV_E_FAIL;
    ossl::BIO* bio = api.BIO_new_mem_buf(data, static_cast<int>(length));
    ossl::PKCS12* p12 = bio ? api.d2i_PKCS12_bio(bio, nullptr) : nullptr;
    if (bio)
        api.BIO_free(bio);
    if (!p12) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::ImportPFX: d2i_PKCS12_bio failed\n");
        LogSslErrors("crypto::ImportPFX");
        return QVSRV_E_INVALID_FORMAT;
    }
    ossl::EVP_PKEY* key = nullptr;
    ossl::X509* certificate = nullptr;
    int parsed = api.PKCS12_parse(p12, password, &key, &certificate, nullptr);
    api.PKCS12_free(p12);
    if (parsed != 1) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::ImportPFX: PKCS12_parse failed\n");
        LogSslErrors("crypto::ImportPFX");
        return QVSRV_E_INVALID_FORMAT;
    }
    if (!certificate) {
        if (key)
            api.EVP_PKEY_free(key);
        QVSRV_DEBUG(DBG_ERROR, "crypto::ImportPFX: No certificate found\n");
        LogSslErrors("crypto::ImportPFX");
        return QVSRV_E_INVALID_FORMAT;
    }
    certificate_ = certificate;
    privateKey_ = key;
    return processCertificate();
}

int PublicKeyImpl::ImportPrivateKey(const void* data, uint32_t length, const char* password, uint32_t format)
{
    if (!publicKey_ || privateKey_)
        return QVSRV_E_INVALID_OPERATION;
    if (!data)
        return QVSRV_E_INVALID_PARAMETER;
    if (!length)
        return QVSRV_E_INVALID_FORMAT;
    const OpenSsl& api = Ssl();
    format = DetectFormat(data, length, format);
    if (format != kFormatPem && format != kFormatDer)
        return QVSRV_E_INVALID_PARAMETER;
    ossl::BIO* bio = api.BIO_new_mem_buf(data, static_cast<int>(length));
    ossl::EVP_PKEY* key = nullptr;
    if (bio) {
        void* user = const_cast<char*>(password);
        if (format == kFormatPem)
            key = api.PEM_read_bio_PrivateKey(bio, nullptr, SslPasswordCallback, user);
        else
            key = api.d2i_PKCS8PrivateKey_bio(bio, nullptr, SslPasswordCallback, user);
        api.BIO_free(bio);
    }
    if (!key && format == kFormatDer) {
        ClearSslErrors();
        key = readPlainPkcs8(api, data, length);
    }
    if (!key) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::ImportPrivateKey: PKCS #8 import failed\n");
        LogSslErrors("crypto::ImportPrivateKey");
        return QVSRV_E_INVALID_FORMAT;
    }
    if (api.X509_check_private_key && api.X509_check_private_key(certificate_, key) != 1) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::ImportPrivateKey: Private key doesn't match certificate\n");
        LogSslErrors("crypto::ImportPrivateKey");
        api.EVP_PKEY_free(key);
        return QVSRV_E_INVALID_FORMAT;
    }
    privateKey_ = key;
    return QVSRV_OK;
}

// The key kind and size, then the names: self-signed, factory-default.
// A certificate that cannot be used leaves the object empty.
int PublicKeyImpl::processCertificate()
{
    const OpenSsl& api = Ssl();
    publicKey_ = api.X509_get_pubkey(certificate_);
    if (!publicKey_) {
        LogSslErrors("crypto::ImportCertificate");
        reset();
        return QVSRV_E_INVALID_FORMAT;
    }
    rsa_ = api.EVP_PKEY_get1_RSA(publicKey_);
    if (rsa_) {
        switch (api.RSA_size(rsa_) * 8) {
            case 1024:
                keyAlgorithm_ = kAlgRsa1024;
                break;
            case 2048:
                keyAlgorithm_ = kAlgRsa2048;
                break;
            case 4096:
                keyAlgorithm_ = kAlgRsa4096;
                break;
            default:
                break;
        }
    } else {
        ClearSslErrors();  // not an RSA key
        ec_ = api.EVP_PKEY_get1_EC_KEY(publicKey_);
        if (ec_ && api.EC_GROUP_get_curve_name(api.EC_KEY_get0_group(ec_)) == ossl::kNidSecp384r1)
            keyAlgorithm_ = kAlgEcP384;
        ClearSslErrors();
    }
    if (!keyAlgorithm_) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::ProcessCertificate: Unknown public key type\n");
        reset();
        return QVSRV_E_INVALID_ALGORITHM;
    }

    if (api.X509_get_subject_name && api.X509_get_issuer_name && api.X509_NAME_print_ex) {
        ossl::BIO* subjectBio = api.BIO_new(api.BIO_s_mem());
        ossl::BIO* issuerBio = api.BIO_new(api.BIO_s_mem());
        const char* subject = nullptr;
        const char* issuer = nullptr;
        long subjectLength = 0;
        long issuerLength = 0;
        bool hasSubject =
            printName(api, subjectBio, api.X509_get_subject_name(certificate_), &subject, &subjectLength);
        bool hasIssuer =
            printName(api, issuerBio, api.X509_get_issuer_name(certificate_), &issuer, &issuerLength);
        if (hasSubject)
            QVSRV_DEBUG(DBG_DETAIL, "crypto::PublicKeyImpl: Subject: %.*s\n", static_cast<int>(subjectLength),
                        subject);
        else
            QVSRV_DEBUG(DBG_ERROR, "crypto::PublicKeyImpl: Can't get certificate Subject\n");
        if (hasIssuer)
            QVSRV_DEBUG(DBG_DETAIL, "crypto::PublicKeyImpl: Issuer:  %.*s\n", static_cast<int>(issuerLength),
                        issuer);
        else
            QVSRV_DEBUG(DBG_ERROR, "crypto::PublicKeyImpl: Can't get certificate Issuer\n");
        if (hasSubject && hasIssuer && subjectLength == issuerLength &&
            std::memcmp(subject, issuer, static_cast<size_t>(subjectLength)) == 0) {
            QVSRV_DEBUG(DBG_INFO, "crypto::PublicKeyImpl: Self-signed certificate\n");
            selfSigned_ = true;
        }
        if (hasIssuer && static_cast<size_t>(issuerLength) == sizeof kDefaultIssuer - 1 &&
            std::memcmp(issuer, kDefaultIssuer, sizeof kDefaultIssuer - 1) == 0) {
            QVSRV_DEBUG(DBG_INFO, "crypto::PublicKeyImpl: Default Zem certificate\n");
            defaultCertificate_ = true;
        }
        if (subjectBio)
            api.BIO_free(subjectBio);
        if (issuerBio)
            api.BIO_free(issuerBio);
    }
    return QVSRV_OK;
}

int PublicKeyImpl::GetSignatureAlgorithm(uint32_t* scheme, uint32_t* digest) const
{
    uint32_t s = 0;
    uint32_t d = 0;
    int r = QVSRV_OK;
    if (!certificate_) {
        r = QVSRV_E_FAIL;
    } else if (Ssl().X509_get_signature_nid) {
        switch (Ssl().X509_get_signature_nid(certificate_)) {
            case 8:  // md5WithRSAEncryption
                s = kSchemeRsaPkcs1, d = kAlgMd5;
                break;
            case 65:  // sha1WithRSAEncryption
                s = kSchemeRsaPkcs1, d = kAlgSha1;
                break;
            case 668:
                s = kSchemeRsaPkcs1, d = kAlgSha256;
                break;
            case 669:
                s = kSchemeRsaPkcs1, d = kAlgSha384;
                break;
            case 670:
                s = kSchemeRsaPkcs1, d = kAlgSha512;
                break;
            case 416:  // ecdsa-with-SHA1
                s = kSchemeEcdsa, d = kAlgSha1;
                break;
            case 794:
                s = kSchemeEcdsa, d = kAlgSha256;
                break;
            case 795:
                s = kSchemeEcdsa, d = kAlgSha384;
                break;
            case 796:
                s = kSchemeEcdsa, d = kAlgSha512;
                break;
            case 912:  // RSASSA-PSS
                s = kSchemeRsaPss;
                break;
            default:
                break;
        }
    }
    if (scheme)
        *scheme = s;
    if (digest)
        *digest = d;
    return r;
}

int PublicKeyImpl::ExportCertificate(void* buffer, uint32_t* length, uint32_t format) const
{
    if (format != kFormatDer)
        return QVSRV_E_INVALID_FORMAT;
    if (!certificate_ || !length)
        return QVSRV_E_FAIL;
    const OpenSsl& api = Ssl();
    int n = api.i2d_X509(certificate_, nullptr);
    if (n <= 0)
        return QVSRV_E_FAIL;
    if (static_cast<uint32_t>(n) > *length)
        return QVSRV_E_INVALID_SIZE;
    if (!buffer)
        return QVSRV_E_INVALID_PARAMETER;
    unsigned char* p = static_cast<unsigned char*>(buffer);
    if (api.i2d_X509(certificate_, &p) != n)
        return QVSRV_E_FAIL;
    *length = static_cast<uint32_t>(n);
    return QVSRV_OK;
}

uint32_t PublicKeyImpl::GetSize() const
{
    return publicKey_ ? static_cast<uint32_t>(Ssl().EVP_PKEY_size(publicKey_)) : 0;
}

PublicKeyContext::PublicKeyContext()
{
    static_assert(sizeof(PublicKeyImpl) <= sizeof(storage_), "implementation fits the object");
    impl_ = new (storage_) PublicKeyImpl();
}

PublicKeyContext::~PublicKeyContext()
{
    impl_->~ImplBase();
}

}  // namespace crypto
}  // namespace qvsrv
