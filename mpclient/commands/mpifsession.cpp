/*
 * Gives the command layer its sessions, which hold a channel, number the requests and pass them to
 * a replaceable table of channel calls. The counter and the table pointer are shared by the whole
 * process; the channel, its ownership and the last result belong to each session.
 */
#include "commands/mpifsession.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace MPIF {

namespace {

std::atomic<uint32_t> gSequence{0};

int realExchange(HCHANNEL channel, const void* request, void* reply, uint32_t replyLength, int32_t timeoutMs)
{
    return ChanPacketExchange(channel, request, reply, replyLength, timeoutMs);
}

const ChannelCalls kRealCalls = {realExchange, ChanResetAndVerify, ChanReplyWasSealed};
const ChannelCalls* gCalls = &kRealCalls;

}  // namespace

uint16_t NextSequence()
{
    uint32_t previous = gSequence.fetch_add(1);
    uint16_t number = static_cast<uint16_t>(previous + 1);
    uint16_t low = static_cast<uint16_t>(previous);
    // Skips 0xFFFF and 0 at the wrap: a previous value of 0xFFFE gives 0xFFFF, the redraw here
    // gives 0, and the one below gives 1. Another thread may draw in between, so both checks are
    // needed.
    if (low == 0xFFFE || low == 0xFFFF)
        number = static_cast<uint16_t>(gSequence.fetch_add(1) + 1);
    if (number == 0 || number == 0xFFFF)
        number = static_cast<uint16_t>(gSequence.fetch_add(1) + 1);
    return number;
}

const ChannelCalls& Calls()
{
    return *gCalls;
}

void SetChannelCalls(const ChannelCalls* calls)
{
    // Only the pointer is kept, so the table must outlive its use.
    gCalls = calls ? calls : &kRealCalls;
}

Session::Session() : channel(nullptr), lastResult(0), owned(false) {}

Session::Session(uint32_t channelType) : Session()
{
    Create(channelType);
}

Session::Session(HCHANNEL borrowed, bool isOwned) : channel(borrowed), lastResult(0), owned(isOwned) {}

Session::~Session()
{
    if (channel && owned)
        Close();
}

int Session::Create(uint32_t channelType)
{
    HCHANNEL created = nullptr;
    lastResult = ChanCreate(&created, channelType);
    channel = created;
    owned = created != nullptr;
    return lastResult;
}

int Session::Close()
{
    if (!channel) {
        lastResult = 0;
    } else if (!owned) {
        lastResult = EOPNOTSUPP;
    } else {
        lastResult = ChanClose(channel);
        // The handle is dropped whatever ChanClose returned, so the destructor does not close it
        // again.
        channel = nullptr;
        owned = false;
    }
    return lastResult;
}

int Session::Transact(void* request, void* reply, uint32_t replyLength, int32_t timeoutMs)
{
    CHANHDR header;
    std::memcpy(&header, request, sizeof header);
    // The number is written into the caller's buffer, so sending the same packet again replaces
    // it.
    header.Sequence = NextSequence();
    std::memcpy(request, &header, sizeof header);
    lastResult = Calls().exchange(channel, request, reply, replyLength, timeoutMs);
    return lastResult;
}

}  // namespace MPIF
