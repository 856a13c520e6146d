// The processor's command replies as the command layer reads them: the
// Redfish tunnel (the reply text in the packet or in a response BLOB), BLOB
// information, reads and lists, and the status queries. The first input byte
// picks the command; the rest is the replies in turn, each a 16-bit length
// and that many bytes of the packet. The channel below is scripted as the
// real one behaves: the reply carries the request's sequence number and
// command, a size word above the buffer or above the bytes received is
// refused, and once the input is spent the channel fails.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/buffer.h"
#include "base/stringlist.h"
#include "channel/chan.h"
#include "commands/mpifcommands.h"
#include "commands/mpifsession.h"
#include "commands/zemblob.h"
#include "commands/zemstatus.h"

namespace {

const uint32_t kListBusyStatus = 101;

const uint8_t* gInput = nullptr;
size_t gLeft = 0;

int scriptedExchange(HCHANNEL, const void* request, void* reply, uint32_t length, int32_t)
{
    if (gLeft < 2)
        return EPIPE;
    const size_t size = gInput[0] | static_cast<size_t>(gInput[1]) << 8;
    gInput += 2;
    gLeft -= 2;
    const size_t received = size < gLeft ? size : gLeft;
    uint8_t* out = static_cast<uint8_t*>(reply);
    std::memset(out, 0, length);
    std::memcpy(out, gInput, received < length ? received : length);
    gInput += received;
    gLeft -= received;
    if (received < sizeof(CHANHDR))
        return EPROTO;
    CHANHDR header;
    std::memcpy(&header, request, sizeof header);
    std::memcpy(out + 2, &header.Sequence, sizeof header.Sequence);
    const uint16_t command = static_cast<uint16_t>(header.Command | kChanReplyBit);
    std::memcpy(out + 4, &command, sizeof command);
    // A busy list answer is waited out for 2.5 s and asked once more: the wait
    // would take the fuzzer's time and the retry reads nothing new, so the
    // harness answers with a failure status instead.
    uint32_t status;
    std::memcpy(&status, out + 8, sizeof status);
    if (header.Command == MPIF::CMD::kLegacyBlobCommand && status == kListBusyStatus) {
        status = ~kListBusyStatus;
        std::memcpy(out + 8, &status, sizeof status);
    }
    uint16_t word;
    std::memcpy(&word, out, sizeof word);
    if (word > length)
        return ERANGE;
    if (received < word)
        return EPROTO;
    return 0;
}

int scriptedReset(HCHANNEL, uint32_t)
{
    return ENODEV;
}

int scriptedReplyWasSealed(HCHANNEL)
{
    return 1;
}

const MPIF::ChannelCalls kScripted = {scriptedExchange, scriptedReset, scriptedReplyWasSealed};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    MPIF::SetChannelCalls(&kScripted);
    gInput = data + 1;
    gLeft = size - 1;
    // A handle the scripted channel never looks at.
    static int handle;
    MPIF::Session session(reinterpret_cast<HCHANNEL>(&handle));
    switch (data[0] % 5) {
        case 0: {
            static const char kRequest[] =
                "GET /redfish/v1/Systems/1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
            qvsrv::Buffer reply;
            Zem::BLOB::Redfish(&session, kRequest, sizeof kRequest - 1, reply);
            break;
        }
        case 1: {
            Zem::BLOB::Info info;
            qvsrv::Buffer contents;
            Zem::BLOB::Read(&session, "kiv", "settings", contents, &info, nullptr);
            break;
        }
        case 2: {
            qvsrv::StringList names;
            Zem::BLOB::List(&session, "kiv", names);
            break;
        }
        case 3: {
            Zem::FirmwareVersion version;
            Zem::GetFirmwareVersion(&session, &version);
            Zem::GetSecurityState(&session);
            Zem::GetFirmwareVersionString(&session);
            Zem::GetPassString(&session);
            break;
        }
        default: {
            Zem::BLOB::Info info;
            uint32_t length = 0;
            Zem::BLOB::GetInfo(&session, "kiv", "settings", &info, &length);
            break;
        }
    }
    MPIF::SetChannelCalls(nullptr);
    return 0;
}
