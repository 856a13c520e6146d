// CZEMTaskQueueNS: the in-memory form of the management processor's update task queue
// ("updatetaskqueue").
// Never stored: no active-record members.
#pragma once

#include "model/hintentinheritor.h"

class CZEMTaskQueueNS : public CHIntentInheritor {
public:
    CZEMTaskQueueNS();
    // A copy of any intent, its class name included.
    explicit CZEMTaskQueueNS(const CHIntent& other);
    ~CZEMTaskQueueNS() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
