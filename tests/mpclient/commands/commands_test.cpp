// The command layer against scripted channel results: sequence numbers, the
// reset-and-retry rule, reply status words, the status queries' fields and
// the inline Redfish reply limits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/mpifcommands.h"
#include "commands/mpifsession.h"
#include "commands/zemblob.h"
#include "commands/zemstatus.h"
#include "support/testsupport.h"

namespace {

// Exchanges answer with the queued results (0 past the end); a successful one
// fills the reply through `answer`, or with a full-size reply of status 0.
struct Script {
    // Indexed by the number of the exchange: with {ETIMEDOUT} the first exchange fails and the
    // second succeeds. The reset results are indexed by the number of resets in the same way.
    std::vector<int> results;
    std::vector<int> resetResults;
    // Runs only for an exchange that succeeds, after the default reply is in place, and may
    // overwrite any of it, the header included.
    std::function<void(const uint8_t* request, uint8_t* reply, uint32_t length)> answer;
    std::vector<std::vector<uint8_t>> requests;
    std::vector<int32_t> timeouts;
    std::vector<uint32_t> resetSeconds;
    bool sealed = false;  // what the channel says of the last reply
};
// The channel calls are plain functions without a context argument, so they reach the running
// test's script through this pointer. Tests assign a new Script to the same object, which keeps
// the pointer valid.
Script* gScript = nullptr;

// Copies bytewise because some fields are not aligned, for example the date word at offset 18.
void putU32(uint8_t* p, size_t offset, uint32_t v)
{
    std::memcpy(p + offset, &v, 4);
}

// Records the request before choosing the result, so failed exchanges are counted too. On success
// it builds a reply the command layer accepts: zeroed, hence with status 0, and with the request's
// own header, so that the sequence number agrees.
int scriptedExchange(HCHANNEL, const void* request, void* reply, uint32_t length, int32_t timeoutMs)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(request);
    uint16_t size;
    std::memcpy(&size, bytes, 2);
    // The low 14 bits of the first word are the packet's length and the upper two are not part of
    // it. Only that many bytes are copied.
    gScript->requests.emplace_back(bytes, bytes + (size & 0x3FFF));
    gScript->timeouts.push_back(timeoutMs);
    // The request is already stored, so the index of this exchange is the size less one.
    size_t n = gScript->requests.size() - 1;
    int r = n < gScript->results.size() ? gScript->results[n] : 0;
    if (r == 0) {
        uint8_t* out = static_cast<uint8_t*>(reply);
        std::memset(out, 0, length);
        CHANHDR h;
        std::memcpy(&h, bytes, sizeof h);
        h.Size = static_cast<uint16_t>(length);
        // The high bit marks the reply: a request 0x0002 is answered with 0x8002.
        h.Command |= 0x8000;
        std::memcpy(out, &h, sizeof h);
        if (gScript->answer)
            gScript->answer(bytes, out, length);
    }
    return r;
}

int scriptedReset(HCHANNEL, uint32_t seconds)
{
    // Taken before the push, so the first reset has index 0.
    size_t n = gScript->resetSeconds.size();
    gScript->resetSeconds.push_back(seconds);
    return n < gScript->resetResults.size() ? gScript->resetResults[n] : 0;
}

int scriptedReplyWasSealed(HCHANNEL)
{
    return gScript->sealed ? 1 : 0;
}

const MPIF::ChannelCalls kScripted = {scriptedExchange, scriptedReset, scriptedReplyWasSealed};

// The session is created on the normal channel calls and the scripted ones are put in afterwards,
// so the script sees just the test's own commands. TearDown goes the other way round: the normal
// calls are back before the pointer is cleared, and no scripted function can run without a script.
class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ChanInitialize(), 0);
        ChanDisableSecurity();  // as in Production, where the REST client switches it off
        ASSERT_EQ(session.Create(0), 0);
        gScript = &script;
        MPIF::SetChannelCalls(&kScripted);
    }
    void TearDown() override
    {
        MPIF::SetChannelCalls(nullptr);
        gScript = nullptr;
        session.Close();
        ChanTerminate();
    }
    Script script;
    MPIF::Session session;
};

// The counter belongs to the process and may stand anywhere when this test begins, so the loop
// first walks to the top. Its limit of 0x20000 steps is about twice the range and ends the test if
// 0xFFFE is not reached. The values 0 and 0xFFFF are left out.
TEST(MpifSequence, RunsFromOneTo0xFFFEAndWraps)
{
    uint16_t s = MPIF::NextSequence();
    for (int i = 0; i < 0x20000 && s != 0xFFFE; ++i) {
        ASSERT_NE(s, 0);
        ASSERT_NE(s, 0xFFFF);
        s = MPIF::NextSequence();
    }
    ASSERT_EQ(s, 0xFFFE);
    EXPECT_EQ(MPIF::NextSequence(), 1);
    EXPECT_EQ(MPIF::NextSequence(), 2);
}

// Each case queues one failure, so a repeat finds the queue used up and succeeds. A retried
// command thus reports 0 and two requests with one reset of 60 seconds between them; the others
// keep their error and send one request.
TEST_F(Commands, ResetAndRetryForEveryFailureButTheProcessorsAnswers)
{
    struct Case {
        int result;
        bool retried;
    } cases[] = {{EAGAIN, true}, {EPIPE, true},    {ERANGE, true},  {EPROTO, true}, {ETIMEDOUT, true},
                 {EIO, true},    {ENOEXEC, false}, {EACCES, false}, {ENODEV, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        script = Script();
        script.results = {c.result};
        MPIF::CMD::BLOB command(&session);
        EXPECT_EQ(command.Execute(5000), c.retried);
        EXPECT_EQ(command.TransactionResult(), c.retried ? 0 : c.result);
        ASSERT_EQ(script.requests.size(), c.retried ? 2u : 1u);
        EXPECT_EQ(script.resetSeconds, c.retried ? std::vector<uint32_t>{60} : std::vector<uint32_t>{});
        if (c.retried) {
            EXPECT_EQ(script.timeouts, (std::vector<int32_t>{5000, 30000}))
                << "the repeat uses the own time-out";
            EXPECT_NE(script.requests[0][2] | script.requests[0][3] << 8,
                      script.requests[1][2] | script.requests[1][3] << 8)
                << "a fresh sequence number";
        }
    }

    // The file transfer never repairs the channel; a reset that fails ends it.
    script = Script();
    // The same time-out that made the BLOB command reset and repeat ends this one after a single
    // request.
    script.results = {ETIMEDOUT};
    MPIF::CMD::GetOEM transfer(&session);
    EXPECT_FALSE(transfer.Execute(0));
    EXPECT_EQ(transfer.TransactionResult(), ETIMEDOUT);
    EXPECT_EQ(script.requests.size(), 1u);
    EXPECT_TRUE(script.resetSeconds.empty());

    script = Script();
    script.results = {EPIPE};
    // The command keeps the error of its own exchange, EPIPE, while the session's last result
    // tells why the reset failed.
    script.resetResults = {EACCES};
    MPIF::CMD::GetStatus status(&session);
    EXPECT_FALSE(status.Execute(0));
    EXPECT_EQ(status.TransactionResult(), EPIPE);
    EXPECT_EQ(session.lastResult, EACCES);
    EXPECT_EQ(script.requests.size(), 1u);
}

// Covers uses that fail before anything is sent, then the two kinds of failure the log tells
// apart: a status in a reply and a transaction that did not succeed.
TEST_F(Commands, BadUseStatusWordsAndTheFailureReport)
{
    kivtest::TempDir dir;
    std::string log = dir.file("debug.log");
    DebugLogInitialize(nullptr, log.c_str(), nullptr);

    // A session that was not created gives EILSEQ, while a null session gives EINVAL. Together
    // with the negative time-out, none of these attempts reaches the script.
    MPIF::Session empty;
    MPIF::CMD::BLOB command(&empty);
    EXPECT_EQ(command.TransactionResult(), EILSEQ) << "before any transaction";
    EXPECT_FALSE(command.Execute(0));
    EXPECT_EQ(command.TransactionResult(), EILSEQ);
    EXPECT_FALSE(command.Execute(nullptr, 0));
    EXPECT_EQ(command.TransactionResult(), EINVAL);
    EXPECT_FALSE(MPIF::CMD::BLOB(&session).Execute(-1));
    EXPECT_TRUE(script.requests.empty());

    script.answer = [](const uint8_t*, uint8_t* reply, uint32_t) { putU32(reply, 8, 5); };
    EXPECT_EQ(Zem::BLOB::Delete(&session, "tmp", "k", nullptr), 5u);
    script = Script();
    // Two results are needed, since the first time-out is followed by a reset and a repeat. The
    // log shows it as 110, the value of ETIMEDOUT on Linux.
    script.results = {ETIMEDOUT, ETIMEDOUT};
    EXPECT_EQ(Zem::BLOB::Delete(&session, "tmp", "k", nullptr), Zem::BLOB::kTransactionFailed);
    EXPECT_EQ(Zem::BLOB::Delete(nullptr, "tmp", "k", nullptr), Zem::BLOB::kInvalidArgument);
    EXPECT_EQ(Zem::BLOB::Delete(&session, "", "k", nullptr), Zem::BLOB::kInvalidArgument);
    DebugLogInitialize(nullptr, "", nullptr);

    std::string text = kivtest::readFile(log);
    EXPECT_NE(text.find("Zem::BLOB::Delete: Command failed (5)"), std::string::npos) << text;
    EXPECT_NE(text.find("Zem::BLOB::Delete: Transaction failed (110)"), std::string::npos) << text;

    // 100, 101 and 212 are translated, while 150 and 7 stand for the statuses that pass through as
    // they are.
    struct Translation {
        uint32_t status, result;
    } translations[] = {{100, 1}, {101, 6}, {212, 12}, {150, 150}, {7, 7}};
    for (const Translation& t : translations)
        EXPECT_EQ(Zem::BLOB::ResultOfStatus(t.status), t.result) << t.status;
}

TEST_F(Commands, StatusQueriesReadTheReplyFields)
{
    struct Reply {
        uint8_t kind, number, security, major, minor;
        uint32_t date;  // upper 16 bits of the date word
    } reply = {};
    // The struct is captured by reference, so each later assignment to it changes the next answer
    // without a new lambda.
    script.answer = [&reply](const uint8_t* request, uint8_t* out, uint32_t) {
        uint16_t command;
        std::memcpy(&command, request + 4, 2);
        ASSERT_EQ(command, 0x0002);
        // The minor number lies below the major one: read as a little-endian word, 72 and 2 give
        // 0x0248, the middle of the firmware value 0x05024800.
        out[16] = reply.minor;
        out[17] = reply.major;
        putU32(out, 18, reply.date << 16);
        out[68] = reply.kind;
        out[71] = reply.number;
        out[72] = reply.security;
    };
    // The day starts at bit 1, the month at bit 6 and the years since 1990 at bit 10: 34 + 320 +
    // 32768 = 33122. The reply carries this in the upper half of its date word.
    const uint32_t may17of2022 = (17 << 1) | (5 << 6) | ((2022 - 1990) << 10);

    reply = {6, 5, 6, 2, 72, may17of2022};
    EXPECT_STREQ(Zem::GetFirmwareVersionString(&session).c_str(), "Zem 5 version 2.72 (05/17/2022)");
    EXPECT_EQ(Zem::GetSecurityState(&session), 6u);
    EXPECT_EQ(Zem::GetFirmwareVersionValue(&session), 0x05024800u);
    Zem::FirmwareVersion v = {};
    ASSERT_TRUE(Zem::GetFirmwareVersion(&session, &v));
    EXPECT_EQ(std::vector<int>({v.generation, v.major, v.minor, v.year, v.month, v.day}),
              std::vector<int>({5, 2, 72, 2022, 5, 17}));

    // A minor number of 5 is printed with two digits, and a date of zero leaves out the brackets
    // altogether.
    reply = {6, 5, 3, 1, 5, 0};
    EXPECT_STREQ(Zem::GetFirmwareVersionString(&session).c_str(), "Zem 5 version 1.05") << "no date";

    // Kinds 3, 4 and 5 mean generations 1, 2 and 3 whatever the number says. For kind 6 the number
    // itself is the generation, except that 0 gives 3.
    struct Generation {
        uint8_t kind, number;
        uint32_t generation;
    } generations[] = {{3, 9, 1}, {4, 9, 2}, {5, 9, 3}, {6, 0, 3}, {6, 7, 7}};
    for (const Generation& g : generations) {
        reply = {g.kind, g.number, 6, 2, 0, 0};
        uint32_t generation = 0;
        ASSERT_TRUE(Zem::GetFirmwareVersion(&session, nullptr, nullptr, &generation, nullptr));
        EXPECT_EQ(generation, g.generation) << int(g.kind) << "/" << int(g.number);
        // Below generation 5 the security byte is not read.
        EXPECT_EQ(Zem::GetSecurityState(&session), g.generation < 5 ? 3u : 6u);
    }

    // Results are looked up by the count of recorded requests, so the record must be emptied for
    // the queued error to meet the next exchange. ENOEXEC is not retried, which makes one entry
    // enough.
    script.requests.clear();
    script.results = {ENOEXEC};
    EXPECT_TRUE(Zem::GetFirmwareVersionString(&session).IsEmpty());
}

// The text begins at offset 20, so a reply of 100 bytes holds at most 80 and one of 4096 at most
// 4076. A sealed reply holds at most 4060, 16 fewer: 4061 is refused although a size word of 4096
// would leave room for it.
TEST_F(Commands, InlineRedfishReplyLimits)
{
    struct Case {
        bool sealed;
        uint32_t length, size;  // text length and reply size word
        bool accepted;
    } cases[] = {
        {false, 4076, 4096, true}, {false, 4077, 4096, false}, {false, 81, 100, false},
        {false, 80, 100, true},    {true, 4060, 4080, true},   {true, 4061, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.sealed ? " sealed" : ""));
        script = Script();
        script.sealed = c.sealed;
        script.answer = [&c](const uint8_t*, uint8_t* reply, uint32_t) {
            uint16_t size = static_cast<uint16_t>(c.size);
            std::memcpy(reply, &size, 2);
            // Set in the unsealed cases too, where 4076 bytes are still accepted.
            reply[7] |= kChanFlagSealed;  // the flag bit decides nothing: the channel does
            putU32(reply, 16, c.length);
            std::memset(reply + 20, 'x', c.size - 20);
        };
        qvsrv::Buffer out;
        session.lastResult = 0;
        uint32_t r = Zem::BLOB::Redfish(&session, "GET / HTTP/1.1\r\n\r\n", 18, out);
        if (c.accepted) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(out.Length(), c.length);
        } else {
            EXPECT_EQ(r, Zem::BLOB::kTransactionFailed);
            EXPECT_EQ(session.lastResult, EPROTO);
            // A refused reply must leave the caller's buffer empty, with no part of the text in
            // it.
            EXPECT_EQ(out.Length(), 0u);
        }
        EXPECT_EQ(script.requests.size(), 1u) << "an inline reply leaves no BLOB to delete";
    }
}

TEST_F(Commands, ReplyTooShortForItsStatusIsAProtocolError)
{
    // Replies of only a header: nothing at offset 8 to read as a status, so
    // neither the zeros of a new command nor a previous piece's status count.
    const std::vector<uint8_t> data(Zem::BLOB::kMaxPiece + 1, 'd');
    // The short answer goes to exchange 0 for the single-packet commands. The last case writes one
    // byte more than a piece holds, so its first piece gets a normal reply with status 0 and the
    // second the short one.
    struct Case {
        const char* name;
        std::function<uint32_t(MPIF::Session*)> run;
        size_t shortReply;  // which exchange answers with 8 bytes
    } cases[] = {
        {"delete", [](MPIF::Session* s) { return Zem::BLOB::Delete(s, "tmp", "k", nullptr); }, 0},
        {"create", [](MPIF::Session* s) { return Zem::BLOB::Create(s, "tmp", "k", nullptr, nullptr); }, 0},
        {"write",
         [&data](MPIF::Session* s) {
             return Zem::BLOB::Write(s, "tmp", "k", data.data(), 1, nullptr, nullptr);
         },
         0},
        {"second piece",
         [&data](MPIF::Session* s) {
             return Zem::BLOB::Write(s, "tmp", "k", data.data(), static_cast<uint32_t>(data.size()), nullptr,
                                     nullptr);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = Script();
        script.answer = [this, &c](const uint8_t*, uint8_t* reply, uint32_t) {
            // The current request is already recorded when the answer runs, so the size less one
            // is its index.
            if (script.requests.size() - 1 == c.shortReply) {
                uint16_t size = 8;
                std::memcpy(reply, &size, 2);
            }
        };
        session.lastResult = 0;
        EXPECT_EQ(c.run(&session), Zem::BLOB::kTransactionFailed);
        EXPECT_EQ(session.lastResult, EPROTO);
        // With the short reply at index 1 two requests are expected. A third would mean that the
        // piece had been repeated.
        EXPECT_EQ(script.requests.size(), c.shortReply + 1) << "an answer, not a broken channel";
    }
}

// Each reply brings one name and promises more, so the start advances by one per request, from 0
// to 65535. That makes 65536 requests, after which the list gives up and drops the names it had
// collected.
TEST_F(Commands, ListThatNeverEndsEndsWithAnError)
{
    // Every reply: more to come (status 1), one name.
    script.answer = [](const uint8_t*, uint8_t* reply, uint32_t) {
        putU32(reply, 8, 1);
        putU32(reply, 40, 1);
        // Two bytes, the letter and the NUL that ends the name inside the reply.
        std::memcpy(reply + 44, "n", 2);
    };
    qvsrv::StringList names;
    session.lastResult = 0;
    EXPECT_EQ(Zem::BLOB::List(&session, "tmp", names), Zem::BLOB::kTransactionFailed);
    EXPECT_EQ(session.lastResult, EPROTO);
    EXPECT_EQ(names.Count(), 0u);
    EXPECT_EQ(script.requests.size(), 65536u);
    uint32_t start;
    std::memcpy(&start, script.requests.back().data() + 32, 4);
    EXPECT_EQ(start, 65535u) << "no wrap";
}

}  // namespace
