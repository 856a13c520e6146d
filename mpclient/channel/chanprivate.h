// The CHAN channel's record and the operations shared by the channel's
// sources and the channel security.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "channel/chan.h"
#include "channel/dmxci.h"

const uint64_t kChanMagic = 0x6E616843;  // "Chan" and four zero bytes
const size_t kChanBufferSize = 4096;

struct CHANNEL {
    uint64_t magic;
    uint32_t type;
    uint64_t sendCount;
    uint64_t sendSize;
    uint64_t recvCount;
    uint64_t recvSize;
    uint32_t priority;
    int32_t recvTimeout;
    HDMXCI driver;
    void* abortEvent;
    // Held for a whole public operation and for a preparation; the public
    // operations take it before they look at the flags, so only calls from
    // inside a preparation (same thread) see preparing set.
    std::recursive_mutex lock;
    CHAN_INIT_CALLBACK initCallback;
    void* initUserData;
    bool secured;
    bool negotiationPending;
    bool needsReset;
    bool autoReset;
    bool preparing;
    bool replySealed;  // the last packet received came sealed and was opened
    // A channel created as secured: three 4096-byte buffers and the security
    // state follow the record in the same allocation.
    uint8_t* recvBuffer;
    uint8_t* sendBuffer;
    uint8_t* scratchBuffer;
    void* security;
    int32_t channelNumber;
    CHANNEL* next;
    CHANNEL* previous;
};

// Checks a public operation's module and handle (logging under its name).
int ChanCheckHandle(const char* operation, HCHANNEL channel);
bool ChanModuleInitialized();

// Driver statuses as errno numbers; marks the channel as the status says.
int ChanTranslateStatus(CHANNEL* channel, uint32_t status);
void ChanCloseDriverChannel(CHANNEL* channel);
int ChanPrepareChannel(CHANNEL* channel);
int ChanSendPacket(CHANNEL* channel, const void* packet);
int ChanRecvPacket(CHANNEL* channel, void* buffer, uint32_t length, int32_t timeoutMs, uint32_t* received);
// One request and its reply with no module check, lock or preparation: for
// the channel's own messages inside a preparation, or under the channel lock.
int ChanInnerExchange(CHANNEL* channel, const void* request, void* reply, uint32_t replyLength,
                      int32_t timeoutMs);

// The processor's silence (chansilence): the result of an exchange that
// started at the given time, and a reset-and-verify that used its whole time.
const int kChanSilenceSeconds = 60;
// A reply that took longer than an ordinary exchange's wait counts as none.
const int kChanLateSeconds = 15;
void ChanNoteExchange(int result, std::chrono::steady_clock::time_point started);
void ChanNoteResetAndVerifyFailed();
// 1 while the exchange let through after 60 s of silence has not ended.
int ChanProbingSilence();
// A preparation counts as one exchange: the silence state before it, and
// its failure (a node not found, or a step unanswered: the answers of its
// earlier steps, replies in time to one request and none to the next, do
// not end the failing time or a probe).
struct ChanSilenceMark {
    bool failing;
    bool probing;
    std::chrono::steady_clock::time_point failingSince;
};
ChanSilenceMark ChanMarkSilence();
void ChanNoteFailedPreparation(const ChanSilenceMark& before, std::chrono::steady_clock::time_point started);
// 1 once the process asked for its stop (ChanSetStopQuery).
int ChanStopRequested();

// Header fields of a packet in a byte buffer.
CHANHDR ChanReadHeader(const void* packet);
void ChanWriteHeader(void* packet, const CHANHDR& header);
