// CZEMInstallSetComponent: one component of an install set, as the management
// processor's component repository lists it. Registered, so that objects made
// by its name get its members, but not an active record: it has no table.
#pragma once

#include "model/hintentinheritor.h"

class CZEMInstallSetComponent : public CHIntentInheritor {
public:
    CZEMInstallSetComponent();
    ~CZEMInstallSetComponent() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
