// Whole one-shot commands of the installed executable, each run in turn with
// a trivial Qt Core program built beside the benchmarks (the floor every Qt
// process pays): wall and CPU time (with the host tools it ran), the ratio
// to the floor, peak memory, and the processor connections, channel requests
// and Redfish calls the simulator's journal recorded. KIV_BENCH_BEFORE names another build of the
// executable to measure in the same run ("before"); KIV_BENCH_RUNS sets the
// runs of each command (10, the status without the console's pages 1).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "commandrun.h"

KIV_BENCH_GOAL("needless_connections", 0, 0, "-version and -help make no processor connection");
KIV_BENCH_GOAL("waits_after_last_try", 0, 0, "no command waits after the last try of a failed call");
KIV_BENCH_GOAL(
    "peak_over_time_MiB", -2, 2,
    "the peak memory measured is the command's own: within 2 MiB of /usr/bin/time -v of the same command");

namespace {

using namespace kivbench;

struct Command {
    const char* name;
    std::vector<std::string> arguments;
    bool pages;           // the demo's console pages at the simulator
    bool needsProcessor;  // false: any connection is needless
    int runs;
};

const std::vector<Command>& commands()
{
    static const std::vector<Command> list = {
        {"version", {"-version"}, true, false, 10},
        {"help", {"-help"}, true, false, 10},
        {"status", {"-status"}, true, true, 10},
        // Every read of a missing page is tried three times.
        {"status_pages_missing", {"-status"}, false, true, 1},
    };
    return list;
}

bool executable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// The peak memory /usr/bin/time -v gives for one run of the command, in
// MiB ("Maximum resident set size (kbytes): N"), or a negative number.
double timePeakMiB(const std::vector<std::string>& argv)
{
    const char* time = "/usr/bin/time";
    if (!executable(time))
        return -1;
    TempDir dir;
    const std::string report = dir.file("time.txt");
    std::vector<std::string> timed{time, "-v", "-o", report};
    timed.insert(timed.end(), argv.begin(), argv.end());
    runProgram(kInstallDirectory, timed);
    std::ifstream in(report);
    const std::string label = "Maximum resident set size (kbytes):";
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(label);
        if (at != std::string::npos)
            return std::strtod(line.c_str() + at + label.size(), nullptr) / 1024.0;
    }
    return -1;
}

void oneShot(benchmark::State& state, const Command& command, const std::string& program, bool goals)
{
    const std::string floor = besideBenchmark("kivqtfloor");
    if (!executable(program) || !executable(floor)) {
        state.SkipWithError("the executable or the Qt floor program is missing");
        return;
    }
    if (!consolePages(command.pages)) {
        state.SkipWithError("the simulator did not take the pages");
        return;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    // The first run of a process registers the provider; not measured.
    if (command.pages)
        runProgram(kInstallDirectory, argv);

    double wall = 0, floorWall = 0, cpu = 0, peak = 0;
    double connections = 0, requests = 0, calls = 0, waits = 0;
    for (auto _ : state) {
        const RunResult base = runProgram(kInstallDirectory, {floor});
        const size_t offset = journalSize();
        const RunResult run = runProgram(kInstallDirectory, argv);
        const JournalCounts journal = countJournal(offset, run.endTime);
        state.SetIterationTime(run.wallSeconds);
        wall += run.wallSeconds;
        floorWall += base.wallSeconds;
        cpu += run.cpuSeconds;
        peak = std::max(peak, static_cast<double>(run.peakKiB) / 1024.0);
        connections += journal.connections;
        requests += journal.requests;
        calls += journal.redfishCalls;
        waits += journal.waitsAfterLastTry;
    }
    const double n = static_cast<double>(state.iterations());
    const double timePeak = timePeakMiB(argv);
    if (timePeak >= 0) {
        state.counters["time_peak_MiB"] = timePeak;
        if (goals)
            state.counters["peak_over_time_MiB"] = peak - timePeak;
    }
    state.counters["wall_s"] = wall / n;
    state.counters["floor_s"] = floorWall / n;
    state.counters["ratio"] = floorWall > 0 ? wall / floorWall : 0;
    state.counters["cpu_s"] = cpu / n;
    state.counters["peak_MiB"] = peak;
    state.counters["connections"] = connections / n;
    state.counters["requests"] = requests / n;
    state.counters["redfish"] = calls / n;
    if (goals) {
        state.counters["waits_after_last_try"] = waits / n;
        if (!command.needsProcessor)
            state.counters["needless_connections"] = connections / n;
    } else {
        state.counters["waits_last"] = waits / n;
    }
}

int runsOf(const Command& command)
{
    const char* runs = std::getenv("KIV_BENCH_RUNS");
    const int n = runs ? std::atoi(runs) : 0;
    return n > 0 ? n : command.runs;
}

// Before and after, command by command.
const bool registered = []() {
    for (const Command& command : commands()) {
        const std::string name = std::string("OneShot/") + command.name;
        if (beforeNamed()) {
            benchmark::RegisterBenchmark((name + "/before").c_str(),
                                         [&command](benchmark::State& state) {
                                             if (!installBefore()) {
                                                 state.SkipWithError("KIV_BENCH_BEFORE cannot be installed");
                                                 return;
                                             }
                                             oneShot(state, command, kBeforeKiv, false);
                                         })
                ->UseManualTime()
                ->Iterations(runsOf(command))
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(
            name.c_str(),
            [&command](benchmark::State& state) { oneShot(state, command, kInstalledKiv, true); })
            ->UseManualTime()
            ->Iterations(runsOf(command))
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
