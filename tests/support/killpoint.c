/* Preloaded into the product in the kill-point tests: counts the calls that
 * change files (write, rename, fsync, unlink, truncate) made by the process
 * whose executable is KIV_KILL_EXE and kills it with SIGKILL at the call
 * numbered KIV_KILL_AT, before that call runs. With KIV_KILL_AT unset or 0 it
 * only counts; KIV_KILL_COUNT names a file that receives the count at every
 * call, so a count run leaves its total behind however it ends. Children of
 * other executables (the shell, the fake host tools) are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int active = -1;
static long killAt = 0;
static long calls = 0;
static int countFd = -1;

static ssize_t (*realWrite)(int, const void*, size_t);

static void setUp(void)
{
    active = 0;
    const char* exe = getenv("KIV_KILL_EXE");
    if (!exe)
        return;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = 0;
    if (strcmp(self, exe) != 0)
        return;
    const char* at = getenv("KIV_KILL_AT");
    killAt = at ? atol(at) : 0;
    const char* count = getenv("KIV_KILL_COUNT");
    if (count)
        countFd = open(count, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    active = 1;
}

static void counted(void)
{
    if (active < 0)
        setUp();
    if (active <= 0)
        return;
    ++calls;
    if (killAt > 0 && calls >= killAt)
        raise(SIGKILL);
    if (countFd >= 0) {
        if (!realWrite)
            realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
        char text[32];
        const int length = snprintf(text, sizeof text, "%ld\n", calls);
        if (pwrite(countFd, text, (size_t)length, 0) < 0)
            return;
    }
}

#define NEXT(type, name, args) static type(*next) args; if (!next) next = (type(*) args)dlsym(RTLD_NEXT, name)

ssize_t write(int fd, const void* buffer, size_t count)
{
    NEXT(ssize_t, "write", (int, const void*, size_t));
    if (fd != countFd)
        counted();
    return next(fd, buffer, count);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset)
{
    NEXT(ssize_t, "pwrite64", (int, const void*, size_t, off_t));
    if (fd != countFd)
        counted();
    return next(fd, buffer, count, offset);
}

int rename(const char* from, const char* to)
{
    NEXT(int, "rename", (const char*, const char*));
    counted();
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    NEXT(int, "renameat", (int, const char*, int, const char*));
    counted();
    return next(fromDir, from, toDir, to);
}

int fsync(int fd)
{
    NEXT(int, "fsync", (int));
    counted();
    return next(fd);
}

int fdatasync(int fd)
{
    NEXT(int, "fdatasync", (int));
    counted();
    return next(fd);
}

int unlink(const char* path)
{
    NEXT(int, "unlink", (const char*));
    counted();
    return next(path);
}

int ftruncate(int fd, off_t length)
{
    NEXT(int, "ftruncate", (int, off_t));
    counted();
    return next(fd, length);
}
