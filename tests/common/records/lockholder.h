// Another process holding an flock lock file (util-linux flock(1)) until it is
// released, and whether some process waits for a lock (/proc/locks).
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "support/testsupport.h"

namespace recordtest {

class LockHolder {
public:
    explicit LockHolder(const std::string& lockFile) : lockFile_(lockFile)
    {
        const std::string gate = dir_.file("gate");
        const std::string held = dir_.file("held");
        kivtest::run("mkfifo " + kivtest::shellQuote(gate));
        const std::string body =
            "touch " + kivtest::shellQuote(held) + "; read x < " + kivtest::shellQuote(gate);
        kivtest::run("flock " + kivtest::shellQuote(lockFile) + " sh -c " + kivtest::shellQuote(body) +
                     " > /dev/null 2>&1 &");
        for (int i = 0; i < 2000 && !kivtest::fileExists(held); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held_ = kivtest::fileExists(held);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

    // Lets the holder end and waits until the lock is free.
    void release()
    {
        if (!held_)
            return;
        held_ = false;
        kivtest::writeFile(dir_.file("gate"), "go\n");
        for (int i = 0; i < 2000 && !lockIsFree(lockFile_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    static bool lockIsFree(const std::string& lockFile)
    {
        return kivtest::run("flock -n " + kivtest::shellQuote(lockFile) + " true").exitCode == 0;
    }

    // Waits until some process or thread is blocked on an flock; false after
    // about ten seconds.
    static bool waitForWaiter()
    {
        for (int i = 0; i < 2000; ++i) {
            if (kivtest::readFile("/proc/locks").find("-> FLOCK") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    kivtest::TempDir dir_;
    std::string lockFile_;
    bool held_ = false;
};

}  // namespace recordtest
