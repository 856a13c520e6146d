// CProcessWait: the plain wait, the stop flag with its signal handler, and the
// stop-aware wait.
#include "platform/processwait.h"

#include <pthread.h>
#include <signal.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <atomic>
#include <cstring>
#include <ctime>

#include "channel/chan.h"

namespace {

// Set by the signal handler only; read by the loop and the wait.
std::atomic_bool stopRequested{false};
static_assert(std::atomic_bool::is_always_lock_free, "the stop flag is written by a signal handler");

void killSignalHandler(int)
{
    stopRequested.store(true);
}

// The handler that only sets the stop flag (no SA_RESTART).
struct sigaction stopAction()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = killSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return action;
}

}  // namespace

void CProcessWait::delay(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds > 0 ? milliseconds : 0);
        if (milliseconds <= 0)
            return;
        struct timespec pause;
        pause.tv_sec = milliseconds / 1000;
        pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        nanosleep(&pause, nullptr);
    } while (timer.elapsed() < milliseconds);
}

bool CProcessWait::setupSignalHandlers()
{
    // The handler first: a stop asked for while the signals were blocked
    // (pending since the start) then sets the flag instead of ending the
    // process.
    const struct sigaction action = stopAction();
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    // The channel's waits for a reply and its retries end on a stop too.
    ChanSetStopQuery(&CProcessWait::isStopRequested);
    return true;
}

bool CProcessWait::isStopRequested()
{
    return stopRequested.load();
}

void CProcessWait::waitOrStop(int boundMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
        // A signal cuts the sleep short; it is not resumed.
        struct timespec pause = {5, 0};
        nanosleep(&pause, nullptr);
        if (timer.elapsed() >= boundMs || stopRequested.load())
            return;
    }
}

namespace {

const int kCaughtSignals[] = {SIGINT, SIGTERM};

}  // namespace

CProcessWait::StopSignals::StopSignals()
{
    const struct sigaction action = stopAction();
    sigset_t caught;
    sigemptyset(&caught);
    for (int i = 0; i < 2; ++i) {
        sigaction(kCaughtSignals[i], &action, &m_previous[i]);
        sigaddset(&caught, kCaughtSignals[i]);
    }
    pthread_sigmask(SIG_UNBLOCK, &caught, &m_previousMask);
}

CProcessWait::StopSignals::~StopSignals()
{
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    for (int i = 0; i < 2; ++i)
        sigaction(kCaughtSignals[i], &m_previous[i], nullptr);
}

bool CProcessWait::pauseOrStop(long long milliseconds)
{
    const StopSignals caught;
    QElapsedTimer timer;
    timer.start();
    while (!stopRequested.load()) {
        const qint64 left = milliseconds - timer.elapsed();
        if (left <= 0)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
        const qint64 round = left < 1000 ? left : 1000;
        struct timespec pause;
        pause.tv_sec = static_cast<time_t>(round / 1000);
        pause.tv_nsec = static_cast<long>(round % 1000) * 1000000L;
        // A signal cuts the sleep short.
        nanosleep(&pause, nullptr);
    }
    return !stopRequested.load();
}
