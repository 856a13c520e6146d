// CHIntent: the metadata files, one JSON record per file under /opt/kiv/vital.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/constants.h"
#include "platform/global.h"

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Writes a file whole or not at all: a temporary file of its own beside the
// target (mode 0600), flushed to disk and renamed over the target. Gives the
// error text on failure; the temporary file is then gone.
bool replaceFile(const QString& path, const QByteArray& bytes, QString& error)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray pattern = target + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(pattern.constData(), target.constData()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(pattern.constData());
        error = QString::fromLocal8Bit(std::strerror(savedErrno));
        return false;
    }
    // Make the rename itself last.
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

QString CHIntent::metadataPath(const QString& name)
{
    return INSTALL_ROOT + QStringLiteral("vital/") + name + QStringLiteral(".json");
}

void CHIntent::writeMetadata(const HSharedPtr& object, const QString& name, bool& ok)
{
    ok = false;
    if (!object)
        return;
    const QString text = object->toJson();
    const QString path = metadataPath(name);
    KIV_INFO(QStringLiteral("Writing to Metadata in File: %1").arg(path));
    QString error;
    if (!replaceFile(path, text.toUtf8(), error)) {
        KIV_ERROR(QStringLiteral("Could not write Metadata File: %1 : %2").arg(path, error));
        return;
    }
    ok = true;
}

HSharedPtr CHIntent::loadMetadata(const QString& name, bool& ok)
{
    ok = false;
    QString text;
    CGlobal::readTextFile(text, metadataPath(name));
    if (text.isEmpty())
        return HSharedPtr();
    // A tree the parser built only in part is still converted.
    Json::Value root;
    parseJsonText(text, root);
    const HSharedPtr object = fillFromJson(root, QStringLiteral("anonymous"));
    ok = !object.isNull();
    return object;
}

bool CHIntent::removeMetadata(const QString& name)
{
    return CGlobal::removeFile(metadataPath(name));
}
