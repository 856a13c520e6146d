// A ZIP archive from a bundle or the processor's repository, extracted into a
// scratch directory: nothing may land outside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QString>

#include "platform/global.h"

namespace {

const QString& scratch()
{
    static const QString path = [] {
        char name[] = "/tmp/fuzz_unzip.XXXXXX";
        if (!mkdtemp(name))
            abort();
        return QString::fromLocal8Bit(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString top = scratch();
    const QString archive = top + QStringLiteral("/in.zip");
    const QString out = top + QStringLiteral("/a/b/out");
    FILE* file = std::fopen(archive.toLocal8Bit().constData(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        abort();
    QDir().mkpath(out);
    CGlobal::unzipFile(archive, out);
    // Only the archive and the destination's own levels may stand beside it.
    const QStringList atTop =
        QDir(top).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QStringList atA =
        QDir(top + QStringLiteral("/a"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QStringList atB =
        QDir(top + QStringLiteral("/a/b"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (atTop != QStringList({QStringLiteral("a"), QStringLiteral("in.zip")}) ||
        atA != QStringList(QStringLiteral("b")) || atB != QStringList(QStringLiteral("out")))
        abort();
    QDir(top + QStringLiteral("/a")).removeRecursively();
    return 0;
}
