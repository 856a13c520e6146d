#include "staging/requestownerlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <mutex>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

std::mutex gLock;
int gHolds = 0;
int gFd = -1;

}  // namespace

QString CRequestOwnerLock::lockFilePath()
{
    return CGlobal::logDirectory.filePath(QStringLiteral("request.lock"));
}

CRequestOwnerLock::CRequestOwnerLock() : m_held(false), m_usable(true)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (gHolds > 0) {
        ++gHolds;
        m_held = true;
        return;
    }
    if (!CGlobal::logDirectory.exists() || CGlobal::logDirectory.path() == QLatin1String(".")) {
        m_usable = false;
        return;
    }
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        KIV_WARN(QStringLiteral("Unable to open the lock file %1").arg(lockFilePath()));
        m_usable = false;
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        m_usable = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    gFd = fd;
    gHolds = 1;
    m_held = true;
}

CRequestOwnerLock::~CRequestOwnerLock()
{
    if (!m_held)
        return;
    std::lock_guard<std::mutex> guard(gLock);
    if (--gHolds > 0)
        return;
    ::flock(gFd, LOCK_UN);
    ::close(gFd);
    gFd = -1;
}
