/* Preloaded into the product in the kill-point tests: counts the calls that
 * change files (write, rename, fsync, unlink and unlinkat, truncate) made by the process
 * whose executable is KIV_KILL_EXE and kills it with SIGKILL at the call
 * numbered KIV_KILL_AT, before that call runs. With KIV_KILL_AT unset or 0 it
 * only counts; KIV_KILL_COUNT names a file that receives the count at every
 * call, so a count run leaves its total behind however it ends. Children of
 * other executables (the shell, the fake host tools) are left alone.
 * KIV_KILL_KEEP names a directory that receives, at every rename, a copy of
 * the file renamed into place ("TARGET-NAME.CALL"), and at every unlink (of a file) an
 * empty "NAME.CALL.gone": the whole versions an uncut run goes through, for
 * the kill-point test to tell a whole version from a torn one. */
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
static const char* keepDir = NULL;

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
    keepDir = getenv("KIV_KILL_KEEP");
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

/* The keep directory's file for a version of TARGET ("" or ".gone" after). */
static int keptPath(char* path, size_t size, const char* target, const char* suffix)
{
    const char* name = strrchr(target, '/');
    name = name ? name + 1 : target;
    return snprintf(path, size, "%s/%s.%ld%s", keepDir, name, calls, suffix) < (int)size;
}

/* A copy of FROM (about to be renamed to TO) in the keep directory. */
static void keep(const char* from, const char* to)
{
    if (!keepDir || active <= 0)
        return;
    if (!realWrite)
        realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    char path[4096];
    if (!keptPath(path, sizeof path, to, ""))
        return;
    const int in = open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return;
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(in, buffer, sizeof buffer)) > 0) {
            if (realWrite(out, buffer, (size_t)n) != n)
                break;
        }
        close(out);
    }
    close(in);
}

#define NEXT(type, name, args) \
    static type(*next) args;   \
    if (!next)                 \
    next = (type(*) args)dlsym(RTLD_NEXT, name)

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
    keep(from, to);
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    NEXT(int, "renameat", (int, const char*, int, const char*));
    counted();
    if ((from[0] == '/' || fromDir == AT_FDCWD) && (to[0] == '/' || toDir == AT_FDCWD))
        keep(from, to);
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
    const int result = next(path);
    char gone[4096];
    if (result == 0 && keepDir && active > 0 && keptPath(gone, sizeof gone, path, ".gone")) {
        const int fd = open(gone, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    return result;
}

/* A removal through a directory's descriptor (the product's removeFile):
 * marked by the entry's name, as unlink marks it. */
int unlinkat(int dir, const char* path, int flags)
{
    NEXT(int, "unlinkat", (int, const char*, int));
    counted();
    const int result = next(dir, path, flags);
    char gone[4096];
    if (result == 0 && (flags & AT_REMOVEDIR) == 0 && keepDir && active > 0 &&
        keptPath(gone, sizeof gone, path, ".gone")) {
        const int fd = open(gone, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    return result;
}

int ftruncate(int fd, off_t length)
{
    NEXT(int, "ftruncate", (int, off_t));
    counted();
    return next(fd, length);
}
