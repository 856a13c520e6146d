/*
 * Builds a P-384 key agreement inside the storage of its owning ECDH object and turns the result
 * into symmetric keys. The calls depend on each other: the curve comes first, then an own key
 * (generated or imported) and the peer's point in either order, then the shared secret, then as
 * many derivations as wanted. The own key and the peer's point are each set once, and a step taken
 * too early returns QVSRV_E_INVALID_OPERATION. The raw secret stays in a fixed buffer of the
 * object and is overwritten when the object dies.
 */
#include "crypto/ecdh.h"

#include <cstring>
#include <new>

#include "base/allocation.h"
#include "base/errortext.h"
#include "crypto/crypto.h"
#include "crypto/msgdigest.h"
#include "crypto/openssl.h"
#include "crypto/symmetrickey.h"

namespace qvsrv {
namespace crypto {

namespace {

const uint32_t kSecretRoom = 128;
// Largest key DeriveKey can fill, and the exact size the CHAN_KDF derivation requires.
const uint32_t kWorkSize = 32;

// The fixed input of "CHAN_KDF": counter 1, the label, the context and the
// output length in bits (512) as a 16-bit value.
const uint8_t kChanKdfInput[31] = {
    0x01, 0x00, 0x00, 0x00, 'C', 'H', 'A', 'N', '_', 'K', 'D', 'F',  0x00, 'Z',  'e',  'm',
    ' ',  'a',  'n',  'd',  ' ', 'S', 'e', 'r', 'v', 'e', 'r', 0x00, 0x02, 0x00, 0x00,
};

class ECDHImpl : public ECDH::ImplBase {
public:
    ~ECDHImpl() override
    {
        const OpenSsl& api = Ssl();
        if (own_)
            api.EC_KEY_free(own_);
        // The peer's key and point are separate allocations: the key was made for its curve group,
        // and the point was never attached to it, so each needs its own release.
        if (peerKey_)
            api.EC_KEY_free(peerKey_);
        if (peerPoint_)
            api.EC_POINT_free(peerPoint_);
        WipeBytes(secret_, sizeof secret_, 0xFF);
    }

    int SetCurve(uint32_t algorithm) override
    {
        if (algorithm != kAlgEcdhP384)
            return QVSRV_E_FAIL;
        curve_ = ossl::kNidSecp384r1;
        return QVSRV_OK;
    }

    int GenerateKey() override
    {
        // One own key per object: a second call is refused, not a replacement, so a public key
        // already handed out stays the matching one.
        if (!curve_ || own_)
            return QVSRV_E_INVALID_OPERATION;
        const OpenSsl& api = Ssl();
        own_ = api.EC_KEY_new_by_curve_name(curve_);
        if (!own_ || api.EC_KEY_generate_key(own_) != 1) {
            if (own_)
                api.EC_KEY_free(own_);
            // Clearing the pointer keeps the destructor from freeing the key twice and lets the
            // caller try again.
            own_ = nullptr;
            ClearSslErrors();
            return QVSRV_E_FAIL;
        }
        return QVSRV_OK;
    }

    int Reserved1() override { return QVSRV_E_NOT_SUPPORTED; }
    // An upper bound, not the exact size: on P-384 GetPublicKey writes 1 + 2 x 48 = 97 bytes.
    int GetPublicKeySize() const override { return 129; }

    int GetPublicKey(void* buffer, uint32_t* length) override
    {
        if (!own_)
            return QVSRV_E_INVALID_OPERATION;
        if (!length)
            return QVSRV_E_INVALID_PARAMETER;
        const OpenSsl& api = Ssl();
        const ossl::EC_GROUP* group = api.EC_KEY_get0_group(own_);
        const ossl::EC_POINT* point = api.EC_KEY_get0_public_key(own_);
        // With a null buffer the call only reports the encoded size, which is checked against the
        // caller's room before anything is written. A room of 96 is refused on P-384, 97 is
        // enough; *length changes only on success.
        size_t n = api.EC_POINT_point2oct(group, point, ossl::kPointUncompressed, nullptr, 0, nullptr);
        if (n == 0)
            return QVSRV_E_FAIL;
        if (*length < n)
            return QVSRV_E_BUFFER_TOO_SMALL;
        if (!buffer)
            return QVSRV_E_INVALID_PARAMETER;
        if (api.EC_POINT_point2oct(group, point, ossl::kPointUncompressed,
                                   static_cast<unsigned char*>(buffer), n, nullptr) != n)
            return QVSRV_E_FAIL;
        *length = static_cast<uint32_t>(n);
        return QVSRV_OK;
    }

    int Reserved2() override { return QVSRV_E_NOT_SUPPORTED; }

    int SetPeerPublicKey(const void* data, uint32_t length) override
    {
        if (!curve_ || peerKey_)
            return QVSRV_E_INVALID_OPERATION;
        if (!data || !length)
            return QVSRV_E_FAIL;
        const OpenSsl& api = Ssl();
        peerKey_ = api.EC_KEY_new_by_curve_name(curve_);
        if (!peerKey_)
            return QVSRV_E_FAIL;
        const ossl::EC_GROUP* group = api.EC_KEY_get0_group(peerKey_);
        // The peer key lends only its curve group. The received bytes are decoded into a separate
        // point, and OpenSSL refuses an encoding that does not lie on that curve.
        ossl::EC_POINT* point = api.EC_POINT_new(group);
        if (!point || api.EC_POINT_oct2point(group, point, static_cast<const unsigned char*>(data), length,
                                             nullptr) != 1) {
            if (point)
                api.EC_POINT_free(point);
            api.EC_KEY_free(peerKey_);
            peerKey_ = nullptr;
            ClearSslErrors();
            return QVSRV_E_FAIL;
        }
        peerPoint_ = point;
        return QVSRV_OK;
    }

    int ComputeSharedSecret() override
    {
        if (!own_ || !peerPoint_)
            return QVSRV_E_INVALID_OPERATION;
        const OpenSsl& api = Ssl();
        int degree = api.EC_GROUP_get_degree(api.EC_KEY_get0_group(own_));
        // Bits rounded up to whole bytes: (384 + 7) / 8 = 48 on P-384.
        uint32_t length = static_cast<uint32_t>((degree + 7) / 8);
        if (degree <= 0 || length > kSecretRoom)
            return QVSRV_E_FAIL;
        // A null derivation function makes OpenSSL give the raw shared X coordinate. A count other
        // than the field size is treated as failure and the buffer is cleared.
        int n = api.ECDH_compute_key(secret_, kSecretRoom, peerPoint_, own_, nullptr);
        if (n <= 0 || static_cast<uint32_t>(n) != length) {
            SecureZero(secret_, sizeof secret_);
            ClearSslErrors();
            return QVSRV_E_FAIL;
        }
        // A nonzero length is what tells DeriveKey that a secret exists.
        secretLength_ = length;
        return QVSRV_OK;
    }

    int DeriveKey(uint32_t derivation, SymmetricKey& key) override
    {
        if (!secretLength_)
            return QVSRV_E_INVALID_OPERATION;
        uint32_t n = key.GetSize();
        if (n > kWorkSize)
            return QVSRV_E_INVALID_SIZE;
        uint8_t work[kWorkSize] = {};
        int r = QVSRV_OK;
        if (derivation == kKdfCopySecret) {
            // Copies the leading bytes of the secret: a 32-byte key takes the first 32 of 48. Were
            // the secret the shorter one, the zeroed work buffer would supply the rest.
            std::memcpy(work, secret_, n < secretLength_ ? n : secretLength_);
        } else if (derivation == kKdfChan) {
            r = n == kWorkSize ? chanKdf(work) : QVSRV_E_INVALID_SIZE;
        } else {
            r = QVSRV_E_INVALID_ALGORITHM;
        }
        if (r == QVSRV_OK)
            r = key.Import(work);
        // Runs on success and failure alike, since the work buffer may hold key material by now.
        WipeBytes(work, sizeof work, 0xFF);
        return r;
    }

    // Known-answer tests: the own key from a PKCS #8 import.
    int importOwn(const void* pkcs8, uint32_t length, const char* password)
    {
        if (!curve_ || own_)
            return QVSRV_E_INVALID_OPERATION;
        const OpenSsl& api = Ssl();
        ossl::BIO* bio = api.BIO_new_mem_buf(pkcs8, static_cast<int>(length));
        if (!bio)
            return QVSRV_E_FAIL;
        // The callback receives the password as its user data and only reads it, which is why the
        // const can be cast away.
        ossl::EVP_PKEY* key =
            api.d2i_PKCS8PrivateKey_bio(bio, nullptr, SslPasswordCallback, const_cast<char*>(password));
        api.BIO_free(bio);
        if (!key) {
            ClearSslErrors();
            return QVSRV_E_INVALID_FORMAT;
        }
        // This takes its own reference to the EC key, so the enclosing key can be freed at once.
        // It gives null for a key of another kind, such as RSA, which then ends in the same error
        // as a wrong curve.
        own_ = api.EVP_PKEY_get1_EC_KEY(key);
        api.EVP_PKEY_free(key);
        if (!own_ || api.EC_GROUP_get_curve_name(api.EC_KEY_get0_group(own_)) != curve_) {
            if (own_)
                api.EC_KEY_free(own_);
            own_ = nullptr;
            ClearSslErrors();
            return QVSRV_E_INVALID_ALGORITHM;
        }
        return QVSRV_OK;
    }

private:
    // K = SHA-384(secret) and 16 zero bytes; key = HMAC-SHA-512(K, fixed input).
    int chanKdf(uint8_t* out)
    {
        // The hash fills the first 48 bytes and the last 16 stay zero. The MAC gives 64 bytes, of
        // which the first 32 become the key.
        uint8_t k[64] = {};
        uint8_t mac[64];
        int r = ComputeDigest(kAlgSha384, secret_, secretLength_, k, 48);
        if (r == QVSRV_OK)
            r = ComputeDigest(kAlgSha512, kChanKdfInput, sizeof kChanKdfInput, mac, sizeof mac, k, sizeof k);
        if (r == QVSRV_OK)
            std::memcpy(out, mac, kWorkSize);
        SecureZero(k, sizeof k);
        SecureZero(mac, sizeof mac);
        return r;
    }

    int curve_ = 0;
    ossl::EC_KEY* own_ = nullptr;
    ossl::EC_KEY* peerKey_ = nullptr;
    ossl::EC_POINT* peerPoint_ = nullptr;
    uint8_t secret_[kSecretRoom] = {};
    uint32_t secretLength_ = 0;
};

}  // namespace

ECDH::ECDH()
{
    static_assert(sizeof(ECDHImpl) <= sizeof(storage_), "implementation fits the object");
    // Constructed in place, so the object needs no heap block of its own; a field that outgrows
    // the storage stops the build at the assertion above.
    impl_ = new (storage_) ECDHImpl();
}

ECDH::~ECDH()
{
    // Placement new has no matching delete: the virtual destructor is called directly and the
    // storage goes with the outer object.
    impl_->~ImplBase();
}

int ImportEcdhPrivateKeyForTest(ECDH& ecdh, const void* pkcs8, uint32_t length, const char* password)
{
    return static_cast<ECDHImpl*>(ecdh.impl_)->importOwn(pkcs8, length, password);
}

}  // namespace crypto
}  // namespace qvsrv
