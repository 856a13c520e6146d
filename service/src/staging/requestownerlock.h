// CRequestOwnerLock: marks the process whose stage or deploy owns the request
// state it wrote ("Staging", "Installing"). Held for as long as the state is
// the run's own; a state found without a holder was left by a run that ended
// before it could write its outcome (killed, or its machine went down).
//
// Between processes an flock on "request.lock" in the work directory, taken
// without waiting; within the process a count, so that a deploy and the stage
// it runs share one hold.
#pragma once

#include <QString>

class CRequestOwnerLock {
public:
    CRequestOwnerLock();
    ~CRequestOwnerLock();
    CRequestOwnerLock(const CRequestOwnerLock&) = delete;
    CRequestOwnerLock& operator=(const CRequestOwnerLock&) = delete;

    // False when another process holds it, or the lock file cannot be used.
    bool held() const { return m_held; }
    // False when the lock file cannot be used: who owns a state is then unknown.
    bool usable() const { return m_usable; }

    static QString lockFilePath();

private:
    bool m_held;
    bool m_usable;
};
