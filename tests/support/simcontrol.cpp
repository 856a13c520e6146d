/*
 * Drives the mpsim simulator from a test over two channels: a Unix socket for commands and a
 * journal file for what happened. A command is one line of JSON, answered by one line; the
 * descriptor and the unread bytes are shared between calls, so commands must not overlap. The
 * journal methods do not touch the socket: they reread the file on each call and filter its lines
 * into requests and events. Failures of the connection or its setup throw, while a refused command
 * in expectOk() is a test failure.
 */
#include "support/simcontrol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace chantest {

namespace {
// An empty variable counts as unset.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the test with the sandbox's mpsim service");
    return value;
}
}  // namespace

SimControl::SimControl()
{
    std::string path = env("MPSIM_CONTROL");
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the zero from memset as terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the simulator's control socket " + path);
}

SimControl::~SimControl()
{
    if (fd_ >= 0)
        close(fd_);
}

Json::Value SimControl::command(const std::string& json)
{
    std::string line = json + "\n";
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("control socket write failed");
    size_t end;
    // A read may end in the middle of a line or run past it. What follows the line end stays in
    // pending_ and is used first by the next call.
    while ((end = pending_.find('\n')) == std::string::npos) {
        char buffer[4096];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        // Zero means the other side closed the connection, a negative value a read error; both end
        // the wait.
        if (n <= 0)
            throw std::runtime_error("control socket closed");
        pending_.append(buffer, static_cast<size_t>(n));
    }
    std::string answer = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    Json::Value value;
    std::istringstream in(answer);
    std::string errors;
    Json::CharReaderBuilder builder;
    if (!Json::parseFromStream(builder, in, &value, &errors))
        throw std::runtime_error("bad control answer: " + answer);
    return value;
}

Json::Value SimControl::expectOk(const std::string& json)
{
    Json::Value answer = command(json);
    // Not fatal: the caller still receives the answer. One without "ok" reads as false.
    EXPECT_TRUE(answer["ok"].asBool()) << json << " -> " << answer.toStyledString();
    return answer;
}

std::string SimControl::journalPath()
{
    return env("MPSIM_JOURNAL");
}

std::vector<Json::Value> SimControl::journal()
{
    std::vector<Json::Value> lines;
    std::ifstream in(journalPath());
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream text(line);
        // Lines that do not parse are skipped, such as one still being written. A file that cannot
        // be opened gives an empty list.
        if (Json::parseFromStream(builder, text, &value, &errors))
            lines.push_back(value);
    }
    return lines;
}

std::vector<Json::Value> SimControl::requests()
{
    std::vector<Json::Value> out;
    for (const Json::Value& v : journal()) {
        if (!v.isMember("event"))
            out.push_back(v);
    }
    return out;
}

std::vector<Json::Value> SimControl::events(const std::string& event)
{
    std::vector<Json::Value> out;
    for (const Json::Value& v : journal()) {
        // A request line has no such member and compares as an empty string, so it matches no
        // named event.
        if (v["event"].asString() == event)
            out.push_back(v);
    }
    return out;
}

bool SimControl::waitForEvents(const std::string& event, size_t count)
{
    // Up to 200 looks with 10 ms between them, about two seconds plus the reading time. Events
    // from before the call count as well, so the number is a total for the journal.
    for (int i = 0; i < 200; ++i) {
        if (events(event).size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace chantest
