// What the channel-security sources share: the per-channel security state,
// the process-wide security knowledge and the security messages.
#pragma once

#include <cstdint>

#include "channel/chanprivate.h"
#include "crypto/credentials.h"
#include "crypto/crypto.h"
#include "crypto/symmetriccipher.h"
#include "crypto/symmetrickey.h"

// Sequence numbers and commands of the security messages.
const uint16_t kSecSeqStatus = 0xFF01;
const uint16_t kSecSeqVerify = 0xFF02;
const uint16_t kSecSeqCertificate = 0xFF03;
const uint16_t kSecSeqKeyAgreement = 0xFF04;
const uint16_t kSecSeqLogin = 0xFF05;
const uint16_t kSecSeqLogout = 0xFF06;
const uint16_t kSecSeqLoginWithCert = 0xFF07;
const uint16_t kSecCmdStatus = 0x0002;
const uint16_t kSecCmdVerify = 0x0124;
const uint16_t kSecCmdCertificate = 0x0140;
const uint16_t kSecCmdKeyAgreement = 0x0141;
const uint16_t kSecCmdLogin = 0x0078;
const uint16_t kSecCmdLoginWithCert = 0x014A;

const uint32_t kSessionIdSize = 32;
const uint32_t kIvSize = 12;
const uint32_t kTagSize = 16;
const uint32_t kAgreementHashSize = 48;
// A sealed packet adds the session id and the tag to the plain packet.
const uint32_t kSealedOverhead = kSessionIdSize + kTagSize;
const uint32_t kMaxPlainPacket = kChanMaxPacket - kSealedOverhead;

// Security states reported by the processor.
const uint32_t kStateProduction = 3;
const uint32_t kStateCnsa = 6;
// The first firmware that offers the CNSA suite: generation 5, version 1.40.
const uint32_t kCnsaMinimumFirmware = 0x05012800;

// Present on a channel created as secured, after its three buffers.
struct ChanSecState {
    qvsrv::crypto::SymmetricKey sessionKey{qvsrv::crypto::kAlgAes256Gcm};
    qvsrv::crypto::SymmetricCipher cipher;
    uint8_t sendIv[16];  // 12 IV bytes (8-11 a little-endian counter) and 4 zero bytes
    uint8_t recvIv[16];  // as the processor sent it
    uint8_t sessionId[kSessionIdSize];
    uint8_t agreementHash[kAgreementHashSize];
};

ChanSecState* ChanSecStateOf(CHANNEL* channel);

// The process-wide knowledge of the processor's security.
struct ChanSecKnowledge {
    bool disabled = false;
    uint32_t generation = 0;
    uint32_t firmwareVersion = 0;  // generation << 24 | major << 16 | minor << 8
    uint32_t securityState = 0;
    uint32_t privileges = 0;
    CREDENTIALS credentials = {};
    // The last secured channel's login got the processor's refusal.
    bool loginRefused = false;
};
ChanSecKnowledge& ChanSecGlobal();

// Whether FORCE_ECDHE is set (read once per process).
bool ChanSecForceEcdhe();
// The status query on the channel itself (inside its preparation).
int ChanSecUpdateStatus(CHANNEL* channel);
// One security message on a channel whose lock the caller holds or that is
// being prepared; a time-out of 0 is the channel's receive time-out.
int ChanSecExchange(CHANNEL* channel, void* request, void* reply, uint32_t replyLength, int32_t timeoutMs);
// The header of a security request.
void ChanSecWriteHeader(void* request, uint16_t size, uint16_t sequence, uint16_t command, bool flagged);
// The 32-bit status at offset 8 of a reply (0 accepted).
uint32_t ChanSecReplyStatus(const void* reply);
// A reply that carries only its status: the header and the status word.
const uint32_t kSecStatusReplySize = 12;
// What a received reply of a layout of layoutSize bytes says: EPROTO when its
// size word leaves out the status word, ENOEXEC when the status is not 0,
// EPROTO when it is shorter than its layout, else 0. The status of a reply
// too short to carry one is never read as 0 from the buffer's zeros.
int ChanSecReplyResult(const void* reply, uint32_t layoutSize);
int ChanSecLogout(CHANNEL* channel);
bool ChanSecHasSession(const ChanSecState* state);
