// The key archive's tar layer, fed directly: the first byte of the input
// chooses the mode, the rest is the archive's content.
//   bit 0: every 512-byte block gets the checksum its bytes give, so that
//          mutated headers still count as headers and reach the branches
//          behind the checksum (names, kinds, long names, pax paths, sizes);
//   bit 1: the content goes through the whole reader, gzip-compressed
//          first (bit 2: with zero bytes after the stream), as the
//          import-keys command reads an archive file.
// Whatever the input, the keys taken are top-level "*.pub" names that can
// be file names, with key content within the bounds, and what the log is
// given stays bounded.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QSet>

#include "verification/keyarchive.h"

namespace {

void setChecksums(QByteArray& content)
{
    for (int at = 0; at + 512 <= content.size(); at += 512) {
        char* block = content.data() + at;
        std::memset(block + 148, ' ', 8);
        unsigned sum = 0;
        for (int i = 0; i < 512; ++i)
            sum += static_cast<unsigned char>(block[i]);
        std::snprintf(block + 148, 8, "%06o", sum & 0777777);
        block[155] = ' ';
    }
}

QByteArray gzipped(const QByteArray& content)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        abort();
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(content.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        abort();
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

bool takeable(const CKeyArchive::Key& key)
{
    const QString& name = key.name;
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
        !(name.endsWith(QLatin1String(".pub")) || name.endsWith(QLatin1String(".PUB"))) ||
        name.toUtf8().size() > CKeyArchive::kNameBytes)
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            return false;
    }
    return key.bytes.size() <= CKeyArchive::kKeyLimit && CKeyArchive::looksLikeKey(key.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    QByteArray content(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    if (mode & 1)
        setChecksums(content);
    QVector<CKeyArchive::Key> keys;
    QStringList passed;
    QString error;
    if (mode & 2) {
        QByteArray archive = gzipped(content);
        if (mode & 4)
            archive.append(QByteArray(1024, '\0'));
        CKeyArchive::parse(archive, keys, passed, error);
    } else {
        CKeyArchive::parseTar(content, keys, passed, error);
    }
    if (keys.size() > CKeyArchive::kKeyCount || passed.size() > CKeyArchive::kPassedNamed + 2)
        abort();
    QSet<QString> names;
    for (const CKeyArchive::Key& key : keys) {
        if (!takeable(key) || names.contains(key.name))
            abort();
        names.insert(key.name);
    }
    // A member's line: its name cut to 256 characters (escapes count up to
    // four each) and a short reason; never a line break.
    for (const QString& line : passed) {
        if (line.size() > 4 * 256 + 100 || line.contains(QLatin1Char('\n')) ||
            line.contains(QLatin1Char('\r')))
            abort();
    }
    return 0;
}
