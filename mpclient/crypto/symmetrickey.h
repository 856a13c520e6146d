// qvsrv::crypto::SymmetricKey: a key of up to 32 bytes for a symmetric cipher.
#pragma once

#include <cstdint>

namespace qvsrv {
namespace crypto {

class SymmetricKey {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int SetAlgorithm(uint32_t algorithm) = 0;
        virtual uint32_t GetAlgorithm() const = 0;
        virtual uint32_t GetSize() const = 0;
        virtual int Generate() = 0;
        virtual int Import(const void* bytes) = 0;
        virtual int Export(void* buffer) const = 0;
        virtual const uint8_t* GetData() const = 0;
        virtual int Reserved() = 0;
    };

    // Unless keepContents is set, the key bytes start cleared.
    explicit SymmetricKey(uint32_t algorithm = 0, bool keepContents = false);
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey&) = delete;
    SymmetricKey& operator=(const SymmetricKey&) = delete;

    // -19 for an algorithm whose key does not fit 32 bytes.
    int SetAlgorithm(uint32_t algorithm) { return impl_->SetAlgorithm(algorithm); }
    uint32_t GetAlgorithm() const { return impl_->GetAlgorithm(); }
    uint32_t GetSize() const { return impl_->GetSize(); }
    // Random key bytes.
    int Generate() { return impl_->Generate(); }
    // Copy exactly GetSize() bytes in or out.
    int Import(const void* bytes) { return impl_->Import(bytes); }
    int Export(void* buffer) const { return impl_->Export(buffer); }
    const uint8_t* GetData() const { return impl_->GetData(); }

private:
    ImplBase* impl_;
    alignas(8) unsigned char storage_[64];
};

}  // namespace crypto
}  // namespace qvsrv
