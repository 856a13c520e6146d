// A temporary session over a new type-0 channel for operations called
// without one: ChanInitialize, the session, its close, ChanTerminate.
#pragma once

#include "channel/chan.h"
#include "commands/mpifsession.h"

namespace Zem {

class TemporarySession {
public:
    // Uses the given session, or makes a temporary one when it is null.
    explicit TemporarySession(MPIF::Session* given) : session_(given)
    {
        if (!session_) {
            ChanInitialize();
            own_ = new MPIF::Session(0u);
            session_ = own_;
        }
    }
    ~TemporarySession()
    {
        if (own_) {
            own_->Close();
            delete own_;
            ChanTerminate();
        }
    }
    TemporarySession(const TemporarySession&) = delete;
    TemporarySession& operator=(const TemporarySession&) = delete;
    MPIF::Session* get() const { return session_; }

private:
    MPIF::Session* session_;
    MPIF::Session* own_ = nullptr;
};

}  // namespace Zem
