/*
 * Encrypts and decrypts whole messages with AES-256 through the OpenSSL EVP interface. SetKey must
 * succeed first: it copies the key, picks CBC or GCM from the algorithm value and creates a cipher
 * context. The four public operations check that a key is set and that the mode fits, then share
 * one routine which runs the init, update and final steps. The context is kept between messages,
 * so one object must not be used by two threads at once. The implementation is built inside
 * storage held by the outer object, without a heap allocation of its own.
 */
#include "crypto/symmetriccipher.h"

#include <new>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "crypto/crypto.h"
#include "crypto/openssl.h"
#include "crypto/symmetrickey.h"

namespace qvsrv {
namespace crypto {

namespace {

const char kName[] = "crypto::SymmetricCipherImpl";
// Room for a 1.0 cipher context, which the caller allocates.
const size_t kLegacyContextSize = 1024;

// Logs the message and the OpenSSL errors, then returns QVSRV_E_FAIL so that a step can fail in
// one statement. After the final step run drops this value and picks its own.
int failed(const char* message)
{
    QVSRV_DEBUG(DBG_ERROR, "crypto::SymmetricCipherImpl: %s\n", message);
    LogSslErrors(kName);
    return QVSRV_E_FAIL;
}

class SymmetricCipherImpl : public SymmetricCipher::ImplBase {
public:
    ~SymmetricCipherImpl() override { freeContext(); }

    // hasKey_ is cleared first and set last, so after a failure the operations return
    // QVSRV_E_INVALID_OPERATION and do not go on with the old key. primed_ is cleared because the
    // new context has not been given a cipher yet.
    int SetKey(const SymmetricKey& key) override
    {
        freeContext();
        hasKey_ = false;
        primed_ = false;
        if (key_.SetAlgorithm(key.GetAlgorithm()) != QVSRV_OK || key_.GetSize() != 32)
            return QVSRV_E_INVALID_ALGORITHM;
        key_.Import(key.GetData());
        // Bits 8 to 15 of the algorithm value hold the variant. For 0x01000200 the key size is 32
        // bytes and this byte is 2, so GCM is used.
        gcm_ = ((key.GetAlgorithm() >> 8) & 0xFF) == 2;
        const OpenSsl& api = Ssl();
        if (api.EVP_CIPHER_CTX_new) {
            context_ = api.EVP_CIPHER_CTX_new();
        } else if (api.EVP_CIPHER_CTX_init) {
            // A library without EVP_CIPHER_CTX_new expects the caller to provide the memory.
            // legacy_ records that, so freeContext knows how to release it.
            legacy_ = static_cast<ossl::EVP_CIPHER_CTX*>(Calloc(1, kLegacyContextSize));
            api.EVP_CIPHER_CTX_init(legacy_);
            context_ = legacy_;
        }
        if (!context_)
            return QVSRV_E_FAIL;
        hasKey_ = true;
        return QVSRV_OK;
    }

    int Encrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength, const void* iv,
                uint32_t ivLength) override
    {
        if (!hasKey_)
            return QVSRV_E_INVALID_OPERATION;
        if (gcm_)
            return QVSRV_E_NOT_SUPPORTED;
        return run(true, input, length, output, outputLength, iv, ivLength, nullptr, 0);
    }
    int EncryptAead(const void* input, uint32_t length, void* output, uint32_t* outputLength, const void* iv,
                    uint32_t ivLength, void* tag, uint32_t tagLength) override
    {
        if (!hasKey_)
            return QVSRV_E_INVALID_OPERATION;
        if (!gcm_)
            return QVSRV_E_NOT_SUPPORTED;
        return run(true, input, length, output, outputLength, iv, ivLength, tag, tagLength);
    }
    int Decrypt(const void* input, uint32_t length, void* output, uint32_t* outputLength, const void* iv,
                uint32_t ivLength) override
    {
        if (!hasKey_)
            return QVSRV_E_INVALID_OPERATION;
        if (gcm_)
            return QVSRV_E_NOT_SUPPORTED;
        return run(false, input, length, output, outputLength, iv, ivLength, nullptr, 0);
    }
    int DecryptAead(const void* input, uint32_t length, void* output, uint32_t* outputLength, const void* iv,
                    uint32_t ivLength, const void* tag, uint32_t tagLength) override
    {
        if (!hasKey_)
            return QVSRV_E_INVALID_OPERATION;
        if (!gcm_)
            return QVSRV_E_NOT_SUPPORTED;
        // The cast only fits the shared signature; when decrypting, run hands the tag to the
        // library as input.
        return run(false, input, length, output, outputLength, iv, ivLength, const_cast<void*>(tag),
                   tagLength);
    }

private:
    int run(bool encrypt, const void* input, uint32_t length, void* output, uint32_t* outputLength,
            const void* iv, uint32_t ivLength, void* tag, uint32_t tagLength)
    {
        const OpenSsl& api = Ssl();
        // Cleared before the checks, so every failure from here on reports zero output bytes.
        if (outputLength)
            *outputLength = 0;
        // CBC reads a full 16-byte IV whatever ivLength says, so a shorter one is refused. GCM
        // takes other lengths, which are set on the context below.
        if ((!input && length) || !output || !outputLength || !iv || (gcm_ && !tag) ||
            (!gcm_ && ivLength < 16))
            return QVSRV_E_INVALID_PARAMETER;
        int enc = encrypt ? 1 : 0;
        // The context is set up for its cipher once per key; every run after
        // that only sets the direction, the key and the IV, so an exchange
        // allocates nothing (a 3.0 library re-creates its cipher state each
        // time a cipher is given).
        if (!primed_) {
            const ossl::EVP_CIPHER* cipher = gcm_ ? api.EVP_aes_256_gcm() : api.EVP_aes_256_cbc();
            if (api.EVP_CipherInit_ex(context_, cipher, nullptr, nullptr, nullptr, enc) != 1)
                return failed("EVP_CipherInit_ex[1] failed");
            primed_ = true;
        }
        // The IV length has to be set after the cipher is chosen and before the IV itself is
        // given.
        if (gcm_ && api.EVP_CIPHER_CTX_ctrl(context_, ossl::kEvpCtrlGcmSetIvLength,
                                            static_cast<int>(ivLength), nullptr) != 1)
            return failed("EVP_CipherInit_ex[1] failed");
        if (api.EVP_CipherInit_ex(context_, nullptr, nullptr, key_.GetData(),
                                  static_cast<const unsigned char*>(iv), enc) != 1)
            return failed("EVP_CipherInit_ex[2] failed");
        unsigned char* out = static_cast<unsigned char*>(output);
        int n = 0;
        if (api.EVP_CipherUpdate(context_, out, &n, static_cast<const unsigned char*>(input),
                                 static_cast<int>(length)) != 1)
            return failed("EVP_CipherUpdate failed");
        // In CBC mode, encrypting 20 bytes yields 16 here and 16 more from the final step, which
        // adds the padding, for a total of 32.
        uint32_t total = static_cast<uint32_t>(n);
        // The expected tag must be in place before the final step, because that step does the
        // comparison.
        if (gcm_ && !encrypt &&
            api.EVP_CIPHER_CTX_ctrl(context_, ossl::kEvpCtrlGcmSetTag, static_cast<int>(tagLength), tag) != 1)
            return failed("EVP_CTRL_GCM_SET_TAG failed");
        int last = 0;
        // When a GCM tag does not match, decrypted bytes are already in output, but *outputLength
        // is still 0. The caller must not use them.
        if (api.EVP_CipherFinal_ex(context_, out + total, &last) != 1) {
            failed("EVP_CipherFinal_ex failed");
            return gcm_ && !encrypt ? QVSRV_E_GCM_TAG : QVSRV_E_FAIL;
        }
        total += static_cast<uint32_t>(last);
        // The tag exists only once the final step has run.
        if (gcm_ && encrypt &&
            api.EVP_CIPHER_CTX_ctrl(context_, ossl::kEvpCtrlGcmGetTag, static_cast<int>(tagLength), tag) != 1)
            return failed("EVP_CTRL_GCM_GET_TAG failed");
        *outputLength = total;
        return QVSRV_OK;
    }

    void freeContext()
    {
        if (!context_)
            return;
        const OpenSsl& api = Ssl();
        if (legacy_) {
            api.EVP_CIPHER_CTX_cleanup(legacy_);
            // The context held key material, so it is wiped before the memory is returned.
            SecureZero(legacy_, kLegacyContextSize);
            Free(legacy_);
            legacy_ = nullptr;
        } else {
            api.EVP_CIPHER_CTX_free(context_);
        }
        context_ = nullptr;
    }

    SymmetricKey key_;
    bool gcm_ = false;
    bool hasKey_ = false;
    // True once context_ has been given its cipher; it must go back to false whenever context_ is
    // replaced.
    bool primed_ = false;
    ossl::EVP_CIPHER_CTX* context_ = nullptr;
    // Either null or the same pointer as context_, never a second context.
    ossl::EVP_CIPHER_CTX* legacy_ = nullptr;
};

}  // namespace

SymmetricCipher::SymmetricCipher()
{
    static_assert(sizeof(SymmetricCipherImpl) <= sizeof(storage_), "implementation fits the object");
    impl_ = new (storage_) SymmetricCipherImpl();
}

SymmetricCipher::~SymmetricCipher()
{
    // Placement new built the object, so its destructor is called by hand; storage_ itself needs
    // no release.
    impl_->~ImplBase();
}

}  // namespace crypto
}  // namespace qvsrv
