// CQVToolsNS: the in-memory form of the tool's own namespace "QVKIV" (mode, polling interval, staging
// directory, requestor, service state).
// Never stored: no active-record members.
#pragma once

#include "model/hintentinheritor.h"

class CQVToolsNS : public CHIntentInheritor {
public:
    CQVToolsNS();
    // A copy of any intent, its class name included.
    explicit CQVToolsNS(const CHIntent& other);
    ~CQVToolsNS() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
    // Whether the namespace values of the intent (an object of this class or
    // any intent carrying its members) may be accepted. Logs one line per
    // problem; never changes the intent.
    static bool validate(const CHIntent& intent);
};
