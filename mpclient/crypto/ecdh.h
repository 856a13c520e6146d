// qvsrv::crypto::ECDH: an ephemeral key agreement on P-384 and the key
// derivations from its shared secret (a copy, or the channel's "CHAN_KDF").
#pragma once

#include <cstdint>

namespace qvsrv {
namespace crypto {

class SymmetricKey;

class ECDH {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int SetCurve(uint32_t algorithm) = 0;
        virtual int GenerateKey() = 0;
        virtual int Reserved1() = 0;
        virtual int GetPublicKeySize() const = 0;
        virtual int GetPublicKey(void* buffer, uint32_t* length) = 0;
        virtual int Reserved2() = 0;
        virtual int SetPeerPublicKey(const void* data, uint32_t length) = 0;
        virtual int ComputeSharedSecret() = 0;
        virtual int DeriveKey(uint32_t derivation, SymmetricKey& key) = 0;
    };

    ECDH();
    ~ECDH();
    ECDH(const ECDH&) = delete;
    ECDH& operator=(const ECDH&) = delete;

    // Only 0x01808006 (ECDH on P-384).
    int SetCurve(uint32_t algorithm) { return impl_->SetCurve(algorithm); }
    int GenerateKey() { return impl_->GenerateKey(); }
    // Room a public key may need.
    int GetPublicKeySize() const { return impl_->GetPublicKeySize(); }
    // The own public point, uncompressed (97 bytes on P-384).
    int GetPublicKey(void* buffer, uint32_t* length) { return impl_->GetPublicKey(buffer, length); }
    int SetPeerPublicKey(const void* data, uint32_t length) { return impl_->SetPeerPublicKey(data, length); }
    int ComputeSharedSecret() { return impl_->ComputeSharedSecret(); }
    // Fills the key (its own size) from the secret: 0x108 a copy, 0x208 "CHAN_KDF".
    int DeriveKey(uint32_t derivation, SymmetricKey& key) { return impl_->DeriveKey(derivation, key); }

private:
    friend int ImportEcdhPrivateKeyForTest(ECDH& ecdh, const void* pkcs8, uint32_t length,
                                           const char* password);
    ImplBase* impl_;
    alignas(8) unsigned char storage_[256];
};

// Known-answer tests only: makes an encrypted PKCS #8 P-384 key the own key of
// an ECDH whose curve is set and which has no key yet.
int ImportEcdhPrivateKeyForTest(ECDH& ecdh, const void* pkcs8, uint32_t length, const char* password);

}  // namespace crypto
}  // namespace qvsrv
