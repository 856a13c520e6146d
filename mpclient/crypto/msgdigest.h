// qvsrv::crypto::MsgDigest: a SHA-1/256/384/512 digest, or its HMAC when a
// key is given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvsrv {
namespace crypto {

class MsgDigest {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual uint32_t GetSize() const = 0;
        virtual int Update(const void* data, size_t length) = 0;
        virtual int Finish(void* output, size_t outputSize) = 0;
    };

    // The variant byte of the algorithm is ignored; an unknown digest leaves
    // the object without a context (Update and Finish then fail).
    MsgDigest(uint32_t algorithm, const void* key = nullptr, size_t keyLength = 0);
    ~MsgDigest();
    MsgDigest(const MsgDigest&) = delete;
    MsgDigest& operator=(const MsgDigest&) = delete;

    uint32_t GetSize() const { return impl_->GetSize(); }
    int Update(const void* data, size_t length) { return impl_->Update(data, length); }
    // -18 when the output is smaller than the digest.
    int Finish(void* output, size_t outputSize) { return impl_->Finish(output, outputSize); }

private:
    ImplBase* impl_;
    alignas(8) unsigned char storage_[48];
};

}  // namespace crypto
}  // namespace qvsrv
