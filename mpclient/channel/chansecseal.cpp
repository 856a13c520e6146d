// Sealing and opening packets on a secured channel: AES-256-GCM with the
// channel's send and receive IVs, whose bytes 8-11 count the packets.
#include <cerrno>
#include <cstring>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/chansecprivate.h"

using namespace qvsrv;

namespace {

// Steps the packet counter in bytes 8-11 of an IV and leaves the other bytes alone. memcpy is used
// because iv + 8 need not be aligned for a uint32_t. The count is in the machine's own byte order:
// on a little-endian one 05 00 00 00 becomes 06 00 00 00.
void advance(uint8_t* iv)
{
    uint32_t counter;
    std::memcpy(&counter, iv + 8, sizeof counter);
    ++counter;
    std::memcpy(iv + 8, &counter, sizeof counter);
}

}  // namespace

// Service and command decide, not kChanFlagSealed. ChanSec_ProcessRecvPacket relies on this test,
// so a command exempted here is also received as plain text.
bool ChanSec_IsSealedKind(const void* packet)
{
    CHANHDR header = ChanReadHeader(packet);
    // The top bit is masked off, so 0x8005 and 0x0005 are judged as the same command.
    uint16_t command = header.Command & 0x7FFF;
    return header.Service == kChanServiceZem && command != kSecCmdStatus && command != kSecCmdCertificate &&
           command != kSecCmdKeyAgreement && command != kChanPingCommand;
}

int ChanSec_PrepareSendPacket(CHANNEL* channel, const void* packet, uint32_t length, void** sealed,
                              uint32_t* sealedLength)
{
    *sealed = nullptr;
    *sealedLength = 0;
    ChanSecState* state = ChanSecStateOf(channel);
    if (length > kMaxPlainPacket) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_PrepareSendPacket: Packet is too large\n");
        return EINVAL;
    }
    uint8_t* out = channel->sendBuffer;
    std::memcpy(out, packet, length);
    // The fill must come first: the session id and the tag then overwrite its beginning.
    std::memset(out + length, 0xFF, kChanBufferSize - length);
    CHANHDR header = ChanReadHeader(out);
    header.Flags |= kChanFlagSealed;
    std::memcpy(out + length, state->sessionId, kSessionIdSize);
    uint32_t plain = length + kSessionIdSize;
    header.Size = static_cast<uint16_t>(plain + kTagSize);
    ChanWriteHeader(out, header);
    uint32_t encrypted = 0;
    // Encrypts in place from byte 8 on. The header stays readable because the receiver needs its
    // Size before it can decrypt.
    int r = state->cipher.EncryptAead(out + 8, plain - 8, out + 8, &encrypted, state->sendIv, kIvSize,
                                      out + plain, kTagSize);
    // Steps even after a failure, so the IV of a failed packet is not used for the next one.
    advance(state->sendIv);
    if (r != QVSRV_OK || encrypted != plain - 8) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_PrepareSendPacket: Encryption failed\n");
        SecureZero(out, kChanBufferSize);
        return EACCES;
    }
    *sealed = out;
    *sealedLength = plain + kTagSize;
    return 0;
}

int ChanSec_ProcessRecvPacket(CHANNEL* channel, const void* packet, uint32_t received, void* buffer,
                              uint32_t* length)
{
    const uint8_t* in = static_cast<const uint8_t*>(packet);
    if (!ChanSec_IsSealedKind(packet)) {
        uint32_t n = received < *length ? received : *length;
        std::memcpy(buffer, packet, n);
        *length = n;
        return 0;
    }
    ChanSecState* state = ChanSecStateOf(channel);
    CHANHDR header = ChanReadHeader(packet);
    uint32_t size = header.Size & kChanSizeMask;
    // The lower bound keeps size - kTagSize - 8 from wrapping below zero. Bytes received beyond
    // size are ignored.
    if (received < size || size < 8 + kTagSize) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
                    received, size);
        return EPROTO;
    }
    uint32_t opened = size - kTagSize;
    // The tag covers the whole packet, so all of it is decrypted even when the caller has too
    // little room. With opened 120 and *length 64, the scratch buffer takes the 120 bytes, 64 are
    // copied out and *length stays 64.
    uint8_t* target = opened > *length ? channel->scratchBuffer : static_cast<uint8_t*>(buffer);
    // Subtracts from the full field, not the masked size, so the bits outside kChanSizeMask are
    // kept.
    header.Size = static_cast<uint16_t>(header.Size - kTagSize);
    ChanWriteHeader(target, header);
    uint32_t decrypted = 0;
    int r = state->cipher.DecryptAead(in + 8, opened - 8, target + 8, &decrypted, state->recvIv, kIvSize,
                                      in + opened, kTagSize);
    advance(state->recvIv);
    if (r != QVSRV_OK || decrypted != opened - 8) {
        if (r == QVSRV_E_GCM_TAG)
            QVSRV_DEBUG(DBG_ERROR, "ChanSec_ProcessRecvPacket: GCM tag mismatch\n");
        else
            QVSRV_DEBUG(DBG_ERROR, "ChanSec_ProcessRecvPacket: Decryption failed\n");
        // Bytes that failed the tag check must not stay readable in the caller's buffer.
        SecureZero(target + 8, opened - 8);
        // From here on the counters may be out of step (a lost, duplicated or
        // forged packet): the driver channel is closed, so the next exchange
        // creates it again and negotiates a new key.
        QVSRV_DEBUG(DBG_WARNING, "ChanSec_ProcessRecvPacket: Closing CHANNEL %p to negotiate again\n",
                    static_cast<void*>(channel));
        ChanCloseDriverChannel(channel);
        return EACCES;
    }
    if (target != buffer) {
        std::memcpy(buffer, target, *length);
        SecureZero(target, opened);
        opened = *length;
    }
    *length = opened;
    return 0;
}

int ChanSec_GetSessionKey(CHANNEL* channel, void* key, uint32_t* keyLength)
{
    ChanSecState* state = ChanSecStateOf(channel);
    // The room is checked before the session, so a short buffer gives ERANGE even when no session
    // exists.
    if (*keyLength < kSessionIdSize)
        return ERANGE;
    if (!ChanSecHasSession(state))
        return EOPNOTSUPP;
    std::memcpy(key, state->sessionId, kSessionIdSize);
    *keyLength = kSessionIdSize;
    return 0;
}
