// The lock of the record files in /opt/kiv/vital: an flock that flock(1)
// sees, taken again by its own thread without a deadlock, waited for while
// another process holds it, and keeping the read-modify-writes of threads and
// processes apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/records/lockholder.h"
#include "records/mirrorlock.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

// Checks CMirrorLock from two sides: its own answers about the file lock and the holding thread,
// and the view of other processes, through flock(1) and a forked child. The tests work on the
// fixed paths under /opt/kiv/vital, so each first asserts that it runs in the sandbox. The last
// one removes that directory, so a test run after it in the same sandbox would not find it.
const std::string LOCK_FILE = "/opt/kiv/vital/mirror.lock";

TEST(MirrorLock, NestedHoldsKeepTheFileLockUntilTheOutermostGoes)
{
    ASSERT_TRUE(kivtest::inSandbox());
    EXPECT_EQ(CMirrorLock::lockFilePath().toStdString(), LOCK_FILE);
    EXPECT_FALSE(CMirrorLock::isHeldByCurrentThread());
    {
        CMirrorLock outer;
        EXPECT_TRUE(outer.holdsFileLock());
        struct stat info {};
        // lstat does not follow links, so a symbolic link in this place would fail the
        // regular-file check.
        ASSERT_EQ(::lstat(LOCK_FILE.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_FALSE(recordtest::LockHolder::lockIsFree(LOCK_FILE));
        {
            CMirrorLock inner;
            EXPECT_TRUE(inner.holdsFileLock());
            EXPECT_TRUE(CMirrorLock::isHeldByCurrentThread());
        }
        EXPECT_TRUE(CMirrorLock::isHeldByCurrentThread());
        // The end of the inner hold must not have unlocked the file; a separate flock process
        // tries it.
        EXPECT_FALSE(recordtest::LockHolder::lockIsFree(LOCK_FILE));
        // Starts as true, so that only the answer from the other thread can make the check pass.
        bool heldInOtherThread = true;
        std::thread([&] { heldInOtherThread = CMirrorLock::isHeldByCurrentThread(); }).join();
        EXPECT_FALSE(heldInOtherThread);
    }
    EXPECT_FALSE(CMirrorLock::isHeldByCurrentThread());
    EXPECT_TRUE(recordtest::LockHolder::lockIsFree(LOCK_FILE));
}

TEST(MirrorLock, WaitsWhileAnotherProcessHoldsTheFile)
{
    ASSERT_TRUE(kivtest::inSandbox());
    recordtest::LockHolder holder(LOCK_FILE);
    // Without a holder the waiter would get the lock at once and the test would show nothing.
    ASSERT_TRUE(holder.held());
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        CMirrorLock lock;
        got = lock.holdsFileLock();
    });
    // Once a blocked flock is listed, the waiter has really reached the lock; checking got earlier
    // could pass just because the thread had not started.
    ASSERT_TRUE(recordtest::LockHolder::waitForWaiter());
    EXPECT_FALSE(got);
    // Must come before the join, which would otherwise wait for a thread that cannot go on.
    holder.release();
    waiter.join();
    EXPECT_TRUE(got);
}

// One read-modify-write of a counter file, with a nested hold inside.
bool increment(const std::string& path)
{
    // Taken before the read and kept until after the close. O_TRUNC leaves the file empty for a
    // moment, and a reader without the lock would take that for 0.
    CMirrorLock lock;
    const std::string text = kivtest::readFile(path);
    const int value = text.empty() ? 0 : std::stoi(text);
    CMirrorLock nested;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const std::string next = std::to_string(value + 1);
    const bool written = ::write(fd, next.data(), next.size()) == static_cast<ssize_t>(next.size());
    // close stands first so that it runs even after a short write. holdsFileLock() is asked before
    // the destructors release anything.
    return ::close(fd) == 0 && written && lock.holdsFileLock();
}

bool incrementFromThreads(const std::string& path, int threads, int times)
{
    // Workers only ever set it to false, so one failed increment in any thread is kept.
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < times; ++i) {
                if (!increment(path))
                    ok = false;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return ok;
}

TEST(MirrorLock, ReadModifyWritesOfThreadsAndProcessesLoseNothing)
{
    ASSERT_TRUE(kivtest::inSandbox());
    const std::string counter = "/opt/kiv/vital/counter";
    const int threads = 3;
    const int times = 150;
    // Forks before this test starts its threads, then both processes count at the same time. The
    // child leaves through _exit, so it does not run on into the rest of the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(incrementFromThreads(counter, threads, times) ? 0 : 1);
    const bool ok = incrementFromThreads(counter, threads, times);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // 2 processes * 3 threads * 150 rounds = 900, provided the counter file was absent or empty at
    // the start. One lost update would give less.
    EXPECT_EQ(kivtest::readFile(counter), std::to_string(2 * threads * times));
}

TEST(MirrorLock, WithoutItsDirectoryKeepsOutOtherThreadsOnly)
{
    ASSERT_TRUE(kivtest::inSandbox());
    kivtest::LogCapture log;
    ASSERT_EQ(kivtest::run("rm -rf /opt/kiv/vital").exitCode, 0);
    {
        CMirrorLock lock;
        // The missing directory costs only the file lock: the object still counts as held by its
        // thread.
        EXPECT_FALSE(lock.holdsFileLock());
        EXPECT_TRUE(CMirrorLock::isHeldByCurrentThread());
    }
    EXPECT_FALSE(CMirrorLock::isHeldByCurrentThread());
    EXPECT_TRUE(
        log.has("WARN", "Unable to open the lock file /opt/kiv/vital/mirror.lock: No such file or directory"))
        << log.text();
}

}  // namespace
