// The driver layer against scripted system calls: node counting and search,
// the socket seam (side-file lock, connect), sends, receives and handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "channel/dmxci.h"
#include "chantest.h"
#include "fakedriver.h"

namespace {

using chantest::FakeDriver;

// Each test scripts the fake, then drives the layer through init() and create(), which note what
// has to be undone. TearDown runs before the members are destroyed, so its closes and terminates
// still reach the fake's system calls.
class DriverLayer : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (HDMXCI h : handles)
            DmxCiClose(h);
        while (initialized-- > 0)
            DmxCiTerminate();
    }
    uint32_t init()
    {
        // Counted whatever the result, so a failed initialisation is paired with a terminate as
        // well.
        ++initialized;
        return DmxCiInitialize(nullptr);
    }
    uint32_t create(HDMXCI* out = nullptr)
    {
        HDMXCI h = nullptr;
        uint32_t status = DmxCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0);
        // TearDown closes what is listed here, so a test that closes a handle itself must also
        // take it off the list.
        if (h)
            handles.push_back(h);
        if (out)
            *out = h;
        return status;
    }
    int opensOf(int node) const
    {
        int n = 0;
        // numberOf matches whole paths and gives -1 for a side file, so only opens of the node
        // itself are counted.
        for (const std::string& p : fake.opened)
            n += FakeDriver::numberOf(p) == node;
        return n;
    }

    FakeDriver fake;
    std::vector<HDMXCI> handles;
    int initialized = 0;
};

TEST_F(DriverLayer, CountsNodesUpToTheFirstGap)
{
    fake.setNodes(4, FakeDriver::Kind::Device);
    // Nodes 4 and 5 do not exist, so the count has to end at 4 and leave node 6 out.
    fake.node(6).kind = FakeDriver::Kind::Device;
    ASSERT_EQ(init(), DMXCI_SUCCESS);
    std::set<int> numbers;
    // The handles stay open, and the fake refuses a second open of a device with EBUSY. Four
    // creations must therefore end on four different nodes, in whatever order, and a fifth finds
    // none.
    for (int i = 0; i < 4; ++i) {
        HDMXCI h;
        ASSERT_EQ(create(&h), DMXCI_SUCCESS);
        numbers.insert(DmxCiGetChannelNumber(h, nullptr));
    }
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(create(), DMXCI_NO_CHANNEL);
    EXPECT_EQ(opensOf(6), 0);
}

TEST_F(DriverLayer, SecondInitializeDoesNotCountAgain)
{
    ASSERT_EQ(init(), DMXCI_NO_DEVICE);
    int stats = fake.stats;
    // The nodes appear only after the first count. The unchanged number of stat calls shows that
    // the second initialisation keeps the old result of none.
    fake.setNodes(2, FakeDriver::Kind::Device);
    EXPECT_EQ(init(), DMXCI_NO_DEVICE);
    EXPECT_EQ(fake.stats, stats);
    EXPECT_EQ(create(), DMXCI_NO_DEVICE);
}

TEST_F(DriverLayer, SearchTriesEachNodeOnceAndStopsAtAccessDenied)
{
    fake.setNodes(6, FakeDriver::Kind::Device);
    for (int i = 0; i < 6; ++i)
        fake.node(i).openError = EBUSY;
    ASSERT_EQ(init(), DMXCI_SUCCESS);
    EXPECT_EQ(create(), DMXCI_NO_CHANNEL);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(opensOf(i), 1) << i;

    // Clearing the log makes its last entry belong to the next search. That search may begin
    // anywhere, so up to five busy nodes can come before node 2.
    fake.opened.clear();
    fake.node(2).openError = EACCES;
    EXPECT_EQ(create(), DMXCI_ACCESS_DENIED);
    EXPECT_EQ(FakeDriver::numberOf(fake.opened.back()), 2) << "nothing is tried after the denied node";
    EXPECT_LE(fake.opened.size(), 6u);

    // Any other error is passed over.
    fake.node(2).openError = ENXIO;
    // Node 4 is now the only one that opens, the others being busy and node 2 failing with ENXIO.
    // Wherever the search begins, it has to get past the failing nodes to reach it.
    fake.node(4).openError = 0;
    HDMXCI h;
    EXPECT_EQ(create(&h), DMXCI_SUCCESS);
    EXPECT_EQ(DmxCiGetChannelNumber(h, nullptr), 4);
    EXPECT_EQ(fake.openFlags.back(), O_RDWR | O_EXCL | O_CLOEXEC);
}

TEST_F(DriverLayer, StartsAtARandomNode)
{
    fake.setNodes(8, FakeDriver::Kind::Device);
    ASSERT_EQ(init(), DMXCI_SUCCESS);
    std::set<int> first;
    // Closing the handle in each round leaves all eight nodes free, so the channel number tells
    // where the search began. A fixed start would give the same number 24 times.
    for (int i = 0; i < 24; ++i) {
        HDMXCI h;
        ASSERT_EQ(create(&h), DMXCI_SUCCESS);
        first.insert(DmxCiGetChannelNumber(h, nullptr));
        DmxCiClose(h);
        handles.pop_back();
    }
    EXPECT_GT(first.size(), 1u);
}

TEST_F(DriverLayer, SocketNodeLocksItsSideFileThenConnects)
{
    fake.setNodes(3, FakeDriver::Kind::Socket);
    fake.node(0).flockError = EWOULDBLOCK;  // held by another process
    // Node 0 fails at the lock and node 1 at the connect, which leaves node 2 whatever the
    // starting point.
    fake.node(1).connectError = ECONNREFUSED;
    ASSERT_EQ(init(), DMXCI_SUCCESS);
    HDMXCI h;
    ASSERT_EQ(create(&h), DMXCI_SUCCESS);
    EXPECT_EQ(DmxCiGetChannelNumber(h, nullptr), 2);
    // openNodes leaves out lock descriptors, so the connected socket stands alone in the list.
    EXPECT_EQ(fake.openNodes(), std::vector<int>{2});

    // Side files are opened close-on-exec, sockets created close-on-exec.
    for (size_t i = 0; i < fake.opened.size(); ++i) {
        EXPECT_NE(fake.opened[i].find(".lock"), std::string::npos);
        EXPECT_TRUE(fake.openFlags[i] & O_CLOEXEC);
    }
    // The two flag bits are masked off to compare the bare socket type.
    for (int type : fake.socketTypes)
        EXPECT_EQ(type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC), SOCK_SEQPACKET) << type;
    EXPECT_TRUE(std::all_of(fake.socketTypes.begin(), fake.socketTypes.end(),
                            [](int t) { return (t & SOCK_CLOEXEC) != 0; }));

    // The socket is closed before the side file that stands for the exclusive open.
    fake.calls.clear();
    ASSERT_EQ(DmxCiClose(h), DMXCI_SUCCESS);
    handles.clear();
    ASSERT_EQ(fake.calls.size(), 2u);
    // An entry reads like "close 7", so the descriptor number begins at index 6.
    int socketFd = std::stoi(fake.calls[0].substr(6));
    int lockFd = std::stoi(fake.calls[1].substr(6));
    EXPECT_GT(lockFd, 0);
    EXPECT_NE(socketFd, lockFd);
    EXPECT_TRUE(fake.openNodes().empty());
}

TEST_F(DriverLayer, SocketNodeAccessDenied)
{
    // The first round fails the open of the side file, the second the connect. setNodes builds a
    // new node each time, so the first error does not carry over.
    for (int side : {1, 0}) {
        fake.setNodes(1, FakeDriver::Kind::Socket);
        FakeDriver::Node& n = fake.node(0);
        (side ? n.openError : n.connectError) = EACCES;
        ASSERT_EQ(init(), DMXCI_SUCCESS);
        EXPECT_EQ(create(), DMXCI_ACCESS_DENIED) << (side ? "side file" : "socket");
        // Terminating inside the loop lets the next round initialise from the start, and the
        // counter is lowered so that TearDown does not terminate again.
        DmxCiTerminate();
        --initialized;
    }
}

TEST_F(DriverLayer, SendChecksSizeAndMapsErrors)
{
    fake.setNodes(2, FakeDriver::Kind::Device);
    fake.node(1).kind = FakeDriver::Kind::Socket;
    // A busy node 0 steers the first creation to the socket. Swapping the obstacles afterwards
    // steers the second one to the device, which gives one handle of each kind.
    fake.node(0).openError = EBUSY;
    ASSERT_EQ(init(), DMXCI_SUCCESS);
    HDMXCI socket;
    ASSERT_EQ(create(&socket), DMXCI_SUCCESS);
    fake.node(0).openError = 0;
    fake.node(1).flockError = EWOULDBLOCK;
    HDMXCI device;
    ASSERT_EQ(create(&device), DMXCI_SUCCESS);
    ASSERT_EQ(DmxCiGetChannelNumber(device, nullptr), 0);

    // 4097 is one more than the 4096 that create() asks for, and 7 is one less than a header. Both
    // must be refused before a write, while the limits 8 and 4096 themselves pass.
    std::string packet(4097, '\0');
    uint32_t status = 0;
    EXPECT_EQ(DmxCiSend(device, packet.data(), 4097, &status), 0u);
    EXPECT_EQ(status, DMXCI_INVALID);
    EXPECT_EQ(DmxCiSend(device, packet.data(), 7, &status), 0u);
    EXPECT_EQ(status, DMXCI_INVALID);
    EXPECT_TRUE(fake.written.empty());
    EXPECT_EQ(DmxCiSend(device, packet.data(), 8, &status), 8u);
    EXPECT_EQ(DmxCiSend(device, packet.data(), 4096, &status), 4096u);
    EXPECT_EQ(status, DMXCI_SUCCESS);

    // The status depends on the kind of handle as well as on errno: EAGAIN means busy on a socket
    // but an I/O error on a device.
    struct Case {
        HDMXCI handle;
        int error;
        uint32_t status;
    } cases[] = {
        {device, EBUSY, DMXCI_BUSY},       {device, EIO, DMXCI_IO_ERROR}, {device, EAGAIN, DMXCI_IO_ERROR},
        {socket, EAGAIN, DMXCI_BUSY},      {socket, EPIPE, DMXCI_BROKEN}, {socket, ECONNRESET, DMXCI_BROKEN},
        {socket, ENOBUFS, DMXCI_IO_ERROR},
    };
    for (const Case& c : cases) {
        // The fake uses up one error per write. A second attempt within DmxCiSend would succeed
        // and return 8, so the 0 also shows that it does not retry.
        fake.writeErrors = {c.error};
        EXPECT_EQ(DmxCiSend(c.handle, packet.data(), 8, &status), 0u);
        EXPECT_EQ(status, c.status) << c.error;
    }
    // A socket never waits in a send, nor raises SIGPIPE.
    for (int flags : fake.sendFlags)
        EXPECT_EQ(flags, MSG_DONTWAIT | MSG_NOSIGNAL);
}

TEST_F(DriverLayer, ReceiveWithoutPollTriesByTimeOut)
{
    fake.setNodes(1, FakeDriver::Kind::Device);
    fake.pollsReady = 1;  // the creation's probe sees input: reads block in the driver
    ASSERT_EQ(init(), DMXCI_SUCCESS);
    HDMXCI h;
    ASSERT_EQ(create(&h), DMXCI_SUCCESS);
    // Taken after the creation, so its probe is not counted and the later comparison covers the
    // receives alone.
    int polls = fake.polls;

    char buffer[64];
    uint32_t status = 0;
    struct Case {
        int timeout;  // -1: none
        int reads;
    } cases[] = {{5000, 3}, {4000, 3}, {1999, 1}, {-1, 1}};
    // The expected reads fit one attempt plus one for each full 2000 ms: 5000 and 4000 give 1 + 2
    // = 3, while 1999 and no time-out give 1. The fake's empty reads return at once, so attempts
    // are counted and not elapsed time.
    for (const Case& c : cases) {
        fake.reads = 0;
        uint32_t t = static_cast<uint32_t>(c.timeout);
        EXPECT_EQ(DmxCiRecv(h, buffer, sizeof buffer, &status, c.timeout < 0 ? nullptr : &t), 0u);
        EXPECT_EQ(status, DMXCI_TIMEOUT);
        EXPECT_EQ(fake.reads, c.reads) << c.timeout;
    }
    EXPECT_EQ(fake.polls, polls);

    fake.reads = 0;
    // Only a read without input is repeated. With 5000 ms there would be room for three reads, but
    // EIO must end the receive at the first.
    fake.queueError(EIO);
    uint32_t t = 5000;
    EXPECT_EQ(DmxCiRecv(h, buffer, sizeof buffer, &status, &t), 0u);
    EXPECT_EQ(status, DMXCI_IO_ERROR);
    EXPECT_EQ(fake.reads, 1);

    fake.queue(std::string("12345678abc"));
    EXPECT_EQ(DmxCiRecv(h, buffer, 8, &status, &t), 8u) << "a read delivers at most the buffer";
    EXPECT_EQ(status, DMXCI_SUCCESS);
}

TEST_F(DriverLayer, SocketReceiveAlwaysPollsAndSeesTheHangUp)
{
    fake.setNodes(1, FakeDriver::Kind::Socket);
    // This ready answer must be used up before the first receive below, whose own poll has to find
    // nothing.
    fake.pollsReady = 1;
    ASSERT_EQ(init(), DMXCI_SUCCESS);
    HDMXCI h;
    ASSERT_EQ(create(&h), DMXCI_SUCCESS);

    char buffer[64];
    uint32_t status = 0;
    uint32_t t = 100;
    int polls = fake.polls;
    EXPECT_EQ(DmxCiRecv(h, buffer, sizeof buffer, &status, &t), 0u);
    EXPECT_EQ(status, DMXCI_TIMEOUT);
    EXPECT_EQ(fake.polls, polls + 1);
    EXPECT_EQ(fake.reads, 0) << "no read without input";

    // recv returns 0 both for an empty packet and at end of file, so the return value cannot
    // decide. The fake differs in what a following poll reports: nothing for a live peer, POLLHUP
    // after a hang-up.
    fake.queue("");
    EXPECT_EQ(DmxCiRecv(h, buffer, sizeof buffer, &status, &t), 0u);
    EXPECT_EQ(status, DMXCI_SUCCESS) << "an empty packet from a live peer";

    fake.queue(std::string(20, 'x'));
    EXPECT_EQ(DmxCiRecv(h, buffer, sizeof buffer, &status, &t), 20u);
    for (const std::string& c : fake.calls) {
        if (c.rfind("recv ", 0) == 0) {
            EXPECT_EQ(c, "recv " + std::to_string(MSG_DONTWAIT)) << "never MSG_TRUNC";
        }
    }

    // The first receive takes the queued hang-up as a read of 0 bytes. The second finds the queue
    // empty, and poll itself reports the hang-up.
    fake.queueHangup();
    EXPECT_EQ(DmxCiRecv(h, buffer, sizeof buffer, &status, &t), 0u);
    EXPECT_EQ(status, DMXCI_BROKEN) << "end of file";
    EXPECT_EQ(DmxCiRecv(h, buffer, sizeof buffer, &status, &t), 0u);
    EXPECT_EQ(status, DMXCI_BROKEN) << "POLLHUP";
}

TEST_F(DriverLayer, HandlesAreChecked)
{
    fake.setNodes(1, FakeDriver::Kind::Device);
    ASSERT_EQ(init(), DMXCI_SUCCESS);
    // The bogus handle points at readable zeroed memory, so a check that looks inside it fails on
    // the contents and does not crash.
    uint64_t junk[16] = {};
    HDMXCI bogus = reinterpret_cast<HDMXCI>(junk);
    uint32_t status = 0;
    char buffer[8];
    EXPECT_EQ(DmxCiClose(bogus), DMXCI_INVALID);
    EXPECT_EQ(DmxCiClose(nullptr), DMXCI_INVALID);
    EXPECT_EQ(DmxCiSend(bogus, buffer, 8, &status), 0u);
    EXPECT_EQ(status, DMXCI_INVALID);
    EXPECT_EQ(DmxCiRecv(nullptr, buffer, 8, &status, nullptr), 0u);
    EXPECT_EQ(status, DMXCI_INVALID);
    EXPECT_EQ(DmxCiGetChannelNumber(bogus, &status), -1);
    EXPECT_EQ(status, DMXCI_INVALID);

    // Starts out non-null, so the null afterwards shows that DmxCiOpen cleared it.
    HDMXCI opened = reinterpret_cast<HDMXCI>(junk);
    EXPECT_EQ(DmxCiOpen(nullptr, &opened, 0), DMXCI_NOT_IMPLEMENTED);
    EXPECT_EQ(opened, nullptr);

    // Terminating more often than initialising changes nothing.
    DmxCiTerminate();
    // init() ran once, so this second call is the surplus one. Both are made by hand, hence the
    // reset of the counter for TearDown.
    DmxCiTerminate();
    initialized = 0;
    int stats = fake.stats;
    EXPECT_EQ(init(), DMXCI_SUCCESS);
    EXPECT_GT(fake.stats, stats) << "counted afresh";
}

}  // namespace
