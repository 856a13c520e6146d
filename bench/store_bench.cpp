// The BLOB store, the repository transfer and the Redfish client against the
// simulator, counted in channel exchanges: BLOB data moves in pieces of at
// most 3820 bytes, a piece costs the same whatever the transfer's size, and a
// Redfish call whose request fits one packet and whose reply fits the reply
// buffer uses no BLOB. Transfers report their time per exchange as a ratio
// to a raw peer answering the same packets, measured in the same run.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "benchsupport.h"
#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/mpifsession.h"
#include "commands/mpifwire.h"
#include "commands/zemblob.h"
#include "commands/zemrepository.h"
#include "rawpeer.h"
#include "redfish/redfishclient.h"

KIV_BENCH_GOAL("piece_bytes", 1, 3820, "at most 3820 bytes of BLOB data per packet");
KIV_BENCH_GOAL("blob_ops_per_call", 0, 0, "a Redfish call that fits the packets uses no BLOB");
KIV_BENCH_GOAL("exchange_16m_vs_64k", 0, 1.5,
               "an exchange of a 16 MiB transfer takes at most 1.5 times one of a 64 KiB transfer");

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

const uint32_t k64KiB = 64 << 10;
const uint32_t k16MiB = 16 << 20;

// The packets of one piece of a transfer, for the raw reference.
struct Piece {
    uint32_t request;
    uint32_t reply;
};
const Piece kWritePiece = {4016, 16};             // the request carries the data
const Piece kReadPiece = {4016, 16 + 3820};       // the reply carries it
const Piece kRepositoryPiece = {152, 40 + 2048};  // 2048 bytes a piece

// One transfer of a size, and what it needs first (not timed); false when it failed.
using Transfer = std::function<bool(uint32_t size)>;

double nanoseconds(std::chrono::steady_clock::duration d)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Nanoseconds per exchange of transfers of a size, over at least 300 ms.
double exchangeNs(const Transfer& transfer, uint32_t size)
{
    CountedSession::reset();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(300)) {
        if (!transfer(size))
            return 0;
        elapsed = std::chrono::steady_clock::now() - start;
    }
    return gCount.exchanges ? nanoseconds(elapsed) / static_cast<double>(gCount.exchanges) : 0;
}

// Runs the transfer of the benchmark's size and reports the exchanges per
// transfer, the time per exchange and its ratio to the raw reference of the
// same packets measured now; at 16 MiB also its ratio to the time per
// exchange of 64 KiB transfers measured just before and just after (their
// mean, so that a change of the machine's load weighs on both sides).
void runTransfer(benchmark::State& state, const Piece& piece, const Transfer& prepare,
                 const Transfer& transfer)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    if (!prepare(size)) {
        state.SkipWithError("the transfer cannot be prepared");
        return;
    }
    double small = 0;
    if (size == k16MiB && (!prepare(k64KiB) || (small = exchangeNs(transfer, k64KiB)) == 0)) {
        state.SkipWithError("the 64 KiB transfer failed");
        return;
    }
    CountedSession::reset();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!transfer(size)) {
            state.SkipWithError("transfer failed");
            return;
        }
    }
    const double elapsed = nanoseconds(std::chrono::steady_clock::now() - start);
    const ExchangeCount counted = gCount;
    if (small > 0) {
        const double after = exchangeNs(transfer, k64KiB);
        if (after == 0) {
            state.SkipWithError("the 64 KiB transfer failed");
            return;
        }
        small = (small + after) / 2;
    }
    const double perExchange = elapsed / static_cast<double>(std::max<uint64_t>(counted.exchanges, 1));
    const uint64_t rawCount = std::min<uint64_t>(std::max<uint64_t>(counted.exchanges, 2000), 20000);
    const double raw = kivbench::rawExchangeNs(piece.request, piece.reply, rawCount);
    if (counted.largestPiece)
        state.counters["piece_bytes"] = counted.largestPiece;
    state.counters["exchanges_per_op"] =
        benchmark::Counter(static_cast<double>(counted.exchanges), benchmark::Counter::kAvgIterations);
    state.counters["exchange_us"] = perExchange / 1000;
    if (raw > 0)
        state.counters["ratio_to_raw"] = perExchange / raw;
    if (small > 0)
        state.counters["exchange_16m_vs_64k"] = perExchange / small;
    state.SetBytesProcessed(state.range(0) * state.iterations());
}

const std::string& data(uint32_t size)
{
    static std::map<uint32_t, std::string> made;
    std::string& d = made[size];
    if (d.size() != size)
        d = pattern(size);
    return d;
}

std::string key(const char* base, uint32_t size)
{
    return base + std::to_string(size);
}

// A new empty BLOB (any earlier one deleted).
bool createBlob(MPIF::Session* session, const std::string& name)
{
    Zem::BLOB::Delete(session, "tmp", name.c_str(), nullptr);
    return Zem::BLOB::Create(session, "tmp", name.c_str(), nullptr, nullptr) == Zem::BLOB::kOk;
}

void BM_BlobWrite(benchmark::State& state)
{
    CountedSession s(state);
    if (!s.ready)
        return;
    // Each size writes its own BLOB again and again.
    runTransfer(
        state, kWritePiece, [&](uint32_t size) { return createBlob(&s.session, key("BENCHWRITE", size)); },
        [&](uint32_t size) {
            return Zem::BLOB::Write(&s.session, "tmp", key("BENCHWRITE", size).c_str(), data(size).data(),
                                    size, nullptr, nullptr) == Zem::BLOB::kOk;
        });
}
BENCHMARK(BM_BlobWrite)->Arg(k64KiB)->Arg(1 << 20)->Arg(k16MiB)->UseRealTime();

void BM_BlobRead(benchmark::State& state)
{
    CountedSession s(state);
    if (!s.ready)
        return;
    runTransfer(
        state, kReadPiece,
        [&](uint32_t size) {
            const std::string name = key("BENCHREAD", size);
            return createBlob(&s.session, name) &&
                   Zem::BLOB::Write(&s.session, "tmp", name.c_str(), data(size).data(), size, nullptr,
                                    nullptr) == Zem::BLOB::kOk;
        },
        [&](uint32_t size) {
            qvsrv::Buffer read;
            return Zem::BLOB::Read(&s.session, "tmp", key("BENCHREAD", size).c_str(), read, nullptr,
                                   nullptr) == Zem::BLOB::kOk &&
                   read.Length() == size && std::memcmp(read.Data(), data(size).data(), size) == 0;
        });
}
BENCHMARK(BM_BlobRead)->Arg(k64KiB)->Arg(1 << 20)->Arg(k16MiB)->UseRealTime();

// A file of the processor's repository, downloaded to a local file.
void BM_RepositoryDownload(benchmark::State& state)
{
    CountedSession s(state);
    if (!s.ready)
        return;
    kivbench::TempDir dir;
    const std::string local = dir.file("download");
    runTransfer(
        state, kRepositoryPiece,
        [&](uint32_t size) {
            return kivbench::simCommand(R"({"cmd":"set","path":"repository.files.)" + key("BENCHFILE", size) +
                                        R"(","value":{"size":)" + std::to_string(size) + "}}");
        },
        [&](uint32_t size) {
            struct stat st;
            return Zem::GetFileFromRepo(&s.session, key("BENCHFILE", size).c_str(), local.c_str()) == 0 &&
                   stat(local.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(size);
        });
}
BENCHMARK(BM_RepositoryDownload)->Arg(k64KiB)->Arg(1 << 20)->Arg(k16MiB)->UseRealTime();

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
