// The floor a channel exchange is measured against: a peer thread answering
// each packet at once over a SOCK_SEQPACKET socket pair, with the driver's
// system calls on the client's side (send, poll, receive) and nothing else.
#pragma once

#include <cstdint>

namespace kivbench {

// Nanoseconds per exchange of count requests of requestSize bytes, each
// answered with replySize bytes; 0 when the pair cannot be made.
double rawExchangeNs(uint32_t requestSize, uint32_t replySize, uint64_t count);

}  // namespace kivbench
