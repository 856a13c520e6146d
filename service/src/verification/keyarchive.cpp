#include "verification/keyarchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <QHash>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

const int kBlock = 512;

bool allZero(const char* begin, const char* end)
{
    return std::all_of(begin, end, [](char c) { return c == '\0'; });
}

bool isGzip(const QByteArray& bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// The gzip stream (one member or several in a row, zero bytes after the
// last ignored, as gzip ignores them) inflated, at most limit bytes. What
// was inflated before a fault stays in out; the fault is in error.
void inflateAll(const QByteArray& compressed, qint64 limit, QByteArray& out, QString& error)
{
    out.clear();
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        error = QStringLiteral("the decompressor cannot start");
        return;
    }
    const char* const begin = compressed.constData();
    const char* const end = begin + compressed.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(begin));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char chunk[65536];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const qint64 got = static_cast<qint64>(sizeof chunk - stream.avail_out);
        if (out.size() + got > limit) {
            out.append(chunk, static_cast<int>(limit - out.size()));
            error = QStringLiteral("its content holds more than %1 bytes").arg(limit);
            break;
        }
        out.append(chunk, static_cast<int>(got));
        if (status == Z_STREAM_END) {
            const char* rest = reinterpret_cast<const char*>(stream.next_in);
            if (allZero(rest, end))
                break;
            if (end - rest < 2 || static_cast<unsigned char>(rest[0]) != 0x1f ||
                static_cast<unsigned char>(rest[1]) != 0x8b) {
                error = QStringLiteral("what follows its gzip stream is no gzip stream");
                break;
            }
            if (inflateReset(&stream) != Z_OK) {
                error = QStringLiteral("the decompressor cannot start");
                break;
            }
            continue;
        }
        if (status != Z_OK) {
            error = status == Z_BUF_ERROR ? QStringLiteral("its gzip stream ends early")
                                          : QStringLiteral("its gzip stream is damaged");
            break;
        }
    }
    inflateEnd(&stream);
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

// What a pax header's records say of the member that follows ("x") or of
// every member after it until the next global header ("g").
struct Extended {
    bool hasPath = false;
    QByteArray path;
    bool hasSize = false;
    qint64 size = 0;
    bool sparse = false;  // a GNU sparse file: tar fills in its holes
};

// The records of a pax extended header, read as tar reads them: "LENGTH
// KEYWORD=VALUE\n" one after the other, LENGTH counting the whole record; a
// NUL where a record would start ends them. The value ends at its first
// NUL. path and size are taken (the last of each counts), GNU.sparse.*
// marks a sparse file, every other keyword is passed over as tar passes it
// over. False for records tar would read otherwise or not at all (a length
// that does not fit, no "=", no line feed at the end, blanks before the
// keyword, a size that is no number): the reader follows no such header.
bool paxRecords(const char* records, qint64 size, Extended& extended)
{
    qint64 at = 0;
    while (at < size && records[at] != '\0') {
        qint64 length = 0;
        qint64 digits = at;
        while (digits < size && records[digits] >= '0' && records[digits] <= '9' && digits - at < 18) {
            length = length * 10 + (records[digits] - '0');
            ++digits;
        }
        if (digits == at || digits >= size || records[digits] != ' ' || length > size - at ||
            length < digits - at + 3)
            return false;
        const char* keyword = records + digits + 1;
        const char* end = records + at + length;  // past the line feed
        if (end[-1] != '\n' || *keyword == ' ' || *keyword == '\t')
            return false;
        const char* equals =
            static_cast<const char*>(std::memchr(keyword, '=', static_cast<size_t>(end - keyword)));
        if (!equals || equals == keyword || std::memchr(keyword, '\0', static_cast<size_t>(equals - keyword)))
            return false;
        const QByteArray name(keyword, static_cast<int>(equals - keyword));
        QByteArray value(equals + 1, static_cast<int>(end - 1 - (equals + 1)));
        const int nul = value.indexOf('\0');
        if (nul >= 0)
            value.truncate(nul);
        if (name == "path") {
            extended.hasPath = true;
            extended.path = value;
        } else if (name == "size") {
            qint64 number = 0;
            if (value.isEmpty() || value.size() > 18)
                return false;
            for (const char c : qAsConst(value)) {
                if (c < '0' || c > '9')
                    return false;
                number = number * 10 + (c - '0');
            }
            extended.hasSize = true;
            extended.size = number;
        } else if (name.startsWith("GNU.sparse.")) {
            extended.sparse = true;
        }
        at += length;
    }
    return true;
}

// Why a member's name cannot be taken as a key file's name; empty when it
// can. The name is also given decoded, without leading "./".
QString nameRefusal(const QByteArray& raw, QString& name)
{
    for (const char c : raw) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return QStringLiteral("its name holds a control character");
    }
    int strip = 0;
    while (raw.size() - strip >= 2 && raw[strip] == '.' && raw[strip + 1] == '/')
        strip += 2;
    const QByteArray bytes = raw.mid(strip);
    // A long name (a long-name record may hold megabytes) is not decoded.
    if (bytes.size() > CKeyArchive::kNameBytes)
        return QStringLiteral("its name is longer than %1 bytes").arg(CKeyArchive::kNameBytes);
    name = QString::fromUtf8(bytes);
    if (name.toUtf8() != bytes)
        return QStringLiteral("its name is no UTF-8 text");
    for (const QChar c : qAsConst(name)) {
        const ushort u = c.unicode();
        if ((u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            return QStringLiteral("its name holds a control character");
    }
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
        !(name.endsWith(QLatin1String(".pub")) || name.endsWith(QLatin1String(".PUB"))))
        return QStringLiteral("it is no key file at the archive's top level");
    return QString();
}

// The members not taken: the first kPassedNamed by name, the rest counted.
class Passed {
public:
    explicit Passed(QStringList& list) : m_list(list) {}
    void add(const QByteArray& rawName, const QString& reason)
    {
        if (m_list.size() < CKeyArchive::kPassedNamed)
            m_list << QStringLiteral("%1: %2").arg(CLogger::loggedName(rawName), reason);
        else
            ++m_more;
    }
    void finish(int keysOverCount)
    {
        if (keysOverCount > 0)
            m_list << QStringLiteral("%1 more key files: at most %2 are taken from an archive")
                          .arg(keysOverCount)
                          .arg(CKeyArchive::kKeyCount);
        if (m_more > 0)
            m_list << QStringLiteral("%1 more members, not named one by one").arg(m_more);
    }

private:
    QStringList& m_list;
    int m_more = 0;
};

}  // namespace

bool CKeyArchive::looksLikeKey(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    // An OpenPGP public-key packet (tag 6) in the old or the new format.
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    if ((first & 0xc0) == 0x80 && ((first >> 2) & 0x0f) == 6)
        return true;
    if (first == 0xc6)
        return true;
    return bytes.contains("-----BEGIN PGP PUBLIC KEY BLOCK-----");
}

bool CKeyArchive::read(const QString& path, QVector<Key>& keys, QStringList& passed, QString& error)
{
    keys.clear();
    passed.clear();
    QByteArray archive;
    if (!CGlobal::readBoundedFile(path, kArchiveLimit, archive, error))
        return false;
    return parse(archive, keys, passed, error);
}

bool CKeyArchive::parse(const QByteArray& archive, QVector<Key>& keys, QStringList& passed, QString& error)
{
    keys.clear();
    passed.clear();
    error.clear();
    if (!isGzip(archive)) {
        // A plain tar archive, whatever the file's name says.
        if (parseTar(archive, keys, passed, error))
            return true;
        if (error == QLatin1String("it is no tar archive"))
            error = QStringLiteral("it is neither a gzip stream nor a tar archive");
        return false;
    }
    QByteArray content;
    QString streamError;
    inflateAll(archive, kContentLimit, content, streamError);
    if (content.isEmpty() && !streamError.isEmpty()) {
        error = streamError;
        return false;
    }
    QString tarError;
    const bool read = parseTar(content, keys, passed, tarError);
    // The stream's fault explains a member cut short or a content that is
    // no archive; a damaged header before it stopped the reading itself.
    const bool tarStoppedEarlier = !tarError.isEmpty() && !tarError.startsWith(QLatin1String("a member")) &&
                                   tarError != QLatin1String("it is no tar archive");
    error = (streamError.isEmpty() || tarStoppedEarlier) ? tarError : streamError;
    return read;
}

bool CKeyArchive::parseTar(const QByteArray& content, QVector<Key>& keys, QStringList& passed, QString& error)
{
    keys.clear();
    passed.clear();
    error.clear();
    Passed notTaken(passed);
    QHash<QString, int> index;  // a key's name to its place in keys
    QVector<bool> replaced;     // keys replaced by a later member of the same name
    int overCount = 0;
    int members = 0;
    Extended global;  // the last "g" header's records
    Extended local;   // the records of the "x" header before the member
    bool hasLongName = false;
    QByteArray longName;
    const char* const base = content.constData();
    const qint64 size = content.size();
    qint64 at = 0;
    bool ended = false;
    while (at + kBlock <= size) {
        const char* block = base + at;
        if (allZero(block, block + kBlock)) {
            ended = true;  // the end mark
            break;
        }
        qint64 length = 0;
        if (!checksumMatches(block) || !octal(block, 124, 12, length)) {
            error = members == 0 ? QStringLiteral("it is no tar archive")
                                 : QStringLiteral("a header at byte %1 is damaged").arg(at);
            break;
        }
        ++members;
        const qint64 data = at + kBlock;
        const char type = block[156];
        if (type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g') {
            // An extended header: its data blocks hold what it says of the
            // member that follows (of all that follow, for "g"); the last
            // header of a kind before the member counts, as in tar.
            if (length > size - data) {
                error = QStringLiteral("a member at byte %1 runs past the archive's end").arg(at);
                break;
            }
            const char* body = base + data;
            bool followed = true;
            if (type == 'L') {
                hasLongName = true;
                longName = field(body, 0, static_cast<int>(length));
            } else if (type == 'g') {
                global = Extended();
                followed = paxRecords(body, length, global);
            } else if (type != 'K') {
                local = Extended();
                followed = paxRecords(body, length, local);
            }
            if (!followed) {
                error = QStringLiteral("the extended header at byte %1 is damaged").arg(at);
                break;
            }
            at = data + (length + kBlock - 1) / kBlock * kBlock;
            continue;
        }
        if (type == 'S') {
            // An old GNU sparse file: its map may go on in blocks that its
            // size does not count, so nothing after it is read as tar reads it.
            error =
                QStringLiteral("the sparse file at byte %1 is of a form this reader does not follow").arg(at);
            break;
        }
        // The size as tar takes it: the pax record's, else the header's.
        if (local.hasSize)
            length = local.size;
        else if (global.hasSize)
            length = global.size;
        else if (type == '1')
            length = 0;  // a hard link's size field counts for nothing
        // A folder's data is never skipped, whatever its size; a link, a
        // device or a pipe with a size is skipped in tar's listing and not
        // in its extraction, so that the two show different members after
        // it: the reader follows neither.
        if (type == '5')
            length = 0;
        else if (type >= '1' && type <= '6' && length > 0) {
            error = QStringLiteral("a link, device or pipe at byte %1 has a size of %2 bytes")
                        .arg(at)
                        .arg(length);
            break;
        }
        if (length > size - data) {
            error = QStringLiteral("a member at byte %1 runs past the archive's end").arg(at);
            break;
        }
        at = data + (length + kBlock - 1) / kBlock * kBlock;
        // The name as tar takes it: the member's pax path, else the global
        // one, else the long-name record, else the header's (with the
        // prefix of a POSIX header).
        QByteArray rawName;
        if (local.hasPath) {
            rawName = local.path;
        } else if (global.hasPath) {
            rawName = global.path;
        } else if (hasLongName) {
            rawName = longName;
        } else {
            rawName = field(block, 0, 100);
            const QByteArray prefix = field(block, 345, 155);
            if (std::memcmp(block + 257, "ustar\0", 6) == 0 && !prefix.isEmpty())
                rawName = prefix + '/' + rawName;
        }
        const bool sparse = local.sparse || global.sparse;
        local = Extended();
        hasLongName = false;
        longName.clear();
        if (sparse) {
            notTaken.add(rawName, QStringLiteral("it is a sparse file"));
            continue;
        }
        if (type != '0' && type != '\0') {
            notTaken.add(rawName, QStringLiteral("it is no regular file"));
            continue;
        }
        QString name;
        const QString refusal = nameRefusal(rawName, name);
        if (!refusal.isEmpty()) {
            notTaken.add(rawName, refusal);
            continue;
        }
        if (length > kKeyLimit) {
            notTaken.add(rawName, QStringLiteral("it holds more than %1 bytes").arg(kKeyLimit));
            continue;
        }
        const QByteArray bytes = content.mid(static_cast<int>(data), static_cast<int>(length));
        if (!looksLikeKey(bytes)) {
            notTaken.add(rawName, QStringLiteral("it is no public key"));
            continue;
        }
        const auto known = index.constFind(name);
        if (known != index.constEnd()) {
            replaced[known.value()] = true;
        } else if (index.size() >= kKeyCount) {
            ++overCount;
            continue;
        }
        index.insert(name, keys.size());
        keys.append(Key{name, bytes});
        replaced.append(false);
    }
    // A later member of the same name replaced the earlier one.
    QVector<Key> kept;
    kept.reserve(index.size());
    for (int i = 0; i < keys.size(); ++i) {
        if (!replaced.at(i))
            kept.append(keys.at(i));
    }
    keys = kept;
    notTaken.finish(overCount);
    // No end mark: an archive cut short at a block still gave its whole
    // members. Bytes too few for a block after them are passed over.
    if (!ended && members == 0 && error.isEmpty() && !allZero(base, base + size))
        error = QStringLiteral("it is no tar archive");
    return members > 0 || ended || error.isEmpty();
}
