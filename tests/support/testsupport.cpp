/*
 * Gives tests shell commands, scratch directories, a named child process, mounts and the files
 * exchanged with the fake tools. Much of it builds a command line and hands it to run(), which
 * reports failure through exitCode rather than by throwing. The fake-tool helpers share one
 * directory: setFakeState writes state.json there, while fakeCalls reads calls.jsonl and
 * clearFakeCalls deletes it. plantUsbMedium puts its link into the tmpfs that coverHostDevices
 * lays, so the mounts must come first.
 */
#include "support/testsupport.h"

#include <grp.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kivtest {

namespace {
std::string fakeDir()
{
    // Read on each call; an empty variable counts as unset.
    const char* dir = std::getenv("KIV_FAKE_DIR");
    return dir && *dir ? dir : "/run/kivfake";
}
}  // namespace

std::string sourcePath(const std::string& relative)
{
    return relative.empty() ? std::string(KIV_SOURCE_DIR) : std::string(KIV_SOURCE_DIR) + "/" + relative;
}

std::string buildPath(const std::string& relative)
{
    return relative.empty() ? std::string(KIV_BUILD_DIR) : std::string(KIV_BUILD_DIR) + "/" + relative;
}

bool inSandbox()
{
    const char* flag = std::getenv("KIV_SANDBOX");
    return flag && std::string(flag) == "1";
}

TempDir::TempDir(const std::string& parent)
{
    std::string pattern = parent + "/kivtest.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed under " + parent);
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    run("rm -rf -- " + shellQuote(path_));
}

// path_ is built from dir_, so dir_ must stay declared first. mkdtemp makes the directory with
// mode 0700; widening it to 0755 lets uid 65534 reach the copy.
NamedProgram::NamedProgram(const std::string& name, const std::vector<std::string>& arguments, bool asNobody)
    : path_(dir_.file(name))
{
    ::chmod(dir_.path().c_str(), 0755);
    if (run(std::string("cp ") + shellQuote(KIV_PAUSER) + " " + shellQuote(path_) + " && chmod 0755 " +
            shellQuote(path_))
            .exitCode != 0)
        throw std::runtime_error("no copy of the pauser at " + path_);
    std::vector<std::string> words{path_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into words, which must not change before execv.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Groups go first and the uid last: once setuid has given up root, the other two calls
        // would be refused.
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        ::execv(path_.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid_ < 0)
        throw std::runtime_error("no fork");
    // Until it runs the copy.
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    // Up to 500 polls 10 ms apart, about five seconds. Between fork and execv the link still names
    // the test binary, so only a match with path_ proves the start.
    for (int i = 0; i < 500; ++i) {
        char target[4096];
        const ssize_t length = ::readlink(exe.c_str(), target, sizeof target);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path_)
            return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // This is the raw wait status: an exit with 127 after a failed execv shows as 32512
            // (127 * 256).
            throw std::runtime_error(path_ + " ended at once with status " + std::to_string(status));
        }
        ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // A throwing constructor never reaches the destructor, so the child is killed and reaped here
    // first.
    pid_ = -1;
    throw std::runtime_error(path_ + " did not start");
}

NamedProgram::~NamedProgram()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// Standard error is not collected. exitCode stays -1 if popen fails; a shell killed by SIGKILL
// gives 137 (128 + 9).
CommandResult run(const std::string& commandLine)
{
    CommandResult result;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the word is closed and
        // reopened around it: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// A missing file reads as empty text, which fakeCalls relies on when no call was recorded.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path)
{
    // lstat does not follow links, so a dangling symlink counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool coverHostDevices()
{
    if (!inSandbox())
        return false;
    // The chain stops at the first failure, leaving earlier mounts in place.
    return run("/usr/bin/mount -t tmpfs kivdev /proc/sys/dev && /usr/bin/mount -t tmpfs kivblock /sys/block "
               "&& "
               "/usr/bin/mount -t tmpfs kivdevblock /sys/dev/block")
               .exitCode == 0;
}

bool plantUsbMedium(const std::string& point, const std::string& device)
{
    if (!inSandbox() || device.size() < 3 || device.compare(0, 2, "sd") != 0 || device[2] < 'a' ||
        device[2] > 'p')
        return false;
    // Each disk has 16 minors: sdb is 16, sdb1 is 17. Stopping at sdp keeps whole disks at 240 or
    // below.
    const int minor = 16 * (device[2] - 'a') + (device.size() > 3 ? std::stoi(device.substr(3)) : 0);
    const std::string disk = device.substr(0, 3);
    const std::string node = "/dev/" + device;
    // Relative to /sys/dev/block, this leads into /sys/devices. For sdb1 it ends in
    // block/sdb/sdb1, for sdb in block/sdb.
    const std::string place =
        "../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host9/target9:0:0/"
        "9:0:0:0/block/" +
        disk + (device.size() > 3 ? "/" + device : "");
    return run("test -d /sys/dev/block && rm -f " + node + " && mknod " + node + " b 8 " +
               std::to_string(minor) + " && ln -sfn " + place + " /sys/dev/block/8:" + std::to_string(minor) +
               " && mkdir -p " + shellQuote(point) + " && /usr/bin/mount -t tmpfs -o size=4m " + node + " " +
               shellQuote(point))
               .exitCode == 0;
}

std::vector<std::vector<std::string>> fakeCalls(const std::string& tool)
{
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(readFile(fakeDir() + "/calls.jsonl"));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream in(line);
        // Lines that are not valid JSON are skipped.
        if (!Json::parseFromStream(builder, in, &value, &errors))
            continue;
        if (value["tool"].asString() != tool)
            continue;
        std::vector<std::string> argv;
        for (const auto& arg : value["argv"])
            argv.push_back(arg.asString());
        calls.push_back(argv);
    }
    return calls;
}

void clearFakeCalls()
{
    std::remove((fakeDir() + "/calls.jsonl").c_str());
}

void setFakeState(const std::string& json)
{
    // Opening a file for writing creates no directories, so this must come first.
    run("mkdir -p " + shellQuote(fakeDir()));
    writeFile(fakeDir() + "/state.json", json);
}

}  // namespace kivtest
