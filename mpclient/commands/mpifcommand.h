// MPIF::COMMAND: one management-processor command with its request packet and
// reply buffer, one transaction with one reset-and-retry, and the reply's
// status word.
#pragma once

#include <cstdint>

#include "commands/mpifsession.h"

namespace MPIF {

class COMMAND {
public:
    virtual ~COMMAND();
    // Takes the reply's status word when the reply carries one.
    virtual void ProcessResponse();

    // True when the transaction succeeded and the command status is 0; a
    // time-out of 0 is the command's own receive time-out.
    bool Execute(Session* session, int32_t timeoutMs);
    bool Execute(int32_t timeoutMs = 0);

    // Clears the payload; the header keeps its size and command.
    void ClearPayload();
    // Logs "<operation>: Transaction|Command failed (<value>)".
    void ReportFailure(const char* operation) const;

    uint8_t* Request() { return request_; }
    const uint8_t* Reply() const { return reply_; }
    int32_t ReplyLength() const { return replyLength_; }
    uint16_t RequestSize() const;
    // Bytes of the received reply as its size word gives them.
    uint32_t ReplySize() const;
    int32_t TransactionResult() const { return transactionResult_; }
    uint32_t CommandStatus() const { return commandStatus_; }
    void ClearCommandStatus() { commandStatus_ = 0; }
    Session* GetSession() const { return session_; }
    void SetSession(Session* session) { session_ = session; }
    int32_t ReceiveTimeout() const { return receiveTimeout_; }

protected:
    COMMAND(Session* session, uint8_t* request, uint16_t requestSize, uint16_t command, uint8_t* reply,
            int32_t replyLength, int32_t receiveTimeout, bool replyHasStatus, bool resetAndRetry);

private:
    Session* session_;
    int32_t replyLength_;
    uint8_t* request_;
    uint8_t* reply_;
    int32_t transactionResult_;
    uint32_t commandStatus_;
    int32_t receiveTimeout_;
    bool replyHasStatus_;
    bool resetAndRetry_;
};

// Results that are answers of the processor, not signs of a broken channel.
bool IsAnswer(int result);

}  // namespace MPIF
