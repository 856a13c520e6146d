// The CHAN channel against the simulator: one request and its reply, in
// clear and sealed. A secured channel carries its buffers from creation, so an
// exchange allocates nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "benchsupport.h"
#include "channel/chan.h"
#include "channel/chansec.h"
#include "crypto/credentials.h"

KIV_BENCH_GOAL("allocs_per_exchange", 0, 0, "a channel exchange allocates nothing");

namespace {

const uint16_t kLivenessCommand = 0x0124;  // 24-byte reply; sealed on a secured channel

void BM_ChannelExchange(benchmark::State& state)
{
    const bool sealed = state.range(0) != 0;
    if (!std::getenv("MPSIM_CONTROL")) {
        state.SkipWithError("no simulator: run in tests/sandbox/run --with mpsim");
        return;
    }
    ChanInitialize();
    if (sealed) {
        CREDENTIALS credentials = {};
        credentials.CredentialType = CREDENTIAL_USER_PASSWORD;
        credentials.User.pszUserName = const_cast<char*>("Administrator");
        credentials.User.pszPassword = const_cast<char*>("kiv-sim-password");
        ChanUseCredentials(&credentials);
    } else {
        ChanDisableSecurity();
    }
    HCHANNEL channel = nullptr;
    uint8_t request[8];
    uint8_t reply[24];
    uint16_t sequence = 0x0500;
    auto exchange = [&] {
        CHANHDR header = {sizeof request, ++sequence, kLivenessCommand, kChanServiceZem, 0};
        std::memcpy(request, &header, sizeof header);
        return ChanPacketExchange(channel, request, reply, sizeof reply, 5000);
    };
    // The first exchange prepares the channel (agreement and login when sealed).
    uint8_t session[32];
    uint32_t sessionLength = sizeof session;
    if (ChanCreate(&channel) != 0 || exchange() != 0) {
        state.SkipWithError("the channel does not exchange");
    } else if (sealed && ChanGetSessionKey(channel, session, &sessionLength) != 0) {
        state.SkipWithError("the channel is not secured");
    } else {
        const uint64_t allocations = kivbench::allocationCount();
        for (auto _ : state) {
            if (exchange() != 0) {
                state.SkipWithError("exchange failed");
                break;
            }
        }
        state.counters["allocs_per_exchange"] =
            benchmark::Counter(static_cast<double>(kivbench::allocationCount() - allocations),
                               benchmark::Counter::kAvgIterations);
        state.SetItemsProcessed(state.iterations());
    }
    if (channel)
        ChanClose(channel);
    ChanTerminate();
}
BENCHMARK(BM_ChannelExchange)->ArgName("sealed")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
