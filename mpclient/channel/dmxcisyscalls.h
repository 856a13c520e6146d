// The system calls of the driver layer, replaceable so that tests can script
// driver answers a real device or socket cannot be made to give.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

struct DmxCiSysCalls {
    int (*stat)(const char* path, struct stat* st);
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    int (*flock)(int fd, int operation);
    int (*socket)(int domain, int type, int protocol);
    int (*connect)(int fd, const struct sockaddr* address, socklen_t length);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    ssize_t (*recv)(int fd, void* buffer, size_t size, int flags);
    ssize_t (*send)(int fd, const void* buffer, size_t size, int flags);
};

const DmxCiSysCalls& DmxCiRealSysCalls();
// Replaces the calls (null restores the real ones). For tests only.
void DmxCiSetSysCalls(const DmxCiSysCalls* calls);
