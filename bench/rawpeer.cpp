/*
 * Client and peer run in lockstep with one packet in flight, and the time of the whole loop is
 * divided by the count; a failed exchange ends the loop and gives 0.
 */
#include "rawpeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace kivbench {

namespace {

const uint32_t kPacketRoom = 4096;

void answer(int fd, uint32_t replySize, uint64_t count)
{
    std::vector<uint8_t> request(kPacketRoom);
    std::vector<uint8_t> reply(replySize, 0x5A);
    for (uint64_t i = 0; i < count; ++i) {
        // 0 means the client's end was closed. An empty packet reads the same way, so both sizes
        // must be above 0.
        if (recv(fd, request.data(), request.size(), 0) <= 0)
            return;
        if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
            return;
    }
}

}  // namespace

double rawExchangeNs(uint32_t requestSize, uint32_t replySize, uint64_t count)
{
    int pair[2];
    if (count == 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    std::thread peer(answer, pair[1], replySize, count);
    std::vector<uint8_t> request(requestSize, 0xA5);
    std::vector<uint8_t> reply(kPacketRoom);
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < count && !failed; ++i) {
        struct pollfd p = {pair[0], POLLIN, 0};
        // A failed send skips the wait, and a reply that takes over 5 seconds counts as a failure
        // instead of hanging the run.
        failed = send(pair[0], request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 ||
                 poll(&p, 1, 5000) != 1 || recv(pair[0], reply.data(), reply.size(), MSG_DONTWAIT) <= 0;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    close(pair[0]);  // ends the peer if it still waits
    peer.join();
    // Closed only after the join, since the peer uses this descriptor until it returns.
    close(pair[1]);
    if (failed)
        return 0;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
           static_cast<double>(count);
}

}  // namespace kivbench
