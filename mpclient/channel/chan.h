// The CHAN channel: request/reply packets to the management processor over
// the driver layer. Results are errno numbers (0 success).
#pragma once

#include <cstdint>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "CHAN packets are little-endian and laid out in host order"
#endif

typedef struct CHANNEL* HCHANNEL;
typedef int (*CHAN_INIT_CALLBACK)(HCHANNEL channel, void* userData);

#pragma pack(push, 1)
// The 8-byte header at the start of every packet.
struct CHANHDR {
    uint16_t Size;      // whole packet in bytes; bits 0-13 count when sending
    uint16_t Sequence;  // a reply carries its request's number
    uint16_t Command;   // bit 15 marks a reply; 0xFFFF an error reply
    uint8_t Service;    // 0 management-processor commands, 0x11 the event-log feeder
    uint8_t Flags;      // bit 0: sealed payload
};
#pragma pack(pop)
static_assert(sizeof(CHANHDR) == 8, "CHANHDR is 8 bytes");

const uint32_t kChanMinPacket = 8;
const uint32_t kChanMaxPacket = 4096;
const uint16_t kChanSizeMask = 0x3FFF;
const uint16_t kChanReplyBit = 0x8000;
const uint16_t kChanErrorCommand = 0xFFFF;
const uint32_t kChanErrorAccessDenied = 0xFFFF0004;
const uint16_t kChanPingSequence = 0xFFEE;
const uint16_t kChanPingCommand = 0x0FFF;
const uint8_t kChanServiceZem = 0x00;
const uint8_t kChanServiceFeeder = 0x11;
const uint8_t kChanFlagSealed = 0x01;

int ChanInitialize(void* reserved = nullptr);
int ChanTerminate();

int ChanCreate(HCHANNEL* channel, uint32_t type);
int ChanCreate(HCHANNEL* channel);
int ChanClose(HCHANNEL channel);

// A time-out of 0 means the channel's receive time-out.
int ChanPacketExchange(HCHANNEL channel, const void* request, void* reply, uint32_t replyLength,
                       int32_t timeoutMs);
int ChanPacketExchange(HCHANNEL channel, const void* request, void* reply, uint32_t replyLength);
int ChanSend(HCHANNEL channel, const void* packet);
int ChanRecv(HCHANNEL channel, void* buffer, uint32_t length, int32_t timeoutMs);
int ChanRecv(HCHANNEL channel, void* buffer, uint32_t length);

// 1 when the channel has no driver channel or must be reset, else 0.
int ChanNeedsReset(HCHANNEL channel);
int ChanReset(HCHANNEL channel, int force);
int ChanReset(HCHANNEL channel);
// Resets and pings until a ping succeeds; 0 seconds means 60.
int ChanResetAndVerify(HCHANNEL channel, uint32_t seconds);
// 1 once a reset-and-verify has failed its whole time, or no exchange has
// been answered for 60 s: from then on every exchange, preparation and
// reset of the process fails at once with ETIMEDOUT, except one exchange
// every 60 s that tries the processor again (its answer ends the silence).
// ChanResetSilence lets the next exchange try again at once. A channel
// creation that finds no node and an exchange that receives only a reply
// meant for an earlier, timed-out request count as not answered, and so
// does a reply that came only after more than 15 s.
int ChanProcessorSilent();
void ChanResetSilence();
// The caller's calls have failed for the whole silence time although their
// exchanges were answered (error replies, an error status in every reply):
// the processor counts as silent from now, as above, unless it is already.
void ChanNoteCallsFailing();
// 1 while the processor counts silent or the exchange let through to try it
// again has not been answered, else 0; unlike ChanProcessorSilent, no
// exchange is let through by asking.
int ChanSilenceUnended();
// The process's stop request, as the process keeps it (nullptr: none).
// Once the query answers true, a wait for a reply ends after a driver read
// that waited its whole time without a packet (one cut short is made
// again), a creation is not tried again, and the first
// exchange or preparation left unanswered makes the processor silent at
// once; an answering processor is still asked. The query must be safe to
// call from any thread.
void ChanSetStopQuery(bool (*stopRequested)());
int ChanPing(HCHANNEL channel);
int ChanGetSessionKey(HCHANNEL channel, void* key, uint32_t* keyLength);
// 1 when the last packet the channel received came sealed (and opened), else 0.
int ChanReplyWasSealed(HCHANNEL channel);

int ChanGetDefaultRecvTimeout(int32_t* timeoutMs);
int ChanSetDefaultRecvTimeout(int32_t timeoutMs);
int ChanGetRecvTimeout(HCHANNEL channel, int32_t* timeoutMs);
int ChanSetRecvTimeout(HCHANNEL channel, int32_t timeoutMs);
int ChanGetAutoReset(HCHANNEL channel, int* autoReset);
int ChanSetAutoReset(HCHANNEL channel, int autoReset);
void ChanSetAbortEvent(HCHANNEL channel, void* event);
int ChanSetInitCallback(HCHANNEL channel, CHAN_INIT_CALLBACK callback, void* userData);
