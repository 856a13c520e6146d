// CRequestOwnerLock: marks the process whose stage or deploy owns the request
// state it wrote ("Staging", "Installing"), or, of the kind Verification,
// whose verification owns the "verifying" it wrote. Held for as long as the
// state is the run's own; a state found without a holder was left by a run
// that ended before it could write its outcome (killed, or its machine went
// down).
//
// Between processes an flock on "request.lock" ("verify.lock") in the work
// directory, taken without waiting; within the process a count per kind, so
// that a deploy and the stage it runs share one hold. A holder may leave a
// note beside the lock for whoever settles what it left (the value a
// verification replaced).
#pragma once

#include <QString>

class CRequestOwnerLock {
public:
    enum Kind { Request, Verification };

    explicit CRequestOwnerLock(Kind kind = Request);
    ~CRequestOwnerLock();
    CRequestOwnerLock(const CRequestOwnerLock&) = delete;
    CRequestOwnerLock& operator=(const CRequestOwnerLock&) = delete;

    // False when another process holds it, or the lock file cannot be used.
    bool held() const { return m_held; }
    // False when the lock file cannot be used: who owns a state is then unknown.
    bool usable() const { return m_usable; }

    // The note written whole beside the lock (only while held); false when
    // it could not be written (logged).
    bool writeNote(const QString& text) const;
    // The note of the kind's last holder, empty when there is none or it
    // cannot be read; and its removal.
    static QString readNote(Kind kind);
    static void removeNote(Kind kind);

    static QString lockFilePath(Kind kind = Request);

private:
    static QString notePath(Kind kind);

    Kind m_kind;
    bool m_held;
    bool m_usable;
};
