// A settings file in the export format, as the import commands read it.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

#include "configuration/settingsfile.h"
#include "scratchdirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzztest::scratchDirectory("fuzz_settingsfile") + "/settings.cfg";
    fuzztest::writeInput(path, data, size);
    const CSettingsFile reader;
    HIntentList parameters;
    reader.readConfigFile(QString::fromStdString(path), parameters, true);
    return 0;
}
