/*
 * Answers the driver layer's system calls from a script, so that tests can set up nodes, errors
 * and input without a driver. The constructor passes a table of static functions to
 * DmxCiSetSysCalls, and these reach the live FakeDriver through a global pointer. Opens, locks and
 * connects are decided by the node map and the descriptor map. Polls and reads share one event
 * queue and one hang-up flag for all descriptors, while writes are recorded for the test and may
 * trigger its callback.
 */
#include "fakedriver.h"

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "channel/dmxci.h"
#include "channel/dmxcisyscalls.h"

namespace chantest {

namespace {
// Set by the constructor and cleared by the destructor, so only one FakeDriver can be in use at a
// time.
FakeDriver* gFake = nullptr;
}

// The functions keep the system calls' convention: -1 with errno set on failure, since the layer
// maps errno to its own status.
struct FakeCalls {
    static int stat(const char* path, struct stat* st)
    {
        FakeDriver& f = *gFake;
        ++f.stats;
        int n = FakeDriver::numberOf(path);
        auto it = f.nodes_.find(n);
        if (n < 0 || it == f.nodes_.end() || it->second.kind == FakeDriver::Kind::Missing) {
            errno = ENOENT;
            return -1;
        }
        std::memset(st, 0, sizeof *st);
        // The file type bits are what tells a socket node from a character device.
        st->st_mode = it->second.kind == FakeDriver::Kind::Socket ? (S_IFSOCK | 0666) : (S_IFCHR | 0600);
        return 0;
    }

    static int open(const char* path, int flags, mode_t)
    {
        FakeDriver& f = *gFake;
        std::string p = path;
        f.calls.push_back("open " + p);
        f.opened.push_back(p);
        f.openFlags.push_back(flags);
        // A side file is the node's path plus ".lock". The suffix is cut off before the lookup, so
        // both paths lead to the same node and share its openError.
        bool side = p.size() > 5 && p.compare(p.size() - 5, 5, ".lock") == 0;
        int n = FakeDriver::numberOf(side ? p.substr(0, p.size() - 5) : p);
        auto it = f.nodes_.find(n);
        if (n < 0 || it == f.nodes_.end() || it->second.kind == FakeDriver::Kind::Missing) {
            errno = ENOENT;
            return -1;
        }
        if (it->second.openError) {
            errno = it->second.openError;
            return -1;
        }
        // A side file may be opened many times over; exclusion comes from flock.
        if (side)
            return f.allocate(n, FakeDriver::Fd::LockFd);
        // The driver opens a device once at a time.
        for (auto& fd : f.fds_) {
            if (fd.second.node == n && fd.second.use == FakeDriver::Fd::DeviceFd) {
                errno = EBUSY;
                return -1;
            }
        }
        return f.allocate(n, FakeDriver::Fd::DeviceFd);
    }

    static int close(int fd)
    {
        FakeDriver& f = *gFake;
        f.calls.push_back("close " + std::to_string(fd));
        // Erasing the entry also frees the device or the lock, as open and flock look only at this
        // table. Closing a number twice gives EBADF.
        if (!f.fds_.erase(fd)) {
            errno = EBADF;
            return -1;
        }
        return 0;
    }

    static int flock(int fd, int)
    {
        FakeDriver& f = *gFake;
        f.calls.push_back("flock " + std::to_string(fd));
        auto it = f.fds_.find(fd);
        if (it == f.fds_.end()) {
            errno = EBADF;
            return -1;
        }
        int error = f.nodes_[it->second.node].flockError;
        // No lock state is kept: another open side file of the same node counts as the holder and
        // overrides the scripted error.
        for (auto& other : f.fds_) {
            if (other.first != fd && other.second.node == it->second.node &&
                other.second.use == FakeDriver::Fd::LockFd)
                error = EWOULDBLOCK;
        }
        if (error) {
            errno = error;
            return -1;
        }
        return 0;
    }

    static int socket(int, int type, int)
    {
        FakeDriver& f = *gFake;
        f.calls.push_back("socket");
        f.socketTypes.push_back(type);
        // The socket belongs to no node until connect succeeds, so after a failed connect
        // openNodes still passes over it.
        return f.allocate(-1, FakeDriver::Fd::SocketFd);
    }

    static int connect(int fd, const struct sockaddr* address, socklen_t)
    {
        FakeDriver& f = *gFake;
        const struct sockaddr_un* un = reinterpret_cast<const struct sockaddr_un*>(address);
        std::string path = un->sun_path;
        f.calls.push_back("connect " + path);
        int n = FakeDriver::numberOf(path);
        auto it = f.nodes_.find(n);
        if (n < 0 || it == f.nodes_.end()) {
            errno = ENOENT;
            return -1;
        }
        if (it->second.connectError) {
            errno = it->second.connectError;
            return -1;
        }
        f.fds_[fd].node = n;
        f.fds_[fd].connected = true;
        return 0;
    }

    static int poll(struct pollfd* fds, nfds_t, int timeoutMs)
    {
        FakeDriver& f = *gFake;
        ++f.polls;
        fds[0].revents = 0;
        // A scripted ready answer comes first and needs no queued data, so a read that follows it
        // may still get EAGAIN.
        if (f.pollsReady > 0) {
            --f.pollsReady;
            fds[0].revents = POLLIN;
            return 1;
        }
        // Queued errors and hang-ups count as input too, because a read has to fetch them. POLLHUP
        // appears only once the queue is empty.
        if (!f.events_.empty()) {
            fds[0].revents = POLLIN;
            return 1;
        }
        if (f.hungUp_) {
            fds[0].revents = POLLHUP;
            return 1;
        }
        // The wait is cut to 20 ms, so a time-out of 5000 does not hold up the test, yet a polling
        // loop does not spin.
        if (timeoutMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 20)));
        return 0;
    }

    static ssize_t take(void* buffer, size_t size)
    {
        FakeDriver& f = *gFake;
        ++f.reads;
        if (f.events_.empty()) {
            // After a hang-up each read on an empty queue reports end of file; before it, the read
            // fails at once and does not block.
            if (f.hungUp_)
                return 0;
            errno = EAGAIN;
            return -1;
        }
        FakeDriver::Event e = f.events_.front();
        f.events_.pop_front();
        switch (e.type) {
            case FakeDriver::Event::Error:
                errno = e.error;
                return -1;
            case FakeDriver::Event::Hangup:
                f.hungUp_ = true;
                return 0;
            case FakeDriver::Event::Data:
            default: {
                // The event has already left the queue, so what does not fit is lost: 11 bytes
                // read with room for 8 deliver 8 and drop 3.
                size_t n = std::min(size, e.bytes.size());
                std::memcpy(buffer, e.bytes.data(), n);
                return static_cast<ssize_t>(n);
            }
        }
    }

    static ssize_t read(int, void* buffer, size_t size) { return take(buffer, size); }

    static ssize_t recv(int, void* buffer, size_t size, int flags)
    {
        gFake->calls.push_back("recv " + std::to_string(flags));
        return take(buffer, size);
    }

    static ssize_t put(const void* buffer, size_t size)
    {
        FakeDriver& f = *gFake;
        // One scripted error fails one write, and that packet is not recorded.
        if (!f.writeErrors.empty()) {
            errno = f.writeErrors.front();
            f.writeErrors.pop_front();
            return -1;
        }
        std::string packet(static_cast<const char*>(buffer), size);
        f.written.push_back(packet);
        // Runs before the write returns, so a reply queued here is waiting when the sender next
        // receives. It gets the local copy, which stays valid if the callback changes written.
        if (f.onWrite)
            f.onWrite(packet);
        return static_cast<ssize_t>(size);
    }

    static ssize_t write(int, const void* buffer, size_t size) { return put(buffer, size); }

    static ssize_t send(int, const void* buffer, size_t size, int flags)
    {
        gFake->sendFlags.push_back(flags);
        return put(buffer, size);
    }
};

namespace {
// The entries are positional and must keep the field order of DmxCiSysCalls.
const DmxCiSysCalls kFakeCalls = {
    FakeCalls::stat,   FakeCalls::open,    FakeCalls::close, FakeCalls::flock,
    FakeCalls::socket, FakeCalls::connect, FakeCalls::poll,  FakeCalls::read,
    FakeCalls::write,  FakeCalls::recv,    FakeCalls::send,
};
}  // namespace

FakeDriver::FakeDriver()
{
    gFake = this;
    DmxCiSetSysCalls(&kFakeCalls);
}

FakeDriver::~FakeDriver()
{
    // The table is withdrawn before the pointer is cleared, since its functions follow gFake
    // without a check.
    DmxCiSetSysCalls(nullptr);
    gFake = nullptr;
}

void FakeDriver::setNodes(int count, Kind kind)
{
    // Drops the scripted errors along with the nodes; open descriptors stay in their table.
    nodes_.clear();
    for (int i = 0; i < count; ++i)
        nodes_[i].kind = kind;
}

int FakeDriver::allocate(int node, Fd::Use use)
{
    // Numbers only count up, so a stale descriptor cannot hit a newer one.
    int fd = nextFd_++;
    fds_[fd] = Fd{node, use};
    // The flag is shared, so a new descriptor has to clear it or it would begin with a dead peer.
    hungUp_ = false;
    return fd;
}

int FakeDriver::numberOf(const std::string& path)
{
    static const std::regex pattern("/vmfs/devices/char/vmkdriver/qvzem-d0ccb([0-9]+)");
    std::smatch m;
    // The whole path must match: a name ending in 12 gives 12, but with ".lock" behind it the
    // result is -1.
    if (!std::regex_match(path, m, pattern))
        return -1;
    return std::stoi(m[1]);
}

std::vector<int> FakeDriver::openNodes() const
{
    std::vector<int> out;
    for (const auto& fd : fds_) {
        if (fd.second.use != Fd::LockFd && fd.second.node >= 0)
            out.push_back(fd.second.node);
    }
    return out;
}

}  // namespace chantest
