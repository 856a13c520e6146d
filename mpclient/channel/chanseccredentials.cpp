// The channel credentials: handing them over, the credentials check with the
// privilege bits, and the credentials-file conveniences.
#include <cerrno>
#include <cstring>

#include "base/debuglog.h"
#include "base/errortext.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/chansecprivate.h"
#include "crypto/credentials.h"

using namespace qvsrv;

namespace {

// Hands credentials to the process-wide knowledge and finds out whether the processor accepts
// them. The check opens a secured channel, whose preparation does the login, sends one verify
// message and closes the channel; the privilege bits arrive as a side effect of that login.
// Setting new credentials resets the bits to 0, which makes the next privilege query check again.
// Results of the credentials library are turned into errno numbers on the way out.
const uint32_t kVerifyReplySize = 24;
const int32_t kVerifyTimeoutMs = 30000;

// Library result codes as errno numbers.
int translate(int result)
{
    switch (result) {
        case QVSRV_OK:
            return 0;
        case QVSRV_E_CANCELED:
            return EILSEQ;
        case QVSRV_E_INVALID_DATA:
        case QVSRV_E_CONFLICTING_OPTIONS:
            return EPROTO;
        case QVSRV_E_MISSING_PARAMETER:
        case QVSRV_E_INVALID_PARAMETER:
            return EINVAL;
        case QVSRV_E_NOT_SUPPORTED:
            return EOPNOTSUPP;
        case QVSRV_E_ACCESS_DENIED:
            return EACCES;
        default:
            return EIO;
    }
}

// The credentials check on a secured channel of its own, whose preparation
// logs in with the channel credentials.
int verifySecurity()
{
    HCHANNEL channel = nullptr;
    int r = ChanCreate(&channel, 1);
    if (r != 0) {
        QVSRV_DEBUG(DBG_ERROR, "VerifySecurity: ChanCreate failed (%d)\n", r);
        return r;
    }
    uint8_t request[8];
    uint8_t reply[kVerifyReplySize] = {};
    ChanSecWriteHeader(request, sizeof request, kSecSeqVerify, kSecCmdVerify, false);
    r = ChanPacketExchange(channel, request, reply, sizeof reply, kVerifyTimeoutMs);
    // Keeps two kinds of EPROTO apart: one from the exchange itself is logged as a failed
    // transaction, one from judging a reply that did arrive as a malformed reply.
    const bool received = r == 0;
    if (received)
        r = ChanSecReplyResult(reply, kSecStatusReplySize);
    if (received && r == EPROTO) {
        // Two refusals end as EACCES: the login during preparation (EACCES from the exchange) and
        // a non-zero status in the verify reply (ENOEXEC).
        QVSRV_DEBUG(DBG_ERROR, "VerifySecurity: Reply is malformed\n");
    } else if (r == ENOEXEC || r == EACCES) {
        QVSRV_DEBUG(DBG_ERROR, "VerifySecurity: Security is required\n");
        r = EACCES;
    } else if (r != 0) {
        QVSRV_DEBUG(DBG_ERROR, "VerifySecurity: Transaction failed (%d)\n", r);
    }
    ChanClose(channel);
    return r;
}

}  // namespace

int ChanUseCredentials(const CREDENTIALS* credentials)
{
    if (!credentials) {
        QVSRV_DEBUG(DBG_ERROR, "ChanUseCredentials: Invalid parameter: pCredentials == NULL\n");
        return EINVAL;
    }
    ChanSecKnowledge& k = ChanSecGlobal();
    // The old credentials are released before the new ones are processed, so a failure below does
    // not bring them back. A null argument is turned away earlier and leaves them in place.
    FreeCredentials(&k.credentials);
    k.privileges = 0;
    return translate(ProcessCredentials(credentials, &k.credentials));
}

bool ChanCredentialsInPlace()
{
    ChanSecKnowledge& k = ChanSecGlobal();
    // Generation 0, the value before the processor is known, is not in the range 1 to 4, so there
    // the answer depends on the credential type.
    return k.disabled || (k.generation >= 1 && k.generation <= 4) || k.credentials.CredentialType != 0;
}

int ChanVerifyCredentials()
{
    if (ChanSecurityDisabled())
        return EOPNOTSUPP;
    // Only a definite 0 skips the check; an undetermined -1 goes on and lets the exchange decide.
    if (ChanSecuritySupported() == 0)
        return 0;
    QVSRV_DEBUG(DBG_INFO, "ChanVerifyCredentials: Checking credentials\n");
    int r = verifySecurity();
    if (r == 0)
        QVSRV_DEBUG(DBG_INFO, "ChanVerifyCredentials: Credentials are valid\n");
    else if (r == EACCES)
        QVSRV_DEBUG(DBG_INFO, "ChanVerifyCredentials: Credentials ARE NOT valid\n");
    else
        QVSRV_DEBUG(DBG_INFO, "ChanVerifyCredentials: Can't communicate with BMC\n");
    return r;
}

int ChanGetUserPrivileges(uint32_t* privileges)
{
    if (!privileges) {
        QVSRV_DEBUG(DBG_ERROR, "ChanGetUserPrivileges: Invalid parameter: pPrivileges == NULL\n");
        return EINVAL;
    }
    ChanSecKnowledge& k = ChanSecGlobal();
    // 0 stands for not known yet. The check logs in on its own channel, which fills k.privileges;
    // it can also succeed without a login, and then the caller gets 0 bits with result 0. On
    // failure the output is left untouched.
    if (k.privileges == 0) {
        int r = ChanVerifyCredentials();
        if (r != 0)
            return r;
    }
    *privileges = k.privileges;
    QVSRV_DEBUG(DBG_INFO, "ChanGetUserPrivileges: Privilege bits = %08X\n", k.privileges);
    return 0;
}

int ChanLoadCredentialsFile(CREDENTIALS* credentials, const char* path)
{
    return translate(LoadCredentialsFromFile(credentials, path));
}

int ChanSaveCredentialsFile(const CREDENTIALS* credentials, const char* path)
{
    return translate(SaveCredentialsToFile(credentials, path));
}

void ChanFreeCredentials(CREDENTIALS* credentials)
{
    FreeCredentials(credentials);
}
