// The client against the simulator in the sandbox: packets, replies and
// faults through real sockets, channel re-creation, node search across
// processes, and the simulator's own life.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/dmxci.h"
#include "chantest.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using chantest::Bytes;
using chantest::packet;
using chantest::SimControl;
using Clock = std::chrono::steady_clock;

// Builds the socket path of one simulated node. The node's side file has the same path with
// ".lock" appended, which the access and shutdown tests rely on.
std::string nodePath(int n)
{
    return "/vmfs/devices/char/vmkdriver/qvzem-d0ccb" + std::to_string(n);
}

// Tracks what a test opened so that TearDown can undo it. A test that closes a channel itself must
// also clear it from channels, and one that calls ChanTerminate must lower initialized, or the
// cleanup would run twice for the same thing.
class Channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp before sim exists; gtest then skips the test body but
        // still runs TearDown, which therefore must not touch sim.
        ASSERT_TRUE(kivtest::inSandbox());
        sim = std::make_unique<SimControl>();
    }
    void TearDown() override
    {
        for (HCHANNEL c : channels)
            ChanClose(c);
        // One terminate for each open(): with initialized at 2 the loop runs twice, with 0 not at
        // all.
        while (initialized-- > 0)
            ChanTerminate();
    }
    HCHANNEL open()
    {
        // Counted before the result is known, since EXPECT_EQ does not leave the function when the
        // initialization fails.
        ++initialized;
        EXPECT_EQ(ChanInitialize(), 0);
        ChanDisableSecurity();  // the unsecured channel; security has tests of its own
        HCHANNEL c = nullptr;
        EXPECT_EQ(ChanCreate(&c, 0), 0);
        channels.push_back(c);
        return c;
    }
    // The status command: 8 bytes out, 100 back.
    static int status(HCHANNEL c, uint16_t sequence, std::vector<uint8_t>* reply = nullptr,
                      int32_t timeout = 5000)
    {
        // A request of 8 bytes is the header alone. The buffer starts zeroed and is handed to the
        // caller whatever the result, so a test must check the result before it reads the fields.
        Bytes request = packet(8, sequence, 0x0002);
        std::vector<uint8_t> buffer(100);
        int r = ChanPacketExchange(c, request.data(), buffer.data(), 100, timeout);
        if (reply)
            *reply = buffer;
        return r;
    }
    size_t requestCount() const { return SimControl::requests().size(); }

    std::unique_ptr<SimControl> sim;
    std::vector<HCHANNEL> channels;
    int initialized = 0;
};

TEST_F(Channel, CreatePingAndClose)
{
    HCHANNEL c = open();
    EXPECT_TRUE(SimControl::events("connect").empty()) << "creation opens no driver channel";
    ASSERT_EQ(ChanPing(c), 0);
    ASSERT_EQ(SimControl::events("connect").size(), 1u);
    std::vector<Json::Value> requests = SimControl::requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value& ping = requests[0];
    EXPECT_EQ(ping["seq"].asUInt(), 0xFFEEu);
    EXPECT_EQ(ping["command"].asUInt(), 0x0FFFu);
    EXPECT_EQ(ping["size"].asUInt(), 16u);
    EXPECT_EQ(ping["len"].asUInt(), 16u);
    EXPECT_EQ(ping["service"].asUInt(), 0u);
    EXPECT_EQ(ping["node"].asInt(), c->channelNumber);
    // A reply carries the request's command with bit 15 set: 0x0FFF becomes 0x8FFF, and the status
    // command 0x0002 becomes 0x8002.
    EXPECT_EQ(ping["replies"][0]["command"].asUInt(), 0x8FFFu);
    EXPECT_EQ(ping["replies"][0]["size"].asUInt(), 16u);

    ASSERT_EQ(ChanClose(c), 0);
    // The handle is closed already, so TearDown must not see it again.
    channels.clear();
    EXPECT_TRUE(SimControl::waitForEvents("disconnect", 1));
}

TEST_F(Channel, StatusReplyLayoutAndProcessorState)
{
    HCHANNEL c = open();
    std::vector<uint8_t> r;
    ASSERT_EQ(status(c, 0x0101, &r), 0);
    CHANHDR h;
    std::memcpy(&h, r.data(), 8);
    EXPECT_EQ(h.Size, 100);
    EXPECT_EQ(h.Sequence, 0x0101);
    EXPECT_EQ(h.Command, 0x8002);
    uint32_t word = 0;
    std::memcpy(&word, r.data() + 8, 4);
    EXPECT_EQ(word, 0u) << "status";
    EXPECT_EQ(r[16], 72) << "minor";
    EXPECT_EQ(r[17], 2) << "major";
    // The word starts at offset 18, which is not a multiple of four, hence the copy. Its upper
    // half packs the date: day in bits 1 to 5, month in bits 6 to 9, years since 1990 from bit 10.
    // 17 June 2024 is (34 << 10) + (6 << 6) + (17 << 1) = 0x89A2.
    std::memcpy(&word, r.data() + 18, 4);
    uint32_t date = word >> 16;
    EXPECT_EQ((date >> 1) & 31, 17u);
    EXPECT_EQ((date >> 6) & 15, 6u);
    EXPECT_EQ((date >> 10) + 1990, 2024u);
    EXPECT_EQ(r[68], 6) << "controller kind";
    EXPECT_EQ(r[71], 5) << "generation number";
    EXPECT_EQ(r[72], 3) << "Production";

    sim->expectOk(
        R"({"cmd":"merge","value":{"processor":{"securityState":5,"firmware":{"minor":80,"date":null}}}})");
    // Processor-wide state outlives the connection.
    ASSERT_EQ(ChanReset(c, 1), 0);
    // The same command after a reset must show the merged values, although it travels over a new
    // connection; the connect count of 2 at the end proves that there was one.
    ASSERT_EQ(status(c, 0x0102, &r), 0);
    EXPECT_EQ(r[72], 5);
    EXPECT_EQ(r[16], 80);
    std::memcpy(&word, r.data() + 18, 4);
    EXPECT_EQ(word, 0u) << "no date";
    EXPECT_EQ(SimControl::events("connect").size(), 2u);
}

TEST_F(Channel, ErrorReplies)
{
    HCHANNEL c = open();
    // The error code decides the result: 4294901764 is 0xFFFF0004 and gives EACCES, while another
    // code, a bare 8-byte header without a code, or an unknown command gives ENOEXEC.
    struct Case {
        const char* fault;  // null: an unknown command
        int result;
    } cases[] = {
        {R"({"cmd":"fault","kind":"error","size":12,"code":4294901764})", EACCES},
        {R"({"cmd":"fault","kind":"error","size":12,"code":5})", ENOEXEC},
        {R"({"cmd":"fault","kind":"error","size":8})", ENOEXEC},
        {nullptr, ENOEXEC},
    };
    uint16_t sequence = 0x200;
    for (const Case& c2 : cases) {
        SCOPED_TRACE(c2.fault ? c2.fault : "unknown command");
        Bytes request = packet(8, ++sequence, c2.fault ? 0x0002 : 0x0777);
        std::vector<uint8_t> buffer(100);
        if (c2.fault)
            sim->expectOk(c2.fault);
        EXPECT_EQ(ChanPacketExchange(c, request.data(), buffer.data(), 100, 5000), c2.result);
        // Each error must leave the channel usable as it is, so the ping has to succeed without a
        // reset in between.
        EXPECT_EQ(ChanNeedsReset(c), 0);
        EXPECT_EQ(ChanPing(c), 0);
    }
    EXPECT_EQ(SimControl::events("connect").size(), 1u) << "an error reply is no broken channel";
}

TEST_F(Channel, MalformedAndMisnumberedReplies)
{
    HCHANNEL c = open();
    ASSERT_EQ(ChanPing(c), 0);
    // The reply buffer holds 100 bytes, so announced sizes of 101 and 65535 both end in ERANGE.
    // Two stale replies are skipped and the exchange still succeeds; a third one makes it give up
    // with EPROTO.
    struct Case {
        const char* fault;
        int result;
    } cases[] = {
        {R"({"kind":"runt","size":5})", EPROTO},          {R"({"kind":"empty"})", EPROTO},
        {R"({"kind":"short","cut":10})", EPROTO},         {R"({"kind":"oversize","size":65535})", ERANGE},
        {R"({"kind":"oversize","size":101})", ERANGE},    {R"({"kind":"stale","times":2})", 0},
        {R"({"kind":"stale","times":3})", EPROTO},        {R"({"kind":"duplicate"})", 0},
        {R"({"kind":"raw","packets":["0800"]})", EPROTO},
    };
    uint16_t sequence = 0x300;
    for (const Case& f : cases) {
        SCOPED_TRACE(f.fault);
        std::string json = f.fault;
        // Splices the case into a full command by dropping its opening brace: {"kind":"empty"}
        // becomes {"cmd":"fault","command":2,"kind":"empty"}. Command 2 ties the fault to the
        // status request.
        sim->expectOk(R"({"cmd":"fault","command":2,)" + json.substr(1));
        // The first call meets the fault, the second must get its own reply although leftovers may
        // come first. Each call needs a fresh sequence number, or a leftover could pass for the
        // answer.
        EXPECT_EQ(status(c, ++sequence), f.result);
        // Whatever the fault left queued is skipped by its sequence number.
        EXPECT_EQ(status(c, ++sequence), 0);
    }
    EXPECT_EQ(SimControl::events("connect").size(), 1u);
}

TEST_F(Channel, BrokenChannelIsCreatedAgain)
{
    HCHANNEL c = open();
    ASSERT_EQ(status(c, 1), 0);

    sim->expectOk(R"({"cmd":"fault","kind":"hangup","command":2})");
    EXPECT_EQ(status(c, 2), EPIPE);
    EXPECT_EQ(ChanNeedsReset(c), 1);
    // Taken after the hangup, so an unchanged count shows that the next call failed without
    // sending a request.
    size_t before = requestCount();
    EXPECT_EQ(status(c, 3), EPIPE) << "no auto-reset: refused at once";
    EXPECT_EQ(requestCount(), before);
    ASSERT_EQ(ChanReset(c), 0);
    EXPECT_EQ(SimControl::events("connect").size(), 2u);
    EXPECT_EQ(status(c, 4), 0);

    // With auto-reset the exchange repairs the channel itself.
    ASSERT_EQ(ChanSetAutoReset(c, 1), 0);
    // The same fault as above, but now the caller sees success; only the third connect event gives
    // the repair away.
    sim->expectOk(R"({"cmd":"fault","kind":"hangup","command":2})");
    EXPECT_EQ(status(c, 5), 0);
    EXPECT_EQ(SimControl::events("connect").size(), 3u);

    // The processor drops an idle channel: the next send finds it broken.
    ASSERT_EQ(ChanSetAutoReset(c, 0), 0);
    sim->expectOk(R"({"cmd":"kick","node":)" + std::to_string(c->channelNumber) + "}");
    // Disconnects one and two came from the two hangups. Waiting for the third makes sure that the
    // connection is gone before the next send, which would otherwise race with the kick.
    ASSERT_TRUE(SimControl::waitForEvents("disconnect", 3));
    EXPECT_EQ(status(c, 6), EPIPE);
    EXPECT_EQ(ChanNeedsReset(c), 1);
    EXPECT_EQ(ChanResetAndVerify(c, 5), 0);
    EXPECT_EQ(status(c, 7), 0);
}

TEST_F(Channel, ResetAndVerify)
{
    HCHANNEL c = open();
    ASSERT_EQ(ChanPing(c), 0);
    int before = c->channelNumber;
    EXPECT_EQ(ChanResetAndVerify(c, 0), 0);
    EXPECT_EQ(SimControl::events("connect").size(), 2u) << "a forced reset opens a new node first";
    // The old node is still held while the new one is opened, so the two numbers must differ.
    EXPECT_NE(c->channelNumber, before);
    ChanClose(c);
    channels.clear();
    // Ends the module so that the open() below initializes it again with node 0 gone. The counter
    // goes from 1 to 0 and back to 1, which keeps TearDown balanced.
    ChanTerminate();
    --initialized;

    // No node 0: the driver layer finds no devices at all.
    sim->expectOk(R"({"cmd":"missing","node":0})");
    c = open();
    auto start = Clock::now();
    EXPECT_EQ(ChanPing(c), ENODEV);
    EXPECT_EQ(ChanResetAndVerify(c, 0), ENODEV);
    // The bound covers both calls: a missing device has to be reported at once and not retried.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(Channel, DelayOnOneNodeDoesNotStallAnother)
{
    HCHANNEL slow = open();
    HCHANNEL quick = nullptr;
    ASSERT_EQ(ChanCreate(&quick, 0), 0);
    channels.push_back(quick);
    ASSERT_EQ(ChanPing(slow), 0);
    ASSERT_EQ(ChanPing(quick), 0);
    // The timing below proves something only when the two channels sit on different nodes.
    ASSERT_NE(slow->channelNumber, quick->channelNumber);

    sim->expectOk(R"({"cmd":"fault","kind":"delay","ms":1500,"command":2})");
    int slowResult = -1;
    auto start = Clock::now();
    std::thread t([&] { slowResult = status(slow, 9); });
    // Gives the thread time to send its request, so that the ping runs while the slow exchange is
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto pingStart = Clock::now();
    EXPECT_EQ(ChanPing(quick), 0);
    // A ping held up by the slow exchange would take about 1300 ms, the 1500 ms delay less the 200
    // ms slept, well above this limit.
    EXPECT_LT(Clock::now() - pingStart, std::chrono::milliseconds(700));
    t.join();
    EXPECT_EQ(slowResult, 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400));
}

// -- node search -------------------------------------------------------------

class NodeSearch : public Channel {
protected:
    // Handles go before the driver that issued them, and the base class cleans up its channels
    // last.
    void TearDown() override
    {
        for (HDMXCI h : handles)
            DmxCiClose(h);
        if (driverUp)
            DmxCiTerminate();
        Channel::TearDown();
    }
    // Returns the raw status so that tests can expect failures too. The number is -1 when no
    // handle came back; a handle that did is kept open until closeAll() or TearDown.
    uint32_t create(int* number = nullptr)
    {
        HDMXCI h = nullptr;
        uint32_t status = DmxCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0);
        if (h)
            handles.push_back(h);
        if (number)
            *number = h ? DmxCiGetChannelNumber(h, nullptr) : -1;
        return status;
    }
    void closeAll()
    {
        for (HDMXCI h : handles)
            DmxCiClose(h);
        handles.clear();
    }
    // Leaves one of the eight nodes, 0 to 7, as the only candidate, which makes the outcome of a
    // search predictable.
    void busyAllBut(int free)
    {
        for (int n = 0; n < 8; ++n) {
            if (n != free)
                sim->expectOk(R"({"cmd":"busy","node":)" + std::to_string(n) + "}");
        }
    }
    // Called by each test itself, so that it can remove nodes before the driver starts. driverUp
    // stays false when the assertion fails.
    void startDriver()
    {
        ASSERT_EQ(DmxCiInitialize(nullptr), DMXCI_SUCCESS);
        driverUp = true;
    }
    std::vector<HDMXCI> handles;
    bool driverUp = false;
};

TEST_F(NodeSearch, CountsNodesUpToTheFirstGap)
{
    sim->expectOk(R"({"cmd":"missing","node":4})");
    startDriver();
    // None of the four handles is closed in the loop, so the set reaches four members only if each
    // create found a different node.
    std::set<int> numbers;
    for (int i = 0; i < 4; ++i) {
        int n = -1;
        ASSERT_EQ(create(&n), DMXCI_SUCCESS);
        numbers.insert(n);
    }
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(create(), DMXCI_NO_CHANNEL) << "nodes 5 to 7 exist but lie past the gap";
}

TEST_F(NodeSearch, StartsAtARandomNodeAndSkipsBusyOnes)
{
    startDriver();
    std::set<int> first;
    for (int i = 0; i < 24; ++i) {
        int n = -1;
        ASSERT_EQ(create(&n), DMXCI_SUCCESS);
        first.insert(n);
        // Frees the node again; otherwise the search would be steered by the nodes already held
        // and not by its starting point.
        closeAll();
    }
    EXPECT_GT(first.size(), 1u);

    busyAllBut(5);
    for (int i = 0; i < 6; ++i) {
        int n = -1;
        ASSERT_EQ(create(&n), DMXCI_SUCCESS);
        EXPECT_EQ(n, 5);
        closeAll();
    }
    sim->expectOk(R"({"cmd":"busy","node":5})");
    EXPECT_EQ(create(), DMXCI_NO_CHANNEL);
}

// Runs the helper; as root it only meets EACCES without CAP_DAC_OVERRIDE.
std::string tool(const std::string& args, bool dropCapabilities)
{
    std::string command = std::string(MPCHAN_TOOL) + " " + args;
    // A program run as root regains the capabilities in its inheritable and bounding sets, so both
    // have to be cut for the file modes to apply to the helper.
    if (dropCapabilities)
        command = "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search -- " + command;
    // Error output is merged in, so the exact comparisons below also fail on an unexpected
    // message.
    return kivtest::run(command + " 2>&1").output;
}

TEST_F(NodeSearch, AccessDeniedEndsTheSearch)
{
    busyAllBut(3);
    // Denies the side file first and then the socket, as either must be enough to end the search.
    // Node 3 is the only one not busy. The 13 printed by the helper is EACCES.
    for (bool sideFile : {true, false}) {
        std::string denied = nodePath(3) + (sideFile ? ".lock" : "");
        SCOPED_TRACE(denied);
        ASSERT_EQ(chmod(denied.c_str(), 0), 0);
        EXPECT_EQ(tool("dmxcreate", true), "24 -1\n");
        auto start = Clock::now();
        EXPECT_EQ(tool("resetverify 0", true), "13\n") << "reset-and-verify stops at once";
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(tool("dmxcreate", false), "0 3\n") << "with the capability the node opens";
        ASSERT_EQ(chmod(denied.c_str(), 0666), 0);
    }
}

// A helper process holding a channel until its standard input closes.
struct Holder {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int node = -1;

    bool start()
    {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec matters with two holders: the second child would otherwise inherit the
        // write end of the first one's input, and the first would never see it close. The copies
        // dup2 makes on 0 and 1 do survive the exec.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execl(MPCHAN_TOOL, MPCHAN_TOOL, "hold", static_cast<char*>(nullptr));
            // Reached only when the exec fails; _exit keeps the child from running the exit
            // handlers of the test process.
            _exit(127);
        }
        // With the child's ends closed here, a helper that dies shows up as end of file in
        // readLine().
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        std::string line = readLine();
        return std::sscanf(line.c_str(), "held %d", &node) == 1;
    }
    std::string readLine()
    {
        std::string line;
        char ch;
        while (true) {
            // The 10 seconds apply to each byte. On a timeout, an error or end of file, the part
            // read so far is returned.
            struct pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0 || read(out, &ch, 1) != 1 || ch == '\n')
                return line;
            line += ch;
        }
    }
    // Closing the input tells the helper to finish, and its last line is read before the output is
    // closed. The fields go back to -1, so the destructor has nothing left to do after an explicit
    // call.
    std::string stop()
    {
        if (in >= 0)
            close(in);
        in = -1;
        std::string line = out >= 0 ? readLine() : "";
        if (out >= 0)
            close(out);
        out = -1;
        // The check keeps a holder that never started from calling waitpid with -1, which would
        // wait for any child.
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
        return line;
    }
    ~Holder() { stop(); }
};

TEST_F(NodeSearch, ProcessesHoldNodesOfTheirOwn)
{
    Holder a;
    Holder b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    EXPECT_NE(a.node, b.node);
    HCHANNEL c = open();
    ASSERT_EQ(ChanPing(c), 0);
    EXPECT_NE(c->channelNumber, a.node);
    EXPECT_NE(c->channelNumber, b.node);

    // The three connected nodes are those of both helpers and the one this process took with its
    // ping.
    int connected = 0;
    Json::Value nodes = sim->expectOk(R"({"cmd":"nodes"})")["nodes"];
    for (const Json::Value& n : nodes)
        connected += n["connected"].asBool();
    EXPECT_EQ(connected, 3);
    EXPECT_EQ(a.stop(), "closed");
    EXPECT_EQ(b.stop(), "closed");
}

// -- the simulator itself ----------------------------------------------------

bool waitUntil(const std::function<bool()>& done)
{
    // Polls every 10 ms, about 5 seconds in all, before giving up.
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Channel, SimulatorStartsFromAStateFileAndEndsOnSigterm)
{
    const char* pidText = std::getenv("MPSIM_PID");
    ASSERT_NE(pidText, nullptr);
    pid_t pid = static_cast<pid_t>(std::atoi(pidText));
    sim.reset();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Signal 0 only tests whether the process still exists.
    ASSERT_TRUE(waitUntil([&] { return kill(pid, 0) != 0 && !kivtest::fileExists(nodePath(0)); }));
    for (int n = 0; n < 8; ++n) {
        EXPECT_FALSE(kivtest::fileExists(nodePath(n))) << "sockets are removed";
        EXPECT_TRUE(kivtest::fileExists(nodePath(n) + ".lock")) << "side files stay";
    }

    // An older processor, two nodes.
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("state.json"),
                       R"({"processor":{"controllerKind":4,"generationNumber":0,"securityState":3,)"
                       R"("firmware":{"major":1,"minor":30,"date":"2019-01-31"}}})");
    std::string control = dir.file("control.sock");
    std::string start = "/usr/bin/python3 -B " + kivtest::sourcePath("sim/mpsim/mpsim") +
                        " --nodes 2 --state " + dir.file("state.json") + " --journal " + dir.file("journal") +
                        " --control " + control + " > " + dir.file("log") + " 2>&1 &";
    // The command ends in "&", so exit code 0 says only that the shell launched the simulator. The
    // control socket appearing is the sign that it is up.
    ASSERT_EQ(kivtest::run(start).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return kivtest::fileExists(control); }))
        << kivtest::readFile(dir.file("log"));
    EXPECT_TRUE(kivtest::fileExists(nodePath(1)));
    EXPECT_FALSE(kivtest::fileExists(nodePath(2)));

    HCHANNEL c = open();
    std::vector<uint8_t> r;
    ASSERT_EQ(status(c, 7, &r), 0);
    EXPECT_EQ(r[68], 4);
    EXPECT_EQ(r[17], 1);
    EXPECT_EQ(r[16], 30);
    uint32_t word;
    std::memcpy(&word, r.data() + 18, 4);
    // Shifting by 16 and then 10 leaves only the years since 1990, here 29.
    EXPECT_EQ((word >> 16) >> 10, 2019u - 1990u);

    // Set before own is built, so that the shutdown goes to the second simulator and not to the
    // one ended above.
    setenv("MPSIM_CONTROL", control.c_str(), 1);
    SimControl own;
    own.expectOk(R"({"cmd":"shutdown"})");
    EXPECT_TRUE(
        waitUntil([&] { return !kivtest::fileExists(nodePath(0)) && !kivtest::fileExists(control); }));
}

}  // namespace
