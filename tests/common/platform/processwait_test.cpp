// The plain wait of the process: at least the time asked, pending events run
// first, and a signal that cuts the sleep short does not end the wait. The
// pause that a stop ends: SIGINT and SIGTERM end it at once, in a process of
// their own, and their earlier handling is back afterwards.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/processwait.h"

namespace {

std::atomic<int> signalsSeen{0};

void onSignal(int)
{
    ++signalsSeen;
}

class Delay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "kiv";
        static char* argv[] = {name, nullptr};
        application = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }
    static qint64 timed(int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        CProcessWait::delay(milliseconds);
        return timer.elapsed();
    }
    static QCoreApplication* application;
};

QCoreApplication* Delay::application = nullptr;

TEST_F(Delay, WaitsAtLeastTheTimeAndRunsPendingEvents)
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    const qint64 took = timed(1000);
    EXPECT_TRUE(ran);
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 2000) << "one sleep of the time, not two";
}

TEST_F(Delay, NothingOrLessRunsEventsWithoutSleeping)
{
    for (int milliseconds : {0, -5}) {
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        EXPECT_LT(timed(milliseconds), 200) << milliseconds;
        EXPECT_TRUE(ran) << milliseconds;
    }
}

TEST_F(Delay, ASignalDuringTheSleepStartsAnotherFullRound)
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    const pthread_t waiting = pthread_self();
    std::thread interrupter([waiting] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pthread_kill(waiting, SIGUSR2);
    });
    const qint64 took = timed(1000);
    interrupter.join();
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(signalsSeen.load(), 1);
    EXPECT_GE(took, 1250) << "the cut sleep, then a full one";
}

TEST_F(Delay, APauseLastsItsTimeAndLeavesTheSignalsAsTheyWere)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(CProcessWait::pauseOrStop(1500));
    EXPECT_GE(timer.elapsed(), 1500);
    EXPECT_LT(timer.elapsed(), 3000);
    for (int number : {SIGINT, SIGTERM}) {
        struct sigaction now;
        ASSERT_EQ(sigaction(number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << number;
    }
}

// The pause runs in a child, so that the stop flag and the signal stay its own.
TEST_F(Delay, AStopSignalEndsAPauseAtOnce)
{
    for (int number : {SIGINT, SIGTERM}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            QElapsedTimer timer;
            timer.start();
            bool ended = false;
            {
                const CProcessWait::StopSignals caught;
                if (write(ready[1], "x", 1) != 1)
                    _exit(3);
                ended = !CProcessWait::pauseOrStop(600000);
            }
            _exit(ended && timer.elapsed() < 60000 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        kill(child, number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << number << " ended the child";
        EXPECT_EQ(WEXITSTATUS(status), 0) << number;
    }
}

}  // namespace
