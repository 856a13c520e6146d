// The resident service over simulated passes: the installed executable runs
// as the service under faketime (100 times faster) with the smallest polling
// interval (2 minutes), and is watched through /proc: CPU seconds per pass,
// wake-ups (context switches of all its threads) per minute of its own time
// between passes, and its resident size after the first pass and after the
// last.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "commandrun.h"

KIV_BENCH_GOAL("rss_growth_KiB", -1e12, 64,
               "the service's resident size grows at most 64 KiB over the passes");

namespace {

using namespace kivbench;

const int kSpeed = 100;
const char kPidFile[] = "/var/run/vmware/daemon-kiv-kiv.pid";
const char kPassLine[] = "Mode of update is detected as";

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Passes run so far: the update-mode line each pass logs.
int passesLogged()
{
    int passes = 0;
    DIR* directory = opendir("/opt/kiv/tmp");
    if (!directory)
        return 0;
    while (struct dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.rfind("kivservice_", 0) != 0)
            continue;
        const std::string text = readAll("/opt/kiv/tmp/" + name);
        for (size_t at = text.find(kPassLine); at != std::string::npos; at = text.find(kPassLine, at + 1))
            ++passes;
    }
    closedir(directory);
    return passes;
}

bool waitFor(const std::function<bool()>& done, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

struct Sample {
    double cpu = 0;      // user and system time of the process
    double treeCpu = 0;  // with the children it waited for
    long rssKiB = 0;
    long switches = 0;  // context switches of all its threads
};

long statusField(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key + ":");
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + key.size() + 1);
}

Sample sample(pid_t pid)
{
    Sample s;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = readAll(proc + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        // Fields 14 to 17 of the whole line: utime stime cutime cstime.
        if (f.size() > 14) {
            const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
            s.cpu = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
            s.treeCpu = s.cpu + (std::atof(f[13].c_str()) + std::atof(f[14].c_str())) / tick;
        }
    }
    s.rssKiB = statusField(readAll(proc + "/status"), "VmRSS");
    if (DIR* tasks = opendir((proc + "/task").c_str())) {
        while (struct dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string text = readAll(proc + "/task/" + entry->d_name + "/status");
            s.switches += statusField(text, "voluntary_ctxt_switches") +
                          statusField(text, "nonvoluntary_ctxt_switches");
        }
        closedir(tasks);
    }
    return s;
}

pid_t servicePid()
{
    return static_cast<pid_t>(std::atol(readAll(kPidFile).c_str()));
}

void servicePasses(benchmark::State& state, const char* program, bool goals)
{
    const int passes = static_cast<int>(state.range(0));
    if (!consolePages(true) ||
        !simCommand(R"({"cmd":"merge","value":{"redfish":{"resources":{"/redfish/v1/systems/1/qvkiv/":)"
                    R"({"PollingIntervalInMinutes":2}}}}})")) {
        state.SkipWithError("the simulator did not take the pages");
        return;
    }
    // A one-shot command registers the provider and fills the mirror, which
    // then holds the interval.
    runProgram(kInstallDirectory, {program, "-status"});
    runProgram(kInstallDirectory, {program, "-status"});
    std::system("rm -f /opt/kiv/tmp/kivservice_*.log /var/run/vmware/daemon-kiv-kiv.pid");

    double cpuPerPass = 0, treeCpuPerPass = 0, wakeups = 0, growth = 0, rss = 0;
    for (auto _ : state) {
        const std::string speed = "+0 x" + std::to_string(kSpeed);
        const pid_t wrapper =
            startProgram(kInstallDirectory, {"/usr/bin/faketime", "-f", speed, program, "/svc"});
        if (!waitFor([]() { return servicePid() > 0; }, 30)) {
            state.SkipWithError("the service wrote no pid file");
            break;
        }
        const pid_t pid = servicePid();
        // Each wait ends 0.2 s (20 s of the service's time) after the pass
        // line, when the pass is over and the next one 2 minutes away.
        auto afterPass = [&](int n) {
            const bool seen = waitFor([n]() { return passesLogged() >= n; }, 60);
            sleepSeconds(0.2);
            return seen;
        };
        if (!afterPass(1)) {
            state.SkipWithError("no first pass");
            kill(pid, SIGTERM);
            break;
        }
        const Sample first = sample(pid);
        long quietSwitches = 0;
        bool complete = true;
        for (int n = 2; n <= passes + 1 && complete; ++n) {
            // Between passes: 0.6 s here, one minute of the service's time.
            const Sample quietStart = sample(pid);
            sleepSeconds(0.6);
            quietSwitches += sample(pid).switches - quietStart.switches;
            complete = afterPass(n);
        }
        const Sample last = sample(pid);
        kill(pid, SIGTERM);
        waitFor([pid]() { return kill(pid, 0) != 0; }, 30);
        int status = 0;
        waitpid(wrapper, &status, 0);
        if (!complete) {
            state.SkipWithError("the passes stopped coming");
            break;
        }
        state.SetIterationTime(static_cast<double>(passes) * 120.0 / kSpeed);
        cpuPerPass = (last.cpu - first.cpu) / passes;
        treeCpuPerPass = (last.treeCpu - first.treeCpu) / passes;
        wakeups = static_cast<double>(quietSwitches) / passes;
        growth = static_cast<double>(last.rssKiB - first.rssKiB);
        rss = static_cast<double>(last.rssKiB);
    }
    state.counters["passes"] = passes;
    state.counters["cpu_s_per_pass"] = cpuPerPass;
    state.counters["cpu_tree_s_per_pass"] = treeCpuPerPass;
    state.counters["wakeups_per_min"] = wakeups;
    state.counters["rss_KiB"] = rss;
    state.counters[goals ? "rss_growth_KiB" : "rss_growth"] = growth;
}

const bool registered = []() {
    if (beforeNamed()) {
        benchmark::RegisterBenchmark("BM_ServicePasses/before",
                                     [](benchmark::State& state) {
                                         if (!installBefore()) {
                                             state.SkipWithError("KIV_BENCH_BEFORE cannot be installed");
                                             return;
                                         }
                                         servicePasses(state, kBeforeKiv, false);
                                     })
            ->Arg(20)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark("BM_ServicePasses",
                                 [](benchmark::State& state) { servicePasses(state, kInstalledKiv, true); })
        ->Arg(20)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    return true;
}();

}  // namespace
