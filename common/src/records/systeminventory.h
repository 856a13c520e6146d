// CSystemInventory: the result of the last inventory or deployment (namespace
// "SystemInventory"), and its mirror file.
#pragma once

#include "model/hintentinheritor.h"

class CSystemInventory : public CHIntentInheritor {
public:
    CSystemInventory();
    ~CSystemInventory() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
