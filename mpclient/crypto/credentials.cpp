// Processing and freeing credential records.
#include "crypto/credentials.h"

#include <cstring>
#include <new>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/filebuffer.h"
#include "base/secret.h"
#include "crypto/publickeycontext.h"

using namespace qvsrv;
using qvsrv::crypto::PublicKeyContext;

namespace {

// A copy that the record owns; null for a null text.
char* copyText(const char* text)
{
    return text ? StrDup(text) : nullptr;
}

// Loads a certificate object from the fields of a type 6 record.
int loadCertificate(const CREDENTIALS& in, PublicKeyContext& context)
{
    // The first source that is filled in wins, in the order named certificate, PFX file, PFX in
    // memory, certificate and key files, certificate and key in memory. Later ones are then not
    // looked at, even if the chosen one fails to load.
    const auto& c = in.Certificate;
    if (c.pszNamedCertificate)
        return context.ImportNamedCertificate(c.pszNamedCertificate);
    if (c.pszPfxFile) {
        FileBuffer file;
        if (!file.Load(c.pszPfxFile))
            return QVSRV_E_IO;
        int r = context.ImportPFX(file.Bytes().Data(), static_cast<uint32_t>(file.Bytes().Length()),
                                  c.pszKeyPassword, crypto::kFormatDer);
        // The PFX bytes carry the private key, so they are overwritten before the buffer is
        // released, whether or not the import worked; the result is kept in r for that reason.
        SecureZero(file.Bytes().Data(), file.Bytes().Length());
        return r;
    }
    if (c.pPfxData && c.PfxDataLength)
        return context.ImportPFX(c.pPfxData, static_cast<uint32_t>(c.PfxDataLength), c.pszKeyPassword,
                                 crypto::kFormatDer);
    // Both names are needed here. With one missing, control falls through to the in-memory pair
    // and, if that is incomplete too, to QVSRV_E_INVALID_PARAMETER at the end.
    if (c.pszCertificateFile && c.pszPrivateKeyFile) {
        FileBuffer certificate;
        if (!certificate.Load(c.pszCertificateFile))
            return QVSRV_E_IO;
        int r = context.ImportCertificate(certificate.Bytes().Data(),
                                          static_cast<uint32_t>(certificate.Bytes().Length()),
                                          crypto::kFormatDetect);
        // A certificate that fails to import ends the work before the private key file is read
        // into memory.
        if (r != QVSRV_OK)
            return r;
        FileBuffer key;
        if (!key.Load(c.pszPrivateKeyFile))
            return QVSRV_E_IO;
        r = context.ImportPrivateKey(key.Bytes().Data(), static_cast<uint32_t>(key.Bytes().Length()),
                                     c.pszKeyPassword, crypto::kFormatDetect);
        SecureZero(key.Bytes().Data(), key.Bytes().Length());
        return r;
    }
    if (c.pCertificateData && c.CertificateDataLength && c.pPrivateKeyData && c.PrivateKeyDataLength) {
        int r = context.ImportCertificate(c.pCertificateData, static_cast<uint32_t>(c.CertificateDataLength),
                                          crypto::kFormatDetect);
        if (r != QVSRV_OK)
            return r;
        return context.ImportPrivateKey(c.pPrivateKeyData, static_cast<uint32_t>(c.PrivateKeyDataLength),
                                        c.pszKeyPassword, crypto::kFormatDetect);
    }
    return QVSRV_E_INVALID_PARAMETER;
}

}  // namespace

// Builds the library's own record from the caller's, which is left unchanged. The two must be
// different objects, because the output is cleared before the input is read. Whatever the output
// held before is overwritten without being freed, so a record still in use has to go through
// FreeCredentials first.
int ProcessCredentials(const CREDENTIALS* credentials, CREDENTIALS* processed)
{
    if (!processed)
        return QVSRV_E_INVALID_PARAMETER;
    SecureZero(processed, sizeof *processed);
    if (!credentials)
        return QVSRV_E_INVALID_PARAMETER;
    uint32_t type = credentials->CredentialType;
    // Types above 9 are turned away here, and 0 to 8 have their own case below, so the default
    // label is reached by type 9 alone. A new type needs both this bound and the switch changed.
    if (type > CREDENTIAL_SESSION_TOKEN) {
        QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Invalid credential type (%d)\n", static_cast<int>(type));
        return QVSRV_E_INVALID_PARAMETER;
    }
    switch (type) {
        case CREDENTIAL_DEFAULT:
        case CREDENTIAL_NONE:
            QVSRV_DEBUG(DBG_DETAIL, "ProcessCredentials: CredentialType = %s\n",
                        type == CREDENTIAL_DEFAULT ? "Default" : "None");
            // Default and none come out as the same type, so code working on a processed record
            // does not meet CREDENTIAL_DEFAULT after a success.
            processed->CredentialType = CREDENTIAL_NONE;
            return QVSRV_OK;
        case CREDENTIAL_SYSTEM_SERVICE:
        case CREDENTIAL_STORED:
            QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: %s credentials aren't supported\n",
                        type == CREDENTIAL_SYSTEM_SERVICE ? "System Service" : "Stored");
            processed->CredentialType = type;
            return QVSRV_E_NOT_SUPPORTED;
        case CREDENTIAL_USER_PASSWORD:
        case CREDENTIAL_USER_PASSWORD_ENCODED: {
            const char* user = credentials->User.pszUserName;
            const char* password = credentials->User.pszPassword;
            if (!user) {
                QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Invalid parameter: pszUserName == NULL\n");
                return QVSRV_E_INVALID_PARAMETER;
            }
            if (!password) {
                QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Invalid parameter: pszPassword == NULL\n");
                return QVSRV_E_INVALID_PARAMETER;
            }
            QVSRV_DEBUG(DBG_DETAIL, "ProcessCredentials: CredentialType = User name and password\n");
            processed->CredentialType = CREDENTIAL_USER_PASSWORD_ENCODED;
            // Both input types end as type 5. Plain texts are encoded here, while texts that
            // arrive encoded are just copied, since encoding them again would change their
            // meaning. Either way the record holds its own texts, which FreeCredentials releases.
            if (type == CREDENTIAL_USER_PASSWORD) {
                processed->User.pszUserName = EncodeSecret(user);
                processed->User.pszPassword = EncodeSecret(password);
            } else {
                processed->User.pszUserName = copyText(user);
                processed->User.pszPassword = copyText(password);
            }
            return QVSRV_OK;
        }
        case CREDENTIAL_CERTIFICATE:
        case CREDENTIAL_SMART_CARD: {
            bool smartCard = type == CREDENTIAL_SMART_CARD;
            QVSRV_DEBUG(DBG_DETAIL, "ProcessCredentials: CredentialType = %s\n",
                        smartCard ? "Smart Card" : "Certificate");
            // Type and context are set before anything is loaded, so that FreeCredentials can find
            // and delete the context if loading fails. Borrowed is still 0 from the clearing
            // above, which marks the context as owned.
            processed->CredentialType = CREDENTIAL_PUBLIC_KEY;
            processed->PublicKey.pContext = new PublicKeyContext();
            if (smartCard) {
                processed->PublicKey.pContext->ImportSmartCard();
                QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Smart Card credentials aren't supported\n");
                FreeCredentials(processed);
                return QVSRV_E_NOT_SUPPORTED;
            }
            int r = loadCertificate(*credentials, *processed->PublicKey.pContext);
            if (r == QVSRV_OK)
                return QVSRV_OK;
            // The record is emptied before the code is mapped. Codes other than the two tested
            // below become QVSRV_E_ACCESS_DENIED: a PFX file that cannot be read gives QVSRV_E_IO
            // in loadCertificate, and the caller sees access denied.
            FreeCredentials(processed);
            if (r == QVSRV_E_INVALID_PARAMETER) {
                QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Invalid certificate parameters\n");
                return QVSRV_E_INVALID_PARAMETER;
            }
            if (r == QVSRV_E_NOT_SUPPORTED) {
                QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Unsupported certificate options\n");
                return QVSRV_E_NOT_SUPPORTED;
            }
            QVSRV_DEBUG(DBG_ERROR, "ProcessCredentials: Failed to use certificate\n");
            return QVSRV_E_ACCESS_DENIED;
        }
        case CREDENTIAL_PUBLIC_KEY:
            QVSRV_DEBUG(DBG_DETAIL, "ProcessCredentials: CredentialType = Public Key\n");
            processed->CredentialType = CREDENTIAL_PUBLIC_KEY;
            // The context is shared, not copied, so the caller's object has to outlive the
            // processed record. Borrowed makes FreeCredentials leave it alone.
            processed->PublicKey.pContext = credentials->PublicKey.pContext;
            processed->PublicKey.Borrowed = 1;
            return QVSRV_OK;
        default:  // CREDENTIAL_SESSION_TOKEN
            QVSRV_DEBUG(DBG_DETAIL, "ProcessCredentials: CredentialType = Session Token\n");
            // The token lies inside the record, so a plain copy of the 128 bytes shares no
            // pointers with the caller. The last of the 120 token bytes, index 119, is then forced
            // to zero so that the text ends within the array.
            std::memcpy(processed, credentials, sizeof *processed);
            processed->Token[sizeof processed->Token - 1] = '\0';
            return QVSRV_OK;
    }
}

void FreeCredentials(CREDENTIALS* credentials)
{
    if (!credentials)
        return;
    // The type decides which member of the union is read, so it must match what was stored; a
    // wrong type would treat other bytes as pointers to free.
    switch (credentials->CredentialType) {
        case CREDENTIAL_USER_PASSWORD:
        case CREDENTIAL_USER_PASSWORD_ENCODED:
            FreeSecret(credentials->User.pszUserName);
            FreeSecret(credentials->User.pszPassword);
            break;
        case CREDENTIAL_CERTIFICATE:
            // File names and data buffers in a certificate record belong to someone else and are
            // not freed. The key password is released just when the owned bit says that the record
            // made the copy.
            if (credentials->Certificate.KeyPasswordFlags & kKeyPasswordOwned)
                FreeSecret(credentials->Certificate.pszKeyPassword);
            break;
        case CREDENTIAL_PUBLIC_KEY:
            if (!credentials->PublicKey.Borrowed)
                delete credentials->PublicKey.pContext;
            break;
        default:
            break;
    }
    // Clearing sets the type back to 0, so a second call on the same record finds nothing to free.
    SecureZero(credentials, sizeof *credentials);
}
