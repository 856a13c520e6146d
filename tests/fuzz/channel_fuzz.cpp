// The processor's reply packets on a secured channel with a fixed session,
// as the channel receives them through the driver: opened (clear or sealed)
// and read by the security exchanges. The first input byte picks the road,
// the second the room of the reply buffer; the rest is the reply packet. On
// the roads marked sealed by the harness the packet is the plain reply and
// is sealed here with the session's key and receive IV, so that it opens and
// reaches past the tag check.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/chansecprivate.h"
#include "channel/dmxci.h"
#include "chantest.h"
#include "crypto/credentials.h"
#include "crypto/symmetriccipher.h"
#include "crypto/symmetrickey.h"
#include "fakedriver.h"

namespace {

using chantest::FakeDriver;

const uint8_t kKey[32] = {0x4b, 0x69, 0x76, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x73, 0x65,
                          0x73, 0x73, 0x69, 0x6f, 0x6e, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x30,
                          0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x41};
const uint8_t kSendIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
const uint8_t kRecvIv[16] = {9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
const uint8_t kSessionId[kSessionIdSize] = {0x5e, 0x55, 0x10, 0x4e, 1,  2,  3,  4,  5,  6,  7,
                                            8,    9,    10,   11,   12, 13, 14, 15, 16, 17, 18,
                                            19,   20,   21,   22,   23, 24, 25, 26, 27, 28};

// A sealed request (the credentials check) and its sequence number.
const uint16_t kSealedSequence = 0x0501;

enum Road {
    kClearStatus,       // the status reply, read by the status exchange
    kSealedRaw,         // the reply to a sealed request, as received
    kSealedByHarness,   // the same, sealed here
    kLoginByHarness,    // the login reply, sealed here
    kLogoutByHarness,   // the logout reply, sealed here
    kCertificateClear,  // the certificate reply inside a key agreement
    kRoads
};

struct Harness {
    FakeDriver fake;
    HCHANNEL channel = nullptr;
    std::string status;     // a canned status reply (generation 5, production)
    std::string agreement;  // a canned key-agreement reply
    // The reply queued for a request's sequence number (in place of anything
    // still queued); the exchange's next read after it fails, so nothing waits.
    std::string reply;
    uint16_t sequence = 0;

    Harness()
    {
        fake.setNodes(1, FakeDriver::Kind::Device);
        fake.onWrite = [this](const std::string& request) {
            const uint16_t sent = chantest::sequenceOf(request);
            fake.clearQueue();
            if (sent == sequence)
                fake.queue(reply);
            else if (sent == kSecSeqStatus)
                fake.queue(status);
            else if (sent == kSecSeqKeyAgreement)
                fake.queue(agreement);
            fake.queueError(EIO);
        };
        // The certificate's check against the system's trust store finds an
        // empty one: loading the whole store for every input would leave the
        // fuzzer a few inputs a second (a processor's certificate never chains
        // to a public authority anyway).
        setenv("SSL_CERT_FILE", "/dev/null", 1);
        setenv("SSL_CERT_DIR", "/dev/null", 1);
        if (ChanInitialize() != 0)
            abort();
        setKnowledge();
        CREDENTIALS user = {};
        user.CredentialType = CREDENTIAL_USER_PASSWORD;
        user.User.pszUserName = const_cast<char*>("fuzz");
        user.User.pszPassword = const_cast<char*>("fuzz-password");
        if (ChanUseCredentials(&user) != 0 || ChanCreate(&channel, 0) != 0 || !channel->secured)
            abort();

        status.assign(100, '\0');
        CHANHDR header = {100, kSecSeqStatus, static_cast<uint16_t>(kSecCmdStatus | kChanReplyBit),
                          kChanServiceZem, 0};
        std::memcpy(&status[0], &header, sizeof header);
        status[17] = 1;
        status[16] = 0x40;
        status[68] = 6;
        status[71] = 5;
        status[72] = static_cast<char>(kStateProduction);
        agreement.assign(28, '\0');
        header = {28, kSecSeqKeyAgreement, static_cast<uint16_t>(kSecCmdKeyAgreement | kChanReplyBit),
                  kChanServiceZem, 0};
        std::memcpy(&agreement[0], &header, sizeof header);
        std::memcpy(&agreement[12], kRecvIv, sizeof kRecvIv);
    }

    static void setKnowledge()
    {
        ChanSecKnowledge& k = ChanSecGlobal();
        k.generation = 5;
        k.firmwareVersion = 0x05014000;
        k.securityState = kStateProduction;
        k.privileges = 0;
    }

    // The fixed session on an open driver channel, as after a preparation.
    void reset()
    {
        setKnowledge();
        fake.clearQueue();
        fake.written.clear();
        fake.opened.clear();
        fake.openFlags.clear();
        fake.calls.clear();
        fake.sendFlags.clear();
        fake.socketTypes.clear();
        if (!channel->driver) {
            if (DmxCiCreate(nullptr, &channel->driver, channel->sendCount, channel->sendSize,
                            channel->recvCount, channel->recvSize, 0) != DMXCI_SUCCESS)
                abort();
            channel->channelNumber = 0;
        }
        channel->secured = true;
        channel->needsReset = false;
        channel->negotiationPending = false;
        channel->preparing = false;
        ChanSecState* state = ChanSecStateOf(channel);
        if (state->sessionKey.Import(kKey) != 0 || state->cipher.SetKey(state->sessionKey) != 0)
            abort();
        std::memcpy(state->sendIv, kSendIv, sizeof kSendIv);
        std::memcpy(state->recvIv, kRecvIv, sizeof kRecvIv);
        std::memcpy(state->sessionId, kSessionId, sizeof kSessionId);
        sequence = 0;
    }

    // A plain reply sealed as the processor seals it: the header (size grown by
    // the tag, the sealed flag set), the payload's GCM with the session's
    // receive IV, and the tag.
    static std::string seal(const std::string& plain)
    {
        if (plain.size() < sizeof(CHANHDR) || plain.size() + kTagSize > kChanMaxPacket)
            return plain;
        qvsrv::crypto::SymmetricKey key(qvsrv::crypto::kAlgAes256Gcm);
        qvsrv::crypto::SymmetricCipher cipher;
        if (key.Import(kKey) != 0 || cipher.SetKey(key) != 0)
            abort();
        std::string out(plain.size() + kTagSize, '\0');
        CHANHDR header = ChanReadHeader(plain.data());
        header.Size = static_cast<uint16_t>(header.Size + kTagSize);
        header.Flags |= kChanFlagSealed;
        ChanWriteHeader(&out[0], header);
        uint32_t encrypted = 0;
        const uint32_t payload = static_cast<uint32_t>(plain.size() - sizeof(CHANHDR));
        if (cipher.EncryptAead(plain.data() + sizeof(CHANHDR), payload, &out[sizeof(CHANHDR)], &encrypted,
                               kRecvIv, kIvSize, &out[plain.size()], kTagSize) != 0 ||
            encrypted != payload)
            abort();
        return out;
    }

    void answer(uint16_t to, const std::string& packet)
    {
        sequence = to;
        reply = packet;
    }
};

Harness& harness()
{
    static Harness* h = new Harness();
    return *h;
}

void readReply(const std::vector<uint8_t>& reply, int result)
{
    if (result == 0 && reply.size() >= 12) {
        volatile uint32_t status = ChanSecReplyStatus(reply.data());
        (void)status;
    }
    ChanReplyWasSealed(harness().channel);
    ChanNeedsReset(harness().channel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kChanMaxPacket + 2)
        return 0;
    Harness& h = harness();
    h.reset();
    const int road = data[0] % kRoads;
    const uint32_t room = 8 + static_cast<uint32_t>(data[1]) * 16;
    const std::string packet(reinterpret_cast<const char*>(data) + 2, size - 2);
    HCHANNEL channel = h.channel;

    switch (road) {
        case kClearStatus:
            h.answer(kSecSeqStatus, packet);
            ChanSecUpdateStatus(channel);
            break;
        case kSealedRaw:
        case kSealedByHarness: {
            h.answer(kSealedSequence, road == kSealedRaw ? packet : Harness::seal(packet));
            uint8_t request[8];
            ChanSecWriteHeader(request, sizeof request, kSealedSequence, kSecCmdVerify, false);
            std::vector<uint8_t> reply(room);
            readReply(reply, ChanPacketExchange(channel, request, reply.data(), room, 5000));
            break;
        }
        case kLoginByHarness:
            h.answer(kSecSeqLogin, Harness::seal(packet));
            ChanSec_Authenticate(channel);
            break;
        case kLogoutByHarness:
            h.answer(kSecSeqLogout, Harness::seal(packet));
            ChanSecLogout(channel);
            break;
        case kCertificateClear:
            h.answer(kSecSeqCertificate, packet);
            channel->preparing = true;
            channel->negotiationPending = true;
            ChanSec_NegotiateEncryption(channel);
            channel->negotiationPending = false;
            channel->preparing = false;
            break;
        default:
            break;
    }
    return 0;
}
