/*
 * Converts a caller's credentials into a record that owns its texts, so the caller's can go away
 * afterwards. Process first empties the record with Free, then fills it according to the given
 * type, with user name and password ending up encoded whichever form they came in. Free also
 * serves the destructor and leaves the record ready for another Process.
 */
#include "redfishcredentials.h"

#include <cstring>

#include "allocation.h"
#include "debuglog.h"
#include "errortext.h"
#include "secret.h"

namespace redfish {

void HeldCredentials::Free()
{
    qvsrv::FreeSecret(userName);
    qvsrv::FreeSecret(password);
    userName = password = nullptr;
    // The token lies in an array inside the object, so it is overwritten in place rather than
    // released.
    qvsrv::SecureZero(token, sizeof token);
    tokenLength = 0;
    type = 0;
}

int32_t HeldCredentials::Process(const Credentials& given)
{
    // Old contents go first, so the given texts must not be the ones this record holds. It also
    // means that a refused type or a missing name leaves type 0 and no texts behind.
    Free();
    switch (given.type) {
        case kCredentialsDefault:
        case kCredentialsNone:
            QVSRV_DEBUG(DBG_DETAIL, "ProcessCredentials: CredentialType = %s\n",
                        given.type == kCredentialsDefault ? "Default" : "None");
            // Default and none are both held as none, which spares later code a second case.
            type = kCredentialsNone;
            return qvsrv::QVSRV_OK;
        case kCredentialsUserPassword:
        case kCredentialsUserPasswordEncoded:
            if (!given.userName) {
                QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Invalid parameter: pszUserName == NULL\n");
                return qvsrv::QVSRV_E_INVALID_PARAMETER;
            }
            if (!given.password) {
                QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Invalid parameter: pszPassword == NULL\n");
                return qvsrv::QVSRV_E_INVALID_PARAMETER;
            }
            QVSRV_DEBUG(DBG_DETAIL, "ProcessCredentials: CredentialType = User name and password\n");
            type = kCredentialsUserPasswordEncoded;
            if (given.type == kCredentialsUserPassword) {
                userName = qvsrv::EncodeSecret(given.userName);
                password = qvsrv::EncodeSecret(given.password);
            } else {
                // Texts that are already encoded are copied as they are; an empty one is held as
                // null.
                userName = *given.userName ? qvsrv::StrDup(given.userName) : nullptr;
                password = *given.password ? qvsrv::StrDup(given.password) : nullptr;
            }
            return qvsrv::QVSRV_OK;
        case kCredentialsSessionToken: {
            QVSRV_DEBUG(DBG_DETAIL, "ProcessCredentials: CredentialType = Session Token\n");
            type = kCredentialsSessionToken;
            // At most 96 characters are taken, which leaves room for the terminator in the 97-byte
            // array. A null token gives n = 0 and an empty text, still with a successful result.
            uint32_t n = given.token ? static_cast<uint32_t>(strnlen(given.token, kMaxTokenLength)) : 0;
            std::memcpy(token, given.token ? given.token : "", n);
            token[n] = '\0';
            // The length never exceeds the text held: a stated 40 for a 32-character token becomes
            // 32, while a stated 10 stays 10.
            tokenLength = given.tokenLength < n ? given.tokenLength : n;
            return qvsrv::QVSRV_OK;
        }
        case kCredentialsSystemService:
        case kCredentialsStored:
            QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: %s credentials aren't supported\n",
                        given.type == kCredentialsStored ? "Stored" : "System Service");
            // The type is recorded although it is refused, unlike the certificate types below,
            // which leave it 0.
            type = given.type;
            return qvsrv::QVSRV_E_NOT_SUPPORTED;
        case kCredentialsCertificate:
        case kCredentialsSmartCard:
        case kCredentialsPublicKey:
            QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Unsupported certificate options\n");
            return qvsrv::QVSRV_E_NOT_SUPPORTED;
        default:
            QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Invalid credential type (%d)\n",
                        static_cast<int>(given.type));
            return qvsrv::QVSRV_E_INVALID_PARAMETER;
    }
}

}  // namespace redfish
