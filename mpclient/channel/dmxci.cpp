/*
 * Carries single packets to and from the device nodes of the management processor's driver.
 * DmxCiInitialize counts the nodes and has to find one before DmxCiCreate can open a free node and
 * return a heap handle, which the send, receive and close calls check by its magic. A node is
 * either a character device or a Unix socket; the handle remembers which, and each transfer takes
 * the matching path. The device count and the choice of poll() are shared by the whole process and
 * are cleared when the last user terminates.
 */
#include "channel/dmxci.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "channel/dmxcisyscalls.h"

const char kDmxCiDevicePath[] = "/vmfs/devices/char/vmkdriver/qvzem-d0ccb%d";

// Allocated zeroed by DmxCiCreate and freed by DmxCiClose; it owns fd and, for a socket node,
// lockFd.
struct DMXCI_HANDLE {
    uint32_t magic;
    uint64_t sendCount;
    uint64_t sendSize;
    uint64_t recvCount;
    uint64_t recvSize;
    int32_t priority;
    int32_t fd;
    uint32_t channel;
    // A device node that is a socket: the side file whose lock stands in for
    // the exclusive open, -1 for a character device.
    int32_t lockFd;
    bool socket;
};

namespace {

const uint32_t kHandleMagic = 0x216D655A;  // "Zem!"

// Calls of DmxCiInitialize not yet matched by DmxCiTerminate. A call that finds no device counts
// too, and the nodes are scanned again only after the count has been back at 0.
std::atomic<int32_t> gInitCount{0};
int gDeviceCount = 0;
bool gPollProbed = false;
bool gUsePoll = false;

int realStat(const char* path, struct stat* st)
{
    return ::stat(path, st);
}
// ::open is variadic, so its address does not fit the table's three-argument pointer; this wrapper
// has the fixed signature.
int realOpen(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

// Filled by position, so the order must stay that of the fields in DmxCiSysCalls.
const DmxCiSysCalls kRealSysCalls = {
    realStat, realOpen, ::close, ::flock, ::socket, ::connect, ::poll, ::read, ::write, ::recv, ::send,
};
const DmxCiSysCalls* gSys = &kRealSysCalls;

bool validHandle(HDMXCI handle)
{
    return handle && handle->magic == kHandleMagic;
}

void devicePath(char* buffer, size_t size, int number)
{
    std::snprintf(buffer, size, kDmxCiDevicePath, number);
}

// Errors that mean the other end of the socket is gone, reported as DMXCI_BROKEN instead of a
// plain I/O error.
bool brokenPeer(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

// Opens a device node that is a socket: the side file's lock first (it takes
// the place of O_EXCL), then the connection. Returns 0 or an errno value.
int openSocketNode(const char* path, int* fd, int* lockFd)
{
    char lockPath[PATH_MAX + 8];
    // The extra 8 bytes hold ".lock" after a path of full length.
    std::snprintf(lockPath, sizeof lockPath, "%s.lock", path);
    int lock = gSys->open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0)
        return errno;
    // The lock, not the existence of the file, marks the node as taken, so the file may stay
    // behind. A held lock becomes EBUSY, which DmxCiCreate passes over without a warning.
    if (gSys->flock(lock, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        gSys->close(lock);
        return error == EWOULDBLOCK ? EBUSY : error;
    }
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, since strcpy also writes the terminating
    // zero.
    if (std::strlen(path) >= sizeof address.sun_path) {
        gSys->close(lock);
        return ENAMETOOLONG;
    }
    std::strcpy(address.sun_path, path);
    // Non-blocking, so that a peer that stops accepting cannot hold the
    // connect; reads always poll first and sends never wait.
    int sock = gSys->socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // errno is saved before close, which may change it.
    if (sock < 0) {
        int error = errno;
        gSys->close(lock);
        return error;
    }
    // On a non-blocking Unix socket EAGAIN means that the peer's backlog is full. It counts as
    // busy, so the next node is tried.
    if (gSys->connect(sock, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        gSys->close(sock);
        gSys->close(lock);
        return error == EAGAIN ? EBUSY : error;
    }
    *fd = sock;
    *lockFd = lock;
    return 0;
}

int openNode(const char* path, int* fd, int* lockFd, bool* socket)
{
    struct stat st;
    *lockFd = -1;
    *socket = gSys->stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
    if (*socket)
        return openSocketNode(path, fd, lockFd);
    // A character device needs no side file: exclusive use is asked of the driver itself, and
    // lockFd stays -1.
    int opened = gSys->open(path, O_RDWR | O_EXCL | O_CLOEXEC, 0);
    if (opened < 0)
        return errno;
    *fd = opened;
    return 0;
}

uint32_t recvSocket(HDMXCI handle, void* buffer, uint32_t size, const uint32_t* timeoutMs, uint32_t* read)
{
    // Without the limit a time-out of 0xFFFFFFFF would turn into -1, which makes poll wait for
    // ever.
    int wait = timeoutMs ? static_cast<int>(*timeoutMs > INT_MAX ? INT_MAX : *timeoutMs) : 0;
    struct pollfd p = {handle->fd, POLLIN, 0};
    int ready = gSys->poll(&p, 1, wait);
    if (ready == 0)
        return DMXCI_TIMEOUT;
    // A signal ends the wait early and looks like a time-out; the rest of the time is not waited
    // out here.
    if (ready < 0)
        return errno == EINTR ? DMXCI_TIMEOUT : DMXCI_IO_ERROR;
    // POLLIN is tested before the hang-up, so packets queued by a peer that has since closed are
    // still read.
    if (!(p.revents & POLLIN))
        return (p.revents & (POLLHUP | POLLERR)) ? DMXCI_BROKEN : DMXCI_IO_ERROR;
    ssize_t n = gSys->recv(handle->fd, buffer, size, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return DMXCI_TIMEOUT;
        return brokenPeer(errno) ? DMXCI_BROKEN : DMXCI_IO_ERROR;
    }
    if (n == 0) {
        // End of file, or an empty packet from a peer that is still there.
        struct pollfd q = {handle->fd, POLLIN, 0};
        // An empty packet is a success with 0 bytes read, so callers must look at the status, not
        // only at the count.
        if (gSys->poll(&q, 1, 0) > 0 && (q.revents & (POLLHUP | POLLERR)))
            return DMXCI_BROKEN;
    }
    *read = static_cast<uint32_t>(n);
    return DMXCI_SUCCESS;
}

// Reads one packet from a character device, waiting with poll() where the probe in DmxCiCreate
// found it usable and otherwise repeating the read.
uint32_t recvDevice(HDMXCI handle, void* buffer, uint32_t size, const uint32_t* timeoutMs, uint32_t* read)
{
    uint32_t timeout = timeoutMs ? *timeoutMs : 0;
    if (gUsePoll) {
        struct pollfd p = {handle->fd, POLLIN, 0};
        int ready = gSys->poll(&p, 1, static_cast<int>(timeout > INT_MAX ? INT_MAX : timeout));
        // Other poll errors fall through to the read, which then decides the status.
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return DMXCI_TIMEOUT;
        ssize_t n = gSys->read(handle->fd, buffer, size);
        if (n < 0)
            return errno == EAGAIN ? DMXCI_TIMEOUT : DMXCI_IO_ERROR;
        *read = static_cast<uint32_t>(n);
        return DMXCI_SUCCESS;
    }
    uint32_t status = DMXCI_TIMEOUT;
    // Allows one read for each 2000 ms begun: a time-out of 0 gives one try, 5000 gives 5000 /
    // 2000 + 1 = 3. The loop does not sleep itself, so any waiting happens inside the driver's
    // read.
    uint32_t tries = timeout / 2000 + 1;
    for (uint32_t i = 0; i < tries; ++i) {
        ssize_t n = gSys->read(handle->fd, buffer, size);
        if (n >= 0) {
            *read = static_cast<uint32_t>(n);
            return DMXCI_SUCCESS;
        }
        if (errno != EAGAIN) {
            status = DMXCI_IO_ERROR;
            break;
        }
        status = DMXCI_TIMEOUT;
    }
    return status;
}

}  // namespace

const DmxCiSysCalls& DmxCiRealSysCalls()
{
    return kRealSysCalls;
}

// Only the pointer is kept, so the table must outlive its use.
void DmxCiSetSysCalls(const DmxCiSysCalls* calls)
{
    gSys = calls ? calls : &kRealSysCalls;
}

uint32_t DmxCiInitialize(void* /*reserved*/)
{
    int32_t count = gInitCount.fetch_add(1) + 1;
    if (count == 1) {
        gDeviceCount = 0;
        char path[PATH_MAX];
        for (int n = 0; n < kDmxCiMaxDevices; ++n) {
            devicePath(path, sizeof path, n);
            struct stat st;
            // Counting stops at the first gap: with nodes 0, 1 and 3 present the count is 2 and
            // node 3 is not used.
            if (gSys->stat(path, &st) != 0)
                break;
            ++gDeviceCount;
        }
        if (gDeviceCount > 0) {
            QVSRV_DEBUG(DBG_INFO, "DmxCiInitialize: qvzem supports %d channels\n", gDeviceCount);
            struct timeval tv;
            gettimeofday(&tv, nullptr);
            // Seeds the random start node in DmxCiCreate, so that processes do not all begin with
            // the same one.
            std::srand(static_cast<unsigned>(tv.tv_usec));
        }
    } else {
        QVSRV_DEBUG(DBG_DETAIL, "DmxCiInitialize: Init count = %d\n", count);
    }
    if (gDeviceCount > 0)
        return DMXCI_SUCCESS;
    QVSRV_DEBUG(DBG_ERROR, "DmxCiInitialize: No qvzem devices found\n");
    return DMXCI_NO_DEVICE;
}

void DmxCiTerminate()
{
    int32_t count = gInitCount.fetch_sub(1) - 1;
    // An unmatched call is undone, or the next DmxCiInitialize would reach 0 instead of 1 and skip
    // the scan.
    if (count < 0) {
        gInitCount.fetch_add(1);
        QVSRV_DEBUG(DBG_ERROR, "DmxCiTerminate: Negative init count!\n");
        return;
    }
    if (count == 0) {
        gDeviceCount = 0;
        gPollProbed = false;
        gUsePoll = false;
        QVSRV_DEBUG(DBG_DETAIL, "DmxCiTerminate\n");
    }
}

uint32_t DmxCiCreate(void* /*reserved*/, HDMXCI* handle, uint64_t sendCount, uint64_t sendSize,
                     uint64_t recvCount, uint64_t recvSize, int32_t priority)
{
    QVSRV_DEBUG(DBG_DETAIL, "DmxCiCreate: Send = %d/%d, Recv = %d/%d, Priority = %d\n",
                static_cast<int>(sendCount), static_cast<int>(sendSize), static_cast<int>(recvCount),
                static_cast<int>(recvSize), priority);
    if (!handle)
        return DMXCI_INVALID;
    *handle = nullptr;
    if (gDeviceCount <= 0) {
        QVSRV_DEBUG(DBG_ERROR, "DmxCiCreate: No qvzem devices found\n");
        return DMXCI_NO_DEVICE;
    }
    HDMXCI h = nullptr;
    try {
        h = static_cast<HDMXCI>(qvsrv::Calloc(1, sizeof(DMXCI_HANDLE)));
    } catch (const std::bad_alloc&) {
        QVSRV_DEBUG(DBG_ERROR, "DmxCiCreate: Out of memory\n");
        return DMXCI_NO_MEMORY;
    }

    // Scales rand() to a node number: 1073741824 / 2147483648 is 0.5, which with 24 nodes gives
    // 12. The check below holds the result in range where rand() can return more.
    int start = static_cast<int>((std::rand() / 2147483648.0) * gDeviceCount);
    if (start >= gDeviceCount)
        start = gDeviceCount - 1;
    char path[PATH_MAX];
    int fd = -1;
    int lockFd = -1;
    bool socket = false;
    int number = -1;
    for (int i = 0; i < gDeviceCount; ++i) {
        // Wraps round, so each node is tried once: from 22 of 24 the order is 22, 23, 0, 1 and so
        // on.
        int n = (start + i) % gDeviceCount;
        devicePath(path, sizeof path, n);
        int error = openNode(path, &fd, &lockFd, &socket);
        if (error == 0) {
            number = n;
            break;
        }
        // A denial ends the search, so the caller learns of missing rights instead of getting
        // DMXCI_NO_CHANNEL.
        if (error == EACCES) {
            QVSRV_DEBUG(DBG_ERROR, "DmxCiCreate: Access denied to %s\n", path);
            qvsrv::Free(h);
            return DMXCI_ACCESS_DENIED;
        }
        if (error != EBUSY)
            QVSRV_DEBUG(DBG_WARNING, "DmxCiCreate: Error %d while trying to open %s\n", error, path);
    }
    if (number < 0) {
        QVSRV_DEBUG(DBG_ERROR, "DmxCiCreate: No channel available\n");
        qvsrv::Free(h);
        return DMXCI_NO_CHANNEL;
    }

    // Probed once, on the first node opened. The new channel is expected to be idle, so a 0 shows
    // that poll() can report "nothing to read"; a driver without poll support would look ready at
    // once. Only recvDevice uses the answer.
    if (!gPollProbed) {
        gPollProbed = true;
        struct pollfd p = {fd, POLLIN, 0};
        if (gSys->poll(&p, 1, 0) == 0) {
            gUsePoll = true;
            QVSRV_DEBUG(DBG_DETAIL, "DmxCiCreate: Will use poll() system call\n");
        }
    }
    usleep(1000);
    QVSRV_DEBUG(DBG_DETAIL, "DmxCiCreate: Channel = %d, Handle = %p\n", number, static_cast<void*>(h));
    h->sendCount = sendCount;
    h->sendSize = sendSize;
    h->recvCount = recvCount;
    h->recvSize = recvSize;
    h->priority = priority;
    h->fd = fd;
    h->lockFd = lockFd;
    h->socket = socket;
    h->channel = static_cast<uint32_t>(number);
    // Set last, once the other fields are filled in; from here on validHandle accepts the handle.
    h->magic = kHandleMagic;
    *handle = h;
    return DMXCI_SUCCESS;
}

uint32_t DmxCiOpen(void* /*reserved*/, HDMXCI* handle, uint32_t /*channelNumber*/)
{
    if (handle)
        *handle = nullptr;
    QVSRV_DEBUG(DBG_ERROR, "DmxCiOpen: Not implemented\n");
    return DMXCI_NOT_IMPLEMENTED;
}

uint32_t DmxCiClose(HDMXCI handle)
{
    if (!validHandle(handle)) {
        QVSRV_DEBUG(DBG_ERROR, "DmxCiClose: Invalid handle\n");
        return DMXCI_INVALID;
    }
    if (handle->fd > 2) {
        QVSRV_DEBUG(DBG_DETAIL, "DmxCiClose: Closing channel %d\n", static_cast<int>(handle->channel));
        // If the lock went first, another process could take it and connect while this connection
        // is still open.
        gSys->close(handle->fd);
        usleep(1000);
    }
    // The side file's lock goes only after the socket is closed.
    if (handle->lockFd >= 0)
        gSys->close(handle->lockFd);
    handle->magic = 0;
    qvsrv::Free(handle);
    return DMXCI_SUCCESS;
}

uint32_t DmxCiSend(HDMXCI handle, const void* packet, uint32_t length, uint32_t* status)
{
    uint32_t ignored;
    if (!status)
        status = &ignored;
    if (!validHandle(handle)) {
        QVSRV_DEBUG(DBG_ERROR, "DmxCiSend: Invalid handle\n");
        *status = DMXCI_INVALID;
        return 0;
    }
    if (!packet || length < kDmxCiMinPacket || length > kDmxCiMaxPacket) {
        QVSRV_DEBUG(DBG_ERROR, "DmxCiSend: Invalid packet size\n");
        *status = DMXCI_INVALID;
        return 0;
    }
    ssize_t n;
    if (handle->socket) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE; otherwise SIGPIPE could end the process.
        n = gSys->send(handle->fd, packet, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                *status = DMXCI_BUSY;
            else
                *status = brokenPeer(error) ? DMXCI_BROKEN : DMXCI_IO_ERROR;
            return 0;
        }
    } else {
        n = gSys->write(handle->fd, packet, length);
        if (n < 0) {
            *status = errno == EBUSY ? DMXCI_BUSY : DMXCI_IO_ERROR;
            return 0;
        }
    }
    *status = DMXCI_SUCCESS;
    // The count is passed on as it is, so a short write would still carry DMXCI_SUCCESS.
    return static_cast<uint32_t>(n);
}

// The count is 0 unless the status is DMXCI_SUCCESS, and status may be null if the caller does not
// need it.
uint32_t DmxCiRecv(HDMXCI handle, void* buffer, uint32_t size, uint32_t* status, const uint32_t* timeoutMs)
{
    uint32_t ignored;
    if (!status)
        status = &ignored;
    if (!validHandle(handle) || !buffer) {
        QVSRV_DEBUG(DBG_ERROR, "DmxCiRecv: Invalid handle\n");
        *status = DMXCI_INVALID;
        return 0;
    }
    uint32_t read = 0;
    *status = handle->socket ? recvSocket(handle, buffer, size, timeoutMs, &read)
                             : recvDevice(handle, buffer, size, timeoutMs, &read);
    return *status == DMXCI_SUCCESS ? read : 0;
}

int32_t DmxCiGetChannelNumber(HDMXCI handle, uint32_t* status)
{
    if (!validHandle(handle)) {
        if (status)
            *status = DMXCI_INVALID;
        return -1;
    }
    if (status)
        *status = DMXCI_SUCCESS;
    return static_cast<int32_t>(handle->channel);
}
