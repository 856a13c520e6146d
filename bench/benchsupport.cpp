/*
 * Keeps the list of declared goals, sends commands to the simulator and manages scratch
 * directories. Goals arrive during static initialization, before main reads them. Each command
 * opens a connection of its own and closes it after one line of answer.
 */
#include "benchsupport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kivbench {

namespace {
std::vector<Goal>& goalList()
{
    // Created on first use, because the order in which other source files run their static
    // initializers is not fixed.
    static std::vector<Goal> list;
    return list;
}
}  // namespace

bool declareGoal(const Goal& goal)
{
    goalList().push_back(goal);
    return true;
}

const std::vector<Goal>& goals()
{
    return goalList();
}

bool simCommand(const std::string& json)
{
    const char* path = std::getenv("MPSIM_CONTROL");
    if (!path)
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    std::string answer;
    const std::string line = json + "\n";
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char buffer[4096];
        ssize_t n;
        // The answer may arrive in pieces, so reading goes on until a newline, the end of the
        // stream or an error.
        while (answer.find('\n') == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0)
        close(fd);
    return answer.find("\"ok\": true") != std::string::npos;
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/kivbench.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kivbench
