// What the fuzz targets that read files share: a scratch directory of their
// own for the process (made 0700 by mkdtemp, removed at exit), and an input
// written whole into a file there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QString>

namespace fuzztest {

inline QString* gScratch = nullptr;

// /tmp/NAME.XXXXXX, made on the first call; a target uses one name.
inline const QString& scratchDirectory(const char* name)
{
    if (!gScratch) {
        std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
        if (!mkdtemp(&pattern[0]))
            abort();
        gScratch = new QString(QString::fromLocal8Bit(pattern.c_str()));
        std::atexit([] { QDir(*gScratch).removeRecursively(); });
    }
    return *gScratch;
}

inline void writeInput(const QString& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        abort();
}

}  // namespace fuzztest
