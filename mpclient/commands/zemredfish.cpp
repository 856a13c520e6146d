// The Redfish tunnel of the BLOB store: one HTTP request text in the packet
// or in a request BLOB, the reply text in the packet or in a response BLOB.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "commands/mpifsession.h"
#include "commands/mpifwire.h"
#include "commands/zemblob.h"
#include "commands/zemblobprivate.h"

namespace Zem {
namespace BLOB {

namespace {
const int32_t kRedfishTimeoutMs = 60000;
// Values of the word at offset 12. In the request it tells where the request text is, and in the
// reply where the reply text is; the two are independent.
const uint32_t kPlacementPacket = 0;
const uint32_t kPlacementBlob = 1;
// The inline text follows its length word at 16. With this offset the two limits fill 20 + 4060 =
// 4080 and 20 + 4076 = 4096 bytes.
const uint32_t kReplyTextOffset = 20;
}  // namespace

// The 31 letters and the zero exactly fill the 32-byte key fields, so PutText cuts nothing and the
// name sent equals the one used later to read or delete the BLOB.
void MakeKey(char key[32])
{
    for (int i = 0; i < 31; ++i)
        key[i] = static_cast<char>('A' + std::rand() % 26);
    key[31] = '\0';
}

uint32_t InlineReplyLimit(HCHANNEL channel)
{
    // A sealed reply opens to at most 4080 bytes. Whether it came sealed is
    // the channel's to say: it knows once it has received the reply.
    return channel && MPIF::Calls().replyWasSealed(channel) ? kMaxSealedInlineReply : kMaxInlineReply;
}

// Runs in three stages: place the request, execute and fetch the reply, then delete the BLOBs that
// may exist. Failures after the argument check set result and fall through instead of returning,
// so the deletes at the end are still reached.
uint32_t Redfish(MPIF::Session* session, const void* request, uint32_t length, qvsrv::Buffer& reply)
{
    if (!request || length == 0 || !session)
        return kInvalidArgument;
    reply.Resize(0);

    char responseKey[32];
    char requestKey[32] = {};
    MakeKey(responseKey);
    MPIF::CMD::BLOB command(session);
    command.ClearPayload();
    uint8_t* packet = command.Request();
    packet[8] = kRedfish;
    MPIF::PutText(packet, 16, 16, kVolatileNamespace);
    // The response key is sent even for short requests, because the processor's answer decides
    // whether the reply comes inline or in a BLOB.
    MPIF::PutText(packet, 32, 32, responseKey);

    bool requestBlob = false;
    bool responseBlob = false;
    uint32_t result = kOk;
    // 3820 bytes still go inline at 68; 3821 bytes need a request BLOB.
    if (length <= kMaxInlineRequest) {
        MPIF::PutU32(packet, 12, kPlacementPacket);
        MPIF::PutU32(packet, 64, length);
        std::memcpy(packet + 68, request, length);
    } else {
        MakeKey(requestKey);
        QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Redfish: Creating request data BLOB: %s\n", requestKey);
        result = Create(session, kVolatileNamespace, requestKey, nullptr, nullptr);
        if (result != kOk) {
            QVSRV_DEBUG(DBG_ERROR, "Zem::BLOB::Redfish: Can't create request data BLOB\n");
        } else {
            // Set before the write, so a BLOB that was created but not filled is deleted too.
            requestBlob = true;
            result = Write(session, kVolatileNamespace, requestKey, request, length, nullptr, nullptr);
            if (result != kOk)
                QVSRV_DEBUG(DBG_ERROR, "Zem::BLOB::Redfish: Can't write request data BLOB\n");
        }
        MPIF::PutU32(packet, 12, kPlacementBlob);
        MPIF::PutText(packet, 68, 16, kVolatileNamespace);
        MPIF::PutText(packet, 84, 32, requestKey);
    }

    // If the request BLOB could not be made or written, the command is not sent and only the
    // clean-up remains.
    if (result == kOk) {
        QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Redfish: Sending request to Zem\n");
        bool done = command.Execute(kRedfishTimeoutMs);
        // The processor makes the response BLOB only when it took the request.
        responseBlob = command.TransactionResult() == 0;
        result = Outcome(command, "Zem::BLOB::Redfish", done);
        if (done) {
            const uint8_t* answer = command.Reply();
            if (MPIF::GetU32(answer, 12) == kPlacementPacket) {
                // The reply was inline, so there is no response BLOB to delete.
                responseBlob = false;
                uint32_t textLength = MPIF::GetU32(answer, 16);
                uint32_t size = command.ReplySize();
                // Guards the unsigned subtraction: a reply of 20 bytes or fewer leaves no room
                // instead of a huge value. A reply of 120 bytes leaves room for 100.
                uint32_t room = size > kReplyTextOffset ? size - kReplyTextOffset : 0;
                // Asked before the deletes below, since the answer concerns the last reply the
                // channel received and each further command brings a new one.
                uint32_t limit = InlineReplyLimit(session->channel);
                if (textLength > limit || textLength > room) {
                    result = BadReply(session, "Zem::BLOB::Redfish", "Invalid response length");
                } else {
                    reply.Assign(answer + kReplyTextOffset, textLength);
                }
            } else {
                result = Read(session, kVolatileNamespace, responseKey, reply, nullptr, nullptr);
                if (result != kOk) {
                    QVSRV_DEBUG(DBG_ERROR, "Zem::BLOB::Redfish: Can't read response data BLOB\n");
                    // Read may have left a partly filled buffer, so it is emptied to keep a failed
                    // call from returning half a reply.
                    reply.Resize(0);
                }
            }
            if (result == kOk)
                QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Redfish: Received %lu byte response\n",
                            static_cast<unsigned long>(reply.Length()));
        }
    }

    // The deletes do not change what the caller sees of the request itself.
    int32_t lastResult = session->lastResult;
    // A failed delete is only logged; result still tells how the request went.
    if (requestBlob && Delete(session, kVolatileNamespace, requestKey, nullptr) != kOk)
        QVSRV_DEBUG(DBG_ERROR, "Zem::BLOB::Redfish: Can't delete request data BLOB\n");
    if (responseBlob && Delete(session, kVolatileNamespace, responseKey, nullptr) != kOk)
        QVSRV_DEBUG(DBG_ERROR, "Zem::BLOB::Redfish: Can't delete response data BLOB\n");
    session->lastResult = lastResult;
    return result;
}

}  // namespace BLOB
}  // namespace Zem
