// CGlobal: whole-file reads and writes, copying and removing files, path helpers.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "logging/logger.h"
#include "platform/global.h"

// Reads, writes, copies and removes single files, using POSIX descriptors where ownership, links
// or durability matter and Qt or stdio for plain content. replaceFile sends its bytes through
// writeAll into a temporary file and renames that; removeReplaceLeftovers later recognises the
// temporary name, so the name format must change in both together. The methods share no changing
// state and report failure through their result, some with an error text. openPrivateFile hands
// out a descriptor and readFileToBuffer a buffer, and the caller has to release both.
bool CGlobal::writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // A write may take less than it was offered: of 10000 bytes, a result of 4096 moves data
        // on by 4096 and leaves 5904 for the next turn.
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

// Makes at most two attempts: the first takes the file found there or creates one, and the second
// runs only after an unsuitable entry was unlinked. The descriptor returned is the caller's to
// close.
int CGlobal::openPrivateFile(const QString& path, bool append, QString& error, bool* replaced)
{
    if (replaced)
        *replaced = false;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking: a FIFO at the place does not hold the open up.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL on the second attempt accepts only a file created by this very call, so an entry
        // put back after the unlink makes the open fail.
        const int fd = ::open(name.constData(), flags | (attempt > 0 ? O_EXCL : 0), S_IRUSR | S_IWUSR);
        int number = errno;
        struct stat status;
        if (fd >= 0) {
            // The checks use the open descriptor, not the path, so they hold for the file that
            // will be written. A link count above 1 means that the same file is reachable under
            // another name.
            const bool own = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                             status.st_uid == ::geteuid() && status.st_nlink == 1;
            // Order matters: the file is emptied only after it has passed the checks, which is why
            // O_TRUNC is not among the open flags. A mode of 0644 is narrowed to 0600 here, and
            // 0600 skips the fchmod. The last step clears O_NONBLOCK and keeps O_APPEND, so that
            // later writes block normally.
            if (own &&
                ((status.st_mode & 07777) == (S_IRUSR | S_IWUSR) || ::fchmod(fd, S_IRUSR | S_IWUSR) == 0) &&
                (append || ::ftruncate(fd, 0) == 0) && ::fcntl(fd, F_SETFL, flags & O_APPEND) == 0)
                return fd;
            // Taken before close can change errno. A file that failed the checks has no system
            // error, so 0 is stored and the message below falls back to EPERM.
            number = own ? errno : 0;
            ::close(fd);
            if (own) {
                error = QStringLiteral("%1 cannot be made private: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(number)));
                return -1;
            }
        }
        struct stat found;
        const bool present = ::lstat(name.constData(), &found) == 0;
        // Only a link or a regular file is unlinked; a directory, FIFO or device stays and ends in
        // an error. As replaced is set at the removal, it can be true even when the second attempt
        // then gives -1.
        if (attempt == 0 && present && (S_ISLNK(found.st_mode) || S_ISREG(found.st_mode)) &&
            ::unlink(name.constData()) == 0) {
            if (replaced)
                *replaced = true;
            continue;
        }
        if (present && !S_ISREG(found.st_mode))
            error = QStringLiteral("%1 is not a regular file").arg(path);
        else
            error = QStringLiteral("%1 cannot be opened: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(number ? number : EPERM)));
        return -1;
    }
    error = QStringLiteral("%1 cannot be opened").arg(path);
    return -1;
}

// The temporary file of a write-and-rename is named after its target and the
// writer's process id ("NAME.PID.XXXXXX"), so that a later start can tell the
// leftover of a killed writer from a write in progress.
bool CGlobal::replaceFile(const QString& path, const QByteArray& bytes, QString& error, mode_t mode)
{
    const QByteArray target = QFile::encodeName(path);
    // With process id 1234, "/a/b.json" gives "/a/b.json.1234.XXXXXX", and mkstemp fills in the
    // X's in place. The temporary file lies in the target's own directory because rename cannot
    // cross file systems.
    QByteArray pattern = target + '.' + QByteArray::number(static_cast<qint64>(::getpid())) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The bytes are synced before the rename; otherwise a crash could leave the target's name on
    // incomplete content. errno is saved at once because close may overwrite it.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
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
    // The target is already replaced at this point, so a directory that cannot be opened or synced
    // does not turn the result into a failure.
    const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

int CGlobal::removeReplaceLeftovers(const QString& directory)
{
    // NAME.PID.XXXXXX, and the NAME.XXXXXX of earlier versions beside NAME.
    static const QRegularExpression withPid(QStringLiteral("^(.+)\\.([0-9]{1,10})\\.[A-Za-z0-9]{6}$"));
    static const QRegularExpression withoutPid(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
    const QByteArray where = QFile::encodeName(directory);
    const int dirFd = ::open(where.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    int removed = 0;
    const QStringList names = QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray entry = QFile::encodeName(name);
        struct stat info;
        // Looked up relative to dirFd without following links, so the entry examined belongs to
        // the directory that unlinkat works on below.
        if (::fstatat(dirFd, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || info.st_nlink != 1)
            continue;
        bool leftover = false;
        const QRegularExpressionMatch current = withPid.match(name);
        if (current.hasMatch()) {
            bool ok = false;
            // For "b.json.1234.a1B2c3" this is 1234. Ten digits can exceed an int, and kill with 0
            // would address the caller's process group, hence the range test. Signal 0 delivers
            // nothing; only ESRCH shows that the writer is gone, while EPERM means that it exists.
            const qint64 pid = current.captured(2).toLongLong(&ok);
            // A writer still alive (or not ours to ask) may be about to rename it.
            leftover = ok && pid > 0 && pid <= INT_MAX && pid != ::getpid() &&
                       ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        } else {
            // Reached only when the pattern with a process id did not match. This name tells
            // nothing about its writer, so a regular file NAME must lie beside it and the last
            // change must be more than 60 seconds ago.
            const QRegularExpressionMatch earlier = withoutPid.match(name);
            struct stat base;
            leftover = earlier.hasMatch() &&
                       ::fstatat(dirFd, QFile::encodeName(earlier.captured(1)).constData(), &base,
                                 AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(base.st_mode) && std::time(nullptr) - info.st_mtime > 60;
        }
        if (!leftover)
            continue;
        if (::unlinkat(dirFd, entry.constData(), 0) == 0) {
            ++removed;
            KIV_INFO(QStringLiteral("Removed the leftover temporary file %1 of an interrupted write")
                         .arg(directory + QLatin1Char('/') + name));
        }
    }
    ::close(dirFd);
    return removed;
}

// content stays as it was when the result is false. An empty file is a success with empty content,
// and text mode turns "\r\n" into "\n".
bool CGlobal::readTextFile(QString& content, const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    content = stream.readAll();
    return true;
}

// Truncates and writes the file in place, so a failure can leave it empty or partial; replaceFile
// is the method that keeps the old content in that case.
bool CGlobal::writeTextFile(const QString& text, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QByteArray bytes = text.toUtf8();
    // The text ends at its first NUL character: "ab", NUL, "cd" writes two bytes and still counts
    // as success, since the length compared below is the shortened one.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // A failed or short write is a failure: the caller must not take a
    // truncated file for a written one.
    const qint64 written = file.write(bytes);
    // QFile buffers, so the count from write alone does not show that the system took the bytes;
    // the flush result and the error state after close are needed too.
    const bool flushed = file.flush();
    file.close();
    return written == bytes.size() && flushed && file.error() == QFileDevice::NoError;
}

// The goal is that the file is absent: a missing file or a missing folder gives true. An empty
// path or a directory gives false.
bool CGlobal::removeFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray leaf = QFile::encodeName(info.fileName());
    const int directory = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return errno == ENOENT;
    // The entry is looked at, made owner-writable and removed through the
    // folder's descriptor; the mode is changed only through a descriptor of
    // the regular file itself (opened without following a link), so a link
    // swapped in at any moment never has its target changed.
    bool removed = false;
    struct stat status;
    if (::fstatat(directory, leaf.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        removed = errno == ENOENT;
    } else {
        // Only a regular file without the owner's write bit gets here, for example 0444, which
        // becomes 0644. A failure in this step is ignored, because the unlink below decides the
        // result.
        if (S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0) {
            const int file = ::openat(directory, leaf.constData(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct stat opened;
            if (file >= 0 && ::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode))
                ::fchmod(file, (opened.st_mode & 07777) | S_IWUSR);
            if (file >= 0)
                ::close(file);
        }
        // ENOENT here means that the entry vanished after the lookup, which counts as removed.
        removed =
            !S_ISDIR(status.st_mode) && (::unlinkat(directory, leaf.constData(), 0) == 0 || errno == ENOENT);
    }
    ::close(directory);
    return removed;
}

// QFile::copy does not write over an existing target, so without overwrite such a target fails all
// three attempts, with two sleepMs(2000) calls between them. With overwrite the old target is gone
// even if the copy then fails.
bool CGlobal::copyFile(const QString& source, const QString& target, bool overwrite)
{
    if (!QFile::exists(source))
        return false;
    if (overwrite)
        QFile::remove(target);
    const int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (QFile::copy(source, target))
            return true;
        if (attempt < attempts)
            sleepMs(2000);
    }
    return false;
}

// Gives 0 on success and 1 on failure. The buffer comes from calloc, so the caller releases it
// with free, not delete[]. It has one zero byte more than size counts: a 7-byte file gets 8 bytes
// and size 7.
int CGlobal::readFileToBuffer(const QString& path, char** buffer, int* size)
{
    // The file system's own encoding of the name, so that any name opens.
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        KIV_ERROR(QStringLiteral("Could not open the file %1").arg(path));
        return 1;
    }
    if (std::fseek(file, 0, SEEK_END) != 0) {
        KIV_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
        std::fclose(file);
        return 1;
    }
    const long length = std::ftell(file);
    // An empty file is refused here as well, not only a failed ftell.
    if (length <= 0) {
        KIV_ERROR(QStringLiteral("Failed during ftell while determining the length of the file"));
        std::fclose(file);
        return 1;
    }
    // The size is handed back as an int: a larger file cannot be held.
    char* data =
        length < INT_MAX ? static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1)) : nullptr;
    // Null stands for a length of INT_MAX or more as well as for a failed allocation.
    if (!data) {
        KIV_ERROR(QStringLiteral("Error in allocating memory"));
        std::fclose(file);
        return 1;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        KIV_ERROR(QStringLiteral("Failed during fseek to the start of the file"));
        std::free(data);
        std::fclose(file);
        return 1;
    }
    const size_t read = std::fread(data, 1, static_cast<size_t>(length), file);
    std::fclose(file);
    *size = static_cast<int>(read);
    // A short read is a failure: buffer is left unset, although size already holds the count that
    // was read.
    if (read != static_cast<size_t>(length)) {
        KIV_INFO(QStringLiteral("Length of the file read is : %1").arg(read));
        std::free(data);
        return 1;
    }
    *buffer = data;
    return 0;
}

// "/a/b.txt" gives "b.txt". Without a slash lastIndexOf gives -1, so mid(0) returns the whole
// text; a path ending in a slash gives an empty one.
QString CGlobal::lastPathComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
