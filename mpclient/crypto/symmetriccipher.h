// qvsrv::crypto::SymmetricCipher: AES-256 in CBC mode, or in GCM mode
// (authenticated, no additional data), with the key it is given.
#pragma once

#include <cstdint>

namespace qvsrv {
namespace crypto {

class SymmetricKey;

class SymmetricCipher {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int SetKey(const SymmetricKey& key) = 0;
        virtual int Encrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength,
                            const void* iv, uint32_t ivLength) = 0;
        virtual int EncryptAead(const void* input, uint32_t length, void* output, uint32_t* outputLength,
                                const void* iv, uint32_t ivLength, void* tag, uint32_t tagLength) = 0;
        virtual int Decrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength,
                            const void* iv, uint32_t ivLength) = 0;
        virtual int DecryptAead(const void* input, uint32_t length, void* output, uint32_t* outputLength,
                                const void* iv, uint32_t ivLength, const void* tag, uint32_t tagLength) = 0;
    };

    SymmetricCipher();
    ~SymmetricCipher();
    SymmetricCipher(const SymmetricCipher&) = delete;
    SymmetricCipher& operator=(const SymmetricCipher&) = delete;

    // Takes a copy of the key; GCM when the key's variant byte is 2, else CBC.
    int SetKey(const SymmetricKey& key) { return impl_->SetKey(key); }
    // CBC (padded): the output needs room for the input and one more block.
    int Encrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength, const void* iv,
                uint32_t ivLength)
    {
        return impl_->Encrypt(input, length, output, outputLength, iv, ivLength);
    }
    int Decrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength, const void* iv,
                uint32_t ivLength)
    {
        return impl_->Decrypt(input, length, output, outputLength, iv, ivLength);
    }
    // GCM; input and output may be the same buffer. DecryptAead gives -21
    // when the tag does not verify.
    int EncryptAead(const void* input, uint32_t length, void* output, uint32_t* outputLength, const void* iv,
                    uint32_t ivLength, void* tag, uint32_t tagLength)
    {
        return impl_->EncryptAead(input, length, output, outputLength, iv, ivLength, tag, tagLength);
    }
    int DecryptAead(const void* input, uint32_t length, void* output, uint32_t* outputLength, const void* iv,
                    uint32_t ivLength, const void* tag, uint32_t tagLength)
    {
        return impl_->DecryptAead(input, length, output, outputLength, iv, ivLength, tag, tagLength);
    }

private:
    ImplBase* impl_;
    alignas(8) unsigned char storage_[128];
};

}  // namespace crypto
}  // namespace qvsrv
