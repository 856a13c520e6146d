// What the fuzz targets that read files share: a scratch directory of their
// own for the process (made 0700 by mkdtemp, removed at exit), and an input
// written whole into a file there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzztest {

inline std::string* gScratch = nullptr;

// /tmp/NAME.XXXXXX, made on the first call; a target uses one name.
inline const std::string& scratchDirectory(const char* name)
{
    if (!gScratch) {
        std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
        if (!mkdtemp(&pattern[0]))
            abort();
        gScratch = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*gScratch, ignored);
        });
    }
    return *gScratch;
}

inline void writeInput(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        abort();
}

}  // namespace fuzztest
