// CGlobal: choosing the package of an extracted component and extracting ZIP
// archives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "logging/logger.h"
#include "platform/global.h"

// Chooses one package file name from a directory and unpacks ZIP archives through minizip.
// unzipFile owns the archive handle and lends it to extractEntries, which puts an entry through
// the name checks, a full read into memory and the CRC check before writing it. Both public
// methods return 0 on success and 1 on failure, and a failed extraction leaves what it has already
// written in place. The flag set here is shared state: findComponentPackages reads it to decide
// whether a *VMw.zip archive may be chosen.
bool CGlobal::componentBundleAllowed = true;

namespace {

bool matchesWildcard(const QString& name, const QString& pattern)
{
    // The converted pattern is anchored at both ends, so *.vmexe matches a.vmexe but not
    // a.vmexe64.
    const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(pattern),
                                        QRegularExpression::CaseInsensitiveOption);
    return expression.match(name).hasMatch();
}

const int kNameBufferSize = 256;
// An entry is held in one buffer and its read count comes back as an int, so 2147483647 bytes is
// the largest size accepted.
const qint64 kLargestEntry = Q_INT64_C(1) << 31;

// An entry name that could leave the destination: absolute, or with ".." as
// a path component (or a NUL byte, which would cut the name short).
bool isUnsafeName(const QByteArray& name)
{
    if (name.isEmpty() || name.startsWith('/') || name.contains('\0'))
        return true;
    // Whole components are compared: a/../b is refused, while a..b is an ordinary name.
    for (const QByteArray& part : name.split('/')) {
        if (part == "..")
            return true;
    }
    return false;
}

// Whether every part of relativePath below root that exists already (a
// directory or a link made before this extraction) resolves inside root.
bool staysInside(const QString& root, const QString& relativePath)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return true;  // nothing below root exists yet
    QString prefix = root;
    for (const QString& part : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        const QFileInfo info(prefix);
        // The walk ends at the first missing part, since nothing can exist beneath it. A dangling
        // link also reports as not existing, so it is tested separately and then refused for its
        // empty canonical path.
        if (!info.exists() && !info.isSymLink())
            return true;
        const QString canonical = info.canonicalFilePath();
        // The added slash keeps a sibling out: with root /data/a, /data/ab shares the prefix but
        // is not inside.
        if (canonical.isEmpty() ||
            (canonical != canonicalRoot && !canonical.startsWith(canonicalRoot + QLatin1Char('/'))))
            return false;
    }
    return true;
}

bool isSymbolicLinkEntry(const unz_file_info64& info)
{
    const unsigned long madeOnUnix = 3;
    // The upper 16 bits hold a Unix mode only when the upper byte of version names Unix, hence
    // both tests below. For example, 0xA1FF0000 gives 0xA1FF, whose file type bits are those of a
    // link.
    const unsigned long mode = (info.external_fa >> 16) & 0xffff;
    return (info.version >> 8) == madeOnUnix && (mode & S_IFMT) == S_IFLNK;
}

// Writes the bytes as the whole file; no link is followed. The number
// written, or -1 when the file could not be opened.
qint64 writeWholeFile(const QString& path, const char* data, qint64 size)
{
    // O_NOFOLLOW covers the last component only; links among the parent directories are left to
    // staysInside, which has to run first.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    qint64 written = 0;
    // A write may take fewer bytes than asked, so the rest is offered again. With size 0 the loop
    // is skipped, and data may be null.
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // Taking one off makes the caller's comparison with size fail: 10 of 10 bytes becomes 9.
    if (::close(fd) != 0 && written == size)
        --written;  // a failed close may have lost the data
    return written;
}

int extractEntries(unzFile zip, const QString& archive, const QString& destination)
{
    const QString root = QFileInfo(destination).absoluteFilePath();
    char name[kNameBufferSize];
    for (;;) {
        // Opening the archive leaves its first entry current, so the loop opens before it
        // advances; an archive without entries fails here. Later returns may leave the entry open,
        // because unzClose in unzipFile closes it too.
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            return 1;
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return 1;
        // size_filename is the full length even when the name was cut to fit: 255 bytes pass, 256
        // leave no room for the terminator.
        if (info.size_filename >= sizeof name) {
            KIV_ERROR(QStringLiteral("The name of an entry of %1 is longer than %2 bytes")
                          .arg(archive)
                          .arg(kNameBufferSize - 1));
            return 1;
        }
        // The explicit length keeps an embedded NUL, so that isUnsafeName can see it.
        const QByteArray rawName(name, static_cast<int>(info.size_filename));
        const QString entryName = QString::fromUtf8(rawName);
        if (isUnsafeName(rawName) || !staysInside(root, entryName)) {
            KIV_ERROR(QStringLiteral("Entry %1 of %2 would be written outside %3")
                          .arg(entryName, archive, destination));
            return 1;
        }
        if (isSymbolicLinkEntry(info)) {
            KIV_INFO(QStringLiteral("Symbolic link entry %1 of %2 is not extracted").arg(entryName, archive));
            unzCloseCurrentFile(zip);
        } else {
            const qint64 size = static_cast<qint64>(info.uncompressed_size);
            // An empty entry needs no buffer; it is not an allocation failure.
            std::unique_ptr<char[]> buffer;
            if (size > 0 && size < kLargestEntry)
                buffer.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
            if (size >= kLargestEntry || (size > 0 && !buffer)) {
                KIV_ERROR(QStringLiteral("Memory allocation failure"));
                return 1;
            }
            const int read =
                size > 0 ? unzReadCurrentFile(zip, buffer.get(), static_cast<unsigned>(size)) : 0;
            // A negative error code also lands here. The full read matters for the next step, as
            // minizip compares the CRC only when the entry was read to its end.
            if (read < size) {
                KIV_ERROR(QStringLiteral("Only %1 bytes are read from %2 whereas actual file size is %3")
                              .arg(read)
                              .arg(entryName)
                              .arg(size));
                return 1;
            }
            // Closing the entry checks its CRC: a damaged entry is never written.
            if (unzCloseCurrentFile(zip) != UNZ_OK) {
                KIV_ERROR(QStringLiteral("CRC check failed for %1 in %2").arg(entryName, archive));
                return 1;
            }
            if (entryName.endsWith(QLatin1Char('/'))) {
                QDir base(root);
                QString path = entryName.left(entryName.size() - 1);
                const QString shown = path;
                if (!CGlobal::mkpath(base, path)) {
                    KIV_ERROR(QStringLiteral("Failed to create sub directory [%1] inside %2")
                                  .arg(shown, destination));
                    return 1;
                }
            } else {
                const QString target = root + QLatin1Char('/') + entryName;
                const QString parent = QFileInfo(target).absolutePath();
                // An archive may list a file before its directory, or without one. A failure is
                // only logged here; if the parent is still missing, opening the target fails and
                // ends the extraction.
                if (!QDir(parent).exists()) {
                    QDir base(parent);
                    QString path = parent;
                    if (!CGlobal::mkpath(base, path))
                        KIV_ERROR(
                            QStringLiteral("Failed to create directory with absolute path %1").arg(parent));
                }
                const qint64 written = writeWholeFile(target, buffer.get(), size);
                if (written < 0) {
                    KIV_ERROR(QStringLiteral("Failed to open %1 for writing").arg(target));
                    return 1;
                }
                if (written < size) {
                    KIV_ERROR(QStringLiteral("Only %1 bytes are written to %2 whereas actual file size is %3")
                                  .arg(written)
                                  .arg(entryName)
                                  .arg(size));
                    return 1;
                }
            }
        }
        const int next = unzGoToNextFile(zip);
        if (next == UNZ_END_OF_LIST_OF_FILE)
            return 0;
        if (next != UNZ_OK)
            return 1;
    }
}

}  // namespace

// packageFile receives a bare name without the directory, and is left unchanged on failure. Level
// 1 tries a lone *VMw.zip, then a *.vmexe or *.vmexe64 file; the last resort, and the sole choice
// at other levels, is a single archive.
int CGlobal::findComponentPackages(const QString& directory, QString& packageFile, int level)
{
    QString osName;
    QString version;
    int major = 0;
    // 8.0.2 is cut to 8.0 and gives 8. If the version cannot be read, major stays 0, which selects
    // *.vmexe below.
    if (getOsVersion(osName, version))
        major = static_cast<int>(version.left(3).toDouble());

    QStringList candidates = QDir(directory).entryList(
        QStringList{QStringLiteral("*.zip"), QStringLiteral("*.vmexe64"), QStringLiteral("*.vmexe")},
        QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // Removed before counting, because the choices below depend on there being exactly one
    // archive.
    candidates.removeAll(QStringLiteral("metadata.zip"));
    QStringList archives;
    for (const QString& name : candidates) {
        if (matchesWildcard(name, QStringLiteral("*.zip")))
            archives << name;
    }

    QString answer;
    bool bundleRefused = false;
    if (level == 1 && archives.size() == 1) {
        for (const QString& name : candidates) {
            if (!matchesWildcard(name, QStringLiteral("*VMw.zip")))
                continue;
            // A refusal is remembered, otherwise the single-archive fallback below would pick this
            // same file.
            if (componentBundleAllowed)
                answer = name;
            else
                bundleRefused = true;
            break;
        }
    }
    if (level == 1 && answer.isEmpty()) {
        const QString wanted = major < 7 ? QStringLiteral("*.vmexe") : QStringLiteral("*.vmexe64");
        for (const QString& name : candidates) {
            if (matchesWildcard(name, wanted)) {
                answer = name;
                break;
            }
        }
    }
    if (answer.isEmpty() && archives.size() == 1 && !bundleRefused)
        answer = archives.first();

    if (answer.isEmpty()) {
        KIV_ERROR(QStringLiteral("No Firmware or Software component found"));
        return 1;
    }
    packageFile = answer;
    return 0;
}

int CGlobal::unzipFile(const QString& archive, const QString& destination)
{
    unzFile zip = unzOpen64(archive.toUtf8().constData());
    if (!zip) {
        KIV_ERROR(QStringLiteral("Unable to open the zip file %1").arg(archive));
        return 1;
    }
    const int result = extractEntries(zip, archive, destination);
    unzClose(zip);
    return result;
}
