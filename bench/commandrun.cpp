/*
 * Runs whole programs in child processes and gathers what they cost, both from a report the
 * launcher writes and from the simulator's journal. runProgram passes a pipe to the launcher,
 * reads the report to its end and then reaps the child. A caller can take journalSize before a run
 * and hand it to countJournal with the run's endTime, so that only the records added since then
 * are counted. consolePages changes the simulator's state through simCommand.
 */
#include "commandrun.h"

#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "benchsupport.h"

extern char** environ;

namespace kivbench {

const char kInstalledKiv[] = "/opt/kiv/bin/kiv";
const char kInstallDirectory[] = "/opt/kiv/bin";
const char kBeforeKiv[] = "/opt/kiv/bin/kiv-before";

bool beforeNamed()
{
    const char* source = std::getenv("KIV_BENCH_BEFORE");
    return source && *source;
}

bool installBefore()
{
    // The copy is tried once per process, and later calls return the remembered result, failure
    // included.
    static const bool installed = []() {
        if (!beforeNamed())
            return false;
        // chmod runs only if cp succeeded, so a zero status means that both did.
        const std::string copy = std::string("cp '") + std::getenv("KIV_BENCH_BEFORE") + "' " + kBeforeKiv +
                                 " && chmod 0755 " + kBeforeKiv;
        return std::system(copy.c_str()) == 0;
    }();
    return installed;
}

namespace {

// Wall clock time since the epoch, since endTime is compared with the times in the journal;
// durations use the steady clock instead.
double now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// fork and exec; the child's streams on /dev/null, and the write end of
// the report pipe as its descriptor 3 when one is given. Everything the
// child touches is made before the fork.
pid_t spawn(const std::string& directory, const std::vector<std::string>& argv, bool ownSession,
            int report = -1)
{
    // The pointers lead into the strings of argv, and execve needs the null pointer at the end.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (ownSession)
        setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        dup2(null, fd);
    // The pipe was opened close-on-exec; the copy that dup2 makes lacks that flag and so stays
    // open in the new program.
    if (report >= 0 && dup2(report, 3) != 3)
        _exit(126);
    if (chdir(directory.c_str()) != 0)
        _exit(126);
    execve(args[0], args.data(), environ);
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers inherited
    // from the parent, which would otherwise run or be written twice.
    _exit(127);
}

// The line kivpeakspawn writes: the status, the peak in KiB and the user
// and system seconds of the program it ran.
bool readReport(int fd, RunResult& result)
{
    std::string text;
    char buffer[256];
    ssize_t n;
    // read returns 0 once every write end of the pipe is closed. A signal only repeats the read,
    // and more than 1024 bytes is rejected as no valid report.
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 1024)
            return false;
    }
    std::istringstream in(text);
    int status = -1;
    long peak = 0;
    double user = 0, system = 0;
    // All four numbers must parse before the result is touched: "0 51200 1.25 0.5" gives status 0,
    // a peak of 51200 KiB and 1.75 CPU seconds.
    if (!(in >> status >> peak >> user >> system))
        return false;
    result.status = status;
    result.peakKiB = peak;
    result.cpuSeconds = user + system;
    return true;
}

}  // namespace

// The measured program is started through kivpeakspawn, a small program
// beside the benchmarks: forked straight from this large process, the child
// would carry this process's resident size as its own high-water mark.
RunResult runProgram(const std::string& directory, const std::vector<std::string>& argv)
{
    RunResult result;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> launch{besideBenchmark("kivpeakspawn")};
    launch.insert(launch.end(), argv.begin(), argv.end());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(directory, launch, false, report[1]);
    // The parent must drop its own write end, or readReport would never see the end of the pipe.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return result;
    }
    // A bad report does not return at once: the child is still waited for below, so that it does
    // not remain a zombie.
    RunResult measured;
    const bool reported = readReport(report[0], measured);
    close(report[0]);
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    // Without a full report the caller gets the untouched defaults, recognizable by status -1.
    if (waited != pid || !reported)
        return result;
    measured.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.endTime = now();
    return measured;
}

pid_t startProgram(const std::string& directory, const std::vector<std::string>& argv)
{
    return spawn(directory, argv, true);
}

std::string besideBenchmark(const std::string& name)
{
    char path[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return name;
    std::string self(path, static_cast<size_t>(n));
    // Keeps everything up to the last slash: "/a/b/bench" gives "/a/b/" plus the name.
    return self.substr(0, self.rfind('/') + 1) + name;
}

size_t journalSize()
{
    const char* path = std::getenv("MPSIM_JOURNAL");
    struct stat status;
    return path && stat(path, &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

JournalCounts countJournal(size_t offset, double programEnd)
{
    JournalCounts counts;
    const char* path = std::getenv("MPSIM_JOURNAL");
    if (!path)
        return counts;
    std::ifstream in(path);
    in.seekg(static_cast<std::streamoff>(offset));
    struct Call {
        std::string method;
        std::string uri;
        int status;
        double time;
    };
    std::vector<Call> calls;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string line;
    while (std::getline(in, line)) {
        Json::Value record;
        std::string error;
        // Lines that are not a JSON object are passed over, as a half-written last line would be.
        if (!reader->parse(line.data(), line.data() + line.size(), &record, &error) || !record.isObject())
            continue;
        const std::string event = record.get("event", "").asString();
        // A record without an event name is a channel request; calls are kept in order, since the
        // waits depend on their neighbours.
        if (event == "connect")
            ++counts.connections;
        else if (event.empty())
            ++counts.requests;
        else if (event == "redfish")
            calls.push_back({record["method"].asString(), record["uri"].asString(), record["status"].asInt(),
                             record["time"].asDouble()});
    }
    counts.redfishCalls = static_cast<int>(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.status < 400)
            continue;
        const bool another = i + 1 < calls.size();
        // The same call next is a further try: the pause before it belongs
        // to the retries.
        if (another && calls[i + 1].method == c.method && calls[i + 1].uri == c.uri)
            continue;
        // A failure at 10.0 followed by a different call at 11.6 leaves 1.6 seconds and is
        // counted; after the last call the gap runs to programEnd.
        const double next = another ? calls[i + 1].time : programEnd;
        if (next - c.time >= 1.5)
            ++counts.waitsAfterLastTry;
    }
    return counts;
}

bool consolePages(bool present)
{
    const char* settings = "/redfish/v1/systems/1/qvserversettings/firmwaredriverbaselinesettings/";
    const char* queue = "/redfish/v1/updateService/updatetaskqueue/";
    if (!present) {
        // The second page is removed only if the first removal was answered ok.
        return simCommand(std::string(R"({"cmd":"remove","path":"redfish.resources.)") + settings + "\"}") &&
               simCommand(std::string(R"({"cmd":"remove","path":"redfish.resources.)") + queue + "\"}");
    }
    std::ostringstream merge;
    merge
        << R"({"cmd":"merge","value":{"redfish":{"resources":{")" << settings
        << R"(":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":false,"BaselineUri":"None"},")"
        << queue << R"(":{"Members":[],"Members@odata.count":0}}}}})";
    return simCommand(merge.str());
}

}  // namespace kivbench
