/*
 * Computes a digest or an HMAC over data fed in pieces, hiding which generation of OpenSSL context
 * functions the library offers. The constructor picks the digest and opens one of two contexts,
 * Update passes bytes to whichever is open, and Finish writes the result. A failed constructor
 * leaves no context and a size of zero, so the error surfaces as a result code from the later
 * calls. Nothing restarts a context, so an object serves one message.
 */
#include "crypto/msgdigest.h"

#include <new>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "crypto/crypto.h"
#include "crypto/openssl.h"

namespace qvsrv {
namespace crypto {

namespace {

// Room for a 1.0 HMAC context, which the caller allocates.
const size_t kLegacyContextSize = 1024;

class MsgDigestImpl : public MsgDigest::ImplBase {
public:
    MsgDigestImpl(uint32_t algorithm, const void* key, size_t keyLength)
    {
        const OpenSsl& api = Ssl();
        const ossl::EVP_MD* md = DigestFor(api, algorithm);
        if (!md) {
            QVSRV_DEBUG(DBG_ERROR, "crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n", algorithm);
            return;
        }
        // A null key or a zero key length selects the plain digest.
        if (key && keyLength) {
            if (api.HMAC_CTX_new) {
                hmac_ = api.HMAC_CTX_new();
            } else {
                hmac_ = static_cast<ossl::HMAC_CTX*>(Calloc(1, kLegacyContextSize));
                // Records who allocated the context, because freeContexts must release memory from
                // Calloc differently from a context the library made.
                legacy_ = true;
                api.HMAC_CTX_init(hmac_);
            }
            if (hmac_ && api.HMAC_Init_ex(hmac_, key, static_cast<int>(keyLength), md, nullptr) != 1) {
                QVSRV_DEBUG(DBG_ERROR, "crypto::MsgDigestImpl: HMAC_Init_ex failed\n");
                // Dropping the half-built context makes the later calls report failure instead of
                // using it.
                freeContexts();
            }
        } else {
            // Both names return a context allocated by the library; which one exists depends on
            // its version.
            digest_ = api.EVP_MD_CTX_new ? api.EVP_MD_CTX_new() : api.EVP_MD_CTX_create();
            if (digest_ && api.EVP_DigestInit_ex(digest_, md, nullptr) != 1) {
                QVSRV_DEBUG(DBG_ERROR, "crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
                freeContexts();
            }
        }
        // The size is set only when a context is ready: 48 for SHA-384, for example, and 0 for a
        // failed object.
        if (hmac_ || digest_)
            size_ = static_cast<uint32_t>(api.EVP_MD_size(md));
    }
    ~MsgDigestImpl() override { freeContexts(); }

    uint32_t GetSize() const override { return size_; }

    int Update(const void* data, size_t length) override
    {
        const OpenSsl& api = Ssl();
        // A null pointer is accepted with length zero, so empty pieces need no special case in
        // callers.
        if (!data && length)
            return QVSRV_E_INVALID_PARAMETER;
        if (hmac_)
            return api.HMAC_Update(hmac_, static_cast<const unsigned char*>(data), length) == 1
                       ? QVSRV_OK
                       : QVSRV_E_FAIL;
        if (digest_)
            return api.EVP_DigestUpdate(digest_, data, length) == 1 ? QVSRV_OK : QVSRV_E_FAIL;
        return QVSRV_E_FAIL;
    }

    int Finish(void* output, size_t outputSize) override
    {
        // Checked first because the final calls take no output size and write the full digest: 47
        // bytes of room for SHA-384 is refused. A failed object has size 0, passes this test and
        // fails at the end.
        if (outputSize < size_) {
            QVSRV_DEBUG(DBG_ERROR, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n",
                        static_cast<unsigned long>(outputSize), static_cast<unsigned long>(size_));
            return QVSRV_E_BUFFER_TOO_SMALL;
        }
        const OpenSsl& api = Ssl();
        unsigned int n = 0;
        unsigned char* out = static_cast<unsigned char*>(output);
        if (hmac_)
            return api.HMAC_Final(hmac_, out, &n) == 1 ? QVSRV_OK : QVSRV_E_FAIL;
        if (digest_)
            return api.EVP_DigestFinal_ex(digest_, out, &n) == 1 ? QVSRV_OK : QVSRV_E_FAIL;
        return QVSRV_E_FAIL;
    }

private:
    // Shared by the destructor and the constructor's error paths. Pointers are cleared after
    // release, so a second run does nothing, and with no context open it calls nothing in the
    // library.
    void freeContexts()
    {
        const OpenSsl& api = Ssl();
        if (hmac_) {
            if (legacy_) {
                api.HMAC_CTX_cleanup(hmac_);
                // Cleanup releases what the context holds; the block itself is then wiped, since
                // it held state derived from the key, before it goes back to the allocator.
                SecureZero(hmac_, kLegacyContextSize);
                Free(hmac_);
            } else {
                api.HMAC_CTX_free(hmac_);
            }
            hmac_ = nullptr;
        }
        if (digest_) {
            if (api.EVP_MD_CTX_free)
                api.EVP_MD_CTX_free(digest_);
            else
                api.EVP_MD_CTX_destroy(digest_);
            digest_ = nullptr;
        }
        size_ = 0;
    }

    ossl::EVP_MD_CTX* digest_ = nullptr;
    ossl::HMAC_CTX* hmac_ = nullptr;
    bool legacy_ = false;
    uint32_t size_ = 0;
};

}  // namespace

MsgDigest::MsgDigest(uint32_t algorithm, const void* key, size_t keyLength)
{
    static_assert(sizeof(MsgDigestImpl) <= sizeof(storage_), "implementation fits the object");
    impl_ = new (storage_) MsgDigestImpl(algorithm, key, keyLength);
}

MsgDigest::~MsgDigest()
{
    // Ends the object built in the storage; there is no separate block to delete.
    impl_->~ImplBase();
}

}  // namespace crypto
}  // namespace qvsrv
