// The CHAN module: its counted start and end, the channel list, channel
// creation and closing, and the channel's settings.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"

namespace {

// Counts nested starts: the first sets the module up and the last tears it down.
std::atomic<int32_t> gInitCount{0};
// Guards gChannels and the links between channels. It is recursive because ChanClose and
// ChanTerminate call helpers that take it again.
std::recursive_mutex gModuleLock;
CHANNEL* gChannels = nullptr;
// In milliseconds. A channel copies it when created, so a later change leaves existing channels
// alone.
int32_t gDefaultRecvTimeout = 15000;

// The settings ChanCreate copies into a channel of a given type, and whether that type may be
// secured at all.
struct ChannelType {
    uint64_t sendCount, sendSize, recvCount, recvSize;
    bool maySecure;
};

ChannelType channelType(uint32_t type)
{
    switch (type) {
        case 0:
        case 1:
        case 4:
            return {2, 4096, 2, 4096, true};
        case 5:
            return {2, 4096, 4, 4096, true};
        case 2:
        case 6:
        case 7:
            return {2, 1024, 2, 1024, false};
        case 3:
            return {2, 1024, 4, 1024, false};
        default:
            // An unknown type is not refused; it gets the 4096-byte sizes but no security.
            return {2, 4096, 2, 4096, false};
    }
}

size_t alignUp(size_t n)
{
    // Rounds up to a multiple of 16: 200 becomes 215, then 208, while 208 stays 208.
    return (n + 15) & ~static_cast<size_t>(15);
}

// Only a handle on the channel list is touched: a stale handle (closed, or
// closed by the last ChanTerminate) is refused, not read.
bool listed(HCHANNEL channel)
{
    std::lock_guard<std::recursive_mutex> guard(gModuleLock);
    for (CHANNEL* c = gChannels; c; c = c->next) {
        if (c == channel)
            return true;
    }
    return false;
}

void unlink(CHANNEL* channel)
{
    std::lock_guard<std::recursive_mutex> guard(gModuleLock);
    // A channel without a predecessor is the head, or is not linked at all; the comparison with
    // gChannels keeps the second case from changing the head.
    if (channel->previous)
        channel->previous->next = channel->next;
    else if (gChannels == channel)
        gChannels = channel->next;
    if (channel->next)
        channel->next->previous = channel->previous;
    channel->next = channel->previous = nullptr;
}

// What an unlinked channel holds: its session and security state, its driver
// channel, its lock and the record.
void release(CHANNEL* channel)
{
    // The security state goes while the driver channel is still open, as the logout needs an
    // exchange with the processor.
    if (channel->security)
        ChanSec_ReleaseState(channel);
    ChanCloseDriverChannel(channel);
    channel->magic = 0;
    // The record was built with placement new, so its destructor is called by hand before the
    // block is freed. In a secured channel the buffers and the security state lie in the same
    // block and go with it.
    channel->~CHANNEL();
    qvsrv::Free(channel);
}

}  // namespace

bool ChanModuleInitialized()
{
    return gInitCount.load() > 0;
}

int ChanCheckHandle(const char* operation, HCHANNEL channel)
{
    if (!ChanModuleInitialized()) {
        QVSRV_DEBUG(DBG_ERROR, "%s: CHAN module is not initialized\n", operation);
        return EILSEQ;
    }
    if (!channel) {
        QVSRV_DEBUG(DBG_ERROR, "%s: Invalid parameter: hChannel == NULL\n", operation);
        return EINVAL;
    }
    // listed only compares pointers, so it has to come first: magic is read only once the handle
    // is known to be on the list.
    if (!listed(channel) || channel->magic != kChanMagic) {
        QVSRV_DEBUG(DBG_ERROR, "%s: Invalid HCHANNEL: %p\n", operation, static_cast<void*>(channel));
        return EINVAL;
    }
    return 0;
}

CHANHDR ChanReadHeader(const void* packet)
{
    CHANHDR header;
    // Copying the bytes lets packet point into any byte buffer, whatever its alignment or type.
    std::memcpy(&header, packet, sizeof header);
    return header;
}

void ChanWriteHeader(void* packet, const CHANHDR& header)
{
    std::memcpy(packet, &header, sizeof header);
}

int ChanInitialize(void* /*reserved*/)
{
    // fetch_add returns the old value, so only the caller that moved the count from 0 to 1 does
    // the set-up.
    int32_t count = gInitCount.fetch_add(1) + 1;
    if (count == 1) {
        DmxCiInitialize(nullptr);
        {
            std::lock_guard<std::recursive_mutex> guard(gModuleLock);
            gChannels = nullptr;
        }
        ChanSec_Initialize();
        QVSRV_DEBUG(DBG_INFO, "ChanInitialize: CHAN module initialized\n");
    } else {
        QVSRV_DEBUG(DBG_DETAIL, "ChanInitialize: Init count = %d\n", count);
    }
    return 0;
}

int ChanTerminate()
{
    int32_t count = gInitCount.fetch_sub(1) - 1;
    // A call without a matching start takes the count from 0 to -1; it is put back so that the
    // next ChanInitialize reaches 1 again. The caller still gets 0.
    if (count < 0) {
        gInitCount.fetch_add(1);
        QVSRV_DEBUG(DBG_ERROR, "ChanTerminate: Negative init count!\n");
        return 0;
    }
    if (count == 0) {
        std::lock_guard<std::recursive_mutex> guard(gModuleLock);
        // Closes the channels their owners left open. The head is read afresh each round because
        // unlink has just moved it.
        while (CHANNEL* channel = gChannels) {
            QVSRV_DEBUG(DBG_DETAIL, "ChanTerminate: Closing CHANNEL %p (%d)\n", static_cast<void*>(channel),
                        channel->channelNumber);
            unlink(channel);
            release(channel);
        }
        ChanSec_Terminate();
        QVSRV_DEBUG(DBG_INFO, "ChanTerminate: CHAN module terminated\n");
        // The driver layer goes last, the reverse of the order in ChanInitialize, since releasing
        // the channels above still uses it.
        DmxCiTerminate();
    }
    return 0;
}

int ChanCreate(HCHANNEL* out, uint32_t type)
{
    if (!ChanModuleInitialized()) {
        QVSRV_DEBUG(DBG_ERROR, "ChanCreate: CHAN module is not initialized\n");
        return EILSEQ;
    }
    if (!out) {
        QVSRV_DEBUG(DBG_ERROR, "ChanCreate: Invalid parameter: phChannel == NULL\n");
        return EINVAL;
    }
    *out = nullptr;
    ChannelType kind = channelType(type);
    // Both the type and the system must allow security; otherwise the channel is created
    // unsecured, without an error.
    bool secured = kind.maySecure && ChanSecuritySupported() != 0;

    size_t record = alignUp(sizeof(CHANNEL));
    // A secured channel is a single block: the record rounded up to 16, three buffers of
    // kChanBufferSize bytes (receive, send, scratch) and then the security state. An unsecured one
    // is the record alone and keeps no such buffers.
    size_t size = secured ? record + 3 * kChanBufferSize + ChanSec_StateSize() : sizeof(CHANNEL);
    void* memory;
    // Turns the allocator's exception into an errno number, as callers expect results and not
    // exceptions.
    try {
        memory = qvsrv::Calloc(1, size);
    } catch (const std::bad_alloc&) {
        QVSRV_DEBUG(DBG_ERROR, "ChanCreate: Can't allocate CHANNEL structure\n");
        return ENOMEM;
    }
    CHANNEL* channel = new (memory) CHANNEL();
    channel->magic = kChanMagic;
    channel->type = type;
    channel->sendCount = kind.sendCount;
    channel->sendSize = kind.sendSize;
    channel->recvCount = kind.recvCount;
    channel->recvSize = kind.recvSize;
    channel->priority = 0;
    channel->recvTimeout = gDefaultRecvTimeout;
    channel->channelNumber = -1;
    channel->secured = secured;
    if (secured) {
        uint8_t* base = static_cast<uint8_t*>(memory) + record;
        channel->recvBuffer = base;
        channel->sendBuffer = base + kChanBufferSize;
        channel->scratchBuffer = base + 2 * kChanBufferSize;
        channel->security = base + 3 * kChanBufferSize;
        int result = ChanSec_CreateState(channel);
        if (result != 0) {
            QVSRV_DEBUG(DBG_ERROR, "ChanCreate: Security initialization failed\n");
            // The channel is not on the list yet and has no driver channel, so the record is
            // destroyed directly and neither unlink nor release is used. The caller's handle stays
            // null.
            channel->~CHANNEL();
            qvsrv::Free(memory);
            return result;
        }
    }
    {
        // Linked only when complete, because from here on ChanCheckHandle accepts the handle and
        // ChanTerminate would close it.
        std::lock_guard<std::recursive_mutex> guard(gModuleLock);
        channel->next = gChannels;
        if (gChannels)
            gChannels->previous = channel;
        gChannels = channel;
    }
    QVSRV_DEBUG(DBG_INFO, "ChanCreate: Created CHANNEL %p\n", static_cast<void*>(channel));
    *out = channel;
    return 0;
}

int ChanCreate(HCHANNEL* out)
{
    return ChanCreate(out, 0);
}

int ChanClose(HCHANNEL channel)
{
    if (!channel) {
        QVSRV_DEBUG(DBG_ERROR, "ChanClose: Invalid parameter: hChannel == NULL\n");
        return EINVAL;
    }
    {
        // The lookup and the unlinking share one hold of the lock, so if two threads close the
        // same handle, one gets it and the other is told EINVAL.
        std::lock_guard<std::recursive_mutex> guard(gModuleLock);
        if (!listed(channel) || channel->magic != kChanMagic) {
            QVSRV_DEBUG(DBG_ERROR, "ChanClose: Invalid HCHANNEL: %p\n", static_cast<void*>(channel));
            return EINVAL;
        }
        unlink(channel);
    }
    // Unlinked, the handle is refused by every other call; the logout waits
    // for its reply without holding up the other channels.
    QVSRV_DEBUG(DBG_INFO, "ChanClose: Closed CHANNEL %p\n", static_cast<void*>(channel));
    release(channel);
    return 0;
}

int ChanNeedsReset(HCHANNEL channel)
{
    if (int r = ChanCheckHandle("ChanNeedsReset", channel))
        return r;
    // A refused handle returns EILSEQ or EINVAL, which callers must tell apart from the answers 1
    // and 0.
    return (!channel->driver || channel->needsReset) ? 1 : 0;
}

int ChanGetDefaultRecvTimeout(int32_t* timeoutMs)
{
    if (!ChanModuleInitialized()) {
        QVSRV_DEBUG(DBG_ERROR, "ChanGetDefaultRecvTimeout: CHAN module is not initialized\n");
        return EILSEQ;
    }
    if (!timeoutMs) {
        QVSRV_DEBUG(DBG_ERROR, "ChanGetDefaultRecvTimeout: Invalid parameter: pRecvTimeout == NULL\n");
        return EINVAL;
    }
    *timeoutMs = gDefaultRecvTimeout;
    return 0;
}

int ChanSetDefaultRecvTimeout(int32_t timeoutMs)
{
    if (!ChanModuleInitialized()) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSetDefaultRecvTimeout: CHAN module is not initialized\n");
        return EILSEQ;
    }
    // Zero is refused here because ChanSetRecvTimeout uses zero to ask for this default.
    if (timeoutMs <= 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSetDefaultRecvTimeout: Invalid parameter: RecvTimeout <= 0\n");
        return EINVAL;
    }
    gDefaultRecvTimeout = timeoutMs;
    return 0;
}

int ChanGetRecvTimeout(HCHANNEL channel, int32_t* timeoutMs)
{
    if (int r = ChanCheckHandle("ChanGetRecvTimeout", channel))
        return r;
    if (!timeoutMs) {
        QVSRV_DEBUG(DBG_ERROR, "ChanGetRecvTimeout: Invalid parameter: pRecvTimeout == NULL\n");
        return EINVAL;
    }
    *timeoutMs = channel->recvTimeout;
    return 0;
}

int ChanSetRecvTimeout(HCHANNEL channel, int32_t timeoutMs)
{
    if (int r = ChanCheckHandle("ChanSetRecvTimeout", channel))
        return r;
    if (timeoutMs < 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSetRecvTimeout: Invalid parameter: RecvTimeout < 0\n");
        return EINVAL;
    }
    // Zero stores the default as it is now. If that is 15000 and the default later becomes 5000,
    // the channel keeps 15000.
    channel->recvTimeout = timeoutMs ? timeoutMs : gDefaultRecvTimeout;
    return 0;
}

int ChanGetAutoReset(HCHANNEL channel, int* autoReset)
{
    if (int r = ChanCheckHandle("ChanGetAutoReset", channel))
        return r;
    if (!autoReset) {
        QVSRV_DEBUG(DBG_ERROR, "ChanGetAutoReset: Invalid parameter: pAutoReset == NULL\n");
        return EINVAL;
    }
    *autoReset = channel->autoReset ? 1 : 0;
    return 0;
}

int ChanSetAutoReset(HCHANNEL channel, int autoReset)
{
    if (int r = ChanCheckHandle("ChanSetAutoReset", channel))
        return r;
    // When set, ChanPacketExchange prepares a channel that needs a reset by itself and may repeat
    // the request once; when clear, it returns EPIPE until ChanReset is called. ChanSend and
    // ChanRecv do not look at it.
    channel->autoReset = autoReset != 0;
    return 0;
}

void ChanSetAbortEvent(HCHANNEL channel, void* event)
{
    // With no result to return, a refused handle shows only in the debug log.
    if (ChanCheckHandle("ChanSetAbortEvent", channel) == 0)
        channel->abortEvent = event;
}

int ChanSetInitCallback(HCHANNEL channel, CHAN_INIT_CALLBACK callback, void* userData)
{
    if (int r = ChanCheckHandle("ChanSetInitCallback", channel))
        return r;
    // Only stores the pair. A channel that is already prepared is not prepared again for it, so
    // set the callback before the first exchange or follow it with a forced ChanReset.
    channel->initCallback = callback;
    channel->initUserData = userData;
    return 0;
}
