// CYRInstallState: the state and messages of the console's request (member
// "InstallState" of CYRData).
#pragma once

#include "model/hintentinheritor.h"

class CYRInstallState : public CHIntentInheritor {
public:
    CYRInstallState();
    ~CYRInstallState() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
