// Whole runs of programs for the command benchmarks: times, CPU and peak
// memory of one run, and what the simulator's journal recorded meanwhile.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kivbench {

// The installed executable and the directory it runs from.
extern const char kInstalledKiv[];
extern const char kInstallDirectory[];
// The build KIV_BENCH_BEFORE names, copied beside the installed one (so that
// it finds the same data files), and whether it is there.
extern const char kBeforeKiv[];
bool beforeNamed();
bool installBefore();

struct RunResult {
    int status = -1;            // the exit status, or 128 + the signal
    double wallSeconds = 0;     // from the start to the end of the wait
    double cpuSeconds = 0;      // the program's own user and system time
    double treeCpuSeconds = 0;  // with the programs it started and waited for
    long peakKiB = 0;           // the program's peak resident size
    double endTime = 0;         // seconds since the epoch at its end
};

// Runs the program (argv[0], a path) in the directory with standard input
// from /dev/null and its output dropped, and waits for it.
RunResult runProgram(const std::string& directory, const std::vector<std::string>& argv);

// Starts the program the same way in a session of its own, without waiting;
// its process id, or -1.
pid_t startProgram(const std::string& directory, const std::vector<std::string>& argv);

// The program beside this benchmark program (the Qt floor).
std::string besideBenchmark(const std::string& name);

// What the simulator's journal recorded from the offset on.
struct JournalCounts {
    int connections = 0;  // channels opened
    int requests = 0;     // channel requests
    int redfishCalls = 0;
    // Failed calls that were not tried again but were followed by a pause
    // (1.5 s or more) before the next call or the program's end.
    int waitsAfterLastTry = 0;
};
size_t journalSize();
JournalCounts countJournal(size_t offset, double programEnd);

// The demo's pages at the simulator (the console's baseline settings and an
// empty update task queue), or both taken away.
bool consolePages(bool present);

}  // namespace kivbench
