// MPIF sessions: one channel user that owns or borrows a CHAN channel and
// numbers its requests from the process-wide sequence counter.
#pragma once

#include <cstdint>

#include "channel/chan.h"

namespace MPIF {

class Session {
public:
    // No channel.
    Session();
    // Creates a CHAN channel of the type; its result becomes the last result.
    explicit Session(uint32_t channelType);
    // A channel that belongs to someone else (owned false) or to the session.
    explicit Session(HCHANNEL channel, bool owned = false);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Creates a channel of the type, owned; the result is also the last result.
    int Create(uint32_t channelType);
    // Closes an owned channel (ChanClose's result); 95 for a borrowed one, 0
    // without one. The value is also the last result.
    int Close();
    // Stamps the request with the next sequence number and exchanges it.
    int Transact(void* request, void* reply, uint32_t replyLength, int32_t timeoutMs);

    HCHANNEL channel;
    // errno number of the last transaction or reset on this session.
    int32_t lastResult;
    bool owned;
};

// The next request sequence number: 1 to 0xFFFE, shared by every session.
uint16_t NextSequence();

// The channel calls of the command layer, replaceable so that tests can
// script results a channel cannot be made to give.
struct ChannelCalls {
    int (*exchange)(HCHANNEL channel, const void* request, void* reply, uint32_t replyLength,
                    int32_t timeoutMs);
    int (*resetAndVerify)(HCHANNEL channel, uint32_t seconds);
    int (*replyWasSealed)(HCHANNEL channel);
};
const ChannelCalls& Calls();
// Replaces the calls (null restores the real ones). For tests only.
void SetChannelCalls(const ChannelCalls* calls);

}  // namespace MPIF
