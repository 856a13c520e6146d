// Helpers shared by the tests.
#pragma once

#include <string>
#include <vector>

namespace kivtest {

// Root of the source tree and of the build tree.
std::string sourcePath(const std::string& relative = "");
std::string buildPath(const std::string& relative = "");

// True inside tests/sandbox/run.
bool inSandbox();

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& parent = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A program of the test's own running under a name: a copy of a program
// that only waits, in a fresh directory below /tmp, started with the
// arguments (its path first) as root or as nobody (uid 65534). It is killed
// and reaped when the object goes.
class NamedProgram {
public:
    NamedProgram(const std::string& name, const std::vector<std::string>& arguments, bool asNobody = false);
    ~NamedProgram();
    NamedProgram(const NamedProgram&) = delete;
    NamedProgram& operator=(const NamedProgram&) = delete;
    int pid() const { return pid_; }
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
    int pid_ = -1;
};

struct CommandResult {
    int exitCode = -1;   // exit status, or 128 + signal
    std::string output;  // standard output
};

// Runs a command line through /bin/sh and collects its standard output.
CommandResult run(const std::string& commandLine);

// Quotes a text as one word for /bin/sh.
std::string shellQuote(const std::string& text);

// Whether the text holds the part anywhere.
bool contains(const std::string& text, const std::string& part);
// The text without its trailing newlines and blanks.
std::string trimmed(std::string text);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// Lays a fresh tmpfs over "/proc/sys/dev", "/sys/block" and
// "/sys/dev/block" (inside the sandbox only), so that a test or the
// simulator can present CD-ROM devices, their vendor and model files and the
// places of block devices. True when all are laid.
bool coverHostDevices();

// A USB medium as the host shows one (inside the sandbox, after
// coverHostDevices): the block-device node /dev/DEVICE ("sdb1": a disk's
// number, major 8), its sysfs link below a USB controller, and a tmpfs
// mounted at the point with the node as its source. True when all are there.
bool plantUsbMedium(const std::string& point, const std::string& device = "sdb1");

// The fake host tools' records (sim/hosttools): the argument vectors (program
// name first) of every call of the tool, oldest first.
std::vector<std::vector<std::string>> fakeCalls(const std::string& tool);
void clearFakeCalls();
// Replaces the fakes' state file with the given JSON text.
void setFakeState(const std::string& json);

}  // namespace kivtest
