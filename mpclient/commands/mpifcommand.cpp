/*
 * Runs one command over a session. The constructor zeroes the buffers and writes the packet
 * header, Execute sends the request through Session::Transact and may reset the channel for one
 * more try, and ProcessResponse takes the status from the reply. The transaction's errno number
 * and the processor's status word are kept apart, and success needs both to be 0.
 */
#include "commands/mpifcommand.h"

#include <cerrno>
#include <cstring>

#include "base/debuglog.h"
#include "commands/mpifwire.h"

namespace MPIF {

namespace {
const uint32_t kResetSeconds = 60;
// The status word sits at offset 8: a reply needs 12 bytes to carry it.
const uint32_t kStatusReplySize = 12;
}  // namespace

// Any result outside this set makes Execute reset the channel if the command allows it; a result
// listed here is final at once.
bool IsAnswer(int result)
{
    return result == 0 || result == ENOEXEC || result == EACCES || result == ENODEV;
}

COMMAND::COMMAND(Session* session, uint8_t* request, uint16_t requestSize, uint16_t command, uint8_t* reply,
                 int32_t replyLength, int32_t receiveTimeout, bool replyHasStatus, bool resetAndRetry)
    : session_(session),
      replyLength_(replyLength),
      request_(request),
      reply_(reply),
      transactionResult_(EILSEQ),
      commandStatus_(0),
      receiveTimeout_(receiveTimeout),
      replyHasStatus_(replyHasStatus),
      resetAndRetry_(resetAndRetry)
{
    // The buffers are members of the derived class, which is constructed after this; they have no
    // initialiser, so what is written here survives.
    std::memset(request_, 0, requestSize);
    std::memset(reply_, 0, static_cast<size_t>(replyLength));
    // The sequence number is left to Transact, which stamps a new one at each send, the retry
    // included.
    CHANHDR header = {requestSize, 0, command, kChanServiceZem, 0};
    std::memcpy(request_, &header, sizeof header);
}

COMMAND::~COMMAND() {}

uint16_t COMMAND::RequestSize() const
{
    return GetU16(request_, 0);
}

uint32_t COMMAND::ReplySize() const
{
    return GetU16(reply_, 0) & kChanSizeMask;
}

void COMMAND::ClearPayload()
{
    std::memset(request_ + sizeof(CHANHDR), 0, RequestSize() - sizeof(CHANHDR));
}

void COMMAND::ProcessResponse()
{
    if (replyHasStatus_)
        commandStatus_ = GetU32(reply_, 8);
}

bool COMMAND::Execute(Session* session, int32_t timeoutMs)
{
    if (!session || !request_ || !reply_ || replyLength_ < 8 || timeoutMs < 0) {
        transactionResult_ = EINVAL;
        return false;
    }
    if (!session->channel) {
        transactionResult_ = EILSEQ;
        return false;
    }
    if (timeoutMs == 0)
        timeoutMs = receiveTimeout_;
    const uint32_t length = static_cast<uint32_t>(replyLength_);
    int r = session->Transact(request_, reply_, length, timeoutMs);
    if (!IsAnswer(r) && resetAndRetry_) {
        // If the reset fails, r keeps the first attempt's error while lastResult holds the
        // reset's.
        session->lastResult = Calls().resetAndVerify(session->channel, kResetSeconds);
        if (session->lastResult == 0)
            r = session->Transact(request_, reply_, length, receiveTimeout_);
    }
    // A reply of only 8 bytes would not fill offset 8, and the zero left there by the constructor
    // would pass for success.
    if (r == 0 && replyHasStatus_ && ReplySize() < kStatusReplySize) {
        QVSRV_DEBUG(DBG_ERROR, "MPIF::COMMAND: Reply too short for its status (%lu bytes)\n",
                    static_cast<unsigned long>(ReplySize()));
        r = EPROTO;
        session->lastResult = r;
    }
    transactionResult_ = r;
    if (r == 0) {
        commandStatus_ = 0;
        ProcessResponse();
    }
    return transactionResult_ == 0 && commandStatus_ == 0;
}

bool COMMAND::Execute(int32_t timeoutMs)
{
    return Execute(session_, timeoutMs);
}

void COMMAND::ReportFailure(const char* operation) const
{
    // The transaction is tested first because a failed one leaves commandStatus_ as an earlier run
    // set it.
    if (transactionResult_ != 0 || commandStatus_ == 0)
        QVSRV_DEBUG(DBG_ERROR, "%s: %s failed (%lu)\n", operation, "Transaction",
                    static_cast<unsigned long>(static_cast<uint32_t>(transactionResult_)));
    else
        QVSRV_DEBUG(DBG_ERROR, "%s: %s failed (%lu)\n", operation, "Command",
                    static_cast<unsigned long>(commandStatus_));
}

}  // namespace MPIF
