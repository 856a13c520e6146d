// CYRTaskSettingsNS: the in-memory form of the task settings that the console appliance writes
// ("yrtasksettings").
// Never stored: no active-record members.
#pragma once

#include "model/hintentinheritor.h"

class CYRTaskSettingsNS : public CHIntentInheritor {
public:
    CYRTaskSettingsNS();
    // A copy of any intent, its class name included.
    explicit CYRTaskSettingsNS(const CHIntent& other);
    ~CYRTaskSettingsNS() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
    // Whether the namespace values of the intent (an object of this class or
    // any intent carrying its members) may be accepted. Logs one line per
    // problem; never changes the intent.
    static bool validate(const CHIntent& intent);
};
