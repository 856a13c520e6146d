// CProcessWait: the waits of the process. The plain wait lets the calling
// thread's pending events run while it waits; the stop-aware wait ends early
// once SIGTERM or SIGUSR1 asked the process to stop. The stop flag is the
// process's own, set by the signal handler only.
#pragma once

#include <signal.h>

class CProcessWait {
public:
    // While it lives, SIGINT and SIGTERM only set the stop flag, in a
    // one-shot command as in the service; their earlier handling and mask
    // are back at its end.
    class StopSignals {
    public:
        StopSignals();
        ~StopSignals();
        StopSignals(const StopSignals&) = delete;
        StopSignals& operator=(const StopSignals&) = delete;

    private:
        struct sigaction m_previous[2];
        sigset_t m_previousMask;
    };

    // Waits at least the given time on the calling thread, processing that
    // thread's pending events first in each round; a sleep cut short by a
    // signal starts another full round. 0 or less: one round, no sleep.
    static void delay(int milliseconds);

    // SIGTERM and SIGUSR1 only set the stop flag (no SA_RESTART, so a sleep
    // they cut short is not resumed); the channel reads it too. True.
    static bool setupSignalHandlers();
    static bool isStopRequested();
    // Cycles of pending events (at most 1000 ms) and a 5 s sleep until the
    // bound has passed or a stop was asked for; one cycle always runs.
    static void waitOrStop(int boundMs);
    // Waits the given time in rounds of pending events and sleeps of at most
    // 1 s, unless a stop is or gets asked for; SIGINT and SIGTERM are caught
    // as StopSignals does while it waits. False when a stop ended it (or had
    // been asked for already).
    static bool pauseOrStop(long long milliseconds);
};
