// The functions of libcrypto that the system uses, resolved at run time by
// CGlobal::loadCryptoLibrary. The library is never linked: these are our own
// declarations of the few types and signatures we call.
#pragma once

#include <cstddef>
#include <cstdio>

// Opaque library types (the library's own structure tags).
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
typedef struct engine_st ENGINE;
typedef struct rsa_st RSA;

// The library's key type number of RSA keys (for EVP_PKEY_assign).
static const int KIV_EVP_PKEY_RSA = 6;

typedef int (*KivAesSetKeyFn)(const unsigned char* userKey, int bits, void* key);
typedef void (*KivAesCbcEncryptFn)(const unsigned char* in, unsigned char* out, size_t length,
                                   const void* key, unsigned char* ivec, int enc);
typedef RSA* (*KivRsaNewFn)();
typedef void (*KivRsaFreeFn)(RSA* rsa);
typedef RSA* (*KivPemReadRsaFn)(FILE* file, RSA** rsa, int (*passwordCallback)(char*, int, int, void*),
                                void* userData);
typedef EVP_PKEY* (*KivEvpPkeyNewFn)();
typedef void (*KivEvpPkeyFreeFn)(EVP_PKEY* key);
typedef int (*KivEvpPkeyAssignFn)(EVP_PKEY* key, int type, void* rsa);
typedef EVP_MD_CTX* (*KivEvpMdCtxNewFn)();
typedef void (*KivEvpMdCtxFreeFn)(EVP_MD_CTX* context);
typedef const EVP_MD* (*KivEvpMdFn)();
typedef int (*KivEvpDigestUpdateFn)(EVP_MD_CTX* context, const void* data, size_t count);
typedef int (*KivEvpDigestVerifyInitFn)(EVP_MD_CTX* context, EVP_PKEY_CTX** keyContext, const EVP_MD* type,
                                        ENGINE* engine, EVP_PKEY* key);
typedef int (*KivEvpDigestVerifyFinalFn)(EVP_MD_CTX* context, const unsigned char* signature, size_t length);
typedef int (*KivEvpDigestInitExFn)(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine);
typedef int (*KivEvpVerifyFinalFn)(EVP_MD_CTX* context, const unsigned char* signature, unsigned int length,
                                   EVP_PKEY* key);
// Context preparation: EVP_CIPHER_CTX_init (1.0) or EVP_CIPHER_CTX_reset (1.1);
// the result, which only the latter has, is not used.
typedef void (*KivEvpCipherCtxPrepareFn)(EVP_CIPHER_CTX* context);
typedef EVP_CIPHER_CTX* (*KivEvpCipherCtxNewFn)();
typedef void (*KivEvpCipherCtxFreeFn)(EVP_CIPHER_CTX* context);
typedef int (*KivEvpCipherCtxCleanupFn)(EVP_CIPHER_CTX* context);
typedef int (*KivEvpCipherCtxSetPaddingFn)(EVP_CIPHER_CTX* context, int padding);
typedef int (*KivEvpCipherInitExFn)(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                                    const unsigned char* key, const unsigned char* iv);
typedef const EVP_CIPHER* (*KivEvpCipherFn)();
typedef int (*KivEvpCipherUpdateFn)(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength,
                                    const unsigned char* in, int inLength);

// The handle of the library in use; it stays open for the life of the process.
extern void* g_OpenSSL_libraryHandle;

extern KivAesSetKeyFn g_OpenSSL_fptr_AES_set_decrypt_key;
extern KivAesSetKeyFn g_OpenSSL_fptr_AES_set_encrypt_key;
extern KivAesCbcEncryptFn g_OpenSSL_fptr_AES_cbc_encrypt;
extern KivRsaNewFn g_OpenSSL_fptr_RSA_new;
extern KivRsaFreeFn g_OpenSSL_fptr_RSA_free;
extern KivPemReadRsaFn g_OpenSSL_fptr_PEM_read_RSA_PUBKEY;
extern KivPemReadRsaFn g_OpenSSL_fptr_PEM_read_RSAPublicKey;
extern KivEvpPkeyNewFn g_OpenSSL_fptr_EVP_PKEY_new;
extern KivEvpPkeyFreeFn g_OpenSSL_fptr_EVP_PKEY_free;
extern KivEvpPkeyAssignFn g_OpenSSL_fptr_EVP_PKEY_assign;
// EVP_MD_CTX_create, or EVP_MD_CTX_new.
extern KivEvpMdCtxNewFn g_OpenSSL_fptr_EVP_MD_CTX_create;
// EVP_MD_CTX_free, or EVP_MD_CTX_destroy.
extern KivEvpMdCtxFreeFn g_OpenSSL_fptr_EVP_MD_CTX_free;
extern KivEvpMdFn g_OpenSSL_fptr_EVP_sha512;
extern KivEvpDigestUpdateFn g_OpenSSL_fptr_EVP_DigestUpdate;
// Either EVP_DigestVerifyInit with EVP_DigestVerifyFinal, or EVP_DigestInit_ex
// with EVP_VerifyFinal.
extern KivEvpDigestVerifyInitFn g_OpenSSL_fptr_EVP_DigestVerifyInit;
extern KivEvpDigestVerifyFinalFn g_OpenSSL_fptr_EVP_DigestVerifyFinal;
extern KivEvpDigestInitExFn g_OpenSSL_fptr_EVP_DigestInit_ex;
extern KivEvpVerifyFinalFn g_OpenSSL_fptr_EVP_VerifyFinal;
// EVP_CIPHER_CTX_init, or EVP_CIPHER_CTX_reset.
extern KivEvpCipherCtxPrepareFn g_OpenSSL_fptr_EVP_CIPHER_CTX_init;
// With EVP_CIPHER_CTX_new the library makes each context and EVP_CIPHER_CTX_free
// releases it; without it, a held context is released with EVP_CIPHER_CTX_cleanup
// (1.0) or the reset function.
extern KivEvpCipherCtxNewFn g_OpenSSL_fptr_EVP_CIPHER_CTX_new;
extern KivEvpCipherCtxFreeFn g_OpenSSL_fptr_EVP_CIPHER_CTX_free;
extern KivEvpCipherCtxCleanupFn g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup;
extern KivEvpCipherCtxSetPaddingFn g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding;
extern KivEvpCipherInitExFn g_OpenSSL_fptr_EVP_EncryptInit_ex;
extern KivEvpCipherInitExFn g_OpenSSL_fptr_EVP_DecryptInit_ex;
extern KivEvpCipherFn g_OpenSSL_fptr_EVP_aes_256_cbc;
extern KivEvpCipherFn g_OpenSSL_fptr_EVP_aes_128_cbc;
extern KivEvpCipherUpdateFn g_OpenSSL_fptr_EVP_EncryptUpdate;
extern KivEvpCipherUpdateFn g_OpenSSL_fptr_EVP_DecryptUpdate;
