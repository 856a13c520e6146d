// CMirrorLock: the lock of the tool's record files in /opt/kiv/vital (the
// local mirror and the credentials record), which the service and the one-shot
// commands share. A read-modify-write of one of them holds it for that one
// operation and never across a call to the management processor.
//
// Between processes it is an flock on one lock file in /opt/kiv/vital; between
// threads a process-wide recursive mutex. The thread that holds it may take it
// again (nested operations); the file lock goes with the outermost holder.
#pragma once

#include <QString>

class CMirrorLock {
public:
    // Blocks until the lock is held.
    CMirrorLock();
    ~CMirrorLock();
    CMirrorLock(const CMirrorLock&) = delete;
    CMirrorLock& operator=(const CMirrorLock&) = delete;

    // False when the lock file could not be opened or locked (logged): the
    // holder then keeps out the other threads only.
    bool holdsFileLock() const;

    static bool isHeldByCurrentThread();
    static QString lockFilePath();
};
