#include "verification/keyarchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/global.h"

namespace {

const int kBlock = 512;

// The gzip stream (one member or several in a row) inflated, at most limit
// bytes.
bool inflateAll(const QByteArray& compressed, qint64 limit, QByteArray& out, QString& error)
{
    out.clear();
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        error = QStringLiteral("the decompressor cannot start");
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char chunk[65536];
    bool ok = true;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const qint64 got = static_cast<qint64>(sizeof chunk - stream.avail_out);
        if (out.size() + got > limit) {
            error = QStringLiteral("its content holds more than %1 bytes").arg(limit);
            ok = false;
            break;
        }
        out.append(chunk, static_cast<int>(got));
        if (status == Z_STREAM_END) {
            if (stream.avail_in == 0)
                break;
            if (inflateReset(&stream) != Z_OK) {
                error = QStringLiteral("it is no gzip stream");
                ok = false;
                break;
            }
            continue;
        }
        if (status != Z_OK) {
            error = status == Z_BUF_ERROR ? QStringLiteral("it ends early")
                                          : QStringLiteral("it is no gzip stream");
            ok = false;
            break;
        }
    }
    inflateEnd(&stream);
    return ok;
}

// A field of a header block as text: up to its first NUL.
QByteArray field(const char* block, int offset, int length)
{
    const char* start = block + offset;
    const void* nul = std::memchr(start, '\0', static_cast<size_t>(length));
    return QByteArray(start, nul ? static_cast<int>(static_cast<const char*>(nul) - start) : length);
}

// An octal number field (blanks and NULs around it allowed).
bool octal(const char* block, int offset, int length, qint64& value)
{
    const QByteArray text = field(block, offset, length).trimmed();
    if (text.isEmpty() || text.size() > 16)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '7')
            return false;
        value = value * 8 + (c - '0');
    }
    return true;
}

bool checksumMatches(const char* block)
{
    qint64 stored = 0;
    if (!octal(block, 148, 8, stored))
        return false;
    qint64 sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return sum == stored;
}

// The "path" record of a pax extended header, empty when it has none.
QByteArray paxPath(const QByteArray& records)
{
    QByteArray path;
    int at = 0;
    while (at < records.size()) {
        const int blank = records.indexOf(' ', at);
        if (blank < 0)
            break;
        bool ok = false;
        const int length = records.mid(at, blank - at).toInt(&ok);
        if (!ok || length <= blank - at || at + length > records.size())
            break;
        const QByteArray record = records.mid(blank + 1, length - (blank - at) - 2);
        if (record.startsWith("path="))
            path = record.mid(5);
        at += length;
    }
    return path;
}

}  // namespace

bool CKeyArchive::read(const QString& path, QVector<Key>& keys, QStringList& passed, QString& error)
{
    QByteArray compressed;
    if (!CGlobal::readBoundedFile(path, kArchiveLimit, compressed, error))
        return false;
    return parse(compressed, keys, passed, error);
}

bool CKeyArchive::parse(const QByteArray& compressed, QVector<Key>& keys, QStringList& passed, QString& error)
{
    keys.clear();
    passed.clear();
    error.clear();
    QByteArray content;
    if (!inflateAll(compressed, kContentLimit, content, error))
        return false;
    QByteArray longName;
    qint64 at = 0;
    while (at + kBlock <= content.size()) {
        const char* block = content.constData() + at;
        if (std::all_of(block, block + kBlock, [](char c) { return c == '\0'; }))
            return true;  // the end mark
        qint64 size = 0;
        if (!checksumMatches(block) || !octal(block, 124, 12, size)) {
            error = QStringLiteral("a header at byte %1 is damaged").arg(at);
            return false;
        }
        const qint64 data = at + kBlock;
        const char type = block[156];
        // Links, devices, folders and pipes carry no data blocks, whatever
        // their size field says; every other kind does.
        const bool hasData = !(type >= '1' && type <= '6');
        if (hasData && size > content.size() - data) {
            error = QStringLiteral("a member runs past the archive's end");
            return false;
        }
        at = data + (hasData ? (size + kBlock - 1) / kBlock * kBlock : 0);
        if (type == 'L' || type == 'x') {
            const QByteArray body = content.mid(static_cast<int>(data), static_cast<int>(size));
            longName = type == 'L' ? field(body.constData(), 0, body.size()) : paxPath(body);
            continue;
        }
        if (type == 'g' || type == 'K')
            continue;
        QByteArray rawName = longName;
        longName.clear();
        if (rawName.isEmpty()) {
            rawName = field(block, 0, 100);
            const QByteArray prefix = field(block, 345, 155);
            if (std::memcmp(block + 257, "ustar", 5) == 0 && !prefix.isEmpty())
                rawName = prefix + '/' + rawName;
        }
        QString name = QString::fromUtf8(rawName);
        while (name.startsWith(QLatin1String("./")))
            name.remove(0, 2);
        const QString shown = CGlobal::logExcerpt(rawName);
        if (type != '0' && type != '\0') {
            passed << QStringLiteral("%1: it is no regular file").arg(shown);
        } else if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
                   !(name.endsWith(QLatin1String(".pub")) || name.endsWith(QLatin1String(".PUB")))) {
            passed << QStringLiteral("%1: it is no key file at the archive's top level").arg(shown);
        } else if (size > kKeyLimit) {
            passed << QStringLiteral("%1: it holds more than %2 bytes").arg(shown).arg(kKeyLimit);
        } else {
            for (int i = 0; i < keys.size(); ++i) {
                if (keys.at(i).name == name) {
                    keys.remove(i);
                    break;
                }
            }
            keys.append(Key{name, content.mid(static_cast<int>(data), static_cast<int>(size))});
        }
    }
    // No end mark: an archive cut short still gave its whole members.
    return true;
}
