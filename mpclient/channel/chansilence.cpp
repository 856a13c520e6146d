// The processor's silence: once the processor has not answered for a whole
// reset-and-verify's time, the exchanges of this process fail at once instead
// of each waiting out its own time-outs and resets again. Every 60 s one
// exchange is let through as a probe: its answer ends the silence, its
// failure starts the next 60 s at once. Once the process was asked to stop,
// the first exchange that goes unanswered makes the processor silent.
// A reply that comes only after an ordinary exchange's whole wait is used,
// but counts as no answer; and a caller whose calls keep failing on answered
// exchanges (error replies) makes the processor silent in the same way.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gSilenceLock;
bool gSilent = false;
bool gProbing = false;
Clock::time_point gSilentSince;
bool gFailing = false;
Clock::time_point gFailingSince;
std::atomic<bool (*)()> gStopQuery{nullptr};

void declareSilent()
{
    if (!gSilent && !gProbing)
        QVSRV_DEBUG(DBG_ERROR, "ChanSilence: Zem does not answer; exchanges fail at once until it does\n");
    gSilent = true;
    gProbing = false;
    gSilentSince = Clock::now();
}

}  // namespace

void ChanSetStopQuery(bool (*stopRequested)())
{
    gStopQuery.store(stopRequested);
}

int ChanStopRequested()
{
    bool (*query)() = gStopQuery.load();
    return query && query() ? 1 : 0;
}

int ChanProcessorSilent()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    if (gSilent && Clock::now() - gSilentSince >= std::chrono::seconds(kChanSilenceSeconds)) {
        gSilent = false;
        gProbing = true;
    }
    return gSilent ? 1 : 0;
}

int ChanSilenceUnended()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    return gSilent || gProbing ? 1 : 0;
}

int ChanProbingSilence()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    return gProbing ? 1 : 0;
}

void ChanResetSilence()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    gSilent = false;
    gProbing = false;
    gFailing = false;
}

void ChanNoteExchange(int result, Clock::time_point started)
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    // An error reply is an answer: the processor is there, unless it came
    // later than an ordinary exchange waits.
    const bool answered = result == 0 || result == ENOEXEC || result == EACCES;
    if (answered && Clock::now() - started < std::chrono::seconds(kChanLateSeconds)) {
        gFailing = false;
        gProbing = false;
        return;
    }
    if (answered)
        QVSRV_DEBUG(DBG_ERROR, "ChanSilence: a reply came later than %d s; it counts as no answer\n",
                    kChanLateSeconds);
    if (gProbing || ChanStopRequested()) {
        declareSilent();
        return;
    }
    if (!gFailing) {
        gFailing = true;
        gFailingSince = started;
    }
    const auto failing = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - gFailingSince);
    if (failing.count() >= kChanSilenceSeconds)
        declareSilent();
}

void ChanNoteCallsFailing()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    // A silence under way keeps its own time to the next probe.
    if (gSilent)
        return;
    if (!gProbing)
        QVSRV_DEBUG(DBG_ERROR,
                    "ChanSilence: the calls to Zem keep failing; exchanges fail at once until it "
                    "answers\n");
    gSilent = true;
    gProbing = false;
    gSilentSince = Clock::now();
}

void ChanNoteResetAndVerifyFailed()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    declareSilent();
}

ChanSilenceMark ChanMarkSilence()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    return {gFailing, gProbing, gFailingSince};
}

void ChanNoteFailedPreparation(const ChanSilenceMark& before, Clock::time_point started)
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    // The preparation's answered steps do not count: the probe failed, and
    // the failing time runs from before the preparation.
    if (before.probing || ChanStopRequested()) {
        declareSilent();
        return;
    }
    gProbing = false;
    const Clock::time_point since = before.failing ? before.failingSince : started;
    if (!gFailing || since < gFailingSince)
        gFailingSince = since;
    gFailing = true;
    const auto failing = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - gFailingSince);
    if (failing.count() >= kChanSilenceSeconds)
        declareSilent();
}
