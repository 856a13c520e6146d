// Resolving the OpenSSL table and starting the library (either interface:
// 1.0, 1.1, or 3.0 with its renamed functions).
#include "crypto/openssl.h"

#include <cstring>

#include "base/debuglog.h"
#include "crypto/crypto.h"

namespace qvsrv {
namespace crypto {

namespace {

// One row of the import list: the exported name, whether loading may go on without it, a second
// name to try, and the byte offset of its slot in OpenSsl.
struct Entry {
    const char* name;
    bool optional;
    const char* newName;
    size_t offset;
};

// Generated from the same list as the slots of OpenSsl, so names and offsets cannot drift apart.
// Adding a function takes one new row in that list.
const Entry kEntries[] = {
#define QVSRV_OPENSSL_ENTRY(name, optional, newName, result, arguments) \
    {#name, optional, newName, offsetof(OpenSsl, name)},
    QVSRV_OPENSSL_FUNCTIONS(QVSRV_OPENSSL_ENTRY)
#undef QVSRV_OPENSSL_ENTRY
};

// Every slot starts null through the member initialisers, which is how other code can tell that
// nothing has been loaded.
OpenSsl gProcessApi;

// Slots have different function pointer types, so the value is copied as bytes instead of being
// read through a void pointer. This relies on both kinds of pointer having the same size.
void* slotValue(const OpenSsl& api, const Entry& entry)
{
    void* value;
    std::memcpy(&value, reinterpret_cast<const char*>(&api) + entry.offset, sizeof value);
    return value;
}

void setSlot(OpenSsl& api, const Entry& entry, void* value)
{
    std::memcpy(reinterpret_cast<char*>(&api) + entry.offset, &value, sizeof value);
}

// Registers the algorithms by name on a library without OPENSSL_init_ssl
// and without the add-all functions.
void registerAlgorithms(const OpenSsl& api)
{
    // The add functions are optional imports and are tested; the cipher and digest getters are
    // required ones, so they are present once loading has reached this point.
    if (api.EVP_add_cipher) {
        api.EVP_add_cipher(api.EVP_des_cbc());
        api.EVP_add_cipher(api.EVP_des_ede_cbc());
        api.EVP_add_cipher(api.EVP_des_ede3_cbc());
        api.EVP_add_cipher(api.EVP_aes_256_cbc());
        api.EVP_add_cipher(api.EVP_aes_256_gcm());
    }
    if (api.EVP_add_digest) {
        api.EVP_add_digest(api.EVP_md5());
        api.EVP_add_digest(api.EVP_sha1());
        api.EVP_add_digest(api.EVP_sha256());
        api.EVP_add_digest(api.EVP_sha384());
        api.EVP_add_digest(api.EVP_sha512());
    }
}

}  // namespace

size_t OpenSslFunctionCount()
{
    return sizeof kEntries / sizeof kEntries[0];
}

const OpenSsl& Ssl()
{
    return gProcessApi;
}

OpenSsl& ProcessSsl()
{
    return gProcessApi;
}

int OpenSslLoad(OpenSsl& api, SymbolLookup lookup, void* context)
{
    // Clears slots from an earlier attempt, so that no address of a previous library survives.
    api = OpenSsl();
    for (const Entry& entry : kEntries) {
        void* address = lookup(context, entry.name);
        // For example, 3.0 exports EVP_MD_get_size where older libraries export EVP_MD_size; both
        // end in the same slot.
        if (!address && entry.newName)
            address = lookup(context, entry.newName);
        setSlot(api, entry, address);
    }

    // Asked before the checks, so the log names the library even when it is then rejected.
    // Argument 0 selects the version text.
    const char* (*version)(int) = api.OpenSSL_version ? api.OpenSSL_version : api.SSLeay_version;
    if (version) {
        const char* text = version(0);
        QVSRV_DEBUG(DBG_INFO, "crypto::Initialize: Using %s\n", text ? text : "");
    }

    // The checks run to the end without returning early, so one failed load logs all the missing
    // pieces.
    bool usable = true;
    for (const Entry& entry : kEntries) {
        if (!entry.optional && !slotValue(api, entry)) {
            QVSRV_DEBUG(DBG_ERROR, "crypto::Initialize: Can't import %s\n", entry.name);
            usable = false;
        }
    }
    if (!api.OPENSSL_init_ssl && !(api.SSL_library_init && api.SSL_load_error_strings)) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::Initialize: Must have OPENSSL_init_ssl or SSL_library_init\n");
        usable = false;
    }
    // Functions that changed between versions are optional one by one but required as a complete
    // pair: a context that can be made but not released does not count.
    if (!(api.EVP_MD_CTX_new && api.EVP_MD_CTX_free) && !(api.EVP_MD_CTX_create && api.EVP_MD_CTX_destroy)) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::Initialize: Must have EVP_MD_CTX new/free or create/destroy\n");
        usable = false;
    }
    if (!(api.HMAC_CTX_new && api.HMAC_CTX_free) && !(api.HMAC_CTX_init && api.HMAC_CTX_cleanup)) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::Initialize: Must have HMAC_CTX new/free or init/cleanup\n");
        usable = false;
    }
    if (!(api.EVP_CIPHER_CTX_new && api.EVP_CIPHER_CTX_free) &&
        !(api.EVP_CIPHER_CTX_init && api.EVP_CIPHER_CTX_cleanup)) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::Initialize: Must have EVP_CIPHER_CTX new/free or init/cleanup\n");
        usable = false;
    }
    if (!api.TLS_client_method && !api.SSLv23_client_method) {
        QVSRV_DEBUG(DBG_ERROR, "crypto::Initialize: Must have TLS_client_method or SSLv23_client_method\n");
        usable = false;
    }
    if (!usable)
        return -1;

    // Initialisation runs only after all checks passed, since these slots are called without
    // further tests.
    if (api.OPENSSL_init_ssl) {
        api.OPENSSL_init_ssl(ossl::kInitLoadStrings, nullptr);
    } else {
        api.SSL_library_init();
        api.SSL_load_error_strings();
    }
    if (api.OPENSSL_config)
        api.OPENSSL_config(nullptr);
    // At most one of these roads is taken: add-all with configuration, add-all without it, or
    // registration one by one.
    if (api.OPENSSL_add_all_algorithms_conf)
        api.OPENSSL_add_all_algorithms_conf();
    else if (api.OPENSSL_add_all_algorithms_noconf)
        api.OPENSSL_add_all_algorithms_noconf();
    else if (!api.OPENSSL_init_ssl)
        registerAlgorithms(api);  // OPENSSL_init_ssl has loaded every algorithm already
    return 0;
}

void LogSslErrors(const char* operation)
{
    const OpenSsl& api = Ssl();
    if (!api.ERR_get_error)
        return;
    // Each call removes the oldest entry of the calling thread's queue and gives 0 once it is
    // empty.
    while (unsigned long error = api.ERR_get_error()) {
        char text[512];
        api.ERR_error_string_n(error, text, 511);
        text[511] = '\0';
        QVSRV_DEBUG(DBG_ERROR, "%s: %s\n", operation, text);
    }
}

void ClearSslErrors()
{
    const OpenSsl& api = Ssl();
    // Makes the call harmless before the library is loaded.
    if (!api.ERR_get_error)
        return;
    // Old entries left in the queue could be taken for the cause of a later failure, notably by
    // SSL_get_error, which looks at this queue.
    while (api.ERR_get_error() != 0) {
    }
}

int SslPasswordCallback(char* buffer, int size, int /*writing*/, void* user)
{
    const char* password = static_cast<const char*>(user);
    if (!password || size <= 0)
        return 0;
    size_t n = std::strlen(password);
    // A password that does not fit is refused, not cut short. One that fills the buffer exactly is
    // accepted, because the length is returned and no terminator is written.
    if (n > static_cast<size_t>(size))
        return 0;
    std::memcpy(buffer, password, n);
    return static_cast<int>(n);
}

const ossl::EVP_MD* DigestFor(const OpenSsl& api, uint32_t algorithm)
{
    // This slot stands for the whole table: it is a required import, so null here means nothing
    // has been loaded.
    if (!api.EVP_sha1)
        return nullptr;
    // Masks out the variant byte, so the HMAC form 0x01000102 becomes 0x01000002 and selects
    // SHA-256. The kind byte stays, so the cipher 0x01000103 matches nothing and gives null. MD5
    // has no case here either.
    switch (algorithm & 0xFFFF00FF) {
        case kAlgSha1:
            return api.EVP_sha1();
        case kAlgSha256:
            return api.EVP_sha256();
        case kAlgSha384:
            return api.EVP_sha384();
        case kAlgSha512:
            return api.EVP_sha512();
        default:
            return nullptr;
    }
}

}  // namespace crypto
}  // namespace qvsrv
