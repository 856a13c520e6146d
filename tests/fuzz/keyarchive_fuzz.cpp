// A key archive as the import-keys command reads it, in memory: the keys it
// gives are top-level "*.pub" names within the bound, nothing else.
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
    for (const CKeyArchive::Key& key : keys) {
        if (key.name.contains(QLatin1Char('/')) || key.name.startsWith(QLatin1Char('.')) ||
            !(key.name.endsWith(QLatin1String(".pub")) || key.name.endsWith(QLatin1String(".PUB"))) ||
            key.bytes.size() > CKeyArchive::kKeyLimit)
            abort();
    }
    return 0;
}
