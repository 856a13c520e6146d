// The processor's silence: once the processor has not answered for a whole
// reset-and-verify's time, the exchanges of this process fail at once instead
// of each waiting out its own time-outs and resets again.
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
bool gFailing = false;
Clock::time_point gFailingSince;

void declareSilent()
{
    if (!gSilent)
        QVSRV_DEBUG(DBG_ERROR, "ChanSilence: Zem does not answer; exchanges fail at once until reset\n");
    gSilent = true;
}

}  // namespace

int ChanProcessorSilent()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    return gSilent ? 1 : 0;
}

void ChanResetSilence()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    gSilent = false;
    gFailing = false;
}

void ChanNoteExchange(int result, Clock::time_point started)
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    // An error reply is an answer: the processor is there.
    if (result == 0 || result == ENOEXEC || result == EACCES) {
        gFailing = false;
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

void ChanNoteResetAndVerifyFailed()
{
    std::lock_guard<std::mutex> guard(gSilenceLock);
    declareSilent();
}
