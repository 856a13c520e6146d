// Channel security: the module's start and end, the processor's security
// knowledge from its status reply, the security switch and the per-channel
// security state.
#include "channel/chansec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansecprivate.h"
#include "crypto/crypto.h"

namespace {

const uint32_t kStatusReplySize = 100;
const int32_t kStatusTimeoutMs = 30000;

// Guards gForceEcdhe, so threads asking at the same time see one finished read of the environment.
std::once_flag gEcdheOnce;
bool gForceEcdhe = false;

// Runs the status exchange and takes the knowledge from its reply.
int statusExchange(CHANNEL* channel, bool prepared)
{
    uint8_t request[8];
    uint8_t reply[kStatusReplySize] = {};
    ChanSecWriteHeader(request, sizeof request, kSecSeqStatus, kSecCmdStatus, false);
    // Inside a preparation the inner exchange is used, which takes no lock and prepares nothing; a
    // channel of its own goes through the public operation.
    int r = prepared ? ChanSecExchange(channel, request, reply, sizeof reply, kStatusTimeoutMs)
                     : ChanPacketExchange(channel, request, reply, sizeof reply, kStatusTimeoutMs);
    if (r == 0 && ChanSecReplyStatus(reply) != 0)
        r = ENOEXEC;
    // Byte 72 is the last one read below, so the reply must hold at least 73 bytes. The knowledge
    // is written after these checks, so a failed query keeps the earlier values.
    if (r == 0 && ChanReadHeader(reply).Size < 73)
        r = EPROTO;
    if (r != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: UpdateStatus failed (%d)\n", r);
        return r;
    }
    ChanSecKnowledge& k = ChanSecGlobal();
    uint32_t generation = ChanGenerationOf(reply[68], reply[71]);
    k.generation = generation;
    // Generation in the top byte, then bytes 17 and 16: generation 5 with 2 and 1 gives
    // 0x05020100.
    k.firmwareVersion = (generation << 24) | (static_cast<uint32_t>(reply[17]) << 16) |
                        (static_cast<uint32_t>(reply[16]) << 8);
    k.securityState = generation < 5 ? kStateProduction : reply[72];
    return 0;
}

// The status query on a channel of its own, which is never secured.
int updateStatusOnTemporaryChannel()
{
    HCHANNEL channel = nullptr;
    // Being unsecured, this channel skips the security steps of its preparation; otherwise they
    // would call ChanSecuritySupported and come back here.
    int r = ChanCreate(&channel, 8);
    if (r != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: UpdateStatus failed (%d)\n", r);
        return r;
    }
    r = statusExchange(channel, false);
    ChanClose(channel);
    return r;
}

}  // namespace

// Kinds above 5 report their own number, with 3 standing in for zero: kind 6 with number 5 gives
// 5. The result is never 0, which lets a generation of 0 mean "not yet known".
uint32_t ChanGenerationOf(uint8_t controllerKind, uint8_t generationNumber)
{
    if (controllerKind < 4)
        return 1;
    if (controllerKind == 4)
        return 2;
    if (controllerKind == 5)
        return 3;
    return generationNumber ? generationNumber : 3;
}

ChanSecKnowledge& ChanSecGlobal()
{
    static ChanSecKnowledge k;
    return k;
}

// The variable's presence counts, not its value, and it is looked up once; later changes to the
// environment have no effect.
bool ChanSecForceEcdhe()
{
    std::call_once(gEcdheOnce, [] { gForceEcdhe = std::getenv("FORCE_ECDHE") != nullptr; });
    return gForceEcdhe;
}

ChanSecState* ChanSecStateOf(CHANNEL* channel)
{
    return static_cast<ChanSecState*>(channel->security);
}

// A nonzero first byte of the id marks a session, so zeroing the id ends it for this test.
bool ChanSecHasSession(const ChanSecState* state)
{
    return state && state->sessionId[0] != 0;
}

void ChanSecWriteHeader(void* request, uint16_t size, uint16_t sequence, uint16_t command, bool flagged)
{
    CHANHDR header = {size, sequence, command, kChanServiceZem, static_cast<uint8_t>(flagged ? 1 : 0)};
    ChanWriteHeader(request, header);
}

// Copied out because the reply need not be aligned. The reply must hold at least 12 bytes.
uint32_t ChanSecReplyStatus(const void* reply)
{
    uint32_t status;
    std::memcpy(&status, static_cast<const uint8_t*>(reply) + 8, sizeof status);
    return status;
}

// The order decides the error: a reply too short for a status is EPROTO, a refusal is ENOEXEC even
// when shorter than the layout, and the full layout is demanded of a successful reply.
int ChanSecReplyResult(const void* reply, uint32_t layoutSize)
{
    const uint32_t size = ChanReadHeader(reply).Size;
    if (size < kSecStatusReplySize)
        return EPROTO;
    if (ChanSecReplyStatus(reply) != 0)
        return ENOEXEC;
    return size < layoutSize ? EPROTO : 0;
}

int ChanSecExchange(CHANNEL* channel, void* request, void* reply, uint32_t replyLength, int32_t timeoutMs)
{
    // A zero timeout stands for the channel's own recvTimeout.
    return ChanInnerExchange(channel, request, reply, replyLength,
                             timeoutMs ? timeoutMs : channel->recvTimeout);
}

int ChanSecUpdateStatus(CHANNEL* channel)
{
    return statusExchange(channel, true);
}

void ChanDisableSecurity()
{
    ChanSecGlobal().disabled = true;
}

void ChanEnableSecurity()
{
    ChanSecGlobal().disabled = false;
}

bool ChanSecurityDisabled()
{
    return ChanSecGlobal().disabled;
}

// Returns 1, 0 or -1 for unknown. A known generation is answered without a query; after a failed
// one it stays 0, so the next call asks again.
int ChanSecuritySupported()
{
    ChanSecKnowledge& k = ChanSecGlobal();
    if (k.disabled)
        return 0;
    if (k.generation)
        return k.generation > 4 ? 1 : 0;
    if (updateStatusOnTemporaryChannel() == 0) {
        QVSRV_DEBUG(DBG_DETAIL, "ChanSecurity: Generation = %d\n", static_cast<int>(k.generation));
        QVSRV_DEBUG(DBG_INFO, "ChanSecurity: Security %s supported\n", k.generation > 4 ? "is" : "is not");
    }
    if (!k.generation)
        return -1;
    return k.generation > 4 ? 1 : 0;
}

int ChanSecurityRequired()
{
    ChanSecKnowledge& k = ChanSecGlobal();
    if (k.disabled || (k.generation >= 1 && k.generation <= 4))
        return 0;
    // Generations above 4 are queried on each call, so the security state is fresh. If that query
    // fails, the state learned earlier decides; -1 is left for a generation still unknown.
    if (updateStatusOnTemporaryChannel() != 0 && !k.generation)
        return -1;
    if (k.generation >= 1 && k.generation <= 4)
        return 0;
    if (k.securityState > kStateProduction) {
        QVSRV_DEBUG(DBG_DETAIL, "ChanSecurity: Security is required (%d)\n",
                    static_cast<int>(k.securityState));
        return 1;
    }
    QVSRV_DEBUG(DBG_DETAIL, "ChanSecurity: Security is optional (%d)\n", static_cast<int>(k.securityState));
    return 0;
}

int ChanGetSecurityMode()
{
    ChanSecKnowledge& k = ChanSecGlobal();
    if (k.disabled)
        return 1;
    // Called before the generation is tested because it may fill it in through the same knowledge
    // object. The modes are 3 for required, 2 for supported but optional, 1 for disabled or
    // generations 1 to 4, and 0 for unknown.
    int required = ChanSecurityRequired();
    if (required == 1)
        return 3;
    if (k.generation > 4)
        return 2;
    if (k.generation >= 1)
        return 1;
    return 0;
}

// Missing crypto is not an error to the caller: 0 is returned either way, and the disabled flag
// carries the outcome. Success also undoes an earlier ChanDisableSecurity.
int ChanSec_Initialize()
{
    if (qvsrv::crypto::Initialize() == 0) {
        ChanSecGlobal().disabled = false;
        return 0;
    }
    QVSRV_DEBUG(DBG_ERROR, "ChanSec_Initialize: Crypto services aren't available.\n");
    QVSRV_DEBUG(DBG_ERROR, "ChanSec_Initialize: MPIF Security isn't supported.\n");
    ChanSecGlobal().disabled = true;
    return 0;
}

void ChanSec_Terminate()
{
    ChanSecKnowledge& k = ChanSecGlobal();
    FreeCredentials(&k.credentials);
}

size_t ChanSec_StateSize()
{
    return sizeof(ChanSecState);
}

int ChanSec_CreateState(CHANNEL* channel)
{
    // Built in place in the channel's own allocation, so channel->security must already point to
    // ChanSec_StateSize() bytes, and the state must not be deleted.
    new (channel->security) ChanSecState();
    ChanSecState* state = ChanSecStateOf(channel);
    qvsrv::SecureZero(state->sendIv, sizeof state->sendIv);
    qvsrv::SecureZero(state->recvIv, sizeof state->recvIv);
    qvsrv::SecureZero(state->sessionId, sizeof state->sessionId);
    qvsrv::SecureZero(state->agreementHash, sizeof state->agreementHash);
    return 0;
}

void ChanSec_ReleaseState(CHANNEL* channel)
{
    ChanSecState* state = ChanSecStateOf(channel);
    if (!state)
        return;
    // The logout needs the session, so it comes before the destructor and the wipe. The memory
    // belongs to the channel's allocation and is not freed here; the null pointer makes a second
    // call return at once.
    if (channel->secured && ChanSecHasSession(state))
        ChanSecLogout(channel);
    state->~ChanSecState();
    qvsrv::SecureZero(state, sizeof *state);
    channel->security = nullptr;
}
