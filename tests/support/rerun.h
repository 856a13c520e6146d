// Running some tests of this program again in a child process: under
// faketime with the clock sped up, for the operations that wait for seconds
// or minutes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/testsupport.h"

namespace kivtest {

// True inside the run made by runUnderFaketime.
inline bool underFaketime()
{
    return std::getenv("KIV_UNDER_FAKETIME") != nullptr;
}

// Runs the tests of this program that match the gtest filter under faketime,
// the clock running `rate` times faster; their output and exit code.
inline CommandResult runUnderFaketime(const std::string& filter, int rate)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return CommandResult();
    self[n] = '\0';
    return run("KIV_UNDER_FAKETIME=1 faketime -f '+0 x" + std::to_string(rate) + "' " + shellQuote(self) +
               " --gtest_filter=" + shellQuote(filter) + " 2>&1");
}

}  // namespace kivtest
