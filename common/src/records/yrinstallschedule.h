// CYRInstallSchedule: the schedule of the console's request (member
// "InstallSchedule" of CYRData).
#pragma once

#include "model/hintentinheritor.h"

class CYRInstallSchedule : public CHIntentInheritor {
public:
    CYRInstallSchedule();
    ~CYRInstallSchedule() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
