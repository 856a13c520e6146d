// The typed command line, as the one-shot path hands it to the parser with
// its option validation.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "commandline/commandlineparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CCommandLineParser parser;
    if (parser.parse(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size))))
        parser.getCommandIntent();
    return 0;
}
