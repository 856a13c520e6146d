// Channel security without a cryptography module: the module never starts, so
// the security-disabled switch is set and no channel is ever secured.
#include "chansec.h"

#include <cerrno>
#include <cstring>

#include "chan.h"
#include "chanprivate.h"
#include "debuglog.h"

namespace {
bool gSecurityDisabled = false;
}  // namespace

void ChanDisableSecurity()
{
    gSecurityDisabled = true;
}

void ChanEnableSecurity()
{
    gSecurityDisabled = false;
}

bool ChanSecurityDisabled()
{
    return gSecurityDisabled;
}

int ChanSecuritySupported()
{
    // Without a key agreement there is nothing to secure a channel with.
    return 0;
}

int ChanSec_Initialize()
{
    QVSRV_DEBUG(DBG_ERROR, "ChanSec_Initialize: Crypto services aren't available.\n");
    QVSRV_DEBUG(DBG_ERROR, "ChanSec_Initialize: MPIF Security isn't supported.\n");
    gSecurityDisabled = true;
    return 0;
}

void ChanSec_Terminate() {}

size_t ChanSec_StateSize()
{
    return 0;
}

int ChanSec_CreateState(CHANNEL* /*channel*/)
{
    return 0;
}

void ChanSec_ReleaseState(CHANNEL* /*channel*/) {}

int ChanSec_NegotiateEncryption(CHANNEL* /*channel*/)
{
    return EOPNOTSUPP;
}

int ChanSec_Authenticate(CHANNEL* /*channel*/)
{
    return EOPNOTSUPP;
}

bool ChanSec_IsSealedKind(const void* packet)
{
    CHANHDR header = ChanReadHeader(packet);
    uint16_t command = header.Command & 0x7FFF;
    return header.Service == kChanServiceZem && command != 0x0002 && command != 0x0140 && command != 0x0141 &&
           command != kChanPingCommand;
}

int ChanSec_PrepareSendPacket(CHANNEL* /*channel*/, const void* /*packet*/, uint32_t /*length*/,
                              void** sealed, uint32_t* sealedLength)
{
    if (sealed)
        *sealed = nullptr;
    if (sealedLength)
        *sealedLength = 0;
    return EOPNOTSUPP;
}

int ChanSec_ProcessRecvPacket(CHANNEL* /*channel*/, const void* /*packet*/, uint32_t /*received*/,
                              void* /*buffer*/, uint32_t* length)
{
    if (length)
        *length = 0;
    return EOPNOTSUPP;
}

int ChanSec_GetSessionKey(CHANNEL* /*channel*/, void* /*key*/, uint32_t* /*keyLength*/)
{
    return EOPNOTSUPP;
}
