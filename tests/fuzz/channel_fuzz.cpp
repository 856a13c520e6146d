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
#include "chantest.h"
#include "crypto/credentials.h"
#include "fakedriver.h"
#include "fixedsession.h"
#include "scratchdirectory.h"

namespace {

using chantest::FakeDriver;

// A sealed request (the credentials check) and its sequence number.
const uint16_t kSealedSequence = 0x0501;

enum Road {
    kClearStatus,         // the status reply, read by the status exchange
    kSealedRaw,           // the reply to a sealed request, as received
    kSealedByHarness,     // the same, sealed here
    kLoginByHarness,      // the login reply, sealed here
    kLogoutByHarness,     // the logout reply, sealed here
    kCertificateClear,    // the certificate reply inside a key agreement
    kCertLoginByHarness,  // the certificate login's reply, sealed here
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
    // The processed credentials of both logins, handed to the channel in turn
    // (each input runs one login; neither record is freed while the process
    // runs).
    CREDENTIALS userLogin = {};
    CREDENTIALS certificateLogin = {};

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
        chantest::knowSecuredProcessor();
        CREDENTIALS user = {};
        user.CredentialType = CREDENTIAL_USER_PASSWORD;
        user.User.pszUserName = const_cast<char*>("fuzz");
        user.User.pszPassword = const_cast<char*>("fuzz-password");
        if (ChanUseCredentials(&user) != 0 || ChanCreate(&channel, 0) != 0 || !channel->secured)
            abort();
        userLogin = ChanSecGlobal().credentials;
        certificateLogin = makeCertificateLogin();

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
        std::memcpy(&agreement[12], chantest::kFixedRecvIv, sizeof chantest::kFixedRecvIv);
    }

    // A client certificate and its key, made once for the process.
    static CREDENTIALS makeCertificateLogin()
    {
        const std::string directory = fuzztest::scratchDirectory("fuzz_channel");
        const std::string pem = directory + "/client.pem";
        const std::string key = directory + "/client.key";
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -days 2 -subj /CN=kiv-fuzz "
            "-keyout " +
            key + " -out " + pem + " > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            abort();
        CREDENTIALS certificate = {};
        certificate.CredentialType = CREDENTIAL_CERTIFICATE;
        certificate.Certificate.pszCertificateFile = const_cast<char*>(pem.c_str());
        certificate.Certificate.pszPrivateKeyFile = const_cast<char*>(key.c_str());
        certificate.Certificate.pszKeyPassword = const_cast<char*>("");
        CREDENTIALS processed = {};
        if (ProcessCredentials(&certificate, &processed) != 0)
            abort();
        return processed;
    }

    // The fixed session on an open driver channel, as after a preparation.
    void reset()
    {
        chantest::knowSecuredProcessor();
        fake.clearQueue();
        fake.written.clear();
        fake.opened.clear();
        fake.openFlags.clear();
        fake.calls.clear();
        fake.sendFlags.clear();
        fake.socketTypes.clear();
        if (!chantest::installFixedSession(channel))
            abort();
        sequence = 0;
    }

    static std::string seal(const std::string& plain)
    {
        std::string sealed = chantest::sealFixed(plain);
        if (sealed.empty() && !plain.empty())
            abort();
        return sealed;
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
        case kCertLoginByHarness:
            h.answer(kSecSeqLoginWithCert, Harness::seal(packet));
            ChanSecGlobal().credentials = h.certificateLogin;
            ChanSec_Authenticate(channel);
            ChanSecGlobal().credentials = h.userLogin;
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
