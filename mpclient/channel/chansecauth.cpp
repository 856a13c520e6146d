// The login on a secured channel (user name and password, or a client
// certificate) and the logout at close.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/secret.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/chansecprivate.h"
#include "crypto/crypto.h"
#include "crypto/publickeycontext.h"

using namespace qvsrv;
using namespace qvsrv::crypto;

namespace {

// Logs a secured channel in with the credentials held in ChanSecGlobal and ends that session
// again. ChanSec_Authenticate picks the login by credential type; a password or certificate login
// fills a fixed-size request, sends it through ChanSecExchange and, once accepted, keeps the
// session id in the channel's state and the privileges in the process-wide knowledge. The key
// agreement has to run on the channel first, because the certificate login signs the hash it
// leaves in the state. ChanSecLogout sends the closing message and wipes the session id.
const uint32_t kLoginRequestSize = 268;
const uint32_t kLoginReplySize = 56;
// The fields fill the request exactly: 12 + 128 = 140 for the password, and 140 + 128 = 268, the
// request size. In the reply the session id at 24 takes the last 32 of 56 bytes.
const uint32_t kUserAt = 12;
const uint32_t kPasswordAt = 140;
const uint32_t kTextRoom = 128;
const uint32_t kPrivilegesAt = 20;
const uint32_t kLoginSessionAt = 24;

const uint32_t kCertLoginRequestSize = 3600;
const uint32_t kCertLoginReplySize = 44;
// The signature room ends where the certificate starts (24 + 512 = 536), and the certificate room
// ends the request (536 + 3064 = 3600). Changing one size means moving the offsets after it.
const uint32_t kClientCertLengthAt = 16;
const uint32_t kClientSignatureLengthAt = 20;
const uint32_t kClientSignatureAt = 24;
const uint32_t kClientSignatureRoom = 512;
const uint32_t kClientCertAt = 536;
const uint32_t kClientCertRoom = 3064;
const uint32_t kCertLoginSessionAt = 12;

// Bits 0 to 30. The certificate login stores this value itself, as it takes no privilege word from
// its reply.
const uint32_t kAllPrivileges = 0x7FFFFFFF;

// A text cut to its field's width less one, zero-terminated.
void putText(uint8_t* field, const char* text)
{
    size_t n = std::strlen(text);
    // Only the text is copied, so the terminator is the zero already in the field: the caller must
    // pass a zeroed request. A 200-character name is cut to 127 bytes and byte 128 stays 0.
    if (n > kTextRoom - 1)
        n = kTextRoom - 1;
    std::memcpy(field, text, n);
}

void write32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

// A refusal is a whole login reply saying so; an error reply of the
// processor's command layer is shorter and refuses nothing.
void noteRefusal(const uint8_t* reply, uint32_t layoutSize)
{
    // Both outcomes are stored, so a short error reply also clears the flag. A 12-byte reply with
    // a non-zero status, for instance, is a failed login but no refusal against the 56-byte login
    // layout.
    ChanSecGlobal().loginRefused = ChanReadHeader(reply).Size >= layoutSize;
}

// Returns 0 with the session id and privileges stored, ENOEXEC when the reply carries a non-zero
// status, EPROTO for a reply too short for its layout, or the exchange's own error. The state is
// written only on success, so the caller clears old values beforehand.
int login(CHANNEL* channel, ChanSecState* state, const char* user, const char* password)
{
    if (ChanSecGlobal().generation < 5)
        return EOPNOTSUPP;
    uint8_t request[kLoginRequestSize] = {};
    uint8_t reply[kLoginReplySize] = {};
    ChanSecWriteHeader(request, kLoginRequestSize, kSecSeqLogin, kSecCmdLogin, true);
    putText(request + kUserAt, user);
    putText(request + kPasswordAt, password);
    int r = ChanSecExchange(channel, request, reply, sizeof reply, 0);
    // The request holds the plain password, so it is wiped as soon as the exchange is over,
    // whatever the result.
    SecureZero(request, sizeof request);
    if (r != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Login transaction failed (%d)\n", r);
    } else if ((r = ChanSecReplyResult(reply, kLoginReplySize)) == ENOEXEC) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Login command failed (%08lX)\n",
                    static_cast<unsigned long>(ChanSecReplyStatus(reply)));
        noteRefusal(reply, kLoginReplySize);
    } else if (r == EPROTO) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Login reply is malformed\n");
    } else {
        std::memcpy(state->sessionId, reply + kLoginSessionAt, kSessionIdSize);
        std::memcpy(&ChanSecGlobal().privileges, reply + kPrivilegesAt, sizeof(uint32_t));
    }
    // An accepted reply carries the session id, which must not stay behind on the stack.
    SecureZero(reply, sizeof reply);
    return r;
}

// Proves possession of the client's private key by signing the hash of this channel's
// key-agreement messages, which ties the login to that one agreement. The certificate travels
// along in DER form.
int loginWithCertificate(CHANNEL* channel, ChanSecState* state, PublicKeyContext* certificate)
{
    if (ChanSecGlobal().generation < 5)
        return EOPNOTSUPP;
    if (!certificate || !certificate->HasCertificate() || !certificate->HasPublicKey() ||
        !certificate->HasPrivateKey()) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Client certificate private key is required\n");
        return EACCES;
    }
    uint8_t* request = static_cast<uint8_t*>(Calloc(1, kCertLoginRequestSize));
    uint8_t reply[kCertLoginReplySize] = {};
    int r = 0;
    // Both lengths go in as the room available and come back as the bytes written; the length
    // fields of the request are filled from them afterwards.
    uint32_t certLength = kClientCertRoom;
    uint32_t signatureLength = kClientSignatureRoom;
    if (certificate->ExportCertificate(request + kClientCertAt, &certLength, kFormatDer) != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Can't get client certificate\n");
        // The agreement hash is already a SHA-384 digest (48 bytes), so it is signed as it stands
        // and not hashed again.
        r = EACCES;
    } else if (certificate->SignMsgDigest(kAlgSha384, state->agreementHash, kAgreementHashSize,
                                          request + kClientSignatureAt, &signatureLength) != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Can't sign with client certificate\n");
        r = EACCES;
    }
    if (r == 0) {
        ChanSecWriteHeader(request, kCertLoginRequestSize, kSecSeqLoginWithCert, kSecCmdLoginWithCert, true);
        write32(request + kClientCertLengthAt, certLength);
        write32(request + kClientSignatureLengthAt, signatureLength);
        r = ChanSecExchange(channel, request, reply, sizeof reply, 0);
        if (r != 0) {
            QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: LoginWithCert transaction failed (%d)\n", r);
        } else if ((r = ChanSecReplyResult(reply, kCertLoginReplySize)) == ENOEXEC) {
            QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: LoginWithCert command failed (%08lX)\n",
                        static_cast<unsigned long>(ChanSecReplyStatus(reply)));
            noteRefusal(reply, kCertLoginReplySize);
        } else if (r == EPROTO) {
            QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: LoginWithCert reply is malformed\n");
        } else {
            std::memcpy(state->sessionId, reply + kCertLoginSessionAt, kSessionIdSize);
            ChanSecGlobal().privileges = kAllPrivileges;
        }
    }
    SecureZero(request, kCertLoginRequestSize);
    Free(request);
    SecureZero(reply, sizeof reply);
    // The hash serves one login attempt; another certificate login needs a new key agreement to
    // fill it again.
    SecureZero(state->agreementHash, sizeof state->agreementHash);
    return r;
}

}  // namespace

bool ChanLoginRefused()
{
    return ChanSecGlobal().loginRefused;
}

// Clears the previous session id and privileges before looking at the credentials, so a failed or
// skipped login leaves neither behind. The default, none and system service types return 0 without
// sending a login, which leaves the channel without a session id and the privileges at 0.
int ChanSec_Authenticate(CHANNEL* channel)
{
    ChanSecState* state = ChanSecStateOf(channel);
    if (!state)
        return EOPNOTSUPP;
    ChanSecKnowledge& k = ChanSecGlobal();
    k.privileges = 0;
    SecureZero(state->sessionId, sizeof state->sessionId);
    const CREDENTIALS& credentials = k.credentials;
    int r;
    switch (credentials.CredentialType) {
        case CREDENTIAL_DEFAULT:
            QVSRV_DEBUG(DBG_INFO, "ChanSec_Authenticate: CredentialType = Default\n");
            return 0;
        case CREDENTIAL_NONE:
            QVSRV_DEBUG(DBG_INFO, "ChanSec_Authenticate: CredentialType = None\n");
            return 0;
        case CREDENTIAL_SYSTEM_SERVICE:
            QVSRV_DEBUG(DBG_INFO, "ChanSec_Authenticate: CredentialType = System service\n");
            return 0;
        case CREDENTIAL_USER_PASSWORD_ENCODED: {
            QVSRV_DEBUG(DBG_INFO, "ChanSec_Authenticate: CredentialType = User name and password\n");
            char* user = DecodeSecret(credentials.User.pszUserName);
            char* password = DecodeSecret(credentials.User.pszPassword);
            // Both texts must decode before anything is sent; if either is null the login counts
            // as refused credentials. Both are released on either path.
            r = user && password ? login(channel, state, user, password) : EACCES;
            FreeSecret(user);
            FreeSecret(password);
            break;
        }
        case CREDENTIAL_PUBLIC_KEY:
            QVSRV_DEBUG(DBG_INFO, "ChanSec_Authenticate: CredentialType = Certificate\n");
            r = loginWithCertificate(channel, state, credentials.PublicKey.pContext);
            break;
        default:
            QVSRV_DEBUG(DBG_ERROR, "ChanSec_Authenticate: Invalid CredentialType\n");
            return EACCES;
    }
    // A non-zero status from the processor becomes EACCES for callers, the same result as unusable
    // credentials; the status itself is only in the log.
    if (r == ENOEXEC)
        r = EACCES;
    if (r == 0)
        QVSRV_DEBUG(DBG_DETAIL, "ChanSecurity: CHANNEL %p (%d): Created session\n",
                    static_cast<void*>(channel), channel->channelNumber);
    return r;
}

// At close, and from the last ChanTerminate: the module count may already be
// zero, so the logout goes through the channel's own exchange under its lock.
int ChanSecLogout(CHANNEL* channel)
{
    ChanSecState* state = ChanSecStateOf(channel);
    if (ChanSecGlobal().generation < 5)
        return EOPNOTSUPP;
    if (!ChanSecHasSession(state))
        return 0;
    // ChanSecExchange expects the channel's lock to be held. The same lock covers the check of
    // needsReset and driver, so their state still holds when the message goes out.
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    // The session ends with its driver channel: nothing can be sent on a
    // broken one.
    if (channel->needsReset || !channel->driver) {
        SecureZero(state->sessionId, sizeof state->sessionId);
        return EILSEQ;
    }
    QVSRV_DEBUG(DBG_DETAIL, "ChanSecurity: CHANNEL %p (%d): Ending session\n", static_cast<void*>(channel),
                channel->channelNumber);
    uint8_t request[kLoginRequestSize] = {};
    uint8_t reply[kLoginReplySize] = {};
    ChanSecWriteHeader(request, kLoginRequestSize, kSecSeqLogout, kSecCmdLogin, true);
    // Logout shares command and size with the login and differs in its sequence number and in this
    // word, which a login leaves at 0. The name and password fields stay zero.
    write32(request + 8, 1);
    int r = ChanSecExchange(channel, request, reply, sizeof reply, 0);
    if (r != 0) {
        // The reply is measured against the 12-byte status layout and not the 56-byte login one,
        // since nothing but the status is used here.
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Logout transaction failed (%d)\n", r);
    } else if ((r = ChanSecReplyResult(reply, kSecStatusReplySize)) == ENOEXEC) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Logout command failed (%08lX)\n",
                    static_cast<unsigned long>(ChanSecReplyStatus(reply)));
    } else if (r == EPROTO) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Logout reply is malformed\n");
    }
    // The session id goes even when the logout failed, so the state does not keep a session the
    // caller has given up.
    SecureZero(state->sessionId, sizeof state->sessionId);
    SecureZero(reply, sizeof reply);
    return r;
}
