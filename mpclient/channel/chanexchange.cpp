// The CHAN channel's public exchanges: request and reply, one-way send and
// receive, reset, reset-and-verify, ping and the session key.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"

namespace {

// The number of replies with a foreign sequence number that ends an exchange.
const int kMaxMismatches = 3;

// Logs the channel and hands the result back unchanged; the callers here log the particular cause
// themselves.
int exchangeFailed(CHANNEL* channel, int result)
{
    QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Error on CHANNEL %p (%d)\n", static_cast<void*>(channel),
                channel->channelNumber);
    return result;
}

// Prepares a channel that has no driver channel or must be reset.
int ensurePrepared(CHANNEL* channel, const char* operation)
{
    // A ready channel returns at once, so this can be called before each operation. Callers hold
    // the channel's lock.
    if (channel->driver && !channel->needsReset)
        return 0;
    int r = ChanPrepareChannel(channel);
    if (r != 0)
        QVSRV_DEBUG(DBG_ERROR, "%s: CreateAndPrepareChannel failed (%d)\n", operation, r);
    return r;
}

}  // namespace

namespace {

// Sends the request once, then receives until a reply carries the request's sequence number, an
// error ends the exchange or too many foreign replies have come. On return 0 the reply is whole
// and fits the buffer.
int innerExchange(CHANNEL* channel, const void* request, void* reply, uint32_t replyLength, int32_t timeoutMs)
{
    int r = ChanSendPacket(channel, request);
    if (r != 0) {
        exchangeFailed(channel, r);
        QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: SendPacket failed (%d)\n", r);
        return r;
    }
    const uint16_t sequence = ChanReadHeader(request).Sequence;
    int mismatches = 0;
    for (;;) {
        uint32_t received = 0;
        // Both conditions are tested before each receive: without a driver channel the result is
        // EPIPE, and a buffer that cannot hold a header gives ERANGE.
        if (!channel->driver)
            r = EPIPE;
        else if (replyLength < kChanMinPacket)
            r = ERANGE;
        else
            r = ChanRecvPacket(channel, reply, replyLength, timeoutMs, &received);
        if (r != 0) {
            exchangeFailed(channel, r);
            if (r == EAGAIN || r == ETIMEDOUT)
                QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Receive timeout\n");
            else
                QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Exchange failed (%d)\n", r);
            return r;
        }
        CHANHDR header = ChanReadHeader(reply);
        // A foreign number can belong to the late answer of an earlier request that timed out. Two
        // such replies are skipped and the third ends with EPROTO. Each receive is given the full
        // timeoutMs again, so with 15000 the waits can add up to about 45 seconds.
        if (header.Sequence != sequence) {
            exchangeFailed(channel, EPROTO);
            QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)\n",
                        sequence, header.Sequence);
            if (++mismatches >= kMaxMismatches)
                return EPROTO;
            continue;
        }
        // Tested before the size checks, so that a short error reply is still reported as the
        // processor's error and not as an incomplete packet.
        if (header.Command == kChanErrorCommand) {
            exchangeFailed(channel, ENOEXEC);
            // 12 bytes are the 8-byte header and a 4-byte code. Only the access-denied code
            // becomes EACCES; other codes, and replies too short to hold one, become ENOEXEC.
            if (received >= 12) {
                uint32_t code;
                std::memcpy(&code, static_cast<const uint8_t*>(reply) + 8, sizeof code);
                bool denied = code == kChanErrorAccessDenied;
                QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: CHAN error (%08X) - %s\n", code,
                            denied ? "Access Denied" : "Command Failed");
                return denied ? EACCES : ENOEXEC;
            }
            QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: CHAN error\n");
            return ENOEXEC;
        }
        // The buffer is checked before the received count: a reply of Size 64 for a 32-byte buffer
        // is ERANGE, although fewer bytes than Size came in as well.
        if (header.Size > replyLength) {
            exchangeFailed(channel, ERANGE);
            QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n",
                        header.Size, replyLength);
            return ERANGE;
        }
        if (received < header.Size) {
            exchangeFailed(channel, EPROTO);
            QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
                        received, header.Size);
            return EPROTO;
        }
        return 0;
    }
}

}  // namespace

int ChanInnerExchange(CHANNEL* channel, const void* request, void* reply, uint32_t replyLength,
                      int32_t timeoutMs)
{
    // While the processor counts as silent nothing is sent, and the refusal itself is not noted as
    // another failed exchange.
    if (ChanProcessorSilent())
        return ETIMEDOUT;
    // Taken before the send, so that ChanNoteExchange can also judge how long the answer took. A
    // steady clock is not moved by changes of the system time.
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    const int r = innerExchange(channel, request, reply, replyLength, timeoutMs);
    ChanNoteExchange(r, started);
    return r;
}

int ChanPacketExchange(HCHANNEL channel, const void* request, void* reply, uint32_t replyLength,
                       int32_t timeoutMs)
{
    if (int r = ChanCheckHandle("ChanPacketExchange", channel))
        return r;
    if (!request) {
        QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Invalid parameter: pRequest == NULL\n");
        return EINVAL;
    }
    if (!reply) {
        QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Invalid parameter: pResponse == NULL\n");
        return EINVAL;
    }
    if (replyLength < sizeof(CHANHDR)) {
        QVSRV_DEBUG(DBG_ERROR,
                    "ChanPacketExchange: Invalid parameter: ResponseBufferLength < sizeof(CHANHDR)\n");
        return EINVAL;
    }
    if (timeoutMs < 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: Invalid parameter: RecvTimeout < 0\n");
        return EINVAL;
    }
    if (timeoutMs == 0)
        timeoutMs = channel->recvTimeout;
    // Held for the whole exchange, so that requests and replies of several threads do not mix on
    // one channel. It is recursive because preparing the channel can lead back here on the same
    // thread.
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    // A call made during preparation goes straight to the exchange; the steps below would start
    // another preparation inside the running one.
    if (channel->preparing)
        return ChanInnerExchange(channel, request, reply, replyLength, timeoutMs);
    if (channel->needsReset && !channel->autoReset) {
        QVSRV_DEBUG(DBG_WARNING, "ChanPacketExchange: Channel needs to be reset\n");
        return EPIPE;
    }

    int r = 0;
    // The second pass runs only if the exchange failed, left the channel in need of a reset and
    // automatic reset is on. It prepares the channel again and sends the same request once more,
    // so a request may reach the processor twice.
    for (int pass = 0; pass < 2; ++pass) {
        if (!channel->driver || channel->needsReset) {
            r = ChanPrepareChannel(channel);
            if (r != 0) {
                exchangeFailed(channel, r);
                QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: CreateAndPrepareChannel failed (%d)\n", r);
                return r;
            }
        }
        // Encryption is negotiated just before the first exchange that needs it. preparing is set
        // meanwhile so that exchanges made by the negotiation take the short path above. After a
        // failure negotiationPending stays set, and the next exchange tries again.
        if (channel->negotiationPending && channel->secured) {
            channel->preparing = true;
            r = ChanSec_NegotiateEncryption(channel);
            channel->preparing = false;
            if (r != 0) {
                exchangeFailed(channel, r);
                QVSRV_DEBUG(DBG_ERROR, "ChanPacketExchange: NegotiateEncryption failed (%d)\n", r);
                return r;
            }
            channel->negotiationPending = false;
        }
        r = ChanInnerExchange(channel, request, reply, replyLength, timeoutMs);
        // A failure that leaves the channel usable, such as an error reply, is returned without a
        // second try.
        if (r == 0 || !channel->needsReset || !channel->autoReset)
            break;
    }
    return r;
}

int ChanPacketExchange(HCHANNEL channel, const void* request, void* reply, uint32_t replyLength)
{
    return ChanPacketExchange(channel, request, reply, replyLength, 0);
}

int ChanSend(HCHANNEL channel, const void* packet)
{
    if (int r = ChanCheckHandle("ChanSend", channel))
        return r;
    if (!packet) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSend: Invalid parameter: pPacket == NULL\n");
        return EINVAL;
    }
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    if (channel->preparing)
        return ChanSendPacket(channel, packet);
    // Automatic reset is not applied here: a channel marked for reset is refused, while one that
    // simply has no driver channel yet is prepared below.
    if (channel->needsReset) {
        QVSRV_DEBUG(DBG_WARNING, "ChanSend: Channel needs to be reset\n");
        return EPIPE;
    }
    if (int r = ensurePrepared(channel, "ChanSend"))
        return r;
    int r = ChanSendPacket(channel, packet);
    if (r != 0)
        QVSRV_DEBUG(DBG_ERROR, "ChanSend: SendPacket failed (%d)\n", r);
    return r;
}

int ChanRecv(HCHANNEL channel, void* buffer, uint32_t length, int32_t timeoutMs)
{
    if (int r = ChanCheckHandle("ChanRecv", channel))
        return r;
    if (!buffer) {
        QVSRV_DEBUG(DBG_ERROR, "ChanRecv: Invalid parameter: pBuffer == NULL\n");
        return EINVAL;
    }
    if (length < sizeof(CHANHDR)) {
        QVSRV_DEBUG(DBG_ERROR, "ChanRecv: Invalid parameter: BufferLength < sizeof(CHANHDR)\n");
        return EINVAL;
    }
    if (timeoutMs < 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanRecv: Invalid parameter: RecvTimeout < 0\n");
        return EINVAL;
    }
    uint32_t received = 0;
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    // During preparation the packet is handed over as received, without the size checks made
    // below.
    if (channel->preparing)
        return ChanRecvPacket(channel, buffer, length, timeoutMs, &received);
    if (channel->needsReset) {
        QVSRV_DEBUG(DBG_WARNING, "ChanRecv: Channel needs to be reset\n");
        return EPIPE;
    }
    if (int r = ensurePrepared(channel, "ChanRecv"))
        return r;
    int r = ChanRecvPacket(channel, buffer, length, timeoutMs, &received);
    if (r != 0) {
        if (r == EAGAIN || r == ETIMEDOUT)
            QVSRV_DEBUG(DBG_ERROR, "ChanRecv: RecvPacket timeout\n");
        else
            QVSRV_DEBUG(DBG_ERROR, "ChanRecv: RecvPacket failed (%d)\n", r);
        return r;
    }
    CHANHDR header = ChanReadHeader(buffer);
    if (header.Size > length) {
        QVSRV_DEBUG(DBG_ERROR, "ChanRecv: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n", header.Size,
                    length);
        return ERANGE;
    }
    // An error reply may be shorter than its Size and still returns 0, so the caller has to look
    // at Command.
    if (received < header.Size && header.Command != kChanErrorCommand) {
        QVSRV_DEBUG(DBG_ERROR, "ChanRecv: Incomplete packet (Recv=%04X, PktLen=%04X)\n", received,
                    header.Size);
        return EPROTO;
    }
    return 0;
}

int ChanRecv(HCHANNEL channel, void* buffer, uint32_t length)
{
    return ChanRecv(channel, buffer, length, 0);
}

int ChanReset(HCHANNEL channel, int force)
{
    if (int r = ChanCheckHandle("ChanReset", channel))
        return r;
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    // A reset from inside the preparation would tear down the channel that is just being set up.
    if (channel->preparing) {
        QVSRV_DEBUG(DBG_ERROR, "ChanReset: Reset invalid during init callback\n");
        return EINVAL;
    }
    // Without force, a channel that is ready is left alone, and its session with it.
    if (channel->driver && !force && !channel->needsReset)
        return 0;
    int r = ChanPrepareChannel(channel);
    if (r == 0)
        QVSRV_DEBUG(DBG_INFO, "ChanReset: CHANNEL %p is ready\n", static_cast<void*>(channel));
    else
        QVSRV_DEBUG(DBG_ERROR, "ChanReset: CHANNEL %p is NOT ready\n", static_cast<void*>(channel));
    return r;
}

int ChanReset(HCHANNEL channel)
{
    return ChanReset(channel, 0);
}

int ChanPing(HCHANNEL channel)
{
    if (int r = ChanCheckHandle("ChanPing", channel))
        return r;
    QVSRV_DEBUG(DBG_DETAIL, "ChanPing: CHANNEL %p\n", static_cast<void*>(channel));
    // The ping is a bare header followed by 8 zero bytes, 16 in all.
    uint8_t request[16] = {};
    uint8_t reply[16] = {};
    CHANHDR header = {sizeof request, kChanPingSequence, kChanPingCommand, kChanServiceZem, 0};
    ChanWriteHeader(request, header);
    // Goes through the normal exchange, so a channel that is not ready is prepared first, and an
    // error reply counts as a failed ping. The wait is 10 seconds whatever the channel's own
    // time-out.
    return ChanPacketExchange(channel, request, reply, sizeof reply, 10000);
}

int ChanResetAndVerify(HCHANNEL channel, uint32_t seconds)
{
    if (int r = ChanCheckHandle("ChanResetAndVerify", channel))
        return r;
    using Clock = std::chrono::steady_clock;
    // 64 bits wide, so that the product with 1000 below cannot overflow for any 32-bit number of
    // seconds.
    const int64_t limit = seconds ? seconds : 60;
    const Clock::time_point start = Clock::now();
    QVSRV_DEBUG(DBG_DETAIL, "ChanResetAndVerify: Begin CHANNEL %p\n", static_cast<void*>(channel));
    int result;
    for (;;) {
        // A silent processor gets no new cycle.
        if (ChanProcessorSilent()) {
            result = ETIMEDOUT;
            break;
        }
        QVSRV_DEBUG(DBG_DETAIL, "ChanResetAndVerify: Checking CHANNEL %p\n", static_cast<void*>(channel));
        // Forced, so each cycle prepares the channel anew even if it looks ready.
        int r = ChanReset(channel, 1);
        if (r == 0 && ChanPing(channel) == 0) {
            result = 0;
            break;
        }
        // These results of the reset end the loop at once, as waiting would not help. r holds the
        // reset's result only: a failed ping leaves it 0 and leads to another cycle.
        if (r == EACCES || r == ENODEV) {
            QVSRV_DEBUG(DBG_ERROR, "ChanResetAndVerify: Fatal error on CHANNEL %p\n",
                        static_cast<void*>(channel));
            result = r;
            break;
        }
        // The time is checked after a cycle, so at least one is made and the total can exceed the
        // limit. With 5 seconds, a cycle that ends at 4.9 is still followed by one that starts at
        // about 5.9.
        result = ETIMEDOUT;
        // The probe of a silent processor is one try.
        if (ChanProbingSilence() ||
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >
                limit * 1000) {
            ChanNoteResetAndVerifyFailed();
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    QVSRV_DEBUG(DBG_DETAIL, "ChanResetAndVerify: End CHANNEL %p, Status %d\n", static_cast<void*>(channel),
                result);
    return result;
}

int ChanGetSessionKey(HCHANNEL channel, void* key, uint32_t* keyLength)
{
    if (int r = ChanCheckHandle("ChanGetSessionKey", channel))
        return r;
    if (!key || !keyLength) {
        QVSRV_DEBUG(DBG_ERROR, "ChanGetSessionKey: Invalid parameter: pKey == NULL\n");
        return EINVAL;
    }
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    if (channel->preparing)
        return EILSEQ;
    if (channel->needsReset && !channel->autoReset)
        return EPIPE;
    // Asked before the preparation, so that an unsecured channel is not prepared for nothing, and
    // again after it, since ensurePrepared has run in between.
    if (!channel->secured) {
        QVSRV_DEBUG(DBG_WARNING, "ChanGetSessionKey: Not using session keys\n");
        return EOPNOTSUPP;
    }
    if (int r = ensurePrepared(channel, "ChanGetSessionKey"))
        return r;
    if (!channel->secured) {
        QVSRV_DEBUG(DBG_WARNING, "ChanGetSessionKey: Not using session keys\n");
        return EOPNOTSUPP;
    }
    int r = ChanSec_GetSessionKey(channel, key, keyLength);
    if (r == EOPNOTSUPP)
        QVSRV_DEBUG(DBG_WARNING, "ChanGetSessionKey: Not using session keys\n");
    else if (r != 0)
        QVSRV_DEBUG(DBG_ERROR, "ChanGetSessionKey: GetSessionKey failed (%d)\n", r);
    return r;
}

int ChanReplyWasSealed(HCHANNEL channel)
{
    // A refused handle answers 0, the same as an unsealed reply.
    if (ChanCheckHandle("ChanReplyWasSealed", channel))
        return 0;
    // Speaks of the last packet only, so ask before the channel is used for another exchange.
    return channel->replySealed ? 1 : 0;
}
