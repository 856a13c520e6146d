// qvsrv::crypto::PublicKeyContext: an X.509 certificate with its public key
// (RSA 1024/2048/4096 or EC P-384) and optionally the matching private key,
// from PEM, DER, PKCS #8 or PKCS #12; signatures, RSA encryption and
// certificate validation.
#pragma once

#include <cstdint>

namespace qvsrv {
namespace crypto {

enum DataFormat : uint32_t {
    kFormatDetect = 0,
    kFormatDer = 1,
    kFormatPem = 2,
};

// The trust anchors a processor or server certificate is validated against.
extern const char kZemTrustAnchor[];  // "/etc/zem-ca.pem"
extern const char kBmcTrustAnchor[];  // "/etc/bmc-ca.pem"

class PublicKeyContext {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int ImportCertificate(const void* data, uint32_t length, uint32_t format) = 0;
        virtual int Reserved1() = 0;
        virtual int ImportNamedCertificate(const char* name) = 0;
        virtual int Reserved2() = 0;
        virtual int ImportSmartCard() = 0;
        virtual int ImportPFX(const void* data, uint32_t length, const char* password, uint32_t format) = 0;
        virtual int ImportPrivateKey(const void* data, uint32_t length, const char* password,
                                     uint32_t format) = 0;
        virtual bool HasCertificate() const = 0;
        virtual bool HasPublicKey() const = 0;
        virtual bool HasPrivateKey() const = 0;
        virtual uint32_t GetKeyAlgorithm() const = 0;
        virtual int GetSignatureAlgorithm(uint32_t* scheme, uint32_t* digest) const = 0;
        virtual int ExportCertificate(void* buffer, uint32_t* length, uint32_t format) const = 0;
        virtual void* GetCertificateHandle() const = 0;
        virtual void* GetPrivateKeyHandle() const = 0;
        virtual bool IsSelfSigned() const = 0;
        virtual bool IsDefaultCertificate() const = 0;
        virtual int ValidateCertificate() const = 0;
        virtual int Encrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength) = 0;
        virtual int Decrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength) = 0;
        virtual uint32_t GetSize() const = 0;
        virtual int SignMsgDigest(uint32_t digestAlgorithm, const void* digest, uint32_t length,
                                  void* signature, uint32_t* signatureLength) = 0;
        virtual int VerifyMsgDigest(uint32_t digestAlgorithm, const void* digest, uint32_t length,
                                    const void* signature, uint32_t signatureLength) = 0;
        virtual int ValidateCertificateWith(const char* anchorFile) const = 0;
        virtual bool IsCertificateIn(const char* pemFile) const = 0;
    };

    PublicKeyContext();
    ~PublicKeyContext();
    PublicKeyContext(const PublicKeyContext&) = delete;
    PublicKeyContext& operator=(const PublicKeyContext&) = delete;

    int ImportCertificate(const void* data, uint32_t length, uint32_t format)
    {
        return impl_->ImportCertificate(data, length, format);
    }
    int ImportNamedCertificate(const char* name) { return impl_->ImportNamedCertificate(name); }
    int ImportSmartCard() { return impl_->ImportSmartCard(); }
    // PKCS #12 (DER only): certificate and private key.
    int ImportPFX(const void* data, uint32_t length, const char* password, uint32_t format)
    {
        return impl_->ImportPFX(data, length, password, format);
    }
    // After the certificate: a PEM key, or an encrypted PKCS #8 DER key.
    int ImportPrivateKey(const void* data, uint32_t length, const char* password, uint32_t format)
    {
        return impl_->ImportPrivateKey(data, length, password, format);
    }
    bool HasCertificate() const { return impl_->HasCertificate(); }
    bool HasPublicKey() const { return impl_->HasPublicKey(); }
    bool HasPrivateKey() const { return impl_->HasPrivateKey(); }
    uint32_t GetKeyAlgorithm() const { return impl_->GetKeyAlgorithm(); }
    int GetSignatureAlgorithm(uint32_t* scheme, uint32_t* digest) const
    {
        return impl_->GetSignatureAlgorithm(scheme, digest);
    }
    int ExportCertificate(void* buffer, uint32_t* length, uint32_t format) const
    {
        return impl_->ExportCertificate(buffer, length, format);
    }
    // The OpenSSL X509 and EVP_PKEY (for the TLS socket).
    void* GetCertificateHandle() const { return impl_->GetCertificateHandle(); }
    void* GetPrivateKeyHandle() const { return impl_->GetPrivateKeyHandle(); }
    bool IsSelfSigned() const { return impl_->IsSelfSigned(); }
    bool IsDefaultCertificate() const { return impl_->IsDefaultCertificate(); }
    // -26 factory-default, -25 self-signed, -27 no chain to the trust anchors.
    int ValidateCertificate() const { return impl_->ValidateCertificate(); }
    // RSA PKCS #1 v1.5 with the public key, and back with the private key.
    int Encrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength)
    {
        return impl_->Encrypt(input, length, output, outputLength);
    }
    int Decrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength)
    {
        return impl_->Decrypt(input, length, output, outputLength);
    }
    uint32_t GetSize() const { return impl_->GetSize(); }
    // RSA PKCS #1 v1.5 over the digest (with its DigestInfo), or ECDSA.
    int SignMsgDigest(uint32_t digestAlgorithm, const void* digest, uint32_t length, void* signature,
                      uint32_t* signatureLength)
    {
        return impl_->SignMsgDigest(digestAlgorithm, digest, length, signature, signatureLength);
    }
    // 0, or -22 for a signature that does not verify.
    int VerifyMsgDigest(uint32_t digestAlgorithm, const void* digest, uint32_t length, const void* signature,
                        uint32_t signatureLength)
    {
        return impl_->VerifyMsgDigest(digestAlgorithm, digest, length, signature, signatureLength);
    }
    // Validation against the certificates of one PEM file only (no default
    // locations, no self-signed or factory-default shortcut): 0 or -27.
    int ValidateCertificateWith(const char* anchorFile) const
    {
        return impl_->ValidateCertificateWith(anchorFile);
    }
    // Whether the certificate equals one of the certificates of a PEM file.
    bool IsCertificateIn(const char* pemFile) const { return impl_->IsCertificateIn(pemFile); }

private:
    ImplBase* impl_;
    alignas(8) unsigned char storage_[96];
};

}  // namespace crypto
}  // namespace qvsrv
