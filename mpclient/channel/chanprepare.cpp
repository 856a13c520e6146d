// The driver channel under a CHAN channel: creating, preparing and closing it,
// and moving single packets through it.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"

namespace {

// ChanTranslateStatus clamps its index to 41, so the table must keep all 42 entries. The entries
// are Linux errno numbers written as literals: status 0 gives 0, and 41 or anything above it gives
// 5 (EIO). ChanRecvPacket compares the results with EAGAIN, ETIMEDOUT and EBUSY by name, so both
// spellings must agree.
const uint8_t kStatusTable[42] = {
    0,  19, 19, 12, 5,  22, 22, 12, 12, 12, 12, 22, 2, 2,   12, 12, 12, 12, 12, 5, 16,
    11, 5,  5,  13, 32, 5,  5,  5,  5,  5,  95, 5,  5, 110, 5,  32, 5,  32, 22, 5, 5,
};

const int kCreateTries = 5;
const int kSendTries = 11;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Makes up to five attempts two seconds apart, so the pauses add up to at most 8 s. On failure the
// driver is null and the channel number -1, which the rest of the channel code takes as closed.
int createChannel(CHANNEL* channel)
{
    uint32_t status = DMXCI_SUCCESS;
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        if (attempt > 0) {
            // A stop request ends the retries but not the first attempt, so status then holds the
            // result of the last real attempt.
            if (ChanStopRequested())
                break;
            QVSRV_DEBUG(DBG_WARNING, "CreateChannel: Retrying DmxCiCreate\n");
            sleepMs(2000);
        }
        status = DmxCiCreate(nullptr, &channel->driver, channel->sendCount, channel->sendSize,
                             channel->recvCount, channel->recvSize, static_cast<int32_t>(channel->priority));
        // A missing device or a refused access is final here; other failures are tried again.
        if (status == DMXCI_SUCCESS || status == DMXCI_NO_DEVICE || status == DMXCI_ACCESS_DENIED)
            break;
    }
    if (status == DMXCI_SUCCESS) {
        channel->channelNumber = DmxCiGetChannelNumber(channel->driver, nullptr);
        QVSRV_DEBUG(DBG_INFO, "CreateChannel: Created DmxCi channel %p (%d)\n",
                    static_cast<void*>(channel->driver), channel->channelNumber);
    } else {
        // Cleared before the translation below: with a null driver, ChanTranslateStatus has
        // nothing to close, and a missing device does not set needsReset.
        channel->driver = nullptr;
        channel->channelNumber = -1;
        QVSRV_DEBUG(DBG_ERROR, "CreateChannel: DmxCiCreate failed (CiStatus=%d)\n", static_cast<int>(status));
    }
    return ChanTranslateStatus(channel, status);
}

// Takes up to eight leftover packets off a fresh channel, which could otherwise be read as the
// reply to the preparation's first request. The status of a failed read is not translated, so it
// ends the loop without touching needsReset.
void drainRecvQueue(CHANNEL* channel)
{
    uint8_t scratch[8];
    int drained = 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t status = DMXCI_SUCCESS;
        uint32_t n = DmxCiRecv(channel->driver, scratch, sizeof scratch, &status, nullptr);
        if (status != DMXCI_SUCCESS || n == 0)
            break;
        ++drained;
    }
    if (drained > 0)
        QVSRV_DEBUG(DBG_WARNING, "DrainRecvQueue: Drained %d packet(s)\n", drained);
}

// The security and init-callback steps of a preparation.
int prepareSession(CHANNEL* channel)
{
    // Clearing secured here or after the negotiation lasts beyond this call: ChanSendPacket and
    // ChanRecvPacket then move packets as they are. Unknown support (-1) fails the preparation
    // instead of clearing the flag.
    if (channel->secured) {
        int supported = ChanSecuritySupported();
        if (supported == 0) {
            QVSRV_DEBUG(DBG_DETAIL, "PrepareChannel: Encryption is not supported\n");
            channel->secured = false;
        } else if (supported < 0) {
            return EIO;
        }
    }
    void* self = static_cast<void*>(channel);
    int number = channel->channelNumber;
    if (channel->secured) {
        QVSRV_DEBUG(DBG_DETAIL, "PrepareChannel: NegotiateEncryption for CHANNEL %p (%d)\n", self, number);
        // While this is set, ChanSendPacket and ChanRecvPacket skip sealing and opening, so the
        // negotiation's own messages travel as they are. It is cleared before the result is looked
        // at, so no outcome leaves it set.
        channel->negotiationPending = true;
        int r = ChanSec_NegotiateEncryption(channel);
        channel->negotiationPending = false;
        if (r == 0) {
            QVSRV_DEBUG(DBG_DETAIL, "PrepareChannel: Encryption enabled for CHANNEL %p (%d)\n", self, number);
        } else if (r == EOPNOTSUPP) {
            QVSRV_DEBUG(DBG_DETAIL, "PrepareChannel: Encryption not required for CHANNEL %p (%d)\n", self,
                        number);
            channel->secured = false;
        } else {
            QVSRV_DEBUG(DBG_ERROR, "PrepareChannel: NegotiateEncryption failed for CHANNEL %p (%d)\n", self,
                        number);
            return r;
        }
    }
    // Tested again because the negotiation may have cleared it. Unlike there, EOPNOTSUPP from the
    // authentication leaves secured set, so packets stay sealed.
    if (channel->secured) {
        QVSRV_DEBUG(DBG_DETAIL, "PrepareChannel: Authenticating CHANNEL %p (%d)\n", self, number);
        int r = ChanSec_Authenticate(channel);
        if (r == 0) {
            QVSRV_DEBUG(DBG_DETAIL, "PrepareChannel: Authentication successful for CHANNEL %p (%d)\n", self,
                        number);
        } else if (r == EOPNOTSUPP) {
            QVSRV_DEBUG(DBG_DETAIL, "PrepareChannel: Authentication not required for CHANNEL %p (%d)\n", self,
                        number);
        } else {
            QVSRV_DEBUG(DBG_ERROR, "PrepareChannel: Authentication failed for CHANNEL %p (%d)\n", self,
                        number);
            return r;
        }
    }
    // Runs last, so whatever the callback exchanges already goes through the negotiated session. A
    // nonzero result fails the whole preparation.
    if (channel->initCallback) {
        QVSRV_DEBUG(DBG_DETAIL, "PrepareChannel: Invoking InitCallback for CHANNEL %p (%d)\n", self, number);
        int r = channel->initCallback(channel, channel->initUserData);
        if (r != 0) {
            QVSRV_DEBUG(DBG_ERROR, "PrepareChannel: InitCallback failed for CHANNEL %p (%d)\n", self, number);
            return r;
        }
    }
    return 0;
}

}  // namespace

int ChanTranslateStatus(CHANNEL* channel, uint32_t status)
{
    if (status > 41)
        status = 41;
    switch (status) {
        case DMXCI_BROKEN:
            channel->needsReset = true;
            ChanCloseDriverChannel(channel);
            break;
        case DMXCI_NO_DEVICE:
            // createChannel arrives here with a null driver, and then the flag stays as it was; on
            // an open channel the loss closes it and asks for a reset.
            if (channel->driver) {
                ChanCloseDriverChannel(channel);
                channel->needsReset = true;
            }
            break;
        // These mark the channel but leave the driver open; the next ChanPrepareChannel finds it
        // as the old channel and replaces it.
        case DMXCI_BUSY:
        case 36:
        case DMXCI_IO_ERROR:
            channel->needsReset = true;
            break;
        default:
            break;
    }
    return kStatusTable[status];
}

void ChanCloseDriverChannel(CHANNEL* channel)
{
    if (!channel->driver)
        return;
    QVSRV_DEBUG(DBG_INFO, "CloseChannel: Closing DmxCi channel %p (%d)\n",
                static_cast<void*>(channel->driver), channel->channelNumber);
    DmxCiClose(channel->driver);
    channel->driver = nullptr;
    channel->channelNumber = -1;
}

int ChanPrepareChannel(CHANNEL* channel)
{
    if (ChanProcessorSilent())
        return ETIMEDOUT;
    // The old handle lives on in a local while the record is emptied, so a failed creation cannot
    // close it through ChanTranslateStatus and it is closed exactly once below.
    HDMXCI old = channel->driver;
    int oldNumber = channel->channelNumber;
    if (old) {
        QVSRV_DEBUG(DBG_INFO, "CreateOrResetChannel: Will close DmxCi channel %p\n", static_cast<void*>(old));
        channel->driver = nullptr;
        channel->channelNumber = -1;
        sleepMs(100);
    }
    // Taken before the first driver call, so that a failed preparation can be noted against the
    // silence state from before its own partly answered steps.
    const ChanSilenceMark before = ChanMarkSilence();
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The new driver channel is opened before the old one is closed.
    int r = createChannel(channel);
    if (old) {
        QVSRV_DEBUG(DBG_INFO, "CreateOrResetChannel: Closing DmxCi channel %p\n", static_cast<void*>(old));
        QVSRV_DEBUG(DBG_INFO, "CloseChannel: Closing DmxCi channel %p (%d)\n", static_cast<void*>(old),
                    oldNumber);
        DmxCiClose(old);
        // With the old channel gone the creation gets a second full round, which makes up to ten
        // attempts in all.
        if (r != 0)
            r = createChannel(channel);
    }
    if (r != 0) {
        // No node to talk through is no answer either.
        if (r != EACCES)
            ChanNoteFailedPreparation(before, started);
        return r;
    }

    sleepMs(100);
    drainRecvQueue(channel);

    // Calls made from inside the steps on this thread see the flag; it is cleared on success and
    // failure alike.
    channel->preparing = true;
    int failure = prepareSession(channel);
    channel->preparing = false;
    if (failure != 0) {
        // A half-prepared channel is not kept. Apart from EACCES, which is not counted as silence
        // either, each failure reaches the caller as EPIPE: the EIO for unknown security support,
        // for example.
        ChanCloseDriverChannel(channel);
        if (failure == EACCES)
            return EACCES;
        ChanNoteFailedPreparation(before, started);
        return EPIPE;
    }
    // Reached after every step has succeeded; the earlier returns leave the mark as it was.
    channel->needsReset = false;
    return 0;
}

int ChanSendPacket(CHANNEL* channel, const void* packet)
{
    if (!channel->driver)
        return EPIPE;
    if (ChanProcessorSilent())
        return ETIMEDOUT;
    CHANHDR header = ChanReadHeader(packet);
    uint32_t length = header.Size & kChanSizeMask;
    if (length < kChanMinPacket || length > kChanMaxPacket) {
        QVSRV_DEBUG(DBG_ERROR, "SendPacket: Invalid packet size\n");
        return EINVAL;
    }
    const void* wire = packet;
    // Packets of other kinds go out unsealed even on a secured channel. The size limits above were
    // checked on the plain packet; from here on, length is that of the sealed one.
    if (channel->secured && !channel->negotiationPending && ChanSec_IsSealedKind(packet)) {
        void* sealed = nullptr;
        uint32_t sealedLength = 0;
        int r = ChanSec_PrepareSendPacket(channel, packet, length, &sealed, &sealedLength);
        if (r != 0) {
            QVSRV_DEBUG(DBG_ERROR, "SendPacket: PrepareSendPacket failed\n");
            return r;
        }
        wire = sealed;
        length = sealedLength;
    }
    uint32_t status = DMXCI_SUCCESS;
    // A busy driver is tried eleven times with 50 ms between, at most 500 ms of pauses.
    // Translating after the loop keeps a passing busy status from setting needsReset.
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        if (attempt > 0)
            sleepMs(50);
        DmxCiSend(channel->driver, wire, length, &status);
        if (status != DMXCI_BUSY)
            break;
    }
    return ChanTranslateStatus(channel, status);
}

int ChanRecvPacket(CHANNEL* channel, void* buffer, uint32_t length, int32_t timeoutMs, uint32_t* received)
{
    *received = 0;
    // Cleared first, so each failing return leaves it false.
    channel->replySealed = false;
    if (!channel->driver)
        return EPIPE;
    // Decided once for the whole wait. A packet to be opened lands in the channel's 4096-byte
    // recvBuffer, since its sealed form may not fit the caller's buffer; the opened packet is then
    // written to buffer.
    bool opens = channel->secured && !channel->negotiationPending;
    void* target = opens ? channel->recvBuffer : buffer;
    uint32_t targetLength = opens ? static_cast<uint32_t>(kChanBufferSize) : length;

    using Clock = std::chrono::steady_clock;
    // Rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, so retries go on for
    // 2000 ms. A zero timeout gives 0, and then no read is repeated on a timeout.
    const int64_t limitSeconds = (static_cast<int64_t>(timeoutMs) + 999) / 1000;
    const Clock::time_point start = Clock::now();
    auto withinLimit = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() <
               limitSeconds * 1000;
    };
    // The limit is checked between reads, not during one, so a wait can overrun it by about one
    // driver read: a 2 s limit may still take 6 s.
    const uint32_t driverTimeout = 6000;

    // After a stop request the wait ends once a driver read has waited its
    // whole time in vain. A read cut short (by the stop's own signal, say)
    // is tried once more, so an answering processor's reply still counts.
    bool shortReadRetried = false;
    uint32_t n = 0;
    for (;;) {
        // ChanTranslateStatus may have closed the channel in the round before.
        if (!channel->driver)
            return EPIPE;
        uint32_t status = DMXCI_SUCCESS;
        const Clock::time_point readStart = Clock::now();
        n = DmxCiRecv(channel->driver, target, targetLength, &status, timeoutMs ? &driverTimeout : nullptr);
        int r = ChanTranslateStatus(channel, status);
        if (r == 0)
            break;
        if ((r == EAGAIN || r == ETIMEDOUT || r == EBUSY) && ChanStopRequested()) {
            // Less than half the driver timeout, 3000 ms, counts as cut short.
            const bool cutShort =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - readStart).count() <
                driverTimeout / 2;
            if (!cutShort || shortReadRetried || !timeoutMs)
                return ETIMEDOUT;
            shortReadRetried = true;
            continue;
        }
        if (r == EAGAIN || r == ETIMEDOUT) {
            if (limitSeconds > 0 && withinLimit()) {
                QVSRV_DEBUG(DBG_DETAIL, "RecvPacket: Retry\n");
                continue;
            }
            return r;
        }
        // Busy pauses before it checks the limit, so even a zero timeout costs a second before
        // EBUSY is returned.
        if (r == EBUSY) {
            QVSRV_DEBUG(DBG_DETAIL, "RecvPacket: Retry (device busy)\n");
            sleepMs(1000);
            if (withinLimit())
                continue;
            return r;
        }
        return r;
    }
    if (n < kChanMinPacket) {
        QVSRV_DEBUG(DBG_ERROR, "RecvPacket: Runt packet (Size=%d)\n", static_cast<int>(n));
        return EPROTO;
    }
    if (opens) {
        // Goes in as the room in the caller's buffer and comes back as the opened packet's length.
        uint32_t opened = length;
        int r = ChanSec_ProcessRecvPacket(channel, target, n, buffer, &opened);
        if (r != 0) {
            QVSRV_DEBUG(DBG_ERROR, "RecvPacket: ProcessRecvPacket failed\n");
            return r;
        }
        n = opened;
        channel->replySealed = ChanSec_IsSealedKind(target);
    }
    *received = n;
    return 0;
}
