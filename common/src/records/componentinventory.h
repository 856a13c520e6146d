// CComponentInventory: one component of the inventory with its versions and
// deployment result.
#pragma once

#include "model/hintentinheritor.h"

class CComponentInventory : public CHIntentInheritor {
public:
    CComponentInventory();
    ~CComponentInventory() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
