// CGlobal: checked directories the tool writes into and bounded reads of
// files that others made.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

// Limits the UTF-16 units logExcerpt takes from the text, counted before escaping: 200 control
// characters come out as 800 characters, since each becomes four such as \x01.
const int kExcerptCharacters = 200;

// Takes the number instead of reading errno itself, because callers that make another system call
// before building the message must save errno first. strerror answers in the locale's encoding,
// hence fromLocal8Bit.
QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    // Takes ownership of whatever open or openat returned, a failure included; -1 means nothing is
    // held, so callers test get() < 0 afterwards.
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in the meantime.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // The old descriptor is closed before the new one is stored, so an openat relative to the old
    // one must be finished by then, and the number already held must not be passed in.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The owner and mode test of one level; last is the directory itself.
bool levelAllowed(const struct stat& status, const QString& level, bool last, QString& error)
{
    if (!S_ISDIR(status.st_mode)) {
        error = QStringLiteral("%1 is not a directory").arg(level);
        return false;
    }
    // The comparison is with the effective user, so a process running as root needs each tested
    // level to be root's, "/" included.
    if (status.st_uid != ::geteuid()) {
        error = QStringLiteral("%1 is owned by user %2").arg(level).arg(status.st_uid);
        return false;
    }
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit excuses a level on the way, because it keeps other users from renaming or
    // deleting entries that are not theirs. A directory of mode 1777 therefore passes as a parent
    // but fails as the last level, where others could still add entries; 0775 fails in both
    // places.
    if (othersWrite && (last || (status.st_mode & S_ISVTX) == 0)) {
        error = QStringLiteral("%1 is writable by group or others").arg(level);
        return false;
    }
    return true;
}

// The path as words below "/"; false when it is not absolute or not clean.
bool pathWords(const QString& path, QStringList& words, QString& error)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        error = QStringLiteral("the path \"%1\" is not absolute").arg(path);
        return false;
    }
    // cleanPath drops a trailing slash, so one is taken off before the comparison: "/var/log/"
    // passes, while "/var//log" and "/var/../log" are refused.
    QString written = path;
    if (written.size() > 1 && written.endsWith(QLatin1Char('/')))
        written.chop(1);
    // Refusing instead of cleaning keeps ".." out of the words, where it would lead the walk back
    // out of a level already tested.
    if (QDir::cleanPath(written) != written) {
        error = QStringLiteral("the path %1 is not normalised").arg(path);
        return false;
    }
    // "/" gives an empty list; walkDirectory then tests the root itself as the last level.
    words = written.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return true;
}

// Walks the path from "/" level by level, never through a link, creating
// missing levels (0700) when create is set; out gets the last level open.
bool walkDirectory(const QString& path, bool create, Descriptor& out, QString& error)
{
    QStringList words;
    if (!pathWords(path, words, error))
        return false;
    // Each later open is relative to the descriptor of the level before, so renaming or replacing
    // a level that has been passed cannot redirect the rest of the walk.
    Descriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) {
        error = QStringLiteral("/ cannot be opened: %1").arg(systemError(errno));
        return false;
    }
    struct stat status;
    if (::fstat(current.get(), &status) != 0 ||
        !levelAllowed(status, QStringLiteral("/"), words.isEmpty(), error)) {
        // levelAllowed words its own refusal and a failed fstat does not, so an empty error tells
        // the two apart. This needs error to be empty on entry, which the public methods ensure by
        // clearing it.
        if (error.isEmpty())
            error = QStringLiteral("/ cannot be read: %1").arg(systemError(errno));
        return false;
    }
    QString level;
    for (int i = 0; i < words.size(); ++i) {
        level += QLatin1Char('/') + words.at(i);
        const QByteArray name = QFile::encodeName(words.at(i));
        // O_NOFOLLOW covers only the last component of a name. Since one word is opened at a time,
        // it covers every level here.
        int fd = ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST is no failure: another process may have made the level since the first
            // openat. Whatever now has the name is opened below and must pass the same tests as a
            // level found at the start.
            if (::mkdirat(current.get(), name.constData(), 0700) != 0 && errno != EEXIST) {
                error = QStringLiteral("%1 cannot be created: %2").arg(level, systemError(errno));
                return false;
            }
            fd = ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // Saved because fstatat may overwrite errno. The extra look at the name only chooses
            // the wording, as the error from openat does not reliably tell a link from a plain
            // file; the level is refused either way.
            const int number = errno;
            struct stat link;
            if (::fstatat(current.get(), name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode))
                error = QStringLiteral("%1 is a link").arg(level);
            else if (number == ENOTDIR)
                error = QStringLiteral("%1 is not a directory").arg(level);
            else
                error = QStringLiteral("%1 cannot be opened: %2").arg(level, systemError(number));
            return false;
        }
        // Replacing current closes the parent. The tests then run on the open descriptor, not on
        // the name, so the directory tested is the one the next openat starts from.
        current.reset(fd);
        if (::fstat(current.get(), &status) != 0) {
            error = QStringLiteral("%1 cannot be read: %2").arg(level, systemError(errno));
            return false;
        }
        // For /a/b/c, the levels /a and /a/b are tested with last false and /a/b/c with last true,
        // which is where the sticky bit stops counting.
        if (!levelAllowed(status, level, i == words.size() - 1, error))
            return false;
    }
    out.reset(current.get() >= 0 ? ::dup(current.get()) : -1);
    return true;
}

// A listing of the open directory on a descriptor of its own (the caller
// closes it); null with the error said where it cannot be listed.
DIR* listDirectory(int fd, const QString& path, QString& error)
{
    // fdopendir takes over its descriptor and closedir closes it, so a copy is handed over and fd
    // stays usable for the callers' openat and unlinkat. Both share one read position, so a second
    // listing of the same fd would start where the first ended; the callers list each open
    // directory once.
    const int copy = ::dup(fd);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        // Saved before close can change it; when fdopendir fails the copy is still ours to close.
        const int number = errno;
        if (copy >= 0)
            ::close(copy);
        error = QStringLiteral("%1 cannot be listed: %2").arg(path, systemError(number));
    }
    return listing;
}

// Deletes everything below the open directory, never following a link.
bool emptyDirectory(int fd, const QString& path, QString& error)
{
    DIR* listing = listDirectory(fd, path, error);
    if (!listing)
        return false;
    // A failure is remembered but does not end the loop, so the remaining entries are still
    // deleted and the result is false at the end.
    bool ok = true;
    while (struct dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat status;
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        // A link is not a directory under AT_SYMLINK_NOFOLLOW, so it goes to the other branch,
        // where unlinkat removes the link and leaves its target alone.
        if (S_ISDIR(status.st_mode)) {
            Descriptor below(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The order matters: AT_REMOVEDIR removes only an empty directory, so the contents
            // must go first. If the entry is swapped for a link after fstatat, O_NOFOLLOW makes
            // the open fail.
            if (below.get() < 0 || !emptyDirectory(below.get(), entryPath, error) ||
                ::unlinkat(fd, name, AT_REMOVEDIR) != 0) {
                // An error already set is kept, such as the one from the nested call, which names
                // the deeper entry that could not be removed.
                if (error.isEmpty())
                    error = QStringLiteral("%1 cannot be removed: %2").arg(entryPath, systemError(errno));
                ok = false;
            }
        } else if (::unlinkat(fd, name, 0) != 0) {
            error = QStringLiteral("%1 cannot be removed: %2").arg(entryPath, systemError(errno));
            ok = false;
        }
    }
    ::closedir(listing);
    return ok;
}

// The tree below the open directory holds no link, and every directory in
// it is the process's user's and writable by nobody else.
bool treeIsOwn(int fd, const QString& path, QString& error)
{
    DIR* listing = listDirectory(fd, path, error);
    if (!listing)
        return false;
    // The first refusal ends the loop, unlike in emptyDirectory: one bad entry settles the answer,
    // and error names it.
    bool own = true;
    while (own) {
        struct dirent* entry = ::readdir(listing);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat status;
        // An entry that cannot be examined counts as a refusal, since nothing can be said about
        // it.
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = QStringLiteral("%1 cannot be read: %2").arg(entryPath, systemError(errno));
            own = false;
        } else if (S_ISLNK(status.st_mode)) {
            error = QStringLiteral("%1 is a link").arg(entryPath);
            own = false;
        } else if (S_ISDIR(status.st_mode)) {
            Descriptor below(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat opened;
            if (below.get() < 0 || ::fstat(below.get(), &opened) != 0) {
                error = QStringLiteral("%1 cannot be opened: %2").arg(entryPath, systemError(errno));
                own = false;
            } else {
                // The mode and owner come from the opened directory, not from the earlier look at
                // the name. Passing last as true means a sticky bit excuses nothing inside the
                // tree, and a directory is entered only after it has passed.
                own =
                    levelAllowed(opened, entryPath, true, error) && treeIsOwn(below.get(), entryPath, error);
            }
        }
    }
    ::closedir(listing);
    return own;
}

}  // namespace

// A directory that passes the checks is used with its contents, a refused one is renamed and
// replaced by a new one, and a missing one is created. path is set before any check, so only a
// true result means it may be used.
bool CGlobal::updateManagerTempDirectory(QString& path, QString& error)
{
    error.clear();
    QString temporary;
    tempPath(temporary);
    path = QDir(temporary).filePath(QStringLiteral("QVLOQ"));
    // Held open for the whole method: looking, renaming and creating all go through this
    // descriptor and so act in the same directory even if its path changes meanwhile.
    Descriptor parent(
        ::open(QFile::encodeName(temporary).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() < 0) {
        error = QStringLiteral("%1 cannot be opened: %2").arg(temporary, systemError(errno));
        return false;
    }
    const QByteArray name("QVLOQ");
    // Anyone may lay this name below the temporary directory first: only a
    // directory of root's that nobody else can write, with no link anywhere
    // in it, is used as found.
    QString refusal;
    struct stat status;
    // Looks at the name itself, so a link whose target is missing is still found and moved aside
    // instead of being reported as ENOENT.
    if (::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        Descriptor found(
            ::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened;
        if (S_ISLNK(status.st_mode))
            refusal = QStringLiteral("%1 is a link").arg(path);
        else if (found.get() < 0 || ::fstat(found.get(), &opened) != 0)
            refusal = QStringLiteral("%1 is not a directory").arg(path);
        else if (levelAllowed(opened, path, true, refusal) && treeIsOwn(found.get(), path, refusal))
            return true;
        // Moved aside under a name nobody else holds and left as it is: a
        // tree another user can still change is not walked to be deleted.
        QByteArray aside;
        bool moved = false;
        // Process 4242 tries QVLOQ.refused.4242.0, then .1 and so on while the name is taken. Any
        // other error ends the loop, as another name would not help.
        for (int attempt = 0; attempt < 100 && !moved; ++attempt) {
            aside = name + ".refused." + QByteArray::number(static_cast<qlonglong>(::getpid())) + "." +
                    QByteArray::number(attempt);
            // RENAME_NOREPLACE makes an existing target fail with EEXIST, where a plain rename
            // could silently replace a file or an empty directory.
            moved = ::renameat2(parent.get(), name.constData(), parent.get(), aside.constData(),
                                RENAME_NOREPLACE) == 0;
            if (!moved && errno != EEXIST)
                break;
        }
        if (!moved) {
            error = QStringLiteral("%1 cannot be used (%2) and cannot be moved aside: %3")
                        .arg(path, refusal, systemError(errno));
            return false;
        }
        KIV_WARN(QStringLiteral("%1 is not used: %2; it is moved to %3")
                     .arg(path, refusal, QDir(temporary).filePath(QFile::decodeName(aside))));
    } else if (errno != ENOENT) {
        error = QStringLiteral("%1 cannot be read: %2").arg(path, systemError(errno));
        return false;
    }
    // Unlike in walkDirectory, EEXIST is a failure here: a name that reappeared after the move is
    // not accepted.
    if (::mkdirat(parent.get(), name.constData(), 0700) != 0) {
        error = QStringLiteral("%1 cannot be created: %2").arg(path, systemError(errno));
        return false;
    }
    Descriptor made(
        ::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (made.get() < 0 || ::fstat(made.get(), &opened) != 0 || !levelAllowed(opened, path, true, error)) {
        if (error.isEmpty())
            error = QStringLiteral("%1 cannot be opened: %2").arg(path, systemError(errno));
        return false;
    }
    // The mode given to mkdirat is reduced by the umask, for example to 0600 under 0177; fchmod
    // sets exactly 0700.
    if (::fchmod(made.get(), 0700) != 0) {
        error = QStringLiteral("%1 cannot be made private: %2").arg(path, systemError(errno));
        return false;
    }
    return true;
}

// With create false a missing level is an error. The descriptor is closed on return, so the caller
// keeps only the verdict, not a hold on the directory.
bool CGlobal::checkedDirectory(const QString& path, QString& error, bool create)
{
    error.clear();
    Descriptor last;
    return walkDirectory(path, create, last, error);
}

// Missing levels are made and all levels tested before anything is deleted. The deletion and the
// mode change then go through the descriptor the walk left open, so they reach the directory that
// was tested, whatever the path names by then.
bool CGlobal::freshDirectory(const QString& path, QString& error)
{
    error.clear();
    Descriptor last;
    if (!walkDirectory(path, true, last, error))
        return false;
    // What an earlier run left (the tool's own directory, checked above) goes.
    if (!emptyDirectory(last.get(), QDir::cleanPath(path), error))
        return false;
    // As private as a directory made anew.
    if (::fchmod(last.get(), 0700) != 0) {
        error = QStringLiteral("%1 cannot be made private: %2").arg(path, systemError(errno));
        return false;
    }
    return true;
}

// bytes is filled only on success and is empty after a failure. maxBytes + 1 must fit in an int,
// because the buffer may grow to that size.
bool CGlobal::readBoundedFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    bytes.clear();
    error.clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting on a named pipe without a writer; the regular file
    // test below then refuses the pipe.
    Descriptor file(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int number = errno;
        struct stat link;
        if (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            error = QStringLiteral("%1 is a link").arg(path);
        else
            error = QStringLiteral("%1 cannot be opened: %2").arg(path, systemError(number));
        return false;
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    // Refuses early without reading, but the size is only what fstat saw, so the count of bytes
    // read is checked again after the loop.
    if (status.st_size > maxBytes) {
        error = QStringLiteral("%1 holds more than %2 bytes").arg(path).arg(maxBytes);
        return false;
    }
    // Room for the size found and one byte more; a file that grew since
    // fstat gets more room, up to one byte past the bound, which tells it.
    QByteArray data(static_cast<int>(qMin<qint64>(status.st_size, maxBytes)) + 1, '\0');
    qint64 total = 0;
    for (;;) {
        if (total == data.size()) {
            if (total > maxBytes)
                break;
            // total is at least 1 and at most maxBytes here, so the new size is always larger and
            // the next read never asks for zero bytes, which would look like the end of the file.
            data.resize(static_cast<int>(qMin<qint64>(total * 2, maxBytes + 1)));
        }
        const ssize_t got = ::read(file.get(), data.data() + total, static_cast<size_t>(data.size() - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = QStringLiteral("%1 cannot be read: %2").arg(path, systemError(errno));
            return false;
        }
        if (got == 0)
            break;
        total += got;
    }
    // A file of exactly maxBytes passes; the one extra byte is what shows that there was more.
    if (total > maxBytes) {
        error = QStringLiteral("%1 holds more than %2 bytes").arg(path).arg(maxBytes);
        return false;
    }
    // Cuts off the zero fill behind the bytes actually read.
    data.truncate(static_cast<int>(total));
    bytes = data;
    return true;
}

// Escapes line breaks and control characters, so foreign bytes can neither start a new log line
// nor send control sequences to a terminal. Byte 0x1b, for example, is written as \x1b.
QString CGlobal::logExcerpt(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QString out;
    const int shown = qMin(text.size(), kExcerptCharacters);
    for (int i = 0; i < shown; ++i) {
        const ushort c = text.at(i).unicode();
        if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else
            out += text.at(i);
    }
    // Text of exactly 200 units gets no dots; with 201 the last is dropped and the dots say so.
    if (text.size() > shown)
        out += QStringLiteral("...");
    return out;
}
