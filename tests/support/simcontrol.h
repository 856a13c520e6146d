// The simulator started by the sandbox's mpsim service: its control socket
// and its journal.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace chantest {

class SimControl {
public:
    SimControl();  // connects to $MPSIM_CONTROL
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    // Sends one command (JSON text) and returns the answer.
    Json::Value command(const std::string& json);
    // Sends a command and fails the test unless it is answered "ok".
    Json::Value expectOk(const std::string& json);

    static std::string journalPath();
    // Every journal line, oldest first.
    static std::vector<Json::Value> journal();
    // The journal's request lines (not the connection events).
    static std::vector<Json::Value> requests();
    static std::vector<Json::Value> events(const std::string& event);
    // Waits (up to two seconds) until the journal has count events of the kind.
    static bool waitForEvents(const std::string& event, size_t count);

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace chantest
