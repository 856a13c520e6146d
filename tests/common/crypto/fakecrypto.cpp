// A stand-in for a libcrypto of the 1.0 interface: it exports the 1.0 names
// only (EVP_CIPHER_CTX_init on caller-held contexts, EVP_MD_CTX_create, the
// EVP_DigestInit_ex road) and forwards the cipher calls to the real library.
// Built with KIVFAKE_NO_ENCRYPT_UPDATE it lacks EVP_EncryptUpdate.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Lies over the start of the storage the caller provides as its context. That storage must have
// room for one pointer and be aligned for it; the rest of the caller's bytes are never touched
// here.
struct Held {
    void* real;  // the real library's context
};

// Goes up in EVP_CIPHER_CTX_init and down in EVP_CIPHER_CTX_cleanup, so a test that reads zero at
// the end knows that each context it set up was also cleaned up.
int liveContexts = 0;

void* real(const char* name)
{
    // Opened on the first call and kept for the life of the process. RTLD_LOCAL keeps the real
    // library's symbols out of the global lookup, where they would share names with the functions
    // exported below.
    static void* library = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_LOCAL);
    void* symbol = library ? dlsym(library, name) : nullptr;
    // A missing library or symbol ends the process here, so callers of realFn need no null check.
    if (!symbol)
        abort();
    return symbol;
}

template <typename Fn>
Fn realFn(const char* name)
{
    return reinterpret_cast<Fn>(real(name));
}

void* inner(void* context)
{
    return static_cast<Held*>(context)->real;
}

typedef int (*InitFn)(void*, const void*, void*, const unsigned char*, const unsigned char*);
typedef int (*UpdateFn)(void*, unsigned char*, int*, const unsigned char*, int);

}  // namespace

extern "C" {

int kivfake_live_contexts()
{
    return liveContexts;
}

// From here to EVP_VerifyFinal the functions only have to exist under their names. They report
// failure or do nothing, and no call reaches the real library.
int AES_set_decrypt_key(const unsigned char*, int, void*)
{
    return -1;
}
int AES_set_encrypt_key(const unsigned char*, int, void*)
{
    return -1;
}
void AES_cbc_encrypt(const unsigned char*, unsigned char*, size_t, const void*, unsigned char*, int) {}
void* RSA_new()
{
    return nullptr;
}
void RSA_free(void*) {}
void* PEM_read_RSA_PUBKEY(void*, void**, void*, void*)
{
    return nullptr;
}
void* PEM_read_RSAPublicKey(void*, void**, void*, void*)
{
    return nullptr;
}
void* EVP_PKEY_new()
{
    return nullptr;
}
void EVP_PKEY_free(void*) {}
int EVP_PKEY_assign(void*, int, void*)
{
    return 0;
}
void* EVP_MD_CTX_create()
{
    return nullptr;
}
void EVP_MD_CTX_destroy(void*) {}
const void* EVP_sha512()
{
    return nullptr;
}
int EVP_DigestUpdate(void*, const void*, size_t)
{
    return 0;
}
int EVP_DigestInit_ex(void*, const void*, void*)
{
    return 0;
}
int EVP_VerifyFinal(void*, const unsigned char*, unsigned int, void*)
{
    return 0;
}

// Must come before any other cipher call on the context, since those read the pointer stored here.
// A second call without a cleanup in between would lose the first real context and count twice.
void EVP_CIPHER_CTX_init(void* context)
{
    std::memset(context, 0, sizeof(Held));
    static_cast<Held*>(context)->real = realFn<void* (*)()>("EVP_CIPHER_CTX_new")();
    ++liveContexts;
}

int EVP_CIPHER_CTX_cleanup(void* context)
{
    Held* held = static_cast<Held*>(context);
    // Clearing the pointer makes a repeated cleanup harmless: it frees nothing and leaves the
    // count alone.
    if (held->real) {
        realFn<void (*)(void*)>("EVP_CIPHER_CTX_free")(held->real);
        held->real = nullptr;
        --liveContexts;
    }
    return 1;
}

int EVP_CIPHER_CTX_set_padding(void* context, int padding)
{
    return realFn<int (*)(void*, int)>("EVP_CIPHER_CTX_set_padding")(inner(context), padding);
}

int EVP_EncryptInit_ex(void* context, const void* cipher, void* engine, const unsigned char* key,
                       const unsigned char* iv)
{
    return realFn<InitFn>("EVP_EncryptInit_ex")(inner(context), cipher, engine, key, iv);
}

int EVP_DecryptInit_ex(void* context, const void* cipher, void* engine, const unsigned char* key,
                       const unsigned char* iv)
{
    return realFn<InitFn>("EVP_DecryptInit_ex")(inner(context), cipher, engine, key, iv);
}

const void* EVP_aes_256_cbc()
{
    return realFn<const void* (*)()>("EVP_aes_256_cbc")();
}

const void* EVP_aes_128_cbc()
{
    return realFn<const void* (*)()>("EVP_aes_128_cbc")();
}

#ifndef KIVFAKE_NO_ENCRYPT_UPDATE
int EVP_EncryptUpdate(void* context, unsigned char* out, int* outLength, const unsigned char* in,
                      int inLength)
{
    return realFn<UpdateFn>("EVP_EncryptUpdate")(inner(context), out, outLength, in, inLength);
}
#endif

int EVP_DecryptUpdate(void* context, unsigned char* out, int* outLength, const unsigned char* in,
                      int inLength)
{
    return realFn<UpdateFn>("EVP_DecryptUpdate")(inner(context), out, outLength, in, inLength);
}

}  // extern "C"
