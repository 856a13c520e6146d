// A secured channel with a fixed session (key, IVs, session id) on an open
// driver channel, as after a preparation, for tests that answer its sealed
// requests themselves; and a plain reply sealed as the processor seals it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansecprivate.h"
#include "channel/dmxci.h"
#include "crypto/symmetriccipher.h"
#include "crypto/symmetrickey.h"

namespace chantest {

inline constexpr uint8_t kFixedKey[32] = {0x4b, 0x69, 0x76, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x73, 0x65,
                                          0x73, 0x73, 0x69, 0x6f, 0x6e, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x30,
                                          0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x41};
inline constexpr uint8_t kFixedSendIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
inline constexpr uint8_t kFixedRecvIv[16] = {9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
inline constexpr uint8_t kFixedSessionId[kSessionIdSize] = {
    0x5e, 0x55, 0x10, 0x4e, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
    13,   14,   15,   16,   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};

// The knowledge of a generation 5 processor in its production state, so that
// a channel is created secured without asking the processor.
inline void knowSecuredProcessor()
{
    ChanSecKnowledge& k = ChanSecGlobal();
    k.generation = 5;
    k.firmwareVersion = 0x05014000;
    k.securityState = kStateProduction;
    k.privileges = 0;
}

// Gives a secured channel its driver channel (when it has none) and the fixed
// session; false when either cannot be set.
inline bool installFixedSession(CHANNEL* channel)
{
    if (!channel->driver) {
        if (DmxCiCreate(nullptr, &channel->driver, channel->sendCount, channel->sendSize, channel->recvCount,
                        channel->recvSize, 0) != DMXCI_SUCCESS)
            return false;
        channel->channelNumber = 0;
    }
    channel->secured = true;
    channel->needsReset = false;
    channel->negotiationPending = false;
    channel->preparing = false;
    ChanSecState* state = ChanSecStateOf(channel);
    if (state->sessionKey.Import(kFixedKey) != 0 || state->cipher.SetKey(state->sessionKey) != 0)
        return false;
    std::memcpy(state->sendIv, kFixedSendIv, sizeof kFixedSendIv);
    std::memcpy(state->recvIv, kFixedRecvIv, sizeof kFixedRecvIv);
    std::memcpy(state->sessionId, kFixedSessionId, sizeof kFixedSessionId);
    return true;
}

// The header (size grown by the tag, the sealed flag set), the payload's GCM
// with the fixed receive IV, and the tag. A packet too short for a header or
// too long to seal comes back as it is; an empty string when sealing fails.
inline std::string sealFixed(const std::string& plain)
{
    if (plain.size() < sizeof(CHANHDR) || plain.size() + kTagSize > kChanMaxPacket)
        return plain;
    qvsrv::crypto::SymmetricKey key(qvsrv::crypto::kAlgAes256Gcm);
    qvsrv::crypto::SymmetricCipher cipher;
    if (key.Import(kFixedKey) != 0 || cipher.SetKey(key) != 0)
        return std::string();
    std::string out(plain.size() + kTagSize, '\0');
    CHANHDR header = ChanReadHeader(plain.data());
    header.Size = static_cast<uint16_t>(header.Size + kTagSize);
    header.Flags |= kChanFlagSealed;
    ChanWriteHeader(&out[0], header);
    uint32_t encrypted = 0;
    const uint32_t payload = static_cast<uint32_t>(plain.size() - sizeof(CHANHDR));
    if (cipher.EncryptAead(plain.data() + sizeof(CHANHDR), payload, &out[sizeof(CHANHDR)], &encrypted,
                           kFixedRecvIv, kIvSize, &out[plain.size()], kTagSize) != 0 ||
        encrypted != payload)
        return std::string();
    return out;
}

}  // namespace chantest
