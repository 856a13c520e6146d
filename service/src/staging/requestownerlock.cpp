/*
 * Keeps one flock per kind for the whole process: gFd holds its descriptor, gHolds counts the
 * objects that share it, and gLock guards both. The first object of a kind opens and locks the
 * file, later ones only raise the count, and the destructor of the last one releases it. An object
 * that got no hold stays inert: its destructor and writeNote do nothing.
 */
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

// A note is a short line of text.
const qint64 kNoteBytes = 256;

std::mutex gLock;
// Per kind.
int gHolds[2] = {0, 0};
int gFd[2] = {-1, -1};

}  // namespace

QString CRequestOwnerLock::lockFilePath(Kind kind)
{
    return CGlobal::logDirectory.filePath(kind == Verification ? QStringLiteral("verify.lock")
                                                               : QStringLiteral("request.lock"));
}

QString CRequestOwnerLock::notePath(Kind kind)
{
    return lockFilePath(kind) + QStringLiteral(".note");
}

bool CRequestOwnerLock::writeNote(const QString& text) const
{
    if (!m_held || !m_usable)
        return false;
    QString error;
    if (CGlobal::replaceFile(notePath(m_kind), text.toUtf8(), error))
        return true;
    KIV_WARN(QStringLiteral("Unable to write %1: %2").arg(notePath(m_kind), error));
    return false;
}

QString CRequestOwnerLock::readNote(Kind kind)
{
    QByteArray bytes;
    QString error;
    if (!QFile::exists(notePath(kind)) || !CGlobal::readBoundedFile(notePath(kind), kNoteBytes, bytes, error))
        return QString();
    return QString::fromUtf8(bytes).trimmed();
}

void CRequestOwnerLock::removeNote(Kind kind)
{
    if (QFile::exists(notePath(kind)))
        CGlobal::removeFile(notePath(kind));
}

CRequestOwnerLock::CRequestOwnerLock(Kind kind) : m_kind(kind), m_held(false), m_usable(true)
{
    std::lock_guard<std::mutex> guard(gLock);
    // flock belongs to the open file, so a second open in this process would be refused as if
    // another process held the lock; a nested hold is only counted.
    if (gHolds[m_kind] > 0) {
        ++gHolds[m_kind];
        m_held = true;
        return;
    }
    // A default-built QDir has the path ".", which would put the lock into the current directory.
    if (!CGlobal::logDirectory.exists() || CGlobal::logDirectory.path() == QLatin1String(".")) {
        m_usable = false;
        return;
    }
    const QByteArray path = QFile::encodeName(lockFilePath(m_kind));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        KIV_WARN(QStringLiteral("Unable to open the lock file %1").arg(lockFilePath(m_kind)));
        m_usable = false;
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Only EWOULDBLOCK proves another holder. errno is read before close can change it.
        m_usable = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    gFd[m_kind] = fd;
    gHolds[m_kind] = 1;
    m_held = true;
}

CRequestOwnerLock::~CRequestOwnerLock()
{
    if (!m_held)
        return;
    std::lock_guard<std::mutex> guard(gLock);
    // From 2 to 1 the file stays locked; only 1 to 0 releases it.
    if (--gHolds[m_kind] > 0)
        return;
    ::flock(gFd[m_kind], LOCK_UN);
    ::close(gFd[m_kind]);
    gFd[m_kind] = -1;
}
