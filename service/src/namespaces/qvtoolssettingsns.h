// CQVToolsSettingsNS: the in-memory form of the namespace "Settings": the requested settings and the request
// state.
// Never stored: no active-record members.
#pragma once

#include "model/hintentinheritor.h"

class CQVToolsSettingsNS : public CHIntentInheritor {
public:
    CQVToolsSettingsNS();
    // A copy of any intent, its class name included.
    explicit CQVToolsSettingsNS(const CHIntent& other);
    ~CQVToolsSettingsNS() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
    // Whether the namespace values of the intent (an object of this class or
    // any intent carrying its members) may be accepted. Logs one line per
    // problem; never changes the intent.
    static bool validate(const CHIntent& intent);
};
