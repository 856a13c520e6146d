// The OpenSSL form of qvsrv::crypto::PublicKeyContext (internal to the crypto layer).
#pragma once

#include "crypto/openssl.h"
#include "crypto/publickeycontext.h"

namespace qvsrv {
namespace crypto {

// Keeps a certificate and its keys as OpenSSL objects behind the PublicKeyContext interface.
// Encrypt and VerifyMsgDigest work with publicKey_, Decrypt and SignMsgDigest with privateKey_;
// when the key they need is null they return QVSRV_E_INVALID_OPERATION.
class PublicKeyImpl : public PublicKeyContext::ImplBase {
public:
    PublicKeyImpl() = default;
    ~PublicKeyImpl() override;

    int ImportCertificate(const void* data, uint32_t length, uint32_t format) override;
    int Reserved1() override { return 0; }
    int ImportNamedCertificate(const char* name) override;
    int Reserved2() override { return 0; }
    int ImportSmartCard() override;
    int ImportPFX(const void* data, uint32_t length, const char* password, uint32_t format) override;
    int ImportPrivateKey(const void* data, uint32_t length, const char* password, uint32_t format) override;
    bool HasCertificate() const override { return certificate_ != nullptr; }
    bool HasPublicKey() const override { return publicKey_ != nullptr; }
    bool HasPrivateKey() const override { return privateKey_ != nullptr; }
    uint32_t GetKeyAlgorithm() const override { return keyAlgorithm_; }
    int GetSignatureAlgorithm(uint32_t* scheme, uint32_t* digest) const override;
    int ExportCertificate(void* buffer, uint32_t* length, uint32_t format) const override;
    // This and GetPrivateKeyHandle return the member pointer itself, with no reference added, so
    // the caller must not free it.
    void* GetCertificateHandle() const override { return certificate_; }
    void* GetPrivateKeyHandle() const override { return privateKey_; }
    bool IsSelfSigned() const override { return selfSigned_; }
    bool IsDefaultCertificate() const override { return defaultCertificate_; }
    int ValidateCertificate() const override;
    int Encrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength) override;
    int Decrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength) override;
    uint32_t GetSize() const override;
    int SignMsgDigest(uint32_t digestAlgorithm, const void* digest, uint32_t length, void* signature,
                      uint32_t* signatureLength) override;
    int VerifyMsgDigest(uint32_t digestAlgorithm, const void* digest, uint32_t length, const void* signature,
                        uint32_t signatureLength) override;
    int ValidateCertificateWith(const char* anchorFile) const override;
    bool IsCertificateIn(const char* pemFile) const override;

private:
    int processCertificate();
    void reset();
    // The list must end with a null pointer, since the loop stops only there.
    int verifyAgainst(const char* const* files, bool defaultPaths) const;
    // RSA PKCS #1 v1.5 with the public key, or back with the private key.
    int rsaTransform(bool encrypt, const void* input, uint32_t length, void* output, uint32_t* outputLength);

    // Null while there is no certificate; validation then returns QVSRV_E_FAIL and IsCertificateIn
    // returns false.
    ossl::X509* certificate_ = nullptr;
    // When set, ValidateCertificate refuses before it builds any chain; ValidateCertificateWith
    // does not look at this flag or the next.
    bool selfSigned_ = false;
    bool defaultCertificate_ = false;
    // Its kind, from AlgorithmKindOf, decides whether signing and verifying set RSA padding and a
    // digest. Encrypt and Decrypt refuse kinds other than RSA.
    uint32_t keyAlgorithm_ = 0;
    ossl::EVP_PKEY* publicKey_ = nullptr;
    ossl::RSA* rsa_ = nullptr;
    ossl::EC_KEY* ec_ = nullptr;
    // Tested separately from publicKey_, so holding one key does not imply that the other is
    // there.
    ossl::EVP_PKEY* privateKey_ = nullptr;
};

// Format 0 resolved from the data: PEM when it starts with "-----BEGIN".
uint32_t DetectFormat(const void* data, uint32_t length, uint32_t format);

}  // namespace crypto
}  // namespace qvsrv
