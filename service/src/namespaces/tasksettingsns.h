// CTaskSettingsNS: the in-memory form of the tool's own task settings ("tasksettings").
// Never stored: no active-record members.
#pragma once

#include "model/hintentinheritor.h"

class CTaskSettingsNS : public CHIntentInheritor {
public:
    CTaskSettingsNS();
    // A copy of any intent, its class name included.
    explicit CTaskSettingsNS(const CHIntent& other);
    ~CTaskSettingsNS() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
    // Whether the namespace values of the intent (an object of this class or
    // any intent carrying its members) may be accepted. Logs one line per
    // problem; never changes the intent.
    static bool validate(const CHIntent& intent);
};
