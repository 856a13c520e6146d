/*
 * Holds the bytes of a symmetric key together with an algorithm value that fixes their number.
 * SetAlgorithm derives the size, and generating, importing and exporting then handle exactly that
 * many bytes, so the algorithm has to be set first. The bytes live inside the object and are wiped
 * when it is destroyed.
 */
#include "crypto/symmetrickey.h"

#include <cstring>
#include <new>

#include "base/allocation.h"
#include "base/errortext.h"
#include "crypto/crypto.h"

namespace qvsrv {
namespace crypto {

namespace {

const uint32_t kMaxKeyBytes = 32;

class SymmetricKeyImpl : public SymmetricKey::ImplBase {
public:
    SymmetricKeyImpl(uint32_t algorithm, bool keepContents)
    {
        if (!keepContents)
            SecureZero(key_, sizeof key_);
        SetAlgorithm(algorithm);
    }
    ~SymmetricKeyImpl() override { SecureZero(key_, sizeof key_); }

    int SetAlgorithm(uint32_t algorithm) override
    {
        // The upper 16 bits hold the key size in bits. For 0x01000000 that is 256, and 16777216 /
        // 524288 gives 32 bytes.
        uint32_t size = algorithm / 524288;  // bits / 8
        if (size > kMaxKeyBytes) {
            // A refused algorithm leaves size 0, so a later Import or Export copies nothing.
            algorithm_ = 0;
            size_ = 0;
            return QVSRV_E_INVALID_ALGORITHM;
        }
        algorithm_ = algorithm;
        size_ = size;
        return QVSRV_OK;
    }
    uint32_t GetAlgorithm() const override { return algorithm_; }
    uint32_t GetSize() const override { return size_; }
    int Generate() override { return GetRandomBytes(key_, size_) == 0 ? QVSRV_OK : QVSRV_E_FAIL; }
    int Import(const void* bytes) override
    {
        if (!bytes)
            return QVSRV_E_INVALID_PARAMETER;
        // The source must hold at least size_ bytes; its length is not passed.
        std::memcpy(key_, bytes, size_);
        return QVSRV_OK;
    }
    int Export(void* buffer) const override
    {
        if (!buffer)
            return QVSRV_E_INVALID_PARAMETER;
        std::memcpy(buffer, key_, size_);
        return QVSRV_OK;
    }
    const uint8_t* GetData() const override { return key_; }
    int Reserved() override { return QVSRV_E_NOT_SUPPORTED; }

private:
    uint32_t algorithm_ = 0;
    uint8_t key_[kMaxKeyBytes];
    uint32_t size_ = 0;
};

}  // namespace

SymmetricKey::SymmetricKey(uint32_t algorithm, bool keepContents)
{
    static_assert(sizeof(SymmetricKeyImpl) <= sizeof(storage_), "implementation fits the object");
    impl_ = new (storage_) SymmetricKeyImpl(algorithm, keepContents);
}

SymmetricKey::~SymmetricKey()
{
    impl_->~ImplBase();
}

}  // namespace crypto
}  // namespace qvsrv
