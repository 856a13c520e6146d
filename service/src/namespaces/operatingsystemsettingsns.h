// COperatingSystemSettingsNS: the in-memory form of the namespace "QvServerSettings": the firmware and
// driver baseline settings that the console appliance keeps for this server.
// Never stored: no active-record members.
#pragma once

#include "model/hintentinheritor.h"

class COperatingSystemSettingsNS : public CHIntentInheritor {
public:
    COperatingSystemSettingsNS();
    // A copy of any intent, its class name included.
    explicit COperatingSystemSettingsNS(const CHIntent& other);
    ~COperatingSystemSettingsNS() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
