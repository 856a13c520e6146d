// The credentials a Redfish transport is given and holds, by the type numbers
// of the library's credential records: 0 default, 1 none, 4 user name and
// password in plain text, 5 the same encoded (qvsrv::EncodeSecret), 9 a
// session token. Certificates need the cryptography layer and are refused.
#pragma once

#include <cstdint>

namespace redfish {

enum CredentialType : uint32_t {
    kCredentialsDefault = 0,
    kCredentialsNone = 1,
    kCredentialsSystemService = 2,
    kCredentialsStored = 3,
    kCredentialsUserPassword = 4,
    kCredentialsUserPasswordEncoded = 5,
    kCredentialsCertificate = 6,
    kCredentialsSmartCard = 7,
    kCredentialsPublicKey = 8,
    kCredentialsSessionToken = 9,
};

const uint32_t kMaxTokenLength = 96;

// What a caller hands over; the texts belong to the caller.
struct Credentials {
    uint32_t type = kCredentialsNone;
    const char* userName = nullptr;
    const char* password = nullptr;
    const char* token = nullptr;
    uint32_t tokenLength = 0;
};

// What a transport holds: user name and password encoded (null for an empty
// text), or the token. Freed with Free, which wipes the texts.
class HeldCredentials {
public:
    HeldCredentials() = default;
    ~HeldCredentials() { Free(); }
    HeldCredentials(const HeldCredentials&) = delete;
    HeldCredentials& operator=(const HeldCredentials&) = delete;

    // Processes a caller's credentials into this record (0 or a result code).
    int32_t Process(const Credentials& given);
    void Free();

    uint32_t type = 0;
    char* userName = nullptr;
    char* password = nullptr;
    char token[kMaxTokenLength + 1] = {};
    uint32_t tokenLength = 0;
};

}  // namespace redfish
