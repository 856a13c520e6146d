// A ZIP archive from a bundle or the processor's repository, extracted into a
// scratch directory: nothing may land outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QDir>
#include <QString>

#include "platform/global.h"
#include "scratchdirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString top = QString::fromStdString(fuzztest::scratchDirectory("fuzz_unzip"));
    const QString archive = top + QStringLiteral("/in.zip");
    const QString out = top + QStringLiteral("/a/b/out");
    fuzztest::writeInput(archive.toStdString(), data, size);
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
