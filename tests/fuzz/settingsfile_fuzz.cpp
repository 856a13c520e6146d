// A settings file in the export format, as the import commands read it.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QString>

#include "configuration/settingsfile.h"

namespace {

const std::string& scratchFile()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_settingsfile.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratchFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        abort();
    const CSettingsFile reader;
    HIntentList parameters;
    reader.readConfigFile(QString::fromStdString(path), parameters, true);
    return 0;
}
