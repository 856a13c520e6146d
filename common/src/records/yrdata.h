// CYRData: the console appliance's request (namespace "QvServerSettings"), and
// its mirror file.
#pragma once

#include "model/hintentinheritor.h"

class CYRData : public CHIntentInheritor {
public:
    CYRData();
    ~CYRData() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
