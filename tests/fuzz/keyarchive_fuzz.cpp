// A key archive as the import-keys command reads it, in memory: the keys it
// gives are top-level "*.pub" names within the bounds, nothing else. The
// input is the archive file, so most mutations fail the gzip check; the
// tar layer has a target of its own (keyarchive_tar).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "verification/keyarchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVector<CKeyArchive::Key> keys;
    QStringList passed;
    QString error;
    CKeyArchive::parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), keys, passed,
                       error);
    if (keys.size() > CKeyArchive::kKeyCount)
        abort();
    for (const CKeyArchive::Key& key : keys) {
        if (key.name.contains(QLatin1Char('/')) || key.name.startsWith(QLatin1Char('.')) ||
            !(key.name.endsWith(QLatin1String(".pub")) || key.name.endsWith(QLatin1String(".PUB"))) ||
            key.name.toUtf8().size() > CKeyArchive::kNameBytes || key.bytes.size() > CKeyArchive::kKeyLimit ||
            !CKeyArchive::looksLikeKey(key.bytes))
            abort();
    }
    return 0;
}
