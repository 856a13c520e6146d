#include "support/testsupport.h"

#include <json/json.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kivtest {

namespace {
std::string fakeDir()
{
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

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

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
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool coverHostDevices()
{
    if (!inSandbox())
        return false;
    return run("/usr/bin/mount -t tmpfs kivdev /proc/sys/dev && /usr/bin/mount -t tmpfs kivblock /sys/block")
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
    run("mkdir -p " + shellQuote(fakeDir()));
    writeFile(fakeDir() + "/state.json", json);
}

}  // namespace kivtest
