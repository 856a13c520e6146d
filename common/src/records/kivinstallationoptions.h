// CKIVInstallationOptions: what an installation may do (member
// "InstallationOptions" of the settings). Not registered: it exists only as a
// child of CKIVSettingsData.
#pragma once

#include "model/hintentinheritor.h"

class CKIVInstallationOptions : public CHIntentInheritor {
public:
    CKIVInstallationOptions();
    ~CKIVInstallationOptions() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
