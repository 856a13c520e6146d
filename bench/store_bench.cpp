// The BLOB store and the Redfish client against the simulator, counted in
// channel exchanges: BLOB data moves in pieces of at most 3820 bytes, and a
// Redfish call whose request fits one packet and whose reply fits the reply
// buffer uses no BLOB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benchsupport.h"
#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/mpifsession.h"
#include "commands/mpifwire.h"
#include "commands/zemblob.h"
#include "redfish/redfishclient.h"

KIV_BENCH_GOAL("piece_bytes", 1, 3820, "at most 3820 bytes of BLOB data per packet");
KIV_BENCH_GOAL("blob_ops_per_call", 0, 0, "a Redfish call that fits the packets uses no BLOB");

namespace {

const uint16_t kBlobCommand = 0x011C;

// The command layer's exchanges, counted on their way to the channel.
struct ExchangeCount {
    uint64_t exchanges = 0;
    uint64_t blobOps = 0;  // BLOB operations other than the Redfish one
    uint32_t largestPiece = 0;
};
ExchangeCount gCount;
MPIF::ChannelCalls gReal;

int countedExchange(HCHANNEL channel, const void* request, void* reply, uint32_t replyLength,
                    int32_t timeoutMs)
{
    const int r = gReal.exchange(channel, request, reply, replyLength, timeoutMs);
    const uint8_t* in = static_cast<const uint8_t*>(request);
    ++gCount.exchanges;
    if ((MPIF::GetU16(in, 4) & 0x7FFF) == kBlobCommand && in[8] != Zem::BLOB::kRedfish) {
        ++gCount.blobOps;
        uint32_t piece = 0;
        if (in[8] == Zem::BLOB::kWrite)
            piece = MPIF::GetU32(in, 128);
        else if (in[8] == Zem::BLOB::kRead && r == 0)
            piece = MPIF::GetU32(static_cast<const uint8_t*>(reply), 12);
        gCount.largestPiece = std::max(gCount.largestPiece, piece);
    }
    return r;
}

// An MPIF session over a channel in clear (security off, as the Production
// road has it) whose exchanges are counted.
class CountedSession {
public:
    explicit CountedSession(benchmark::State& state)
    {
        if (!std::getenv("MPSIM_CONTROL")) {
            state.SkipWithError("no simulator: run in tests/sandbox/run --with mpsim");
            return;
        }
        initialized_ = ChanInitialize() == 0;
        ChanDisableSecurity();
        gReal = MPIF::Calls();
        counted_ = gReal;
        counted_.exchange = countedExchange;
        MPIF::SetChannelCalls(&counted_);
        if (session.Create(0) != 0)
            state.SkipWithError("no channel");
        else
            ready = true;
    }
    ~CountedSession()
    {
        if (!initialized_)
            return;
        session.Close();
        MPIF::SetChannelCalls(nullptr);
        ChanTerminate();
    }
    static void reset() { gCount = ExchangeCount(); }

    MPIF::Session session;
    bool ready = false;

private:
    bool initialized_ = false;
    MPIF::ChannelCalls counted_;
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 13 + 5) % 256);
    return s;
}

void blobCounters(benchmark::State& state)
{
    state.counters["piece_bytes"] = gCount.largestPiece;
    state.counters["exchanges_per_op"] =
        benchmark::Counter(static_cast<double>(gCount.exchanges), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.range(0) * state.iterations());
}

void BM_BlobWrite(benchmark::State& state)
{
    CountedSession s(state);
    if (!s.ready)
        return;
    const std::string data = pattern(static_cast<size_t>(state.range(0)));
    const uint32_t length = static_cast<uint32_t>(data.size());
    Zem::BLOB::Delete(&s.session, "tmp", "BENCHWRITE", nullptr);
    if (Zem::BLOB::Create(&s.session, "tmp", "BENCHWRITE", nullptr, nullptr) != Zem::BLOB::kOk) {
        state.SkipWithError("create failed");
        return;
    }
    CountedSession::reset();
    for (auto _ : state) {
        if (Zem::BLOB::Write(&s.session, "tmp", "BENCHWRITE", data.data(), length, nullptr, nullptr) !=
            Zem::BLOB::kOk) {
            state.SkipWithError("write failed");
            break;
        }
    }
    blobCounters(state);
}
BENCHMARK(BM_BlobWrite)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void BM_BlobRead(benchmark::State& state)
{
    CountedSession s(state);
    if (!s.ready)
        return;
    const std::string data = pattern(static_cast<size_t>(state.range(0)));
    const uint32_t length = static_cast<uint32_t>(data.size());
    Zem::BLOB::Delete(&s.session, "tmp", "BENCHREAD", nullptr);
    if (Zem::BLOB::Create(&s.session, "tmp", "BENCHREAD", nullptr, nullptr) != Zem::BLOB::kOk ||
        Zem::BLOB::Write(&s.session, "tmp", "BENCHREAD", data.data(), length, nullptr, nullptr) !=
            Zem::BLOB::kOk) {
        state.SkipWithError("the BLOB cannot be stored");
        return;
    }
    CountedSession::reset();
    for (auto _ : state) {
        qvsrv::Buffer read;
        if (Zem::BLOB::Read(&s.session, "tmp", "BENCHREAD", read, nullptr, nullptr) != Zem::BLOB::kOk ||
            read.Length() != length || std::memcmp(read.Data(), data.data(), length) != 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
    blobCounters(state);
}
BENCHMARK(BM_BlobRead)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

// GET of a resource: argument 0 the small system resource (request and reply
// inline), else a resource of that many bytes made first (reply in a BLOB).
void BM_RedfishGet(benchmark::State& state)
{
    CountedSession s(state);
    if (!s.ready)
        return;
    redfish::Client client;
    redfish::Response reply;
    if (client.UseLocalServer(&s.session) != 0 || client.Login("", "") != 0) {
        state.SkipWithError("no Redfish session");
        return;
    }
    std::string uri = "/redfish/v1/Systems/1/";
    if (state.range(0) > 0) {
        const std::string body =
            R"({"Name": "bench", "Oem": {"Filler": ")" + std::string(state.range(0), 'x') + R"("}})";
        if (client.Transaction("POST", "/redfish/v1/Systems/", nullptr, body.data(),
                               static_cast<uint32_t>(body.size()), &reply) != 0 ||
            reply.statusCode != 201) {
            state.SkipWithError("the large resource cannot be made");
            return;
        }
        uri = reply.headers.get("Location").c_str();
    }
    CountedSession::reset();
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (client.Transaction("GET", uri.c_str(), nullptr, nullptr, 0, &reply) != 0 ||
            reply.statusCode != 200) {
            state.SkipWithError("GET failed");
            break;
        }
        bytes += reply.body.Length();
    }
    const char* name = state.range(0) > 0 ? "blob_ops_per_large_call" : "blob_ops_per_call";
    state.counters[name] =
        benchmark::Counter(static_cast<double>(gCount.blobOps), benchmark::Counter::kAvgIterations);
    state.counters["exchanges_per_call"] =
        benchmark::Counter(static_cast<double>(gCount.exchanges), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    client.Logout();
}
BENCHMARK(BM_RedfishGet)->ArgName("bytes")->Arg(0)->Arg(16 << 10)->UseRealTime();

}  // namespace
