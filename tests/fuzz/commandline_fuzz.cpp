// The typed command line, as the one-shot path hands it to the parser with
// its option validation. Parsing changes nothing on disk: the target runs in
// a scratch directory of its own, and anything that appears there (a folder
// named by a relative path of the input) fails it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QString>

#include "commandline/commandlineparser.h"
#include "scratchdirectory.h"

namespace {

bool emptyDirectory(const char* path)
{
    DIR* listing = opendir(path);
    if (!listing)
        return false;
    bool empty = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    }
    closedir(listing);
    return empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& scratch = fuzztest::scratchDirectory("fuzz_commandline");
    // In the scratch directory only while parsing: the fuzzer's own corpus
    // paths may be relative.
    const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0 || chdir(scratch.c_str()) != 0)
        abort();
    {
        CCommandLineParser parser;
        if (parser.parse(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size))))
            parser.getCommandIntent();
    }
    if (fchdir(back) != 0 || close(back) != 0 || !emptyDirectory(scratch.c_str()))
        abort();
    return 0;
}
