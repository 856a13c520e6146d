// The SQL statements every SQLite connection of the process runs, and the
// connections opened, from the moment the trace is installed.
#pragma once

#include <string>
#include <vector>

namespace kivbench {

class SqlTrace {
public:
    // Installs the trace for every connection opened from now on.
    static void install();
    static void reset();
    static int opens();
    // The statements run since the reset, oldest first.
    static const std::vector<std::string>& statements();
};

}  // namespace kivbench
