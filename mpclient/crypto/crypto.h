// The client library's cryptography over an OpenSSL found and loaded at run
// time: module start, random bytes, one-shot digests, and the algorithm
// identifiers (size in bits x 65536 + variant x 256 + kind).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvsrv {
namespace crypto {

enum Algorithm : uint32_t {
    kAlgMd5 = 0x00800001,
    kAlgSha1 = 0x00A00002,
    kAlgSha256 = 0x01000002,
    kAlgSha384 = 0x01800002,
    kAlgSha512 = 0x02000002,
    kAlgHmacVariant = 0x00000100,
    kAlgAes256Cbc = 0x01000103,
    kAlgAes256Gcm = 0x01000203,
    kAlgRsa1024 = 0x04000004,
    kAlgRsa2048 = 0x08000004,
    kAlgRsa4096 = 0x10000004,
    kAlgEcP384 = 0x01808005,
    kAlgEcdhP384 = 0x01808006,
    kKdfCopySecret = 0x00000108,
    kKdfChan = 0x00000208,
};

// Algorithm kinds (the low byte of an identifier).
enum AlgorithmKind : uint32_t {
    kKindMd5 = 1,
    kKindDigest = 2,
    kKindCipher = 3,
    kKindRsa = 4,
    kKindEc = 5,
    kKindEcdh = 6,
    kKindEcdsa = 7,
    kKindKdf = 8,
};

// Signature schemes reported for a certificate.
enum SignatureScheme : uint32_t {
    kSchemeRsaPkcs1 = 4,
    kSchemeEcdsa = 7,
    kSchemeRsaPss = 0x104,
};

inline uint32_t AlgorithmKindOf(uint32_t algorithm)
{
    return algorithm & 0xFF;
}

// Loads the library once per process; 0 when the module is ready, -1 when it
// is not (a failed load is final).
int Initialize();
int GetRandomBytes(void* buffer, size_t length);
// One digest over the data (an HMAC when a key is given); 0 or a result code.
int ComputeDigest(uint32_t algorithm, const void* data, size_t length, void* output, size_t outputSize,
                  const void* key = nullptr, size_t keyLength = 0);
const char* GetProviderName();

// Overwrites secret bytes in a way the compiler may not remove.
void WipeBytes(void* data, size_t length, uint8_t value);

}  // namespace crypto
}  // namespace qvsrv
