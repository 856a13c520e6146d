// A scripted stand-in for the driver layer's system calls: device nodes that
// are character devices or sockets, answers queued per test, every call
// recorded. One instance at a time; it installs itself while it lives.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace chantest {

class FakeDriver {
public:
    enum class Kind { Missing, Device, Socket };
    struct Node {
        Kind kind = Kind::Missing;
        int openError = 0;     // open of a device node, or of a socket node's side file
        int flockError = 0;    // the side file's lock
        int connectError = 0;  // connect to a socket node
    };
    // One thing the next read (or recv) yields.
    struct Event {
        enum Type { Data, Error, Hangup } type = Data;
        std::string bytes;
        int error = 0;
    };

    FakeDriver();
    ~FakeDriver();
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    // Nodes 0..n-1 of one kind; further nodes are missing.
    void setNodes(int count, Kind kind);
    Node& node(int number) { return nodes_[number]; }

    void queue(const std::string& packet) { events_.push_back({Event::Data, packet, 0}); }
    void queueError(int error) { events_.push_back({Event::Error, "", error}); }
    void queueHangup() { events_.push_back({Event::Hangup, "", 0}); }
    void clearQueue() { events_.clear(); }
    // Answers each written packet (for example by queueing replies).
    std::function<void(const std::string& packet)> onWrite;
    // Errors the next writes fail with, one each.
    std::deque<int> writeErrors;
    // The next n polls report input whatever is queued (the creation's probe).
    int pollsReady = 0;

    // What happened.
    std::vector<std::string> written;
    std::vector<std::string> opened;  // device nodes and side files
    std::vector<int> openFlags;
    std::vector<std::string> calls;  // "open <path>", "close <fd>", "connect <path>", ...
    std::vector<int> sendFlags;
    std::vector<int> socketTypes;
    int reads = 0;  // read and recv calls
    int polls = 0;
    int stats = 0;

    // The device number of a path, or -1.
    static int numberOf(const std::string& path);
    // Device numbers of the currently open nodes.
    std::vector<int> openNodes() const;

private:
    friend struct FakeCalls;
    struct Fd {
        int node;
        enum Use { DeviceFd, SocketFd, LockFd } use;
        bool connected = false;
    };
    int allocate(int node, Fd::Use use);

    std::map<int, Node> nodes_;
    std::map<int, Fd> fds_;
    std::deque<Event> events_;
    bool hungUp_ = false;
    int nextFd_ = 1000;
};

}  // namespace chantest
