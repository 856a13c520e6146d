// The CHAN channel over scripted driver answers: malformed replies, the
// driver statuses and what they do to the channel, preparation, settings and
// handle checks. Replies land in buffers of their exact size, so AddressSanitizer
// sees any read past them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/chansecprivate.h"
#include "chantest.h"
#include "fakedriver.h"
#include "fixedsession.h"
#include "support/testsupport.h"

namespace {

using chantest::Bytes;
using chantest::FakeDriver;
using chantest::packet;
using chantest::str;
using Replies = std::vector<std::string>;
using Script = std::function<Replies(uint16_t sequence)>;

// Every test runs one channel against an in-process FakeDriver whose nodes, write errors and
// replies it scripts. open() initializes the module and creates the channel, but the driver itself
// is first opened by the preparation that the first exchange runs. answer() hooks the fake's
// writes, so a request written by exchange() queues its replies before the channel reads, and the
// errno-style result comes straight back to the test. Nodes are therefore set before open(), and
// the channel handle and the initialization count must stay true for TearDown to undo exactly what
// is left.
class ChanFake : public ::testing::Test {
protected:
    void SetUp() override { fake.setNodes(2, FakeDriver::Kind::Device); }
    void TearDown() override
    {
        // The channel goes first: the last ChanTerminate would close it too, and the handle would
        // then be refused.
        if (channel)
            ChanClose(channel);
        // The post-decrement leaves the count at -1, so it must not be used after this loop.
        while (initialized-- > 0)
            ChanTerminate();
    }
    void open()
    {
        // Counted before the assertions: a failing ASSERT returns from open() only, and TearDown
        // still has to end this initialization.
        ++initialized;
        ASSERT_EQ(ChanInitialize(), 0);
        ChanDisableSecurity();  // the unsecured channel; security has tests of its own
        ASSERT_EQ(ChanCreate(&channel, 0), 0);
    }
    // Every written request is answered by the script.
    void answer(Script script)
    {
        // The script is copied into the hook because it outlives answer(). Whatever a script
        // captures by reference must live as long as the hook stays installed. Its replies are
        // queued in order, all at once, on every write.
        fake.onWrite = [this, script](const std::string& request) {
            for (const std::string& reply : script(chantest::sequenceOf(request)))
                fake.queue(reply);
        };
    }
    // The size serves as both size word and length, so this reply is well formed. 0x8002 is the
    // request's command 0x0002 with the reply bit 0x8000 set.
    static std::string reply(uint16_t sequence, size_t size = 16)
    {
        return str(packet(static_cast<uint16_t>(size), sequence, 0x8002));
    }
    int exchange(uint16_t sequence, uint32_t replySize = 16, int32_t timeout = 2000)
    {
        Bytes request = packet(16, sequence, 0x0002);
        std::vector<uint8_t> buffer(replySize);
        return ChanPacketExchange(channel, request.data(), buffer.data(), replySize, timeout);
    }

    FakeDriver fake;
    HCHANNEL channel = nullptr;
    // Initializations still to be undone. A test that calls ChanTerminate itself lowers this
    // count, and one that closes the channel sets the handle to nullptr, or TearDown would do
    // either a second time.
    int initialized = 0;
};

TEST_F(ChanFake, MalformedReplies)
{
    open();
    auto good = [](uint16_t s) { return reply(s); };
    // Off by 7 from the request's sequence, so the reply belongs to no request under way; the cast
    // wraps it at 16 bits.
    auto foreign = [](uint16_t s) { return reply(static_cast<uint16_t>(s + 7)); };
    // The buffer size is given apart from the reply because the order of the checks shows in the
    // result. The size word is held against the buffer first: 0xFFFF on 8 bytes gives ERANGE,
    // although bytes are missing as well. Only then is it held against the bytes received: 16
    // announced and 12 delivered gives EPROTO. Error replies need 12 bytes to carry their status
    // at offset 8; with 8 or 10 there is none to read and the result is the general ENOEXEC.
    struct Case {
        const char* name;
        Script script;
        uint32_t buffer;
        int result;
    } cases[] = {
        {"matching reply", [&](uint16_t s) { return Replies{good(s)}; }, 16, 0},
        {"two foreign replies first",
         [&](uint16_t s) {
             return Replies{foreign(s), foreign(s), good(s)};
         },
         16, 0},
        {"three foreign replies",
         [&](uint16_t s) {
             // The matching reply is queued fourth and never reached: two foreign packets are
             // skipped, the third ends the exchange.
             return Replies{foreign(s), foreign(s), foreign(s), good(s)};
         },
         16, EPROTO},
        {"foreign error reply skipped",
         [&](uint16_t s) {
             // The status in this reply would mean EACCES if it were taken for this request's; the
             // sequence must be compared before the status is looked at.
             return Replies{str(chantest::errorReply(static_cast<uint16_t>(s + 1), 0xFFFF0004, 12)), good(s)};
         },
         16, 0},
        {"runt", [](uint16_t) { return Replies{std::string(5, '\x01')}; }, 16, EPROTO},
        {"zero-length packet", [](uint16_t) { return Replies{""}; }, 16, EPROTO},
        {"size word above the buffer",
         [](uint16_t s) { return Replies{str(packet(0x20, s, 0x8002, 0, 0, 16))}; }, 16, ERANGE},
        {"size word 0xFFFF on 8 bytes",
         [](uint16_t s) { return Replies{str(packet(0xFFFF, s, 0x8002, 0, 0, 8))}; }, 16, ERANGE},
        {"size word with bit 14 taken whole",
         [](uint16_t s) { return Replies{str(packet(0x4010, s, 0x8002, 0, 0, 16))}; }, 4096, ERANGE},
        {"4096-byte reply into 16 bytes", [](uint16_t s) { return Replies{reply(s, 4096)}; }, 16, ERANGE},
        {"fewer bytes than the size word",
         [](uint16_t s) { return Replies{str(packet(16, s, 0x8002, 0, 0, 12))}; }, 16, EPROTO},
        {"8-byte error reply", [](uint16_t s) { return Replies{str(chantest::errorReply(s, 0, 8))}; }, 16,
         ENOEXEC},
        {"10-byte error reply",
         [](uint16_t s) { return Replies{str(chantest::errorReply(s, 0xFFFF0004, 10))}; }, 16, ENOEXEC},
        {"error reply: access denied",
         [](uint16_t s) { return Replies{str(chantest::errorReply(s, 0xFFFF0004, 12))}; }, 16, EACCES},
        {"error reply: other code",
         [](uint16_t s) { return Replies{str(chantest::errorReply(s, 0x00000005, 12))}; }, 16, ENOEXEC},
        {"error reply with a huge size word",
         [](uint16_t s) {
             // The size word becomes 0xFFFF while 12 bytes arrive. An ordinary reply would give
             // ERANGE, but an error reply is judged by the bytes received, so its status still
             // counts.
             Bytes e = chantest::errorReply(s, 0xFFFF0004, 12);
             e[0] = 0xFF;
             e[1] = 0xFF;
             return Replies{str(e)};
         },
         12, EACCES},
        {"error reply into an 8-byte buffer",
         [](uint16_t s) { return Replies{str(chantest::errorReply(s, 0xFFFF0004, 12))}; }, 8, ENOEXEC},
    };
    uint16_t sequence = 0x100;
    for (const Case& c : cases) {
        // A case can leave replies unread, as the one with three foreign replies does, and the
        // next exchange would read them first.
        fake.clearQueue();
        answer(c.script);
        EXPECT_EQ(exchange(++sequence, c.buffer), c.result) << c.name;
        // Because none of these results breaks the channel, a single open() can serve all the
        // cases.
        EXPECT_EQ(ChanNeedsReset(channel), 0) << c.name << ": not a broken channel";
    }
}

TEST_F(ChanFake, RequestSizeIsCheckedBeforeWriting)
{
    open();
    answer([](uint16_t s) { return Replies{reply(s)}; });
    std::vector<uint8_t> buffer(16);
    for (uint16_t size : {7, 4097, 0}) {
        // The memory is 4100 bytes whatever the size word says, so even 4097 could be read without
        // leaving the buffer; the refusal has to come from the size check.
        Bytes request = packet(size, 1, 0x0002, 0, 0, 4100);
        EXPECT_EQ(ChanPacketExchange(channel, request.data(), buffer.data(), 16, 1000), EINVAL) << size;
    }
    // EINVAL alone would not show that the check comes before the write.
    EXPECT_TRUE(fake.written.empty());
    // Bits 14 and 15 of the size word do not count when sending.
    Bytes request = packet(0xC010, 2, 0x0002, 0, 0, 16);
    EXPECT_EQ(ChanPacketExchange(channel, request.data(), buffer.data(), 16, 1000), 0);
    ASSERT_EQ(fake.written.size(), 1u);
    // 0xC010 without its two top bits is 0x10, so 16 bytes go out. In a reply bit 14 does count:
    // 0x4010 is refused with ERANGE in MalformedReplies.
    EXPECT_EQ(fake.written[0].size(), 16u);
}

TEST_F(ChanFake, BusyDriverIsTriedElevenTimes)
{
    open();
    answer([](uint16_t s) { return Replies{reply(s)}; });
    // Ten refusals use up ten tries and the eleventh write goes through, so the caller sees no
    // error.
    fake.writeErrors.assign(10, EBUSY);
    EXPECT_EQ(exchange(1), 0);
    EXPECT_TRUE(fake.writeErrors.empty());
    EXPECT_EQ(ChanNeedsReset(channel), 0);

    // One error more than there are tries for: eleven are used and the twelfth stays in the list,
    // which gives the exact number of tries.
    fake.writeErrors.assign(12, EBUSY);
    EXPECT_EQ(exchange(2), EBUSY);
    EXPECT_EQ(fake.writeErrors.size(), 1u) << "eleven tries";
    EXPECT_EQ(ChanNeedsReset(channel), 1);

    // Without auto-reset the driver is not touched again.
    fake.writeErrors.clear();
    // Taken after the failure, so that any later opening of a node shows up as growth.
    size_t opened = fake.opened.size();
    EXPECT_EQ(exchange(3), EPIPE);
    // The one recorded request is that of exchange(1): writes refused with EBUSY are not recorded,
    // and exchange(3) fails before it writes.
    EXPECT_EQ(fake.written.size(), 1u);
    EXPECT_EQ(fake.opened.size(), opened);

    // With it the channel is prepared again first.
    ASSERT_EQ(ChanSetAutoReset(channel, 1), 0);
    EXPECT_EQ(exchange(4), 0);
    EXPECT_GT(fake.opened.size(), opened);
    EXPECT_EQ(fake.openNodes().size(), 1u) << "the old driver channel is closed";
    EXPECT_EQ(ChanNeedsReset(channel), 0);
}

TEST_F(ChanFake, TransportFailuresMarkTheChannel)
{
    // closed says whether the driver node is gone after the fault. A failed read on a device marks
    // the channel but leaves its node open, a lost socket peer closes it, and a mere time-out does
    // neither.
    struct Case {
        const char* name;
        FakeDriver::Kind kind;
        std::function<void(FakeDriver&)> arrange;
        int result;
        int needsReset;
        bool closed;
    } cases[] = {
        {"read error", FakeDriver::Kind::Device,
         [](FakeDriver& f) { f.onWrite = [&f](const std::string&) { f.queueError(EIO); }; }, EPIPE, 1, false},
        {"peer hung up", FakeDriver::Kind::Socket,
         [](FakeDriver& f) { f.onWrite = [&f](const std::string&) { f.queueHangup(); }; }, EPIPE, 1, true},
        {"send to a closed peer", FakeDriver::Kind::Socket, [](FakeDriver& f) { f.writeErrors = {EPIPE}; },
         EPIPE, 1, true},
        {"no reply", FakeDriver::Kind::Device, [](FakeDriver&) {}, EAGAIN, 0, false},
        {"no reply on a socket", FakeDriver::Kind::Socket, [](FakeDriver&) {}, EAGAIN, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nodes are replaced while the module is down: each round initializes it afterwards and
        // terminates it at its end.
        fake.setNodes(1, c.kind);
        fake.onWrite = nullptr;
        fake.writeErrors.clear();
        fake.clearQueue();
        open();
        // First exchange prepares the channel; the fault hits the second.
        answer([](uint16_t s) { return Replies{reply(s)}; });
        ASSERT_EQ(exchange(1), 0);
        // Without this the script would still answer the second request, and the two cases that
        // arrange nothing would get a reply.
        fake.onWrite = nullptr;
        c.arrange(fake);
        EXPECT_EQ(exchange(2, 16, 1000), c.result);
        EXPECT_EQ(ChanNeedsReset(channel), c.needsReset);
        // Must be looked at before ChanClose, which would close the node in every case.
        EXPECT_EQ(fake.openNodes().empty(), c.closed);
        ChanClose(channel);
        channel = nullptr;
        ChanTerminate();
        --initialized;
    }
}

TEST_F(ChanFake, AutoResetRunsASecondPass)
{
    fake.setNodes(1, FakeDriver::Kind::Socket);
    open();
    ASSERT_EQ(ChanSetAutoReset(channel, 1), 0);
    answer([](uint16_t s) { return Replies{reply(s)}; });
    // Prepares the channel while the peer is well, so the hang-up below hits an established driver
    // channel and not the preparation.
    ASSERT_EQ(exchange(1), 0);
    bool hangUp = true;
    // The first request after this loses its peer, the one after that is answered. The flag is
    // captured by reference so that the hook can change its own behaviour between writes.
    fake.onWrite = [&](const std::string& request) {
        if (hangUp)
            fake.queueHangup();
        else
            fake.queue(reply(chantest::sequenceOf(request)));
        hangUp = false;
    };
    EXPECT_EQ(exchange(2), 0);
    // One request from exchange(1), one lost to the hang-up and its repetition over the new
    // connection. The caller sees only the final 0.
    EXPECT_EQ(fake.written.size(), 3u);
    EXPECT_EQ(ChanNeedsReset(channel), 0);
}

TEST_F(ChanFake, PreparationDrainsStalePackets)
{
    open();
    // Three foreign packets are just enough to end an exchange with EPROTO, so a result of 0
    // proves that they were discarded before the request's own reply was awaited.
    for (int i = 0; i < 3; ++i)
        fake.queue(reply(0x7000));
    answer([](uint16_t s) { return Replies{reply(s)}; });
    EXPECT_EQ(exchange(0x42), 0);
    EXPECT_EQ(fake.written.size(), 1u);
}

TEST_F(ChanFake, InitCallback)
{
    open();
    answer([](uint16_t s) { return Replies{reply(s)}; });
    // The -1 values tell a call that was never made from one that returned 0.
    struct Probe {
        int calls = 0;
        int result = 0;
        int reset = -1;
        int ping = -1;
    } probe;
    // The callback is a lambda without captures, so all it shares with the test passes through the
    // data pointer. It runs in each preparation, before the exchange that caused the preparation
    // is sent.
    ASSERT_EQ(ChanSetInitCallback(
                  channel,
                  [](HCHANNEL ch, void* data) {
                      Probe* p = static_cast<Probe*>(data);
                      ++p->calls;
                      p->reset = ChanReset(ch, 1);
                      p->ping = ChanPing(ch);
                      return p->result;
                  },
                  &probe),
              0);
    EXPECT_EQ(exchange(1), 0);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.reset, EINVAL) << "no reset from inside the preparation";
    EXPECT_EQ(probe.ping, 0) << "exchanges inside the preparation go straight to the driver";
    // The ping made by the callback and then the request of exchange(1); the refused reset sent
    // nothing.
    EXPECT_EQ(fake.written.size(), 2u);

    probe.result = 5;
    // The callback's 5 does not reach the caller, a failed preparation is reported as EPIPE.
    // EACCES below is passed on unchanged.
    EXPECT_EQ(ChanReset(channel, 1), EPIPE);
    EXPECT_EQ(probe.calls, 2);
    EXPECT_TRUE(fake.openNodes().empty()) << "a failed preparation closes the driver channel";
    probe.result = EACCES;
    // Only the callback can produce this EACCES, so the exchange ran the preparation again,
    // although auto-reset was never turned on.
    EXPECT_EQ(exchange(2), EACCES);
}

// Only the thread that prepares the channel passes its lock: another thread's
// call waits for the preparation instead of being taken for one made from
// inside it.
TEST_F(ChanFake, AnotherThreadWaitsForThePreparation)
{
    open();
    answer([](uint16_t s) { return Replies{reply(s)}; });
    // The future lets the callback look for the other thread's result for a limited time, which a
    // plain join could not do.
    struct Probe {
        std::thread other;
        std::future<int> reset;
        bool returnedDuringPreparation = false;
    } probe;
    ASSERT_EQ(ChanSetInitCallback(
                  channel,
                  [](HCHANNEL ch, void* data) {
                      Probe* p = static_cast<Probe*>(data);
                      std::packaged_task<int()> task([ch] { return ChanReset(ch, 0); });
                      // The future has to be taken before the task is moved into the thread.
                      p->reset = task.get_future();
                      p->other = std::thread(std::move(task));
                      // The wait needs its limit: the other thread can only go on once this
                      // callback has returned, so waiting for its result here would never end. If
                      // it passed the lock, ChanReset would return well within the 200 ms.
                      p->returnedDuringPreparation =
                          p->reset.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
                      return 0;
                  },
                  &probe),
              0);
    EXPECT_EQ(exchange(1), 0);
    ASSERT_TRUE(probe.other.joinable());
    // A std::thread destroyed while still joinable ends the process, so it is joined before any
    // further check.
    probe.other.join();
    EXPECT_FALSE(probe.returnedDuringPreparation);
    EXPECT_EQ(probe.reset.get(), 0) << "the channel was ready when the other thread got its turn";
}

TEST_F(ChanFake, ReceiveTimeOutSettings)
{
    open();
    int32_t t = 0;
    ASSERT_EQ(ChanSetDefaultRecvTimeout(500), 0);
    // A time-out of 0 stands for the default and is resolved at this moment: 500 is stored, and
    // the later change to 700 does not reach this channel.
    ASSERT_EQ(ChanSetRecvTimeout(channel, 0), 0);
    ASSERT_EQ(ChanSetDefaultRecvTimeout(700), 0);
    ASSERT_EQ(ChanGetRecvTimeout(channel, &t), 0);
    EXPECT_EQ(t, 500) << "the default in force when it was set";
    EXPECT_EQ(ChanSetRecvTimeout(channel, -1), EINVAL);
    EXPECT_EQ(ChanSetDefaultRecvTimeout(0), EINVAL);
    EXPECT_EQ(ChanSetDefaultRecvTimeout(-5), EINVAL);
    // The two refused values must have left the default as it was.
    ASSERT_EQ(ChanGetDefaultRecvTimeout(&t), 0);
    EXPECT_EQ(t, 700);
    // The default belongs to the module and not to a channel, so it is put back to 15000, which
    // the channel created next takes over.
    ASSERT_EQ(ChanSetDefaultRecvTimeout(15000), 0);

    HCHANNEL other = nullptr;
    ASSERT_EQ(ChanCreate(&other, 3), 0);
    ASSERT_EQ(ChanGetRecvTimeout(other, &t), 0);
    EXPECT_EQ(t, 15000);
    int autoReset = -1;
    ASSERT_EQ(ChanGetAutoReset(other, &autoReset), 0);
    EXPECT_EQ(autoReset, 0);
    uint8_t key[32];
    uint32_t keyLength = sizeof key;
    EXPECT_EQ(ChanGetSessionKey(other, key, &keyLength), EOPNOTSUPP) << "channels run unsecured";
    EXPECT_EQ(ChanClose(other), 0);
}

TEST_F(ChanFake, HandlesAndModuleCounting)
{
    kivtest::TempDir dir;
    std::string log = dir.file("debug.log");
    DebugLogInitialize(nullptr, log.c_str(), nullptr);

    HCHANNEL none = nullptr;
    // Before any ChanInitialize the module's own state is checked first: even a pointer that is no
    // channel gives EILSEQ here and EINVAL only after open().
    EXPECT_EQ(ChanCreate(&none), EILSEQ);
    EXPECT_EQ(ChanPing(reinterpret_cast<HCHANNEL>(&none)), EILSEQ);

    open();
    // Readable memory that ChanCreate never returned: it has to be refused whatever its first word
    // holds.
    uint64_t junk[64] = {0x6E616843};
    HCHANNEL bogus = reinterpret_cast<HCHANNEL>(junk);
    EXPECT_EQ(ChanPing(nullptr), EINVAL);
    EXPECT_EQ(ChanPing(bogus), EINVAL);
    EXPECT_EQ(ChanClose(bogus), EINVAL);
    EXPECT_EQ(ChanCreate(nullptr, 0), EINVAL);

    HCHANNEL second = nullptr;
    ASSERT_EQ(ChanCreate(&second), 0);
    ASSERT_EQ(ChanClose(second), 0);
    // The handle's value is still there after the close, but it no longer names a channel, so a
    // second close must not act on it.
    EXPECT_EQ(ChanClose(second), EINVAL) << "a closed handle is refused";
    EXPECT_EQ(ChanNeedsReset(second), EINVAL);

    // The last ChanTerminate closes what is left; the handle is refused afterwards.
    ASSERT_EQ(ChanTerminate(), 0);
    --initialized;
    // The refusal is EINVAL here, not the EILSEQ that ChanCreate and ChanPing give without an
    // initialization.
    EXPECT_EQ(ChanClose(channel), EINVAL);
    channel = nullptr;
    // One call too many returns 0 and only leaves a record. The count must not stay below zero, or
    // the ChanInitialize in open() would not bring the module back.
    EXPECT_EQ(ChanTerminate(), 0);
    EXPECT_NE(kivtest::readFile(log).find("ChanTerminate: Negative init count!"), std::string::npos);
    open();
    answer([](uint16_t s) { return Replies{reply(s)}; });
    EXPECT_EQ(exchange(9), 0) << "the module starts afresh";

    // Takes the log off the file in dir before dir leaves scope. The variable is set for this one
    // call only, so later tests do not inherit it.
    setenv("ZORVEXDEBUGLOG", "none", 1);
    DebugLogInitialize(nullptr, nullptr, nullptr);
    unsetenv("ZORVEXDEBUGLOG");
}

TEST_F(ChanFake, ResetAndVerifyStopsAtOnceOnFatalErrors)
{
    // Both errors are final for a reset-and-verify. They must come back as they are, not as the
    // ETIMEDOUT of a loop that went on trying.
    struct Case {
        const char* name;
        int nodes;
        int openError;
        int result;
    } cases[] = {{"no device nodes", 0, 0, ENODEV}, {"access denied", 2, EACCES, EACCES}};
    for (const Case& c : cases) {
        fake.setNodes(c.nodes, FakeDriver::Kind::Device);
        for (int i = 0; i < c.nodes; ++i)
            fake.node(i).openError = c.openError;
        open();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ChanResetAndVerify(channel, 0), c.result) << c.name;
        EXPECT_EQ(ChanPing(channel), c.result) << c.name;
        // The limit covers both calls together. Creation that retries on busy nodes makes five
        // tries 2 s apart, about 8 s, so 3 s leaves no room for even one such round.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
        ChanClose(channel);
        channel = nullptr;
        ChanTerminate();
        --initialized;
    }

    fake.setNodes(2, FakeDriver::Kind::Device);
    open();
    answer([](uint16_t s) { return Replies{reply(s)}; });
    // Prepares the channel, so there is a driver channel for the reset to replace.
    ASSERT_EQ(ChanPing(channel), 0);
    size_t opened = fake.opened.size();
    std::vector<int> before = fake.openNodes();
    // The non-zero argument forces the reset although the channel is ready.
    EXPECT_EQ(ChanResetAndVerify(channel, 5), 0);
    EXPECT_GT(fake.opened.size(), opened) << "a forced reset opens a new driver channel";
    // With two nodes, the new channel must take the other one while the old is still held; closing
    // first could have led back to the same node.
    EXPECT_NE(fake.openNodes(), before) << "before it closes the old one";
    EXPECT_EQ(fake.openNodes().size(), 1u);
}

TEST_F(ChanFake, OneWaySendAndReceive)
{
    open();
    Bytes request = packet(16, 5, 0x0002);
    // No script is installed, so a send that waited for a reply would fail here.
    ASSERT_EQ(ChanSend(channel, request.data()), 0);
    ASSERT_EQ(fake.written.size(), 1u);

    // The checks are those of an exchange: size word against buffer, then against the bytes
    // received. The fourth packet is as short as the third, yet it is handed over with 0 because
    // its command word is 0xFFFF.
    struct Case {
        std::string packet;
        uint32_t buffer;
        int result;
    } cases[] = {
        {reply(5), 16, 0},
        {str(packet(0x40, 5, 0x8002, 0, 0, 16)), 16, ERANGE},
        {str(packet(16, 5, 0x8002, 0, 0, 12)), 16, EPROTO},
        {str(packet(16, 5, 0xFFFF, 0, 0, 12)), 16, 0},
        {"", 16, EPROTO},
    };
    for (const Case& c : cases) {
        fake.queue(c.packet);
        std::vector<uint8_t> buffer(c.buffer);
        EXPECT_EQ(ChanRecv(channel, buffer.data(), c.buffer, 1000), c.result) << c.packet.size();
    }
    std::vector<uint8_t> buffer(16);
    // EAGAIN also shows that the queue is empty: each refused packet above was taken from the
    // driver whole, not left for the next receive.
    EXPECT_EQ(ChanRecv(channel, buffer.data(), 16), EAGAIN) << "time-out 0 does not wait";
    EXPECT_EQ(ChanRecv(channel, buffer.data(), 7, 0), EINVAL);
    EXPECT_EQ(ChanRecv(channel, buffer.data(), 16, -1), EINVAL);
}

// Logins on a secured channel with a fixed session, each reply sealed as the
// processor seals it. A reply shorter than its layout (the user login's
// privilege bits at 20 and session id at 24 to 55, the certificate login's
// session id at 12 to 43) is malformed: never a session made of the zeros
// the reply buffer starts with.
class ChanFakeLogin : public ChanFake {
protected:
    void SetUp() override
    {
        // The base prepares the nodes. The security knowledge saved next is shared by the whole
        // process, and these tests overwrite it.
        ChanFake::SetUp();
        const ChanSecKnowledge& k = ChanSecGlobal();
        saved = {k.disabled, k.generation, k.firmwareVersion, k.securityState};
    }
    void TearDown() override
    {
        ChanFake::TearDown();
        // Restored only after the base has closed the channel, so that closing still meets the
        // knowledge the channel was made with. The privileges are not saved but set to 0, which
        // leaves none from these logins to later tests.
        ChanSecKnowledge& k = ChanSecGlobal();
        k.disabled = saved.disabled;
        k.generation = saved.generation;
        k.firmwareVersion = saved.firmwareVersion;
        k.securityState = saved.securityState;
        k.privileges = 0;
    }
    // The order matters: whether a channel is secured is settled when ChanCreate returns, so
    // security, the known processor and the credentials all have to be in place before it.
    void openSecured(const CREDENTIALS& credentials)
    {
        ++initialized;
        ASSERT_EQ(ChanInitialize(), 0);
        ChanEnableSecurity();
        chantest::knowSecuredProcessor();
        ASSERT_EQ(ChanUseCredentials(&credentials), 0);
        ASSERT_EQ(ChanCreate(&channel, 0), 0);
        ASSERT_TRUE(channel->secured);
    }
    // A reply of the length to the login's sequence: status 0 (or the given
    // one), then the bytes 0x40, 0x41, ... from offset 12.
    static std::string loginReply(uint16_t sequence, uint16_t command, size_t length, uint32_t status = 0)
    {
        // The size word always equals the length, so the framing is right even for short replies
        // and only the login's own layout check can refuse them.
        Bytes p = packet(static_cast<uint16_t>(length), sequence, static_cast<uint16_t>(command | 0x8000), 0,
                         0, length);
        // A reply under 12 bytes has no room for the whole status, and copying it would write past
        // the packet.
        if (length >= 12)
            std::memcpy(p.data() + 8, &status, sizeof status);
        // Each byte tells its offset: at 20 to 23 stand 0x48 to 0x4B, read as the little-endian
        // word 0x4B4A4948, and the session id at 24 starts with 0x4C.
        for (size_t i = 12; i < length; ++i)
            p[i] = static_cast<uint8_t>(0x40 + i - 12);
        return str(p);
    }
    // The login of ChanSec_Authenticate with the fixed session, answered by
    // the reply (sealed here).
    int login(const std::string& plain)
    {
        // Installed anew for every login, so the reply sealed below fits the channel's keys
        // whatever the case before did. EXPECT is used because ASSERT cannot return from a
        // function with a result.
        EXPECT_TRUE(chantest::installFixedSession(channel));
        const std::string sealed = chantest::sealFixed(plain);
        EXPECT_FALSE(sealed.empty());
        const uint16_t sequence = chantest::sequenceOf(plain);
        fake.clearQueue();
        // Only the login's own sequence is answered; any other request stays without a reply.
        answer([sealed, sequence](uint16_t s) { return s == sequence ? Replies{sealed} : Replies{}; });
        return ChanSec_Authenticate(channel);
    }
    bool hasSession() const { return ChanSecHasSession(ChanSecStateOf(channel)); }
    std::string sessionId() const
    {
        // The id is raw bytes and may contain zeros, so the length is given instead of stopping at
        // the first zero.
        return std::string(reinterpret_cast<const char*>(ChanSecStateOf(channel)->sessionId), kSessionIdSize);
    }

    struct {
        bool disabled;
        uint32_t generation, firmwareVersion, securityState;
    } saved = {};
};

TEST_F(ChanFakeLogin, ReplyShorterThanItsLayoutIsMalformed)
{
    kivtest::TempDir dir;
    const std::string pem = dir.file("client.pem");
    const std::string key = dir.file("client.key");
    // A throwaway self-signed P-384 pair made on each run; -nodes stores the key unencrypted.
    // Error output is merged in so that the assertion can show why the command failed.
    kivtest::CommandResult made = kivtest::run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -days 2 "
        "-subj /CN=kiv-client -keyout " +
        key + " -out " + pem + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;

    CREDENTIALS user = {};
    user.CredentialType = CREDENTIAL_USER_PASSWORD;
    user.User.pszUserName = const_cast<char*>("Administrator");
    user.User.pszPassword = const_cast<char*>("kiv-password");
    CREDENTIALS certificate = {};
    certificate.CredentialType = CREDENTIAL_CERTIFICATE;
    // The structure holds bare pointers into pem and key, which therefore have to live to the end
    // of the test.
    certificate.Certificate.pszCertificateFile = const_cast<char*>(pem.c_str());
    certificate.Certificate.pszPrivateKeyFile = const_cast<char*>(key.c_str());
    certificate.Certificate.pszKeyPassword = const_cast<char*>("");

    // A whole login reply is 24 + 32 = 56 bytes, a certificate login's 12 + 32 = 44, so 55 and 43
    // are one byte short. A status that is present is judged before the length: 12 bytes with
    // status 5 give EACCES, the same 12 bytes with status 0 give EPROTO.
    struct Case {
        const char* name;
        const CREDENTIALS* credentials;
        uint16_t sequence, command;
        size_t length;
        uint32_t status;
        int result;
        size_t sessionAt;  // where the session id is read from, on success
    } cases[] = {
        {"login: header only", &user, kSecSeqLogin, kSecCmdLogin, 8, 0, EPROTO, 0},
        {"login: status only", &user, kSecSeqLogin, kSecCmdLogin, 12, 0, EPROTO, 0},
        {"login: privilege bits, no session id", &user, kSecSeqLogin, kSecCmdLogin, 24, 0, EPROTO, 0},
        {"login: one byte short", &user, kSecSeqLogin, kSecCmdLogin, 55, 0, EPROTO, 0},
        {"login: whole", &user, kSecSeqLogin, kSecCmdLogin, 56, 0, 0, 24},
        {"login: short and refused", &user, kSecSeqLogin, kSecCmdLogin, 12, 5, EACCES, 0},
        {"certificate login: header only", &certificate, kSecSeqLoginWithCert, kSecCmdLoginWithCert, 8, 0,
         EPROTO, 0},
        {"certificate login: one byte short", &certificate, kSecSeqLoginWithCert, kSecCmdLoginWithCert, 43, 0,
         EPROTO, 0},
        {"certificate login: whole", &certificate, kSecSeqLoginWithCert, kSecCmdLoginWithCert, 44, 0, 0, 12},
    };
    // The credentials the open channel was made with. Cases that share them share the channel; a
    // change takes the module down and opens a new one.
    const CREDENTIALS* in = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.credentials != in) {
            if (channel)
                ChanClose(channel);
            channel = nullptr;
            // This loop stops at 0 and not at -1 as in TearDown, because openSecured counts up
            // from here again.
            while (initialized > 0) {
                ChanTerminate();
                --initialized;
            }
            openSecured(*c.credentials);
            in = c.credentials;
        }
        const std::string reply = loginReply(c.sequence, c.command, c.length, c.status);
        EXPECT_EQ(login(reply), c.result);
        const uint32_t privileges = ChanSecGlobal().privileges;
        if (c.result != 0) {
            // The refused login follows a successful one on the same channel, so this also shows
            // that no session and no privileges survive from the case before.
            EXPECT_FALSE(hasSession());
            EXPECT_EQ(privileges, 0u);
        } else {
            EXPECT_EQ(sessionId(), reply.substr(c.sessionAt, kSessionIdSize));
            // A certificate login's reply has its session id where the status ends and carries no
            // privilege bits, so a fixed value takes their place.
            if (c.credentials == &user)
                EXPECT_EQ(privileges, 0x4B4A4948u) << "the privilege bits at 20";
            else
                EXPECT_EQ(privileges, 0x7FFFFFFFu);
        }
        // No logout at the close: nothing answers it.
        std::memset(ChanSecStateOf(channel)->sessionId, 0, kSessionIdSize);
    }
}

// The replies that carry only a status word: the logout's (sealed, on the
// fixed session) and the credentials check's (in clear: the status query of
// the check's own channel finds a processor without channel security, so no
// session is negotiated). A reply too short for its status word is
// malformed, never a status of 0; the logout wipes the session whatever its
// reply.
TEST_F(ChanFakeLogin, StatusOnlyReplyShorterThanItsStatusIsMalformed)
{
    kivtest::TempDir dir;
    const std::string log = dir.file("debug.log");
    DebugLogInitialize(nullptr, log.c_str(), nullptr);
    CREDENTIALS user = {};
    user.CredentialType = CREDENTIAL_USER_PASSWORD;
    user.User.pszUserName = const_cast<char*>("Administrator");
    user.User.pszPassword = const_cast<char*>("kiv-password");
    openSecured(user);

    // A generation 4 processor in its production state.
    Bytes status = packet(100, kSecSeqStatus, kSecCmdStatus | 0x8000);
    status[68] = 6;
    status[71] = 4;
    status[72] = kStateProduction;

    enum Reply { kLogout, kCheck };
    // Replies of 10 and 11 bytes hold two and three of the four status bytes, which must not be
    // read as a 0. A refusal maps differently by command: ENOEXEC for the logout, EACCES for the
    // check. A successful logout has no record to look for, hence the nullptr.
    struct Case {
        const char* name;
        Reply kind;
        size_t length;
        uint32_t status;
        int result;
        const char* logged;  // a record the case leaves in the debug log
    } cases[] = {
        {"logout: header only", kLogout, 8, 0, EPROTO, "ChanSecurity: Logout reply is malformed"},
        {"logout: part of the status", kLogout, 10, 0, EPROTO, "ChanSecurity: Logout reply is malformed"},
        {"logout: status only", kLogout, 12, 0, 0, nullptr},
        {"logout: refused", kLogout, 12, 5, ENOEXEC, "ChanSecurity: Logout command failed (00000005)"},
        {"logout: whole", kLogout, 56, 0, 0, nullptr},
        {"check: header only", kCheck, 8, 0, EPROTO, "VerifySecurity: Reply is malformed"},
        {"check: part of the status", kCheck, 11, 0, EPROTO, "VerifySecurity: Reply is malformed"},
        {"check: status only", kCheck, 12, 0, 0, "ChanVerifyCredentials: Credentials are valid"},
        {"check: refused", kCheck, 12, 1, EACCES, "ChanVerifyCredentials: Credentials ARE NOT valid"},
        {"check: whole", kCheck, 24, 0, 0, "ChanVerifyCredentials: Credentials are valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neighbouring cases leave the same text, so the search below starts at the log's size
        // before this case and cannot find an older record.
        const size_t logged = kivtest::readFile(log).size();
        fake.clearQueue();
        if (c.kind == kLogout) {
            // Each logout wipes the session, so every case needs a new one, both to have something
            // to end and to seal its reply.
            ASSERT_TRUE(chantest::installFixedSession(channel));
            const std::string sealed =
                chantest::sealFixed(loginReply(kSecSeqLogout, kSecCmdLogin, c.length, c.status));
            ASSERT_FALSE(sealed.empty());
            answer([sealed](uint16_t s) { return s == kSecSeqLogout ? Replies{sealed} : Replies{}; });
            EXPECT_EQ(ChanSecLogout(channel), c.result);
            EXPECT_FALSE(hasSession());
        } else {
            // Set again for each check, since the status answer that the previous check received
            // describes a different processor.
            chantest::knowSecuredProcessor();
            const std::string reply = loginReply(kSecSeqVerify, kSecCmdVerify, c.length, c.status);
            const std::string query = str(status);
            // The check sends two requests on a channel of its own, the status query and then the
            // verification; each gets its answer by sequence and anything else gets none.
            answer([reply, query](uint16_t s) {
                if (s == kSecSeqStatus)
                    return Replies{query};
                return s == kSecSeqVerify ? Replies{reply} : Replies{};
            });
            // No channel is passed: the credentials are those openSecured gave to
            // ChanUseCredentials.
            EXPECT_EQ(ChanVerifyCredentials(), c.result);
        }
        if (c.logged) {
            EXPECT_NE(kivtest::readFile(log).find(c.logged, logged), std::string::npos);
        }
    }

    // The log leaves the file before dir goes out of scope, as in HandlesAndModuleCounting.
    setenv("ZORVEXDEBUGLOG", "none", 1);
    DebugLogInitialize(nullptr, nullptr, nullptr);
    unsetenv("ZORVEXDEBUGLOG");
}

}  // namespace
