/*
 * Locks in two stages: a recursive mutex keeps out other threads, then an flock on one file keeps
 * out other processes. The outermost constructor takes the file lock, nested ones only raise the
 * counts, and the last destructor releases it.
 */
#include "records/mirrorlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "logging/logger.h"
#include "platform/constants.h"

namespace {

std::recursive_mutex& threadLock()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Guarded by threadLock(): how often the holding thread has taken the lock,
// and the locked file while it is held.
int holdCount = 0;
int lockFd = -1;

// Separate for each thread, so isHeldByCurrentThread() can read it without the mutex.
thread_local int threadHoldCount = 0;

void lockFile()
{
    const QString path = CMirrorLock::lockFilePath();
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, and with it the
    // flock; O_NOFOLLOW refuses a symbolic link at the path.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        KIV_WARN(QStringLiteral("Unable to open the lock file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        // lockFd stays -1, so unlockFile() has nothing to undo; nested holders do not try again.
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        KIV_WARN(
            QStringLiteral("Unable to lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ::close(fd);
        return;
    }
    lockFd = fd;
}

void unlockFile()
{
    if (lockFd < 0)
        return;
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    lockFd = -1;
}

}  // namespace

CMirrorLock::CMirrorLock()
{
    threadLock().lock();
    ++threadHoldCount;
    if (holdCount++ == 0)
        lockFile();
}

CMirrorLock::~CMirrorLock()
{
    // The file lock goes before the mutex, which guards lockFd and holdCount.
    if (--holdCount == 0)
        unlockFile();
    --threadHoldCount;
    threadLock().unlock();
}

bool CMirrorLock::holdsFileLock() const
{
    return lockFd >= 0;
}

bool CMirrorLock::isHeldByCurrentThread()
{
    return threadHoldCount > 0;
}

QString CMirrorLock::lockFilePath()
{
    return INSTALL_ROOT + QStringLiteral("vital/mirror.lock");
}
