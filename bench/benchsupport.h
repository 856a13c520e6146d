// Shared pieces of the benchmarks: counted goals, process counters, the
// simulator's control socket and a scratch directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivbench {

// A goal on a counter: every benchmark that reports the counter must keep it
// within [least, most]. A goal is declared with KIV_BENCH_GOAL next to the
// benchmarks that report it.
struct Goal {
    const char* counter;
    double least;
    double most;
    const char* what;
};
bool declareGoal(const Goal& goal);
const std::vector<Goal>& goals();

#define KIV_BENCH_GOAL_NAME2(line) kivBenchGoal##line
#define KIV_BENCH_GOAL_NAME(line) KIV_BENCH_GOAL_NAME2(line)
#define KIV_BENCH_GOAL(counter, least, most, what) \
    static const bool KIV_BENCH_GOAL_NAME(__LINE__) = ::kivbench::declareGoal({counter, least, most, what})

// Heap allocations (malloc family, operator new) made by the process so far.
uint64_t allocationCount();
// The bytes those allocations asked for.
uint64_t allocatedBytes();
// Calls of write and writev made by the process's code and libraries so far.
uint64_t writeCallCount();

// One command to the simulator's control socket ($MPSIM_CONTROL); true when
// it answered ok.
bool simCommand(const std::string& json);

// A fresh directory under /tmp, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace kivbench
