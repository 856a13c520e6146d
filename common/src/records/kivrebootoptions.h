// CKIVRebootOptions: the reboot behaviour after a deployment (member
// "RebootOptions" of the settings). Not registered: it exists only as a child
// of CKIVSettingsData.
#pragma once

#include "model/hintentinheritor.h"

class CKIVRebootOptions : public CHIntentInheritor {
public:
    CKIVRebootOptions();
    ~CKIVRebootOptions() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
