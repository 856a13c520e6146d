// CREDENTIALS: what a caller proves itself with to the management processor,
// and the processed form the library holds while it works (user name and
// password encoded, certificates loaded).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvsrv {
namespace crypto {
class PublicKeyContext;
}
}  // namespace qvsrv

enum CredentialTypes : uint32_t {
    CREDENTIAL_DEFAULT = 0,
    CREDENTIAL_NONE = 1,
    CREDENTIAL_SYSTEM_SERVICE = 2,
    CREDENTIAL_STORED = 3,
    CREDENTIAL_USER_PASSWORD = 4,
    CREDENTIAL_USER_PASSWORD_ENCODED = 5,
    CREDENTIAL_CERTIFICATE = 6,
    CREDENTIAL_SMART_CARD = 7,
    CREDENTIAL_PUBLIC_KEY = 8,
    CREDENTIAL_SESSION_TOKEN = 9,
};

const size_t kCredentialTokenMax = 96;

// Bits of the certificate record's key-password flag word.
const uint32_t kKeyPasswordEncoded = 0x1;
// The record owns its key-password copy (made by ParseCredentials), which
// FreeCredentials wipes and frees.
const uint32_t kKeyPasswordOwned = 0x2;

// 128 bytes, all zero when empty.
struct CREDENTIALS {
    uint32_t CredentialType;
    uint32_t TokenLength;  // type 9
    union {
        struct {  // types 4 and 5
            char* pszUserName;
            char* pszPassword;
        } User;
        struct {  // type 6
            char* pszNamedCertificate;
            char* pszPfxFile;
            char* pszCertificateFile;
            char* pszPrivateKeyFile;
            char* pszKeyPassword;
            uint32_t KeyPasswordFlags;
            const void* pPfxData;
            size_t PfxDataLength;
            const void* pCertificateData;
            size_t CertificateDataLength;
            const void* pPrivateKeyData;
            size_t PrivateKeyDataLength;
        } Certificate;
        struct {  // type 8
            qvsrv::crypto::PublicKeyContext* pContext;
            uint32_t Borrowed;  // processed: the caller's object, not deleted
        } PublicKey;
        char Token[120];  // type 9, terminated
    };
};
static_assert(sizeof(CREDENTIALS) == 128, "CREDENTIALS is 128 bytes");

// The processed record of a caller's; 0 or a library result code. A failure
// leaves the processed record empty.
int ProcessCredentials(const CREDENTIALS* credentials, CREDENTIALS* processed);
// Wipes and frees what a processed record (or a parsed or loaded one) holds,
// then clears all 128 bytes.
void FreeCredentials(CREDENTIALS* credentials);

// Flag bits of ParseCredentials: 0x1 only "--" switches; the others ignore
// one short switch name each.
enum ParseCredentialsFlags : uint32_t {
    PARSE_LONG_ONLY = 0x1,
    PARSE_NO_U_P = 0x2,
    PARSE_NO_USER = 0x4,
    PARSE_NO_PW = 0x8,
    PARSE_NO_CERT = 0x10,
    PARSE_NO_KEY = 0x20,
    PARSE_NO_PFX = 0x40,
    PARSE_NO_NC = 0x80,
    PARSE_NO_KP = 0x100,
    PARSE_NO_CAC = 0x200,
    PARSE_NO_ST = 0x400,
    PARSE_NO_C = 0x800,
    PARSE_NO_ENC = 0x1000,
    PARSE_NO_NOSEC = 0x2000,
};

// Takes the credential switches out of a command line. On success the count
// and vector are replaced by the remaining arguments (a new vector, allocated
// with qvsrv::Calloc, that the caller frees; its texts are the caller's).
int ParseCredentials(CREDENTIALS* credentials, int* argc, char*** argv, uint32_t flags);
int LoadCredentialsFromFile(CREDENTIALS* credentials, const char* path);
int SaveCredentialsToFile(const CREDENTIALS* credentials, const char* path);
